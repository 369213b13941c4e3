// The archive's passes for the host: the background sync it asks for while the app is in the
// background, and the messages the push bridge collected.
#include "data/network/features/xmpp_archive_background.h"

#include "async/scheduler.h"
#include "data/local/chat_database.h"
#include "data/network/features/morvex_push.h"
#include "xmpp/client.h"

#include <QJsonValue>

#include <stdexcept>

namespace morvex {

using namespace std::chrono_literals;

namespace {

// A task started without waiting for it: a failure is logged with the pass's prefix.
QCoro::Task<void> logFailure(QCoro::Task<void> task, GuardedPtr<XmppArchiveBackground> self,
                             QString prefix, bool asError)
{
    // The caller does not wait for this coroutine, so an exception has nobody to reach and ends in
    // the log. One failed write does not stop the others.
    try {
        co_await guarded(self, std::move(task));
    } catch (const std::exception &e) {
        const QString line = prefix + QString::fromUtf8(e.what());
        if (asError)
            self->logger().error(line);
        else
            self->logger().warning(line);
    }
}

// Thrown for both limits of the background sync. It derives from std::runtime_error, so its catch
// must stand before the one for std::exception to get its own log line.
struct TimedOut : std::runtime_error {
    TimedOut() : std::runtime_error("timed out") { }
};

} // namespace

// The function handed in calls back into XmppArchive, which holds this object as a member and
// therefore outlives it.
XmppArchiveBackground::XmppArchiveBackground(XmppServiceContext &context,
                                             const ArchiveSession &session,
                                             RequestHistory requestHistory)
    : m_ctx(context), m_session(session), m_requestHistory(std::move(requestHistory))
{ }

// Connects if needed, syncs deletions and fetches from the newest stored message on; a timeout or
// an error skips ahead to the tidying up. The two limits count separately, so 15 seconds for the
// connection and 20 for the fetch can add up to 35 seconds of waiting.
QCoro::Task<void> XmppArchiveBackground::backgroundSync()
{
    // A signed-out service never connects again.
    if (!m_ctx.initialized || m_session.disconnected || !m_ctx.client)
        co_return;
    TaskScope &tasks = m_ctx.tasks;
    // Reset after the catch blocks, so that neither a timeout nor an error leaves it set.
    m_session.inBackgroundSync = true;
    try {
        if (!m_ctx.sessionReady) {
            // Must be set before connecting, since the session can come up during the wait. If
            // none comes up it is taken back below, so that it does not affect a later ordinary
            // connect.
            m_session.setSkipNextFlush(true);
            m_ctx.client->connect();
            // A completed completer alone does not prove that the session still stands, so
            // sessionReady is asked as well.
            if (!co_await guarded(tasks,
                                  waitForCompleter(m_session.sessionCompleter, m_ctx.scheduler,
                                                   kBackgroundConnectLimit)) ||
                !m_ctx.sessionReady)
                throw TimedOut();
        }
        co_await guarded(tasks, m_session.syncDeletedConversations());
        const std::optional<qint64> latest =
            co_await guarded(tasks, m_ctx.database->globalLatestTimestamp(false));
        ArchiveHistoryRequest request;
        // With no stored message the request has no start time: it covers the whole archive and
        // counts nothing as unread.
        if (latest)
            request.since = archiveIsoMs(*latest);
        // The limit ends only the waiting: the pass goes on by itself.
        QPointer<Completer> done = new Completer(m_ctx.owner);
        tasks.spawn("[bgSync] pass", backgroundPass(std::move(request), done));
        const bool finished =
            co_await guarded(tasks, waitForCompleter(done, m_ctx.scheduler, kBackgroundSyncLimit));
        // A null done means that the completer was already deleted, which is not taken for a
        // timeout.
        if (!finished && done)
            throw TimedOut();
    } catch (const TimedOut &) {
        m_ctx.logger->warning(QStringLiteral("[bgSync] timed out"));
    } catch (const std::exception &e) {
        m_ctx.logger->warning(QStringLiteral("[bgSync] error: ") + QString::fromUtf8(e.what()));
    }
    m_session.inBackgroundSync = false;
    if (!m_ctx.sessionReady)
        m_session.setSkipNextFlush(false);
    m_session.cancelComposingTimers();
    if (m_ctx.database->isClosed())
        co_return;
    const QString prefix = QStringLiteral("[bgSync] error: ");
    // The writes below may still run when this method has returned, so they hold a guard and not a
    // bare pointer.
    const auto self = tasks.guard(this);
    tasks.spawn("[bgSync] clear typing",
                logFailure(m_ctx.database->clearStaleComposing(), self, prefix, false));
    // Messages fetched now for a conversation read on another device are read too.
    const QHash<QString, qint64> &readElsewhere = m_session.readConversations();
    // Nothing in the loop suspends this coroutine, so it does not let go of the session's own
    // table halfway through. Only the keys are used, and each conversation gets two writes that
    // fail independently.
    for (auto it = readElsewhere.cbegin(); it != readElsewhere.cend(); ++it) {
        tasks.spawn("[bgSync] mark read",
                    logFailure(m_ctx.database->markIncomingRead(it.key()), self, prefix, false));
        tasks.spawn("[bgSync] mark read",
                    logFailure(m_ctx.database->setSessionRead(it.key()), self, prefix, false));
    }
}

QCoro::Task<void> XmppArchiveBackground::backgroundPass(ArchiveHistoryRequest request,
                                                        QPointer<Completer> done)
{
    // Completes done however the pass ends, so that a failed fetch wakes backgroundSync at once
    // and does not use up the 20 seconds.
    const CompleteOnExit release(done);
    try {
        const ArchiveHistoryResult r =
            co_await guarded(m_ctx.tasks, m_requestHistory(std::move(request)));
        if (r.outcome == ArchiveHistoryOutcome::unavailable)
            logger().warning(QStringLiteral("[bgSync] error: ") + r.error);
    } catch (const std::exception &e) {
        logger().warning(QStringLiteral("[bgSync] error: ") + QString::fromUtf8(e.what()));
    }
}

// --- Push inbox -----------------------------------------------------------------------------

QCoro::Task<void> XmppArchiveBackground::ingestPushInbox()
{
    TaskScope &tasks = m_ctx.tasks;
    // One run at a time. A second caller only waits for the first to end and does not learn of its
    // failure.
    if (m_pushInboxRun) {
        co_await guarded(tasks, waitForCompleter(m_pushInboxRun, m_ctx.scheduler, -1ms));
        co_return;
    }
    CompleteOnExit run(new Completer(m_ctx.owner));
    m_pushInboxRun = run.completer();
    std::exception_ptr failure;
    try {
        QList<QJsonObject> entries;
        for (const QVariantMap &entry : co_await guarded(tasks, MorvexPush::takePushInbox()))
            entries.append(QJsonObject::fromVariantMap(entry));
        co_await guarded(tasks, ingestPushInboxBody(std::move(entries)));
    } catch (const ScopeClosed &) {
        throw;
    } catch (...) {
        // Kept until the run is cleared and completed, then rethrown to the caller that started
        // it.
        failure = std::current_exception();
    }
    if (m_pushInboxRun == run.completer())
        m_pushInboxRun.clear();
    run.complete();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> XmppArchiveBackground::ingestPushInboxBody(QList<QJsonObject> entries)
{
    TaskScope &tasks = m_ctx.tasks;
    auto text = [](const QJsonObject &entry, const char *key) {
        const QJsonValue v = entry.value(QLatin1String(key));
        // A missing key and null both count as empty text, and an entry without id or body is then
        // skipped below. Any other type, such as a number, throws.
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
        // The sender needs something before the "@": "a@host" passes, "@host" and "host" do not.
        // Messages from the own account are left out.
        if (id.isEmpty() || from.startsWith(QLatin1Char('@')) || !from.contains(QLatin1Char('@')) ||
            body.isEmpty() || from == own || m_ctx.database->isClosed())
            continue;
        // The id is looked up as a local id first and as a stanza id only if that finds nothing. A
        // message already stored under either keeps its row and is not counted again.
        const bool byLocal =
            (co_await guarded(tasks, m_ctx.database->getByLocalId(id))).has_value();
        if (m_ctx.database->isClosed())
            co_return;
        const bool byStanza =
            !byLocal && (co_await guarded(tasks, m_ctx.database->getByStanzaId(id))).has_value();
        if (m_ctx.database->isClosed())
            co_return;
        if (byLocal || byStanza)
            continue;
        const QJsonValue ts = entry.value(QLatin1String("ts"));
        // A ts that is not a JSON number, even digits sent as text, is replaced by the current
        // time.
        const qint64 time = ts.isDouble() ? qint64(ts.toDouble()) : m_ctx.now();
        const bool active = m_session.activeConversation && *m_session.activeConversation == from;
        ChatMessage m;
        // The one id of the entry fills both fields, so either lookup above finds this row when
        // the same entry is collected again.
        m.localId = id;
        m.stanzaId = id;
        m.chatJid = from;
        m.fromJid = from;
        m.toJid = own;
        m.body = body;
        m.timestamp = time;
        m.isOutgoing = false;
        // The same value decides the read mark here and the unread count below, so the two agree
        // even if the user switches conversations during the write.
        m.isRead = active;
        m.pushPreview = true;
        m.deliveryStatus = 1;
        co_await guarded(tasks, m_ctx.database->upsertMessage(m));
        if (m_ctx.database->isClosed())
            co_return;
        // The row is stored first. Only a conversation that is not open gets one more unread
        // message.
        if (!active) {
            co_await guarded(tasks, m_ctx.database->bumpSessionActivity(from, time, 1));
            if (m_ctx.database->isClosed())
                co_return;
        }
    }
}

} // namespace morvex
