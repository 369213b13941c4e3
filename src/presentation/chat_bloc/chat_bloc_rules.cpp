#include "presentation/chat_bloc/chat_bloc_rules.h"

#include "domain/status_catalogue.h"
#include "presentation/chat_bloc/message_predicates.h"

namespace morvex::chat_rules {

QList<ChatSession> visibleSessions(const QList<ChatSession> &sessions, const QString &ownBareJid,
                                   const QSet<QString> &deletedPeers)
{
    QList<ChatSession> own;
    QList<ChatSession> rest;
    rest.reserve(sessions.size());
    for (const ChatSession &s : sessions) {
        if (deletedPeers.contains(s.remoteJid))
            continue;
        if (!ownBareJid.isEmpty() && s.remoteJid == ownBareJid)
            own.append(s);
        else
            rest.append(s);
    }
    return own + rest;
}

bool isLiveMessage(const XmppEvent &event)
{
    return event.type == XmppEventType::message && !event.outgoing && !event.fromArchive &&
        !event.edited;
}

bool raisesNudge(const XmppEvent &event)
{
    return isLiveMessage(event) && isNudgeBody(event.body.value_or(QString())) && event.peer &&
        !event.peer->isEmpty();
}

bool mayNotify(const XmppEvent &event, bool inBackgroundSync)
{
    return isLiveMessage(event) && !isNudgeBody(event.body.value_or(QString())) &&
        !inBackgroundSync && event.peer && !event.peer->isEmpty();
}

bool chatInView(const QString &peer, const std::optional<QString> &activeChatJid, bool focused)
{
    return focused && activeChatJid && *activeChatJid == peer;
}

QString notificationId(const XmppEvent &event)
{
    if (event.originId && !event.originId->isEmpty())
        return *event.originId;
    if (event.stanzaId && !event.stanzaId->isEmpty())
        return *event.stanzaId;
    return event.peer.value_or(QString());
}

ForwardPlan planForward(const ChatMessage &message, const QString &comment,
                        const QString &chatTitle, bool isGroup)
{
    ForwardPlan plan;
    plan.comment = comment.trimmed();
    plan.body = message.body;
    if (plan.comment.isEmpty() && plan.body.isEmpty() && message.attachmentUrl &&
        !message.attachmentUrl->isEmpty() && !isVoiceMessage(message))
        plan.body = *message.attachmentUrl;
    plan.senderLabel = message.isOutgoing ? QStringLiteral("you")
                                          : incomingSenderLabel(chatTitle, isGroup, message);
    plan.originLabel = forwardFromChatLabel(plan.senderLabel, isGroup, chatTitle);
    return plan;
}

bool isEmptyPresence(const StoredPresence &presence)
{
    return !presence.standardId && !presence.xStatus && !presence.xstatusId && !presence.birthday;
}

std::optional<QString> presenceShow(const std::optional<QString> &standardId)
{
    const auto status = standardStatusById(standardId);
    const QString show = status ? status->show : QStringLiteral("online");
    if (show == u"online")
        return std::nullopt;
    return show;
}

} // namespace morvex::chat_rules
