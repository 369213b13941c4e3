#include "data/local/store_schema.h"

#include "data/local/store_error.h"
#include "data/local/text_match.h"

#include <QSqlDriver>
#include <QSqlError>

#include <sqlite3.h>

namespace morvex::store_detail {

namespace {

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

} // namespace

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

} // namespace morvex::store_detail
