#pragma once

// The connection of one login: the XMPP client (made at the first connect), the session flags
// and completers the concerns wait on, reconnection with back-off and the check after a resume
// from sleep. What a negotiated stream sets off is the service's: it gets each stream through
// Hooks::streamNegotiated and starts the session with sessionStarted().

#include "async/completer.h"
#include "async/scheduler.h"
#include "async/task_scope.h"
#include "data/network/xmpp_event.h"
#include "xmpp/logger.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace morvex {

namespace xmpp {
class Client;
} // namespace xmpp

class XmppConnection {
public:
    struct Setup {
        TaskScope &tasks;
        Scheduler &scheduler;
        std::shared_ptr<xmpp::Logger> logger;
        // The service: parent of the completers, context of the timers and the client's signals.
        QObject *owner;
        QString host;
        QString dataDir;
        QString jid;
        QString password;
        // Test-only: adjusts the client after it is made.
        std::function<void(xmpp::Client &)> configureClient;
        // The service's background-sync state: no reconnect or resume check during one.
        const bool &inBackgroundSync;
    };
    struct Hooks {
        // Emits on XmppService::state() in a later turn.
        std::function<void(XmppEventType type)> emitState;
        // The client was just made: connects its stanzas and acknowledgements to the concerns.
        std::function<void(xmpp::Client &client)> clientMade;
        // Loads the stored keys at each connect; cryptoHydration() completes after it.
        std::function<QCoro::Task<void>()> hydrateCrypto;
        // A stream was negotiated (resumed: the stream of the last session goes on).
        std::function<void(bool resumed)> streamNegotiated;
        // The transport went down, before the session is ended.
        std::function<void()> transportDown;
        // Every end of a session (also at connect and close, when none was running).
        std::function<void()> sessionEnded;
        // Back from sleep, just before the client connects again.
        std::function<void()> resumed;
    };

    XmppConnection(Setup setup, Hooks hooks);
    XmppConnection(const XmppConnection &) = delete;
    XmppConnection &operator=(const XmppConnection &) = delete;

    // Makes the client at the first call, then connects it; the outcome arrives on the state hook.
    void connect();
    // Ends the session and the timers; afterwards nothing connects again (the client is closed by
    // the caller).
    void stop();
    void retryConnect();
    void onSystemResume();
    // The session of a negotiated stream starts: ready, initial presence, carbons.
    void sessionStarted();
    // A new completer for the own-key setup of this stream (the last one is left to its waiters).
    QPointer<Completer> beginOwnKeyInit();
    // Completes when the session is ready (no time limit of its own).
    QCoro::Task<void> waitForSession();

    // References, so that the concerns can keep them.
    const std::unique_ptr<xmpp::Client> &client() const { return m_client; }
    const bool &initialized() const { return m_initialized; }
    const bool &disconnected() const { return m_disconnected; }
    const bool &sessionReady() const { return m_sessionReady; }
    const std::optional<qint64> &sessionReadyAt() const { return m_sessionReadyAt; }
    const QPointer<Completer> &sessionCompleter() const { return m_sessionCompleter; }
    const QPointer<Completer> &ownKeyInit() const { return m_ownKeyInit; }
    const QPointer<Completer> &cryptoHydration() const { return m_cryptoHydration; }
    int reconnectAttempt() const { return m_reconnectAttempt; }
    bool reconnectPending() const { return m_reconnectTimer.isActive(); }
    // A fresh id for a stanza or a resource.
    static QString newId();

private:
    enum class Transport { Lost, Failed, Other };

    void initialize();
    void setSessionReady(bool ready);
    void onTransport(Transport t);
    void scheduleReconnect();
    void enableCarbons();

    Setup m_setup;
    Hooks m_hooks;

    std::unique_ptr<xmpp::Client> m_client;
    bool m_initialized = false;
    bool m_disconnected = false;
    bool m_sessionReady = false;
    std::optional<qint64> m_sessionReadyAt;
    QPointer<Completer> m_sessionCompleter;
    QPointer<Completer> m_ownKeyInit;
    QPointer<Completer> m_cryptoHydration;
    OneShotTimer m_reconnectTimer;
    int m_reconnectAttempt = 0;
    std::optional<qint64> m_lastResumeAt; // monotonic ms
    OneShotTimer m_resumeCheckTimer;
};

} // namespace morvex
