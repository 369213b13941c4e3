/*
 * Reads and edits the side file's records by passing lambdas to the core's onSide. A lambda
 * receives the JSON root and sets the write flag when it has changed something. Pending deliveries
 * are keyed by message id, deletion markers and archive cursors by bare JID, and the sync time,
 * store gap and last chat sit directly in the root. A decision and the change that depends on it
 * share one lambda, so no other operation comes between them.
 */
#include "data/local/side_records.h"

#include "data/local/store_core.h"
#include "domain/jid_helpers.h"

#include <QCoroFuture>

namespace morvex {

using namespace store_detail;

SideRecords::SideRecords(StoreCore &core) : m_core(core) { }

namespace {
// The object under key, or a new one when missing or not an object.
Json objectAt(const Json &root, const char *key)
{
    // The result is a copy: a caller's edits take effect once it assigns the map back to its key
    // in the root. A value of the wrong type is replaced at that point.
    auto it = root.find(key);
    return it != root.end() && it->is_object() ? *it : Json::object();
}
QString qs(const std::string &s)
{
    return QString::fromStdString(s);
}
} // namespace

QCoro::Task<std::optional<DeletedConversationMarker>> SideRecords::markerOf(const QString &bare)
{
    // The lambda holds its own copy of the JID, so it does not depend on the caller's string when
    // it runs from the queue.
    co_return co_await m_core.onSide<std::optional<DeletedConversationMarker>>(
        [bare](Json &root, bool &) { return markerIn(root, bare); });
}

QCoro::Task<void> SideRecords::markPendingPeerDelivery(QString messageId, QString peer)
{
    const std::string id = utf8(messageId);
    const std::string value = utf8(bareJid(peer));
    co_await m_core.onSide<void>([=](Json &root, bool &write) {
        Json map = objectAt(root, "pendingPeerDelivery");
        // Marking the same message again replaces its peer, so a message has at most one entry.
        map[id] = value;
        root["pendingPeerDelivery"] = map;
        write = true;
    });
}

QCoro::Task<bool> SideRecords::isPendingPeerDelivery(QString messageId)
{
    const std::string id = utf8(messageId);
    co_return co_await m_core.onSide<bool>([=](Json &root, bool &) {
        auto it = root.find("pendingPeerDelivery");
        return it != root.end() && it->is_object() && it->contains(id);
    });
}

QCoro::Task<void> SideRecords::clearPendingPeerDelivery(QString messageId)
{
    const std::string id = utf8(messageId);
    co_await m_core.onSide<void>([=](Json &root, bool &write) {
        Json map = objectAt(root, "pendingPeerDelivery");
        // Nothing was removed, so write stays false and no save is made.
        if (map.erase(id) == 0)
            return;
        root["pendingPeerDelivery"] = map;
        write = true;
    });
}

QCoro::Task<QStringList> SideRecords::pendingPeerDeliveryIds(QString peer)
{
    const QString bare = bareJid(peer);
    co_return co_await m_core.onSide<QStringList>([=](Json &root, bool &) {
        QStringList ids;
        auto it = root.find("pendingPeerDelivery");
        if (it == root.end() || !it->is_object())
            return ids;
        // The map is keyed by message, so finding a peer's messages means scanning it. Both sides
        // are compared as bare JIDs, and entries that are not strings are skipped.
        for (auto e = it->begin(); e != it->end(); ++e)
            if (e->is_string() && bareJid(qs(e->get<std::string>())) == bare)
                ids.append(qs(e.key()));
        return ids;
    });
}

QCoro::Task<bool> SideRecords::hasPendingPeerDelivery(QString peer)
{
    co_return !(co_await pendingPeerDeliveryIds(peer)).isEmpty();
}

QCoro::Task<void> SideRecords::markConversationDeleted(QString jid, qint64 at,
                                                       std::optional<qint64> rev)
{
    const std::string key = utf8(bareJid(jid));
    co_await m_core.onSide<void>([=](Json &root, bool &write) {
        Json map = objectAt(root, "deletedConversations");
        // Replaces an earlier marker without comparing times or revisions;
        // shouldApplyServerDeletion makes that comparison and has to be asked beforehand.
        map[key] = toJson(DeletedConversationMarker {at, rev});
        root["deletedConversations"] = map;
        write = true;
    });
}

QCoro::Task<std::optional<DeletedConversationMarker>>
SideRecords::getConversationDeleted(QString jid)
{
    co_return co_await markerOf(bareJid(jid));
}

QCoro::Task<bool> SideRecords::isConversationDeleted(QString jid)
{
    // The marker's presence alone counts here, whatever its time.
    co_return (co_await markerOf(bareJid(jid))).has_value();
}

QCoro::Task<void> SideRecords::clearConversationDeleted(QString jid)
{
    const std::string key = utf8(bareJid(jid));
    co_await m_core.onSide<void>([=](Json &root, bool &write) {
        Json map = objectAt(root, "deletedConversations");
        if (map.erase(key) == 0)
            return;
        root["deletedConversations"] = map;
        write = true;
    });
}

QCoro::Task<bool> SideRecords::takeConversationDeleted(QString bare)
{
    // Used as given, unlike in clearConversationDeleted, so the caller must pass a JID that is
    // already bare.
    const std::string key = utf8(bare);
    co_return co_await m_core.onSide<bool>([=](Json &root, bool &write) {
        // Read before the erase. An entry that is not an object is still removed, but the result
        // is then false because it was no valid marker.
        const bool marked = markerIn(root, bare).has_value();
        Json map = objectAt(root, "deletedConversations");
        if (map.erase(key) == 0)
            return marked;
        root["deletedConversations"] = map;
        write = true;
        return marked;
    });
}

QCoro::Task<bool> SideRecords::shouldDropDeletedConversationMessage(QString jid, qint64 time)
{
    const auto marker = co_await markerOf(bareJid(jid));
    // A message from the very moment of deletion is dropped: with a marker at 1000, time 1000 is
    // dropped and 1001 is kept. noteFreshConversationTraffic uses the same boundary.
    co_return marker &&time <= marker->at;
}

QCoro::Task<bool> SideRecords::shouldApplyServerDeletion(QString jid, qint64 at, qint64 revision)
{
    const auto marker = co_await markerOf(bareJid(jid));
    if (!marker)
        co_return true;
    // A marker without a revision counts as revision 0, so a positive server revision beats it.
    const qint64 localRev = marker->rev.value_or(0);
    if (revision > localRev)
        co_return true;
    // The time decides between equal revisions. With a local marker at 100 and revision 5,
    // revision 6 applies at whatever time, revision 5 applies from 101 on, and revision 4 does not
    // apply even at 500.
    co_return revision == localRev &&at > marker->at;
}

QCoro::Task<void> SideRecords::noteFreshConversationTraffic(QString jid, qint64 time)
{
    const QString bare = bareJid(jid);
    const std::string key = utf8(bare);
    // Check and clear in one step of the serial queue.
    co_await m_core.onSide<void>([=](Json &root, bool &write) {
        const auto marker = markerIn(root, bare);
        // Traffic no newer than the marker belongs to the deleted conversation and leaves the
        // marker in place.
        if (!marker || marker->at >= time)
            return;
        Json map = objectAt(root, "deletedConversations");
        map.erase(key);
        root["deletedConversations"] = map;
        write = true;
    });
}

QCoro::Task<QStringList> SideRecords::deletedConversationPeers()
{
    co_return co_await m_core.onSide<QStringList>([](Json &root, bool &) {
        QStringList peers;
        auto it = root.find("deletedConversations");
        if (it == root.end() || !it->is_object())
            return peers;
        for (auto e = it->begin(); e != it->end(); ++e) {
            const QString bare = bareJid(qs(e.key()));
            // Different keys may reduce to the same bare JID, so a peer is listed once, at its
            // first position.
            if (!peers.contains(bare))
                peers.append(bare);
        }
        return peers;
    });
}

QCoro::Task<void> SideRecords::clearLocalDeletionsExcept(QSet<QString> keep,
                                                         std::optional<qint64> keepFrom)
{
    // One step of the serial queue, so a marker set meanwhile is judged by its own time.
    co_await m_core.onSide<void>([=](Json &root, bool &write) {
        Json map = objectAt(root, "deletedConversations");
        // Erasing can invalidate iterators, so end() is asked for again on each pass and the loop
        // goes on from the iterator that erase returns.
        for (auto e = map.begin(); e != map.end();) {
            const QString bare = bareJid(qs(e.key()));
            const auto marker = markerIn(root, bare);
            // A marker stays if its peer is in keep or it was set at keepFrom or later. With
            // keepFrom 500, markers at 500 and 700 stay and one at 499 goes unless its peer is
            // kept. Without keepFrom the set alone decides.
            if (keep.contains(bare) || (keepFrom && marker && marker->at >= *keepFrom)) {
                ++e;
                continue;
            }
            e = map.erase(e);
            write = true;
        }
        if (write)
            root["deletedConversations"] = map;
    });
}

QCoro::Task<MamCursor> SideRecords::getMamCursor(QString jid)
{
    const std::string key = utf8(bareJid(jid));
    co_return co_await m_core.onSide<MamCursor>([=](Json &root, bool &) {
        auto map = root.find("mamCursors");
        // A conversation without a stored cursor gets a default one, so the caller cannot tell the
        // two apart.
        if (map == root.end() || !map->is_object())
            return MamCursor {};
        auto it = map->find(key);
        return it == map->end() ? MamCursor {} : mamCursorFromJson(*it);
    });
}

QCoro::Task<void> SideRecords::setMamCursor(QString jid, MamCursor cursor)
{
    const std::string key = utf8(bareJid(jid));
    const Json value = toJson(cursor);
    co_await m_core.onSide<void>([=](Json &root, bool &write) {
        Json map = objectAt(root, "mamCursors");
        // The whole cursor is replaced, covered ranges included; nothing is merged with the stored
        // one, so the caller must pass the complete state.
        map[key] = value;
        root["mamCursors"] = map;
        write = true;
    });
}

QCoro::Task<void> SideRecords::clearMamCursor(QString jid)
{
    const std::string key = utf8(bareJid(jid));
    co_await m_core.onSide<void>([=](Json &root, bool &write) {
        auto it = root.find("mamCursors");
        if (it == root.end() || !it->is_object())
            return;
        // The iterator points into the root itself, so this edit needs no copy to be stored back.
        it->erase(key);
        write = true;
    });
}

QCoro::Task<std::optional<qint64>> SideRecords::lastFullMamSyncAt()
{
    co_return co_await m_core.onSide<std::optional<qint64>>([](Json &root, bool &) {
        auto it = root.find("lastFullMamSyncAt");
        // A value that is not a number reads as no sync time and does not throw, unlike the times
        // inside a cursor.
        return it == root.end() ? std::nullopt : numberAsInt(*it);
    });
}

QCoro::Task<void> SideRecords::setLastFullMamSyncAt(qint64 ms)
{
    co_await m_core.onSide<void>([=](Json &root, bool &write) {
        root["lastFullMamSyncAt"] = ms;
        write = true;
    });
}

QCoro::Task<std::optional<qint64>> SideRecords::storeGapSince()
{
    co_return co_await m_core.onSide<std::optional<qint64>>([](Json &root, bool &) {
        auto it = root.find("storeGapSince");
        return it == root.end() ? std::nullopt : numberAsInt(*it);
    });
}

QCoro::Task<void> SideRecords::setStoreGapSince(std::optional<qint64> ms)
{
    co_await m_core.onSide<void>([=](Json &root, bool &write) {
        if (ms) {
            root["storeGapSince"] = *ms;
            write = true;
        } else if (root.erase("storeGapSince") > 0) {
            // Clearing a gap that is not recorded changes nothing and so causes no save.
            write = true;
        }
    });
}

QCoro::Task<void> SideRecords::setLastActiveChat(std::optional<QString> jid)
{
    // No open chat is stored as an explicit null, not by removing the key. The JID is kept as
    // given, without reducing it to its bare form.
    const Json value = jid ? Json(utf8(*jid)) : Json(nullptr);
    co_await m_core.onSide<void>([=](Json &root, bool &write) {
        root["lastActiveChat"] = value;
        write = true;
    });
}

} // namespace morvex
