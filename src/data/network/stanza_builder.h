#pragma once

#include "data/network/stanzas/forwarding.h"
#include "data/network/stanzas/media.h"
#include "data/network/stanzas/message.h"
#include "xmpp/xml_element.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace morvex {

class Scheduler;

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

// Builds the chat message stanzas we send, as element trees ready for the client, from the
// elements of each extension's unit in stanzas/ (which also bring the base helpers: escaping,
// the message and IQ shells, media elements). Each text form is its tree written out.
// Stateless apart from its collaborators.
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
    static xmpp::XmlElement encryptedOuter(const QString &to, const QString &id,
                                           const QString &cipherText, const MessageOptions &options,
                                           const EncryptOptions &encryptOptions);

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
