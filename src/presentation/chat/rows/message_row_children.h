#pragma once

// The message row's child widgets: the forward comment and main bodies, the media block and the
// caption drawn under it, each made, updated or dropped as the row's content asks.

#include "presentation/chat/rows/message_row_host.h"
#include "presentation/chat/rows/message_row_styles.h"

#include <QColor>
#include <QList>
#include <QString>

#include <optional>

namespace morvex {

class InlineSmileys;
class UlvoMessageBody;

struct MessageRowChildren : MessageRowStyles {
    explicit MessageRowChildren(MessageRowHost &row) : d(row) { }

    void syncChildren();
    // The children the row's motion snapshot draws.
    QList<QWidget *> contentChildren() const;
    // The caption of an album or a video, drawn under the stand-in of their views.
    std::optional<QString> mediaCaption() const;

    MessageRowHost &d;
    UlvoMessageBody *commentBody = nullptr;
    UlvoMessageBody *mainBody = nullptr;
    QWidget *media = nullptr;
    QString mediaKey;
    InlineSmileys *caption = nullptr;
    QColor captionColor;

private:
    UlvoMessageBody *syncBody(UlvoMessageBody *body, bool wanted, const QString &text,
                              const std::optional<QString> &fullText);
    // What the media block shows, as a key: it is rebuilt only when that changes.
    QString mediaKeyOf() const;
    void openAttachment();
    void syncMedia();
};

} // namespace morvex
