/*
 * Sends the user's own presence, answers subscription requests and turns contacts' presences into
 * stored state. An incoming presence becomes an update in its sender's queue, and one coroutine
 * per sender drains that queue, so database writes for a contact never overlap. The last word of
 * each device is kept in m_resources, from which the contact's shown presence is chosen when a
 * device leaves. Senders without a conversation are listed in m_held, and a change to the
 * conversations queues a replay that writes what they said.
 */
#include "data/network/features/xmpp_presence.h"
#include "data/local/chat_database.h"
#include "data/network/stanzas/presence.h"
#include "domain/text_bounds.h"
#include "xmpp/client.h"
#include "xmpp/jid.h"
#include "xmpp/stanza.h"

#include <algorithm>

namespace morvex {

namespace {

bool blank(const std::optional<QString> &s)
{
    return !s || s->isEmpty();
}

std::optional<QString> nonEmpty(const QString &s)
{
    return s.isEmpty() ? std::nullopt : std::optional<QString>(s);
}

// The two texts count as absent when empty, but show and the two ids count as soon as they hold a
// value, even an empty string. Callers therefore pass them through nonEmpty() or leave them unset.
bool noStatuses(const std::optional<QString> &show, const std::optional<QString> &standardId,
                const std::optional<QString> &statusText, const std::optional<QString> &desc,
                const std::optional<QString> &xstatusId)
{
    return !show && !standardId && !xstatusId && blank(statusText) && blank(desc);
}

} // namespace

XmppPresence::XmppPresence(XmppServiceContext &context,
                           std::function<void(const QString &)> subscribeBack)
    : m_ctx(context), m_subscribeBack(std::move(subscribeBack))
{ }

xmpp::XmlElement XmppPresence::buildPresence(const std::optional<QString> &show,
                                             const std::optional<QString> &standardId,
                                             const std::optional<QString> &statusText,
                                             bool birthday,
                                             const std::optional<QString> &xstatusDesc,
                                             const std::optional<QString> &xstatusId)
{
    return stanzas::presence::statusPresence(show, standardId, statusText, birthday, xstatusDesc,
                                             xstatusId);
}

QString XmppPresence::buildPresenceXml(const std::optional<QString> &show,
                                       const std::optional<QString> &standardId,
                                       const std::optional<QString> &statusText, bool birthday,
                                       const std::optional<QString> &xstatusDesc,
                                       const std::optional<QString> &xstatusId)
{
    return buildPresence(show, standardId, statusText, birthday, xstatusDesc, xstatusId)
        .toString(xmpp::kClientNs);
}

void XmppPresence::broadcastStatus(const std::optional<QString> &show,
                                   const std::optional<QString> &standardId,
                                   const std::optional<QString> &statusText, bool birthday,
                                   const std::optional<QString> &xstatusDesc,
                                   const std::optional<QString> &xstatusId)
{
    if (!m_ctx.initialized || !m_ctx.client)
        return;
    m_ctx.client->sendRaw(
        buildPresence(show, standardId, statusText, birthday, xstatusDesc, xstatusId));
}

void XmppPresence::approveSubscription(const QString &bareJid)
{
    if (!m_ctx.initialized || !m_ctx.client)
        return;
    m_ctx.client->sendRaw(stanzas::presence::subscribedPresence(bareJid));
    // The approval is already sent by now, so a failure to subscribe back is only logged and the
    // event below still goes out.
    try {
        m_subscribeBack(bareJid);
    } catch (const std::exception &e) {
        m_ctx.logger->warning(QStringLiteral("[presence] subscribe back failed: %1").arg(e.what()));
    }
    XmppEvent ev;
    ev.type = XmppEventType::subscriptionGranted;
    ev.peer = bareJid;
    m_ctx.emitEvent(ev);
}

void XmppPresence::onPresence(const xmpp::Presence &p)
{
    const QString fromFull = p.from();
    QString from = xmpp::Jid::bareOf(fromFull);
    // Server and component presences carry no user.
    if (from.isEmpty() || !from.contains(QLatin1Char('@')))
        return;
    const QString type = p.typeAttribute();

    if (type == QLatin1String("subscribe")) {
        // Only the own server's users and existing contacts get our presence without asking.
        const QString own = m_ctx.ownBareJid();
        const bool ownDomain =
            from.section(QLatin1Char('@'), -1) == own.section(QLatin1Char('@'), -1);
        const auto self = m_ctx.tasks.guard(this);
        // The lambda captures nothing and takes its state as parameters, which live in the
        // coroutine frame. Captures would die with the lambda object when onPresence() returns,
        // while the database lookup may still be pending.
        auto decide = [](GuardedPtr<XmppPresence> self, QString from,
                         bool ownDomain) -> QCoro::Task<void> {
            bool known = false;
            try {
                if (!self->m_ctx.database->isClosed())
                    known = (co_await guarded(self, self->m_ctx.database->getSession(from)))
                                .has_value();
            } catch (const std::exception &) {
                // A failed lookup counts as an unknown sender, as does a closed database, so only
                // the own domain can still lead to an approval.
                known = false;
            }
            if (known || ownDomain)
                self->approveSubscription(from);
        };
        m_ctx.tasks.spawn("[presence] subscription", decide(self, from, ownDomain));
        return;
    }
    // These types say nothing about being online. Without the return they would fall through to
    // the availability test below and be queued as if the contact had gone offline.
    if (type == QLatin1String("subscribed") || type == QLatin1String("unsubscribe") ||
        type == QLatin1String("unsubscribed") || type == QLatin1String("probe"))
        return;

    const bool available = type.isEmpty() || type == QLatin1String("available");
    const auto parsed = xmpp::Jid::parse(fromFull);
    PresenceUpdate update;
    // An address without a resource gives an empty string, which applyPresence() takes as the
    // whole contact when the presence is not an available one.
    update.resource = parsed ? parsed->resource() : QString();
    update.available = available;
    if (available) {
        const xmpp::XmlElement &el = p.element();
        ResourcePresence &rp = update.values;
        rp.show = nonEmpty(p.show());
        const QString status = p.status().trimmed();
        if (!status.isEmpty()) {
            rp.statusText = status;
        } else {
            const auto child = childElement(el, QStringLiteral("status"));
            if (child && !child->text().trimmed().isEmpty())
                rp.statusText = child->text().trimmed();
        }
        // Any contact writes these: they are kept and shown to a bound.
        if (rp.statusText)
            rp.statusText = boundedText(*rp.statusText, kMaxPeerStatusText);
        const stanzas::presence::StatusMarks marks = stanzas::presence::statusMarks(p);
        rp.standardId = marks.standardId;
        rp.xstatusId = marks.xstatusId;
        rp.birthday = marks.birthday;
        rp.xstatusDesc = marks.xstatusDesc;
        if (rp.xstatusDesc)
            rp.xstatusDesc = boundedText(*rp.xstatusDesc, kMaxPeerStatusText);
        rp.clearStatus = marks.clear;
        if (const auto mood = p.mood()) {
            rp.mood = nonEmpty(mood->value);
            rp.moodText = nonEmpty(mood->text);
        }
    }

    enqueue(from, update);
}

void XmppPresence::enqueue(const QString &from, const PresenceUpdate &update)
{
    // Updates of one contact are applied in arrival order, once it is known to be a contact.
    auto &queue = m_presenceUpdates[from];
    queue.append(update);
    // The update being written stays at the head until it is done, so a size of one means that no
    // drain is running for this contact. A second drain would break the arrival order. The queue
    // reference must not be used after this, since the drain erases the map entry once it is
    // empty.
    if (queue.size() == 1)
        m_ctx.tasks.spawn("[presence] store", drainPresenceWrites(from));
}

void XmppPresence::conversationsChanged(const StoreChange &change)
{
    if (m_held.isEmpty())
        return;
    PresenceUpdate replay;
    replay.replayHeld = true;
    // Iterates over a copy, because the drains started by enqueue() take senders out of m_held.
    const QStringList held = m_held;
    // A change that names no JIDs is treated as touching every conversation.
    const bool anyone = change.allMessages || change.messageJids.isEmpty();
    for (const QString &from : held) {
        if (!anyone && !change.messageJids.contains(from))
            continue;
        // One replay waiting per sender is enough: it writes whatever is held by then.
        const auto queued = m_presenceUpdates.constFind(from);
        if (queued != m_presenceUpdates.cend() && !queued->isEmpty() && queued->last().replayHeld)
            continue;
        enqueue(from, replay);
    }
}

// Puts the sender at the end of m_held, which runs from the least to the most recently heard. A
// sender whose last device went offline has no entry in m_resources and is not held at all. Beyond
// the bound the front sender is dropped together with its resources, so the memory used by
// strangers stays limited.
void XmppPresence::hold(const QString &from)
{
    m_held.removeAll(from);
    if (!m_resources.contains(from))
        return;
    m_held.append(from);
    while (m_held.size() > kMaxHeldSenders)
        m_resources.remove(m_held.takeFirst());
}

// Records the update in m_resources and returns what the contact should now show. An available
// presence wins at once, being the newest; after an unavailable one the choice falls to the
// devices that remain.
XmppPresence::PresenceWrite XmppPresence::applyPresence(const QString &from,
                                                        const PresenceUpdate &update)
{
    auto &resources = m_resources[from];
    const QString &resource = update.resource;
    PresenceWrite write;
    if (update.available) {
        ResourcePresence rp = update.values;
        // A resource that repeats a presence without statuses keeps the ones it set before.
        const auto prev = resources.constFind(resource);
        // If a phone said "away" with the text "lunch" and then sends a plain presence, it stays
        // "away" with "lunch". A clear mark, any new status or a birthday flag stops this, and the
        // new values replace the old set as a whole. The mood is not carried over.
        if (!rp.clearStatus && prev != resources.constEnd() &&
            noStatuses(rp.show, rp.standardId, rp.statusText, rp.xstatusDesc, rp.xstatusId) &&
            !rp.birthday) {
            rp.show = prev->show;
            rp.standardId = prev->standardId;
            rp.statusText = prev->statusText;
            rp.xstatusId = prev->xstatusId;
            rp.xstatusDesc = prev->xstatusDesc;
            rp.birthday = prev->birthday;
        }
        // The counter is shared by all contacts and only grows, so a higher number means heard
        // from later.
        rp.seq = ++m_presenceSeq;
        // Only a resource not seen before can push another out; a known one replaces its own
        // entry.
        if (prev == resources.constEnd() && resources.size() >= kMaxResourcesPerContact) {
            // The device heard from longest ago makes room.
            auto oldest = std::min_element(
                resources.begin(), resources.end(),
                [](const ResourcePresence &a, const ResourcePresence &b) { return a.seq < b.seq; });
            resources.erase(oldest);
        }
        resources.insert(resource, rp);
        write.available = true;
        write.clearStatus = rp.clearStatus;
        write.values = rp;
        return write;
    }
    // A bare-JID unavailable (or error) stands for every resource.
    if (resource.isEmpty())
        resources.clear();
    else
        resources.remove(resource);
    // The lookup at the top creates an entry even for a contact never seen, so an empty one is
    // removed here. The reference to it is invalid afterwards, which is why currentPresence()
    // looks the contact up again.
    if (resources.isEmpty())
        m_resources.remove(from);
    // Another device may still be on: show what it last said.
    return currentPresence(from);
}

XmppPresence::PresenceWrite XmppPresence::currentPresence(const QString &from) const
{
    PresenceWrite write;
    const auto it = m_resources.constFind(from);
    if (it == m_resources.cend() || it->isEmpty())
        return write;
    const ResourcePresence &newest = *std::max_element(
        it->cbegin(), it->cend(),
        [](const ResourcePresence &a, const ResourcePresence &b) { return a.seq < b.seq; });
    write.available = true;
    write.values = newest;
    // A newest device without any status also asks for a clear. Say a tablet came online plainly
    // with seq 4 and a phone set "busy" with seq 7: when the phone leaves, the tablet is newest
    // and the write carries clearStatus, though the tablet never sent a clear mark.
    write.clearStatus = newest.clearStatus ||
        (noStatuses(newest.show, newest.standardId, newest.statusText, newest.xstatusDesc,
                    newest.xstatusId) &&
         !newest.birthday);
    return write;
}

// Works through one contact's queue until it is empty, then erases the entry, so that the next
// enqueue() starts a new drain. The JID is taken by value because the coroutine can outlive the
// caller's string.
QCoro::Task<void> XmppPresence::drainPresenceWrites(QString bareJid)
{
    TaskScope &tasks = m_ctx.tasks;
    while (true) {
        auto it = m_presenceUpdates.find(bareJid);
        if (it == m_presenceUpdates.end())
            co_return;
        if (it->isEmpty()) {
            m_presenceUpdates.erase(it);
            co_return;
        }
        // A copy, since the queue and the map holding it can change while the writes below are
        // awaited.
        const PresenceUpdate update = it->first();
        try {
            // Thrown into the handler below, so this update is logged and dropped and the loop
            // goes on to the next one.
            if (m_ctx.database->isClosed())
                throw std::runtime_error("store closed");
            // Presences of JIDs we have no conversation with add nothing to the contact list;
            // what they said is held (in memory, for a bounded number of them) for when a
            // conversation with them begins.
            const bool known =
                (co_await guarded(tasks, m_ctx.database->getSession(bareJid))).has_value();
            if (!known) {
                // A replay that still finds no conversation leaves everything as it is, and the
                // sender stays held for a later change.
                if (!update.replayHeld) {
                    applyPresence(bareJid, update);
                    hold(bareJid);
                }
            } else if (!update.replayHeld || m_held.contains(bareJid)) {
                // This write covers all that was held. A replay queued behind it then finds the
                // sender gone from m_held and is skipped.
                m_held.removeAll(bareJid);
                // A replay carries no presence of its own, so it must only read m_resources;
                // applying it would change the recorded devices.
                const PresenceWrite w =
                    update.replayHeld ? currentPresence(bareJid) : applyPresence(bareJid, update);
                const ResourcePresence &v = w.values;
                if (w.available) {
                    co_await guarded(tasks,
                                     m_ctx.database->setSessionPresence(
                                         bareJid, true, w.clearStatus, v.show, v.standardId,
                                         v.statusText, v.birthday, v.xstatusDesc, v.xstatusId));
                } else {
                    co_await guarded(tasks,
                                     m_ctx.database->setSessionPresence(
                                         bareJid, false, false, std::nullopt, std::nullopt,
                                         std::nullopt, false, std::nullopt, std::nullopt));
                }
                co_await guarded(
                    tasks,
                    m_ctx.database->setSessionMood(bareJid, w.available ? v.mood : std::nullopt,
                                                   w.available ? v.moodText : std::nullopt));
                // Emitted after both writes, so a listener that reads the database finds the new
                // presence and mood. If either write throws, no event is sent.
                XmppEvent ev;
                ev.type = XmppEventType::presence;
                ev.peer = bareJid;
                ev.available = w.available;
                m_ctx.emitEvent(ev);
            }
        } catch (const std::exception &e) {
            m_ctx.logger->warning(QStringLiteral("[presence] store failed: %1").arg(e.what()));
        }
        // Looked up afresh, because presences of other contacts may have been added to the map
        // during the awaits and made the earlier iterator invalid. The head is removed after a
        // failure too; otherwise the same update would be tried forever.
        auto again = m_presenceUpdates.find(bareJid);
        if (again != m_presenceUpdates.end() && !again->isEmpty())
            again->removeFirst();
    }
}

} // namespace morvex
