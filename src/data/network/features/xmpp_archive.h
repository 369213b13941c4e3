#pragma once

// Catching up from the server archive: the pass after every connect, the deferred passes, the
// chat state holder's requests and the host's background syncs, and the messages the push bridge
// collected. Archived messages arrive as ordinary message stanzas; incoming hands them here and
// they are stored in batches.

#include "async/completer.h"
#include "async/scheduler.h"
#include "data/network/features/xmpp_service_context.h"
#include "domain/chat_records.h"
#include "xmpp/client.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace morvex {

class XmppStoreHealth;

class XmppArchive {
public:
    // One archive request. Times are ISO 8601 texts (isoMs). Without until the pages run forward
    // from since (or from the start); with until they run backwards from until (inclusive), so
    // that an older page or a gap fill gets the newest messages before it.
    struct HistoryRequest {
        std::optional<QString> chatJid;
        std::optional<int> maxPages;
        std::optional<QString> since;
        std::optional<QString> until;
    };
    enum class HistoryOutcome {
        complete, // the server said the range is complete, or the conversation is deleted
        more, // stopped early (page limit, or a page without a cursor): there may be more
        unavailable, // not connected, an error reply or no reply: nothing can be concluded
    };
    struct HistoryResult {
        HistoryOutcome outcome = HistoryOutcome::unavailable;
        // The times of the oldest and newest archived messages this request brought, if any.
        std::optional<qint64> oldest;
        std::optional<qint64> newest;
        int messages = 0;
        // Why the archive was unavailable, for the log.
        QString error;
    };
    static constexpr int kArchivePageSize = 50;
    static constexpr int kArchivePersistBatch = 40;
    static constexpr std::chrono::milliseconds kArchivePersistDelay {16};
    static constexpr std::chrono::milliseconds kDeferredGlobalDelay {30000};
    static constexpr std::chrono::milliseconds kFullReconcileDelay {45000};
    static constexpr qint64 kFullReconcileAgeMs = 86'400'000;
    static constexpr std::chrono::milliseconds kBackgroundConnectLimit {15000};
    static constexpr std::chrono::milliseconds kBackgroundSyncLimit {20000};

    // What the archive needs of the service beyond the shared context. The flags and the
    // completer belong to the service's session flow; the background-sync flag is set here.
    struct Session {
        const bool &disconnected;
        const QPointer<Completer> &sessionCompleter;
        const std::optional<QString> &activeConversation;
        bool &inBackgroundSync;
        // Emits XmppService::archiveSyncing.
        std::function<void(bool syncing)> archiveSyncing;
        std::function<QCoro::Task<void>()> syncDeletedConversations;
        std::function<void(bool skip)> setSkipNextFlush;
        std::function<void()> cancelComposingTimers;
        // Receipts: the skip caches around a pass, the queued archived receipts, and the
        // conversations read on another device.
        std::function<QCoro::Task<void>()> warmReceiptSkipCaches;
        std::function<void()> clearReceiptSkipCaches;
        std::function<QCoro::Task<void>()> flushArchiveReceipts;
        std::function<const QHash<QString, qint64> &()> readConversations;
    };
    // What the archive uses of incoming: the per-conversation storing chains, which its rounds
    // take too, and the steps of storing one event.
    struct Incoming {
        QHash<QString, QPointer<Completer>> &persistChains;
        std::function<QString(const XmppEvent &)> persistChainKey;
        std::function<QCoro::Task<std::optional<PreparedIncoming>>(
            XmppEvent event, bool incrementUnread, bool inBackgroundSync)>
            prepare;
        // An archived correction or retraction of a message of the same round not yet stored.
        std::function<bool(QList<ArchiveUpsert> &rows, const XmppEvent &event, bool retraction)>
            applyEditToPending;
        std::function<QCoro::Task<void>(XmppEvent event, bool retraction)> applyEdit;
        std::function<void(const XmppEvent &)> prefetchLinkPreview;
        // An archived message of a round is in the store.
        std::function<void(const XmppEvent &)> stored;
    };

    XmppArchive(XmppServiceContext &context, Session session, Incoming incoming,
                XmppStoreHealth &health);

    QCoro::Task<HistoryResult> requestHistory(HistoryRequest request = {});
    QCoro::Task<void> backgroundSync();
    QCoro::Task<void> ingestPushInbox();
    // The pass after every negotiated stream.
    QCoro::Task<void> syncHistory();
    // When the store missed messages (it could not be written): tries a write and, when it
    // works, fetches every conversation from the gap's start on. True when the gap is filled
    // (or there was none).
    QCoro::Task<bool> refillGap();
    // The all-conversations pass postponed while a conversation is open.
    bool deferredGlobalPending() const { return m_deferredGlobalSince.has_value(); }
    QCoro::Task<void> runDeferredGlobalMam();

