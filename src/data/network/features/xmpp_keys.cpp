// Own key bootstrap against the account's key nodes, and peers' public keys.
#include "data/network/features/xmpp_keys.h"
#include "async/off_thread.h"
#include "async/scheduler.h"
#include "crypto/open_pgp_service.h"
#include "crypto/pgp_native.h"
#include "data/local/chat_database.h"
#include "data/network/stanza_parser.h"
#include "data/network/stanzas/pubsub.h"

#include <exception>

namespace morvex {

using namespace std::chrono_literals;

namespace {

// Reads, restores or makes the account's OpenPGP key, publishes it, and keeps the registered keys
// of peers current. Node reads go through readPepNode, whose three outcomes let initOwnKey tell a
// missing key from an unreadable one before it may overwrite anything. Peers' keys come in through
// fetchPeerPubkey, which checks, registers and saves them; ensurePeerKey, prefetchRosterPeerKeys
// and, after a failed decrypt, refreshPeerKey call it. The coroutines can suspend at a co_await,
// so state such as m_pgp and the registered keys is read again after waits, and completers let
// parallel callers join work that is already running.
const QString kOpen = QStringLiteral("open");
// In PubSub an open node can be read by anyone, which peers need for the public key; a whitelist
// node only by those its owner lists, which keeps the escrow with the account.
const QString kWhitelist = QStringLiteral("whitelist");
// The payload element of each node. Publishing and reading must name the same one, or pepItemText
// would not find what publishPepNode stored.
const QString kPublicElement = QStringLiteral("public-keys");
const QString kSecretElement = QStringLiteral("secret-keys");

QString tf(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

// Unset and empty count alike as no key or no code, so a caller may dereference the value after a
// true result.
bool nonEmpty(const std::optional<QString> &s)
{
    return s && !s->isEmpty();
}

} // namespace

// m_pgp is read from m_account, not from the moved-from parameter. This needs m_account to stay
// declared before m_pgp, since members are initialised in the order of their declaration.
XmppKeys::XmppKeys(XmppServiceContext &context, Account account)
    : m_ctx(context), m_account(std::move(account)), m_pgp(m_account.pgp)
{ }

xmpp::XmlElement XmppKeys::pepPublishIq(const QString &id, const QString &to, const QString &node,
                                        const QString &element, const QString &text,
                                        const std::optional<QString> &accessModel)
{
    return stanzas::pubsub::publishIq(id, to, node, element, text, accessModel);
}

xmpp::XmlElement XmppKeys::pepConfigureIq(const QString &id, const QString &to, const QString &node,
                                          const QString &accessModel)
{
    return stanzas::pubsub::configureIq(id, to, node, accessModel);
}

xmpp::XmlElement XmppKeys::pepReadIq(const QString &id, const QString &to, const QString &node)
{
    return stanzas::pubsub::readIq(id, to, node);
}

std::optional<QString> XmppKeys::pepItemText(const xmpp::XmlElement &reply, const QString &element)
{
    return stanzas::pubsub::itemText(reply, element);
}

// Sorts one node read into Found, Absent or Failed. The result starts out as Failed, so a path
// that only sets the text, such as a missing reply, reports a failure with its reason.
QCoro::Task<XmppKeys::PepRead> XmppKeys::readPepNode(QString jid, QString node, QString element)
{
    const QString id = m_ctx.newId();
    const std::optional<xmpp::XmlElement> reply =
        co_await guarded(m_ctx.tasks, m_ctx.sendIq(pepReadIq(id, jid, node)));
    PepRead read;
    if (!reply) {
        read.text = QStringLiteral("no reply");
        co_return read;
    }
    const QString type = reply->attribute(QStringLiteral("type"));
    if (type == QLatin1String("result")) {
        // A result without the wanted element is Absent rather than Failed: the server did answer,
        // and there is no key that a later publish could replace.
        const std::optional<QString> text = pepItemText(*reply, element);
        read.status = text ? PepRead::Status::Found : PepRead::Status::Absent;
        read.text = text.value_or(QString());
        co_return read;
    }
    const QString condition = stanzas::pubsub::errorCondition(*reply);
    // Only the server's word that there is no such item means "absent"; anything else may hide
    // an existing key.
    if (type == QLatin1String("error") && condition == QLatin1String("item-not-found")) {
        read.status = PepRead::Status::Absent;
        co_return read;
    }
    // An error with the condition forbidden, for example, ends as Failed with the text forbidden;
    // a reply that names no condition ends as Failed with the fixed text.
    read.text = condition.isEmpty() ? QStringLiteral("unexpected reply") : condition;
    co_return read;
}

// Folds Absent and Failed into nullopt, for callers that just want the key if there is one. Code
// that may overwrite the node afterwards needs readPepNode, because the two cases cannot be told
// apart here.
QCoro::Task<std::optional<QString>> XmppKeys::fetchPepNodeText(QString jid, QString node,
                                                               QString element)
{
    const PepRead read = co_await guarded(m_ctx.tasks, readPepNode(jid, node, element));
    if (read.status != PepRead::Status::Found)
        co_return std::nullopt;
    co_return read.text;
}

QCoro::Task<std::optional<QString>> XmppKeys::fetchOwnPublicBundle()
{
    return fetchPepNodeText(m_ctx.ownBareJid(), kPublicKeysNode, kPublicElement);
}

QCoro::Task<std::optional<QString>> XmppKeys::fetchOwnSecretBundle()
{
    return fetchPepNodeText(m_ctx.ownBareJid(), kSecretKeysNode, kSecretElement);
}

QCoro::Task<void> XmppKeys::configurePepAccess(QString node, QString accessModel)
{
    const QString id = m_ctx.newId();
    // The node may not exist yet; the publish creates it then, so the answer does not matter.
    co_await guarded(m_ctx.tasks,
                     m_ctx.sendIq(pepConfigureIq(id, m_ctx.ownBareJid(), node, accessModel)));
}

// Publishes with the access model asked for and, for nodes other than the secret one, once more
// without it if that fails. True means that the server confirmed a publish, not that the access
// model took effect: a public key refused as open and then accepted plain also gives true.
QCoro::Task<bool> XmppKeys::publishPepNode(QString node, QString element, QString text,
                                           std::optional<QString> accessModel)
{
    const QString own = m_ctx.ownBareJid();
    QString id = m_ctx.newId();
    auto reply = co_await guarded(
        m_ctx.tasks, m_ctx.sendIq(pepPublishIq(id, own, node, element, text, accessModel)));
    const bool ok = reply && reply->attribute(QStringLiteral("type")) == QLatin1String("result");
    // Without an access model there is nothing to leave out in a second attempt, so the first
    // answer is final.
    if (ok || !accessModel)
        co_return ok;
    if (node == kSecretKeysNode) {
        // Without the owner-only access model the escrow could be readable by contacts.
        m_ctx.logger->warning(
            QStringLiteral("[openpgp] publish %1 with access=%2 refused; escrow not "
                           "published")
                .arg(node, *accessModel));
        co_return false;
    }
    m_ctx.logger->warning(QStringLiteral("[openpgp] publish %1 with access=%2 failed; retry plain")
                              .arg(node, *accessModel));
    // A new id, so that a late answer to the first request cannot pass for the answer to the
    // retry.
    id = m_ctx.newId();
    reply = co_await guarded(m_ctx.tasks, m_ctx.sendIq(pepPublishIq(id, own, node, element, text)));
    co_return reply && reply->attribute(QStringLiteral("type")) == QLatin1String("result");
}

// Publishes the public key and, when there is a recovery code, the escrow. The two are independent
// and the result is true once either succeeded: a refused public key followed by a stored escrow
// still returns true.
QCoro::Task<bool> XmppKeys::publishOwnKey()
{
    TaskScope &tasks = m_ctx.tasks;
    if (!m_pgp || !nonEmpty(m_pgp->privateKey()))
        co_return false;
    // Both nodes are asked to take their access model before anything is published, so that an
    // existing node is not first filled and only then restricted.
    co_await guarded(tasks, configurePepAccess(kPublicKeysNode, kOpen));
    co_await guarded(tasks, configurePepAccess(kSecretKeysNode, kWhitelist));
    if (!m_pgp)
        co_return false;
    bool result = false;
    if (const std::optional<QString> publicKey = m_pgp->publicKey(); nonEmpty(publicKey))
        result = co_await guarded(
            tasks, publishPepNode(kPublicKeysNode, kPublicElement, *publicKey, kOpen));
    // Without a recovery code no escrow is built, and whatever the secret node holds stays as it
    // is.
    if (nonEmpty(m_pgp->recoveryCode())) {
        try {
            // An exception from building or publishing the escrow is caught here, so that the
            // outcome of the public key's publish still reaches the caller.
            const QString blob = co_await guarded(tasks, m_pgp->escrowBlobAsync());
            if (co_await guarded(tasks,
                                 publishPepNode(kSecretKeysNode, kSecretElement, blob, kWhitelist)))
                result = true;
        } catch (const std::exception &e) {
            m_ctx.logger->warning(QStringLiteral("[openpgp] publish secret-keys escrow failed: ") +
                                  QString::fromUtf8(e.what()));
        }
    }
    co_return result;
}

// Loads the keys that are already stored. ensureKey is called only when a local key exists,
// because without one it could make a new key, and that decision belongs to initOwnKey after it
// has read the key nodes.
QCoro::Task<void> XmppKeys::hydrateLocalCrypto()
{
    TaskScope &tasks = m_ctx.tasks;
    if (!m_pgp || !isPgpNativeAvailable())
        co_return;
    OpenPgpService *pgp = m_pgp;
    try {
        co_await guarded(tasks, pgp->preloadPeerKeys());
        const QString own = m_ctx.ownBareJid();
        const bool local = co_await guarded(tasks, pgp->hasLocalKey(own));
        if (local)
            co_await guarded(tasks, pgp->ensureKey(own, m_account.password));
    } catch (const std::exception &e) {
        m_ctx.logger->warning(QStringLiteral("[openpgp] local hydrate failed: ") +
                              QString::fromUtf8(e.what()));
    }
}

// Settles the own key, then publishes it. A local key is kept if none is published or if it
// matches the published one. Otherwise the escrow is opened with the recovery code, then with the
// account password, and if neither works ensureKey supplies the key. For example, a new device
// with a password-opened escrow and no code skips the first import, restores with the second and
// never reaches ensureKey.
QCoro::Task<void> XmppKeys::initOwnKey()
{
    TaskScope &tasks = m_ctx.tasks;
    if (!m_pgp || !isPgpNativeAvailable())
        co_return;
    // One setup at a time: a reconnect during key generation waits for the earlier run.
    while (m_ownKeyRunning && !m_ownKeyRunning->isCompleted())
        co_await guarded(tasks, waitForCompleter(m_ownKeyRunning, m_ctx.scheduler, -1ms));
    // Completed on every way out, including the early return and exceptions; otherwise a later run
    // would wait for a setup that has ended. No wait lies between leaving the loop and setting
    // m_ownKeyRunning, so of two waiting runs the second finds the new completer and waits again.
    const CompleteOnExit running(new Completer(m_ctx.owner));
    m_ownKeyRunning = running.completer();
    // The hydration of this connect only loads the stored key; let it finish first.
    co_await guarded(tasks, waitForCompleter(m_account.cryptoHydration, m_ctx.scheduler, -1ms));

    OpenPgpService *pgp = m_pgp;
    const QString own = m_ctx.ownBareJid();
    try {
        co_await guarded(tasks, pgp->preloadPeerKeys());
        const PepRead pub =
            co_await guarded(tasks, readPepNode(own, kPublicKeysNode, kPublicElement));
        // After a failed public read the secret node is not asked, and sec keeps its default
        // status, which is Failed too. That is why the log below looks at pub first when it picks
        // the reason.
        PepRead sec;
        if (pub.status != PepRead::Status::Failed)
            sec = co_await guarded(tasks, readPepNode(own, kSecretKeysNode, kSecretElement));
        if (pub.status == PepRead::Status::Failed || sec.status == PepRead::Status::Failed) {
            // Settling the key on a guess could replace the account's only escrow.
            const PepRead &failed = pub.status == PepRead::Status::Failed ? pub : sec;
            m_ctx.logger->warning(QStringLiteral("[openpgp] key nodes not readable (%1); key setup "
                                                 "postponed to the next session")
                                      .arg(failed.text));
            co_return;
        }
        // From here on an unset value means that the node holds no key, never that the read
        // failed: failed reads have returned above.
        std::optional<QString> published;
        if (pub.status == PepRead::Status::Found)
            published = pub.text;
        std::optional<QString> escrow;
        if (sec.status == PepRead::Status::Found)
            escrow = sec.text;
        // Trimmed so that a code of blanks counts as none and the attempt with it is skipped.
        const QString code = m_account.recoveryCode.value_or(QString()).trimmed();

        bool settled = false;
        const bool local = co_await guarded(tasks, pgp->hasLocalKey(own));
        // With nothing published the local key stands. A local key that differs from the published
        // one is not settled, because peers encrypt to the key they find on the node.
        if (local) {
            co_await guarded(tasks, pgp->ensureKey(own, m_account.password));
            if (!published || pgp->matchesPublishedPublic(*published))
                settled = true;
            else
                m_ctx.logger->warning(
                    QStringLiteral("[openpgp] local key != PEP public; restoring from escrow"));
        }

        if (!settled) {
            // Each import has its own catch, so that a failed one is only logged and the next way
            // is tried; restored tells whether any of them worked.
            bool restored = false;
            if (!code.isEmpty() && escrow) {
                try {
                    co_await guarded(
                        tasks, pgp->importKey(own, m_account.password, code, *escrow, published));
                    restored = true;
                } catch (const std::exception &e) {
                    m_ctx.logger->warning(
                        QStringLiteral("[openpgp] recovery-code restore failed: ") +
                        QString::fromUtf8(e.what()));
                }
            }
            // Reached without a recovery code as well as after a code that did not open the
            // escrow.
            if (!restored && escrow) {
                try {
                    co_await guarded(
                        tasks,
                        pgp->importKeyWithPassword(own, m_account.password, *escrow, published));
                    restored = true;
                } catch (const std::exception &e) {
                    m_ctx.logger->warning(
                        QStringLiteral("[openpgp] password escrow restore failed: ") +
                        QString::fromUtf8(e.what()));
                }
            }
            if (restored) {
                // An import may leave no public key loaded. Then the published one is applied, and
                // if none was known the public node is read once more.
                if (!nonEmpty(pgp->publicKey())) {
                    std::optional<QString> key = published;
                    if (!key)
                        key = co_await guarded(tasks, fetchOwnPublicBundle());
                    if (key)
                        co_await guarded(tasks, pgp->applyPublicKey(*key));
                }
            } else {
                // A newly made key with a recovery code asks the user to note the code. A local
                // key that was kept asks only if an escrow exists that could not be opened;
                // without an escrow nothing is emitted.
                const bool made = co_await guarded(tasks, pgp->ensureKey(own, m_account.password));
                if (made && nonEmpty(pgp->recoveryCode())) {
                    m_account.emitState(XmppEventType::keyBackupRequired, *pgp->recoveryCode());
                } else if (local && escrow && nonEmpty(pgp->recoveryCode())) {
                    // The escrow on the server could not be opened and is about to be replaced
                    // by the local key's: the user needs the code that opens the new one.
                    m_account.emitState(XmppEventType::keyBackupRequired, *pgp->recoveryCode());
                }
            }
        }

        // Runs for a settled key too, so that a node found empty above is filled in this session.
        co_await guarded(tasks, publishOwnKey());
        m_ctx.logger->warning(QStringLiteral("[openpgp] init done ready=%1 native=%2 fp=%3")
                                  .arg(tf(pgp->isReady()), tf(isPgpNativeAvailable()),
                                       pgp->fingerprint().value_or(QString())));
        // Spawned, not awaited: the setup then counts as finished, and those waiting for it go on,
        // while the held messages are still being sent.
        tasks.spawn("[flush] own key ready", m_account.flushPending());
    } catch (const std::exception &e) {
        m_ctx.logger->warning(QStringLiteral("[openpgp] key init failed: ") +
                              QString::fromUtf8(e.what()));
    }
}

// Returns a key only after it was checked, registered and saved. An empty address or the own
// account gives nullopt without a request. If the save throws, the key is already registered, and
// the exception reaches the caller.
QCoro::Task<std::optional<QString>> XmppKeys::fetchPeerPubkey(QString jid)
{
    TaskScope &tasks = m_ctx.tasks;
    const QString bare = StanzaParser::bare(jid.trimmed());
    if (bare.isEmpty() || bare == m_ctx.ownBareJid())
        co_return std::nullopt;
    const std::optional<QString> key =
        co_await guarded(tasks, fetchPepNodeText(bare, kPublicKeysNode, kPublicElement));
    if (!key)
        co_return key;
    // Whatever the node holds is the peer's to write: only its own OpenPGP key is one. Anything
    // else would count the chat as encrypted while every send to it fails.
    auto check = [text = *key, bare] { return pgp::isPublicKeyOf(text, bare); };
    // The check owns copies of the key text and the address, so it does not reach into this
    // coroutine while it runs on another thread.
    const bool usable = co_await guarded(tasks, runOffThread(std::move(check)));
    if (!usable) {
        m_ctx.logger->warning(
            QStringLiteral("[openpgp] key node of %1 holds no key of that account; ignored")
                .arg(bare));
        co_return std::nullopt;
    }
    // Registered before the save is awaited, so that other messages can use the key while the
    // store is still writing.
    if (m_pgp)
        m_pgp->registerPeerKey(bare, *key);
    PeerKey row;
    row.jid = bare;
    row.publicKey = *key;
    row.lastFetchedAt = m_ctx.now();
    co_await guarded(tasks, m_ctx.database->savePeerKey(row));
    co_return key;
}

// True means that the peer's key is registered, whether it was there before or has just been
// fetched. Only a fetched one spawns a flush of the peer's held messages.
QCoro::Task<bool> XmppKeys::ensurePeerKey(QString jid)
{
    TaskScope &tasks = m_ctx.tasks;
    const QString bare = StanzaParser::bare(jid.trimmed());
    if (!m_pgp || !isPgpNativeAvailable())
        co_return false;
    if (!nonEmpty(m_pgp->privateKey())) {
        // Early in a session the own key may still be in setup, so this waits instead of answering
        // false. The key is tested again afterwards because the setup can end without one.
        co_await guarded(tasks, waitForCompleter(m_account.ownKeyInit, m_ctx.scheduler, -1ms));
        if (!m_pgp || !nonEmpty(m_pgp->privateKey()))
            co_return false;
    }
    if (m_pgp->hasPeerKey(bare))
        co_return true;
    const std::optional<QString> key = co_await guarded(tasks, fetchPeerPubkey(bare));
    if (!key)
        co_return false;
    tasks.spawn("[flush] peer key", m_account.flushPendingForPeer(bare));
    co_return true;
}

// Fetches the missing keys one peer after the other, so that a long chat list does not send all
// its requests at once. A failure for one peer is logged and the loop goes on with the next.
QCoro::Task<void> XmppKeys::prefetchRosterPeerKeys()
{
    TaskScope &tasks = m_ctx.tasks;
    if (!m_pgp || !isPgpNativeAvailable() || !nonEmpty(m_pgp->privateKey()))
        co_return;
    if (m_ctx.database->isClosed())
        co_return;
    QList<ChatSession> sessions;
    try {
        sessions = co_await guarded(tasks, m_ctx.database->getAllSessions());
    } catch (const std::exception &e) {
        m_ctx.logger->warning(QStringLiteral("[openpgp] roster prefetch failed: ") +
                              QString::fromUtf8(e.what()));
        co_return;
    }
    const QString own = m_ctx.ownBareJid();
    for (const ChatSession &s : sessions) {
        // Tested in each round rather than once up front: during an earlier fetch another path may
        // have registered this peer's key.
        const QString peer = m_ctx.normalizeJid(s.remoteJid);
        if (peer.isEmpty() || peer == own || !m_pgp || m_pgp->hasPeerKey(peer))
            continue;
        try {
            co_await guarded(tasks, fetchPeerPubkey(peer));
        } catch (const std::exception &e) {
            m_ctx.logger->warning(QStringLiteral("[openpgp] roster prefetch %1: %2")
                                      .arg(peer, QString::fromUtf8(e.what())));
        }
    }
}

// False while either side's key is missing, and for the own account. Nothing is fetched here;
// ensurePeerKey does that.
bool XmppKeys::shouldEncryptTo(const QString &peer) const
{
    if (!m_pgp || !nonEmpty(m_pgp->privateKey()))
        return false;
    const QString bare = StanzaParser::bare(peer.trimmed());
    if (bare == m_ctx.ownBareJid())
        return false;
    return m_pgp->hasPeerKey(bare);
}

// Decrypts a second time at most once, and only with a peer key that differs from the first one.
// Say key A is registered and the peer now uses B: the first attempt gives nothing, the refresh
// registers B, and the second attempt runs. If the node still holds A, nothing is returned without
// another decrypt.
QCoro::Task<std::optional<QString>> XmppKeys::decryptIncoming(QString cipher, QString sender)
{
    TaskScope &tasks = m_ctx.tasks;
    if (!m_pgp)
        co_return std::nullopt;
    OpenPgpService *pgp = m_pgp;
    const QString bare = StanzaParser::bare(sender);
    const bool fromPeer = !bare.isEmpty() && bare != m_ctx.ownBareJid();
    // The key this attempt verifies with: a burst of messages decrypts at once, and another
    // message's refresh may bring the key while this one is still on its way.
    const std::optional<QString> used = fromPeer ? pgp->getPeerPublicKey(bare) : std::nullopt;
    std::optional<QString> plain = co_await guarded(tasks, pgp->decryptFromAsync(cipher, sender));
    if (plain || !m_pgp || !nonEmpty(m_pgp->privateKey()) || !fromPeer)
        co_return plain;
    // If another message's refresh has brought a new key meanwhile, current already differs from
    // used and no request is sent.
    std::optional<QString> current = m_pgp->getPeerPublicKey(bare);
    if (current == used) {
        // The peer may have a new key (a new device without the recovery code).
        current = co_await guarded(tasks, refreshPeerKey(bare));
    }
    // The same key would fail in the same way, and without a key there is nothing to verify with.
    if (!m_pgp || !current || current == used)
        co_return plain;
    co_return co_await guarded(tasks, m_pgp->decryptFromAsync(cipher, sender));
}

QCoro::Task<std::optional<QString>> XmppKeys::refreshPeerKey(QString bare)
{
    TaskScope &tasks = m_ctx.tasks;
    // One fetch for every message that waits on the same peer's key.
    if (const QPointer<Completer> running = m_peerKeyRefreshes.value(bare);
        running && !running->isCompleted()) {
        co_await guarded(tasks, waitForCompleter(running, m_ctx.scheduler, -1ms));
        // The joining caller gets the registered key, not the fetch's own result. After a failed
        // fetch that is still the old key, by which decryptIncoming sees that nothing changed.
        co_return m_pgp ? m_pgp->getPeerPublicKey(bare) : std::nullopt;
    }
    // Entered into the hash before the first wait, so that the next message from this peer finds
    // it and joins. It completes on every way out, which wakes those who joined.
    const CompleteOnExit refreshing(new Completer(m_ctx.owner));
    m_peerKeyRefreshes.insert(bare, refreshing.completer());
    // Taken before the fetch, because fetchPeerPubkey registers the new key itself and the
    // difference could not be seen afterwards.
    const std::optional<QString> before = m_pgp ? m_pgp->getPeerPublicKey(bare) : std::nullopt;
    std::optional<QString> fresh;
    try {
        fresh = co_await guarded(tasks, fetchPeerPubkey(bare));
    } catch (const std::exception &e) {
        m_ctx.logger->warning(QStringLiteral("[openpgp] key refresh for %1 failed: %2")
                                  .arg(bare, QString::fromUtf8(e.what())));
    }
    if (m_peerKeyRefreshes.value(bare) == refreshing.completer())
        m_peerKeyRefreshes.remove(bare);
    if (!m_pgp)
        co_return std::nullopt;
    // A first key releases the messages held for want of one; a key that replaces another flushes
    // nothing.
    if (fresh && !before)
        tasks.spawn("[flush] peer key", m_account.flushPendingForPeer(bare));
    co_return m_pgp->getPeerPublicKey(bare);
}

} // namespace morvex
