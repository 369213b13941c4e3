#pragma once

// The members of a room as far as the loaded history shows them, and the sheet that lists them.
// The client keeps no room roster: the user and everybody who sent a message still in the open
// chat's window.

#include "presentation/chat_bloc/chat_state.h"

#include <QStringList>

#include <optional>

class QWidget;

namespace morvex {

// The own bare JID (when given) and every sender of a message that is not retracted, each bare
// JID once, sorted by local part (case-sensitive, by UTF-16 code units).
QStringList groupMemberJids(const QList<MessagePtr> &messages,
                            const std::optional<QString> &ownJid);

// A sheet over the bottom of context's window; a press outside it or Esc closes it. Returns the
// sheet's layer (deleted when it closes).
QWidget *showUlvoGroupMembersSheet(QWidget *context, const QList<MessagePtr> &messages,
                                   const std::optional<QString> &ownJid, const QString &title);

} // namespace morvex
