#include "data/local/chat_database.h"

#include "async/scheduler.h"
#include "data/local/store_internal.h"
#include "data/local/text_match.h"
#include "domain/jid_helpers.h"
#include "domain/private_files.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QDir>
#include <QMutex>
#include <QSqlDriver>
#include <QSqlError>
#include <QStandardPaths>
#include <QTimer>

#include <sqlite3.h>

#include <atomic>

namespace morvex {

using namespace store_detail;

namespace {

QMutex g_openMutex;
QSet<QString> g_openNames;
std::atomic<int> g_connectionSerial {0};

// 2: the full-text index is filled once per transaction instead of by an insert trigger, and
// text updates re-index only when the text changed.
// 3: the full-text index merges its segments 16 at a time (SQLite's default of 4 rewrites every
// posting about twice as often during a large archive sync), and merges at once only from 64
// on (the default of 16 would then make every merge one long write).
// 4: a conversation's messages in stored order carry their text in the index that lists them, so
// that the search reads them without visiting the rows.
constexpr int kSchemaVersion = 4;

// Connections besides the worker's for searches that split by conversation.
constexpr int kExtraReaders = 3;

// Case-insensitive, literal substring test (SQLite's LIKE folds ASCII only and has wildcards).
// The folded needle is kept with the statement while its text stays the same.
void containsFn(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    auto *needle = static_cast<FoldedNeedle *>(sqlite3_get_auxdata(ctx, 1));
    if (!needle) {
        const auto *n = static_cast<const char16_t *>(sqlite3_value_text16(argv[1]));
        const int nBytes = sqlite3_value_bytes16(argv[1]);
        needle = new FoldedNeedle(QStringView(n, nBytes / 2));
        sqlite3_set_auxdata(ctx, 1, needle, [](void *p) { delete static_cast<FoldedNeedle *>(p); });
        // SQLite may drop it at once (the argument not being constant); fetch it back.
        needle = static_cast<FoldedNeedle *>(sqlite3_get_auxdata(ctx, 1));
        if (!needle) {
            const FoldedNeedle once(QStringView(n, nBytes / 2));
            const auto *hay = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
            sqlite3_result_int(ctx, once.foundIn(hay, sqlite3_value_bytes(argv[0])) ? 1 : 0);
            return;
        }
    }
    const auto *hay = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    sqlite3_result_int(ctx, needle->foundIn(hay, sqlite3_value_bytes(argv[0])) ? 1 : 0);
}

void createSchema(Ctx &ctx)
{
    int version = 0;
    {
        Stmt &v = ctx.statement(QStringLiteral("PRAGMA user_version"));
        StmtUse use(v);
        if (v.step())
            version = int(v.integer(0));
    }
    if (version >= kSchemaVersion)
        return;
    const char *ddl[] = {
        "CREATE TABLE IF NOT EXISTS ChatSession(id INTEGER PRIMARY KEY AUTOINCREMENT, remoteJid "
        "TEXT, displayName TEXT, groupSubject TEXT, avatarUrl TEXT, lastActivityAt INTEGER, "
        "isOnline INTEGER, chatState TEXT, mood TEXT, moodText TEXT, standardId TEXT, show TEXT, "
        "statusText TEXT, xstatusId TEXT, xstatusBirthday INTEGER, xstatusDesc TEXT, unreadCount "
        "INTEGER, isMuted INTEGER, isPinned INTEGER, lastMessage TEXT, lastMessageFromMe INTEGER, "
        "lastMessageForwarded INTEGER)",
        "CREATE UNIQUE INDEX IF NOT EXISTS ChatSession_remoteJid ON ChatSession(remoteJid)",
        "CREATE INDEX IF NOT EXISTS ChatSession_lastActivityAt ON ChatSession(lastActivityAt)",
        "CREATE TABLE IF NOT EXISTS ChatMessage(id INTEGER PRIMARY KEY AUTOINCREMENT, chatJid "
        "TEXT, localId TEXT, stanzaId TEXT, fromJid TEXT, toJid TEXT, body TEXT, timestamp "
        "INTEGER, serverTimestamp INTEGER, isRead INTEGER, isOutgoing INTEGER, pushPreview "
        "INTEGER, deliveryStatus INTEGER, attachmentUrl TEXT, attachmentMime TEXT, "
        "attachmentWidth INTEGER, attachmentHeight INTEGER, mamId TEXT, replyToLocalId TEXT, "
        "replyToStanzaId TEXT, isEdited INTEGER, isRetracted INTEGER, editedAt INTEGER, "
        "forwardFromName TEXT, forwardFromChat TEXT, forwardBody TEXT)",
        // Serves equality on chatJid and every per-conversation order by time.
        "CREATE INDEX IF NOT EXISTS ChatMessage_chatJid_timestamp ON ChatMessage(chatJid, "
        "timestamp)",
        "CREATE INDEX IF NOT EXISTS ChatMessage_localId ON ChatMessage(localId)",
        "CREATE INDEX IF NOT EXISTS ChatMessage_stanzaId ON ChatMessage(stanzaId)",
        // A conversation's messages in stored order, with what the search reads of them: finds
        // its first search hit without reading the rows, which lie scattered among the others.
        "DROP INDEX IF EXISTS ChatMessage_chatJid",
        "CREATE INDEX IF NOT EXISTS ChatMessage_chatJid_body ON ChatMessage(chatJid, id, "
        "isRetracted, body)",
        // The few rows with forwarded text or an attachment, per conversation: searched by
        // walking these instead of every message.
        "CREATE INDEX IF NOT EXISTS ChatMessage_forwards ON ChatMessage(chatJid, timestamp) "
        "WHERE forwardBody IS NOT NULL",
        "CREATE INDEX IF NOT EXISTS ChatMessage_attachments ON ChatMessage(chatJid) WHERE "
        "attachmentUrl IS NOT NULL",
        // Trigram full-text index over the searched columns, kept in step by triggers.
        "CREATE VIRTUAL TABLE IF NOT EXISTS ChatMessageFts USING fts5(body, forwardBody, "
        "attachmentUrl, content='ChatMessage', content_rowid='id', tokenize='trigram')",
        // Inserts reach the index through flushFullText(): one statement per transaction, as
        // the index writes a new segment at every statement that touches it.
        "DROP TRIGGER IF EXISTS ChatMessage_fts_ai",
        "DROP TRIGGER IF EXISTS ChatMessage_fts_au",
        "CREATE TRIGGER IF NOT EXISTS ChatMessage_fts_ad AFTER DELETE ON ChatMessage BEGIN "
        "INSERT INTO ChatMessageFts(ChatMessageFts, rowid, body, forwardBody, attachmentUrl) "
        "VALUES ('delete', old.id, old.body, old.forwardBody, old.attachmentUrl); END",
        "CREATE TRIGGER ChatMessage_fts_au AFTER UPDATE OF body, forwardBody, attachmentUrl ON "
        "ChatMessage WHEN old.body IS NOT new.body OR old.forwardBody IS NOT new.forwardBody OR "
        "old.attachmentUrl IS NOT new.attachmentUrl BEGIN "
        "INSERT INTO ChatMessageFts(ChatMessageFts, rowid, body, forwardBody, attachmentUrl) "
        "VALUES ('delete', old.id, old.body, old.forwardBody, old.attachmentUrl); "
        "INSERT INTO ChatMessageFts(rowid, body, forwardBody, attachmentUrl) VALUES (new.id, "
        "new.body, new.forwardBody, new.attachmentUrl); END",
        "INSERT INTO ChatMessageFts(ChatMessageFts, rank) VALUES('automerge', 16)",
        "INSERT INTO ChatMessageFts(ChatMessageFts, rank) VALUES('crisismerge', 64)",
        "CREATE TABLE IF NOT EXISTS MyKey(id INTEGER PRIMARY KEY AUTOINCREMENT, jid TEXT, "
        "publicKey TEXT, privateKeyEncrypted TEXT, recoveryCode TEXT, fingerprint TEXT)",
        "CREATE UNIQUE INDEX IF NOT EXISTS MyKey_jid ON MyKey(jid)",
        "CREATE TABLE IF NOT EXISTS PeerKey(id INTEGER PRIMARY KEY AUTOINCREMENT, jid TEXT, "
        "publicKey TEXT, lastFetchedAt INTEGER)",
        "CREATE UNIQUE INDEX IF NOT EXISTS PeerKey_jid ON PeerKey(jid)",
        "CREATE TABLE IF NOT EXISTS LinkPreviewCache(id INTEGER PRIMARY KEY AUTOINCREMENT, url "
        "TEXT, site TEXT, title TEXT, description TEXT, imageUrl TEXT, fetchedAt INTEGER)",
        "CREATE UNIQUE INDEX IF NOT EXISTS LinkPreviewCache_url ON LinkPreviewCache(url)",
        "CREATE INDEX IF NOT EXISTS LinkPreviewCache_fetchedAt ON LinkPreviewCache(fetchedAt)",
    };
    ctx.execRaw(QStringLiteral("BEGIN IMMEDIATE"));
    try {
        for (const char *s : ddl)
            ctx.execRaw(QString::fromLatin1(s));
        ctx.execRaw(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion));
        ctx.execRaw(QStringLiteral("COMMIT"));
    } catch (...) {
        try {
            ctx.execRaw(QStringLiteral("ROLLBACK"));
        } catch (...) { }
        throw;
    }
}

void openConnection(Ctx &ctx)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), ctx.connection);
        db.setDatabaseName(ctx.file);
        if (!db.open()) {
            const QString err = db.lastError().text();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(ctx.connection);
            throw StoreError(QStringLiteral("cannot open the database: ") + err);
        }
        const QVariant handle = db.driver()->handle();
        sqlite3 *raw = nullptr;
        if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0)
            raw = *static_cast<sqlite3 *const *>(handle.data());
        if (!raw ||
            sqlite3_create_function_v2(raw, "morvex_contains", 2,
                                       SQLITE_UTF16 | SQLITE_DETERMINISTIC, nullptr, containsFn,
                                       nullptr, nullptr, nullptr) != SQLITE_OK) {
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(ctx.connection);
            throw StoreError(QStringLiteral("cannot register the search function"));
        }
    }
    ctx.raw = *static_cast<sqlite3 *const *>(
        QSqlDatabase::database(ctx.connection, false).driver()->handle().data());
    ctx.open = true;
    try {
        // In one call: each statement through the driver costs a query object of its own.
        // REPLACE deletes conflicting rows; the full-text index must hear of those deletions
        // (recursive triggers). Large histories: keep the hot index pages in memory. The file
        // is read, not mapped: the first touch of each mapped page costs far more than reading
        // it into the cache, and a cold search touches thousands.
        char *error = nullptr;
        if (sqlite3_exec(ctx.raw,
                         "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA "
                         "secure_delete=ON; PRAGMA recursive_triggers=ON; PRAGMA "
                         "busy_timeout=5000; PRAGMA cache_size=-32768; PRAGMA "
                         "mmap_size=0; PRAGMA temp_store=MEMORY",
                         nullptr, nullptr, &error) != SQLITE_OK) {
            const QString text = QString::fromUtf8(error ? error : "out of memory");
            sqlite3_free(error);
            throw StoreError(QStringLiteral("statement failed: ") + text);
        }
        createSchema(ctx);
        // Checkpoints leave the writer for a thread of their own.
        ctx.checkpointer = std::make_unique<WalCheckpointer>(ctx.file, ctx.raw);
        ctx.readers = std::make_unique<ReaderPool>(ctx.file, kExtraReaders);
    } catch (...) {
        ctx.readers.reset();
        ctx.checkpointer.reset();
        ctx.dropStatements();
        ctx.open = false;
        ctx.raw = nullptr;
        QSqlDatabase::database(ctx.connection, false).close();
        QSqlDatabase::removeDatabase(ctx.connection);
        throw;
    }
}

