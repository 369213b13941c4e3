/*
 * Opens one account's message store and hands its operations to the parts that carry them out. The
 * parts share one StoreCore, which gives access to the worker, the task scope and the side file,
 * and whose change reports come out as the committed signal. open() claims the file for this
 * process, opens the connection on the worker and starts filling in last-message previews in the
 * background. close() announces itself, waits for that work and for pending writes, then closes
 * the connection. The watches listen to committed, rerun their query and stop when closing
 * arrives.
 */
#include "data/local/chat_database.h"

#include "async/scheduler.h"
#include "data/local/key_table.h"
#include "data/local/message_table.h"
#include "data/local/pending_changes.h"
#include "data/local/session_table.h"
#include "data/local/side_records.h"
#include "data/local/store_core.h"
#include "data/local/store_rows.h"
#include "data/local/store_schema.h"
#include "domain/jid_helpers.h"
#include "domain/private_files.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QMutex>
#include <QStandardPaths>
#include <QTimer>

#include <atomic>

namespace morvex {

using namespace store_detail;

namespace {

QMutex g_openMutex;
// Holds the paths of store files, not the names passed to open(). An entry stays until the
// destructor runs; close() does not remove it, so a closed store must also be destroyed before the
// same file can be opened again.
QSet<QString> g_openNames;
// Numbers the connections, so that a store opened again in the same process gets a connection name
// not used before.
std::atomic<int> g_connectionSerial {0};

} // namespace

QString dbNameForJid(const QString &jid)
{
    QString out = QStringLiteral("morvex_v2_");
    out.reserve(out.size() + jid.size());
    for (QChar c : jid) {
        const char16_t u = c.unicode();
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
            (u >= '0' && u <= '9') || u == '_' || u == '.' || u == '-';
        out.append(keep ? c : QLatin1Char('_'));
    }
    return out.toLower();
}

// Being a coroutine, it delivers the error when the task is awaited, not at the call.
QCoro::Task<QString> resolveAppDataDirectory()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (dir.isEmpty())
        throw StoreError(QStringLiteral("no application data directory"));
    co_return dir;
}

// The parts take references to one another: m_core has to exist first, m_marks before m_sessions,
// and both of these before m_messages. C++ initialises members in the order the class declares
// them, whatever this list says, so the declarations must keep that order too.
ChatDatabase::ChatDatabase(QString directory, QString name, ChatDatabaseOptions options)
    : m_core(std::make_unique<StoreCore>(
          std::move(directory), std::move(name), std::move(options),
          [this](const StoreChange &change) { Q_EMIT committed(change); })),
      m_marks(std::make_unique<SideRecords>(*m_core)),
      m_pending(std::make_unique<PendingChanges>(*m_core)),
      m_sessions(std::make_unique<SessionTable>(*m_core, *m_marks)),
      m_messages(std::make_unique<MessageTable>(*m_core, *m_sessions, *m_marks)),
      m_queries(std::make_unique<MessageQueries>(*m_core)),
      m_keys(std::make_unique<KeyTable>(*m_core)),
      m_previews(std::make_unique<PreviewTable>(*m_core))
{
    // Queued connections need the type registered to copy the argument of the committed signal.
    qRegisterMetaType<morvex::StoreChange>();
}

ChatDatabase::~ChatDatabase()
{
    // Shutdown comes before the name is released; the other way round, another open() could claim
    // the file while this store was still finishing its work.
    m_core->shutdown();
    // Set only in the object that entered the name. A second open() of the same file throws before
    // that point, and the destructor of its object must not remove the entry of the store that is
    // really open.
    if (m_registered) {
        QMutexLocker lock(&g_openMutex);
        g_openNames.remove(databaseFile());
    }
}

QString ChatDatabase::directory() const
{
    return m_core->directory();
}

QString ChatDatabase::name() const
{
    return m_core->name();
}

bool ChatDatabase::isClosed() const
{
    return m_core->isClosed();
}

int ChatDatabase::writesInFlight() const
{
    return m_core->writesInFlight();
}

