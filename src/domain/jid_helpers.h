#pragma once

#include "domain/chat_records.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace morvex {

// The text before the first "/"; no trimming, no case change.
QString bareJid(const QString &jid);
// The text before the first "@" of the bare JID, or the whole bare JID.
QString localpart(const QString &jid);
// The text after the last "@" of a bare JID (the account's server), or the whole text.
QString domainOf(const QString &bareJid);
// The name to show: the trimmed name without "@", the local part of a name holding "@", else the
// JID's local part.
QString displayLabel(const std::optional<QString> &name, const QString &jid);
bool isGroupChatJid(const QString &jid);
// Online first, then the latest activity first.
int compareRosterSessions(const ChatSession &a, const ChatSession &b);
// The own conversation first, then compareRosterSessions order.
QList<ChatSession> sortRosterSessions(const QList<ChatSession> &sessions,
                                      const std::optional<QString> &ownJid);
// The same order over shared records (the chat state's conversations).
QList<std::shared_ptr<const ChatSession>>
sortRosterSessions(const QList<std::shared_ptr<const ChatSession>> &sessions,
                   const std::optional<QString> &ownJid);
// The one-line preview of a message in the contact list: at most kRosterPreviewMax units of
// the trimmed body, cut at a character boundary.
inline constexpr qsizetype kRosterPreviewMax = 200;
QString rosterPreviewForMessage(const ChatMessage &message);

} // namespace morvex