bool hasStaleComposing(Ctx &ctx)
{
    Stmt &q = ctx.statement(
        QStringLiteral("SELECT 1 FROM ChatSession WHERE chatState = 'composing' LIMIT 1"));
    StmtUse use(q);
    return q.step();
}

void closeConnection(Ctx &ctx)
{
    if (!ctx.open)
        return;
    // First, so that the writer's connection is the last one and removes the log.
    ctx.readers.reset();
    ctx.checkpointer.reset();
    ctx.dropStatements();
    ctx.open = false;
    ctx.raw = nullptr;
    {
        QSqlDatabase db = QSqlDatabase::database(ctx.connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(ctx.connection);
}

} // namespace

MessageKey MessageKey::beforeAllAt(qint64 ts)
{
    return {ts, std::numeric_limits<qint64>::min()};
}
MessageKey MessageKey::afterAllAt(qint64 ts)
{
    return {ts, std::numeric_limits<qint64>::max()};
}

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

QCoro::Task<QString> resolveAppDataDirectory()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (dir.isEmpty())
        throw StoreError(QStringLiteral("no application data directory"));
    co_return dir;
}

ChatDatabase::ChatDatabase(QString directory, QString name, ChatDatabaseOptions options)
    : m_directory(std::move(directory)), m_name(std::move(name)), m_options(std::move(options)),
      m_worker(std::make_unique<Worker>()),
      m_side(std::make_unique<SideFile>(
          m_directory + QLatin1Char('/') + m_name + QStringLiteral("_ui.json"),
          m_options.sideFileBeforeCommitForTest,
          [wal = databaseFile() + QStringLiteral("-wal"), hook = m_options.rowsSyncedForTest] {
              // Commits under synchronous=NORMAL leave the log unsynced: synced here first.
              syncToDisk(wal);
              if (hook)
                  hook();
          }))
{
    qRegisterMetaType<morvex::StoreChange>();
}

