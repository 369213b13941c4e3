// The archive's persist queue: archived messages, corrections and retractions are stored in
// rounds, each page of a request's results in the order its messages happened.
#include "data/network/features/xmpp_archive_persister.h"

#include "async/scheduler.h"
#include "data/local/chat_database.h"
#include "data/network/features/xmpp_store_health.h"
#include "data/network/stanzas/namespaces.h"
#include "xmpp/client.h"

#include <algorithm>
#include <deque>
#include <exception>

namespace morvex {

using namespace std::chrono_literals;

namespace {

// Drain rounds at the end of the outermost pass.
constexpr int kDrainRounds = 30;
// The longest a pass waits for archive results still being parsed or decrypted.
constexpr auto kParseWait = 8000ms;

} // namespace

XmppArchivePersister::XmppArchivePersister(XmppServiceContext &context,
                                           const ArchiveSession &session, Incoming incoming,
                                           XmppStoreHealth &health)
    : m_ctx(context), m_archiveSyncing(session.archiveSyncing),
      m_inBackgroundSync(session.inBackgroundSync), m_incoming(std::move(incoming)),
      m_health(health)
{ }

// --- Passes ---------------------------------------------------------------------------------

std::shared_ptr<XmppArchivePersister::Pass> XmppArchivePersister::openPass(const QString &queryId,
                                                                           bool countUnread)
{
    auto pass = std::make_shared<Pass>();
    pass->m_countUnread = countUnread;
    m_archivePasses.insert(queryId, pass);
    if (countUnread)
        ++m_countingPasses;
    m_incrementUnread = m_countingPasses > 0;
    return pass;
}

void XmppArchivePersister::endPass(Pass &pass)
{
    pass.m_ended = true;
    closePage(pass);
}

void XmppArchivePersister::forgetPass(const QString &queryId)
{
    const std::shared_ptr<Pass> pass = m_archivePasses.take(queryId);
    if (pass && pass->m_countUnread)
        --m_countingPasses;
    m_incrementUnread = m_countingPasses > 0;
}

// --- Nesting and the persist queue ----------------------------------------------------------

void XmppArchivePersister::beginArchiveSync()
{
    if (m_archiveSyncDepth++ == 0 && !m_archiveSyncingShown) {
        m_archiveSyncingShown = true;
        QMetaObject::invokeMethod(
            m_ctx.owner, [this]() { m_archiveSyncing(true); }, Qt::QueuedConnection);
    }
}

QCoro::Task<void> XmppArchivePersister::endArchiveSync()
{
    if (m_archiveSyncDepth <= 0)
        co_return;
    if (--m_archiveSyncDepth > 0)
        co_return;
    co_await guarded(m_ctx.tasks, drainPersistQueue());
    if (m_archiveSyncDepth != 0 || !m_archiveSyncingShown)
        co_return;
    m_archiveSyncingShown = false;
    QMetaObject::invokeMethod(
        m_ctx.owner, [this]() { m_archiveSyncing(false); }, Qt::QueuedConnection);
}

bool XmppArchivePersister::persistIdle() const
{
    return m_incoming.persistChains.isEmpty() && m_archivePersistQueue.isEmpty() &&
        !m_archivePersistRun && m_archiveParsesInFlight == 0;
}

QCoro::Task<void> XmppArchivePersister::drainPersistQueue()
{
    TaskScope &tasks = m_ctx.tasks;
    for (int round = 0; round < kDrainRounds; ++round) {
        co_await guarded(tasks, waitForCompleter(flushArchivePersist(), m_ctx.scheduler, -1ms));
        if (persistIdle())
            co_return;
        const QList<QPointer<Completer>> chains = m_incoming.persistChains.values();
        for (const QPointer<Completer> &chain : chains)
            co_await guarded(tasks, waitForCompleter(chain, m_ctx.scheduler, -1ms));
        co_await guarded(tasks, waitForArchiveParses());
        if (persistIdle())
            co_return;
        co_await guarded(tasks, m_ctx.scheduler.sleep(0ms));
    }
}

void XmppArchivePersister::queueArchivePersist(const XmppEvent &event, xmpp::InboundTicket ticket,
                                               const std::weak_ptr<void> &result)
{
    if (m_health.holding()) {
        // The round would fail; the gap fill brings it again.
        m_health.hold(std::move(ticket));
        return;
    }
    // The unread rule is that of the request the result answers; results of no running
    // request count while a request with a start time runs.
    const auto pass = event.archiveQueryId ? m_archivePasses.value(*event.archiveQueryId)
                                           : std::shared_ptr<Pass>();
    const bool count = pass ? pass->m_countUnread : m_incrementUnread;
    QueuedArchive item {event, count, m_inBackgroundSync, std::move(ticket)};
    // Every token trackArchiveParse hands out holds a ResultMark.
    if (const std::shared_ptr<void> token = result.lock()) {
        const auto &mark = *static_cast<const ResultMark *>(token.get());
        const std::shared_ptr<Pass> own = mark.pass.lock();
        if (own && !own->m_ended) {
            const auto it = own->m_results.find(mark.number);
            if (it != own->m_results.end() && !it->second.done) {
                // A result brings one event at most: its place is settled.
                it->second.done = true;
                it->second.item = std::move(item);
                releasePages(*own);
                return;
            }
        }
    }
    enqueueArchivePersist(std::move(item));
}

void XmppArchivePersister::enqueueArchivePersist(QueuedArchive item)
{
    if (m_health.holding()) {
        m_health.hold(std::move(item.ticket));
        return;
    }
    m_archivePersistQueue.append(std::move(item));
    if (m_archivePersistQueue.size() >= kArchivePersistBatch) {
        m_archivePersistTimer.cancel();
        flushArchivePersist();
    } else if (!m_archivePersistTimer.isActive()) {
        m_archivePersistTimer.start(kArchivePersistDelay, [this]() { flushArchivePersist(); });
    }
}

void XmppArchivePersister::releasePages(Pass &pass)
{
    while (!pass.m_pageEnds.isEmpty()) {
        const quint64 end = pass.m_pageEnds.first();
        const auto stop = pass.m_results.upper_bound(end);
        const bool whole =
            std::all_of(pass.m_results.begin(), stop, [](const auto &r) { return r.second.done; });
        // An ended request does not wait for results still being decrypted: they are queued
        // as they come.
        if (!whole && !pass.m_ended)
            return;
        pass.m_pageEnds.removeFirst();
        QList<QueuedArchive> page;
        for (auto it = pass.m_results.begin(); it != stop;) {
            if (!it->second.done) {
                ++it;
                continue;
            }
            if (it->second.item)
                page.append(std::move(*it->second.item));
            it = pass.m_results.erase(it);
        }
        // Sent newest first.
        for (auto it = page.rbegin(); it != page.rend(); ++it)
            enqueueArchivePersist(std::move(*it));
    }
}

void XmppArchivePersister::closePage(Pass &pass)
{
    if (pass.m_pageEnds.isEmpty() || pass.m_pageEnds.last() < pass.m_arrived)
        pass.m_pageEnds.append(pass.m_arrived);
    releasePages(pass);
}

void XmppArchivePersister::settleResult(const ResultMark &mark)
{
    const std::shared_ptr<Pass> pass = mark.pass.lock();
    if (!pass)
        return;
    const auto it = pass->m_results.find(mark.number);
    if (it == pass->m_results.end())
        return;
    // Parsed without an event (dropped, held, or not a message of the rounds).
    if (pass->m_ended) {
        pass->m_results.erase(it);
        return;
    }
    it->second.done = true;
    releasePages(*pass);
}

QPointer<Completer> XmppArchivePersister::flushArchivePersist()
{
    if (m_archivePersistRun)
        return m_archivePersistRun;
    QPointer<Completer> run = new Completer(m_ctx.owner);
    m_archivePersistRun = run;
    m_ctx.tasks.spawn("[syncHistory] store archived", runArchivePersist(run));
    // The run may have ended already (nothing queued).
    return run;
}

QCoro::Task<void> XmppArchivePersister::runArchivePersist(QPointer<Completer> run)
{
    const CompleteOnExit done(run);
    try {
        co_await guarded(m_ctx.tasks, flushArchivePersistBody());
    } catch (const std::exception &e) {
        // Not a storing failure (those block the session and the gap fill brings the items
        // again): a fault, logged.
        logger().error(QStringLiteral("[syncHistory] storing archived messages failed: %1")
                           .arg(QString::fromUtf8(e.what())));
    }
    if (m_archivePersistRun == run)
        m_archivePersistRun.clear();
}

QCoro::Task<void> XmppArchivePersister::flushArchivePersistBody()
{
    m_archivePersistTimer.cancel();
    TaskScope &tasks = m_ctx.tasks;
    while (!m_archivePersistQueue.isEmpty()) {
        if (m_ctx.database->isClosed()) {
            m_archivePersistQueue.clear();
            co_return;
        }
        const QList<QueuedArchive> items = std::exchange(m_archivePersistQueue, {});
        // The round holds the storing chains of its conversations, so that a live copy of one of
        // its messages is stored before or after it, never beside it.
        QSet<QString> chats;
        for (const QueuedArchive &item : items)
            if (item.event.peer && item.event.peer->contains(QLatin1Char('@')))
                chats.insert(m_incoming.persistChainKey(item.event));
        QList<QPointer<Completer>> before;
        // Completed however the round ends, so that the chains waiting on it go on.
        CompleteOnExit round(new Completer(m_ctx.owner));
        for (const QString &chat : chats) {
            const QPointer<Completer> previous = m_incoming.persistChains.value(chat);
            if (previous && !previous->isCompleted())
                before.append(previous);
            m_incoming.persistChains.insert(chat, round.completer());
        }
        auto release = [this, &chats, &round]() {
            for (const QString &chat : chats)
                if (m_incoming.persistChains.value(chat) == round.completer())
                    m_incoming.persistChains.remove(chat);
            round.complete();
        };
        std::optional<QString> storeFailure;
        try {
            for (const QPointer<Completer> &previous : before)
                co_await guarded(tasks, waitForCompleter(previous, m_ctx.scheduler, -1ms));
            co_await guarded(tasks, storeArchiveRound(items));
        } catch (const StoreError &e) {
            storeFailure = e.message();
        } catch (const ScopeClosed &) {
            throw;
        } catch (...) {
            release();
            // A fault of these items must not hold back what the server sends after them.
            for (const QueuedArchive &item : items)
                item.ticket.done();
            throw;
        }
        release();
        if (storeFailure && !m_ctx.database->isClosed()) {
            // Nothing of the round is announced or confirmed; the gap fill brings it again.
            qint64 from = m_ctx.now();
            QList<xmpp::InboundTicket> tickets;
            for (const QueuedArchive &item : items) {
                if (item.event.timestamp)
                    from = std::min(from, *item.event.timestamp);
                tickets.append(item.ticket);
            }
            m_health.reportFailure(from, *storeFailure, std::move(tickets));
        }
    }
}

namespace {
bool isArchiveChange(XmppEventType type)
{
    return type == XmppEventType::edited || type == XmppEventType::retracted;
}

// Rows in the order they happened: the pages come oldest first into the queue, so rows of one
// second keep their order.
QList<ArchiveUpsert> inTimeOrder(QList<ArchiveUpsert> rows)
{
    std::stable_sort(rows.begin(), rows.end(), [](const ArchiveUpsert &x, const ArchiveUpsert &y) {
        return x.message.timestamp < y.message.timestamp;
    });
    return rows;
}
} // namespace

QCoro::Task<void> XmppArchivePersister::storeArchiveRound(QList<QueuedArchive> items)
{
    TaskScope &tasks = m_ctx.tasks;
    {
        QList<ArchiveUpsert> rows;
        QSet<QString> seen;
        // Preparing only reads the store, so a window of items reads at once; the results are
        // taken in order.
        constexpr qsizetype kPrepareWindow = 16;
        std::deque<QCoro::Task<std::optional<PreparedIncoming>>> window;
        qsizetype started = 0;
        for (qsizetype i = 0; i < items.size(); ++i) {
            const QueuedArchive &item = items.at(i);
            const XmppEventType type = item.event.type;
            if (isArchiveChange(type)) {
                // In queue order (a request's results oldest first): a message of this round
                // not stored yet takes the change here; anything older is in the store once the
                // rows before it are.
                const bool retraction = type == XmppEventType::retracted;
                if (!m_incoming.applyEditToPending(rows, item.event, retraction)) {
                    if (!rows.isEmpty())
                        co_await guarded(tasks,
                                         m_ctx.database->upsertArchiveBatch(
                                             inTimeOrder(std::exchange(rows, {}))));
                    co_await guarded(tasks, m_incoming.applyEdit(item.event, retraction));
                }
                continue;
            }
            // Changes stay out of the window: they are applied above, in queue order.
            for (started = std::max(started, i);
                 started < items.size() && started < i + kPrepareWindow; ++started) {
                const QueuedArchive &next = items.at(started);
                if (isArchiveChange(next.event.type))
                    continue;
                window.push_back(
                    m_incoming.prepare(next.event, next.incrementUnread, next.inBackgroundSync));
            }
            QCoro::Task<std::optional<PreparedIncoming>> task = std::move(window.front());
            window.pop_front();
            const auto prepared = co_await guarded(tasks, std::move(task));
            if (prepared) {
                // Overlapping passes can bring one message twice in a round; the store has not
                // seen either copy yet, so only the first is kept (and counted).
                const ChatMessage &m = prepared->message;
                const QString byLocal = m.chatJid + QLatin1String("|l|") + m.localId;
                const QString byStanza = m.stanzaId && !m.stanzaId->isEmpty()
                    ? m.chatJid + QLatin1String("|s|") + *m.stanzaId
                    : QString();
                if (!seen.contains(byLocal) && (byStanza.isEmpty() || !seen.contains(byStanza))) {
                    seen.insert(byLocal);
                    if (!byStanza.isEmpty())
                        seen.insert(byStanza);
                    rows.append(ArchiveUpsert {prepared->message, prepared->unreadDelta});
                }
            }
            if (i > 0 && i % kArchivePersistBatch == 0)
                co_await guarded(tasks, m_ctx.scheduler.sleep(0ms));
        }
        if (!rows.isEmpty())
            co_await guarded(tasks,
                             m_ctx.database->upsertArchiveBatch(inTimeOrder(std::move(rows))));
        // Stored: the server may forget them, and they are announced in queue order.
        for (const QueuedArchive &item : items) {
            item.ticket.done();
            if (m_incoming.stored)
                m_incoming.stored(item.event);
            m_ctx.emitEvent(item.event);
            m_incoming.prefetchLinkPreview(item.event);
        }
    }
}

std::shared_ptr<void> XmppArchivePersister::trackArchiveParse(const xmpp::XmlElement &stanza)
{
    const xmpp::XmlElement result = stanza.firstChild(QStringLiteral("result"), QString(ns::mam));
    if (result.isNull())
        return {};
    if (m_archiveParsesInFlight++ == 0) {
        if (m_archiveParsesIdle)
            m_archiveParsesIdle->deleteLater();
        m_archiveParsesIdle = new Completer(m_ctx.owner);
    }
    auto mark = std::make_unique<ResultMark>();
    const std::shared_ptr<Pass> pass =
        m_archivePasses.value(result.attribute(QStringLiteral("queryid")));
    if (pass && !pass->m_ended) {
        mark->pass = pass;
        mark->number = ++pass->m_arrived;
        pass->m_results.emplace(mark->number, Pass::PageResult {});
    }
    const auto self = m_ctx.tasks.guard(this);
    return std::shared_ptr<ResultMark>(mark.release(), [self](ResultMark *m) {
        const std::unique_ptr<ResultMark> owned(m);
        if (!self || self->m_archiveParsesInFlight <= 0)
            return;
        // Queued before the pass that waits for the parses goes on.
        self->settleResult(*owned);
        if (--self->m_archiveParsesInFlight == 0 && self->m_archiveParsesIdle)
            self->m_archiveParsesIdle->complete();
    });
}

void XmppArchivePersister::noteArchivedEvent(const XmppEvent &event)
{
    if (!event.fromArchive || !event.archiveQueryId || event.type != XmppEventType::message)
        return;
    const auto pass = m_archivePasses.value(*event.archiveQueryId);
    if (!pass)
        return;
    ++pass->m_messages;
    if (event.timestamp) {
        if (!pass->m_oldest || *event.timestamp < *pass->m_oldest)
            pass->m_oldest = event.timestamp;
        if (!pass->m_newest || *event.timestamp > *pass->m_newest)
            pass->m_newest = event.timestamp;
    }
}

QCoro::Task<void> XmppArchivePersister::waitForArchiveParses()
{
    if (m_archiveParsesInFlight == 0)
        co_return;
    co_await guarded(m_ctx.tasks,
                     waitForCompleter(m_archiveParsesIdle, m_ctx.scheduler, kParseWait));
}

} // namespace morvex
