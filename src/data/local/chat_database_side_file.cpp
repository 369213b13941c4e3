/*
 * Keeps small pieces of state outside the SQL tables, in one JSON object: messages pending for a
 * peer, deletion markers, archive cursors and a few single values. Each access is a step passed to
 * onSide, which hands it the root object and a write flag. The steps run one after another in a
 * serial queue, so a check and the change that depends on it belong in the same step. A step that
 * changes root sets write; one that finds nothing to change leaves it alone. Most changes copy a
 * map out with objectAt, edit the copy and put it back.
 */
#include "data/local/chat_database.h"

#include "data/local/store_internal.h"
#include "domain/jid_helpers.h"

#include <QCoroFuture>

namespace morvex {

using namespace store_detail;

namespace {
// The object under key, or a new one when missing or not an object.
Json objectAt(const Json &root, const char *key)
{
    // Returns a copy, so an edit has no effect until the caller assigns it back to root.
    auto it = root.find(key);
    return it != root.end() && it->is_object() ? *it : Json::object();
}
QString qs(const std::string &s)
{
    return QString::fromStdString(s);
}
} // namespace

QCoro::Task<std::optional<DeletedConversationMarker>> ChatDatabase::markerOf(const QString &bare)
{
    // bare is captured by value, because the step may run after the caller's string is gone.
    co_return co_await onSide<std::optional<DeletedConversationMarker>>(
        [bare](Json &root, bool &) { return markerIn(root, bare); });
}

// Entries are keyed by message id, so marking the same message again replaces its peer.
QCoro::Task<void> ChatDatabase::markPendingPeerDelivery(QString messageId, QString peer)
{
    const std::string id = utf8(messageId);
    const std::string value = utf8(bareJid(peer));
    co_await onSide<void>([=](Json &root, bool &write) {
        Json map = objectAt(root, "pendingPeerDelivery");
        map[id] = value;
        root["pendingPeerDelivery"] = map;
        write = true;
    });
}

QCoro::Task<bool> ChatDatabase::isPendingPeerDelivery(QString messageId)
{
    const std::string id = utf8(messageId);
    co_return co_await onSide<bool>([=](Json &root, bool &) {
        auto it = root.find("pendingPeerDelivery");
        return it != root.end() && it->is_object() && it->contains(id);
    });
}

QCoro::Task<void> ChatDatabase::clearPendingPeerDelivery(QString messageId)
{
    const std::string id = utf8(messageId);
    co_await onSide<void>([=](Json &root, bool &write) {
        Json map = objectAt(root, "pendingPeerDelivery");
        // An id that isn't listed, or a missing map, ends here without causing a write.
        if (map.erase(id) == 0)
            return;
        root["pendingPeerDelivery"] = map;
        write = true;
    });
}

// Walks all the entries, since the map is keyed by message and not by peer.
QCoro::Task<QStringList> ChatDatabase::pendingPeerDeliveryIds(QString peer)
{
    const QString bare = bareJid(peer);
    co_return co_await onSide<QStringList>([=](Json &root, bool &) {
        QStringList ids;
        auto it = root.find("pendingPeerDelivery");
        if (it == root.end() || !it->is_object())
            return ids;
        for (auto e = it->begin(); e != it->end(); ++e)
            if (e->is_string() && bareJid(qs(e->get<std::string>())) == bare)
                ids.append(qs(e.key()));
        return ids;
    });
}

QCoro::Task<bool> ChatDatabase::hasPendingPeerDelivery(QString peer)
{
    co_return !(co_await pendingPeerDeliveryIds(peer)).isEmpty();
}

// Replaces an earlier marker whole, including its rev, even if that one was newer.
// shouldApplyServerDeletion does the comparing for deletions reported by the server.
QCoro::Task<void> ChatDatabase::markConversationDeleted(QString jid, qint64 at,
                                                        std::optional<qint64> rev)
{
    const std::string key = utf8(bareJid(jid));
    co_await onSide<void>([=](Json &root, bool &write) {
        Json map = objectAt(root, "deletedConversations");
        map[key] = toJson(DeletedConversationMarker {at, rev});
        root["deletedConversations"] = map;
        write = true;
    });
}

QCoro::Task<std::optional<DeletedConversationMarker>>
ChatDatabase::getConversationDeleted(QString jid)
{
    co_return co_await markerOf(bareJid(jid));
}

QCoro::Task<bool> ChatDatabase::isConversationDeleted(QString jid)
{
    co_return (co_await markerOf(bareJid(jid))).has_value();
}

QCoro::Task<void> ChatDatabase::clearConversationDeleted(QString jid)
{
    const std::string key = utf8(bareJid(jid));
    co_await onSide<void>([=](Json &root, bool &write) {
        Json map = objectAt(root, "deletedConversations");
        if (map.erase(key) == 0)
            return;
        root["deletedConversations"] = map;
        write = true;
    });
}

// Reads and removes the marker in one step, so no other step can come between the two. Unlike its
// neighbours it doesn't reduce the JID; the caller must pass a bare one.
QCoro::Task<bool> ChatDatabase::takeConversationDeleted(QString bare)
{
    const std::string key = utf8(bare);
    co_return co_await onSide<bool>([=](Json &root, bool &write) {
        const bool marked = markerIn(root, bare).has_value();
        Json map = objectAt(root, "deletedConversations");
        // An entry that markerIn can't read is still removed, but the result is then false.
        if (map.erase(key) == 0)
            return marked;
        root["deletedConversations"] = map;
        write = true;
        return marked;
    });
}

QCoro::Task<bool> ChatDatabase::shouldDropDeletedConversationMessage(QString jid, qint64 time)
{
    const auto marker = co_await markerOf(bareJid(jid));
    // The marker's own time counts as deleted: with at = 1000, a message from 1000 is dropped and
    // one from 1001 is kept. Without a marker nothing is dropped.
    co_return marker &&time <= marker->at;
}

// Decides whether a deletion from the server is newer than the local marker. The revision counts
// first and the time only breaks a tie. With a marker of rev 5 at 1000, revision 6 applies at any
// time, revision 5 applies from 1001 on, and revision 4 never does.
QCoro::Task<bool> ChatDatabase::shouldApplyServerDeletion(QString jid, qint64 at, qint64 revision)
{
    const auto marker = co_await markerOf(bareJid(jid));
    if (!marker)
        co_return true;
    // A marker without a rev counts as revision 0, so any positive server revision beats it.
    const qint64 localRev = marker->rev.value_or(0);
    if (revision > localRev)
        co_return true;
    co_return revision == localRev &&at > marker->at;
}

QCoro::Task<void> ChatDatabase::noteFreshConversationTraffic(QString jid, qint64 time)
{
    const QString bare = bareJid(jid);
    const std::string key = utf8(bare);
    // Check and clear in one step of the serial queue.
    co_await onSide<void>([=](Json &root, bool &write) {
        const auto marker = markerIn(root, bare);
        // The counterpart of shouldDropDeletedConversationMessage: only traffic later than the
        // marker lifts it, so a message that would be dropped can't revive the chat.
        if (!marker || marker->at >= time)
            return;
        Json map = objectAt(root, "deletedConversations");
        map.erase(key);
        root["deletedConversations"] = map;
        write = true;
    });
}

QCoro::Task<QStringList> ChatDatabase::deletedConversationPeers()
{
    co_return co_await onSide<QStringList>([](Json &root, bool &) {
        QStringList peers;
        auto it = root.find("deletedConversations");
        if (it == root.end() || !it->is_object())
            return peers;
        for (auto e = it->begin(); e != it->end(); ++e) {
            const QString bare = bareJid(qs(e.key()));
            // Different keys can reduce to the same bare JID, which is listed once.
            if (!peers.contains(bare))
                peers.append(bare);
        }
        return peers;
    });
}

// Removes the markers of peers outside keep, which must hold bare JIDs. With keepFrom = 500, a
// marker from 499 goes and one from 500 stays; without keepFrom only keep protects a marker.
QCoro::Task<void> ChatDatabase::clearLocalDeletionsExcept(QSet<QString> keep,
                                                          std::optional<qint64> keepFrom)
{
    // One step of the serial queue, so a marker set meanwhile is judged by its own time.
    co_await onSide<void>([=](Json &root, bool &write) {
        Json map = objectAt(root, "deletedConversations");
        for (auto e = map.begin(); e != map.end();) {
            const QString bare = bareJid(qs(e.key()));
            // Looked up in root, which stays unchanged while entries are erased from the copy.
            const auto marker = markerIn(root, bare);
            if (keep.contains(bare) || (keepFrom && marker && marker->at >= *keepFrom)) {
                ++e;
                continue;
            }
            // erase returns the following entry, so the loop must not advance again here.
            e = map.erase(e);
            write = true;
        }
        if (write)
            root["deletedConversations"] = map;
    });
}

// Deletes the session rows of conversations that carry a marker; their messages are left alone.
QCoro::Task<void> ChatDatabase::pruneTombstonedSessions()
{
    // The peers are collected first, because the side file can't be awaited from inside the
    // transaction.
    const QStringList peers = co_await deletedConversationPeers();
    if (peers.isEmpty())
        co_return;
    co_await writeTxn([peers](Txn &t) {
        for (const QString &peer : peers) {
            QSqlQuery &q = t.ctx.run(QStringLiteral("DELETE FROM ChatSession WHERE remoteJid = ?"),
                                     {text(peer)});
            if (q.numRowsAffected() > 0)
                t.touchSessions();
        }
    });
}

// A conversation without a stored cursor gets a default MamCursor, so callers needn't handle a
// missing one.
QCoro::Task<MamCursor> ChatDatabase::getMamCursor(QString jid)
{
    const std::string key = utf8(bareJid(jid));
    co_return co_await onSide<MamCursor>([=](Json &root, bool &) {
        auto map = root.find("mamCursors");
        if (map == root.end() || !map->is_object())
            return MamCursor {};
        auto it = map->find(key);
        return it == map->end() ? MamCursor {} : mamCursorFromJson(*it);
    });
}

// Stores the cursor as given, without comparing it to the previous one, so it can also move
// backwards.
QCoro::Task<void> ChatDatabase::setMamCursor(QString jid, MamCursor cursor)
{
    const std::string key = utf8(bareJid(jid));
    const Json value = toJson(cursor);
    co_await onSide<void>([=](Json &root, bool &write) {
        Json map = objectAt(root, "mamCursors");
        map[key] = value;
        root["mamCursors"] = map;
        write = true;
    });
}

QCoro::Task<void> ChatDatabase::clearMamCursor(QString jid)
{
    const std::string key = utf8(bareJid(jid));
    co_await onSide<void>([=](Json &root, bool &write) {
        auto it = root.find("mamCursors");
        if (it == root.end() || !it->is_object())
            return;
        // Edits the map inside root directly, so nothing has to be put back.
        it->erase(key);
        write = true;
    });
}

QCoro::Task<std::optional<qint64>> ChatDatabase::lastFullMamSyncAt()
{
    co_return co_await onSide<std::optional<qint64>>([](Json &root, bool &) {
        auto it = root.find("lastFullMamSyncAt");
        return it == root.end() ? std::nullopt : numberAsInt(*it);
    });
}

QCoro::Task<void> ChatDatabase::setLastFullMamSyncAt(qint64 ms)
{
    co_await onSide<void>([=](Json &root, bool &write) {
        root["lastFullMamSyncAt"] = ms;
        write = true;
    });
}

QCoro::Task<std::optional<qint64>> ChatDatabase::storeGapSince()
{
    co_return co_await onSide<std::optional<qint64>>([](Json &root, bool &) {
        auto it = root.find("storeGapSince");
        return it == root.end() ? std::nullopt : numberAsInt(*it);
    });
}

QCoro::Task<void> ChatDatabase::setStoreGapSince(std::optional<qint64> ms)
{
    co_await onSide<void>([=](Json &root, bool &write) {
        if (ms) {
            root["storeGapSince"] = *ms;
            write = true;
        } else if (root.erase("storeGapSince") > 0) {
            write = true;
        }
    });
}

QCoro::Task<void> ChatDatabase::setLastActiveChat(std::optional<QString> jid)
{
    // The JID is stored as passed, not reduced to its bare form. No chat is stored as a JSON null
    // and the key stays.
    const Json value = jid ? Json(utf8(*jid)) : Json(nullptr);
    co_await onSide<void>([=](Json &root, bool &write) {
        root["lastActiveChat"] = value;
        write = true;
    });
}

} // namespace morvex
