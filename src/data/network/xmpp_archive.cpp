// Catching up from the server archive: the pass after every connect, the deferred passes and the
// chat state holder's requests (the host's background sync and the push inbox are in
// xmpp_archive_background.cpp). Archived messages arrive as ordinary message stanzas and are
// stored here in batches.
#include "data/network/xmpp_archive.h"

#include "data/local/chat_database.h"
#include "data/network/stanza_builder.h"
#include "data/network/stanza_namespaces.h"
#include "data/network/xmpp_service.h"
#include "data/network/xmpp_store_health.h"
#include "domain/scheduler.h"
#include "xmpp/client.h"

#include <QDateTime>

#include <algorithm>
#include <deque>
#include <exception>
#include <numeric>

namespace morvex {

using namespace std::chrono_literals;

namespace {

constexpr QLatin1String kRsm {"http://jabber.org/protocol/rsm"};
// Drain rounds at the end of the outermost pass.
constexpr int kDrainRounds = 30;
// The longest a pass waits for archive results still being parsed or decrypted.
constexpr auto kParseWait = 8000ms;

// A submitted form field; nothing for an empty value.
void appendFormField(xmpp::XmlElement &form, const char *name, const std::optional<QString> &value)
{
    if (!value || value->isEmpty())
        return;
    xmpp::XmlElement field(QStringLiteral("field"), form.namespaceUri());
    field.setAttribute(QStringLiteral("var"), QLatin1String(name));
    field.appendChild(textElement(QStringLiteral("value"), form.namespaceUri(), *value));
    form.appendChild(std::move(field));
}

} // namespace

XmppArchive::XmppArchive(XmppServiceContext &context, Session session, Incoming incoming,
                         XmppStoreHealth &health)
    : m_ctx(context), m_session(std::move(session)), m_incoming(std::move(incoming)),
      m_health(health)
{ }

QString XmppArchive::isoMs(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

// --- Requests -------------------------------------------------------------------------------

xmpp::XmlElement XmppArchive::buildArchiveQuery(const QString &iqId, const QString &queryId,
                                                const HistoryRequest &request, const QString &chat,
                                                bool backwards, const QString &cursor) const
{
    const QString mam(ns::mam);
    const QString data(QStringLiteral("jabber:x:data"));
    xmpp::XmlElement form(QStringLiteral("x"), data);
    form.setAttribute(QStringLiteral("type"), QStringLiteral("submit"));
    xmpp::XmlElement formType(QStringLiteral("field"), data);
    formType.setAttribute(QStringLiteral("var"), QStringLiteral("FORM_TYPE"));
    formType.setAttribute(QStringLiteral("type"), QStringLiteral("hidden"));
    formType.appendChild(textElement(QStringLiteral("value"), data, mam));
    form.appendChild(std::move(formType));
    appendFormField(form, "start", request.since);
    appendFormField(form, "end", request.until);
    appendFormField(form, "with", chat.isEmpty() ? std::nullopt : std::optional<QString>(chat));

    const QString rsm(kRsm);
    xmpp::XmlElement set(QStringLiteral("set"), rsm);
    set.appendChild(textElement(QStringLiteral("max"), rsm, QString::number(kArchivePageSize)));
    if (backwards)
        set.appendChild(textElement(QStringLiteral("before"), rsm, cursor));
    else if (!cursor.isEmpty())
        set.appendChild(textElement(QStringLiteral("after"), rsm, cursor));

    xmpp::XmlElement query(QStringLiteral("query"), mam);
    query.setAttribute(QStringLiteral("queryid"), queryId);
    query.appendChild(std::move(form));
    query.appendChild(std::move(set));
    query.appendChild(xmpp::XmlElement(QStringLiteral("flip-page"), mam));
    return iqRequest(xmpp::Iq::Type::Set, iqId, std::nullopt, query);
}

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
    const quint64 failuresAtStart = m_health.failures();
    TaskScope &tasks = m_ctx.tasks;
    QString chat;
    if (request.chatJid && !request.chatJid->trimmed().isEmpty()) {
        chat = m_ctx.normalizeJid(*request.chatJid);
        if (m_ctx.database->isClosed())
            co_return result;
        if (co_await guarded(tasks, m_ctx.database->isConversationDeleted(chat))) {
            result.outcome = HistoryOutcome::complete;
            co_return result;
        }
    }

    // Each request tags its query, so that the results it brings take its own unread rule.
    auto pass = std::make_shared<ArchivePass>();
    pass->countUnread = request.since && !request.since->isEmpty();
    const QString queryId = m_ctx.newId();
    m_archivePasses.insert(queryId, pass);
    if (pass->countUnread)
        ++m_countingPasses;
    m_incrementUnread = m_countingPasses > 0;
    beginArchiveSync();

    const bool backwards = request.until && !request.until->isEmpty();
    std::exception_ptr failure;
    try {
        QString cursor;
        int pages = 0;
        for (;;) {
            const QString iqId = m_ctx.newId();
            const auto reply = co_await guarded(
                tasks,
                m_ctx.sendIq(buildArchiveQuery(iqId, queryId, request, chat, backwards, cursor)));
            if (!reply) {
                result.outcome = HistoryOutcome::unavailable;
                result.error = QStringLiteral("no answer to an archive page");
                break;
            }
            if (m_health.failures() != failuresAtStart) {
                result.outcome = HistoryOutcome::unavailable;
                result.error = QStringLiteral("storing archived messages failed");
                break;
            }
            const QString type = reply->attribute(QStringLiteral("type"));
            if (type == QLatin1String("error")) {
                result.outcome = HistoryOutcome::unavailable;
                const auto error = XmppService::findChild(*reply, QStringLiteral("error"));
                const auto condition = error ? error->childElements() : QList<xmpp::XmlElement>();
                result.error = QStringLiteral("archive error: ") +
                    (condition.isEmpty() ? QStringLiteral("unknown") : condition.first().name());
                break;
            }
            result.outcome = HistoryOutcome::more;
            if (type != QLatin1String("result"))
                break;
            const auto fin =
                XmppService::findChild(*reply, QStringLiteral("fin"), QString(ns::mam));
            if (fin && fin->attribute(QStringLiteral("complete")) == QLatin1String("true")) {
                result.outcome = HistoryOutcome::complete;
                break;
            }
            const auto set = fin
                ? XmppService::findChild(*fin, QStringLiteral("set"), QString(kRsm))
                : std::nullopt;
            // Backwards the next page ends before this page's oldest result.
            cursor = set
                ? set->childText(backwards ? QStringLiteral("first") : QStringLiteral("last"))
                      .trimmed()
                : QString();
            if (cursor.isEmpty())
                break;
            ++pages;
            if (request.maxPages && pages >= *request.maxPages)
                break;
        }
        // Results still being decrypted belong to this request.
        co_await guarded(tasks, waitForArchiveParses());
    } catch (const ScopeClosed &) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    result.oldest = pass->oldest;
    result.newest = pass->newest;
    result.messages = pass->messages;
    m_archivePasses.remove(queryId);
    if (pass->countUnread)
        --m_countingPasses;
    m_incrementUnread = m_countingPasses > 0;
    co_await guarded(tasks, endArchiveSync());
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

// --- Nesting and the persist queue ----------------------------------------------------------

void XmppArchive::beginArchiveSync()
{
    if (m_archiveSyncDepth++ == 0 && !m_archiveSyncingShown) {
        m_archiveSyncingShown = true;
        QMetaObject::invokeMethod(
            m_ctx.owner, [this]() { m_session.archiveSyncing(true); }, Qt::QueuedConnection);
    }
}

QCoro::Task<void> XmppArchive::endArchiveSync()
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
        m_ctx.owner, [this]() { m_session.archiveSyncing(false); }, Qt::QueuedConnection);
}

