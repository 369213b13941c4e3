#include "data/local/store_statement.h"

#include "data/local/store_error.h"

namespace morvex::store_detail {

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

} // namespace morvex::store_detail
