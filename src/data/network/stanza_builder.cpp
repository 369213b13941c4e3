#include "data/network/stanza_builder.h"

#include "xmpp/xml_element.h"

#include "async/scheduler.h"
#include "data/network/stanza_namespaces.h"

#include <QUrl>
#include <QtDebug>

namespace morvex {

namespace {

using xmpp::XmlElement;

bool nonEmpty(const std::optional<QString> &s)
{
    return s && !s->isEmpty();
}

struct Attr {
    QLatin1String name;
    QString value;
};

// An element in ns with the attributes in order; the xmlns declaration is written before the
// attribute at xmlnsAt, where the text of each element has always had it.
XmlElement element(QLatin1String name, QLatin1String ns, std::initializer_list<Attr> attrs = {},
                   qsizetype xmlnsAt = 0)
{
    XmlElement e {QString(name), QString(ns)};
    for (const Attr &a : attrs)
        e.setAttribute(QString(a.name), a.value);
    e.setNamespaceDeclarationIndex(xmlnsAt);
    return e;
}

XmlElement bodyElement(QLatin1String ns, const QString &body)
{
    return textElement(QStringLiteral("body"), ns, body);
}

XmlElement replyElement(const QString &to, const QString &id)
{
    return element(QLatin1String("reply"), ns::reply,
                   {{QLatin1String("to"), to}, {QLatin1String("id"), id}}, 2);
}

XmlElement replaceElement(const QString &id)
{
    return element(QLatin1String("replace"), ns::correct, {{QLatin1String("id"), id}}, 1);
}

XmlElement originIdElement(const QString &id)
{
    return element(QLatin1String("origin-id"), ns::sid, {{QLatin1String("id"), id}});
}

void appendMediaOf(XmlElement &parent, const MessageOptions &o)
{
    if (o.attachmentUrl)
        parent.appendChild(mediaElement(*o.attachmentUrl, o.attachmentMime, o.attachmentWidth,
                                        o.attachmentHeight));
}

// Our stanzas are written inside the stream's jabber:client.
QString text(const XmlElement &stanza)
{
    return stanza.toString(QString(ns::client));
}

} // namespace

QString stripNonXmlChars(const QString &text)
{
    return xmpp::stripInvalidXmlChars(text);
}

QString escapeXml(const QString &text)
{
    QString s;
    s.reserve(text.size());
    xmpp::appendEscapedText(s, text);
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

XmlElement chatMessageStanza(const QString &to, const QString &id)
{
    return element(QLatin1String("message"), ns::client,
                   {{QLatin1String("to"), to},
                    {QLatin1String("type"), QStringLiteral("chat")},
                    {QLatin1String("id"), id}});
}

XmlElement textElement(const QString &name, const QString &ns, const QString &text)
{
    XmlElement e(name, ns);
    e.appendText(text);
    return e;
}

XmlElement iqRequest(xmpp::Iq::Type type, const QString &id, const std::optional<QString> &to,
                     const XmlElement &payload)
{
    xmpp::Iq iq(type, id, payload);
    if (to)
        iq.element().setAttribute(QStringLiteral("to"), *to);
    return iq.element();
}

XmlElement mediaElement(const QString &url, const std::optional<QString> &mime,
                        std::optional<int> width, std::optional<int> height)
{
    const QString tag = mediaTag(mime);
    XmlElement e {tag, QString(ns::media)};
    e.setAttribute(QStringLiteral("url"), url);
    e.setNamespaceDeclarationIndex(1);
    if (mime)
        e.setAttribute(QStringLiteral("mime"), *mime);
    if (width && *width > 0)
        e.setAttribute(QStringLiteral("width"), QString::number(*width));
    if (height && *height > 0)
        e.setAttribute(QStringLiteral("height"), QString::number(*height));
    if (tag == QLatin1String("file"))
        e.setAttribute(QStringLiteral("name"), fileName(url));
    return e;
}

StanzaBuilder::StanzaBuilder(StanzaCrypto crypto, Scheduler *scheduler, Logger warn)
    : m_crypto(std::move(crypto)), m_scheduler(scheduler ? scheduler : &Scheduler::system()),
      m_warn(std::move(warn))
{
    if (!m_warn)
        m_warn = [](const QString &line) { qWarning().noquote() << line; };
}

XmlElement StanzaBuilder::plainStanza(const QString &to, const QString &body, const QString &id,
                                      const MessageOptions &o) const
{
    XmlElement m = chatMessageStanza(to, id);
    appendMediaOf(m, o);
    if (!body.isEmpty())
        m.appendChild(bodyElement(ns::client, body));
    if (nonEmpty(o.replyToStanzaId))
        m.appendChild(replyElement(to, *o.replyToStanzaId));
    if (nonEmpty(o.editOfStanzaId))
        m.appendChild(replaceElement(*o.editOfStanzaId));
    m.appendChild(originIdElement(id));
    if (o.restoreConversation)
        m.appendChild(element(QLatin1String("conversation-restore"), ns::conversationDelete));
    m.appendChild(element(QLatin1String("request"), ns::receipts));
    return m;
}

QString StanzaBuilder::plainMessage(const QString &to, const QString &body, const QString &id,
                                    const MessageOptions &o) const
{
    return text(plainStanza(to, body, id, o));
}

QCoro::Task<XmlElement> StanzaBuilder::buildStanza(QString to, QString body, QString id,
                                                   bool encrypt, MessageOptions options) const
{
    if (!encrypt)
        co_return plainStanza(to, body, id, options);
    QString error;
    try {
        if (!m_crypto.hasOwnPrivateKey || !m_crypto.hasOwnPrivateKey())
            throw std::runtime_error("no secret key");
        co_return co_await encryptedStanza(to, body, id, options, {});
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    m_warn(QStringLiteral("[openpgp] encrypt failed, not sending in cleartext: ") + error);
    throw std::runtime_error(error.toStdString());
}

QCoro::Task<QString> StanzaBuilder::buildMessage(QString to, QString body, QString id, bool encrypt,
                                                 MessageOptions options) const
{
    co_return text(co_await buildStanza(std::move(to), std::move(body), std::move(id), encrypt,
                                        std::move(options)));
}

XmlElement StanzaBuilder::payload(const QString &to, const QString &body, const MessageOptions &o)
{
    XmlElement p = element(QLatin1String("payload"), ns::openpgp);
    if (!body.isEmpty())
        p.appendChild(bodyElement(ns::openpgp, body));
    appendMediaOf(p, o);
    if (nonEmpty(o.replyToStanzaId))
        p.appendChild(replyElement(to, *o.replyToStanzaId));
    if (nonEmpty(o.editOfStanzaId))
        p.appendChild(replaceElement(*o.editOfStanzaId));
    if (o.forwarded)
        p.appendChild(forwardedElement(*o.forwarded, to));
    p.appendChild(element(QLatin1String("request"), ns::receipts));
    return p;
}

XmlElement StanzaBuilder::signcrypt(const QString &to, XmlElement payload, qint64 stampSeconds)
{
    XmlElement s = element(QLatin1String("signcrypt"), ns::openpgp);
    s.appendChild(element(QLatin1String("to"), ns::openpgp, {{QLatin1String("jid"), to}}));
    s.appendChild(element(QLatin1String("time"), ns::openpgp,
                          {{QLatin1String("stamp"), QString::number(stampSeconds)}}));
    s.appendChild(std::move(payload));
    return s;
}

XmlElement StanzaBuilder::encryptedOuter(const QString &to, const QString &id,
                                         const QString &cipherText, const MessageOptions &o,
                                         const EncryptOptions &e)
{
    XmlElement m = chatMessageStanza(to, id);
    m.appendChild(originIdElement(id));
    if (e.senderCopy)
        m.appendChild(element(QLatin1String("sender-copy"), ns::senderCopy));
    if (o.restoreConversation)
        m.appendChild(element(QLatin1String("conversation-restore"), ns::conversationDelete));
    m.appendChild(element(QLatin1String("encryption"), ns::eme));
    if (nonEmpty(o.editOfStanzaId))
        m.appendChild(replaceElement(*o.editOfStanzaId));
    m.appendChild(element(QLatin1String("store"), ns::hints));
    XmlElement cipher = element(QLatin1String("openpgp"), ns::openpgp);
    cipher.appendText(cipherText);
    m.appendChild(std::move(cipher));
    return m;
}

QCoro::Task<XmlElement> StanzaBuilder::encryptedStanza(QString to, QString body, QString id,
                                                       MessageOptions options,
                                                       EncryptOptions encryptOptions) const
{
    const qint64 stamp = m_scheduler->nowMs() / 1000;
    const QString plaintext = signcrypt(to, payload(to, body, options), stamp).toString();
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

QCoro::Task<QString> StanzaBuilder::encryptedMessage(QString to, QString body, QString id,
                                                     MessageOptions options,
                                                     EncryptOptions encryptOptions) const
{
    co_return text(co_await encryptedStanza(std::move(to), std::move(body), std::move(id),
                                            std::move(options), encryptOptions));
}

XmlElement StanzaBuilder::forwardedElement(const ForwardedCopy &copy, const QString &recipient)
{
    const QString innerId = nonEmpty(copy.stanzaId) ? *copy.stanzaId : copy.localId;
    XmlElement inner =
        element(QLatin1String("message"), ns::client,
                {{QLatin1String("type"), QStringLiteral("chat")}, {QLatin1String("id"), innerId}});
    if (nonEmpty(copy.from))
        inner.setAttribute(QStringLiteral("from"), *copy.from);
    if (nonEmpty(copy.body))
        inner.appendChild(bodyElement(ns::client, *copy.body));
    if (copy.attachmentUrl)
        inner.appendChild(mediaElement(*copy.attachmentUrl, copy.attachmentMime,
                                       copy.attachmentWidth, copy.attachmentHeight));
    if (nonEmpty(copy.replyToStanzaId))
        inner.appendChild(replyElement(recipient, *copy.replyToStanzaId));
    inner.appendChild(originIdElement(copy.localId));
    XmlElement f = element(QLatin1String("forwarded"), ns::forward);
    f.appendChild(std::move(inner));
    return f;
}

XmlElement StanzaBuilder::forwardStanza(const QString &to, const QString &id,
                                        const QString &comment, const ForwardedCopy &copy)
{
    XmlElement m = chatMessageStanza(to, id);
    const QString trimmed = comment.trimmed();
    if (!trimmed.isEmpty())
        m.appendChild(bodyElement(ns::client, trimmed));
    m.appendChild(forwardedElement(copy, to));
    m.appendChild(originIdElement(id));
    // The hint makes the server archive it even when it has no body of its own.
    m.appendChild(element(QLatin1String("store"), ns::hints));
    return m;
}

QString StanzaBuilder::forwardMessage(const QString &to, const QString &id, const QString &comment,
                                      const ForwardedCopy &copy)
{
    return text(forwardStanza(to, id, comment, copy));
}

XmlElement StanzaBuilder::retractionStanza(const QString &to, const QString &id,
                                           const QString &targetId)
{
    const QString indent = QStringLiteral("\n  ");
    XmlElement m = chatMessageStanza(to, id);
    m.appendText(indent);
    m.appendChild(
        element(QLatin1String("retract"), ns::retract, {{QLatin1String("id"), targetId}}));
    // The reader takes the retracted message's id from here, so it is the target, not a new id.
    m.appendText(indent);
    m.appendChild(originIdElement(targetId));
    m.appendText(indent);
    m.appendChild(element(QLatin1String("store"), ns::hints));
    m.appendText(QStringLiteral("\n"));
    return m;
}

QString StanzaBuilder::retraction(const QString &to, const QString &id, const QString &targetId)
{
    return text(retractionStanza(to, id, targetId));
}

} // namespace morvex
