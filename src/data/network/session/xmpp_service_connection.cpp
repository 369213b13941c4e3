// The service's connection: connect and disconnect, the session flow, reconnection and resume
// from sleep.
#include "data/network/session/xmpp_service.h"
#include "data/network/stanzas/namespaces.h"

#include "async/scheduler.h"
#include "xmpp/client.h"
#include "xmpp/stanza.h"

#include <algorithm>

namespace morvex {

using namespace std::chrono_literals;

namespace {

// Resumes closer together than this count as one; the interval runs from the last resume that was
// acted on, not from the last one ignored.
constexpr qint64 kResumeDebounceMs = 2000;
// Time after a resume in which a lost link is put down to the sleep itself, for which
// onSystemResume has already asked the client to connect.
constexpr qint64 kResumeLossWindowMs = 3000;
constexpr auto kResumeCheck = 500ms;

} // namespace

// Starts a connection attempt and returns without waiting for the session; callers that need it
// use waitUntilSession. Key hydration runs as its own task, so a slow key store does not hold up
// the client.
QCoro::Task<void> XmppService::connect()
{
    if (m_disconnected)
        co_return;
    initialize();
    setSessionReady(false);
    m_reconnectAttempt = 0;
    m_cryptoHydration = new Completer(this);
    {
        QPointer<Completer> done = m_cryptoHydration;
        const auto self = m_tasks.guard(this);
        auto hydrate = [](GuardedPtr<XmppService> self,
                          QPointer<Completer> done) -> QCoro::Task<void> {
            co_await guarded(self, self->m_keys.hydrateLocalCrypto());
            // A child of the service, replaced (never deleted) by the next connect.
            done->complete();
        };
        m_tasks.spawn("[crypto] hydrate", hydrate(self, done));
    }
    emitState(XmppEventType::reconnecting);
    m_client->connect();
    co_return;
}

QCoro::Task<void> XmppService::disconnect()
{
    return answerWhenClosed(closeStream());
}

// Stops the timers first, then the stream, then the tasks. The tasks close last because the
// client's disconnect is itself awaited under their guard.
QCoro::Task<void> XmppService::closeStream()
{
    // Set before the stream closes, so that the transport event this causes returns from
    // onTransport without scheduling a reconnect.
    m_disconnected = true;
    m_reconnectTimer.cancel();
    m_resumeCheckTimer.cancel();
    m_reconnectAttempt = 0;
    setSessionReady(false);
    m_incoming.cancelComposingTimers();
    if (m_initialized && m_client)
        co_await guarded(m_tasks, m_client->disconnect());
    // Work still running stops at its next step; callers awaiting it are released.
    m_tasks.close();
}

void XmppService::retryConnect()
{
    if (!m_initialized || m_disconnected)
        return;
    m_reconnectTimer.cancel();
    m_reconnectAttempt = 0;
    emitState(XmppEventType::reconnecting);
    m_client->connect();
}

void XmppService::onSystemResume()
{
    if (!m_initialized || m_inBackgroundSync || m_disconnected)
        return;
    const qint64 t = m_scheduler->monotonicMs();
    // With a resume accepted at 10000, one at 11500 is dropped and one at 12000 is accepted.
    if (m_lastResumeAt && t - *m_lastResumeAt < kResumeDebounceMs)
        return;
    m_lastResumeAt = t;
    m_reconnectTimer.cancel();
    m_reconnectAttempt = 0;
    m_resumeCheckTimer.cancel();
    if (m_sessionReady) {
        // The session may have survived the sleep, so the reconnecting state is held back for 500
        // ms and shown only if the session has dropped by then. onStreamNegotiated cancels the
        // check.
        m_resumeCheckTimer.start(kResumeCheck, [this]() {
            if (!m_sessionReady)
                emitState(XmppEventType::reconnecting);
        });
    } else {
        emitState(XmppEventType::reconnecting);
    }
    m_tasks.spawn("[push] inbox", ingestPushInbox());
    m_client->connect();
}

void XmppService::setSessionReady(bool ready)
{
    if (ready) {
        m_sessionReady = true;
        m_sessionReadyAt = now();
        if (m_sessionCompleter)
            m_sessionCompleter->complete();
        return;
    }
    m_sessionReady = false;
    m_sessionReadyAt.reset();
    // Only a completed completer is replaced. One still pending keeps its waiters, and the next
    // ready session releases them.
    if (m_sessionCompleter && m_sessionCompleter->isCompleted()) {
        m_sessionCompleter->deleteLater();
        m_sessionCompleter = new Completer(this);
    }
    m_delivery.resetSession();
}

QCoro::Task<void> XmppService::waitUntilSession()
{
    return answerWhenClosed(waitForSession());
}

QCoro::Task<void> XmppService::waitForSession()
{
    // Readiness is checked again after each wait, because the session can drop between the
    // completion and this coroutine's turn to run.
    while (!m_sessionReady) {
        const bool ok =
            co_await guarded(m_tasks, waitForCompleter(m_sessionCompleter, *m_scheduler, -1ms));
        if (!ok)
            co_return;
    }
}

void XmppService::onStreamNegotiated()
{
    m_resumeCheckTimer.cancel();
    // What was queued while the link was down leaves before anything sent from now on.
    const QPointer<Completer> queueRead = m_delivery.holdSendsForQueue();
    // Comes after holdSendsForQueue: this call wakes those waiting for the session, and their
    // sends must find the hold already in place.
    setSessionReady(true);
    m_reconnectAttempt = 0;
    m_client->sendRaw(xmpp::Presence().element());
    enableCarbons();
    m_tasks.spawn("[roster] subscriptions", bootstrapSubscriptions());
    emitState(XmppEventType::connected);

    m_ownKeyInit = new Completer(this);
    QPointer<Completer> ownKey = m_ownKeyInit;
    const auto self = m_tasks.guard(this);
    auto setup = [](GuardedPtr<XmppService> self, QPointer<Completer> ownKey) -> QCoro::Task<void> {
        co_await guarded(self, self->m_keys.initOwnKey());
        // A child of the service, replaced (never deleted) by the next stream.
        ownKey->complete();
    };
    m_tasks.spawn("[keys] own key", setup(self, ownKey));
    // The queue at once: the follow-up below can take long (the archive catch-up).
    m_tasks.spawn("[flush] queue", m_delivery.flushPending(queueRead));
    m_tasks.spawn("[session] follow-up", followUp(ownKey));
}

// The slow part of a session start, strictly in sequence: own key, conversation deletions,
// pruning, then history. Deletions come before the archive so that pruning works on the current
// set. The last flush picks up what is still pending after the catch-up.
QCoro::Task<void> XmppService::followUp(QPointer<Completer> ownKey)
{
    co_await guarded(m_tasks, waitForCompleter(ownKey, *m_scheduler, -1ms));
    co_await guarded(m_tasks, m_deletion.syncDeletedConversationsFromServer());
    // The store can be closed while the steps above are suspended.
    if (m_database->isClosed())
        co_return;
    co_await guarded(m_tasks, m_database->pruneTombstonedSessions());
    co_await guarded(m_tasks, m_archive.syncHistory());
    m_tasks.spawn("[keys] roster prefetch", m_keys.prefetchRosterPeerKeys());
    m_tasks.spawn("[flush] session start", m_delivery.flushPending());
}

void XmppService::onTransport(Transport t)
{
    emitState(XmppEventType::disconnected);
    m_incoming.cancelComposingTimers();
    if (!m_database->isClosed())
        m_tasks.spawn("[store] clear typing", m_database->clearStaleComposing());
    // Read before setSessionReady clears it, since the choice below depends on whether a working
    // session was lost or an attempt failed.
    const bool wasReady = m_sessionReady;
    setSessionReady(false);
    if (m_disconnected)
        return;
    if (wasReady) {
        // No timer is started here because the resume already called connect. If that attempt
        // fails too, the session is no longer ready and the branch below schedules the retry.
        if (t == Transport::Lost && m_lastResumeAt &&
            m_scheduler->monotonicMs() - *m_lastResumeAt < kResumeLossWindowMs)
            return;
        scheduleReconnect();
        return;
    }
    if (m_initialized && !m_inBackgroundSync)
        scheduleReconnect();
}

void XmppService::scheduleReconnect()
{
    m_reconnectTimer.cancel();
    const int n = m_reconnectAttempt;
    m_reconnectAttempt = n + 1;
    // The delay doubles from 2 s up to a cap: attempts 0 to 3 wait 2000, 4000, 8000 and 16000 ms,
    // and attempt 4 would give 32000 but is held at 30000. Limiting the shift to 6 keeps it in
    // range however high the counter goes.
    const qint64 delay = std::clamp<qint64>(2000LL << std::min(n, 6), 2000, 30000);
    emitState(XmppEventType::reconnecting);
    m_reconnectTimer.start(std::chrono::milliseconds(delay), [this, n, delay]() {
        m_logger->debug(QStringLiteral("[reconnect] attempt %1 after %2ms").arg(n).arg(delay));
        if (m_client)
            m_client->connect();
    });
}

// Sent on every negotiated stream, since the server keeps carbons per session and a new one starts
// without them.
void XmppService::enableCarbons()
{
    m_client->sendRaw(xmpp::Iq(xmpp::Iq::Type::Set, newId(),
                               xmpp::XmlElement(QStringLiteral("enable"), ns::carbons))
                          .element());
}

} // namespace morvex
