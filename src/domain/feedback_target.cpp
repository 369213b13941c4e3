#include "domain/feedback_target.h"

#include "domain/jid_helpers.h"

namespace morvex {

bool isFeedbackInboxJid(const QString &jid, const QString &ownDomain)
{
    const QString bare = bareJid(jid.trimmed());
    if (localpart(bare).toLower() != QLatin1String("feedback"))
        return false;
    const qsizetype at = bare.indexOf(QLatin1Char('@'));
    if (at < 0)
        return true;
    const QString domain = bare.mid(at + 1);
    return !domain.isEmpty() && domain.compare(ownDomain.trimmed(), Qt::CaseInsensitive) == 0;
}

bool feedbackSendNeedsConversationRestore(const QString &jid, bool wasMarkedDeleted,
                                          const QString &ownDomain)
{
    return wasMarkedDeleted || isFeedbackInboxJid(jid, ownDomain);
}

} // namespace morvex
