#pragma once

#include <QString>

namespace morvex {

// The feedback inbox is the account "feedback" on the own server. A "feedback" user on any
// other server is an ordinary contact: it must not get the inbox's clear-text treatment.
// ownDomain is the account's own domain; a JID without "@" counts as on the own domain (the
// service completes such JIDs with it). Resource and surrounding blanks are ignored; letter
// case is not significant.
bool isFeedbackInboxJid(const QString &jid, const QString &ownDomain);

// Whether a message to jid carries the conversation-restore element: always when the
// conversation was marked deleted before the send, and always for the feedback inbox.
bool feedbackSendNeedsConversationRestore(const QString &jid, bool wasMarkedDeleted,
                                          const QString &ownDomain);

} // namespace morvex
