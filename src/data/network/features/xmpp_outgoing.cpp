/*
 * Builds own message stanzas and hands them to the client. The builder gets its encryption and
 * logging through callbacks, so it never holds the OpenPGP service itself, and send() accepts
 * message stanzas only. The queries on keys and on the stream read live state at each call and
 * cache nothing.
 */
#include "data/network/features/xmpp_outgoing.h"

#include "crypto/open_pgp_service.h"
#include "crypto/pgp_native.h"
#include "data/network/state_error.h"
#include "xmpp/client.h"
#include "xmpp/stanza.h"

namespace morvex {

OutgoingStanzas::OutgoingStanzas(XmppServiceContext &context, OpenPgpService *pgp)
    : m_ctx(context), m_pgp(pgp)
{ }

bool OutgoingStanzas::nativePgp() const
{
    return m_pgp && isPgpNativeAvailable();
}

bool OutgoingStanzas::hasOwnPrivateKey() const
{
    return m_pgp && m_pgp->privateKey() && !m_pgp->privateKey()->isEmpty();
}

StanzaBuilder OutgoingStanzas::builder() const
{
    StanzaCrypto crypto;
    // A QPointer turns null when the service is destroyed, so a builder kept longer than the
    // service throws StateError on encryption instead of calling into a dead object.
    QPointer<OpenPgpService> pgp = m_pgp;
    // Plain functions, not coroutines: nothing captured has to outlive the call.
    crypto.encryptTo = [pgp](QString peer, QString plaintext) {
        if (!pgp)
            throw StateError(QStringLiteral("no OpenPGP service"));
        return pgp->encryptToAsync(std::move(peer), std::move(plaintext));
    };
    crypto.encryptToSelf = [pgp](QString plaintext) {
        if (!pgp)
            throw StateError(QStringLiteral("no OpenPGP service"));
        return pgp->encryptToSelfAsync(std::move(plaintext));
    };
    crypto.hasOwnPrivateKey = [pgp]() {
        return pgp && pgp->privateKey() && !pgp->privateKey()->isEmpty();
    };
    // The callback shares ownership of the logger, so logging does not reach back through this
    // object. The scheduler is passed as a bare pointer into the context, which has to outlive the
    // builder.
    std::shared_ptr<xmpp::Logger> logger = m_ctx.logger;
    return StanzaBuilder(std::move(crypto), &m_ctx.scheduler,
                         [logger](const QString &line) { logger->warning(line); });
}

void OutgoingStanzas::send(const xmpp::XmlElement &stanza)
{
    if (!m_ctx.client)
        throw StateError(QStringLiteral("no client"));
    const auto message = xmpp::Message::fromElement(stanza);
    if (!message)
        throw StanzaBuildError("not a message stanza");
    m_ctx.client->send(*message);
}

bool OutgoingStanzas::streamCounts() const
{
    return m_ctx.client && m_ctx.client->isStreamManaged();
}

} // namespace morvex
