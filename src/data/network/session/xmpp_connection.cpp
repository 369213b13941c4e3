/*
 * Turns the client's transport signals into session state and decides when to dial again.
 * connect() builds the client on its first run and starts the key hydration; a negotiated stream
 * goes out through a hook, and the owner answers with sessionStarted(), which marks the session
 * ready and releases the waiters. A loss or failure goes through onTransport(), which ends the
 * session and may schedule another attempt. stop() sets m_disconnected and nothing here clears it,
 * so connect(), retryConnect() and onSystemResume() return at once from then on.
 */
#include "data/network/session/xmpp_connection.h"

#include "data/network/stanzas/carbons.h"
#include "data/network/stanzas/namespaces.h"
#include "xmpp/client.h"
#include "xmpp/stanza.h"

#include <QUuid>

#include <algorithm>

namespace morvex {

using namespace std::chrono_literals;

namespace {

constexpr qint64 kResumeDebounceMs = 2000;
constexpr qint64 kResumeLossWindowMs = 3000;
constexpr auto kResumeCheck = 500ms;

} // namespace

XmppConnection::XmppConnection(Setup setup, Hooks hooks)
    : m_setup(std::move(setup)), m_hooks(std::move(hooks)),
      m_reconnectTimer(m_setup.scheduler, m_setup.owner),
      m_resumeCheckTimer(m_setup.scheduler, m_setup.owner)
{
    m_sessionCompleter = new Completer(m_setup.owner);
    // Nothing to wait for until a session starts them.
    m_ownKeyInit = new Completer(m_setup.owner);
    m_ownKeyInit->complete();
    m_cryptoHydration = new Completer(m_setup.owner);
    m_cryptoHydration->complete();
}

QString XmppConnection::newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

void XmppConnection::initialize()
{
    if (m_initialized)
        return;
    m_initialized = true;
    // Eight characters of a random UUID serve as the resource. It is chosen once with the client,
    // so reconnects keep the same full JID.
    const QString resource = newId().left(8);
    const QString fullJid = m_setup.jid + QLatin1Char('/') + resource;
    m_client = std::make_unique<xmpp::Client>(m_setup.host, m_setup.dataDir, fullJid,
                                              m_setup.logger, m_setup.password, &m_setup.scheduler);
    if (m_setup.configureClient)
        m_setup.configureClient(*m_client);

    QObject::connect(m_client.get(), &xmpp::Client::streamNegotiated, m_setup.owner,
                     [this](bool resumed) {
                         // With a stream negotiated, the pending resume check must not report
                         // reconnecting any more.
                         m_resumeCheckTimer.cancel();
                         m_hooks.streamNegotiated(resumed);
                     });
    QObject::connect(m_client.get(), &xmpp::Client::state, m_setup.owner,
                     [this](xmpp::Client::TransportState s) {
                         switch (s) {
                         case xmpp::Client::TransportState::ConnectionLost:
                             onTransport(Transport::Lost);
                             break;
                         case xmpp::Client::TransportState::ConnectionFailed:
                             onTransport(Transport::Failed);
                             break;
                         default:
                             break;
                         }
                     });
    m_hooks.clientMade(*m_client);
}

void XmppConnection::connect()
{
    if (m_disconnected)
        return;
    initialize();
    setSessionReady(false);
    m_reconnectAttempt = 0;
    m_cryptoHydration = new Completer(m_setup.owner);
    {
        // A copy of the pointer, because m_cryptoHydration may already name a newer completer when
        // the hook finishes.
        QPointer<Completer> done = m_cryptoHydration;
        const auto self = m_setup.tasks.guard(this);
        auto hydrate = [](GuardedPtr<XmppConnection> self,
                          QPointer<Completer> done) -> QCoro::Task<void> {
            co_await guarded(self, self->m_hooks.hydrateCrypto());
            // A child of the service, replaced (never deleted) by the next connect.
            done->complete();
        };
        m_setup.tasks.spawn("[crypto] hydrate", hydrate(self, done));
    }
    m_hooks.emitState(XmppEventType::reconnecting);
    m_client->connect();
}

void XmppConnection::stop()
{
    m_disconnected = true;
    m_reconnectTimer.cancel();
    m_resumeCheckTimer.cancel();
    m_reconnectAttempt = 0;
    setSessionReady(false);
}

void XmppConnection::retryConnect()
{
    if (!m_initialized || m_disconnected)
        return;
    m_reconnectTimer.cancel();
    m_reconnectAttempt = 0;
    m_hooks.emitState(XmppEventType::reconnecting);
    m_client->connect();
}

void XmppConnection::onSystemResume()
{
    if (!m_initialized || m_setup.inBackgroundSync || m_disconnected)
        return;
    const qint64 t = m_setup.scheduler.monotonicMs();
    // After a resume taken at 10000 ms, one at 11500 is ignored. The ignored one does not move
    // m_lastResumeAt, so one at 12000 is taken again.
    if (m_lastResumeAt && t - *m_lastResumeAt < kResumeDebounceMs)
        return;
    m_lastResumeAt = t;
    m_reconnectTimer.cancel();
    m_reconnectAttempt = 0;
    m_resumeCheckTimer.cancel();
    if (m_sessionReady) {
        // A ready session may have survived the sleep, so reconnecting is reported only if it has
        // ended 500 ms later. Without a session it is reported at once.
        m_resumeCheckTimer.start(kResumeCheck, [this]() {
            if (!m_sessionReady)
                m_hooks.emitState(XmppEventType::reconnecting);
        });
    } else {
        m_hooks.emitState(XmppEventType::reconnecting);
    }
    m_hooks.resumed();
    m_client->connect();
}

void XmppConnection::setSessionReady(bool ready)
{
    if (ready) {
        m_sessionReady = true;
        m_sessionReadyAt = m_setup.scheduler.nowMs();
        if (m_sessionCompleter)
            m_sessionCompleter->complete();
        return;
    }
    m_sessionReady = false;
    m_sessionReadyAt.reset();
    // Only a completed completer is replaced. Waiters for a session that has not come yet stay on
    // the same one and are released by the next start.
    if (m_sessionCompleter && m_sessionCompleter->isCompleted()) {
        m_sessionCompleter->deleteLater();
        m_sessionCompleter = new Completer(m_setup.owner);
    }
    m_hooks.sessionEnded();
}

QCoro::Task<void> XmppConnection::waitForSession()
{
    // The session can end again between completion and this coroutine's next step; the loop then
    // waits on the new completer.
    while (!m_sessionReady) {
        const bool ok = co_await guarded(
            m_setup.tasks, waitForCompleter(m_sessionCompleter, m_setup.scheduler, -1ms));
        if (!ok)
            co_return;
    }
}

void XmppConnection::sessionStarted()
{
    setSessionReady(true);
    m_reconnectAttempt = 0;
    m_client->sendRaw(xmpp::Presence().element());
    enableCarbons();
}

QPointer<Completer> XmppConnection::beginOwnKeyInit()
{
    m_ownKeyInit = new Completer(m_setup.owner);
    return m_ownKeyInit;
}

void XmppConnection::onTransport(Transport t)
{
    m_hooks.emitState(XmppEventType::disconnected);
    m_hooks.transportDown();
    // Read before setSessionReady(false) clears it, as the choice below depends on it.
    const bool wasReady = m_sessionReady;
    setSessionReady(false);
    if (m_disconnected)
        return;
    if (wasReady) {
        // onSystemResume() has already told the client to connect, so losing the old link within 3
        // s of it starts no second attempt.
        if (t == Transport::Lost && m_lastResumeAt &&
            m_setup.scheduler.monotonicMs() - *m_lastResumeAt < kResumeLossWindowMs)
            return;
        scheduleReconnect();
        return;
    }
    if (m_initialized && !m_setup.inBackgroundSync)
        scheduleReconnect();
}

void XmppConnection::scheduleReconnect()
{
    m_reconnectTimer.cancel();
    const int n = m_reconnectAttempt;
    m_reconnectAttempt = n + 1;
    // The delay doubles from 2 s: n = 0, 1, 2, 3 give 2000, 4000, 8000 and 16000 ms, and n = 4
    // gives 32000, cut to 30000. Capping the shift at 6 keeps the value in range however long an
    // outage lasts.
    const qint64 delay = std::clamp<qint64>(2000LL << std::min(n, 6), 2000, 30000);
    m_hooks.emitState(XmppEventType::reconnecting);
    m_reconnectTimer.start(std::chrono::milliseconds(delay), [this, n, delay]() {
        m_setup.logger->debug(
            QStringLiteral("[reconnect] attempt %1 after %2ms").arg(n).arg(delay));
        if (m_client)
            m_client->connect();
    });
}

void XmppConnection::enableCarbons()
{
    m_client->sendRaw(stanzas::carbons::enableRequest(newId()));
}

} // namespace morvex
