#include "domain/feedback_target.h"

namespace morvex {

bool isFeedbackInboxJid(const QString &jid, const QString &ownDomain)
{
    const QString bare = jid.trimmed().section(QLatin1Char('/'), 0, 0);
    const qsizetype at = bare.indexOf(QLatin1Char('@'));
    const QString local = at < 0 ? bare : bare.left(at);
    if (local.toLower() != QLatin1String("feedback"))
        return false;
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
