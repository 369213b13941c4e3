#pragma once

// The archive's persist queue: archived messages, corrections and retractions are stored in
// rounds, each page of a request's results in the order its messages happened. It keeps the
// running requests (passes) by query id, so that each result takes its own request's unread rule
// and waits for the rest of its page; XmppArchive opens and closes the passes around its pages.

#include "async/completer.h"
#include "async/scheduler.h"
#include "data/network/features/xmpp_archive_session.h"
#include "data/network/features/xmpp_service_context.h"
#include "domain/chat_records.h"
#include "xmpp/client.h"

#include <QHash>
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

class XmppArchivePersister {
public:
    static constexpr int kArchivePersistBatch = 40;
    static constexpr std::chrono::milliseconds kArchivePersistDelay {16};

    // What the persister uses of incoming: the per-conversation storing chains, which its rounds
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

    // What one running request knows about the results tagged with its query id.
    class Pass {
    public:
        bool countUnread() const { return m_countUnread; }
        std::optional<qint64> oldest() const { return m_oldest; }
        std::optional<qint64> newest() const { return m_newest; }
        int messages() const { return m_messages; }

    private:
        friend class XmppArchivePersister;
        struct Queued {
            XmppEvent event;
            bool incrementUnread = false;
            bool inBackgroundSync = false;
            xmpp::InboundTicket ticket;
        };
        // A result of a running request, by its place among the request's results.
        struct PageResult {
            bool done = false; // its event is here, or its parse ended without one
            std::optional<Queued> item;
        };
        bool m_countUnread = false;
        std::optional<qint64> m_oldest;
        std::optional<qint64> m_newest;
        int m_messages = 0;
        // Archive times are whole seconds, so rows of one second take the order they are stored
        // in. Every page comes newest first: its results are held until its reply has come and
        // each of them is parsed (encrypted ones are decrypted on worker threads, in any order),
        // then queued oldest first, so that no round takes part of a page before the rest.
        quint64 m_arrived = 0; // results numbered from 1 as they arrived
        QList<quint64> m_pageEnds; // the number of the last result of each answered page
        std::map<quint64, PageResult> m_results; // those not queued yet
        bool m_ended = false; // from now on results are queued as they come
    };

    XmppArchivePersister(XmppServiceContext &context, const ArchiveSession &session,
                         Incoming incoming, XmppStoreHealth &health);

    // A request's pass, from before its first page until its rounds are stored.
    std::shared_ptr<Pass> openPass(const QString &queryId, bool countUnread);
    // A page's reply came: the page's results all arrived before it.
    void closePage(Pass &pass);
    // The request asks for no more pages: its results are queued as they come.
    void endPass(Pass &pass);
    void forgetPass(const QString &queryId);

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

    // Starts storing what is queued unless a run is on; completes when that run ends.
    QPointer<Completer> flushArchivePersist();
    // Until the queue, the storing chains and the parses are idle (a bounded number of rounds).
    QCoro::Task<void> drainPersistQueue();
    QCoro::Task<void> waitForArchiveParses();

    xmpp::Logger &logger() const { return *m_ctx.logger; }

private:
    using QueuedArchive = Pass::Queued;
    struct ResultMark {
        std::weak_ptr<Pass> pass;
        quint64 number = 0;
    };
    bool persistIdle() const;
    void enqueueArchivePersist(QueuedArchive item);
    // Queues the pages that are whole (all of them once the request has ended).
    void releasePages(Pass &pass);
    void settleResult(const ResultMark &mark);
    // The detached storing run; run completes when it ends.
    QCoro::Task<void> runArchivePersist(QPointer<Completer> run);
    QCoro::Task<void> flushArchivePersistBody();
    QCoro::Task<void> storeArchiveRound(QList<QueuedArchive> items);

    XmppServiceContext &m_ctx;
    std::function<void(bool syncing)> m_archiveSyncing;
    const bool &m_inBackgroundSync;
    Incoming m_incoming;
    XmppStoreHealth &m_health;

    bool m_incrementUnread = false;
    int m_archiveSyncDepth = 0;
    bool m_archiveSyncingShown = false;
    int m_countingPasses = 0; // running requests with a start time
    QHash<QString, std::shared_ptr<Pass>> m_archivePasses; // by query id
    QList<QueuedArchive> m_archivePersistQueue;
    OneShotTimer m_archivePersistTimer {m_ctx.scheduler, m_ctx.owner};
    QPointer<Completer> m_archivePersistRun;
    int m_archiveParsesInFlight = 0;
    QPointer<Completer> m_archiveParsesIdle;
};

} // namespace morvex
