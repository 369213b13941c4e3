/*
 * Turns message data into XMPP chat stanzas, in clear or OpenPGP form. buildStanza picks the form:
 * plainStanza puts the content directly in the message, while encryptedStanza gathers it in a
 * payload, has a crypto callback encrypt its text and places the result in the shell made by
 * encryptedOuter. Forwards and retractions have static builders that use neither the crypto nor
 * the clock. The methods returning text call their tree counterpart and write it out, so both
 * forms stay the same.
 */
#include "data/network/stanza_builder.h"

#include "async/scheduler.h"
#include "data/network/stanzas/conversation_delete.h"
#include "data/network/stanzas/correction.h"
#include "data/network/stanzas/hints.h"
#include "data/network/stanzas/namespaces.h"
#include "data/network/stanzas/openpgp.h"
#include "data/network/stanzas/receipts.h"
#include "data/network/stanzas/reply.h"
#include "data/network/stanzas/retraction.h"
#include "data/network/stanzas/stanza_ids.h"

#include <QtDebug>

namespace morvex {

namespace {

using xmpp::XmlElement;

// Guards the optional ids: one that is present but empty is treated as absent, so no element is
// written that points at nothing.
bool nonEmpty(const std::optional<QString> &s)
{
    return s && !s->isEmpty();
}

// The URL decides: type and dimensions without it add nothing. Shared by the clear form and the
// encrypted payload.
void appendMediaOf(XmlElement &parent, const MessageOptions &o)
{
    if (o.attachmentUrl)
        parent.appendChild(mediaElement(*o.attachmentUrl, o.attachmentMime, o.attachmentWidth,
                                        o.attachmentHeight));
}

} // namespace

StanzaBuilder::StanzaBuilder(StanzaCrypto crypto, Scheduler *scheduler, Logger warn)
    : m_crypto(std::move(crypto)), m_scheduler(scheduler ? scheduler : &Scheduler::system()),
      m_warn(std::move(warn))
{
    // Afterwards m_warn is callable, so buildStanza uses it without a check.
    if (!m_warn)
        m_warn = [](const QString &line) { qWarning().noquote() << line; };
}

XmlElement StanzaBuilder::plainStanza(const QString &to, const QString &body, const QString &id,
                                      const MessageOptions &o) const
{
    XmlElement m = chatMessageStanza(to, id);
    appendMediaOf(m, o);
    // A message with only an attachment carries no body element at all, rather than an empty one.
    if (!body.isEmpty())
        m.appendChild(stanzas::bodyElement(ns::client, body));
    if (nonEmpty(o.replyToStanzaId))
        m.appendChild(stanzas::reply::element(to, *o.replyToStanzaId));
    if (nonEmpty(o.editOfStanzaId))
        m.appendChild(stanzas::correction::element(*o.editOfStanzaId));
    // The origin-id repeats the stanza's own id, so a copy of the message can be matched to the
    // one sent even where another id has been assigned on the way.
    m.appendChild(stanzas::ids::originElement(id));
    if (o.restoreConversation)
        m.appendChild(stanzas::conversationDelete::restoreElement());
    m.appendChild(stanzas::receipts::requestElement());
    return m;
}

QString StanzaBuilder::plainMessage(const QString &to, const QString &body, const QString &id,
                                    const MessageOptions &o) const
{
    return stanzas::toText(plainStanza(to, body, id, o));
}

// The strings are taken by value because a coroutine can outlive the caller's arguments while it
// is suspended in the encryption.
QCoro::Task<XmlElement> StanzaBuilder::buildStanza(QString to, QString body, QString id,
                                                   bool encrypt, MessageOptions options) const
{
    if (!encrypt)
        co_return plainStanza(to, body, id, options);
    QString error;
    try {
        // Checked before any payload is built. A missing callback counts the same as a missing
        // key.
        if (!m_crypto.hasOwnPrivateKey || !m_crypto.hasOwnPrivateKey())
            throw std::runtime_error("no secret key");
        // The await has to stay inside the try: returning the task itself would let its exception
        // bypass the handler. The empty options select encryption to the peer, without a sender
        // copy.
        co_return co_await encryptedStanza(to, body, id, options, {});
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    // Every handled failure ends in a throw and never falls back to plainStanza. The new exception
    // keeps the message text but not the original type.
    m_warn(QStringLiteral("[openpgp] encrypt failed, not sending in cleartext: ") + error);
    throw std::runtime_error(error.toStdString());
}

QCoro::Task<QString> StanzaBuilder::buildMessage(QString to, QString body, QString id, bool encrypt,
                                                 MessageOptions options) const
{
    co_return stanzas::toText(co_await buildStanza(std::move(to), std::move(body), std::move(id),
                                                   encrypt, std::move(options)));
}

// Holds what must be hidden from the server: body, media, reply reference and forwarded copy. The
// body is created in the OpenPGP namespace, unlike the client namespace of the clear form.
XmlElement StanzaBuilder::payload(const QString &to, const QString &body, const MessageOptions &o)
{
    XmlElement p = stanzas::openpgp::payloadElement();
    if (!body.isEmpty())
        p.appendChild(stanzas::bodyElement(ns::openpgp, body));
    appendMediaOf(p, o);
    if (nonEmpty(o.replyToStanzaId))
        p.appendChild(stanzas::reply::element(to, *o.replyToStanzaId));
    if (nonEmpty(o.editOfStanzaId))
        p.appendChild(stanzas::correction::element(*o.editOfStanzaId));
    if (o.forwarded)
        p.appendChild(stanzas::forwarding::element(*o.forwarded, to));
    p.appendChild(stanzas::receipts::requestElement());
    return p;
}

// Holds what stays readable in transit: addresses, ids, markers and the ciphertext. The correction
// target appears here as well as in the payload, so an edit can be recognised without decrypting;
// body, media and reply reference are left out.
XmlElement StanzaBuilder::encryptedOuter(const QString &to, const QString &id,
                                         const QString &cipherText, const MessageOptions &o,
                                         const EncryptOptions &e)
{
    XmlElement m = chatMessageStanza(to, id);
    m.appendChild(stanzas::ids::originElement(id));
    if (e.senderCopy)
        m.appendChild(stanzas::openpgp::senderCopyElement());
    if (o.restoreConversation)
        m.appendChild(stanzas::conversationDelete::restoreElement());
    m.appendChild(stanzas::openpgp::encryptionElement());
    if (nonEmpty(o.editOfStanzaId))
        m.appendChild(stanzas::correction::element(*o.editOfStanzaId));
    // The server sees no body in this message, so the hint asks it to store the stanza all the
    // same.
    m.appendChild(stanzas::hints::storeElement());
    m.appendChild(stanzas::openpgp::cipherElement(cipherText));
    return m;
}

QCoro::Task<XmlElement> StanzaBuilder::encryptedStanza(QString to, QString body, QString id,
                                                       MessageOptions options,
                                                       EncryptOptions encryptOptions) const
{
    // Milliseconds are cut to whole seconds by integer division: 5999 becomes 5.
    const qint64 stamp = m_scheduler->nowMs() / 1000;
    const QString plaintext =
        stanzas::openpgp::signcrypt(to, payload(to, body, options), stamp).toString();
    QString cipher;
    // Either option encrypts to the own key alone, but only senderCopy also marks the outer
    // stanza. The address stays the peer's in the signed text and on the shell.
    if (encryptOptions.senderCopy || encryptOptions.selfEncrypt) {
        // Calling an empty std::function would raise bad_function_call; this check gives the
        // caller a readable reason instead.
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
    co_return stanzas::toText(co_await encryptedStanza(
        std::move(to), std::move(body), std::move(id), std::move(options), encryptOptions));
}

// The copy is added even without a comment. A comment of only spaces is trimmed to nothing and
// gets no body.
XmlElement StanzaBuilder::forwardStanza(const QString &to, const QString &id,
                                        const QString &comment, const ForwardedCopy &copy)
{
    XmlElement m = chatMessageStanza(to, id);
    const QString trimmed = comment.trimmed();
    if (!trimmed.isEmpty())
        m.appendChild(stanzas::bodyElement(ns::client, trimmed));
    m.appendChild(stanzas::forwarding::element(copy, to));
    m.appendChild(stanzas::ids::originElement(id));
    // The hint makes the server archive it even when it has no body of its own.
    m.appendChild(stanzas::hints::storeElement());
    return m;
}

QString StanzaBuilder::forwardMessage(const QString &to, const QString &id, const QString &comment,
                                      const ForwardedCopy &copy)
{
    return stanzas::toText(forwardStanza(to, id, comment, copy));
}

// Two ids are in play: id names this new stanza, while targetId names the message being withdrawn
// and goes into both the retract element and the origin-id.
XmlElement StanzaBuilder::retractionStanza(const QString &to, const QString &id,
                                           const QString &targetId)
{
    // The line breaks are text nodes of the tree, so they are also present when the element is
    // sent directly and not only in the written text.
    const QString indent = QStringLiteral("\n  ");
    XmlElement m = chatMessageStanza(to, id);
    m.appendText(indent);
    m.appendChild(stanzas::retraction::retractElement(targetId));
    // The reader takes the retracted message's id from here, so it is the target, not a new id.
    m.appendText(indent);
    m.appendChild(stanzas::ids::originElement(targetId));
    m.appendText(indent);
    m.appendChild(stanzas::hints::storeElement());
    m.appendText(QStringLiteral("\n"));
    return m;
}

QString StanzaBuilder::retraction(const QString &to, const QString &id, const QString &targetId)
{
    return stanzas::toText(retractionStanza(to, id, targetId));
}

} // namespace morvex