quint64 ChatDatabase::writeSerial() const
{
    return m_core->writeSerial();
}

QString ChatDatabase::databaseFile() const
{
    return m_core->databaseFile();
}

QString ChatDatabase::uiFile() const
{
    return m_core->side().path();
}

QCoro::Task<std::unique_ptr<ChatDatabase>> ChatDatabase::open(QString directory, QString name,
                                                              ChatDatabaseOptions options)
{
    std::unique_ptr<ChatDatabase> db(new ChatDatabase(directory, name, std::move(options)));
    const QString file = db->databaseFile();
    {
        // Check and insertion share one lock, so of two openings at the same moment only one gets
        // the file. The block ends before the first co_await, which keeps the mutex from being
        // held across a suspension.
        QMutexLocker lock(&g_openMutex);
        if (g_openNames.contains(file))
            throw StoreError(QStringLiteral("the store is already open: ") + name);
        g_openNames.insert(file);
        db->m_registered = true;
    }
    // The account's folder and files are the user's alone; SQLite gives its log and shared
    // memory files the mode of the store file.
    if (!makePrivateDirectory(db->directory()) || !makePrivateFile(file))
        throw StoreError(QStringLiteral("cannot create the store file"));
    // These files may be left from an earlier run. No result is checked here, unlike for the
    // directory and the store file above.
    for (const QString &companion :
         {file + QStringLiteral("-wal"), file + QStringLiteral("-shm"), db->uiFile()})
        restrictToOwner(companion);
    StoreCore &core = *db->m_core;
    // The context must be filled before the first job is queued, since openConnection() gets
    // nothing else to tell it which file to open.
    auto ctx = core.worker().ctx();
    ctx->connection = QStringLiteral("morvex-store-%1").arg(++g_connectionSerial);
    ctx->file = file;
    ctx->beforeCommit = core.options().beforeCommitForTest;
    // On failure the destructor releases the name; no object reaches the caller.
    // The check for typing states left from the last run rides along with the opening.
    const bool staleComposing = co_await core.worker().run<bool>([](Ctx &c) {
        openConnection(c);
        return hasStaleComposing(c);
    });
    // Awaited, so that the caller does not get the store before leftover typing states have been
    // dealt with.
    if (staleComposing)
        co_await db->clearStaleComposing();
    // Set before the task is spawned, because waitForBackfill() returns at once while this is
    // false. The backfill itself is not awaited; the store is handed out while it may still be
    // running.
    db->m_backfillStarted = true;
    core.tasks().spawn("[store] preview backfill", db->backfillLastMessages());
    co_return db;
}

QCoro::Task<bool> ChatDatabase::probeWrite()
{
    // Rewriting the header's version field writes its page to the log.
    co_return co_await m_core->writeTxn([](Txn &t) {
        t.ctx.execRaw(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion));
    });
}

QCoro::Task<void> ChatDatabase::close()
{
    if (m_core->isClosed())
        co_return;
    // Marked before anything is awaited, so a second close() returns at once through the test
    // above. That second call does not wait for the first one to finish.
    m_core->markClosed();
    TaskScope &tasks = m_core->tasks();
    // Taken before the signal because a listener may destroy this object. After that only the
    // guard can still be asked; m_core and the tasks reference are gone with the store.
    const TaskGuard guard = tasks.guard();
    Q_EMIT closing();
    if (!guard)
        co_return; // a closing listener dropped the store, within the signal
    try {
        // The backfill comes first, since it still needs the connection that is closed further
        // down.
        co_await guarded(tasks, waitForBackfill());
        Scheduler &sched = m_core->scheduler();
        // Waits at most 2000 ms, looking again every 20 ms, then goes on to the closing even if
        // writes are still counted. The monotonic clock keeps a change of the system time from
        // stretching or cutting the wait.
        const qint64 deadline = sched.monotonicMs() + 2000;
        while (m_core->writesInFlight() > 0 && sched.monotonicMs() < deadline)
            co_await guarded(tasks, sched.sleep(std::chrono::milliseconds(20)));
        // Queued after every transaction already requested, so those still commit first.
        co_await guarded(tasks, m_core->worker().run<void>([](Ctx &c) { closeConnection(c); }));
        co_await guarded(tasks, m_core->side().drain());
    } catch (const ScopeClosed &) {
        // Dropped meanwhile: its destructor has run the queued work and released the file.
    }
}

