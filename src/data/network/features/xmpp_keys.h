#pragma once

// Own key bootstrap against the account's key nodes (read, restore from the escrow or make a new
// key, publish), and peers' public keys (fetch, check, register, refresh on a failed decrypt).

#include "async/completer.h"
#include "data/network/features/xmpp_service_context.h"

#include <QHash>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace morvex {

class OpenPgpService;

class XmppKeys {
public:
    static inline const QString kPublicKeysNode = QStringLiteral("urn:xmpp:openpgp:public-keys:0");
    static inline const QString kSecretKeysNode = QStringLiteral("urn:xmpp:openpgp:secret-keys:0");

    // What the key setup needs beyond the shared context. The completers belong to the service's
    // session flow: the hydration of the current connect and the own-key setup of the current
    // stream.
    struct Account {
        OpenPgpService *pgp = nullptr;
        const QString &password;
        const std::optional<QString> &recoveryCode;
        const QPointer<Completer> &cryptoHydration;
        const QPointer<Completer> &ownKeyInit;
        // Emits on XmppService::state() (the key backup the user must note).
        std::function<void(XmppEventType type, std::optional<QString> body)> emitState;
        // The held messages: all of them once the own key is ready, a peer's once its key is.
        std::function<QCoro::Task<void>()> flushPending;
        std::function<QCoro::Task<void>(QString peer)> flushPendingForPeer;
    };

    XmppKeys(XmppServiceContext &context, Account account);

    bool shouldEncryptTo(const QString &peer) const;
    QCoro::Task<bool> ensurePeerKey(QString jid);
    QCoro::Task<std::optional<QString>> fetchPeerPubkey(QString jid);
    QCoro::Task<std::optional<QString>> fetchOwnPublicBundle();
    QCoro::Task<std::optional<QString>> fetchOwnSecretBundle();
    QCoro::Task<bool> publishOwnKey();
    static xmpp::XmlElement pepPublishIq(const QString &id, const QString &to, const QString &node,
                                         const QString &element, const QString &text,
                                         const std::optional<QString> &accessModel = {});
    static xmpp::XmlElement pepConfigureIq(const QString &id, const QString &to,
                                           const QString &node, const QString &accessModel);
    static xmpp::XmlElement pepReadIq(const QString &id, const QString &to, const QString &node);
    static std::optional<QString> pepItemText(const xmpp::XmlElement &reply,
                                              const QString &element);

    QCoro::Task<void> initOwnKey();
    QCoro::Task<void> hydrateLocalCrypto();
    QCoro::Task<void> prefetchRosterPeerKeys();
    // Decrypts a received message; when it fails to verify with the peer's registered key, the
    // key is fetched again once and the message decrypted with the new one.
    QCoro::Task<std::optional<QString>> decryptIncoming(QString cipher, QString sender);

private:
    // A key node read: the item's text, no item (the node is empty or does not exist), or no
    // usable answer (time-out, any other error).
    struct PepRead {
        enum class Status { Found, Absent, Failed } status = Status::Failed;
        QString text; // the key for Found, the reason for Failed
    };
    QCoro::Task<PepRead> readPepNode(QString jid, QString node, QString element);
    QCoro::Task<std::optional<QString>> fetchPepNodeText(QString jid, QString node,
                                                         QString element);
    QCoro::Task<void> configurePepAccess(QString node, QString accessModel);
    QCoro::Task<bool> publishPepNode(QString node, QString element, QString text,
                                     std::optional<QString> accessModel);
    // Fetches a peer's key again (joining a fetch already running); the key registered after it.
    QCoro::Task<std::optional<QString>> refreshPeerKey(QString bare);

    XmppServiceContext &m_ctx;
    Account m_account;
    OpenPgpService *m_pgp;
    QPointer<Completer> m_ownKeyRunning; // the own-key setup in progress, if any
    QHash<QString, QPointer<Completer>> m_peerKeyRefreshes; // by bare JID
};

} // namespace morvex
