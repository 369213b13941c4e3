/*
 * Answers from memory whether a message's ids may already be stored. The constructor gathers the
 * batch's distinct ids and asks SQLite about them in one query, noteWritten() adds ids as rows are
 * written, and mayMatch() consults the resulting set. Doubtful ids are put in the set unasked, so
 * an error can only cost a needless look-up.
 */
#include "data/local/stored_ids.h"

namespace morvex::store_detail {

namespace {

// Ids taken as held without asking: text the query's JSON round trip could carry other than the
// look-ups bind it (control characters, surrogates).
bool plainId(const QString &id)
{
    for (QChar c : id)
        if (c.unicode() < 0x20 || c.isSurrogate())
            return false;
    return true;
}

void appendJsonString(QByteArray &out, const QString &s)
{
    out += '"';
    const QByteArray utf8 = s.toUtf8();
    for (char c : utf8) {
        // Quote and backslash are the only escapes needed, since plainId() has kept control
        // characters out.
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
}

} // namespace

StoredIds::StoredIds(Ctx &ctx, const QList<ArchiveUpsert> &items)
{
    QSet<QString> asked;
    QByteArray list = "[";
    auto ask = [&](const QString &id) {
        if (id.isEmpty() || asked.contains(id))
            return;
        asked.insert(id);
        if (!plainId(id)) {
            held_.insert(id);
            return;
        }
        if (list.size() > 1)
            list += ',';
        appendJsonString(list, id);
    };
    for (const ArchiveUpsert &item : items) {
        ask(item.message.localId);
        if (item.message.stanzaId)
            ask(*item.message.stanzaId);
    }
    list += ']';
    // Just "[]": no id needs asking, so the query is skipped.
    if (list.size() == 2)
        return;
    // json_each turns the single bound array into rows, so the SQL text stays the same for any
    // number of ids.
    Stmt &q = ctx.statement(QStringLiteral(
        "SELECT value FROM json_each(?) WHERE EXISTS (SELECT 1 FROM ChatMessage WHERE localId = "
        "value) OR EXISTS (SELECT 1 FROM ChatMessage WHERE stanzaId = value)"));
    StmtUse use(q);
    // SQLITE_TRANSIENT makes SQLite copy the bytes, as list is local to this constructor.
    sqlite3_bind_text(q.handle(), 1, list.constData(), int(list.size()), SQLITE_TRANSIENT);
    while (q.step())
        held_.insert(q.text(0));
}

bool StoredIds::held(const QString &id) const
{
    // An empty id stands for no id and matches nothing.
    return !id.isEmpty() && held_.contains(id);
}

bool StoredIds::mayMatch(const ChatMessage &m) const
{
    return held(m.localId) || (m.stanzaId && held(*m.stanzaId));
}

void StoredIds::noteWritten(const ChatMessage &m)
{
    if (!m.localId.isEmpty())
        held_.insert(m.localId);
    if (m.stanzaId && !m.stanzaId->isEmpty())
        held_.insert(*m.stanzaId);
}

} // namespace morvex::store_detail
