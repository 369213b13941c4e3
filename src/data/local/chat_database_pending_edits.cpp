/*
 * Keeps message edits waiting for the server as one JSON object in the side file, keyed by local
 * message id, so a message has at most one waiting edit. Storing and clearing both look at the
 * retract flag of the entry already there, which lets a retraction survive a later correction as
 * well as the clearing of an earlier one. Listing reads the entries back through the same parser,
 * editFrom.
 */
#include "data/local/chat_database.h"

#include "data/local/store_internal.h"
#include "domain/jid_helpers.h"

#include <QCoroFuture>

namespace morvex {

using namespace store_detail;

namespace {
const char *const kPendingEditsKey = "pendingEdits";

// Null, or a field that is missing or of the wrong type, gives nullopt, so the get calls below
// meet only the types they ask for.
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

QCoro::Task<void> ChatDatabase::putPendingEdit(PendingEdit edit)
{
    if (m_closed)
        co_return;
    const std::string id = utf8(edit.localId);
    const std::string peer = utf8(bareJid(edit.peer));
    const std::string target = utf8(edit.targetId);
    const bool retract = edit.retraction;
    co_await onSide<void>([=](Json &root, bool &write) {
        auto it = root.find(kPendingEditsKey);
        Json map = it != root.end() && it->is_object() ? *it : Json::object();
        // A retraction outlasts a correction of the same message, never the other way round.
        if (!retract)
            if (auto waiting = editFrom(id, map.value(id, Json())); waiting && waiting->retraction)
                return;
        // A retraction always gets here, a correction only when no retraction waits; the new entry
        // replaces the old one whole.
        map[id] = Json {{"peer", peer}, {"target", target}, {"retract", retract}};
        root[kPendingEditsKey] = map;
        write = true;
    });
}

QCoro::Task<QList<PendingEdit>> ChatDatabase::pendingEdits()
{
    co_return co_await onSide<QList<PendingEdit>>([](Json &root, bool &) {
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

QCoro::Task<void> ChatDatabase::clearPendingEdit(QString localId, bool retraction)
{
    const std::string id = utf8(localId);
    co_await onSide<void>([=](Json &root, bool &write) {
        auto it = root.find(kPendingEditsKey);
        if (it == root.end() || !it->is_object())
            return;
        // An absent id reads as null and a malformed entry also gives nullopt. Neither has a kind
        // to compare, so a malformed entry is erased whichever kind is named.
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
