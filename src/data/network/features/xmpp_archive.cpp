// Catching up from the server archive: the requests, the pass after every connect, the deferred
// passes and the gap fill. The host's background sync and the push inbox are
// XmppArchiveBackground's; the persister stores what the requests bring.
#include "data/network/features/xmpp_archive.h"

#include "async/scheduler.h"
#include "data/local/chat_database.h"
#include "data/network/features/xmpp_store_health.h"
#include "data/network/stanzas/archive.h"
#include "xmpp/client.h"

#include <algorithm>
#include <exception>

namespace morvex {

using namespace std::chrono_literals;

// The persister and the background passes are built from m_session, not from the parameter that
// was moved away, so m_session must stay declared before them in the class. The lambda keeps this,
// so the object must not change its address.
XmppArchive::XmppArchive(XmppServiceContext &context, Session session, Incoming incoming,
                         XmppStoreHealth &health)
    : m_ctx(context), m_session(std::move(session)), m_health(health),
      m_persister(context, m_session, std::move(incoming), health),
      m_background(context, m_session,
                   [this](HistoryRequest request) { return requestHistory(std::move(request)); })
{ }

// --- Requests -------------------------------------------------------------------------------

QCoro::Task<XmppArchive::HistoryResult> XmppArchive::requestHistory(HistoryRequest request)
{
    HistoryResult result;
    if (!m_ctx.initialized || !m_ctx.sessionReady || m_session.disconnected || !m_ctx.client) {
        result.error = QStringLiteral("not connected");
        co_return result;
    }
    // What it would bring could not be stored; the gap fill fetches it once it can be.
    if (m_health.holding()) {
        result.error = QStringLiteral("the store cannot be written");
        co_return result;
    }
    // Compared again after each page and after the last flush. A count of 3 here and 4 later means
    // that a storing round failed meanwhile, whichever request its rows came from, and this
    // request then reports unavailable.
    const quint64 failuresAtStart = m_health.failures();
    TaskScope &tasks = m_ctx.tasks;
    QString chat;
    if (request.chatJid && !request.chatJid->trimmed().isEmpty()) {
        chat = m_ctx.normalizeJid(*request.chatJid);
        if (m_ctx.database->isClosed())
            co_return result;
        // A deleted conversation counts as complete without a query, so its old messages are not
        // asked for again.
        if (co_await guarded(tasks, m_ctx.database->isConversationDeleted(chat))) {
            result.outcome = HistoryOutcome::complete;
            co_return result;
        }
    }

    // Each request tags its query, so that the results it brings take its own unread rule.
    const QString queryId = m_ctx.newId();
    // Opened before the first query goes out: the persister finds the pass by query id when a
    // result arrives, and a result without a pass gets no place in a page. Only a request with a
    // start time counts unread messages.
    const std::shared_ptr<XmppArchivePersister::Pass> pass =
        m_persister.openPass(queryId, request.since && !request.since->isEmpty());
    // Paired with endArchiveSync below, which is why the loop leaves with break and not with
    // co_return. Two overlapping requests bring the depth to 2; the one that ends last takes it to
    // 0 and drains the queue.
    m_persister.beginArchiveSync();

    // With an end time the pages are walked backwards from it, so a request limited to one page
    // brings up to 50 results closest to the end, not the first ones of the range.
    stanzas::archive::Query query {.queryId = queryId,
                                   .start = request.since,
                                   .end = request.until,
                                   .max = kArchivePageSize,
                                   .backwards = request.until && !request.until->isEmpty()};
    if (!chat.isEmpty())
        query.with = chat;
    // A failure is kept until the pass is ended and forgotten and the depth lowered again. That
    // cleanup waits, and co_await is not allowed inside a catch block.
    std::exception_ptr failure;
    try {
        int pages = 0;
        for (;;) {
            // Every page has its own iq id, while the query id stays the same, so that the results
            // of all pages belong to one pass.
            const QString iqId = m_ctx.newId();
            const auto reply =
                co_await guarded(tasks, m_ctx.sendIq(stanzas::archive::queryIq(iqId, query)));
            if (!reply) {
                result.outcome = HistoryOutcome::unavailable;
                result.error = QStringLiteral("no answer to an archive page");
                break;
            }
            // The page's results came before its reply.
            m_persister.closePage(*pass);
            // Judged before the reply itself: a failed store outweighs even a last page, and
            // further pages would only bring more that cannot be stored.
            if (m_health.failures() != failuresAtStart) {
                result.outcome = HistoryOutcome::unavailable;
                result.error = QStringLiteral("storing archived messages failed");
                break;
            }
            const QString type = reply->attribute(QStringLiteral("type"));
            if (type == QLatin1String("error")) {
                result.outcome = HistoryOutcome::unavailable;
                const auto error = childElement(*reply, QStringLiteral("error"));
                // The first child names the condition: an item-not-found element gives "archive
                // error: item-not-found", an error without children gives "archive error:
                // unknown".
                const auto condition = error ? error->childElements() : QList<xmpp::XmlElement>();
                result.error = QStringLiteral("archive error: ") +
                    (condition.isEmpty() ? QStringLiteral("unknown") : condition.first().name());
                break;
            }
            // From here on the server has answered, so every break below leaves at least "more".
            // Only a fin marked complete raises it to complete.
            result.outcome = HistoryOutcome::more;
            if (type != QLatin1String("result"))
                break;
            const std::optional<stanzas::archive::Fin> fin = stanzas::archive::fin(&*reply);
            if (fin && fin->complete) {
                result.outcome = HistoryOutcome::complete;
                break;
            }
            // Backwards the next page ends before this page's oldest result.
            query.cursor = fin ? (query.backwards ? fin->first : fin->last) : QString();
            // Without a cursor the next query would ask for the same page again and the loop would
            // not end.
            if (query.cursor.isEmpty())
                break;
            // With maxPages 2 the count is 1 after the first page and the loop goes on; after the
            // second it stops with "more", at most 100 results in all.
            ++pages;
            if (request.maxPages && pages >= *request.maxPages)
                break;
        }
        // Results still being decrypted belong to this request.
        co_await guarded(tasks, m_persister.waitForArchiveParses());
    } catch (const ScopeClosed &) {
        // The scope has ended and the members may be gone with it, so none of the cleanup below
        // may run.
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    // Closes the last page, also when the loop broke off before closing it, and releases what is
    // ready without waiting for unfinished results. It must come before the flush, which stores
    // only what is already in the queue.
    m_persister.endPass(*pass);
    // Fetched means stored: a page whose rows the store refused is asked for again.
    if (!failure && result.outcome != HistoryOutcome::unavailable) {
        co_await guarded(
            tasks, waitForCompleter(m_persister.flushArchivePersist(), m_ctx.scheduler, -1ms));
        if (m_health.failures() != failuresAtStart) {
            result.outcome = HistoryOutcome::unavailable;
            result.error = QStringLiteral("storing archived messages failed");
        }
    }
    // noteArchivedEvent collected these figures and finds the pass by its query id, so a message
    // noted after forgetPass no longer changes them.
    result.oldest = pass->oldest();
    result.newest = pass->newest();
    result.messages = pass->messages();
    m_persister.forgetPass(queryId);
    co_await guarded(tasks, m_persister.endArchiveSync());
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

// --- Passes ---------------------------------------------------------------------------------

std::optional<QString> XmppArchive::focusedChatForSync() const
{
    return m_session.activeConversation;
}

// Warms the receipt caches, then either fills a gap or fetches from the newest stored message on,
// and at the end starts the full reconcile if the last one is too old. The database can close
// during a wait, so it is asked again before the next step uses it.
QCoro::Task<void> XmppArchive::syncHistory()
{
    TaskScope &tasks = m_ctx.tasks;
    // Called on results that may arrive after the service is gone: holds its own logger.
    auto logUnavailable = [logger = m_ctx.logger](const HistoryResult &r) {
        if (r.outcome == HistoryOutcome::unavailable)
            logger->error(QStringLiteral("[syncHistory] ") + r.error);
    };
    try {
        if (m_ctx.database->isClosed())
            co_return;
        co_await guarded(tasks, m_session.warmReceiptSkipCaches());
        if (m_ctx.database->isClosed())
            co_return;
        // A gap that an earlier run could not fill.
        if (!m_health.gapSince()) {
            const std::optional<qint64> stored =
                co_await guarded(tasks, m_ctx.database->storeGapSince());
            if (m_ctx.database->isClosed())
                co_return;
            if (stored)
                m_health.noteStoredGap(*stored);
        }
        // With a gap the pass starts at the gap, which lies before the newest stored message; a
        // store that still cannot be written takes nothing now.
        const bool gap = m_health.gapSince() || m_health.blocked();
        const bool filled = gap && co_await guarded(tasks, refillGap());
        if (m_ctx.database->isClosed())
            co_return;
        // An empty store fetched everything just now.
        bool reconcile = filled;
        if (!gap) {
            reconcile = co_await guarded(tasks, syncSinceNewest(logUnavailable));
            if (m_ctx.database->isClosed())
                co_return;
        }
        // True after a filled gap or a pass over a store that had messages. A gap that stayed open
        // skips the reconcile, and so does the first fetch into an empty store.
        if (reconcile) {
            const std::optional<qint64> last =
                co_await guarded(tasks, m_ctx.database->lastFullMamSyncAt());
            if (m_ctx.database->isClosed())
                co_return;
            // The limit is 24 hours: a full pass 25 hours ago (90,000,000 ms) starts a new one,
            // one 23 hours ago does not. Without a recorded pass it starts too.
            if (!last || m_ctx.now() - *last > kFullReconcileAgeMs) {
                // Set before the spawn, so that the check at the end of this method leaves the
                // caches to the reconcile, which clears them itself when it is done.
                m_fullReconcileRunning = true;
                tasks.spawn("[deferredFullMam] reconcile", deferredFullMamReconcile());
            }
        }
    } catch (const std::exception &e) {
        m_ctx.logger->error(QStringLiteral("[syncHistory] ") + QString::fromUtf8(e.what()));
    }
    if (!m_fullReconcileRunning)
        m_session.clearReceiptSkipCaches();
}

// An empty store is fetched without a start time, a store without a usable newest time gets two
// pages, and otherwise the fetch begins at the newest stored message.
QCoro::Task<bool>
XmppArchive::syncSinceNewest(std::function<void(const HistoryResult &)> logUnavailable)
{
    TaskScope &tasks = m_ctx.tasks;
    const std::optional<QString> focused = focusedChatForSync();
    const bool anyMessages = co_await guarded(tasks, m_ctx.database->hasAnyMessages());
    if (m_ctx.database->isClosed())
        co_return false;
    if (!anyMessages) {
        const HistoryResult r =
            co_await guarded(tasks, requestHistory(HistoryRequest {.chatJid = focused}));
        if (m_ctx.database->isClosed())
            co_return false;
        co_await guarded(tasks, m_session.flushArchiveReceipts());
        if (m_ctx.database->isClosed())
            co_return false;
        // A fetch that did not reach the server is no full sync.
        if (r.outcome != HistoryOutcome::unavailable)
            co_await guarded(tasks, m_ctx.database->setLastFullMamSyncAt(m_ctx.now()));
        else
            logUnavailable(r);
        co_return false;
    }
    const std::optional<qint64> latest =
        co_await guarded(tasks, m_ctx.database->globalLatestTimestamp(true));
    if (m_ctx.database->isClosed())
        co_return false;
    // Messages exist, but there is no time to start from. Without a start time these two pages
    // count nothing as unread; returning true lets the check for the full reconcile follow.
    if (!latest) {
        logUnavailable(co_await guarded(
            tasks, requestHistory(HistoryRequest {.chatJid = focused, .maxPages = 2})));
        co_return true;
    }
    const QString since = isoMs(*latest);
    logUnavailable(co_await guarded(
        tasks, requestHistory(HistoryRequest {.chatJid = focused, .since = since})));
    if (m_ctx.database->isClosed())
        co_return false;
    // Only the open conversation was fetched above; the others follow later from the same start.
    // Taking the newest time again then would lose messages: with 10:00 stored before and the open
    // conversation now at 10:30, one from 10:10 in another conversation would be skipped.
    if (focused)
        scheduleDeferredGlobalMam(since);
    co_await guarded(tasks, m_session.flushArchiveReceipts());
    if (m_ctx.database->isClosed())
        co_return false;
    co_await guarded(tasks, m_ctx.database->pruneTombstonedSessions());
    co_return true;
}

QCoro::Task<bool> XmppArchive::refillGap()
{
    TaskScope &tasks = m_ctx.tasks;
    // One fill at a time; a caller that comes meanwhile learns how it ended.
    if (m_refillRun) {
        co_await guarded(tasks, waitForCompleter(m_refillRun, m_ctx.scheduler, -1ms));
        // The completer carries no result, so a waiting caller reads the outcome from the health.
        co_return !m_health.gapSince() && !m_health.blocked();
    }
    if (!m_health.gapSince() && !m_health.blocked())
        co_return true;
    // Without a session the next one's pass fills it.
    if (!m_ctx.initialized || !m_ctx.sessionReady || m_session.disconnected || !m_ctx.client ||
        m_ctx.database->isClosed())
        co_return false;
    // Completes on an exception as well, so that callers waiting on this run are not left hanging.
    CompleteOnExit run(new Completer(m_ctx.owner));
    m_refillRun = run.completer();
    bool filled = false;
    try {
        filled = co_await guarded(tasks, refillGapBody());
    } catch (const std::exception &e) {
        m_ctx.logger->error(QStringLiteral("[syncHistory] filling the gap failed: ") +
                            QString::fromUtf8(e.what()));
    }
    // Cleared before completing: a woken caller that asks again must not find the finished run.
    if (m_refillRun == run.completer())
        m_refillRun.clear();
    run.complete();
    co_return filled;
}

QCoro::Task<bool> XmppArchive::refillGapBody()
{
    TaskScope &tasks = m_ctx.tasks;
    ChatDatabase *db = m_ctx.database;
    // A blocked store without a noted gap has no start time, so one is set kGapSlackMs before now.
    const qint64 gap = m_health.gapSince().value_or(m_ctx.now() - XmppStoreHealth::kGapSlackMs);
    try {
        // The marker first: if the program ends during the fill, the next start fills again.
        co_await guarded(tasks, db->setStoreGapSince(gap));
        if (!co_await guarded(tasks, db->probeWrite()))
            co_return false;
    } catch (const StoreError &) {
        // Still not writable: the next try comes later.
        co_return false;
    }
    // Comes before the request, which requestHistory turns away while the health is holding. The
    // inner catch makes sure that finishRefill gets the refill back after a failed fetch too.
    XmppStoreHealth::Refill refill = m_health.beginRefill();
    bool complete = false;
    try {
        const std::optional<qint64> latest =
            co_await guarded(tasks, db->globalLatestTimestamp(true));
        // The earlier of the two, so nothing between them is missed: a gap from 10:05 with the
        // newest message at 10:00 starts at 10:00, with the newest at 10:20 it starts at 10:05.
        const qint64 since = latest ? std::min(gap, *latest) : gap;
        const HistoryResult r =
            co_await guarded(tasks, requestHistory(HistoryRequest {.since = isoMs(since)}));
        // Every round of it stored (or failed) before the result is judged.
        co_await guarded(tasks, m_persister.drainPersistQueue());
        co_await guarded(tasks, m_session.flushArchiveReceipts());
        // "More" is not enough: part of the stretch would still be only on the server.
        complete = r.outcome == HistoryOutcome::complete;
        if (r.outcome == HistoryOutcome::unavailable)
            m_ctx.logger->error(QStringLiteral("[syncHistory] filling the gap: ") + r.error);
    } catch (const std::exception &e) {
        m_ctx.logger->error(QStringLiteral("[syncHistory] filling the gap failed: ") +
                            QString::fromUtf8(e.what()));
    }
    // The health's answer, not complete alone, decides whether the marker is removed and what the
    // caller is told.
    const bool filled = m_health.finishRefill(std::move(refill), complete);
    if (filled && !db->isClosed()) {
        try {
            co_await guarded(tasks, db->setStoreGapSince(std::nullopt));
        } catch (const StoreError &) {
            // Left behind, it only makes the next start fetch that stretch again.
        }
    }
    co_return filled;
}

void XmppArchive::scheduleDeferredGlobalMam(const QString &since)
{
    // Kept outside the timer, because runDeferredGlobalMam can also be called directly and
    // deferredGlobalPending reads it.
    m_deferredGlobalSince = since;
    m_deferredGlobalTimer.start(kDeferredGlobalDelay, [this]() {
        m_ctx.tasks.spawn("[deferredGlobalMam] pass", runDeferredGlobalMam());
    });
}

QCoro::Task<void> XmppArchive::runDeferredGlobalMam()
{
    // A direct call takes the timer's place; left running, it would start the pass once more.
    m_deferredGlobalTimer.cancel();
    // Without a session the start time stays set, so the pass remains pending for a later call.
    if (!m_deferredGlobalSince || !m_ctx.sessionReady || !m_ctx.initialized ||
        m_session.disconnected)
        co_return;
    // The old start time is scheduled again, so the pass looks every 30 seconds until no
    // conversation is open, and still covers the whole stretch.
    if (m_session.activeConversation) {
        // Postponed while a conversation is open.
        scheduleDeferredGlobalMam(*m_deferredGlobalSince);
        co_return;
    }
    // Taken out before the first wait: a second call during the pass finds nothing to do, and a
    // start time scheduled meanwhile is not wiped when this pass ends.
    const QString since = *std::exchange(m_deferredGlobalSince, std::nullopt);
    TaskScope &tasks = m_ctx.tasks;
    try {
        co_await guarded(tasks, m_session.warmReceiptSkipCaches());
        if (m_ctx.database->isClosed())
            co_return;
        const HistoryResult r =
            co_await guarded(tasks, requestHistory(HistoryRequest {.since = since}));
        if (m_ctx.database->isClosed())
            co_return;
        if (r.outcome == HistoryOutcome::unavailable)
            m_ctx.logger->error(QStringLiteral("[deferredGlobalMam] ") + r.error);
        co_await guarded(tasks, m_session.flushArchiveReceipts());
    } catch (const std::exception &e) {
        m_ctx.logger->error(QStringLiteral("[deferredGlobalMam] ") + QString::fromUtf8(e.what()));
    }
    m_session.clearReceiptSkipCaches();
}

QCoro::Task<void> XmppArchive::deferredFullMamReconcile()
{
    TaskScope &tasks = m_ctx.tasks;
    co_await guarded(tasks, m_ctx.scheduler.sleep(kFullReconcileDelay));
    // The session may have ended during the 45 seconds of sleep, so its state is read only now.
    if (m_ctx.sessionReady && m_ctx.initialized && !m_session.disconnected &&
        !m_ctx.database->isClosed()) {
        try {
            co_await guarded(tasks, m_session.warmReceiptSkipCaches());
            // No start time and no page limit: this walks the whole archive and can bring messages
            // older than the newest stored one, which the pass after connecting does not ask for.
            // None of them counts as unread through this request.
            const HistoryResult r = co_await guarded(tasks, requestHistory());
            co_await guarded(tasks, m_session.flushArchiveReceipts());
            co_await guarded(tasks, m_ctx.database->pruneTombstonedSessions());
            // A pass that failed leaves the old time in place, so the next syncHistory that checks
            // finds the reconcile still due.
            if (r.outcome != HistoryOutcome::unavailable)
                co_await guarded(tasks, m_ctx.database->setLastFullMamSyncAt(m_ctx.now()));
            else
                m_ctx.logger->error(QStringLiteral("[deferredFullMam] ") + r.error);
        } catch (const std::exception &e) {
            m_ctx.logger->error(QStringLiteral("[deferredFullMam] ") + QString::fromUtf8(e.what()));
        }
    }
    // Reset outside the condition, so that a skipped reconcile also hands the clearing of the
    // caches back to syncHistory.
    m_fullReconcileRunning = false;
    m_session.clearReceiptSkipCaches();
}

} // namespace morvex