QCoro::Task<void> ChatDatabase::waitForBackfill()
{
    // If no backfill was started, nothing will emit backfillFinished, and if it is done, the
    // signal has already gone by; in both cases the wait below would not end.
    if (m_backfillDone || !m_backfillStarted)
        co_return;
    co_await guarded(m_core->tasks(), qCoro(this, &ChatDatabase::backfillFinished))
        .orThrow(&throwStoreGone);
}

QCoro::Task<void> ChatDatabase::backfillLastMessages()
{
    // The destructor runs on every way out of the coroutine, also when the backfill throws, so a
    // waiting close() is not left hanging after a failure.
    struct Done {
        ChatDatabase *db;
        TaskGuard guard;
        ~Done()
        {
            // The coroutine may be ending because the store was dropped, and db then points at
            // nothing; the guard has to be asked before db is touched.
            if (!guard)
                return;
            // The flag goes first, so that a listener calling waitForBackfill() from within the
            // signal finds the work done.
            db->m_backfillDone = true;
            Q_EMIT db->backfillFinished();
        }
    } done {this, m_core->tasks().guard()};
    // Once the store is dropped this ends here, with nothing left to fill.
    co_await guarded(m_core->tasks(), m_sessions->backfillLastMessages());
}

// ---- watches

StoreWatch::StoreWatch(ChatDatabase *db) : m_db(db)
{
    // With the watch as context object, the connection ends when the watch is destroyed.
    // concerns() is overridden in the derived classes, so it may be called from the signal but not
    // directly in this constructor.
    connect(db, &ChatDatabase::committed, this, [this](const StoreChange &change) {
        if (concerns(change))
            schedule();
    });
    connect(db, &ChatDatabase::closing, this, [this] {
        // Set before finished goes out, so that a commit or timer arriving afterwards starts no
        // further query.
        m_done = true;
        Q_EMIT finished();
    });
    // The first list goes out once the derived watch is complete.
    schedule();
}

// Gathers bursts: three commits before the event loop turns set one timer and lead to one query.
void StoreWatch::schedule()
{
    if (m_scheduled || m_done)
        return;
    m_scheduled = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before refresh(), so that a commit reported during it can set a new timer
        // instead of being swallowed by the test above.
        m_scheduled = false;
        refresh();
    });
}

void StoreWatch::refresh()
{
    if (m_done || !m_db)
        return;
    // One query at a time. Commits that arrive during a running one leave just the mark in
    // m_again, however many there are, because a single later query sees them all.
    if (m_inFlight) {
        m_again = true;
        return;
    }
    m_inFlight = true;
    query();
}

SessionsWatch::SessionsWatch(ChatDatabase *db) : StoreWatch(db) { }

bool SessionsWatch::concerns(const StoreChange &change) const
{
    return change.sessions;
}

void SessionsWatch::query()
{
    deliver(m_db->sessionsFuture(),
            [this](const QList<ChatSession> &rows) { Q_EMIT changed(rows); });
}

// The JID is reduced with bareJid() once, here, because concerns() looks for an exact match; the
// JIDs listed in a StoreChange have to be in the same form.
MessagesWatch::MessagesWatch(ChatDatabase *db, QString chatJid)
    : StoreWatch(db), m_jid(bareJid(chatJid))
{ }

bool MessagesWatch::concerns(const StoreChange &change) const
{
    return change.allMessages || change.messageJids.contains(m_jid);
}

void MessagesWatch::query()
{
    deliver(m_db->liveWindowFuture(m_jid),
            [this](const QList<ChatMessage> &rows) { Q_EMIT changed(rows); });
}

// The caller owns the watch, and destroying it ends the subscription. The first list comes through
// the event loop, which leaves time to connect to changed after this returns.
std::unique_ptr<SessionsWatch> ChatDatabase::watchSessions()
{
    return std::make_unique<SessionsWatch>(this);
}

