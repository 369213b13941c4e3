// Delivery receipts, displayed markers, chat states and the read sync between the own devices:
// what we send, and how received ones raise the delivery status of our messages.

#include "data/local/chat_database.h"
#include "data/network/stanza_builder.h"
#include "data/network/stanza_namespaces.h"
#include "data/network/xmpp_service.h"
#include "domain/jid_helpers.h"
#include "xmpp/client.h"

namespace morvex {

namespace {

// An element name cannot be escaped, so only the known chat states go out.
bool isChatState(const QString &state)
{
    static const QStringList known {QStringLiteral("active"), QStringLiteral("composing"),
                                    QStringLiteral("paused"), QStringLiteral("inactive"),
                                    QStringLiteral("gone")};
    return known.contains(state);
}

} // namespace

void XmppService::sendReceipt(const QString &peer, const QString &id)
{
    if (!m_initialized || !m_sessionReady || !m_client)
        return;
    m_client->sendRaw(
        QStringLiteral("<message to=\"%1\"><received xmlns=\"%2\" id=\"%3\"/></message>")
            .arg(escapeXmlAttr(peer), QString(ns::receipts), escapeXmlAttr(id)));
}

void XmppService::markRead(const QString &peer, const QString &id)
{
    if (!m_initialized || !m_sessionReady || !m_client)
        return;
    m_client->sendRaw(
        QStringLiteral("<message to=\"%1\" type=\"chat\" id=\"%2\"><displayed xmlns=\"%3\" "
                       "id=\"%4\"/></message>")
            .arg(escapeXmlAttr(peer), escapeXmlAttr(newId()), QString(ns::chatMarkers),
                 escapeXmlAttr(id)));
    QPointer<XmppService> self(this);
    auto fanout = [](QPointer<XmppService> self, QString peer) -> QCoro::Task<void> {
        try {
            co_await self->fanoutRead(peer);
        } catch (const std::exception &e) {
            if (self)
                self->logger().warning(QStringLiteral("[receipts] read sync failed: %1")
                                           .arg(QString::fromUtf8(e.what())));
        }
    };
    fanout(self, peer);
}

QCoro::Task<void> XmppService::fanoutRead(QString peer)
{
    if (!m_initialized || !m_sessionReady || m_database->isClosed())
        co_return;
    const QString jid = normalizeJid(peer);
    if (jid.isEmpty() || !jid.contains(QLatin1Char('@')))
        co_return;
    QPointer<XmppService> self(this);
    const int badge = co_await m_database->unreadTotal(jid);
    if (!self || !m_sessionReady || !m_client)
        co_return;
    // The reply is of no interest.
    if (const auto iq = pushSyncReadIq(badge, jid, newId()))
        m_client->sendRaw(*iq);
}

QCoro::Task<bool> XmppService::applyRemoteRead(QString jid)
{
    co_return co_await applyOwnRead(std::move(jid));
}

void XmppService::sendChatState(const QString &peer, const QString &state)
{
    if (!m_initialized || !m_sessionReady || !m_client || isSelf(peer) || !isChatState(state))
        return;
    m_client->sendRaw(
        QStringLiteral("<message to=\"%1\" type=\"chat\" id=\"%2\"><%3 "
                       "xmlns=\"%4\"/></message>")
            .arg(escapeXmlAttr(peer), escapeXmlAttr(newId()), state, QString(ns::chatStates)));
}

std::optional<qint64> XmppService::readUpTo(const QString &bare) const
{
    const auto it = m_readUpTo.constFind(bare);
    if (it == m_readUpTo.constEnd())
        return std::nullopt;
    return *it;
}

QCoro::Task<bool> XmppService::applyOwnRead(QString jid, std::optional<qint64>)
{
    if (!jid.contains(QLatin1Char('@')) || m_database->isClosed())
        co_return false;
    const QString bare = normalizeJid(jid);
    m_readUpTo.insert(bare, now());
    QPointer<XmppService> self(this);
    co_await m_database->markIncomingRead(bare);
    if (!self)
        co_return false;
    co_await m_database->setSessionRead(bare);
    if (!self)
        co_return false;
    co_await pushClearChat(bare);
    co_return true;
}

QCoro::Task<std::optional<ChatMessage>>
XmppService::findByReceiptId(std::optional<QString> id, std::optional<MessageScope> scope)
{
    if (!id || id->isEmpty() || m_database->isClosed())
        co_return std::nullopt;
    QPointer<XmppService> self(this);
    auto byLocal = co_await m_database->getByLocalId(*id, scope);
    if (byLocal || !self)
        co_return byLocal;
    co_return co_await m_database->getByStanzaId(*id, scope);
}

QCoro::Task<bool> XmppService::applyReceipt(XmppEvent event, qint64 status)
{
    if (!event.peer || !event.peer->contains(QLatin1Char('@')))
        co_return false;
    // A receipt or marker speaks for the messages its sender received: in that conversation,
    // written by the other side.
    MessageScope scope;
    scope.chatJid = bareJid(*event.peer);
    scope.isOutgoing = !event.outgoing;
    scope.fromJid = event.outgoing ? scope.chatJid : ownBareJid();
    QPointer<XmppService> self(this);
    auto target = co_await findByReceiptId(event.stanzaId, scope);
    if (!self || !target || !target->raiseDeliveryStatus(status))
        co_return false;
    co_await m_database->upsertMessage(*target);
    co_return true;
}

// Filled by the archive and push parts of the service.
void XmppService::queueArchiveReceipt(const XmppEvent &) { }

QCoro::Task<void> XmppService::pushClearChat(QString)
{
    co_return;
}

std::optional<QString> XmppService::pushSyncReadIq(int, const QString &, const QString &) const
{
    return std::nullopt;
}

} // namespace morvex
