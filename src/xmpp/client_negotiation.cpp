// Stream negotiation: features, SASL authentication and resource binding.
#include "xmpp/client.h"
#include "xmpp/client_detail.h"

#include "xmpp/scram.h"

namespace morvex::xmpp {

using namespace client_detail;

void Client::handleFeatures(const XmlElement &features)
{
    m_features = features;
    if (!m_authenticated) {
        if (m_phase != Phase::AwaitFeatures)
            return;
        QStringList offered;
        for (const XmlElement &m : features.firstChild(QStringLiteral("mechanisms"), kSaslNs)
                                       .childElements(QStringLiteral("mechanism"), kSaslNs))
            offered.append(m.text().trimmed());
        const bool secure = m_endpoint.scheme() == QLatin1String("wss") || m_plainWsIsSecure;
        m_mechanisms.clear();
        for (const QString &m : {QStringLiteral("SCRAM-SHA-256"), QStringLiteral("SCRAM-SHA-1")})
            if (offered.contains(m))
                m_mechanisms.append(m);
        if (secure && offered.contains(QStringLiteral("PLAIN")))
            m_mechanisms.append(QStringLiteral("PLAIN"));
        if (m_mechanisms.isEmpty()) {
            saslFailed(QStringLiteral("no usable authentication mechanism"), false);
            return;
        }
        startNextMechanism();
        return;
    }
    if (m_phase != Phase::AwaitFeatures)
        return;
    m_smOffered = features.hasChild(QStringLiteral("sm"), kSmNs);
    if (m_smOffered && !m_smId.isEmpty()) {
        XmlElement resume = smElement(QStringLiteral("resume"));
        resume.setAttribute(QStringLiteral("h"), QString::number(m_inbound));
        resume.setAttribute(QStringLiteral("previd"), m_smId);
        m_phase = Phase::Resuming;
        m_logger->info(QStringLiteral("resuming the previous session"));
        // The server sends again what follows this h, numbered from it; what is handled from
        // now on of the earlier copies no longer counts.
        restartInboundCount();
        sendFrame(resume.toString());
        return;
    }
    startBind();
}

void Client::sendOpen()
{
    XmlElement open(QStringLiteral("open"), kFramingNs);
    open.setAttribute(QStringLiteral("to"), m_jid.domain());
    open.setAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    m_phase = Phase::AwaitFeatures;
    sendFrame(open.toString());
}

void Client::startNextMechanism()
{
    if (m_mechanisms.isEmpty()) {
        saslFailed(QString(), false);
        return;
    }
    m_currentMechanism = m_mechanisms.takeFirst();
    m_phase = Phase::Authenticating;
    QByteArray initial;
    if (m_currentMechanism.startsWith(QLatin1String("SCRAM-"))) {
        const auto algo = m_currentMechanism == QLatin1String("SCRAM-SHA-256")
            ? QCryptographicHash::Sha256
            : QCryptographicHash::Sha1;
        m_scram = std::make_unique<ScramClient>(algo, m_jid.local(), m_password,
                                                ScramClient::randomNonce());
        initial = m_scram->clientFirstMessage();
    } else {
        m_scram.reset();
        initial = QByteArray(1, '\0') + m_jid.local().toUtf8() + QByteArray(1, '\0') +
            m_password.toUtf8();
    }
    m_logger->info(QStringLiteral("authenticating with %1").arg(m_currentMechanism));
    XmlElement auth(QStringLiteral("auth"), kSaslNs);
    auth.setAttribute(QStringLiteral("mechanism"), m_currentMechanism);
    auth.setText(QString::fromLatin1(initial.toBase64()));
    sendFrame(auth.toString());
}

void Client::saslFailed(const QString &reason, bool tryNext)
{
    const quint64 gen = m_generation;
    if (!reason.isEmpty()) {
        m_logger->warning(QStringLiteral("authentication failed: %1").arg(reason));
        emit failedAuthentication(reason);
        if (gen != m_generation)
            return;
    }
    m_scram.reset();
    if (tryNext && !m_mechanisms.isEmpty()) {
        startNextMechanism();
        return;
    }
    sendFrame(XmlElement(QStringLiteral("close"), kFramingNs).toString());
    teardownSocket(true);
    transportDown(TransportState::ConnectionFailed);
}

void Client::handleSasl(const XmlElement &e)
{
    if (m_phase != Phase::Authenticating) {
        failStream(QStringLiteral("policy-violation"),
                   QStringLiteral("unexpected authentication element"));
        return;
    }
    const QString name = e.name();
    if (name == QLatin1String("challenge")) {
        const QByteArray data = QByteArray::fromBase64(e.text().trimmed().toLatin1());
        if (!m_scram) {
            saslFailed(QStringLiteral("unexpected challenge"), false);
            return;
        }
        XmlElement response(QStringLiteral("response"), kSaslNs);
        if (data.startsWith("v=") || data.startsWith("e=")) {
            if (!m_scram->verifyServerFinal(data)) {
                sendFrame(XmlElement(QStringLiteral("abort"), kSaslNs).toString());
                saslFailed(m_scram->errorText(), false);
                return;
            }
            m_scram.reset(); // verified; success carries nothing more to check
        } else {
            const auto reply = m_scram->handleServerFirst(data);
            if (!reply) {
                sendFrame(XmlElement(QStringLiteral("abort"), kSaslNs).toString());
                saslFailed(m_scram->errorText(), false);
                return;
            }
            response.setText(QString::fromLatin1(reply->toBase64()));
        }
        sendFrame(response.toString());
        return;
    }
    if (name == QLatin1String("success")) {
        if (m_scram) {
            const QByteArray data = QByteArray::fromBase64(e.text().trimmed().toLatin1());
            if (!m_scram->verifyServerFinal(data)) {
                // The server could not prove it knows the password: never try anything else.
                saslFailed(m_scram->errorText(), false);
                return;
            }
        }
        m_scram.reset();
        m_authenticated = true;
        m_authMechanism = m_currentMechanism;
        m_logger->info(QStringLiteral("authenticated with %1").arg(m_authMechanism));
        sendOpen();
        return;
    }
    if (name == QLatin1String("failure")) {
        QString condition;
        for (const XmlElement &c : e.childElements())
            if (c.namespaceUri() == kSaslNs && c.name() != QLatin1String("text"))
                condition = c.name();
        const QString reason = QStringLiteral("%1 %2").arg(
            m_currentMechanism, condition.isEmpty() ? QStringLiteral("failure") : condition);
        saslFailed(reason, true);
        return;
    }
}

void Client::startBind()
{
    if (!m_features.hasChild(QStringLiteral("bind"), kBindNs)) {
        failStream(QStringLiteral("unsupported-feature"),
                   QStringLiteral("server offers no resource binding"));
        return;
    }
    m_phase = Phase::Binding;
    m_bindId = QStringLiteral("bind-") + newId();
    XmlElement bind(QStringLiteral("bind"), kBindNs);
    if (!m_jid.resource().isEmpty()) {
        XmlElement res(QStringLiteral("resource"), kBindNs);
        res.setText(m_jid.resource());
        bind.appendChild(res);
    }
    Iq iq(Iq::Type::Set, m_bindId, bind);
    sendFrame(iq.toXml());
}

void Client::sessionStarted(bool resumed)
{
    m_phase = Phase::Active;
    m_negotiated = true;
    m_logger->info(resumed ? QStringLiteral("session resumed") : QStringLiteral("session started"));
    armWatchdog(m_awaitingSince >= 0 ? m_liveness.answer : m_liveness.idle);
    const quint64 gen = m_generation;
    emit streamNegotiated(resumed);
    if (gen != m_generation || m_phase != Phase::Active)
        return;
    QList<XmlElement> held = std::exchange(m_held, {});
    for (qsizetype i = 0; i < held.size(); ++i) {
        if (gen != m_generation || m_phase != Phase::Active) {
            m_held = held.mid(i) + m_held;
            return;
        }
        sendElement(held.at(i));
    }
}

} // namespace morvex::xmpp
