#pragma once

// Sender name colours and day labels of message rows.

#include "domain/chat_records.h"
#include "presentation/theme/ulvo_colors.h"

#include <QDateTime>
#include <QString>

namespace morvex {

class AppLocalizations;

// senderName for own messages; in a group the member's colour; else heading.
QColor incomingSenderNameColor(bool isGroup, const ChatMessage &message, const UlvoColors &c);
// A room member's accent: a few sample members have fixed colours, everyone else one of three
// by a hash of the lower-cased local part.
QColor memberColorForSender(const QString &jid, const UlvoColors &c);
// The local calendar date, unpadded ("2026-3-5").
QString dayKey(qint64 timestampMs);
// "Today", "Yesterday", else the date ("5 March", with the year when it is not this year), by
// calendar dates, so days around a daylight-saving change are labelled right.
QString dayLabel(qint64 timestampMs, const AppLocalizations &texts,
                 const QDateTime &now = QDateTime::currentDateTime());

} // namespace morvex
