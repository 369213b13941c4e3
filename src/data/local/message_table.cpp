/*
 * Stores chat messages, finds them again by id, status or peer, and keeps the conversation list in
 * step with them. A message to be stored gets its chat JID reduced to the bare form, is checked
 * against the conversation's deletion marker, is matched to a stored row by id, and is then
 * written. Live messages refresh their conversation's preview at once, while an archive batch
 * refreshes each conversation once at its end. Writes run as closures given to StoreCore::writeTxn
 * and reads as closures given to onWorker; results that must outlive a write closure travel in a
 * shared pointer.
 */
#include "data/local/message_table.h"

#include "data/local/session_table.h"
#include "data/local/side_records.h"
#include "data/local/store_core.h"
#include "data/local/store_rows.h"
#include "data/local/stored_ids.h"
#include "domain/jid_helpers.h"

#include <QCoroFuture>

namespace morvex {

using namespace store_detail;

MessageTable::MessageTable(StoreCore &core, SessionTable &sessions, SideRecords &marks)
    : m_core(core), m_sessions(sessions), m_marks(marks)
{ }

namespace {

// Both texts are function statics, built on first use and returned by reference. A column other
// than "localId" gets the stanzaId query.
const QString &scopedLookup(const char *column)
{
    // A stored row matches an incoming copy only within its conversation, direction and sender,
    // so that nobody who merely knows an id can overwrite another row. "+chatJid" keeps the
    // planner on the id index, which also gives stored order.
    static const QString byLocal = QStringLiteral("SELECT ") + kMessageCols +
        QStringLiteral(" FROM ChatMessage WHERE localId = ? AND +chatJid = ? AND +isOutgoing = ? "
                       "AND +fromJid = ? ORDER BY id LIMIT 1");
    static const QString byStanza = QStringLiteral("SELECT ") + kMessageCols +
        QStringLiteral(" FROM ChatMessage WHERE stanzaId = ? AND +chatJid = ? AND +isOutgoing = "
                       "? AND +fromJid = ? ORDER BY id LIMIT 1");
    return qstrcmp(column, "localId") == 0 ? byLocal : byStanza;
}

// Of m only the scope is read (chatJid, isOutgoing, fromJid); the id comes in as value, so a
// caller can look for one kind of id in the other column. chatJid is compared as plain text and
// must already be bare.
std::optional<ChatMessage> probe(Ctx &ctx, const char *column, const QString &value,
                                 const ChatMessage &m)
{
    Stmt &q = ctx.statement(scopedLookup(column));
    StmtUse use(q);
    q.bind(1, value);
    q.bind(2, m.chatJid);
    q.bindFlag(3, m.isOutgoing);
    q.bind(4, m.fromJid);
    if (!q.step())
        return std::nullopt;
    return readMessage(q);
}

// The first stored row whose id column holds value, within scope where one is given.
std::optional<ChatMessage> firstById(Ctx &ctx, const char *column, const QString &value,
                                     const std::optional<MessageScope> &scope)
{
    // A scoped search reuses probe, with a ChatMessage that carries nothing but the three scope
    // fields.
    if (scope) {
        ChatMessage m;
        m.chatJid = bareJid(scope->chatJid);
        m.isOutgoing = scope->isOutgoing;
        m.fromJid = scope->fromJid;
        return probe(ctx, column, value, m);
    }
    // Unscoped, the lowest row id wins whatever its conversation. The column name becomes part of
    // the SQL text, so it must be a literal from this code; only the value is bound.
    QSqlQuery &q = ctx.run(QStringLiteral("SELECT ") + kMessageCols +
                               QStringLiteral(" FROM ChatMessage WHERE ") + QLatin1String(column) +
                               QStringLiteral(" = ? ORDER BY id LIMIT 1"),
                           {text(value)});
    return readFirst(q, readMessage);
}

// Finds the row that an incoming copy should overwrite. The two ids are tried in their own columns
// first and then crosswise, because the id one copy carries as localId may be stored as another's
// stanzaId. All probes keep to m's conversation, direction and sender.
std::optional<ChatMessage> resolveExistingMessage(Ctx &ctx, const ChatMessage &m)
{
    // One indexed look-up per probe, in probe order; each takes the first stored row.
    auto lookup = [&](const char *column, const QString &value) {
        return probe(ctx, column, value, m);
    };
    const bool hasLocal = !m.localId.isEmpty();
    // An empty stanza id counts as absent; otherwise unrelated rows with empty ids would match one
    // another.
    const bool hasStanza = m.stanzaId && !m.stanzaId->isEmpty();
    if (hasLocal)
        if (auto row = lookup("localId", m.localId))
            return row;
    if (hasStanza) {
        if (auto row = lookup("stanzaId", *m.stanzaId))
            return row;
        // Crosswise probe: with a stored row of localId "a1", a copy with localId "x7" and
        // stanzaId "a1" misses twice above and is found here.
        if (hasLocal)
            if (auto row = lookup("localId", *m.stanzaId))
                return row;
    }
    // A copy without a localId has had its one probe by now, so the crosswise ones do not apply to
    // it.
    if (!hasLocal)
        return std::nullopt;
    return lookup("stanzaId", m.localId);
}

// A server id names one message of the account's archive: held already by a row of another
// conversation, it came from a sender who copied it, so the row keeps the id it had (or none).
void keepServerIdUnique(Ctx &ctx, ChatMessage &m, const std::optional<ChatMessage> &existing)
{
    // Nothing to check when there is no server id, or when the matched row already holds this very
    // id. This needs the result of resolveExistingMessage and must come before putMessage, which
    // writes the id.
    if (!m.stanzaId || m.stanzaId->isEmpty() || (existing && existing->stanzaId == m.stanzaId))
        return;
    Stmt &q = ctx.statement(
        QStringLiteral("SELECT 1 FROM ChatMessage WHERE stanzaId = ? AND chatJid != ? LIMIT 1"));
    StmtUse use(q);
    q.bind(1, *m.stanzaId);
    q.bind(2, m.chatJid);
    // The message is still stored, only its id changes. If its row holds "s1" and the copy claims
    // "s9", which another conversation has, the id goes back to "s1"; with no matched row it
    // becomes empty.
    if (q.step())
        m.stanzaId = existing ? existing->stanzaId : std::nullopt;
}

// Fills in only the JID and a display name taken from it. Callers add preview and activity time
// before they store the row.
ChatSession newSessionFor(const QString &chatJid)
{
    ChatSession s;
    s.remoteJid = chatJid;
    s.displayName = localpart(chatJid);
    return s;
}

// Sets the preview fields from the newest message; true when one of them changed.
bool applyPreview(ChatSession &row, const std::optional<ChatMessage> &newest)
{
    // With no newest message the preview becomes empty text and both flags false. The result tells
    // callers whether the row needs writing and the sessions need a touch.
    const QString preview = newest ? rosterPreviewForMessage(*newest) : QStringLiteral("");
    const bool fromMe = newest && newest->isOutgoing;
    const bool forwarded = newest && newest->forwardFromName.has_value();
    bool changed = false;
    // An unset lastMessage differs from an empty one, so the first refresh of such a row counts as
    // a change.
    if (row.lastMessage != std::optional<QString>(preview)) {
        row.lastMessage = preview;
        changed = true;
    }
    if (row.lastMessageFromMe != fromMe) {
        row.lastMessageFromMe = fromMe;
        changed = true;
    }
    if (row.lastMessageForwarded != forwarded) {
        row.lastMessageForwarded = forwarded;
        changed = true;
    }
    return changed;
}

// Works from the newest stored message, not from the one just written, so storing an older message
// does not put its text in the preview. It must therefore run after putMessage in the same
// transaction.
void refreshAfterStore(Txn &t, const QString &chatJid)
{
    const std::optional<ChatMessage> newest = newestMessage(t.ctx, chatJid, true);
    std::optional<ChatSession> row = sessionByJid(t.ctx, chatJid);
    if (row) {
        bool changed = applyPreview(*row, newest);
        // Activity time only moves forward here: with 5000 in the row, a newest message at 4000
        // leaves it alone.
        if (newest && row->lastActivityAt < newest->timestamp) {
            row->lastActivityAt = newest->timestamp;
            changed = true;
        }
        if (changed) {
            putSession(t.ctx, *row);
            t.touchSessions();
        }
        return;
    }
    // A conversation row is created only for a message that has preview text; one without it is
    // stored but opens no conversation.
    if (newest && !rosterPreviewForMessage(*newest).isEmpty()) {
        ChatSession s = newSessionFor(chatJid);
        applyPreview(s, newest);
        s.lastActivityAt = newest->timestamp;
        putSession(t.ctx, s);
        t.touchSessions();
    }
}

// A live message: stored over the row it matches, then its conversation's preview.
void putLive(Txn &t, ChatMessage &m)
{
    // The match has to come first: its id makes the write land on the old row, and its stanzaId is
    // what keepServerIdUnique falls back to. m is changed in place, so the caller finds the final
    // id and stanzaId in it.
    const auto existing = resolveExistingMessage(t.ctx, m);
    if (existing)
        m.id = existing->id;
    keepServerIdUnique(t.ctx, m, existing);
    putMessage(t.ctx, m);
    t.touchMessages(m.chatJid);
    refreshAfterStore(t, m.chatJid);
}

// Of a conversation row, what an archive batch may change (and the id); read and written alone,
// as a batch refreshes many rows.
std::optional<ChatSession> sessionHead(Ctx &ctx, const QString &jid)
{
    // The fields not selected here keep their defaults, so the result belongs in putSessionHead,
    // whose UPDATE names just these columns, and must not be stored as a whole row.
    Stmt &q = ctx.statement(
        QStringLiteral("SELECT id, lastActivityAt, unreadCount, lastMessage, lastMessageFromMe, "
                       "lastMessageForwarded FROM ChatSession WHERE remoteJid = ? ORDER BY id "
                       "LIMIT 1"));
    StmtUse use(q);
    q.bind(1, jid);
    if (!q.step())
        return std::nullopt;
    // Read as readSession reads them.
    ChatSession s;
    s.id = q.integer(0);
    s.remoteJid = jid;
    s.lastActivityAt = q.isNull(1) ? kUnassignedId : q.integer(1);
    s.unreadCount = q.isNull(2) ? kUnassignedId : q.integer(2);
    s.lastMessage = q.optText(3);
    s.lastMessageFromMe = !q.isNull(4) && q.integer(4) != 0;
    s.lastMessageForwarded = !q.isNull(5) && q.integer(5) != 0;
    return s;
}

void putSessionHead(Ctx &ctx, const ChatSession &s)
{
    // Updates by row id and leaves the display name and other columns as they are. It inserts
    // nothing, so s must come from sessionHead.
    Stmt &q = ctx.statement(
        QStringLiteral("UPDATE ChatSession SET lastActivityAt = ?, unreadCount = ?, lastMessage = "
                       "?, lastMessageFromMe = ?, lastMessageForwarded = ? WHERE id = ?"));
    StmtUse use(q);
    q.bind(1, s.lastActivityAt);
    q.bind(2, s.unreadCount);
    q.bind(3, s.lastMessage);
    q.bindFlag(4, s.lastMessageFromMe);
    q.bindFlag(5, s.lastMessageForwarded);
    q.bind(6, s.id);
    q.step();
}

// The newest message that is not retracted, with what its conversation's preview reads of it.
std::optional<ChatMessage> newestForPreview(Ctx &ctx, const QString &chatJid)
{
    // The id breaks ties in time: of two messages at 5000 with ids 7 and 9, the second is taken.
    // Only the preview's columns are filled in, so the result is not fit to be stored.
    Stmt &q = ctx.statement(QStringLiteral(
        "SELECT timestamp, isOutgoing, body, attachmentUrl, attachmentMime, forwardFromName FROM "
        "ChatMessage WHERE chatJid = ? AND isRetracted = 0 ORDER BY timestamp DESC, id DESC "
        "LIMIT 1"));
    StmtUse use(q);
    q.bind(1, chatJid);
    if (!q.step())
        return std::nullopt;
    ChatMessage m;
    m.chatJid = chatJid;
    m.timestamp = q.isNull(0) ? kUnassignedId : q.integer(0);
    m.isOutgoing = !q.isNull(1) && q.integer(1) != 0;
    m.body = q.text(2);
    m.attachmentUrl = q.optText(3);
    m.attachmentMime = q.optText(4);
    m.forwardFromName = q.optText(5);
    return m;
}

// Brings one conversation row up to date after a batch. latestTimestamp is the newest time the
// batch wrote for it, or 0 when only the unread count has to change.
void touchArchiveSession(Txn &t, const QString &chatJid, qint64 latestTimestamp, qint64 unreadDelta)
{
    std::optional<ChatSession> row = sessionHead(t.ctx, chatJid);
    // Equal times count as newer, since the batch may have rewritten the very message the preview
    // shows. With activity at 5000, a batch ending at 4000 returns early if it adds no unread, and
    // otherwise changes the count without reading the newest message.
    const bool newer = !row || latestTimestamp >= row->lastActivityAt;
    if (!newer && unreadDelta == 0)
        return;
    const std::optional<ChatMessage> newest =
        newer ? newestForPreview(t.ctx, chatJid) : std::nullopt;
    if (row) {
        bool changed = unreadDelta != 0;
        // With an unread delta the activity time rises to latestTimestamp even if no message is
        // left to preview. Without one it rises only through the newest message below.
        if (changed) {
            row->unreadCount = clampUnread(saturatingAdd(row->unreadCount, unreadDelta));
            if (row->lastActivityAt < latestTimestamp)
                row->lastActivityAt = latestTimestamp;
        }
        if (newest) {
            // applyPreview stands first on purpose: after "changed ||" it would be skipped
            // whenever the unread count had already changed, and the preview would stay old.
            changed = applyPreview(*row, newest) || changed;
            if (row->lastActivityAt < newest->timestamp) {
                row->lastActivityAt = newest->timestamp;
                changed = true;
            }
        }
        if (changed) {
            putSessionHead(t.ctx, *row);
            t.touchSessions();
        }
        return;
    }
    // No row exists, so newest was looked up above. Unread messages open a conversation even
    // without preview text, but when newest is empty nothing is created.
    if (newest && (!rosterPreviewForMessage(*newest).isEmpty() || unreadDelta != 0)) {
        ChatSession s = newSessionFor(chatJid);
        applyPreview(s, newest);
        s.lastActivityAt = newest->timestamp;
        s.unreadCount = clampUnread(unreadDelta);
        putSession(t.ctx, s);
        t.touchSessions();
    }
}

// The lowest id comes first, so equal texts are paired in stored order: of two pending "ok"
// messages the earlier one matches, and once it has a stanzaId the later one is next.
const QString &pendingOutgoingByBody()
{
    static const QString sql = QStringLiteral("SELECT ") + kMessageCols +
        QStringLiteral(" FROM ChatMessage WHERE chatJid = ? AND isOutgoing = 1 AND stanzaId IS "
                       "NULL AND body = ? ORDER BY id LIMIT 1");
    return sql;
}

// Holds three placeholders, each to be bound to the bare peer. For "a@b" it takes "a@b" and
// "a@b/phone" but not "a@bc". Unlike LIKE, the range treats "_" and "%" in a JID as plain
// characters.
QString outgoingForPeerWhere()
{
    // chatJid equals the peer, or is the peer with a resource ("peer/..." sorts in [peer/, peer0)).
    return QStringLiteral(" isOutgoing = 1 AND (chatJid = ? OR (chatJid >= ? || '/' AND chatJid "
                          "< ? || '0'))");
}

} // namespace

// message is a reference used across suspensions, so the caller must keep it alive until the task
// ends. Its chatJid is made bare at once; its id is set only after a successful write.
QCoro::Task<void> MessageTable::upsertMessage(ChatMessage &message, bool archiveIngest)
{
    message.chatJid = bareJid(message.chatJid);
    const QString chatJid = message.chatJid;
    if (co_await m_marks.shouldDropDeletedConversationMessage(chatJid, message.timestamp))
        co_return;
    // The closure works on its own copy, shared so that the id can be read back afterwards. A
    // stanzaId changed by keepServerIdUnique stays in that copy.
    auto work = std::make_shared<ChatMessage>(message);
    if (archiveIngest) {
        const auto session = co_await m_sessions.getSession(chatJid);
        // History older than the conversation's last activity is stored without refreshing the
        // conversation row. With activity at 5000, a message at 4999 takes this way and one at
        // 5000 the full one below.
        if (session && message.timestamp < session->lastActivityAt) {
            const bool ran = co_await m_core.writeTxn([work](Txn &t) {
                const auto existing = resolveExistingMessage(t.ctx, *work);
                if (existing)
                    work->id = existing->id;
                keepServerIdUnique(t.ctx, *work, existing);
                putMessage(t.ctx, *work);
                t.touchMessages(work->chatJid);
            });
            if (ran)
                message.id = work->id;
            co_return;
        }
    }
    const bool ran = co_await m_core.writeTxn([work](Txn &t) { putLive(t, *work); });
    if (!ran)
        co_return;
    message.id = work->id;
    // Only live messages count as fresh traffic; archived ones are old news even when they are
    // stored the full way.
    if (!archiveIngest)
        co_await m_marks.noteFreshConversationTraffic(chatJid, work->timestamp);
}

// The message, its preview and the unread count commit together or not at all. False means that a
// deletion marker dropped the message or that the transaction did not go through; message.id is
// then left as it was.
QCoro::Task<bool> MessageTable::storeAndBump(ChatMessage &message, int unreadDelta,
                                             quint64 *issuedAs)
{
    message.chatJid = bareJid(message.chatJid);
    const QString chatJid = message.chatJid;
    if (co_await m_marks.shouldDropDeletedConversationMessage(chatJid, message.timestamp))
        co_return false;
    auto work = std::make_shared<ChatMessage>(message);
    // A stored row lifts an older marker (below), so the bump is never held back by one.
    const bool ran = co_await m_core.writeTxn(
        [work, unreadDelta](Txn &t) {
            putLive(t, *work);
            bumpSession(t, work->chatJid, work->timestamp, unreadDelta);
        },
        issuedAs);
    if (!ran)
        co_return false;
    message.id = work->id;
    co_await m_marks.noteFreshConversationTraffic(chatJid, work->timestamp);
    co_return true;
}

// Matches an incoming copy, lets decide choose what to write, and stores that. decide is called
// inside the write transaction, so the rows it is shown are the ones the write meets. When it
// returns nothing, nothing is stored.
QCoro::Task<StoredIncoming> MessageTable::storeIncoming(
    IncomingCopy copy, std::function<std::optional<IncomingWrite>(const IncomingMatch &)> decide,
    std::function<void()> queued)
{
    copy.scope.chatJid = bareJid(copy.scope.chatJid);
    const QString chatJid = copy.scope.chatJid;
    // A deletion marker drops the copy, and a row it covers (as upsertMessage would).
    const std::optional<DeletedConversationMarker> marker = co_await m_marks.markerOf(chatJid);
    // The marker's own time is included: with a marker at 5000, a copy at 5000 is dropped and one
    // at 5001 goes on.
    const auto covered = [marker](qint64 ts) { return marker && ts <= marker->at; };
    struct Outcome {
        bool known = false;
        std::optional<ChatMessage> stored;
    };
    auto outcome = std::make_shared<Outcome>();
    auto store = [copy, covered, decide, outcome](Txn &t) {
        ChatMessage key;
        key.chatJid = copy.scope.chatJid;
        key.isOutgoing = copy.scope.isOutgoing;
        key.fromJid = copy.scope.fromJid;
        IncomingMatch match;
        if (copy.originId && !copy.originId->isEmpty())
            match.byLocalId = probe(t.ctx, "localId", *copy.originId, key);
        // The stanza id is tried only when the origin id found nothing, so at most one of the two
        // matches is set.
        if (!match.byLocalId && copy.stanzaId && !copy.stanzaId->isEmpty())
            match.byStanzaId = probe(t.ctx, "stanzaId", *copy.stanzaId, key);
        // Set before the marker check, so a dropped copy still reports whether its message was
        // already stored.
        outcome->known = match.byLocalId || match.byStanzaId;
        if (covered(copy.timestamp))
            return;
        // A copy of an own message may come back under ids that the stored row lacks. The earliest
        // outgoing row with the same text and no stanzaId is then offered as a candidate; decide
        // has the last word.
        if (!match.byLocalId && copy.scope.isOutgoing) {
            QSqlQuery &q =
                t.ctx.run(pendingOutgoingByBody(), {text(copy.scope.chatJid), text(copy.body)});
            match.pendingEcho = readFirst(q, readMessage);
        }
        std::optional<IncomingWrite> write = decide(match);
        // Checked again because decide may give the message another time than the copy's: with a
        // marker at 5000, a copy at 6000 that is to be written at 4000 must not bring deleted
        // history back.
        if (!write || covered(write->message.timestamp))
            return;
        // decide may return a JID with a resource, while rows and conversations are keyed by the
        // bare one.
        write->message.chatJid = bareJid(write->message.chatJid);
        putLive(t, write->message);
        bumpSession(t, write->message.chatJid, write->message.timestamp, write->unreadDelta);
        outcome->stored = write->message;
    };
    const bool ran = co_await m_core.writeTxn(std::move(store), nullptr, true, std::move(queued));
    // known is passed on whatever became of the write; stored is filled in only after the
    // transaction succeeded.
    StoredIncoming out;
    out.known = outcome->known;
    if (!ran || !outcome->stored)
        co_return out;
    out.stored = outcome->stored;
    co_await m_marks.noteFreshConversationTraffic(out.stored->chatJid, out.stored->timestamp);
    co_return out;
}

QCoro::Task<void> MessageTable::upsertMessageAndBump(ChatMessage &message, int unreadDelta)
{
    co_await storeAndBump(message, unreadDelta, nullptr);
}

// The deletion marker is taken before the store, because storeAndBump drops a message that a
// marker still covers. The unread delta is 0, as an own message is not unread, and the write's
// serial comes back through the last argument.
QCoro::Task<StoredOutgoing> MessageTable::storeOutgoing(ChatMessage &message)
{
    StoredOutgoing out;
    out.wasDeleted = co_await m_marks.takeConversationDeleted(bareJid(message.chatJid));
    co_await storeAndBump(message, 0, &out.writeSerial);
    co_return out;
}

// Stores a batch of history in three stages: bare JIDs are collected, items covered by deletion
// markers are left out, and the rest is written in one transaction. Conversation rows are
// refreshed after the last message, so 500 messages of one chat cost one refresh.
QCoro::Task<void> MessageTable::upsertArchiveBatch(QList<ArchiveUpsert> items)
{
    if (items.isEmpty())
        co_return;
    // Runs on the event loop: hashed membership keeps a large batch well under a millisecond.
    QStringList jids;
    QSet<QString> seen;
    for (qsizetype i = 0; i < items.size(); ++i) {
        // Written only where it changes: the caller's list stays shared, not copied.
        const QString bare = bareJid(items.at(i).message.chatJid);
        if (bare != items.at(i).message.chatJid)
            items[i].message.chatJid = bare;
        if (!seen.contains(bare)) {
            seen.insert(bare);
            jids.append(bare);
        }
    }
    // One read of the side file for every marker of the batch.
    const auto markers = co_await m_core.onSide<QHash<QString, DeletedConversationMarker>>(
        [jids](Json &root, bool &) {
            QHash<QString, DeletedConversationMarker> out;
            for (const QString &jid : jids)
                if (auto m = markerIn(root, jid))
                    out.insert(jid, *m);
            return out;
        });
    // Without markers every item stays: the list is shared, not copied.
    QList<ArchiveUpsert> accepted = markers.isEmpty() ? items : QList<ArchiveUpsert>();
    QStringList restored;
    if (!markers.isEmpty()) {
        for (const ArchiveUpsert &item : std::as_const(items)) {
            const ChatMessage &m = item.message;
            auto marker = markers.constFind(m.chatJid);
            if (marker != markers.cend()) {
                // The same inclusive rule as for live messages: what is as old as the marker, or
                // older, stays deleted.
                if (marker->at >= m.timestamp)
                    continue;
                // A newer message with neither text nor attachment does not revive a deleted
                // conversation and is left out too. With a marker at 5000, text at 5100 is
                // accepted and lifts the marker, while a blank message at 5100 does neither.
                if (m.body.trimmed().isEmpty() && (!m.attachmentUrl || m.attachmentUrl->isEmpty()))
                    continue;
                if (!restored.contains(m.chatJid))
                    restored.append(m.chatJid);
            }
            accepted.append(item);
        }
    }
    if (accepted.isEmpty())
        co_return;
    const bool ran = co_await m_core.writeTxn([accepted](Txn &t) {
        // kept holds the newest time written per conversation and unread the summed deltas. The
        // two lists remember the order of first appearance, which a QHash does not keep.
        QStringList order;
        QHash<QString, qint64> kept;
        QHash<QString, qint64> unread;
        QStringList unreadOnly;
        // History mostly brings messages the store has never seen: their look-ups are skipped.
        StoredIds stored(t.ctx, accepted);
        // Taken by value, since the id and stanzaId are changed below while the captured list is
        // const.
        for (ArchiveUpsert item : accepted) {
            ChatMessage &m = item.message;
            if (stored.mayMatch(m)) {
                const auto existing = resolveExistingMessage(t.ctx, m);
                if (existing) {
                    // A retracted message stays retracted: the archive's copy would write over it.
                    // Its time and unread delta are skipped as well.
                    if (existing->isRetracted)
                        continue;
                    m.id = existing->id;
                }
                keepServerIdUnique(t.ctx, m, existing);
            }
            putMessage(t.ctx, m);
            // Later items of the same batch must see this one; otherwise a second copy of it could
            // pass as new, skip the look-up and be stored twice.
            stored.noteWritten(m);
            t.touchMessages(m.chatJid);
            // Items may come in any order: times 100, 300 and 200 leave 300. A time of 0 or less
            // is not recorded, so such a conversation is refreshed only if it has unread messages.
            if (m.timestamp > kept.value(m.chatJid, 0)) {
                if (!kept.contains(m.chatJid))
                    order.append(m.chatJid);
                kept.insert(m.chatJid, m.timestamp);
            }
            if (item.unreadDelta != 0) {
                if (!unread.contains(m.chatJid))
                    unreadOnly.append(m.chatJid);
                unread[m.chatJid] = saturatingAdd(unread.value(m.chatJid, 0), item.unreadDelta);
            }
        }
        for (const QString &jid : std::as_const(order))
            touchArchiveSession(t, jid, kept.value(jid), unread.value(jid, 0));
        // Conversations with a recorded time had their unread delta added in the loop above;
        // leaving them out here keeps it from counting twice.
        for (const QString &jid : std::as_const(unreadOnly))
            if (!kept.contains(jid))
                touchArchiveSession(t, jid, 0, unread.value(jid));
    });
    // Markers go only once the batch that brings the conversation back has committed.
    if (ran)
        for (const QString &jid : std::as_const(restored))
            co_await m_marks.clearConversationDeleted(jid);
}

// Deletes messages up to and including upTo, then rebuilds the conversation row from what is left,
// in the same transaction.
QCoro::Task<void> MessageTable::deleteChatUpTo(QString jid, qint64 upTo)
{
    const QString bare = bareJid(jid);
    const bool ran = co_await m_core.writeTxn([bare, upTo](Txn &t) {
        t.ctx.run(QStringLiteral("DELETE FROM ChatMessage WHERE chatJid = ? AND timestamp <= ?"),
                  {text(bare), upTo});
        t.touchMessages(bare);
        t.touchSessions();
        // The condition yields 1 or 0 per row, so its sum counts the unread incoming messages.
        // Over no rows SUM is NULL, which COALESCE turns into 0. Both values are read before
        // finish() ends the query.
        QSqlQuery &left = t.ctx.run(
            QStringLiteral("SELECT COUNT(*), COALESCE(SUM(isOutgoing = 0 AND isRead = 0), 0) "
                           "FROM ChatMessage WHERE chatJid = ?"),
            {text(bare)});
        const qint64 remaining = left.next() ? left.value(0).toLongLong() : 0;
        const qint64 unread = left.value(1).toLongLong();
        left.finish();
        if (remaining == 0) {
            t.ctx.run(QStringLiteral("DELETE FROM ChatSession WHERE remoteJid = ?"), {text(bare)});
            return;
        }
        // What came after the deletion stays, with the conversation that shows it.
        if (std::optional<ChatSession> row = sessionByJid(t.ctx, bare)) {
            // The unread count is set from the remaining rows rather than reduced, so it comes out
            // right whatever it was before. The activity time is not changed.
            row->unreadCount = clampUnread(unread);
            applyPreview(*row, newestMessage(t.ctx, bare, true));
            putSession(t.ctx, *row);
        } else {
            refreshAfterStore(t, bare);
        }
    });
    // The cursor is cleared only after the deletion went through, so a failed one leaves it in
    // place.
    if (ran)
        co_await m_marks.clearMamCursor(bare);
}

// Raises the delivery status of own messages and returns the local ids whose row changed. Only 1
// and 2 are accepted as the new status; other values, like an empty list, end without a
// transaction.
QCoro::Task<QStringList> MessageTable::raiseOutgoingStatus(QStringList localIds, qint64 status)
{
    if (localIds.isEmpty() || status <= 0 || status > 2)
        co_return {};
    auto raised = std::make_shared<QStringList>();
    auto raise = [localIds, status, raised](Txn &t) {
        // The status only goes up: setting 1 on a row at 2 changes nothing, and a row at 3 is left
        // alone. The inner SELECT picks the first row with the id before the other conditions
        // apply, so a later row with the same id is not tried. RETURNING yields a row only on a
        // real change and names the conversation to touch.
        Stmt &q = t.ctx.statement(QStringLiteral(
            "UPDATE ChatMessage SET deliveryStatus = ?1 WHERE id = (SELECT id FROM ChatMessage "
            "WHERE localId = ?2 ORDER BY id LIMIT 1) AND isOutgoing = 1 AND deliveryStatus < ?1 "
            "AND deliveryStatus != 3 RETURNING chatJid"));
        for (const QString &id : localIds) {
            StmtUse use(q);
            q.bind(1, status);
            q.bind(2, id);
            if (!q.step())
                continue;
            t.touchMessages(q.text(0));
            raised->append(id);
        }
    };
    // Not counted in writeSerial(): see there.
    co_await m_core.writeTxn(raise, nullptr, false);
    co_return *raised;
}

QCoro::Task<std::optional<ChatMessage>>
MessageTable::getByLocalId(QString localId, std::optional<MessageScope> scope)
{
    co_return co_await m_core.onWorker<std::optional<ChatMessage>>(
        [=](Ctx &ctx) { return firstById(ctx, "localId", localId, scope); });
}

QCoro::Task<std::optional<ChatMessage>>
MessageTable::getByStanzaId(QString stanzaId, std::optional<MessageScope> scope)
{
    co_return co_await m_core.onWorker<std::optional<ChatMessage>>(
        [=](Ctx &ctx) { return firstById(ctx, "stanzaId", stanzaId, scope); });
}

// Runs the same query as storeIncoming, so both pick the same row for a given peer and text.
QCoro::Task<std::optional<ChatMessage>> MessageTable::findPendingOutgoing(QString peer,
                                                                          QString body)
{
    const QString bare = bareJid(peer);
    co_return co_await m_core.onWorker<std::optional<ChatMessage>>([=](Ctx &ctx) {
        QSqlQuery &q = ctx.run(pendingOutgoingByBody(), {text(bare), text(body)});
        return readFirst(q, readMessage);
    });
}

QCoro::Task<QList<ChatMessage>> MessageTable::getSendingMessages()
{
    co_return co_await m_core.onWorker<QList<ChatMessage>>([](Ctx &ctx) {
        QSqlQuery &q = ctx.run(QStringLiteral("SELECT ") + kMessageCols +
                               QStringLiteral(" FROM ChatMessage WHERE isOutgoing = 1 AND "
                                              "deliveryStatus = 0 ORDER BY id"));
        return readAll(q, readMessage);
    });
}

// Also finds rows whose chatJid still carries a resource, which an exact match on the bare peer
// would miss.
QCoro::Task<QList<ChatMessage>> MessageTable::getFailedOutgoingForPeer(QString peer)
{
    const QString bare = bareJid(peer);
    co_return co_await m_core.onWorker<QList<ChatMessage>>([=](Ctx &ctx) {
        QSqlQuery &q =
            ctx.run(QStringLiteral("SELECT ") + kMessageCols +
                        QStringLiteral(" FROM ChatMessage WHERE deliveryStatus = 3 AND") +
                        outgoingForPeerWhere() + QStringLiteral(" ORDER BY id"),
                    {text(bare), text(bare), text(bare)});
        return readAll(q, readMessage);
    });
}

// Asks whether a row in status 0 or 3 exists for the peer. One row settles it, so the query stops
// there and is finished before the answer goes out.
QCoro::Task<bool> MessageTable::hasOutboundPendingForPeer(QString peer)
{
    const QString bare = bareJid(peer);
    co_return co_await m_core.onWorker<bool>([=](Ctx &ctx) {
        QSqlQuery &q = ctx.run(QStringLiteral("SELECT 1 FROM ChatMessage WHERE deliveryStatus IN "
                                              "(0, 3) AND") +
                                   outgoingForPeerWhere() + QStringLiteral(" LIMIT 1"),
                               {text(bare), text(bare), text(bare)});
        const bool found = q.next();
        q.finish();
        return found;
    });
}

// Collects both ids of each matching row, so a caller can test membership by either one. The set
// folds equal ids into one entry.
QCoro::Task<QSet<QString>> MessageTable::outgoingReceiptIdsAtOrAbove(int minStatus)
{
    co_return co_await m_core.onWorker<QSet<QString>>([=](Ctx &ctx) {
        QSqlQuery &q = ctx.run(QStringLiteral("SELECT localId, stanzaId FROM ChatMessage WHERE "
                                              "isOutgoing = 1 AND deliveryStatus >= ? ORDER BY id"),
                               {qint64(minStatus)});
        QSet<QString> ids;
        while (q.next()) {
            ids.insert(q.value(0).isNull() ? QStringLiteral("") : q.value(0).toString());
            const QString stanza = q.value(1).toString();
            if (!q.value(1).isNull() && !stanza.isEmpty())
                ids.insert(stanza);
        }
        q.finish();
        return ids;
    });
}

// Asking for isRead = 0 makes the affected rows count real changes, so a repeated call touches no
// watcher. ChatSession.unreadCount is not written here.
QCoro::Task<void> MessageTable::markIncomingRead(QString peer)
{
    const QString bare = bareJid(peer);
    co_await m_core.writeTxn([bare](Txn &t) {
        QSqlQuery &q = t.ctx.run(QStringLiteral("UPDATE ChatMessage SET isRead = 1 WHERE chatJid = "
                                                "? AND isOutgoing = 0 AND isRead = 0"),
                                 {text(bare)});
        if (q.numRowsAffected() > 0)
            t.touchMessages(bare);
    });
}

QCoro::Task<void> MessageTable::markIncomingReadUpTo(QString peer, qint64 upTo)
{
    const QString bare = bareJid(peer);
    co_await m_core.writeTxn([bare, upTo](Txn &t) {
        QSqlQuery &q = t.ctx.run(QStringLiteral("UPDATE ChatMessage SET isRead = 1 WHERE chatJid = "
                                                "? AND isOutgoing = 0 AND isRead = 0 AND "
                                                "timestamp <= ?"),
                                 {text(bare), upTo});
        if (q.numRowsAffected() > 0)
            t.touchMessages(bare);
        // Must follow the update above, since it counts what is still unread: with messages at 100
        // to 500 in steps of 100 and upTo 300, two remain. The count is capped at 9999.
        QSqlQuery &s = t.ctx.run(
            QStringLiteral("UPDATE ChatSession SET unreadCount = MIN(9999, (SELECT COUNT(*) FROM "
                           "ChatMessage WHERE chatJid = ? AND isOutgoing = 0 AND isRead = 0)) "
                           "WHERE remoteJid = ?"),
            {text(bare), text(bare)});
        if (s.numRowsAffected() > 0)
            t.touchSessions();
    });
}

} // namespace morvex
