#include "xmpp/sm_store.h"

#include "domain/private_files.h"
#include "xmpp/logger.h"

#include <QCryptographicHash>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

namespace morvex::xmpp {

SmStore::SmStore(const QString &dataDir, const QString &bareJid, Logger *logger)
    : m_logger(logger), m_connection(QStringLiteral("morvex-xmpp-sm-") +
                                     QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    // The file name comes from a hash so that no JID text ever becomes part of a path.
    const QByteArray hash =
        QCryptographicHash::hash(bareJid.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    m_path =
        QDir(dataDir).filePath(QStringLiteral("xmpp-sm-%1.sqlite").arg(QString::fromLatin1(hash)));
    // Unacknowledged stanzas are message text: the user's alone (SQLite gives its log the mode
    // of this file).
    makePrivateDirectory(dataDir);
    makePrivateFile(m_path);
    for (const char *companion : {"-wal", "-shm"})
        restrictToOwner(m_path + QLatin1String(companion));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(m_path);
    if (!db.open()) {
        if (m_logger)
            m_logger->warning(QStringLiteral("stream management store unavailable: %1")
                                  .arg(db.lastError().text()));
        return;
    }
    m_open = true;
    exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS sm_state (k INTEGER PRIMARY KEY CHECK (k = 1), "
        "sm_id TEXT NOT NULL, location TEXT, bound_jid TEXT, inbound INTEGER NOT NULL)"));
    exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS sm_queue (row INTEGER PRIMARY KEY AUTOINCREMENT, "
        "seq INTEGER NOT NULL, xml TEXT NOT NULL)"));
}

SmStore::~SmStore()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

bool SmStore::exec(const QString &sql)
{
    if (!m_open)
        return false;
    QSqlQuery q(QSqlDatabase::database(m_connection));
    if (!q.exec(sql)) {
        if (m_logger)
            m_logger->warning(
                QStringLiteral("stream management store: %1").arg(q.lastError().text()));
        return false;
    }
    return true;
}

std::optional<SmStore::State> SmStore::loadState()
{
    if (!m_open)
        return std::nullopt;
    QSqlQuery q(QSqlDatabase::database(m_connection));
    if (!q.exec(QStringLiteral(
            "SELECT sm_id, location, bound_jid, inbound FROM sm_state WHERE k = 1")) ||
        !q.next())
        return std::nullopt;
    State s;
    s.id = q.value(0).toString();
    s.location = q.value(1).toString();
    s.boundJid = q.value(2).toString();
    s.inbound = quint32(q.value(3).toLongLong());
    return s;
}

void SmStore::saveState(const State &state)
{
    if (!m_open)
        return;
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(
        QStringLiteral("INSERT OR REPLACE INTO sm_state (k, sm_id, location, bound_jid, inbound) "
                       "VALUES (1, ?, ?, ?, ?)"));
    q.addBindValue(state.id);
    q.addBindValue(state.location);
    q.addBindValue(state.boundJid);
    q.addBindValue(qint64(state.inbound));
    if (!q.exec() && m_logger)
        m_logger->warning(QStringLiteral("stream management store: %1").arg(q.lastError().text()));
}

void SmStore::saveInbound(quint32 h)
{
    if (!m_open)
        return;
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("UPDATE sm_state SET inbound = ? WHERE k = 1"));
    q.addBindValue(qint64(h));
    q.exec();
}

void SmStore::clearState()
{
    exec(QStringLiteral("DELETE FROM sm_state"));
}

QList<SmStore::Entry> SmStore::loadQueue()
{
    QList<Entry> out;
    if (!m_open)
        return out;
    QSqlQuery q(QSqlDatabase::database(m_connection));
    if (!q.exec(QStringLiteral("SELECT row, seq, xml FROM sm_queue ORDER BY row")))
        return out;
    while (q.next()) {
        Entry e;
        e.row = q.value(0).toLongLong();
        e.seq = quint32(q.value(1).toLongLong());
        e.xml = q.value(2).toString();
        out.append(e);
    }
    return out;
}

qint64 SmStore::append(quint32 seq, const QString &xml)
{
    if (!m_open)
        return 0;
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("INSERT INTO sm_queue (seq, xml) VALUES (?, ?)"));
    q.addBindValue(qint64(seq));
    q.addBindValue(xml);
    if (!q.exec())
        return 0;
    return q.lastInsertId().toLongLong();
}

void SmStore::removeAckedUpTo(quint32 h)
{
    if (!m_open)
        return;
    // Counters wrap at 2^32: an entry is acknowledged when (seq - h) as signed 32 bits is <= 0.
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("DELETE FROM sm_queue WHERE ((seq - ? + 6442450944) % 4294967296) "
                             "- 2147483648 <= 0"));
    q.addBindValue(qint64(h));
    q.exec();
}

void SmStore::renumber(const QList<Entry> &entries)
{
    if (!m_open)
        return;
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    db.transaction();
    QSqlQuery q(db);
    q.prepare(QStringLiteral("UPDATE sm_queue SET seq = ? WHERE row = ?"));
    for (const Entry &e : entries) {
        q.addBindValue(qint64(e.seq));
        q.addBindValue(e.row);
        q.exec();
    }
    db.commit();
}

void SmStore::clearQueue()
{
    exec(QStringLiteral("DELETE FROM sm_queue"));
}

} // namespace morvex::xmpp
