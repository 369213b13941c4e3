/*
 * Keeps the published conversation list in step with the store and reacts to service events about
 * contacts, messages and the own presence. Lists come from a store read or from the watch; both
 * take a number from m_rosterSeq and meet in emitVisibleSessions, which drops outdated ones and
 * filters the rest before emitSessions publishes them. Service events enter at handleXmppEvent,
 * which spawns a task for each slow reaction instead of waiting for it. Since tasks interleave at
 * every co_await, conditions that may change meanwhile are tested after the wait, right before
 * they are acted on.
 */
#include "presentation/chat_bloc/chat_sessions.h"

#include "data/network/features/morvex_push.h"
#include "domain/jid_helpers.h"
#include "domain/text_bounds.h"
#include "presentation/chat_bloc/chat_bloc_rules.h"
#include "presentation/chat_bloc/open_chat.h"

namespace morvex {

// m_presenceStore is built from the member m_presenceStorage, since the parameter has been moved
// from by then. This needs m_presenceStorage to stay declared before m_presenceStore in the class.
ChatSessions::ChatSessions(ChatBlocContext &context, OpenChat &openChat, FocusProbe focusProbe,
                           std::shared_ptr<SecretStore> presenceStorage, bool takeUnownedPresence)
    : m_ctx(context), m_openChat(openChat), m_focusProbe(std::move(focusProbe)),
      m_presenceStorage(std::move(presenceStorage)), m_presenceStore(m_presenceStorage),
      m_takeUnownedPresence(takeUnownedPresence), m_rosterTimer(*context.scheduler, context.owner)
{ }

void ChatSessions::watchSessions()
{
    m_rosterWatch = m_ctx.db->watchSessions();
    // The queued connection runs the handler from the owner's event loop and not inside the
    // watch's emit, so a handler that closes the chat does not run within the watch's own call.
    // The owner as context object ends the connection when it is destroyed.
    QObject::connect(
        m_rosterWatch.get(), &SessionsWatch::changed, m_ctx.owner,
        [this](const QList<ChatSession> &list) { onRosterWatch(list); }, Qt::QueuedConnection);
}

// --- The conversation list ------------------------------------------------------------------

QCoro::Task<void> ChatSessions::hydrateFromDisk()
{
    co_await guarded(m_ctx.tasks, reloadSessions());
    // Tested after the reload has been waited for: a JID that the state holds by then is kept.
    if (!m_ctx.state->ownJid) {
        const QString own = m_ctx.ownBare();
        m_ctx.publish([&](ChatState &s) { s.ownJid = own; });
    }
}

QCoro::Task<void> ChatSessions::reloadSessions()
{
    // The number is taken before the read starts. If this read gets 5 and a watch list numbered 6
    // is shown while it waits, 5 is dropped later, although it finishes last.
    const quint64 seq = ++m_rosterSeq;
    QList<ChatSession> sessions = co_await guarded(m_ctx.tasks, m_ctx.db->getAllSessions());
    co_await guarded(m_ctx.tasks, emitVisibleSessions(std::move(sessions), seq));
}

QCoro::Task<void> ChatSessions::emitVisibleSessions(QList<ChatSession> list, quint64 seq)
{
    // This wait has to come before the test of seq: another list can be published while the
    // markers are read.
    const QStringList deleted = co_await guarded(m_ctx.tasks, m_ctx.db->deletedConversationPeers());
    // A list read earlier must not replace one read later that is already shown.
    if (seq <= m_rosterShownSeq)
        co_return;
    // From the test to the publication nothing suspends, so no other list can slip in between.
    m_rosterShownSeq = seq;
    const QSet<QString> markers(deleted.cbegin(), deleted.cend());
    emitSessions(chat_rules::visibleSessions(list, m_ctx.ownBare(), markers));
}

void ChatSessions::emitSessions(const QList<ChatSession> &list)
{
    if (m_ctx.closed)
        return;
    QList<SessionPtr> sessions;
    sessions.reserve(list.size());
    QHash<QString, SessionPtr> kept;
    for (const ChatSession &s : list) {
        SessionPtr p = internSession(s);
        kept.insert(s.remoteJid, p);
        sessions.append(std::move(p));
    }
    // Until here internSession still finds the previous list's objects. The swap then forgets
    // conversations that are no longer listed, so the cache does not outgrow the list.
    m_sessionCache = std::move(kept);
    m_ctx.publish([&](ChatState &s) {
        s.sessions = sessions;
        ++s.rosterEpoch;
    });
}

void ChatSessions::onRosterWatch(const QList<ChatSession> &list)
{
    if (m_ctx.closed)
        return;
    const quint64 seq = ++m_rosterSeq;
    if (m_ctx.xmpp->archiveSyncDepth() < 1) {
        // The list at hand is newer than one still held from the sync, so the held one is dropped
        // and not applied after it.
        cancelRosterDebounce();
        applyRosterWatch(list, seq);
        return;
    }
    // During an archive sync: at most one list per 120 ms of quiet, the newest one.
    m_pendingRoster = list;
    // The held list keeps the number of its arrival. A reload begun during the wait gets a higher
    // one and wins if it is shown first.
    m_pendingRosterSeq = seq;
    m_rosterTimer.start(ChatBlocContext::kWatchDebounce, [this] { flushRosterWatch(); });
}

void ChatSessions::applyRosterWatch(const QList<ChatSession> &list, quint64 seq)
{
    // Publication runs as its own task, while the open chat is checked against the unfiltered
    // list. A conversation hidden only by its deletion marker therefore still counts as present
    // here. An empty list never closes the chat.
    m_ctx.tasks.spawn("[chat] sessions", emitVisibleSessions(list, seq));
    if (!m_ctx.state->activeChatJid || list.isEmpty())
        return;
    const QString open = *m_ctx.state->activeChatJid;
    const bool present = std::any_of(list.cbegin(), list.cend(),
                                     [&](const ChatSession &s) { return s.remoteJid == open; });
    // Absence closes the chat only once it has been listed. A chat opened before its conversation
    // is stored stays open through lists that lack it; after one list that has it, the next that
    // lacks it closes it.
    if (present)
        m_ctx.openChatListed = true;
    else if (m_ctx.openChatListed)
        m_openChat.closeChat();
}

void ChatSessions::flushRosterWatch()
{
    m_rosterTimer.cancel();
    // Emptying the member first means a second flush, by the timer or by a direct call, finds
    // nothing to apply.
    auto pending = std::exchange(m_pendingRoster, std::nullopt);
    if (pending)
        applyRosterWatch(*pending, m_pendingRosterSeq);
}

void ChatSessions::cancelRosterDebounce()
{
    m_rosterTimer.cancel();
    m_pendingRoster.reset();
}

SessionPtr ChatSessions::internSession(const ChatSession &s)
{
    // The whole record is compared, not just its JID. A changed conversation gets a new object,
    // and states published earlier keep the old one untouched.
    auto it = m_sessionCache.find(s.remoteJid);
    if (it != m_sessionCache.end() && **it == s)
        return *it;
    auto ptr = std::make_shared<const ChatSession>(s);
    m_sessionCache.insert(s.remoteJid, ptr);
    return ptr;
}

// --- Service events -------------------------------------------------------------------------

void ChatSessions::handleXmppEvent(const XmppEvent &event)
{
    switch (event.type) {
    case XmppEventType::presence:
        // The handler takes its event by value, because it suspends and the reference passed in
        // here may be gone when it resumes.
        m_ctx.tasks.spawn("[chat] presence", handlePresenceEvent(event));
        break;
    case XmppEventType::subscriptionGranted:
        m_ctx.tasks.spawn("[chat] restore presence", restoreOwnPresence());
        // A grant without a peer still restores the own presence; only the retry needs to know
        // whom to send to.
        if (event.peer && !event.peer->isEmpty())
            m_ctx.tasks.spawn("[chat] retry outbound", maybeRetryOutboundForPeer(*event.peer));
        break;
    case XmppEventType::message:
        m_ctx.tasks.spawn("[chat] notify", maybeLocalPush(event));
        maybeNudgeSignal(event);
        break;
    default:
        break;
    }
}

// --- Own presence ---------------------------------------------------------------------------

void ChatSessions::broadcastPresence(const StoredPresence &p)
{
    m_ctx.xmpp->broadcastStatus(chat_rules::presenceShow(p.standardId), p.standardId, p.xStatus,
                                p.birthday, p.xstatusDesc, p.xstatusId);
}

QCoro::Task<void> ChatSessions::setOwnPresence(SetOwnPresence request)
{
    m_ownPresence.standardId = request.standardId;
    m_ownPresence.xStatus = request.xStatus;
    m_ownPresence.birthday = request.birthday;
    m_ownPresence.xstatusId = request.xstatusId;
    m_ownPresence.xstatusDesc = request.xstatusDesc;
    // Saving, broadcasting and publishing share this one copy, so a later change of m_ownPresence
    // cannot mix into them. The save is spawned, so neither of the others waits for it.
    const StoredPresence snapshot = m_ownPresence.snapshot();
    m_ctx.tasks.spawn("[chat] save presence", m_presenceStore.save(snapshot, m_ctx.ownBare()));
    broadcastPresence(snapshot);
    m_ctx.publish(
        [&](ChatState &s) { s.ownPresence = std::make_shared<const StoredPresence>(snapshot); });
    // Nothing above suspends; this statement is what makes the function a coroutine.
    co_return;
}

QCoro::Task<void> ChatSessions::restoreOwnPresence()
{
    const StoredPresence stored = co_await guarded(
        m_ctx.tasks, m_presenceStore.loadFor(m_ctx.ownBare(), m_takeUnownedPresence));
    const bool empty = chat_rules::isEmptyPresence(stored);
    m_ownPresence.loadFrom(empty ? StoredPresence::empty() : stored);
    const StoredPresence snapshot = m_ownPresence.snapshot();
    m_ctx.publish(
        [&](ChatState &s) { s.ownPresence = std::make_shared<const StoredPresence>(snapshot); });
    // An empty presence is published to the views but not broadcast.
    if (!empty)
        broadcastPresence(snapshot);
}

// --- Presence events and pending deliveries -------------------------------------------------

QCoro::Task<void> ChatSessions::handlePresenceEvent(XmppEvent event)
{
    // The list is reloaded for every presence event, including those of the own account and of
    // peers going offline. Only an available other peer gets further, to the deliveries.
    co_await guarded(m_ctx.tasks, reloadSessions());
    if (!event.peer || event.peer->isEmpty() || !event.available || m_ctx.xmpp->isSelf(*event.peer))
        co_return;
    const QString peer = bareJid(*event.peer);
    const bool open = m_ctx.isOpen(peer);
    const bool pendingKey = co_await guarded(m_ctx.tasks, m_ctx.db->hasPendingPeerDelivery(peer));
    // An open chat or a pending key delivery is reason enough to retry. The query for outbound
    // messages is made only when both are lacking, and without any of the three the work ends
    // here.
    if (!open && !pendingKey) {
        const bool pendingOut =
            co_await guarded(m_ctx.tasks, m_ctx.db->hasOutboundPendingForPeer(peer));
        if (!pendingOut)
            co_return;
    }
    co_await guarded(m_ctx.tasks, maybeRetryOutboundForPeer(peer));
}

QCoro::Task<void> ChatSessions::maybeRetryOutboundForPeer(QString peer,
                                                          std::optional<qint64> selectGen)
{
    if (m_ctx.xmpp->isSelf(peer))
        co_return;
    const bool outbound = co_await guarded(m_ctx.tasks, m_ctx.db->hasOutboundPendingForPeer(peer));
    const bool pendingKey = co_await guarded(m_ctx.tasks, m_ctx.db->hasPendingPeerDelivery(peer));
    // The key is requested only when something waits for it, whereas the flush below is called in
    // either case.
    if (outbound || pendingKey) {
        co_await guarded(m_ctx.tasks, m_ctx.xmpp->ensurePeerKey(peer));
    }
    // Tested after the waits, during which the user may have moved on: with selectGen 4 and a
    // current generation of 5, nothing is flushed. Callers that pass no selectGen are not bound to
    // a selection.
    if (selectGen && *selectGen != m_ctx.selectGeneration)
        co_return;
    co_await guarded(m_ctx.tasks, m_ctx.xmpp->flushPendingForPeer(peer));
}

// --- Nudges and local notifications ---------------------------------------------------------

void ChatSessions::maybeNudgeSignal(const XmppEvent &event)
{
    // raisesNudge must accept only events that carry a peer, because the peer is dereferenced
    // next. mayNotify below is relied on in the same way.
    if (!chat_rules::raisesNudge(event))
        return;
    const QString peer = bareJid(*event.peer);
    const bool open = m_ctx.isOpen(peer);
    // The counters grow even when the same peer nudges twice, which the unchanged JID alone would
    // not show.
    m_ctx.publish([&](ChatState &s) {
        s.nudgeSignalJid = peer;
        ++s.nudgeSignalEpoch;
        if (open)
            s.nudgeViewportEpoch = safeNudgeViewportEpoch(s) + 1;
    });
}

QCoro::Task<void> ChatSessions::maybeLocalPush(XmppEvent event)
{
    if (!chat_rules::mayNotify(event, m_ctx.xmpp->inBackgroundSync()) || !m_desktopNotifs)
        co_return;
    const QString peer = bareJid(*event.peer);
    // The probe is asked only when the sender's chat is open; otherwise this value stands.
    bool focused = true;
    if (m_ctx.isOpen(peer) && m_focusProbe) {
        try {
            focused = (co_await guarded(m_ctx.tasks, m_focusProbe())).value_or(true);
        } catch (const ScopeClosed &) {
            // The end of the scope must pass through. The catch-all below would swallow it and let
            // the task carry on with a context that is closing.
            throw;
        } catch (...) {
            focused = true;
        }
    }
    // The open chat is read again here, since it may have changed while the probe was answering.
    if (chat_rules::chatInView(peer, m_ctx.state->activeChatJid, focused))
        co_return;
    // Only visible conversations are found. A sender without one is titled by the local part of
    // the JID.
    const SessionPtr session = m_ctx.state->sessionFor(peer);
    const QString title = session ? displayLabel(session->displayName, peer) : localpart(peer);
    // The notification draws the peer's texts: direction controls as marks, a long body cut.
    const QString body = boundedText(MorvexPush::previewBody(event.body, event.mediaMime),
                                     chat_rules::kNotificationBodyMax);
    co_await guarded(m_ctx.tasks,
                     MorvexPush::showLocal(inertBidiText(title), inertBidiText(body), peer,
                                           chat_rules::notificationId(event)));
}

} // namespace morvex
