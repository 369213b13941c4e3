/*
 * Runs SQL on one connection through two statement caches keyed by SQL text, one of Qt queries and
 * one of raw SQLite statements, and turns failures into StoreError. It also keeps the ids of
 * inserted messages awaiting full-text indexing. Those sit in an ordered list and a set, which
 * must change together.
 */
#include "data/local/store_connection.h"

#include "data/local/store_error.h"

#include <QSqlError>

namespace morvex::store_detail {

QSqlDatabase Ctx::db() const
{
    if (!open)
        throw StoreError(QStringLiteral("database is closed"));
    // Passing false keeps the lookup from opening the connection as a side effect.
    return QSqlDatabase::database(connection, false);
}

QSqlQuery &Ctx::prepare(const QString &sql)
{
    if (!open)
        throw StoreError(QStringLiteral("database is closed"));
    auto it = m_cache.find(sql);
    if (it == m_cache.end()) {
        auto q = std::make_unique<QSqlQuery>(db());
        q->setForwardOnly(true);
        if (!q->prepare(sql))
            throw StoreError(QStringLiteral("prepare failed: ") + q->lastError().text());
        // Stored only once prepared, so a text that failed is tried afresh next time.
        it = m_cache.emplace(sql, std::move(q)).first;
    }
    return *it->second;
}

QSqlQuery &Ctx::run(const QString &sql, const QVariantList &args)
{
    QSqlQuery &q = prepare(sql);
    for (int i = 0; i < args.size(); ++i)
        q.bindValue(i, args[i]);
    if (!q.exec())
        throw StoreError(QStringLiteral("query failed: ") + q.lastError().text() +
                         (qEnvironmentVariableIsSet("MORVEX_STORE_DEBUG_SQL") ? sql : QString()));
    return q;
}

void Ctx::execRaw(const QString &sql)
{
    QSqlQuery q(db());
    if (!q.exec(sql))
        throw StoreError(QStringLiteral("statement failed: ") + q.lastError().text());
}

Stmt &Ctx::statement(const QString &sql)
{
    if (!open || !raw)
        throw StoreError(QStringLiteral("database is closed"));
    auto it = m_raw.find(sql);
    if (it == m_raw.end()) {
        sqlite3_stmt *s = nullptr;
        // The length is in bytes, two per UTF-16 unit: 10 units pass 20.
        if (sqlite3_prepare16_v3(raw, sql.utf16(), int(sql.size() * 2), SQLITE_PREPARE_PERSISTENT,
                                 &s, nullptr) != SQLITE_OK) {
            // Copied before the finalize, since later SQLite calls may overwrite the message.
            const QString err = QString::fromUtf8(sqlite3_errmsg(raw));
            sqlite3_finalize(s);
            throw StoreError(QStringLiteral("prepare failed: ") + err);
        }
        it = m_raw.emplace(sql, std::make_unique<Stmt>(s)).first;
    }
    Stmt &stmt = *it->second;
    stmt.reset();
    return stmt;
}

void Ctx::noteInsertedMessage(qint64 id)
{
    // The set filters repeats: noting 7, 9, 7 leaves the list at 7, 9.
    if (m_ftsPendingSet.insert(id).second)
        m_ftsPending.push_back(id);
}

void Ctx::dropPendingFullText()
{
    m_ftsPending.clear();
    m_ftsPendingSet.clear();
}

void Ctx::restorePendingFullText(std::vector<qint64> ids)
{
    m_ftsPending = std::move(ids);
    // Built from the member, as ids has already been moved from.
    m_ftsPendingSet = std::unordered_set<qint64>(m_ftsPending.begin(), m_ftsPending.end());
}

} // namespace morvex::store_detail
