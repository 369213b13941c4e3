/*
 * Keeps the conversation deletions waiting for the server as one JSON object in the side file,
 * bare JID to time, and leaves write alone on reads and on clears that find nothing.
 */
#include "data/local/chat_database.h"

#include "data/local/store_internal.h"
#include "domain/jid_helpers.h"

#include <QCoroFuture>

namespace morvex {

using namespace store_detail;

namespace {
const char *const kPendingDeletesKey = "pendingConversationDeletes";
}

QCoro::Task<void> ChatDatabase::addPendingServerDeletion(QString jid, qint64 at)
{
    if (m_closed)
        co_return;
    const std::string peer = utf8(bareJid(jid));
    co_await onSide<void>([=](Json &root, bool &write) {
        auto it = root.find(kPendingDeletesKey);
        // A missing or non-object value starts as an empty map, which takes its place below.
        Json map = it != root.end() && it->is_object() ? *it : Json::object();
        // One entry per peer: a second deletion at 200 replaces one at 100.
        map[peer] = at;
        root[kPendingDeletesKey] = map;
        write = true;
    });
}

QCoro::Task<QMap<QString, qint64>> ChatDatabase::pendingServerDeletions()
{
    co_return co_await onSide<QMap<QString, qint64>>([](Json &root, bool &) {
        QMap<QString, qint64> out;
        auto it = root.find(kPendingDeletesKey);
        if (it == root.end() || !it->is_object())
            return out;
        for (auto e = it->begin(); e != it->end(); ++e)
            if (e->is_number_integer())
                out.insert(QString::fromStdString(e.key()), e->get<qint64>());
        return out;
    });
}

QCoro::Task<void> ChatDatabase::clearPendingServerDeletion(QString jid)
{
    const std::string peer = utf8(bareJid(jid));
    co_await onSide<void>([=](Json &root, bool &write) {
        auto it = root.find(kPendingDeletesKey);
        // erase runs inside the test and returns how many entries it removed, so an unknown peer
        // ends here without asking for a write.
        if (it == root.end() || !it->is_object() || it->erase(peer) == 0)
            return;
        write = true;
    });
}

} // namespace morvex
