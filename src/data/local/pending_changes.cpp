#include "data/local/pending_changes.h"

#include "data/local/store_core.h"
#include "domain/jid_helpers.h"

#include <QCoroFuture>

namespace morvex {

using namespace store_detail;

PendingChanges::PendingChanges(StoreCore &core) : m_core(core) { }

namespace {
const char *const kPendingDeletesKey = "pendingConversationDeletes";
}

QCoro::Task<void> PendingChanges::addPendingServerDeletion(QString jid, qint64 at)
{
    if (m_core.isClosed())
        co_return;
    const std::string peer = utf8(bareJid(jid));
    co_await m_core.onSide<void>([=](Json &root, bool &write) {
        auto it = root.find(kPendingDeletesKey);
        Json map = it != root.end() && it->is_object() ? *it : Json::object();
        map[peer] = at;
        root[kPendingDeletesKey] = map;
        write = true;
    });
}

QCoro::Task<QMap<QString, qint64>> PendingChanges::pendingServerDeletions()
{
    co_return co_await m_core.onSide<QMap<QString, qint64>>([](Json &root, bool &) {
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

QCoro::Task<void> PendingChanges::clearPendingServerDeletion(QString jid)
{
    const std::string peer = utf8(bareJid(jid));
    co_await m_core.onSide<void>([=](Json &root, bool &write) {
        auto it = root.find(kPendingDeletesKey);
        if (it == root.end() || !it->is_object() || it->erase(peer) == 0)
            return;
        write = true;
    });
}

namespace {
const char *const kPendingEditsKey = "pendingEdits";

std::optional<PendingEdit> editFrom(const std::string &localId, const Json &v)
{
    if (!v.is_object())
        return std::nullopt;
    const auto peer = v.find("peer");
    const auto target = v.find("target");
    const auto retract = v.find("retract");
    if (peer == v.end() || !peer->is_string() || target == v.end() || !target->is_string() ||
        retract == v.end() || !retract->is_boolean())
        return std::nullopt;
    return PendingEdit {QString::fromStdString(localId),
                        QString::fromStdString(peer->get<std::string>()),
                        QString::fromStdString(target->get<std::string>()), retract->get<bool>()};
}
} // namespace

QCoro::Task<void> PendingChanges::putPendingEdit(PendingEdit edit)
{
    if (m_core.isClosed())
        co_return;
    const std::string id = utf8(edit.localId);
    const std::string peer = utf8(bareJid(edit.peer));
    const std::string target = utf8(edit.targetId);
    const bool retract = edit.retraction;
    co_await m_core.onSide<void>([=](Json &root, bool &write) {
        auto it = root.find(kPendingEditsKey);
        Json map = it != root.end() && it->is_object() ? *it : Json::object();
        // A retraction outlasts a correction of the same message, never the other way round.
        if (!retract)
            if (auto waiting = editFrom(id, map.value(id, Json())); waiting && waiting->retraction)
                return;
        map[id] = Json {{"peer", peer}, {"target", target}, {"retract", retract}};
        root[kPendingEditsKey] = map;
        write = true;
    });
}

QCoro::Task<QList<PendingEdit>> PendingChanges::pendingEdits()
{
    co_return co_await m_core.onSide<QList<PendingEdit>>([](Json &root, bool &) {
        QList<PendingEdit> out;
        auto it = root.find(kPendingEditsKey);
        if (it == root.end() || !it->is_object())
            return out;
        for (auto e = it->begin(); e != it->end(); ++e)
            if (auto edit = editFrom(e.key(), *e))
                out.append(*edit);
        return out;
    });
}

QCoro::Task<void> PendingChanges::clearPendingEdit(QString localId, bool retraction)
{
    const std::string id = utf8(localId);
    co_await m_core.onSide<void>([=](Json &root, bool &write) {
        auto it = root.find(kPendingEditsKey);
        if (it == root.end() || !it->is_object())
            return;
        const auto waiting = editFrom(id, it->value(id, Json()));
        // A correction that went out must not take a later retraction with it.
        if (waiting && waiting->retraction != retraction)
            return;
        if (it->erase(id) == 0)
            return;
        write = true;
    });
}

} // namespace morvex
