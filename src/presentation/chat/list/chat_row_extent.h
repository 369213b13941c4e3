#pragma once

#include "domain/chat_records.h"

#include <QString>
#include <QStringList>

namespace morvex {

// The estimated height in px of one message row, for rows that are not laid out yet. It follows
// what the row draws: dividers, group spacing, bubble, reply and forward panels, media, text.
int estimateChatRowExtent(bool groupStart, bool grouped, const QStringList &rowImageUrls,
                          const ChatMessage &message, bool hasDayDivider, double listWidth);

// Height of a text laid out in the body style (sans 13, line height 1.45) within the width,
// rounded up; 0 for the empty text. Results are cached.
int chatTextHeight(const QString &text, double widthLimit);

} // namespace morvex
