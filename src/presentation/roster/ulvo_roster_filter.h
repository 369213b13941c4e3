#pragma once

#include "domain/chat_records.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace morvex {

// The conversations whose label or JID holds the trimmed query (case ignored), in roster order:
// the own conversation first, then online before offline, then the latest activity first. A blank
// query keeps every conversation.
QList<std::shared_ptr<const ChatSession>>
filterRosterSessions(const QList<std::shared_ptr<const ChatSession>> &sessions,
                     const QString &query, const std::optional<QString> &ownJid);

} // namespace morvex