std::unique_ptr<MessagesWatch> ChatDatabase::watchMessages(const QString &jid)
{
    return std::make_unique<MessagesWatch>(this, jid);
}

// ---- operations, each handed on to the part that holds it

QCoro::Task<void> ChatDatabase::clearStaleComposing()
{
    // The forwarders are plain functions, not coroutines: they return the part's own task, so its
    // result and its exceptions reach the caller without a second coroutine in between.
    return m_sessions->clearStaleComposing();
}

QCoro::Task<void> ChatDatabase::cleanupSessions(QString ownJid)
{
    return m_sessions->cleanupSessions(std::move(ownJid));
}

QCoro::Task<void> ChatDatabase::dedupeSessions()
{
    return m_sessions->dedupeSessions();
}

// The message is passed by reference into an asynchronous operation, so the caller must keep it
// alive and in place until the task has completed.
QCoro::Task<void> ChatDatabase::upsertMessage(ChatMessage &message, bool archiveIngest)
{
    return m_messages->upsertMessage(message, archiveIngest);
}

QCoro::Task<void> ChatDatabase::upsertArchiveBatch(QList<ArchiveUpsert> items)
{
    return m_messages->upsertArchiveBatch(std::move(items));
}

QCoro::Task<void> ChatDatabase::upsertMessageAndBump(ChatMessage &message, int unreadDelta)
{
    return m_messages->upsertMessageAndBump(message, unreadDelta);
}

QCoro::Task<StoredIncoming> ChatDatabase::storeIncoming(
    IncomingCopy copy, std::function<std::optional<IncomingWrite>(const IncomingMatch &)> decide,
    std::function<void()> queued)
{
    return m_messages->storeIncoming(std::move(copy), decide, std::move(queued));
}

QCoro::Task<StoredOutgoing> ChatDatabase::storeOutgoing(ChatMessage &message)
{
    return m_messages->storeOutgoing(message);
}

QCoro::Task<QStringList> ChatDatabase::raiseOutgoingStatus(QStringList localIds, qint64 status)
{
    return m_messages->raiseOutgoingStatus(std::move(localIds), status);
}

QCoro::Task<std::optional<ChatMessage>>
ChatDatabase::getByLocalId(QString localId, std::optional<MessageScope> scope)
{
    return m_messages->getByLocalId(std::move(localId), std::move(scope));
}

QCoro::Task<std::optional<ChatMessage>>
ChatDatabase::getByStanzaId(QString stanzaId, std::optional<MessageScope> scope)
{
    return m_messages->getByStanzaId(std::move(stanzaId), std::move(scope));
}

QCoro::Task<std::optional<ChatMessage>> ChatDatabase::findPendingOutgoing(QString peer,
                                                                          QString body)
{
    return m_messages->findPendingOutgoing(std::move(peer), std::move(body));
}

QCoro::Task<QList<ChatMessage>> ChatDatabase::getSendingMessages()
{
    return m_messages->getSendingMessages();
}

QCoro::Task<QList<ChatMessage>> ChatDatabase::getFailedOutgoingForPeer(QString peer)
{
    return m_messages->getFailedOutgoingForPeer(std::move(peer));
}

QCoro::Task<bool> ChatDatabase::hasOutboundPendingForPeer(QString peer)
{
    return m_messages->hasOutboundPendingForPeer(std::move(peer));
}

QCoro::Task<QSet<QString>> ChatDatabase::outgoingReceiptIdsAtOrAbove(int minStatus)
{
    return m_messages->outgoingReceiptIdsAtOrAbove(minStatus);
}

QCoro::Task<void> ChatDatabase::markIncomingRead(QString peer)
{
    return m_messages->markIncomingRead(std::move(peer));
}

QCoro::Task<void> ChatDatabase::markIncomingReadUpTo(QString peer, qint64 upTo)
{
    return m_messages->markIncomingReadUpTo(std::move(peer), upTo);
}

