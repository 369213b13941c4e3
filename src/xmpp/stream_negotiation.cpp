#include "xmpp/stream_negotiation.h"

#include "xmpp/logger.h"
#include "xmpp/scram.h"
#include "xmpp/stream_management.h"

namespace morvex::xmpp {

using namespace wire;

StreamNegotiation::StreamNegotiation(StreamLink &link, StreamManagement &management,
                                     Logger *logger, QString password)
    : m_link(link), m_management(management), m_logger(logger), m_password(std::move(password))
{
}

StreamNegotiation::~StreamNegotiation() = default;

void StreamNegotiation::reset()
{
    m_authenticated = false;
    m_scram.reset();
    m_features = {};
    m_authMechanism.clear();
    m_currentMechanism.clear();
}

void StreamNegotiation::streamEnded()
{
    m_scram.reset();
}

void StreamNegotiation::handleFeatures(const XmlElement &features)
{
    m_features = features;
    if (!m_authenticated) {
        if (m_link.phase() != StreamPhase::AwaitFeatures)
            return;
        QStringList offered;
        for (const XmlElement &m : features.firstChild(QStringLiteral("mechanisms"), kSaslNs)
                                       .childElements(QStringLiteral("mechanism"), kSaslNs))
            offered.append(m.text().trimmed());
        m_mechanisms.clear();
        for (const QString &m : {QStringLiteral("SCRAM-SHA-256"), QStringLiteral("SCRAM-SHA-1")})
            if (offered.contains(m))
                m_mechanisms.append(m);
        if (m_link.isTransportSecure() && offered.contains(QStringLiteral("PLAIN")))
            m_mechanisms.append(QStringLiteral("PLAIN"));
        if (m_mechanisms.isEmpty()) {
            saslFailed(QStringLiteral("no usable authentication mechanism"), false);
            return;
        }
        startNextMechanism();
        return;
    }
    if (m_link.phase() != StreamPhase::AwaitFeatures)
        return;
    m_management.setOffered(features.hasChild(QStringLiteral("sm"), kSmNs));
    if (m_management.isOffered() && m_management.isResumable()) {
        m_link.setPhase(StreamPhase::Resuming);
        m_logger->info(QStringLiteral("resuming the previous session"));
        m_management.sendResume();
        return;
    }
    startBind();
}

void StreamNegotiation::sendOpen()
{
    XmlElement open(QStringLiteral("open"), kFramingNs);
    open.setAttribute(QStringLiteral("to"), m_link.jid().domain());
    open.setAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    m_link.setPhase(StreamPhase::AwaitFeatures);
    m_link.sendFrame(open.toString());
}

void StreamNegotiation::startNextMechanism()
{
    if (m_mechanisms.isEmpty()) {
        saslFailed(QString(), false);
        return;
    }
    m_currentMechanism = m_mechanisms.takeFirst();
    m_link.setPhase(StreamPhase::Authenticating);
    const Jid jid = m_link.jid();
    QByteArray initial;
    if (m_currentMechanism.startsWith(QLatin1String("SCRAM-"))) {
        const auto algo = m_currentMechanism == QLatin1String("SCRAM-SHA-256")
            ? QCryptographicHash::Sha256
            : QCryptographicHash::Sha1;
        m_scram = std::make_unique<ScramClient>(algo, jid.local(), m_password,
                                                ScramClient::randomNonce());
        initial = m_scram->clientFirstMessage();
    } else {
        m_scram.reset();
        initial = QByteArray(1, '\0') + jid.local().toUtf8() + QByteArray(1, '\0') +
            m_password.toUtf8();
    }
    m_logger->info(QStringLiteral("authenticating with %1").arg(m_currentMechanism));
    XmlElement auth(QStringLiteral("auth"), kSaslNs);
    auth.setAttribute(QStringLiteral("mechanism"), m_currentMechanism);
    auth.setText(QString::fromLatin1(initial.toBase64()));
    m_link.sendFrame(auth.toString());
}

void StreamNegotiation::saslFailed(const QString &reason, bool tryNext)
{
    const quint64 gen = m_link.generation();
    if (!reason.isEmpty()) {
        m_logger->warning(QStringLiteral("authentication failed: %1").arg(reason));
        m_link.authenticationFailed(reason);
        if (gen != m_link.generation())
            return;
    }
    m_scram.reset();
    if (tryNext && !m_mechanisms.isEmpty()) {
        startNextMechanism();
        return;
    }
    m_link.sendFrame(XmlElement(QStringLiteral("close"), kFramingNs).toString());
    m_link.abandonStream();
}

void StreamNegotiation::handleSasl(const XmlElement &e)
{
    if (m_link.phase() != StreamPhase::Authenticating) {
        m_link.failStream(QStringLiteral("policy-violation"),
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
                m_link.sendFrame(XmlElement(QStringLiteral("abort"), kSaslNs).toString());
                saslFailed(m_scram->errorText(), false);
                return;
            }
            m_scram.reset(); // verified; success carries nothing more to check
        } else {
            const auto reply = m_scram->handleServerFirst(data);
            if (!reply) {
                m_link.sendFrame(XmlElement(QStringLiteral("abort"), kSaslNs).toString());
                saslFailed(m_scram->errorText(), false);
                return;
            }
            response.setText(QString::fromLatin1(reply->toBase64()));
        }
        m_link.sendFrame(response.toString());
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

void StreamNegotiation::startBind()
{
    if (!m_features.hasChild(QStringLiteral("bind"), kBindNs)) {
        m_link.failStream(QStringLiteral("unsupported-feature"),
                          QStringLiteral("server offers no resource binding"));
        return;
    }
    m_link.setPhase(StreamPhase::Binding);
    m_bindId = QStringLiteral("bind-") + newId();
    XmlElement bind(QStringLiteral("bind"), kBindNs);
    const Jid jid = m_link.jid();
    if (!jid.resource().isEmpty()) {
        XmlElement res(QStringLiteral("resource"), kBindNs);
        res.setText(jid.resource());
        bind.appendChild(res);
    }
    Iq iq(Iq::Type::Set, m_bindId, bind);
    m_link.sendFrame(iq.toXml());
}

void StreamNegotiation::handleWhileBinding(const XmlElement &e)
{
    if (e.name() != QLatin1String("iq") || e.attribute(QStringLiteral("id")) != m_bindId)
        return;
    if (e.attribute(QStringLiteral("type")) != QLatin1String("result")) {
        m_logger->error(QStringLiteral("resource binding refused"));
        m_link.failStream(QStringLiteral("undefined-condition"), QStringLiteral("bind failed"));
        return;
    }
    const QString bound =
        e.firstChild(QStringLiteral("bind"), kBindNs).childText(QStringLiteral("jid"), kBindNs);
    const auto jid = Jid::parse(bound.trimmed());
    m_management.setBoundJid(jid ? jid->full() : m_link.jid().full());
    const quint64 gen = m_link.generation();
    m_management.newSession();
    if (gen != m_link.generation())
        return;
    if (m_management.isOffered())
        m_management.enable();
    m_link.sessionStarted(false);
}

} // namespace morvex::xmpp
