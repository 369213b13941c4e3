#pragma once

#include "xmpp/stanza.h"
#include "xmpp/xml_element.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

namespace morvex {

class Scheduler;

// A built stanza that is not well-formed XML (should not happen: every value is escaped).
class StanzaBuildError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Removes the characters that XML 1.0 cannot carry (C0 controls other than tab, LF and CR,
// U+FFFE, U+FFFF and unpaired surrogates); a pasted control character would otherwise make the
// stanza ill-formed and cost us the stream.
QString stripNonXmlChars(const QString &text);
// Element text: "&", "<", ">" (after stripNonXmlChars).
QString escapeXml(const QString &text);
// Attribute values, always written in double quotes: escapeXml plus the double quote.
QString escapeXmlAttr(const QString &text);
// The percent-decoded last path segment of the URL, else the whole URL.
QString fileName(const QString &url);
// "image" for image MIME types, else "file".
QString mediaTag(const std::optional<QString> &mime);
// <message to type="chat" id>, empty.
xmpp::XmlElement chatMessageStanza(const QString &to, const QString &id);
// <name xmlns="ns">text</name>; written without a declaration inside a parent of ns.
xmpp::XmlElement textElement(const QString &name, const QString &ns, const QString &text);
// An IQ request around payload; to, when given, is written as it is, even empty.
xmpp::XmlElement iqRequest(xmpp::Iq::Type type, const QString &id, const std::optional<QString> &to,
                           const xmpp::XmlElement &payload);
// The empty media element (url, xmlns, mime, width and height when positive, name on "file").
xmpp::XmlElement mediaElement(const QString &url, const std::optional<QString> &mime,
                              std::optional<int> width, std::optional<int> height);

// A stored message as copied into a forward.
struct ForwardedCopy {
    std::optional<QString> stanzaId;
    QString localId;
    // The first sender's bare JID: the receiver names the forward after it.
    std::optional<QString> from;
    std::optional<QString> body;
    std::optional<QString> attachmentUrl;
    std::optional<QString> attachmentMime;
    std::optional<int> attachmentWidth;
    std::optional<int> attachmentHeight;
    std::optional<QString> replyToStanzaId;
};

// The named values of a message build.
struct MessageOptions {
    std::optional<QString> attachmentUrl;
    std::optional<QString> attachmentMime;
    std::optional<int> attachmentWidth;
    std::optional<int> attachmentHeight;
    std::optional<QString> replyToStanzaId;
    std::optional<QString> editOfStanzaId;
    bool restoreConversation = false;
    // Encrypted form only: a forward travelling inside the payload.
    std::optional<ForwardedCopy> forwarded;
};

struct EncryptOptions {
    bool selfEncrypt = false; // a message to the own account
    bool senderCopy = false; // the peer's key is missing: encrypt to us, mark as sender copy
};

// What the encrypted form needs of the account's OpenPGP service. Each call signs with the own
// key and raises on any failure.
struct StanzaCrypto {
    std::function<QCoro::Task<QString>(QString peerJid, QString plaintext)> encryptTo;
    std::function<QCoro::Task<QString>(QString plaintext)> encryptToSelf;
    // True when a non-empty own private key is held.
    std::function<bool()> hasOwnPrivateKey;
};

// Builds the chat message stanzas we send, as element trees ready for the client. Each text
// form is its tree written out. Stateless apart from its collaborators.
class StanzaBuilder {
public:
    using Logger = std::function<void(const QString &line)>;

    // scheduler: the build time of encrypted payloads; nullptr means Scheduler::system().
    // warn: warning lines ("[openpgp] …"); empty means qWarning.
    explicit StanzaBuilder(StanzaCrypto crypto, Scheduler *scheduler = nullptr, Logger warn = {});

    // The clear form.
    xmpp::XmlElement plainStanza(const QString &to, const QString &body, const QString &id,
                                 const MessageOptions &options = {}) const;
    QString plainMessage(const QString &to, const QString &body, const QString &id,
                         const MessageOptions &options = {}) const;

    // With encrypt set the encrypted form is built for the peer; without a usable own key or
    // when encryption fails the "[openpgp] " warning is written and the error raised: a message
    // meant to be encrypted never goes out in clear. Without encrypt: the clear form.
    QCoro::Task<xmpp::XmlElement> buildStanza(QString to, QString body, QString id, bool encrypt,
                                              MessageOptions options = {}) const;
    QCoro::Task<QString> buildMessage(QString to, QString body, QString id, bool encrypt,
                                      MessageOptions options = {}) const;

    // The OpenPGP form; raises whatever the crypto raises.
    QCoro::Task<xmpp::XmlElement> encryptedStanza(QString to, QString body, QString id,
                                                  MessageOptions options = {},
                                                  EncryptOptions encryptOptions = {}) const;
    QCoro::Task<QString> encryptedMessage(QString to, QString body, QString id,
                                          MessageOptions options = {},
                                          EncryptOptions encryptOptions = {}) const;

    // The pieces of the encrypted form. The payload's children are in its namespace, so that
    // they are written without declarations of their own, as the signed text has them.
    static xmpp::XmlElement payload(const QString &to, const QString &body,
                                    const MessageOptions &options);
    static xmpp::XmlElement signcrypt(const QString &to, xmpp::XmlElement payload,
                                      qint64 stampSeconds);
    static xmpp::XmlElement encryptedOuter(const QString &to, const QString &id,
                                           const QString &cipherText, const MessageOptions &options,
                                           const EncryptOptions &encryptOptions);

    // `<forwarded xmlns="urn:xmpp:forward:0">` holding the copy; `recipient` goes into its reply.
    static xmpp::XmlElement forwardedElement(const ForwardedCopy &copy, const QString &recipient);
    // The clear forward: new id, trimmed comment as body, the copy, origin-id, store hint.
    static xmpp::XmlElement forwardStanza(const QString &to, const QString &id,
                                          const QString &comment, const ForwardedCopy &copy);
    static QString forwardMessage(const QString &to, const QString &id, const QString &comment,
                                  const ForwardedCopy &copy);
    // The retraction of targetId (the retracted message's stanza id, else its local id).
    static xmpp::XmlElement retractionStanza(const QString &to, const QString &id,
                                             const QString &targetId);
    static QString retraction(const QString &to, const QString &id, const QString &targetId);

private:
    StanzaCrypto m_crypto;
    Scheduler *m_scheduler;
    Logger m_warn;
};

} // namespace morvex