ChatDatabase::~ChatDatabase()
{
    // Operations still suspended end with StoreError when they resume.
    m_tasks.close();
    // A store dropped without close(): finish queued work and release the connection.
    auto ctx = m_worker->ctx();
    m_worker->run<void>([](Ctx &c) { closeConnection(c); });
    m_worker.reset();
    m_side.reset();
    if (m_registered) {
        QMutexLocker lock(&g_openMutex);
        g_openNames.remove(databaseFile());
    }
}

QString ChatDatabase::databaseFile() const
{
    return QDir(m_directory).absoluteFilePath(m_name + QStringLiteral(".sqlite"));
}

QString ChatDatabase::uiFile() const
{
    return m_side->path();
}

qint64 ChatDatabase::nowMs() const
{
    return (m_options.scheduler ? m_options.scheduler : &Scheduler::system())->nowMs();
}

QCoro::Task<std::unique_ptr<ChatDatabase>> ChatDatabase::open(QString directory, QString name,
                                                              ChatDatabaseOptions options)
{
    std::unique_ptr<ChatDatabase> db(new ChatDatabase(directory, name, std::move(options)));
    const QString file = db->databaseFile();
    {
        QMutexLocker lock(&g_openMutex);
        if (g_openNames.contains(file))
            throw StoreError(QStringLiteral("the store is already open: ") + name);
        g_openNames.insert(file);
        db->m_registered = true;
    }
    // The account's folder and files are the user's alone; SQLite gives its log and shared
    // memory files the mode of the store file.
    if (!makePrivateDirectory(db->m_directory) || !makePrivateFile(file))
        throw StoreError(QStringLiteral("cannot create the store file"));
    for (const QString &companion :
         {file + QStringLiteral("-wal"), file + QStringLiteral("-shm"), db->uiFile()})
        restrictToOwner(companion);
    auto ctx = db->m_worker->ctx();
    ctx->connection = QStringLiteral("morvex-store-%1").arg(++g_connectionSerial);
    ctx->file = file;
    ctx->beforeCommit = db->m_options.beforeCommitForTest;
    // On failure the destructor releases the name; no object reaches the caller.
    // The check for typing states left from the last run rides along with the opening.
    const bool staleComposing = co_await db->m_worker->run<bool>([](Ctx &c) {
        openConnection(c);
        return hasStaleComposing(c);
    });
    if (staleComposing)
        co_await db->clearStaleComposing();
    db->m_backfillStarted = true;
    db->m_tasks.spawn("[store] preview backfill", db->backfillLastMessages());
    co_return db;
}

