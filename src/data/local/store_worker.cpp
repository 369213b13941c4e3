#include "data/local/store_internal.h"

#include <QSqlError>

namespace morvex::store_detail {

QSqlDatabase Ctx::db() const
{
    if (!open)
        throw StoreError(QStringLiteral("database is closed"));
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

namespace {

// Text longer than this is bound through a copy of SQLite's own, so that a statement does not keep
// a large buffer for the rest of the connection's life.
constexpr qsizetype kKeptUtf8 = 16 * 1024;

// Writes the UTF-8 form of s to out (room for 3 bytes per unit); the end, or nullptr when s holds
// a lone surrogate, which is left to SQLite's own conversion so that stored bytes stay the same.
char *utf8Into(QStringView s, char *out)
{
    const char16_t *p = s.utf16();
    const char16_t *const end = p + s.size();
    while (p < end) {
        const char16_t c = *p++;
        if (c < 0x80) {
            *out++ = char(c);
        } else if (c < 0x800) {
            *out++ = char(0xC0 | (c >> 6));
            *out++ = char(0x80 | (c & 0x3F));
        } else if (c < 0xD800 || c > 0xDFFF) {
            *out++ = char(0xE0 | (c >> 12));
            *out++ = char(0x80 | ((c >> 6) & 0x3F));
            *out++ = char(0x80 | (c & 0x3F));
        } else {
            if (c > 0xDBFF || p == end || *p < 0xDC00 || *p > 0xDFFF)
                return nullptr;
            const char32_t u = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(*p++) - 0xDC00);
            *out++ = char(0xF0 | (u >> 18));
            *out++ = char(0x80 | ((u >> 12) & 0x3F));
            *out++ = char(0x80 | ((u >> 6) & 0x3F));
            *out++ = char(0x80 | (u & 0x3F));
        }
    }
    return out;
}

} // namespace

void Stmt::bind(int i, const QString &s)
{
    if (s.size() <= kKeptUtf8 && i > 0) {
        if (m_utf8.size() <= size_t(i))
            m_utf8.resize(size_t(i) + 1);
        std::vector<char> &buf = m_utf8[size_t(i)];
        const size_t need = size_t(s.size()) * 3 + 1;
        if (buf.size() < need)
            buf.resize(need);
        if (const char *end = utf8Into(s, buf.data())) {
            sqlite3_bind_text(m_stmt, i, buf.data(), int(end - buf.data()), SQLITE_STATIC);
            return;
        }
    }
    // Text is bound from the string's own buffer, copied by SQLite.
    static const char16_t empty = 0;
    const void *data = s.isNull() ? static_cast<const void *>(&empty) : s.utf16();
    sqlite3_bind_text16(m_stmt, i, data, int(s.size() * 2), SQLITE_TRANSIENT);
}

void Stmt::bind(int i, const std::optional<QString> &s)
{
    if (s)
        bind(i, *s);
    else
        bindNull(i);
}

void Stmt::bind(int i, qint64 v)
{
    sqlite3_bind_int64(m_stmt, i, v);
}

void Stmt::bind(int i, const std::optional<qint64> &v)
{
    if (v)
        bind(i, *v);
    else
        bindNull(i);
}

void Stmt::bindNull(int i)
{
    sqlite3_bind_null(m_stmt, i);
}

bool Stmt::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    const QString err = QString::fromUtf8(sqlite3_errmsg(sqlite3_db_handle(m_stmt)));
    sqlite3_reset(m_stmt);
    throw StoreError(QStringLiteral("query failed: ") + err);
}

void Stmt::reset()
{
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

bool Stmt::isNull(int col) const
{
    return sqlite3_column_type(m_stmt, col) == SQLITE_NULL;
}

qint64 Stmt::integer(int col) const
{
    return sqlite3_column_int64(m_stmt, col);
}

QString Stmt::text(int col) const
{
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, col));
    const int bytes = sqlite3_column_bytes(m_stmt, col);
    if (!p || bytes <= 0)
        return QStringLiteral("");
    return QString::fromUtf8(p, bytes);
}

std::optional<QString> Stmt::optText(int col) const
{
    if (isNull(col))
        return std::nullopt;
    return text(col);
}

