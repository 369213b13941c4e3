#include "data/local/key_table.h"

#include "data/local/secret_store.h"
#include "data/local/store_core.h"
#include "data/local/store_rows.h"
#include "domain/jid_helpers.h"

#include <QCoroFuture>
#include <QRandomGenerator>

namespace morvex {

using namespace store_detail;

KeyTable::KeyTable(StoreCore &core) : m_core(core) { }

namespace {

// The row holds only this marker; the code itself lives in the protected storage under the
// account's entry, together with the marker's id so that a stale entry is never handed out.
// The marker holds ":" and so can never equal a 24-character recovery code.
const QString kSealPrefix = QStringLiteral("sealed:v1:");

QString secretKeyFor(const QString &bare)
{
    return QStringLiteral("morvex_recovery_v1:") + bare;
}

QString randomId()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char *>(words), sizeof(words)).toHex();
}

} // namespace

QCoro::Task<void> KeyTable::saveMyKey(MyKey &key)
{
    key.jid = bareJid(key.jid);
    auto row = std::make_shared<MyKey>(key);
    if (key.recoveryCode) {
        // Never written in the clear: when sealing fails the row keeps no code at all, rather
        // than failing the save and losing a fresh key pair.
        row->recoveryCode.reset();
        if (m_core.options().secrets && !m_core.isClosed()) {
            const QString id = randomId();
            try {
                co_await guarded(
                    m_core.tasks(),
                    m_core.options().secrets->write(secretKeyFor(key.jid),
                                                    id + QLatin1Char(':') + *key.recoveryCode))
                    .orThrow(&throwStoreGone);
                row->recoveryCode = kSealPrefix + id;
            } catch (const SecretStoreException &) { }
        }
    }
    const bool ran = co_await m_core.writeTxn([row](Txn &t) {
        QSqlQuery &q = t.ctx.run(QStringLiteral("SELECT id FROM MyKey WHERE jid = ? ORDER BY id "
                                                "LIMIT 1"),
                                 {text(row->jid)});
        if (q.next())
            row->id = q.value(0).toLongLong();
        q.finish();
        putMyKey(t.ctx, *row);
    });
    if (ran)
        key.id = row->id;
}

QCoro::Task<std::optional<MyKey>> KeyTable::getMyKey(QString jid)
{
    const QString bare = bareJid(jid);
    std::optional<MyKey> key = co_await m_core.onWorker<std::optional<MyKey>>([bare](Ctx &ctx) {
        QSqlQuery &q = ctx.run(QStringLiteral("SELECT id,jid,publicKey,privateKeyEncrypted,"
                                              "recoveryCode,fingerprint FROM MyKey WHERE jid = ? "
                                              "ORDER BY id LIMIT 1"),
                               {text(bare)});
        return readFirst(q, readMyKey);
    });
    if (!key || !key->recoveryCode || !key->recoveryCode->startsWith(kSealPrefix))
        co_return key; // an unsealed value is returned as stored and sealed on the next save
    const QString id = key->recoveryCode->mid(kSealPrefix.size());
    key->recoveryCode.reset();
    if (!m_core.options().secrets)
        co_return key;
    try {
        const std::optional<QString> entry =
            co_await guarded(m_core.tasks(), m_core.options().secrets->read(secretKeyFor(bare)))
                .orThrow(&store_detail::throwStoreGone);
        const QString expected = id + QLatin1Char(':');
        if (entry && entry->startsWith(expected))
            key->recoveryCode = entry->mid(expected.size());
    } catch (const SecretStoreException &) {
        // Unreadable here (another OS user, no keychain): the key comes back without its code.
    }
    co_return key;
}

QCoro::Task<void> KeyTable::savePeerKey(PeerKey &key)
{
    key.jid = bareJid(key.jid);
    auto row = std::make_shared<PeerKey>(key);
    const bool ran = co_await m_core.writeTxn([row](Txn &t) {
        QSqlQuery &q = t.ctx.run(QStringLiteral("SELECT id FROM PeerKey WHERE jid = ? ORDER BY "
                                                "id LIMIT 1"),
                                 {text(row->jid)});
        if (q.next())
            row->id = q.value(0).toLongLong();
        q.finish();
        putPeerKey(t.ctx, *row);
    });
    if (ran)
        key.id = row->id;
}

QCoro::Task<std::optional<PeerKey>> KeyTable::getPeerKey(QString jid)
{
    const QString bare = bareJid(jid);
    co_return co_await m_core.onWorker<std::optional<PeerKey>>([bare](Ctx &ctx) {
        QSqlQuery &q = ctx.run(QStringLiteral("SELECT id,jid,publicKey,lastFetchedAt FROM PeerKey "
                                              "WHERE jid = ? ORDER BY id LIMIT 1"),
                               {text(bare)});
        return readFirst(q, readPeerKey);
    });
}

QCoro::Task<QList<PeerKey>> KeyTable::getAllPeerKeys()
{
    co_return co_await m_core.onWorker<QList<PeerKey>>([](Ctx &ctx) {
        QSqlQuery &q = ctx.run(QStringLiteral("SELECT id,jid,publicKey,lastFetchedAt FROM PeerKey "
                                              "ORDER BY id"));
        return readAll(q, readPeerKey);
    });
}

} // namespace morvex