bool XmppArchive::persistIdle() const
{
    return m_incoming.persistChains.isEmpty() && m_archivePersistQueue.isEmpty() &&
        !m_archivePersistRun && m_archiveParsesInFlight == 0;
}

QCoro::Task<void> XmppArchive::drainPersistQueue()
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

void XmppArchive::queueArchivePersist(const XmppEvent &event, xmpp::InboundTicket ticket)
{
    if (m_health.holding()) {
        // The round would fail; the gap fill brings it again.
        m_health.hold(std::move(ticket));
        return;
    }
    // The unread rule is that of the request the result answers; results of no running
    // request count while a request with a start time runs.
    const auto pass = event.archiveQueryId ? m_archivePasses.value(*event.archiveQueryId)
                                           : std::shared_ptr<ArchivePass>();
    const bool count = pass ? pass->countUnread : m_incrementUnread;
    m_archivePersistQueue.append(
        QueuedArchive {event, count, m_session.inBackgroundSync, std::move(ticket)});
    if (m_archivePersistQueue.size() >= kArchivePersistBatch) {
        m_archivePersistTimer.cancel();
        flushArchivePersist();
    } else if (!m_archivePersistTimer.isActive()) {
        m_archivePersistTimer.start(kArchivePersistDelay, [this]() { flushArchivePersist(); });
    }
}

