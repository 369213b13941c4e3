// Catching up from the server archive: the pass after every connect, the deferred passes, the
// chat state holder's requests and the host's background syncs. Archived messages arrive as
// ordinary message stanzas and are stored here in batches.
#include "data/network/xmpp_archive.h"

#include "data/local/chat_database.h"
#include "data/network/morvex_push.h"
#include "data/network/stanza_builder.h"
#include "data/network/stanza_namespaces.h"
#include "data/network/xmpp_service.h"
#include "domain/scheduler.h"
#include "xmpp/client.h"

#include <QDateTime>
#include <QJsonValue>

#include <deque>
#include <exception>
#include <stdexcept>

namespace morvex {

using namespace std::chrono_literals;

namespace {

constexpr QLatin1String kRsm {"http://jabber.org/protocol/rsm"};
// Drain rounds at the end of the outermost pass.
constexpr int kDrainRounds = 30;
// The longest a pass waits for archive results still being parsed or decrypted.
constexpr auto kParseWait = 8000ms;

QString formField(const char *name, const std::optional<QString> &value)
{
    if (!value || value->isEmpty())
        return {};
    return QStringLiteral("<field var=\"%1\"><value>%2</value></field>")
        .arg(QLatin1String(name), escapeXml(*value));
}

// A task started without waiting for it: a failure is logged with the pass's prefix.
QCoro::Task<void> logFailure(QCoro::Task<void> task, GuardedPtr<XmppArchive> self, QString prefix,
                             bool asError)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        const QString line = prefix + QString::fromUtf8(e.what());
        if (asError)
            self->logger().error(line);
        else
            self->logger().warning(line);
    }
}

struct TimedOut : std::runtime_error {
    TimedOut() : std::runtime_error("timed out") { }
};

} // namespace

XmppArchive::XmppArchive(XmppServiceContext &context, Session session, Incoming incoming)
    : m_ctx(context), m_session(std::move(session)), m_incoming(std::move(incoming))
{ }

