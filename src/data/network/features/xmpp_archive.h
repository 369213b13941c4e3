#pragma once

// Catching up from the server archive: the pass after every connect, the deferred passes, the
// chat state holder's requests and the host's background syncs, and the messages the push bridge
// collected. Archived messages arrive as ordinary message stanzas; incoming hands them here and
// the persister stores them in batches. XmppArchive runs the requests and the passes; it owns the
// persister and the background passes, and is what the service and its concerns call.

#include "async/completer.h"
#include "async/scheduler.h"
#include "data/network/features/xmpp_archive_background.h"
#include "data/network/features/xmpp_archive_persister.h"
#include "data/network/features/xmpp_archive_session.h"
#include "data/network/features/xmpp_service_context.h"
#include "domain/chat_records.h"
#include "xmpp/client.h"

#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace morvex {

class XmppStoreHealth;

class XmppArchive {
public:
    using HistoryRequest = ArchiveHistoryRequest;
    using HistoryOutcome = ArchiveHistoryOutcome;
    using HistoryResult = ArchiveHistoryResult;
    using Session = ArchiveSession;
    using Incoming = XmppArchivePersister::Incoming;

    static constexpr int kArchivePageSize = 50;
    static constexpr std::chrono::milliseconds kDeferredGlobalDelay {30000};
    static constexpr std::chrono::milliseconds kFullReconcileDelay {45000};
    static constexpr qint64 kFullReconcileAgeMs = 86'400'000;

    XmppArchive(XmppServiceContext &context, Session session, Incoming incoming,
                XmppStoreHealth &health);

    QCoro::Task<HistoryResult> requestHistory(HistoryRequest request = {});
    QCoro::Task<void> backgroundSync() { return m_background.backgroundSync(); }
    QCoro::Task<void> ingestPushInbox() { return m_background.ingestPushInbox(); }
    // The pass after every negotiated stream.
    QCoro::Task<void> syncHistory();
    // When the store missed messages (it could not be written): tries a write and, when it
    // works, fetches every conversation from the gap's start on. True when the gap is filled
    // (or there was none).
    QCoro::Task<bool> refillGap();
    // The all-conversations pass postponed while a conversation is open.
    bool deferredGlobalPending() const { return m_deferredGlobalSince.has_value(); }
    QCoro::Task<void> runDeferredGlobalMam();

    // The persister's doors for incoming and the service (see XmppArchivePersister).
    void queueArchivePersist(const XmppEvent &event, xmpp::InboundTicket ticket = {},
                             const std::weak_ptr<void> &result = {})
    {
        m_persister.queueArchivePersist(event, std::move(ticket), result);
    }
    std::shared_ptr<void> trackArchiveParse(const xmpp::XmlElement &stanza)
    {
        return m_persister.trackArchiveParse(stanza);
    }
    void noteArchivedEvent(const XmppEvent &event) { m_persister.noteArchivedEvent(event); }
    bool incrementUnread() const { return m_persister.incrementUnread(); }
    int archiveSyncDepth() const { return m_persister.archiveSyncDepth(); }
    void beginArchiveSync() { m_persister.beginArchiveSync(); }
    QCoro::Task<void> endArchiveSync() { return m_persister.endArchiveSync(); }
    int persistQueued() const { return m_persister.persistQueued(); }

    static QString isoMs(qint64 ms) { return archiveIsoMs(ms); }
    xmpp::Logger &logger() const { return *m_ctx.logger; }

private:
    // The pass after connecting when the store has no gap: from its newest message on.
    // True when the full reconcile is due for a check.
    QCoro::Task<bool> syncSinceNewest(std::function<void(const HistoryResult &)> logUnavailable);
    QCoro::Task<bool> refillGapBody();
    std::optional<QString> focusedChatForSync() const;
    void scheduleDeferredGlobalMam(const QString &since);
    QCoro::Task<void> deferredFullMamReconcile();

    XmppServiceContext &m_ctx;
    Session m_session;
    XmppStoreHealth &m_health;
    XmppArchivePersister m_persister;
    XmppArchiveBackground m_background;
    QPointer<Completer> m_refillRun;

    std::optional<QString> m_deferredGlobalSince;
    OneShotTimer m_deferredGlobalTimer {m_ctx.scheduler, m_ctx.owner};
    bool m_fullReconcileRunning = false;
};

} // namespace morvex
