#pragma once

// Whether what is received can be stored. When storing fails the session is blocked: received
// stanzas are no longer confirmed to the server, which keeps its copies; nothing is announced that
// is not stored; the contact list says so. A write is tried again every few seconds; once one
// works, the archive fills the store from the first message that could not be stored, and the
// stanzas held meanwhile are confirmed.

#include "async/scheduler.h"
#include "data/network/features/xmpp_service_context.h"
#include "xmpp/client.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace morvex {

class XmppStoreHealth {
public:
    static constexpr std::chrono::milliseconds kRetryInterval {10000};
    // A gap starts on this computer's clock, archive times are the server's: the fill starts this
    // much earlier (what it brings twice is merged).
    static constexpr qint64 kGapSlackMs = 600'000;

    struct Hooks {
        // The blocked state changed (announced in a later turn by the service).
        std::function<void(bool blocked)> blockedChanged;
        // Tries a write and fills the gap from the archive (XmppArchive::refillGap).
        std::function<QCoro::Task<bool>()> refill;
    };

    XmppStoreHealth(XmppServiceContext &context, Hooks hooks, std::chrono::milliseconds retry);

    // Storing failed and the gap is not filled yet.
    bool blocked() const { return m_blocked; }
    // Received stanzas are held (neither stored nor confirmed) instead of being stored: blocked,
    // and no fill has found the store writable yet.
    bool holding() const { return m_blocked && !m_refilling; }
    // Since when (this computer's clock, slack included) the store may miss messages.
    std::optional<qint64> gapSince() const { return m_gapSince; }
    // Grows with every storing failure: a pass that saw it grow did not store everything.
    quint64 failures() const { return m_failures; }

    // Storing what arrived from `from` on failed; its stanzas stay unconfirmed.
    void reportFailure(qint64 from, const QString &what, QList<xmpp::InboundTicket> tickets = {});
    // A stanza received while holding: the fill brings its message.
    void hold(xmpp::InboundTicket ticket);
    // A gap an earlier run of the program could not fill (from the store's side file).
    void noteStoredGap(qint64 since);

    // One fill: begin takes the stanzas held so far; finish confirms them and ends the block when
    // everything was stored and nothing failed meanwhile, otherwise holds them again.
    struct Refill {
        QList<xmpp::InboundTicket> tickets;
        quint64 failuresAtStart = 0;
        qint64 since = 0;
    };
    Refill beginRefill();
    // True when the gap is filled.
    bool finishRefill(Refill refill, bool filled);
    bool refilling() const { return m_refilling; }

    int heldForTesting() const { return int(m_held.size()); }

private:
    void scheduleRetry();
    QCoro::Task<void> retry();

    XmppServiceContext &m_ctx;
    Hooks m_hooks;
    std::chrono::milliseconds m_retryInterval;
    bool m_blocked = false;
    bool m_refilling = false;
    std::optional<qint64> m_gapSince;
    quint64 m_failures = 0;
    QList<xmpp::InboundTicket> m_held;
    OneShotTimer m_retryTimer;
    bool m_retryRunning = false;
};

} // namespace morvex