QCoro::Task<QList<ChatMessage>> ChatDatabase::getMessages(QString jid, int limit)
{
    // m_queries was built with the core alone, so these reads do not go through the session,
    // message or mark tables.
    return m_queries->getMessages(std::move(jid), limit);
}

QCoro::Task<QList<ChatMessage>> ChatDatabase::getMessagesBefore(QString jid, MessageKey before,
                                                                int limit)
{
    return m_queries->getMessagesBefore(std::move(jid), std::move(before), limit);
}

QCoro::Task<QList<ChatMessage>> ChatDatabase::getMessagesBetween(QString jid, MessageKey after,
                                                                 MessageKey before)
{
    return m_queries->getMessagesBetween(std::move(jid), std::move(after), std::move(before));
}

QCoro::Task<MessagesAround> ChatDatabase::messagesAround(QString jid, qint64 timestamp)
{
    return m_queries->messagesAround(std::move(jid), timestamp);
}

QCoro::Task<QList<ChatMessage>> ChatDatabase::searchChatMessages(QString jid, QString query)
{
    return m_queries->searchChatMessages(std::move(jid), std::move(query));
}

QCoro::Task<QStringList> ChatDatabase::chatJidsMatchingQuery(QString query)
{
    return m_queries->chatJidsMatchingQuery(std::move(query));
}

QCoro::Task<std::optional<qint64>> ChatDatabase::latestTimestamp(QString jid, bool confirmedOnly)
{
    return m_queries->latestTimestamp(std::move(jid), confirmedOnly);
}

QCoro::Task<std::optional<qint64>> ChatDatabase::globalLatestTimestamp(bool confirmedOnly)
{
    return m_queries->globalLatestTimestamp(confirmedOnly);
}

QCoro::Task<std::optional<qint64>> ChatDatabase::oldestTimestamp(QString jid)
{
    return m_queries->oldestTimestamp(std::move(jid));
}

QCoro::Task<qint64> ChatDatabase::messageCount(QString jid)
{
    return m_queries->messageCount(std::move(jid));
}

QCoro::Task<bool> ChatDatabase::hasAnyMessages()
{
    return m_queries->hasAnyMessages();
}

QCoro::Task<std::optional<ChatSession>> ChatDatabase::getSession(QString jid)
{
    return m_sessions->getSession(std::move(jid));
}

QCoro::Task<QList<ChatSession>> ChatDatabase::getAllSessions()
{
    return m_sessions->getAllSessions();
}

// The session is handed on by reference, as the message is in upsertMessage(), and must likewise
// outlive the task.
QCoro::Task<void> ChatDatabase::upsertSession(ChatSession &session)
{
    return m_sessions->upsertSession(session);
}

QCoro::Task<void> ChatDatabase::setSessionRead(QString jid)
{
    return m_sessions->setSessionRead(std::move(jid));
}

QCoro::Task<void> ChatDatabase::setSessionState(QString jid, std::optional<QString> state)
{
    return m_sessions->setSessionState(std::move(jid), std::move(state));
}

QCoro::Task<void> ChatDatabase::setSessionMood(QString jid, std::optional<QString> mood,
                                               std::optional<QString> moodText)
{
    return m_sessions->setSessionMood(std::move(jid), std::move(mood), std::move(moodText));
}

QCoro::Task<void> ChatDatabase::setSessionPresence(
    QString jid, bool available, bool statusReset, std::optional<QString> show,
    std::optional<QString> standardId, std::optional<QString> statusText, bool xstatusBirthday,
    std::optional<QString> xstatusDesc, std::optional<QString> xstatusId)
{
    // Four of these arguments are optional strings and three are flags, so two swapped ones still
    // compile. The order has to be checked by hand against SessionTable whenever a parameter is
    // added or moved.
    return m_sessions->setSessionPresence(
        std::move(jid), available, statusReset, std::move(show), std::move(standardId),
        std::move(statusText), xstatusBirthday, std::move(xstatusDesc), std::move(xstatusId));
}

