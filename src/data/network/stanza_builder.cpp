#include "data/network/stanza_builder.h"

#include "xmpp/xml_element.h"

#include "data/network/stanza_namespaces.h"
#include "domain/scheduler.h"

#include <QUrl>
#include <QtDebug>

namespace morvex {

namespace {

bool nonEmpty(const std::optional<QString> &s)
{
    return s && !s->isEmpty();
}

QString attr(QLatin1String name, const QString &value)
{
    return QLatin1Char(' ') + name + QLatin1String("=\"") + escapeXmlAttr(value) + QLatin1Char('"');
}

QString emptyElement(QLatin1String name, QLatin1String xmlns)
{
    return QLatin1Char('<') + name + QLatin1String(" xmlns=\"") + xmlns + QLatin1String("\"/>");
}

QString bodyElement(const QString &body)
{
    return QLatin1String("<body>") + escapeXml(body) + QLatin1String("</body>");
}

QString replyElement(const QString &to, const QString &id)
{
    return QLatin1String("<reply") + attr(QLatin1String("to"), to) + attr(QLatin1String("id"), id) +
        QLatin1String(" xmlns=\"") + ns::reply + QLatin1String("\"/>");
}

QString replaceElement(const QString &id)
{
    return QLatin1String("<replace") + attr(QLatin1String("id"), id) + QLatin1String(" xmlns=\"") +
        ns::correct + QLatin1String("\"/>");
}

QString originIdElement(const QString &id)
{
    return QLatin1String("<origin-id xmlns=\"") + ns::sid + QLatin1Char('"') +
        attr(QLatin1String("id"), id) + QLatin1String("/>");
}

QString messageStart(const QString &to, const QString &id)
{
    return QLatin1String("<message") + attr(QLatin1String("to"), to) +
        QLatin1String(" type=\"chat\"") + attr(QLatin1String("id"), id) + QLatin1Char('>');
}

QString mediaOf(const MessageOptions &o)
{
    if (!o.attachmentUrl)
        return {};
    return mediaElement(*o.attachmentUrl, o.attachmentMime, o.attachmentWidth, o.attachmentHeight);
}

// Everything we build is our own escaping at work; a parse failure here is a bug, not input.
QString checked(QString xml)
{
    if (!xmpp::XmlElement::parse(xml))
        throw StanzaBuildError("built stanza is not well-formed XML");
    return xml;
}

} // namespace

QString stripNonXmlChars(const QString &text)
{
    return xmpp::stripInvalidXmlChars(text);
}

QString escapeXml(const QString &text)
{
    QString s = stripNonXmlChars(text);
    s.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    s.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    s.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return s;
}

QString escapeXmlAttr(const QString &text)
{
    QString s = escapeXml(text);
    s.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    return s;
}

QString fileName(const QString &url)
{
    const QUrl parsed(url);
    if (!parsed.isValid())
        return url;
    const QString path = parsed.path(QUrl::FullyEncoded);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString segment = path.mid(slash + 1);
    if (segment.isEmpty())
        return url;
    return QUrl::fromPercentEncoding(segment.toUtf8());
}

QString mediaTag(const std::optional<QString> &mime)
{
    if (mime && mime->startsWith(QLatin1String("image/")))
        return QStringLiteral("image");
    return QStringLiteral("file");
}

QString mediaSizeAttrs(std::optional<int> width, std::optional<int> height)
{
    QString out;
    if (width && *width > 0)
        out += QLatin1String(" width=\"") + QString::number(*width) + QLatin1Char('"');
    if (height && *height > 0)
        out += QLatin1String(" height=\"") + QString::number(*height) + QLatin1Char('"');
    return out;
}

QString mediaElement(const QString &url, const std::optional<QString> &mime,
                     std::optional<int> width, std::optional<int> height)
{
    const QString tag = mediaTag(mime);
    QString out = QLatin1Char('<') + tag + attr(QLatin1String("url"), url) +
        QLatin1String(" xmlns=\"") + ns::media + QLatin1Char('"');
    if (mime)
        out += attr(QLatin1String("mime"), *mime);
    out += mediaSizeAttrs(width, height);
    if (tag == QLatin1String("file"))
        out += attr(QLatin1String("name"), fileName(url));
    out += QLatin1String("/>");
    return out;
}

StanzaBuilder::StanzaBuilder(StanzaCrypto crypto, Scheduler *scheduler, Logger warn)
    : m_crypto(std::move(crypto)), m_scheduler(scheduler ? scheduler : &Scheduler::system()),
      m_warn(std::move(warn))
{
    if (!m_warn)
        m_warn = [](const QString &line) { qWarning().noquote() << line; };
}

QString StanzaBuilder::plainMessage(const QString &to, const QString &body, const QString &id,
                                    const MessageOptions &o) const
{
    QString xml = messageStart(to, id);
    xml += mediaOf(o);
    if (!body.isEmpty())
        xml += bodyElement(body);
    if (nonEmpty(o.replyToStanzaId))
        xml += replyElement(to, *o.replyToStanzaId);
    if (nonEmpty(o.editOfStanzaId))
        xml += replaceElement(*o.editOfStanzaId);
    xml += originIdElement(id);
    if (o.restoreConversation)
        xml += emptyElement(QLatin1String("conversation-restore"), ns::conversationDelete);
    xml += emptyElement(QLatin1String("request"), ns::receipts);
    xml += QLatin1String("</message>");
    return checked(std::move(xml));
}

QCoro::Task<QString> StanzaBuilder::buildMessage(QString to, QString body, QString id, bool encrypt,
                                                 MessageOptions options) const
{
    if (!encrypt)
        co_return plainMessage(to, body, id, options);
    QString error;
    try {
        if (!m_crypto.hasOwnPrivateKey || !m_crypto.hasOwnPrivateKey())
            throw std::runtime_error("no secret key");
        co_return co_await encryptedMessage(to, body, id, options, {});
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    m_warn(QStringLiteral("[openpgp] encrypt failed, not sending in cleartext: ") + error);
    throw std::runtime_error(error.toStdString());
}

QString StanzaBuilder::payload(const QString &to, const QString &body, const MessageOptions &o)
{
    QString xml;
    if (!body.isEmpty())
        xml += bodyElement(body);
    xml += mediaOf(o);
    if (nonEmpty(o.replyToStanzaId))
        xml += replyElement(to, *o.replyToStanzaId);
    if (nonEmpty(o.editOfStanzaId))
        xml += replaceElement(*o.editOfStanzaId);
    if (o.forwarded)
        xml += forwardedElement(*o.forwarded, to);
    xml += emptyElement(QLatin1String("request"), ns::receipts);
    return xml;
}

QString StanzaBuilder::signcrypt(const QString &to, const QString &payloadXml, qint64 stampSeconds)
{
    return QLatin1String("<signcrypt xmlns=\"") + ns::openpgp + QLatin1String("\"><to") +
        attr(QLatin1String("jid"), to) + QLatin1String("/><time stamp=\"") +
        QString::number(stampSeconds) + QLatin1String("\"/><payload>") + payloadXml +
        QLatin1String("</payload></signcrypt>");
}

QString StanzaBuilder::encryptedOuter(const QString &to, const QString &id,
                                      const QString &cipherText, const MessageOptions &o,
                                      const EncryptOptions &e)
{
    QString xml = messageStart(to, id);
    xml += originIdElement(id);
    if (e.senderCopy)
        xml += emptyElement(QLatin1String("sender-copy"), ns::senderCopy);
    if (o.restoreConversation)
        xml += emptyElement(QLatin1String("conversation-restore"), ns::conversationDelete);
    xml += emptyElement(QLatin1String("encryption"), ns::eme);
    if (nonEmpty(o.editOfStanzaId))
        xml += replaceElement(*o.editOfStanzaId);
    xml += emptyElement(QLatin1String("store"), ns::hints);
    xml += QLatin1String("<openpgp xmlns=\"") + ns::openpgp + QLatin1String("\">") +
        escapeXml(cipherText) + QLatin1String("</openpgp>");
    xml += QLatin1String("</message>");
    return checked(std::move(xml));
}

QCoro::Task<QString> StanzaBuilder::encryptedMessage(QString to, QString body, QString id,
                                                     MessageOptions options,
                                                     EncryptOptions encryptOptions) const
{
    const qint64 stamp = m_scheduler->nowMs() / 1000;
    const QString plaintext = checked(signcrypt(to, payload(to, body, options), stamp));
    QString cipher;
    if (encryptOptions.senderCopy || encryptOptions.selfEncrypt) {
        if (!m_crypto.encryptToSelf)
            throw std::runtime_error("no OpenPGP service");
        cipher = co_await m_crypto.encryptToSelf(plaintext);
    } else {
        if (!m_crypto.encryptTo)
            throw std::runtime_error("no OpenPGP service");
        cipher = co_await m_crypto.encryptTo(to, plaintext);
    }
    co_return encryptedOuter(to, id, cipher, options, encryptOptions);
}

QString StanzaBuilder::forwardedElement(const ForwardedCopy &copy, const QString &recipient)
{
    const QString innerId = nonEmpty(copy.stanzaId) ? *copy.stanzaId : copy.localId;
    QString xml = QLatin1String("<forwarded xmlns=\"") + ns::forward + QLatin1String("\">");
    xml += QLatin1String("<message xmlns=\"") + ns::client + QLatin1String("\" type=\"chat\"") +
        attr(QLatin1String("id"), innerId) + QLatin1Char('>');
    if (nonEmpty(copy.body))
        xml += bodyElement(*copy.body);
    if (copy.attachmentUrl)
        xml += mediaElement(*copy.attachmentUrl, copy.attachmentMime, copy.attachmentWidth,
                            copy.attachmentHeight);
    if (nonEmpty(copy.replyToStanzaId))
        xml += replyElement(recipient, *copy.replyToStanzaId);
    xml += originIdElement(copy.localId);
    xml += QLatin1String("</message></forwarded>");
    return xml;
}

QString StanzaBuilder::forwardMessage(const QString &to, const QString &id, const QString &comment,
                                      const ForwardedCopy &copy)
{
    QString xml = messageStart(to, id);
    const QString trimmed = comment.trimmed();
    if (!trimmed.isEmpty())
        xml += bodyElement(trimmed);
    xml += forwardedElement(copy, to);
    xml += originIdElement(id);
    // The hint makes the server archive it even when it has no body of its own.
    xml += emptyElement(QLatin1String("store"), ns::hints);
    xml += QLatin1String("</message>");
    return checked(std::move(xml));
}

QString StanzaBuilder::retraction(const QString &to, const QString &id, const QString &targetId)
{
    const QString indent = QStringLiteral("\n  ");
    QString xml = messageStart(to, id);
    xml += indent + QLatin1String("<retract xmlns=\"") + ns::retract + QLatin1Char('"') +
        attr(QLatin1String("id"), targetId) + QLatin1String("/>");
    // The reader takes the retracted message's id from here, so it is the target, not a new id.
    xml += indent + originIdElement(targetId);
    xml += indent + emptyElement(QLatin1String("store"), ns::hints);
    xml += QLatin1String("\n</message>");
    return checked(std::move(xml));
}

} // namespace morvex