std::optional<qint64> Stmt::optInt(int col) const
{
    if (isNull(col))
        return std::nullopt;
    return integer(col);
}

Stmt &Ctx::statement(const QString &sql)
{
    if (!open || !raw)
        throw StoreError(QStringLiteral("database is closed"));
    auto it = m_raw.find(sql);
    if (it == m_raw.end()) {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare16_v3(raw, sql.utf16(), int(sql.size() * 2), SQLITE_PREPARE_PERSISTENT,
                                 &s, nullptr) != SQLITE_OK) {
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
    m_ftsPendingSet = std::unordered_set<qint64>(m_ftsPending.begin(), m_ftsPending.end());
}

Worker::Worker() : m_ctx(std::make_shared<Ctx>()) { }

struct Worker::WriteBatch {
    struct Entry {
        std::function<void(Txn &)> action;
        QPromise<StoreChange> promise;
    };
    QMutex mutex;
    bool started = false; // taken by the thread: nothing joins it any more
    std::vector<Entry> entries;
};

QFuture<StoreChange> Worker::write(std::function<void(Txn &)> action)
{
    QPromise<StoreChange> promise;
    QFuture<StoreChange> future = promise.future();
    if (m_openBatch) {
        QMutexLocker lock(&m_openBatch->mutex);
        if (!m_openBatch->started) {
            m_openBatch->entries.push_back({std::move(action), std::move(promise)});
            return future;
        }
    }
    auto batch = std::make_shared<WriteBatch>();
    batch->entries.push_back({std::move(action), std::move(promise)});
    m_openBatch = batch;
    m_queue.post([ctx = m_ctx, batch]() { runBatch(*ctx, *batch); });
    return future;
}

void Worker::runBatch(Ctx &ctx, WriteBatch &batch)
{
    std::vector<WriteBatch::Entry> entries;
    {
        QMutexLocker lock(&batch.mutex);
        batch.started = true;
        entries = std::move(batch.entries);
    }
    const size_t n = entries.size();
    std::vector<StoreChange> changes(n);
    std::vector<std::exception_ptr> errors(n);
    for (WriteBatch::Entry &e : entries)
        e.promise.start();
    try {
        if (ctx.checkpointer)
            ctx.checkpointer->beforeWrite();
        ctx.statement(QStringLiteral("BEGIN IMMEDIATE")).step();
        try {
            for (size_t i = 0; i < n; ++i) {
                if (n == 1) {
                    Txn txn(ctx);
                    entries[i].action(txn);
                    changes[i] = std::move(txn.change);
                    continue;
                }
                std::vector<qint64> pending = ctx.pendingFullText();
                ctx.statement(QStringLiteral("SAVEPOINT write")).step();
                try {
                    Txn txn(ctx);
                    entries[i].action(txn);
                    ctx.statement(QStringLiteral("RELEASE write")).step();
                    changes[i] = std::move(txn.change);
                } catch (...) {
                    errors[i] = asStoreError(std::current_exception(), "unknown store failure");
                    ctx.statement(QStringLiteral("ROLLBACK TO write")).step();
                    ctx.statement(QStringLiteral("RELEASE write")).step();
                    ctx.restorePendingFullText(std::move(pending));
                }
            }
            flushFullText(ctx);
            if (ctx.beforeCommit)
                ctx.beforeCommit();
            ctx.statement(QStringLiteral("COMMIT")).step();
        } catch (...) {
            ctx.dropPendingFullText();
            try {
                ctx.statement(QStringLiteral("ROLLBACK")).step();
            } catch (...) { }
            throw;
        }
    } catch (...) {
        // Nothing of the batch was kept.
        const std::exception_ptr error =
            asStoreError(std::current_exception(), "unknown store failure");
        for (size_t i = 0; i < n; ++i)
            if (!errors[i])
                errors[i] = error;
        changes.assign(n, StoreChange {});
    }
    for (size_t i = 0; i < n; ++i) {
        if (errors[i])
            entries[i].promise.setException(errors[i]);
        else
            entries[i].promise.addResult(std::move(changes[i]));
        entries[i].promise.finish();
    }
}

void throwStoreGone()
{
    throw StoreError(QStringLiteral("the store is gone"));
}

} // namespace morvex::store_detail