QCoro::Task<void> ChatDatabase::bumpSessionActivity(QString jid, qint64 timestamp, int unreadDelta)
{
    return m_sessions->bumpSessionActivity(std::move(jid), timestamp, unreadDelta);
}

QCoro::Task<int> ChatDatabase::unreadTotal(QString exceptJid)
{
    return m_sessions->unreadTotal(std::move(exceptJid));
}

// Deleting a whole chat lives in the session table, while deleting up to a point in time lives in
// the message table; a change to how chats are deleted has to look at both.
QCoro::Task<void> ChatDatabase::deleteChat(QString jid)
{
    return m_sessions->deleteChat(std::move(jid));
}

QCoro::Task<void> ChatDatabase::deleteChatUpTo(QString jid, qint64 upTo)
{
    return m_messages->deleteChatUpTo(std::move(jid), upTo);
}

QCoro::Task<void> ChatDatabase::markPendingPeerDelivery(QString messageId, QString peer)
{
    return m_marks->markPendingPeerDelivery(std::move(messageId), std::move(peer));
}

QCoro::Task<bool> ChatDatabase::isPendingPeerDelivery(QString messageId)
{
    return m_marks->isPendingPeerDelivery(std::move(messageId));
}

QCoro::Task<void> ChatDatabase::clearPendingPeerDelivery(QString messageId)
{
    return m_marks->clearPendingPeerDelivery(std::move(messageId));
}

QCoro::Task<QStringList> ChatDatabase::pendingPeerDeliveryIds(QString peer)
{
    return m_marks->pendingPeerDeliveryIds(std::move(peer));
}

QCoro::Task<bool> ChatDatabase::hasPendingPeerDelivery(QString peer)
{
    return m_marks->hasPendingPeerDelivery(std::move(peer));
}

QCoro::Task<void> ChatDatabase::markConversationDeleted(QString jid, qint64 at,
                                                        std::optional<qint64> rev)
{
    return m_marks->markConversationDeleted(std::move(jid), at, std::move(rev));
}

QCoro::Task<std::optional<DeletedConversationMarker>>
ChatDatabase::getConversationDeleted(QString jid)
{
    return m_marks->getConversationDeleted(std::move(jid));
}

QCoro::Task<bool> ChatDatabase::isConversationDeleted(QString jid)
{
    return m_marks->isConversationDeleted(std::move(jid));
}

QCoro::Task<void> ChatDatabase::clearConversationDeleted(QString jid)
{
    return m_marks->clearConversationDeleted(std::move(jid));
}

QCoro::Task<bool> ChatDatabase::shouldDropDeletedConversationMessage(QString jid,
                                                                     qint64 messageTime)
{
    return m_marks->shouldDropDeletedConversationMessage(std::move(jid), messageTime);
}

QCoro::Task<bool> ChatDatabase::shouldApplyServerDeletion(QString jid, qint64 at, qint64 revision)
{
    return m_marks->shouldApplyServerDeletion(std::move(jid), at, revision);
}

QCoro::Task<void> ChatDatabase::noteFreshConversationTraffic(QString jid, qint64 messageTime)
{
    return m_marks->noteFreshConversationTraffic(std::move(jid), messageTime);
}

QCoro::Task<QStringList> ChatDatabase::deletedConversationPeers()
{
    return m_marks->deletedConversationPeers();
}

QCoro::Task<void> ChatDatabase::clearLocalDeletionsExcept(QSet<QString> keep,
                                                          std::optional<qint64> keepFrom)
{
    return m_marks->clearLocalDeletionsExcept(std::move(keep), std::move(keepFrom));
}

QCoro::Task<void> ChatDatabase::pruneTombstonedSessions()
{
    // Unlike the deletion markers around it, this goes to the session table, which was given
    // m_marks at construction and so can consult them.
    return m_sessions->pruneTombstonedSessions();
}

QCoro::Task<MamCursor> ChatDatabase::getMamCursor(QString jid)
{
    return m_marks->getMamCursor(std::move(jid));
}

QCoro::Task<void> ChatDatabase::setMamCursor(QString jid, MamCursor cursor)
{
    return m_marks->setMamCursor(std::move(jid), std::move(cursor));
}