QPointer<Completer> XmppArchive::flushArchivePersist()
{
    if (m_archivePersistRun)
        return m_archivePersistRun;
    QPointer<Completer> run = new Completer(m_ctx.owner);
    m_archivePersistRun = run;
    m_ctx.tasks.spawn("[syncHistory] store archived", runArchivePersist(run));
    // The run may have ended already (nothing queued).
    return run;
}

QCoro::Task<void> XmppArchive::runArchivePersist(QPointer<Completer> run)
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

QCoro::Task<void> XmppArchive::flushArchivePersistBody()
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

// Rows in the order they happened. Archive times are whole seconds, and every page is asked for
// newest first (flip-page), so rows of one second arrived newest first: they go in reversed.
QList<ArchiveUpsert> inTimeOrder(QList<ArchiveUpsert> rows)
{
    QList<qsizetype> order(rows.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&rows](qsizetype x, qsizetype y) {
        const qint64 tx = rows.at(x).message.timestamp;
        const qint64 ty = rows.at(y).message.timestamp;
        return tx != ty ? tx < ty : x > y;
    });
    QList<ArchiveUpsert> out;
    out.reserve(rows.size());
    for (const qsizetype i : order)
        out.append(std::move(rows[i]));
    return out;
}
} // namespace

QCoro::Task<void> XmppArchive::storeArchiveRound(QList<QueuedArchive> items)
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
                // In stanza order: a message of this round not stored yet takes the change
                // here; anything older is in the store once the rows before it are.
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
            // Changes stay out of the window: they are applied above, in stanza order.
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
        // Stored: the server may forget them, and they are announced in stanza order.
        for (const QueuedArchive &item : items) {
            item.ticket.done();
            m_ctx.emitEvent(item.event);
            m_incoming.prefetchLinkPreview(item.event);
        }
    }
}

std::shared_ptr<void> XmppArchive::trackArchiveParse(const xmpp::XmlElement &stanza)
{
    if (!stanza.hasChild(QStringLiteral("result"), QString(ns::mam)))
        return {};
    if (m_archiveParsesInFlight++ == 0) {
        if (m_archiveParsesIdle)
            m_archiveParsesIdle->deleteLater();
        m_archiveParsesIdle = new Completer(m_ctx.owner);
    }
    const auto self = m_ctx.tasks.guard(this);
    return std::shared_ptr<void>(nullptr, [self](void *) {
        if (!self || self->m_archiveParsesInFlight <= 0)
            return;
        if (--self->m_archiveParsesInFlight == 0 && self->m_archiveParsesIdle)
            self->m_archiveParsesIdle->complete();
    });
}

void XmppArchive::noteArchivedEvent(const XmppEvent &event)
{
    if (!event.fromArchive || !event.archiveQueryId || event.type != XmppEventType::message)
        return;
    const auto pass = m_archivePasses.value(*event.archiveQueryId);
    if (!pass)
        return;
    ++pass->messages;
    if (event.timestamp) {
        if (!pass->oldest || *event.timestamp < *pass->oldest)
            pass->oldest = event.timestamp;
        if (!pass->newest || *event.timestamp > *pass->newest)
            pass->newest = event.timestamp;
    }
}

QCoro::Task<void> XmppArchive::waitForArchiveParses()
{
    if (m_archiveParsesInFlight == 0)
        co_return;
    co_await guarded(m_ctx.tasks,
                     waitForCompleter(m_archiveParsesIdle, m_ctx.scheduler, kParseWait));
}