QCoro::Task<bool> ChatDatabase::writeTxn(std::function<void(Txn &)> action, quint64 *issuedAs,
                                         bool counted, std::function<void()> queued)
{
    if (m_closed)
        co_return false;
    const TaskGuard guard = m_tasks.guard();
    ++m_writesInFlight;
    if (counted)
        ++m_writeSerial;
    if (issuedAs)
        *issuedAs = m_writeSerial;
    // The count lives in the store: after it is gone, only the guard may be read.
    struct Lower {
        const TaskGuard &guard;
        int &n;
        ~Lower()
        {
            if (guard)
                --n;
        }
    } lower {guard, m_writesInFlight};
    QFuture<StoreChange> written = m_worker->write(std::move(action));
    if (queued)
        queued();
    const Settled<StoreChange> done =
        co_await guarded(m_tasks, settle(std::move(written))).orThrow(&throwStoreGone);
    if (done.error) {
        // A write that close() stopped is a write skipped, as one asked for after it.
        if (m_closed)
            co_return false;
        std::rethrow_exception(done.error);
    }
    if (!done.value->isEmpty())
        Q_EMIT committed(*done.value);
    co_return true;
}

QCoro::Task<bool> ChatDatabase::probeWrite()
{
    // Rewriting the header's version field writes its page to the log.
    co_return co_await writeTxn([](Txn &t) {
        t.ctx.execRaw(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion));
    });
}