QString XmppArchive::isoMs(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

// --- Requests -------------------------------------------------------------------------------

QString XmppArchive::buildArchiveQuery(const QString &iqId, const QString &queryId,
                                       const HistoryRequest &request, const QString &chat,
                                       bool backwards, const QString &cursor) const
{
    QString paging;
    if (backwards)
        paging = cursor.isEmpty() ? QStringLiteral("<before/>")
                                  : QStringLiteral("<before>%1</before>").arg(escapeXml(cursor));
    else if (!cursor.isEmpty())
        paging = QStringLiteral("<after>%1</after>").arg(escapeXml(cursor));
    return QStringLiteral("<iq type=\"set\" id=\"%1\"><query xmlns=\"%2\" queryid=\"%3\">"
                          "<x xmlns=\"jabber:x:data\" type=\"submit\">"
                          "<field var=\"FORM_TYPE\" type=\"hidden\"><value>%2</value></field>"
                          "%4%5%6</x>"
                          "<set xmlns=\"%7\"><max>%8</max>%9</set><flip-page/></query></iq>")
        .arg(escapeXmlAttr(iqId), QString(ns::mam), escapeXmlAttr(queryId),
             formField("start", request.since), formField("end", request.until),
             formField("with", chat.isEmpty() ? std::nullopt : std::optional<QString>(chat)),
             QString(kRsm), QString::number(kArchivePageSize), paging);
}

QCoro::Task<XmppArchive::HistoryResult> XmppArchive::requestHistory(HistoryRequest request)
{
    HistoryResult result;
    if (!m_ctx.initialized || !m_ctx.sessionReady || m_session.disconnected || !m_ctx.client) {
        result.error = QStringLiteral("not connected");
        co_return result;
    }
    const auto self = m_ctx.tasks.guard(this);
    QString chat;
    if (request.chatJid && !request.chatJid->trimmed().isEmpty()) {
        chat = m_ctx.normalizeJid(*request.chatJid);
        if (m_ctx.database->isClosed())
            co_return result;
        if (co_await m_ctx.database->isConversationDeleted(chat)) {
            result.outcome = HistoryOutcome::complete;
            co_return result;
        }
        if (!self)
            co_return result;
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
            const auto reply = co_await m_ctx.sendRawIq(
                buildArchiveQuery(iqId, queryId, request, chat, backwards, cursor), iqId);
            if (!self)
                co_return result;
            if (!reply) {
                result.outcome = HistoryOutcome::unavailable;
                result.error = QStringLiteral("no answer to an archive page");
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
        co_await waitForArchiveParses();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return result;
    result.oldest = pass->oldest;
    result.newest = pass->newest;
    result.messages = pass->messages;
    m_archivePasses.remove(queryId);
    if (pass->countUnread)
        --m_countingPasses;
    m_incrementUnread = m_countingPasses > 0;
    co_await endArchiveSync();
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
    const auto self = m_ctx.tasks.guard(this);
    co_await drainPersistQueue();
    if (!self || m_archiveSyncDepth != 0 || !m_archiveSyncingShown)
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
    const auto self = m_ctx.tasks.guard(this);
    for (int round = 0; round < kDrainRounds; ++round) {
        co_await waitForCompleter(flushArchivePersist(), m_ctx.scheduler, -1ms);
        if (!self)
            co_return;
        if (persistIdle())
            co_return;
        const QList<QPointer<Completer>> chains = m_incoming.persistChains.values();
        for (const QPointer<Completer> &chain : chains) {
            co_await waitForCompleter(chain, m_ctx.scheduler, -1ms);
            if (!self)
                co_return;
        }
        co_await waitForArchiveParses();
        if (!self)
            co_return;
        if (persistIdle())
            co_return;
        co_await m_ctx.scheduler.sleep(0ms);
        if (!self)
            co_return;
    }
}

void XmppArchive::queueArchivePersist(const XmppEvent &event)
{
    // The unread rule is that of the request the result answers; results of no running
    // request count while a request with a start time runs.
    const auto pass = event.archiveQueryId ? m_archivePasses.value(*event.archiveQueryId)
                                           : std::shared_ptr<ArchivePass>();
    const bool count = pass ? pass->countUnread : m_incrementUnread;
    m_archivePersistQueue.append(QueuedArchive {event, count, m_session.inBackgroundSync});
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
    const auto self = m_ctx.tasks.guard(this);
    auto body = [](GuardedPtr<XmppArchive> self, QPointer<Completer> run) -> QCoro::Task<void> {
        try {
            co_await self->flushArchivePersistBody();
        } catch (const std::exception &e) {
            // The items this run had taken are lost; a later pass brings them again.
            if (self)
                self->logger().error(QStringLiteral("[syncHistory] storing archived messages "
                                                    "failed: %1")
                                         .arg(QString::fromUtf8(e.what())));
        }
        if (self && self->m_archivePersistRun == run)
            self->m_archivePersistRun.clear();
        if (run) {
            run->complete();
            run->deleteLater();
        }
    };
    m_ctx.tasks.spawn("[syncHistory] store archived", body(self, run));
    // The run may have ended already (nothing queued).
    return run;
}

QCoro::Task<void> XmppArchive::flushArchivePersistBody()
{
    m_archivePersistTimer.cancel();
    const auto self = m_ctx.tasks.guard(this);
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
        QPointer<Completer> round = new Completer(m_ctx.owner);
        for (const QString &chat : chats) {
            const QPointer<Completer> previous = m_incoming.persistChains.value(chat);
            if (previous && !previous->isCompleted())
                before.append(previous);
            m_incoming.persistChains.insert(chat, round);
        }
        auto release = [self, chats, round]() {
            if (self)
                for (const QString &chat : chats)
                    if (self->m_incoming.persistChains.value(chat) == round)
                        self->m_incoming.persistChains.remove(chat);
            if (round) {
                round->complete();
                round->deleteLater();
            }
        };
        try {
            for (const QPointer<Completer> &previous : before)
                co_await waitForCompleter(previous, m_ctx.scheduler, -1ms);
            if (!self)
                co_return;
            co_await storeArchiveRound(items);
        } catch (...) {
            release();
            throw;
        }
        release();
        if (!self)
            co_return;
    }
}

namespace {
bool isArchiveChange(XmppEventType type)
{
    return type == XmppEventType::edited || type == XmppEventType::retracted;
}
} // namespace

QCoro::Task<void> XmppArchive::storeArchiveRound(QList<QueuedArchive> items)
{
    const auto self = m_ctx.tasks.guard(this);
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
                    if (!rows.isEmpty()) {
                        co_await m_ctx.database->upsertArchiveBatch(std::exchange(rows, {}));
                        if (!self)
                            co_return;
                    }
                    co_await m_incoming.applyEdit(item.event, retraction);
                    if (!self)
                        co_return;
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
            const auto prepared = co_await std::move(task);
            if (!self)
                co_return;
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
            if (i > 0 && i % kArchivePersistBatch == 0) {
                co_await m_ctx.scheduler.sleep(0ms);
                if (!self)
                    co_return;
            }
        }
        if (!rows.isEmpty()) {
            co_await m_ctx.database->upsertArchiveBatch(std::move(rows));
            if (!self)
                co_return;
        }
        for (const QueuedArchive &item : items)
            m_incoming.prefetchLinkPreview(item.event);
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
    co_await waitForCompleter(m_archiveParsesIdle, m_ctx.scheduler, kParseWait);
}

// --- Passes ---------------------------------------------------------------------------------

std::optional<QString> XmppArchive::focusedChatForSync() const
{
    return m_session.activeConversation;
}

QCoro::Task<void> XmppArchive::syncHistory()
{
    const auto self = m_ctx.tasks.guard(this);
    // Called on results that may arrive after the service is gone: holds its own logger.
    auto logUnavailable = [logger = m_ctx.logger](const HistoryResult &r) {
        if (r.outcome == HistoryOutcome::unavailable)
            logger->error(QStringLiteral("[syncHistory] ") + r.error);
    };
    try {
        if (m_ctx.database->isClosed())
            co_return;
        co_await m_session.warmReceiptSkipCaches();
        if (!self || m_ctx.database->isClosed())
            co_return;
        const std::optional<QString> focused = focusedChatForSync();
        const bool anyMessages = co_await m_ctx.database->hasAnyMessages();
        if (!self || m_ctx.database->isClosed())
            co_return;
        if (!anyMessages) {
            const HistoryResult r = co_await requestHistory(HistoryRequest {.chatJid = focused});
            if (!self || m_ctx.database->isClosed())
                co_return;
            co_await m_session.flushArchiveReceipts();
            if (!self || m_ctx.database->isClosed())
                co_return;
            // A fetch that did not reach the server is no full sync.
            if (r.outcome != HistoryOutcome::unavailable)
                co_await m_ctx.database->setLastFullMamSyncAt(m_ctx.now());
            else
                logUnavailable(r);
        } else {
            const std::optional<qint64> latest =
                co_await m_ctx.database->globalLatestTimestamp(true);
            if (!self || m_ctx.database->isClosed())
                co_return;
            if (!latest) {
                logUnavailable(
                    co_await requestHistory(HistoryRequest {.chatJid = focused, .maxPages = 2}));
                if (!self || m_ctx.database->isClosed())
                    co_return;
            } else {
                const QString since = isoMs(*latest);
                logUnavailable(
                    co_await requestHistory(HistoryRequest {.chatJid = focused, .since = since}));
                if (!self || m_ctx.database->isClosed())
                    co_return;
                if (focused)
                    scheduleDeferredGlobalMam(since);
                co_await m_session.flushArchiveReceipts();
                if (!self || m_ctx.database->isClosed())
                    co_return;
                co_await m_ctx.database->pruneTombstonedSessions();
                if (!self || m_ctx.database->isClosed())
                    co_return;
            }
            const std::optional<qint64> last = co_await m_ctx.database->lastFullMamSyncAt();
            if (!self || m_ctx.database->isClosed())
                co_return;
            if (!last || m_ctx.now() - *last > kFullReconcileAgeMs) {
                m_fullReconcileRunning = true;
                m_ctx.tasks.spawn("[deferredFullMam] reconcile", deferredFullMamReconcile());
            }
        }
    } catch (const std::exception &e) {
        if (self)
            m_ctx.logger->error(QStringLiteral("[syncHistory] ") + QString::fromUtf8(e.what()));
    }
    if (self && !m_fullReconcileRunning)
        m_session.clearReceiptSkipCaches();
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
    const auto self = m_ctx.tasks.guard(this);
    try {
        co_await m_session.warmReceiptSkipCaches();
        if (!self || m_ctx.database->isClosed())
            co_return;
        const HistoryResult r = co_await requestHistory(HistoryRequest {.since = since});
        if (!self || m_ctx.database->isClosed())
            co_return;
        if (r.outcome == HistoryOutcome::unavailable)
            m_ctx.logger->error(QStringLiteral("[deferredGlobalMam] ") + r.error);
        co_await m_session.flushArchiveReceipts();
    } catch (const std::exception &e) {
        if (self)
            m_ctx.logger->error(QStringLiteral("[deferredGlobalMam] ") +
                                QString::fromUtf8(e.what()));
    }
    if (self)
        m_session.clearReceiptSkipCaches();
}

QCoro::Task<void> XmppArchive::deferredFullMamReconcile()
{
    const auto self = m_ctx.tasks.guard(this);
    co_await m_ctx.scheduler.sleep(kFullReconcileDelay);
    if (!self)
        co_return;
    if (m_ctx.sessionReady && m_ctx.initialized && !m_session.disconnected &&
        !m_ctx.database->isClosed()) {
        try {
            co_await m_session.warmReceiptSkipCaches();
            if (!self)
                co_return;
            const HistoryResult r = co_await requestHistory();
            if (!self)
                co_return;
            co_await m_session.flushArchiveReceipts();
            if (!self)
                co_return;
            co_await m_ctx.database->pruneTombstonedSessions();
            if (!self)
                co_return;
            if (r.outcome != HistoryOutcome::unavailable)
                co_await m_ctx.database->setLastFullMamSyncAt(m_ctx.now());
            else
                m_ctx.logger->error(QStringLiteral("[deferredFullMam] ") + r.error);
        } catch (const std::exception &e) {
            if (self)
                m_ctx.logger->error(QStringLiteral("[deferredFullMam] ") +
                                    QString::fromUtf8(e.what()));
        }
    }
    if (!self)
        co_return;
    m_fullReconcileRunning = false;
    m_session.clearReceiptSkipCaches();
}

QCoro::Task<void> XmppArchive::backgroundSync()
{
    // A signed-out service never connects again.
    if (!m_ctx.initialized || m_session.disconnected || !m_ctx.client)
        co_return;
    const auto self = m_ctx.tasks.guard(this);
    m_session.inBackgroundSync = true;
    try {
        if (!m_ctx.sessionReady) {
            m_session.setSkipNextFlush(true);
            m_ctx.client->connect();
            if (!co_await waitForCompleter(m_session.sessionCompleter, m_ctx.scheduler,
                                           kBackgroundConnectLimit) ||
                !self || !m_ctx.sessionReady)
                throw TimedOut();
        }
        co_await m_session.syncDeletedConversations();
        if (!self)
            co_return;
        const std::optional<qint64> latest = co_await m_ctx.database->globalLatestTimestamp(false);
        if (!self)
            co_return;
        HistoryRequest request;
        if (latest)
            request.since = isoMs(*latest);
        // The limit ends only the waiting: the pass goes on by itself.
        QPointer<Completer> done = new Completer(m_ctx.owner);
        auto pass = [](GuardedPtr<XmppArchive> self, HistoryRequest request,
                       QPointer<Completer> done) -> QCoro::Task<void> {
            try {
                const HistoryResult r = co_await self->requestHistory(request);
                if (self && r.outcome == HistoryOutcome::unavailable)
                    self->logger().warning(QStringLiteral("[bgSync] error: ") + r.error);
            } catch (const std::exception &e) {
                if (self)
                    self->logger().warning(QStringLiteral("[bgSync] error: ") +
                                           QString::fromUtf8(e.what()));
            }
            if (done) {
                done->complete();
                done->deleteLater();
            }
        };
        m_ctx.tasks.spawn("[bgSync] pass", pass(self, std::move(request), done));
        const bool finished =
            co_await waitForCompleter(done, m_ctx.scheduler, kBackgroundSyncLimit);
        if (!self)
            co_return;
        if (!finished && done)
            throw TimedOut();
    } catch (const TimedOut &) {
        if (self)
            m_ctx.logger->warning(QStringLiteral("[bgSync] timed out"));
    } catch (const std::exception &e) {
        if (self)
            m_ctx.logger->warning(QStringLiteral("[bgSync] error: ") + QString::fromUtf8(e.what()));
    }
    if (!self)
        co_return;
    m_session.inBackgroundSync = false;
    if (!m_ctx.sessionReady)
        m_session.setSkipNextFlush(false);
    m_session.cancelComposingTimers();
    if (m_ctx.database->isClosed())
        co_return;
    const QString prefix = QStringLiteral("[bgSync] error: ");
    m_ctx.tasks.spawn("[bgSync] clear typing",
                      logFailure(m_ctx.database->clearStaleComposing(), self, prefix, false));
    // Messages fetched now for a conversation read on another device are read too.
    const QHash<QString, qint64> &readElsewhere = m_session.readConversations();
    for (auto it = readElsewhere.cbegin(); it != readElsewhere.cend(); ++it) {
        m_ctx.tasks.spawn(
            "[bgSync] mark read",
            logFailure(m_ctx.database->markIncomingRead(it.key()), self, prefix, false));
        m_ctx.tasks.spawn(
            "[bgSync] mark read",
            logFailure(m_ctx.database->setSessionRead(it.key()), self, prefix, false));
    }
}

// --- Push inbox -----------------------------------------------------------------------------

QCoro::Task<void> XmppArchive::ingestPushInbox()
{
    const auto self = m_ctx.tasks.guard(this);
    if (m_pushInboxRun) {
        co_await waitForCompleter(m_pushInboxRun, m_ctx.scheduler, -1ms);
        co_return;
    }
    QPointer<Completer> run = new Completer(m_ctx.owner);
    m_pushInboxRun = run;
    std::exception_ptr failure;
    try {
        QList<QJsonObject> entries;
        for (const QVariantMap &entry : co_await MorvexPush::takePushInbox())
            entries.append(QJsonObject::fromVariantMap(entry));
        if (self)
            co_await ingestPushInboxBody(std::move(entries));
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && m_pushInboxRun == run)
        m_pushInboxRun.clear();
    if (run) {
        run->complete();
        run->deleteLater();
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> XmppArchive::ingestPushInboxBody(QList<QJsonObject> entries)
{
    const auto self = m_ctx.tasks.guard(this);
    auto text = [](const QJsonObject &entry, const char *key) {
        const QJsonValue v = entry.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return QString();
        if (!v.isString())
            throw std::invalid_argument(std::string("push inbox entry: ") + key + " is not text");
        return v.toString();
    };
    const QString own = m_ctx.ownBareJid();
    for (const QJsonObject &entry : std::as_const(entries)) {
        const QString id = text(entry, "id").trimmed();
        const QString from = m_ctx.normalizeJid(text(entry, "from"));
        const QString body = text(entry, "body").trimmed();
        if (id.isEmpty() || from.startsWith(QLatin1Char('@')) || !from.contains(QLatin1Char('@')) ||
            body.isEmpty() || from == own || m_ctx.database->isClosed())
            continue;
        const bool byLocal = (co_await m_ctx.database->getByLocalId(id)).has_value();
        if (!self || m_ctx.database->isClosed())
            co_return;
        const bool byStanza = !byLocal && (co_await m_ctx.database->getByStanzaId(id)).has_value();
        if (!self || m_ctx.database->isClosed())
            co_return;
        if (byLocal || byStanza)
            continue;
        const QJsonValue ts = entry.value(QLatin1String("ts"));
        const qint64 time = ts.isDouble() ? qint64(ts.toDouble()) : m_ctx.now();
        const bool active = m_session.activeConversation && *m_session.activeConversation == from;
        ChatMessage m;
        m.localId = id;
        m.stanzaId = id;
        m.chatJid = from;
        m.fromJid = from;
        m.toJid = own;
        m.body = body;
        m.timestamp = time;
        m.isOutgoing = false;
        m.isRead = active;
        m.pushPreview = true;
        m.deliveryStatus = 1;
        co_await m_ctx.database->upsertMessage(m);
        if (!self || m_ctx.database->isClosed())
            co_return;
        if (!active) {
            co_await m_ctx.database->bumpSessionActivity(from, time, 1);
            if (!self || m_ctx.database->isClosed())
                co_return;
        }
    }
}

} // namespace morvex