// --- Passes ---------------------------------------------------------------------------------

std::optional<QString> XmppArchive::focusedChatForSync() const
{
    return m_session.activeConversation;
}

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
        if (reconcile) {
            const std::optional<qint64> last =
                co_await guarded(tasks, m_ctx.database->lastFullMamSyncAt());
            if (m_ctx.database->isClosed())
                co_return;
            if (!last || m_ctx.now() - *last > kFullReconcileAgeMs) {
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
        co_return !m_health.gapSince() && !m_health.blocked();
    }
    if (!m_health.gapSince() && !m_health.blocked())
        co_return true;
    // Without a session the next one's pass fills it.
    if (!m_ctx.initialized || !m_ctx.sessionReady || m_session.disconnected || !m_ctx.client ||
        m_ctx.database->isClosed())
        co_return false;
    CompleteOnExit run(new Completer(m_ctx.owner));
    m_refillRun = run.completer();
    bool filled = false;
    try {
        filled = co_await guarded(tasks, refillGapBody());
    } catch (const std::exception &e) {
        m_ctx.logger->error(QStringLiteral("[syncHistory] filling the gap failed: ") +
                            QString::fromUtf8(e.what()));
    }
    if (m_refillRun == run.completer())
        m_refillRun.clear();
    run.complete();
    co_return filled;
}

QCoro::Task<bool> XmppArchive::refillGapBody()
{
    TaskScope &tasks = m_ctx.tasks;
    ChatDatabase *db = m_ctx.database;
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
    XmppStoreHealth::Refill refill = m_health.beginRefill();
    bool complete = false;
    try {
        const std::optional<qint64> latest =
            co_await guarded(tasks, db->globalLatestTimestamp(true));
        const qint64 since = latest ? std::min(gap, *latest) : gap;
        const HistoryResult r =
            co_await guarded(tasks, requestHistory(HistoryRequest {.since = isoMs(since)}));
        // Every round of it stored (or failed) before the result is judged.
        co_await guarded(tasks, drainPersistQueue());
        co_await guarded(tasks, m_session.flushArchiveReceipts());
        complete = r.outcome == HistoryOutcome::complete;
        if (r.outcome == HistoryOutcome::unavailable)
            m_ctx.logger->error(QStringLiteral("[syncHistory] filling the gap: ") + r.error);
    } catch (const std::exception &e) {
        m_ctx.logger->error(QStringLiteral("[syncHistory] filling the gap failed: ") +
                            QString::fromUtf8(e.what()));
    }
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
    m_deferredGlobalSince = since;
    m_deferredGlobalTimer.start(kDeferredGlobalDelay, [this]() {
        m_ctx.tasks.spawn("[deferredGlobalMam] pass", runDeferredGlobalMam());
    });
}

QCoro::Task<void> XmppArchive::runDeferredGlobalMam()
{
    m_deferredGlobalTimer.cancel();
    if (!m_deferredGlobalSince || !m_ctx.sessionReady || !m_ctx.initialized ||
        m_session.disconnected)
        co_return;
    if (m_session.activeConversation) {
        // Postponed while a conversation is open.
        scheduleDeferredGlobalMam(*m_deferredGlobalSince);
        co_return;
    }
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
    if (m_ctx.sessionReady && m_ctx.initialized && !m_session.disconnected &&
        !m_ctx.database->isClosed()) {
        try {
            co_await guarded(tasks, m_session.warmReceiptSkipCaches());
            const HistoryResult r = co_await guarded(tasks, requestHistory());
            co_await guarded(tasks, m_session.flushArchiveReceipts());
            co_await guarded(tasks, m_ctx.database->pruneTombstonedSessions());
            if (r.outcome != HistoryOutcome::unavailable)
                co_await guarded(tasks, m_ctx.database->setLastFullMamSyncAt(m_ctx.now()));
            else
                m_ctx.logger->error(QStringLiteral("[deferredFullMam] ") + r.error);
        } catch (const std::exception &e) {
            m_ctx.logger->error(QStringLiteral("[deferredFullMam] ") + QString::fromUtf8(e.what()));
        }
    }
    m_fullReconcileRunning = false;
    m_session.clearReceiptSkipCaches();
}

} // namespace morvex