QCoro::Task<void> ChatDatabase::close()
{
    if (m_closed)
        co_return;
    m_closed = true;
    const TaskGuard guard = m_tasks.guard();
    Q_EMIT closing();
    if (!guard)
        co_return; // a closing listener dropped the store, within the signal
    try {
        co_await guarded(m_tasks, waitForBackfill());
        Scheduler &sched = m_options.scheduler ? *m_options.scheduler : Scheduler::system();
        const qint64 deadline = sched.monotonicMs() + 2000;
        while (m_writesInFlight > 0 && sched.monotonicMs() < deadline)
            co_await guarded(m_tasks, sched.sleep(std::chrono::milliseconds(20)));
        // Queued after every transaction already requested, so those still commit first.
        co_await guarded(m_tasks, m_worker->run<void>([](Ctx &c) { closeConnection(c); }));
        co_await guarded(m_tasks, m_side->drain());
    } catch (const ScopeClosed &) {
        // Dropped meanwhile: its destructor has run the queued work and released the file.
    }
}

QCoro::Task<void> ChatDatabase::waitForBackfill()
{
    if (m_backfillDone || !m_backfillStarted)
        co_return;
    co_await guarded(m_tasks, qCoro(this, &ChatDatabase::backfillFinished))
        .orThrow(&throwStoreGone);
}

QCoro::Task<void> ChatDatabase::clearStaleComposing()
{
    const bool any = co_await onWorker<bool>([](Ctx &ctx) { return hasStaleComposing(ctx); });
    if (!any)
        co_return;
    co_await writeTxn([](Txn &t) {
        QSqlQuery &q =
            t.ctx.run(QStringLiteral("UPDATE ChatSession SET chatState = NULL WHERE chatState = ?"),
                      {QStringLiteral("composing")});
        if (q.numRowsAffected() > 0)
            t.touchSessions();
    });
}

QCoro::Task<void> ChatDatabase::backfillLastMessages()
{
    struct Done {
        ChatDatabase *db;
        TaskGuard guard;
        ~Done()
        {
            if (!guard)
                return;
            db->m_backfillDone = true;
            Q_EMIT db->backfillFinished();
        }
    } done {this, m_tasks.guard()};
    // Once the store is dropped this ends here, with nothing left to fill.
    co_await guarded(m_tasks, backfillLastMessagesBody());
}

QCoro::Task<void> ChatDatabase::backfillLastMessagesBody()
{
    const bool any = co_await onWorker<bool>([](Ctx &ctx) {
        QSqlQuery &q = ctx.run(QStringLiteral("SELECT 1 FROM ChatSession LIMIT 1"));
        const bool found = q.next();
        q.finish();
        return found;
    });
    if (!any)
        co_return;
    co_await writeTxn([](Txn &t) {
        QSqlQuery &q = t.ctx.run(QStringLiteral("SELECT ") + kSessionCols +
                                 QStringLiteral(" FROM ChatSession ORDER BY id"));
        const QList<ChatSession> rows = readAll(q, readSession);
        for (ChatSession row : rows) {
            bool changed = false;
            const QString label = displayLabel(row.displayName, row.remoteJid);
            if (row.displayName != label) {
                row.displayName = label;
                changed = true;
            }
            if (auto newest = newestMessage(t.ctx, row.remoteJid, false)) {
                const auto preview = std::optional<QString>(rosterPreviewForMessage(*newest));
                const bool forwarded = newest->forwardFromName.has_value();
                changed = changed || row.lastMessage != preview ||
                    row.lastMessageFromMe != newest->isOutgoing ||
                    row.lastMessageForwarded != forwarded;
                row.lastMessage = preview;
                row.lastMessageFromMe = newest->isOutgoing;
                row.lastMessageForwarded = forwarded;
            }
            if (changed) {
                putSession(t.ctx, row);
                t.touchSessions();
            }
        }
    });
}

