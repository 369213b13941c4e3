#include "presentation/roster/ulvo_roster_filter.h"

#include "domain/jid_helpers.h"

namespace morvex {

QList<std::shared_ptr<const ChatSession>>
filterRosterSessions(const QList<std::shared_ptr<const ChatSession>> &sessions,
                     const QString &query, const std::optional<QString> &ownJid)
{
    const QString q = query.trimmed().toLower();
    if (q.isEmpty())
        return sortRosterSessions(sessions, ownJid);
    QList<std::shared_ptr<const ChatSession>> kept;
    for (const auto &s : sessions) {
        if (!s)
            continue;
        if (displayLabel(s->displayName, s->remoteJid).toLower().contains(q) ||
            s->remoteJid.toLower().contains(q))
            kept.append(s);
    }
    return sortRosterSessions(kept, ownJid);
}

} // namespace morvex
