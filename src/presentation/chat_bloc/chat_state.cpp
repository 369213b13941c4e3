/*
 * Finds a conversation or message in a snapshot by linear scan, returning the shared object
 * itself, so callers can compare it by pointer.
 */
#include "presentation/chat_bloc/chat_state.h"

namespace morvex {

SessionPtr ChatState::sessionFor(const QString &jid) const
{
    for (const SessionPtr &s : sessions)
        if (s->remoteJid == jid)
            return s;
    return nullptr;
}

MessagePtr ChatState::activeMessage(const QString &localId) const
{
    for (const MessagePtr &m : activeMessages)
        if (m->localId == localId)
            return m;
    return nullptr;
}

} // namespace morvex
