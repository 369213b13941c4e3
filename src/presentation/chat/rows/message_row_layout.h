#pragma once

// The message row's geometry at a width: where the dividers, avatar, header, quote, panel,
// bodies and media stand, computed once per width and content.

#include "presentation/chat/rows/message_row_children.h"
#include "presentation/chat/rows/message_row_host.h"
#include "presentation/chat/rows/message_row_styles.h"

#include <QRectF>

namespace morvex {

struct MessageRowLayout : MessageRowStyles {
    struct Boxes {
        int width = -1;
        qreal height = 0;
        QRectF dayDivider, newDivider, line, avatar, bubble, contentBox;
        QRectF sender, time, mark, retry;
        QRectF quote; // the block with its 2 px border
        QRectF nudge; // the nudge line (an incoming nudge: its box)
        QRectF comment;
        QRectF panel, panelTitle, panelAuthor, panelChat;
        QRectF media, caption;
        QRectF edited, mainText;
    };

    MessageRowLayout(MessageRowHost &row, const MessageRowChildren &kids) : d(row), children(kids)
    { }

    const Boxes &layoutFor(int width) const;
    // The content changed: the next layoutFor() computes anew.
    void forget() { valid = false; }
    void placeChildren();
    QString nudgeText() const;

    MessageRowHost &d;
    const MessageRowChildren &children;

private:
    static int mediaPreferredWidth(QWidget *w, int maxWidth);
    static int mediaHeight(QWidget *w, int width);
    static void setMediaCaptionStrip(QWidget *w, qreal height);
    static constexpr qreal kCaptionInsetX = 10;
    static constexpr qreal kCaptionInsetTop = 6;
    static constexpr qreal kCaptionInsetBottom = 8;
    void computeLayout(int width) const;

    mutable Boxes boxes;
    mutable bool valid = false;
};

} // namespace morvex