QCoro::Task<void> ChatDatabase::cleanupSessions(QString ownJid)
{
    const QList<ChatSession> all = co_await getAllSessionsInIdOrder();
    QList<ChatSession> selected;
    for (const ChatSession &s : all)
        if (s.remoteJid.contains(QLatin1Char('/')) && s.remoteJid != ownJid)
            selected.append(s);
    if (selected.isEmpty())
        co_return;
    co_await writeTxn([selected](Txn &t) {
        for (const ChatSession &s : selected) {
            t.ctx.run(QStringLiteral("DELETE FROM ChatSession WHERE id = ?"), {s.id});
            t.ctx.run(QStringLiteral("DELETE FROM ChatMessage WHERE chatJid = ?"),
                      {text(s.remoteJid)});
            t.touchSessions();
            t.touchMessages(s.remoteJid);
        }
    });
}

QCoro::Task<void> ChatDatabase::dedupeSessions()
{
    const QList<ChatSession> all = co_await getAllSessionsInIdOrder();
    QList<ChatSession> malformed;
    QStringList order;
    QHash<QString, QList<ChatSession>> groups;
    for (const ChatSession &s : all) {
        if (!s.remoteJid.contains(QLatin1Char('@')) || s.remoteJid.contains(QLatin1Char('/'))) {
            malformed.append(s);
            continue;
        }
        if (!groups.contains(s.remoteJid))
            order.append(s.remoteJid);
        groups[s.remoteJid].append(s);
    }
    QList<QList<ChatSession>> dupes;
    for (const QString &jid : order)
        if (groups[jid].size() > 1)
            dupes.append(groups[jid]);
    if (malformed.isEmpty() && dupes.isEmpty())
        co_return;
    co_await writeTxn([malformed, dupes](Txn &t) {
        for (const ChatSession &s : malformed) {
            t.ctx.run(QStringLiteral("DELETE FROM ChatSession WHERE id = ?"), {s.id});
            t.ctx.run(QStringLiteral("DELETE FROM ChatMessage WHERE chatJid = ?"),
                      {text(s.remoteJid)});
            t.touchSessions();
            t.touchMessages(s.remoteJid);
        }
        for (QList<ChatSession> group : dupes) {
            std::stable_sort(group.begin(), group.end(), [](const auto &a, const auto &b) {
                return a.lastActivityAt > b.lastActivityAt;
            });
            // Re-read the rows inside the transaction so that newer writes are kept.
            QList<ChatSession> fresh;
            for (const ChatSession &g : group) {
                QSqlQuery &q = t.ctx.run(QStringLiteral("SELECT ") + kSessionCols +
                                             QStringLiteral(" FROM ChatSession WHERE id = ?"),
                                         {g.id});
                if (auto row = readFirst(q, readSession))
                    fresh.append(*row);
            }
            if (fresh.isEmpty())
                continue;
            ChatSession kept = fresh.first();
            qint64 total = kept.unreadCount;
            for (qsizetype i = 1; i < fresh.size(); ++i) {
                const ChatSession &other = fresh[i];
                total = clampUnread(saturatingAdd(total, other.unreadCount));
                if (!kept.displayName && other.displayName)
                    kept.displayName = other.displayName;
                kept.isOnline = kept.isOnline || other.isOnline;
                t.ctx.run(QStringLiteral("DELETE FROM ChatSession WHERE id = ?"), {other.id});
            }
            kept.unreadCount = total;
            putSession(t.ctx, kept);
            t.touchSessions();
        }
    });
}

// ---- watches

StoreWatch::StoreWatch(ChatDatabase *db) : m_db(db)
{
    connect(db, &ChatDatabase::committed, this, [this](const StoreChange &change) {
        if (concerns(change))
            schedule();
    });
    connect(db, &ChatDatabase::closing, this, [this] {
        m_done = true;
        Q_EMIT finished();
    });
    // The first list goes out once the derived watch is complete.
    schedule();
}

void StoreWatch::schedule()
{
    if (m_scheduled || m_done)
        return;
    m_scheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_scheduled = false;
        refresh();
    });
}

void StoreWatch::refresh()
{
    if (m_done || !m_db)
        return;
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

std::unique_ptr<SessionsWatch> ChatDatabase::watchSessions()
{
    return std::make_unique<SessionsWatch>(this);
}

std::unique_ptr<MessagesWatch> ChatDatabase::watchMessages(const QString &jid)
{
    return std::make_unique<MessagesWatch>(this, jid);
}

} // namespace morvex
