#pragma once

// A prepared statement on the store's raw SQLite connection, and its scoped use.

#include <QString>

#include <sqlite3.h>

#include <optional>
#include <vector>

namespace morvex::store_detail {

// A prepared statement on the raw connection, for the hot paths (no QVariant per value).
class Stmt {
public:
    explicit Stmt(sqlite3_stmt *s) : m_stmt(s) { }
    ~Stmt() { sqlite3_finalize(m_stmt); }
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;

    // Required text is never bound as NULL; optional values are NULL when absent.
    void bind(int i, const QString &s);
    void bind(int i, const std::optional<QString> &s);
    void bind(int i, qint64 v);
    void bind(int i, const std::optional<qint64> &v);
    void bindFlag(int i, bool b) { bind(i, qint64(b ? 1 : 0)); }
    void bindNull(int i);
    // True while a row is available; throws StoreError on failure.
    bool step();
    void reset();
    bool isNull(int col) const;
    qint64 integer(int col) const;
    QString text(int col) const; // NULL reads as ""
    std::optional<QString> optText(int col) const;
    std::optional<qint64> optInt(int col) const;
    sqlite3_stmt *handle() const { return m_stmt; }

private:
    sqlite3_stmt *m_stmt;
    // UTF-8 of the text bound to each parameter, kept until it is bound again: the file holds
    // UTF-8, so SQLite takes it as it is instead of copying and converting UTF-16.
    std::vector<std::vector<char>> m_utf8;
};

// Resets a statement (ending its read) when a use of it ends.
class StmtUse {
public:
    explicit StmtUse(Stmt &s) : stmt(s) { }
    ~StmtUse() { stmt.reset(); }
    Stmt &stmt;
};

} // namespace morvex::store_detail
