#pragma once

// The SQLite connection of the store's worker thread: cached statements, and the messages of the
// open transaction still to be indexed for search.

#include "data/local/reader_pool.h"
#include "data/local/store_statement.h"
#include "data/local/wal_checkpointer.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace morvex::store_detail {

// Connection state owned by the worker thread.
class Ctx {
public:
    QString connection;
    QString file;
    bool open = false;
    std::function<void()> beforeCommit;
    std::unique_ptr<WalCheckpointer> checkpointer;
    std::unique_ptr<ReaderPool> readers;

    QSqlDatabase db() const;
    // A prepared statement, cached per SQL text for the connection's lifetime.
    QSqlQuery &prepare(const QString &sql);
    // prepare + bind positionally + exec; throws StoreError on failure.
    QSqlQuery &run(const QString &sql, const QVariantList &args = {});
    void execRaw(const QString &sql);
    // A raw prepared statement, cached per SQL text, reset and unbound.
    Stmt &statement(const QString &sql);
    sqlite3 *raw = nullptr;
    void dropStatements()
    {
        m_cache.clear();
        m_raw.clear();
    }

    // Messages inserted in the open transaction whose text is not yet in the full-text index.
    void noteInsertedMessage(qint64 id);
    bool isPendingFullText(qint64 id) const { return m_ftsPendingSet.count(id) != 0; }
    const std::vector<qint64> &pendingFullText() const { return m_ftsPending; }
    void dropPendingFullText();
    // Back to an earlier list, after a savepoint's rollback undid what came since.
    void restorePendingFullText(std::vector<qint64> ids);

private:
    std::unordered_map<QString, std::unique_ptr<Stmt>> m_raw;
    std::vector<qint64> m_ftsPending;
    std::unordered_set<qint64> m_ftsPendingSet;
    std::unordered_map<QString, std::unique_ptr<QSqlQuery>> m_cache;
};

} // namespace morvex::store_detail
