// ChatBloc: the conversation list, the own presence, presence events, nudge signals and local
// notifications.

#include "presentation/chat_bloc/chat_bloc.h"

#include "data/network/features/morvex_push.h"
#include "domain/jid_helpers.h"
#include "domain/text_bounds.h"
#include "presentation/chat_bloc/chat_bloc_rules.h"

namespace morvex {

// --- The conversation list ------------------------------------------------------------------

QCoro::Task<void> ChatBloc::hydrateFromDisk()
{
    co_await guarded(m_tasks, reloadSessions());
    if (!m_state->ownJid) {
        const QString own = ownBare();
        publish([&](ChatState &s) { s.ownJid = own; });
    }
}

QCoro::Task<void> ChatBloc::reloadSessions()
{
    const quint64 seq = ++m_rosterSeq;
    QList<ChatSession> sessions = co_await guarded(m_tasks, m_db->getAllSessions());
    co_await guarded(m_tasks, emitVisibleSessions(std::move(sessions), seq));
}

QCoro::Task<void> ChatBloc::emitVisibleSessions(QList<ChatSession> list, quint64 seq)
{
    const QStringList deleted = co_await guarded(m_tasks, m_db->deletedConversationPeers());
    // A list read earlier must not replace one read later that is already shown.
    if (seq <= m_rosterShownSeq)
        co_return;
    m_rosterShownSeq = seq;
    const QSet<QString> markers(deleted.cbegin(), deleted.cend());
    emitSessions(chat_rules::visibleSessions(list, ownBare(), markers));
}

void ChatBloc::emitSessions(const QList<ChatSession> &list)
{
    if (m_closed)
        return;
    QList<SessionPtr> sessions;
    sessions.reserve(list.size());
    QHash<QString, SessionPtr> kept;
    for (const ChatSession &s : list) {
        SessionPtr p = internSession(s);
        kept.insert(s.remoteJid, p);
        sessions.append(std::move(p));
    }
    m_sessionCache = std::move(kept);
    publish([&](ChatState &s) {
        s.sessions = sessions;
        ++s.rosterEpoch;
    });
}

void ChatBloc::onRosterWatch(const QList<ChatSession> &list)
{
    if (m_closed)
        return;
    const quint64 seq = ++m_rosterSeq;
    if (m_xmpp->archiveSyncDepth() < 1) {
        cancelRosterDebounce();
        applyRosterWatch(list, seq);
        return;
    }
    // During an archive sync: at most one list per 120 ms of quiet, the newest one.
    m_pendingRoster = list;
    m_pendingRosterSeq = seq;
    m_rosterTimer.start(kWatchDebounce, [this] { flushRosterWatch(); });
}

void ChatBloc::applyRosterWatch(const QList<ChatSession> &list, quint64 seq)
{
    m_tasks.spawn("[chat] sessions", emitVisibleSessions(list, seq));
    if (!m_state->activeChatJid || list.isEmpty())
        return;
    const QString open = *m_state->activeChatJid;
    const bool present = std::any_of(list.cbegin(), list.cend(),
                                     [&](const ChatSession &s) { return s.remoteJid == open; });
    if (present)
        m_openChatListed = true;
    else if (m_openChatListed)
        closeChat();
}

void ChatBloc::flushRosterWatch()
{
    m_rosterTimer.cancel();
    auto pending = std::exchange(m_pendingRoster, std::nullopt);
    if (pending)
        applyRosterWatch(*pending, m_pendingRosterSeq);
}

void ChatBloc::cancelRosterDebounce()
{
    m_rosterTimer.cancel();
    m_pendingRoster.reset();
}

// --- Service events -------------------------------------------------------------------------

void ChatBloc::handleXmppEvent(const XmppEvent &event)
{
    switch (event.type) {
    case XmppEventType::presence:
        m_tasks.spawn("[chat] presence", handlePresenceEvent(event));
        break;
    case XmppEventType::subscriptionGranted:
        m_tasks.spawn("[chat] restore presence", restoreOwnPresence());
        if (event.peer && !event.peer->isEmpty())
            m_tasks.spawn("[chat] retry outbound", maybeRetryOutboundForPeer(*event.peer));
        break;
    case XmppEventType::message:
        m_tasks.spawn("[chat] notify", maybeLocalPush(event));
        maybeNudgeSignal(event);
        break;
    default:
        break;
    }
}

// --- Own presence ---------------------------------------------------------------------------

void ChatBloc::broadcastPresence(const StoredPresence &p)
{
    m_xmpp->broadcastStatus(chat_rules::presenceShow(p.standardId), p.standardId, p.xStatus,
                            p.birthday, p.xstatusDesc, p.xstatusId);
}

QCoro::Task<void> ChatBloc::setOwnPresence(SetOwnPresence request)
{
    m_ownPresence.standardId = request.standardId;
    m_ownPresence.xStatus = request.xStatus;
    m_ownPresence.birthday = request.birthday;
    m_ownPresence.xstatusId = request.xstatusId;
    m_ownPresence.xstatusDesc = request.xstatusDesc;
    const StoredPresence snapshot = m_ownPresence.snapshot();
    m_tasks.spawn("[chat] save presence", m_presenceStore.save(snapshot, ownBare()));
    broadcastPresence(snapshot);
    publish(
        [&](ChatState &s) { s.ownPresence = std::make_shared<const StoredPresence>(snapshot); });
    co_return;
}

QCoro::Task<void> ChatBloc::restoreOwnPresence()
{
    const StoredPresence stored =
        co_await guarded(m_tasks, m_presenceStore.loadFor(ownBare(), m_takeUnownedPresence));
    const bool empty = chat_rules::isEmptyPresence(stored);
    m_ownPresence.loadFrom(empty ? StoredPresence::empty() : stored);
    const StoredPresence snapshot = m_ownPresence.snapshot();
    publish(
        [&](ChatState &s) { s.ownPresence = std::make_shared<const StoredPresence>(snapshot); });
    if (!empty)
        broadcastPresence(snapshot);
}

// --- Presence events and pending deliveries -------------------------------------------------

QCoro::Task<void> ChatBloc::handlePresenceEvent(XmppEvent event)
{
    co_await guarded(m_tasks, reloadSessions());
    if (!event.peer || event.peer->isEmpty() || !event.available || m_xmpp->isSelf(*event.peer))
        co_return;
    const QString peer = bareJid(*event.peer);
    const bool open = isOpen(peer);
    const bool pendingKey = co_await guarded(m_tasks, m_db->hasPendingPeerDelivery(peer));
    if (!open && !pendingKey) {
        const bool pendingOut = co_await guarded(m_tasks, m_db->hasOutboundPendingForPeer(peer));
        if (!pendingOut)
            co_return;
    }
    co_await guarded(m_tasks, maybeRetryOutboundForPeer(peer));
}

QCoro::Task<void> ChatBloc::maybeRetryOutboundForPeer(QString peer, std::optional<qint64> selectGen)
{
    if (m_xmpp->isSelf(peer))
        co_return;
    const bool outbound = co_await guarded(m_tasks, m_db->hasOutboundPendingForPeer(peer));
    const bool pendingKey = co_await guarded(m_tasks, m_db->hasPendingPeerDelivery(peer));
    if (outbound || pendingKey) {
        co_await guarded(m_tasks, m_xmpp->ensurePeerKey(peer));
    }
    if (selectGen && *selectGen != m_selectGeneration)
        co_return;
    co_await guarded(m_tasks, m_xmpp->flushPendingForPeer(peer));
}

// --- Nudges and local notifications ---------------------------------------------------------

void ChatBloc::maybeNudgeSignal(const XmppEvent &event)
{
    if (!chat_rules::raisesNudge(event))
        return;
    const QString peer = bareJid(*event.peer);
    const bool open = isOpen(peer);
    publish([&](ChatState &s) {
        s.nudgeSignalJid = peer;
        ++s.nudgeSignalEpoch;
        if (open)
            s.nudgeViewportEpoch = safeNudgeViewportEpoch(s) + 1;
    });
}

QCoro::Task<void> ChatBloc::maybeLocalPush(XmppEvent event)
{
    if (!chat_rules::mayNotify(event, m_xmpp->inBackgroundSync()) || !m_desktopNotifs)
        co_return;
    const QString peer = bareJid(*event.peer);
    bool focused = true;
    if (isOpen(peer) && m_focusProbe) {
        try {
            focused = (co_await guarded(m_tasks, m_focusProbe())).value_or(true);
        } catch (const ScopeClosed &) {
            throw;
        } catch (...) {
            focused = true;
        }
    }
    if (chat_rules::chatInView(peer, m_state->activeChatJid, focused))
        co_return;
    const SessionPtr session = m_state->sessionFor(peer);
    const QString title = session ? displayLabel(session->displayName, peer) : localpart(peer);
    // The notification draws the peer's texts: direction controls as marks, a long body cut.
    const QString body = boundedText(MorvexPush::previewBody(event.body, event.mediaMime),
                                     chat_rules::kNotificationBodyMax);
    co_await guarded(m_tasks,
                     MorvexPush::showLocal(inertBidiText(title), inertBidiText(body), peer,
                                           chat_rules::notificationId(event)));
}

} // namespace morvex