QCoro::Task<void> ChatDatabase::clearMamCursor(QString jid)
{
    return m_marks->clearMamCursor(std::move(jid));
}

QCoro::Task<std::optional<qint64>> ChatDatabase::lastFullMamSyncAt()
{
    return m_marks->lastFullMamSyncAt();
}

QCoro::Task<void> ChatDatabase::setLastFullMamSyncAt(qint64 ms)
{
    return m_marks->setLastFullMamSyncAt(ms);
}

QCoro::Task<std::optional<qint64>> ChatDatabase::storeGapSince()
{
    return m_marks->storeGapSince();
}

QCoro::Task<void> ChatDatabase::setStoreGapSince(std::optional<qint64> ms)
{
    return m_marks->setStoreGapSince(std::move(ms));
}

QCoro::Task<void> ChatDatabase::setLastActiveChat(std::optional<QString> jid)
{
    return m_marks->setLastActiveChat(std::move(jid));
}

QCoro::Task<void> ChatDatabase::addPendingServerDeletion(QString jid, qint64 at)
{
    return m_pending->addPendingServerDeletion(std::move(jid), at);
}

QCoro::Task<QMap<QString, qint64>> ChatDatabase::pendingServerDeletions()
{
    return m_pending->pendingServerDeletions();
}

QCoro::Task<void> ChatDatabase::clearPendingServerDeletion(QString jid)
{
    return m_pending->clearPendingServerDeletion(std::move(jid));
}

QCoro::Task<void> ChatDatabase::putPendingEdit(PendingEdit edit)
{
    return m_pending->putPendingEdit(std::move(edit));
}

QCoro::Task<QList<PendingEdit>> ChatDatabase::pendingEdits()
{
    return m_pending->pendingEdits();
}

QCoro::Task<void> ChatDatabase::clearPendingEdit(QString localId, bool retraction)
{
    // The local id alone does not name the entry to clear; the retraction flag goes with it, so
    // callers must pass the kind they mean.
    return m_pending->clearPendingEdit(std::move(localId), retraction);
}

// The key is a reference used by an asynchronous operation; it must stay alive until the task
// completes, and the same holds for savePeerKey().
QCoro::Task<void> ChatDatabase::saveMyKey(MyKey &key)
{
    return m_keys->saveMyKey(key);
}

QCoro::Task<std::optional<MyKey>> ChatDatabase::getMyKey(QString jid)
{
    return m_keys->getMyKey(std::move(jid));
}

QCoro::Task<void> ChatDatabase::savePeerKey(PeerKey &key)
{
    return m_keys->savePeerKey(key);
}

QCoro::Task<std::optional<PeerKey>> ChatDatabase::getPeerKey(QString jid)
{
    return m_keys->getPeerKey(std::move(jid));
}

QCoro::Task<QList<PeerKey>> ChatDatabase::getAllPeerKeys()
{
    return m_keys->getAllPeerKeys();
}

QCoro::Task<void> ChatDatabase::putLinkPreview(LinkPreviewData data)
{
    return m_previews->putLinkPreview(std::move(data));
}

QCoro::Task<std::optional<LinkPreviewData>> ChatDatabase::getLinkPreview(QString url)
{
    return m_previews->getLinkPreview(std::move(url));
}

QCoro::Task<QList<LinkPreviewData>> ChatDatabase::getAllLinkPreviews()
{
    return m_previews->getAllLinkPreviews();
}

// Gives a QFuture instead of a task, because SessionsWatch::query() passes it to deliver() from an
// ordinary function that cannot co_await.
QFuture<QList<ChatSession>> ChatDatabase::sessionsFuture()
{
    return m_sessions->sessionsFuture();
}

// The counterpart for one chat: MessagesWatch calls it with the JID it has already reduced with
// bareJid(), and nothing is reduced here.
QFuture<QList<ChatMessage>> ChatDatabase::liveWindowFuture(const QString &jid)
{
    return m_queries->liveWindowFuture(jid);
}

} // namespace morvex