    // An archived message, correction or retraction, stored with the next round; once the round
    // is stored its ticket is done and the event announced. result is the stanza's token from
    // trackArchiveParse: a result of a running request waits for the rest of its page.
    void queueArchivePersist(const XmppEvent &event, xmpp::InboundTicket ticket = {},
                             const std::weak_ptr<void> &result = {});
    // Counts a stanza that may be an archive result while it is parsed, so that a pass waits for
    // it before it reports its pages stored, and marks its place among its request's results;
    // release the token once the event is handed on.
    std::shared_ptr<void> trackArchiveParse(const xmpp::XmlElement &stanza);
    // Notes the time of an archived event for the request that asked for it.
    void noteArchivedEvent(const XmppEvent &event);
    // True while a request with a start time runs: archived messages then count as unread.
    bool incrementUnread() const { return m_incrementUnread; }

    int archiveSyncDepth() const { return m_archiveSyncDepth; }
    void beginArchiveSync();
    QCoro::Task<void> endArchiveSync();
    int persistQueued() const { return int(m_archivePersistQueue.size()); }

    static QString isoMs(qint64 ms);
    xmpp::Logger &logger() const { return *m_ctx.logger; }

private:
    struct QueuedArchive {
        XmppEvent event;
        bool incrementUnread = false;
        bool inBackgroundSync = false;
        xmpp::InboundTicket ticket;
    };
    // A result of a running request, by its place among the request's results.
    struct PageResult {
        bool done = false; // its event is here, or its parse ended without one
        std::optional<QueuedArchive> item;
    };
    // What one running request knows about the results tagged with its query id.
    struct ArchivePass {
        bool countUnread = false;
        std::optional<qint64> oldest;
        std::optional<qint64> newest;
        int messages = 0;
        // Archive times are whole seconds, so rows of one second take the order they are stored
        // in. Every page comes newest first: its results are held until its reply has come and
        // each of them is parsed (encrypted ones are decrypted on worker threads, in any order),
        // then queued oldest first, so that no round takes part of a page before the rest.
        quint64 arrived = 0; // results numbered from 1 as they arrived
        QList<quint64> pageEnds; // the number of the last result of each answered page
        std::map<quint64, PageResult> results; // those not queued yet
        bool ended = false; // from now on results are queued as they come
    };
    struct ResultMark {
        std::weak_ptr<ArchivePass> pass;
        quint64 number = 0;
    };
    xmpp::XmlElement buildArchiveQuery(const QString &iqId, const QString &queryId,
                                       const HistoryRequest &request, const QString &chat,
                                       bool backwards, const QString &cursor) const;
    QCoro::Task<void> drainPersistQueue();
    // The pass after connecting when the store has no gap: from its newest message on.
    // True when the full reconcile is due for a check.
    QCoro::Task<bool> syncSinceNewest(std::function<void(const HistoryResult &)> logUnavailable);
    QCoro::Task<bool> refillGapBody();
    bool persistIdle() const;
    void enqueueArchivePersist(QueuedArchive item);
    // Queues the pages that are whole (all of them once the request has ended).
    void releasePages(ArchivePass &pass);
    void closePage(ArchivePass &pass);
    void settleResult(const ResultMark &mark);
    QPointer<Completer> flushArchivePersist();
    // The detached storing run; run completes when it ends.
    QCoro::Task<void> runArchivePersist(QPointer<Completer> run);
    QCoro::Task<void> flushArchivePersistBody();
    QCoro::Task<void> storeArchiveRound(QList<QueuedArchive> items);
    QCoro::Task<void> waitForArchiveParses();
    std::optional<QString> focusedChatForSync() const;
    void scheduleDeferredGlobalMam(const QString &since);
    QCoro::Task<void> deferredFullMamReconcile();
    // The background sync's pass, which goes on after its waiting ended; done completes with it.
    QCoro::Task<void> backgroundPass(HistoryRequest request, QPointer<Completer> done);
    QCoro::Task<void> ingestPushInboxBody(QList<QJsonObject> entries);

    XmppServiceContext &m_ctx;
    Session m_session;
    Incoming m_incoming;
    XmppStoreHealth &m_health;
    QPointer<Completer> m_refillRun;
    bool m_refillFilled = false;

    bool m_incrementUnread = false;
    int m_archiveSyncDepth = 0;
    bool m_archiveSyncingShown = false;
    int m_countingPasses = 0; // running requests with a start time
    QHash<QString, std::shared_ptr<ArchivePass>> m_archivePasses; // by query id
    QList<QueuedArchive> m_archivePersistQueue;
    OneShotTimer m_archivePersistTimer {m_ctx.scheduler, m_ctx.owner};
    QPointer<Completer> m_archivePersistRun;
    int m_archiveParsesInFlight = 0;
    QPointer<Completer> m_archiveParsesIdle;
    std::optional<QString> m_deferredGlobalSince;
    OneShotTimer m_deferredGlobalTimer {m_ctx.scheduler, m_ctx.owner};
    bool m_fullReconcileRunning = false;
    QPointer<Completer> m_pushInboxRun;
};

} // namespace morvex
