#pragma once

#include "presentation/chat/rows/message_text_layout.h"
#include "presentation/theme/ulvo_type.h"

#include <QWidget>

namespace morvex {

class SmileyClockHold;

// A caption with its smiley tokens drawn as smileys; links stay plain text. It takes the width
// it is given.
class InlineSmileys : public QWidget {
    Q_OBJECT
public:
    InlineSmileys(const QString &text, qreal size, const TextStyle &style,
                  QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return text_; }
    const MessageTextLayout &textLayout() const { return layout_; }
    // Where its moving smileys are: what a clock tick repaints.
    QRegion animatedSmileyRegion() const { return layout_.animatedSmileyRegion(width()); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void rebuild();

    QString text_;
    qreal size_;
    TextStyle style_;
    mutable MessageTextLayout layout_;
    SmileyClockHold *hold_ = nullptr;
};

} // namespace morvex
