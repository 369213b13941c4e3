// Store benchmark: fills an account store with a deterministic history through the archive
// batch path and times the operations the chat view and the archive sync depend on.
//
//   store_bench [--messages N] [--json FILE] [--dir DIR [--reuse]]
//               [--search-only [--across] [--query Q]] [--ingest-open] [--plain-page-cache]
//
// --reuse keeps a history that an earlier run with the same N left in DIR and times only the
// queries (the ingest figures are then left out). --search-only (with --reuse) times only the
// searches (--across: only the all-chats one), or the one query Q, for profiling, in four
// rounds or STORE_BENCH_ROUNDS; each round's first search comes right after the store opens,
// in a new process. --ingest-open stops after the ingest and the open figures.
// --plain-page-cache leaves SQLite's page cache as it is, without the range in huge pages that
// the program reserves at start.
// Prints one JSON object (also written to FILE): p50/p95 in milliseconds per operation, ingest
// throughput, the longest event-loop stall during ingest and the database size. Beside them, raw
// SQLite as the anchor: the same rows into the same tables by prepared statements in the same
// batches, each right after the store's (WAL, checkpoints on a thread of their own), the same
// file opened bare, and the all-chats search as one full-text query; the ratios and their goals
// go to stderr and the JSON.

#include "bench_samples.h"
#include "data/local/chat_database.h"
#include "data/local/page_cache.h"
#include "domain/jid_helpers.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <sqlite3.h>
#include <sys/resource.h>
#include <thread>

using namespace morvex;

using namespace morvex::bench;

namespace {

const char *kLatin[] = {"hello",  "meeting", "tomorrow", "project", "coffee", "release", "server",
                        "photo",  "thanks",  "great",    "where",   "today",  "review",  "build",
                        "deploy", "lunch",   "call",     "later",   "please", "check"};
const char *kCyrillic[] = {"привет",  "встреча", "завтра",     "проект",  "кофе",
                           "релиз",   "сервер",  "фото",       "спасибо", "отлично",
                           "где",     "сегодня", "посмотри",   "сборка",  "обед",
                           "позвони", "позже",   "пожалуйста", "проверь", "Москва"};

class Generator {
public:
    explicit Generator(int conversations) : m_rng(20261215)
    {
        double sum = 0;
        for (int k = 0; k < conversations; ++k) {
            sum += 1.0 / std::pow(k + 1, 1.07);
            m_cdf.push_back(sum);
        }
        for (double &c : m_cdf)
            c /= sum;
    }
    QString jid(int k) const { return QStringLiteral("contact%1@bench.test").arg(k); }
    int pickConversation()
    {
        const double u = std::uniform_real_distribution<double>(0, 1)(m_rng);
        return int(std::lower_bound(m_cdf.begin(), m_cdf.end(), u) - m_cdf.begin());
    }
    QString body()
    {
        const bool cyr = std::uniform_int_distribution<int>(0, 99)(m_rng) < 30;
        const int words = std::uniform_int_distribution<int>(1, 25)(m_rng);
        QString out;
        for (int i = 0; i < words; ++i) {
            const int w = std::uniform_int_distribution<int>(0, 19)(m_rng);
            if (i)
                out += QLatin1Char(' ');
            out += QString::fromUtf8(cyr ? kCyrillic[w] : kLatin[w]);
        }
        return out;
    }
    ChatMessage next()
    {
        // One-second stamps with frequent bursts: about a fifth share their second.
        if (std::uniform_int_distribution<int>(0, 99)(m_rng) >= 20)
            m_now += 1000 * std::uniform_int_distribution<int>(1, 30)(m_rng);
        const int k = pickConversation();
        ChatMessage m;
        m.chatJid = jid(k);
        m.localId = QStringLiteral("gen-%1").arg(m_serial);
        m.stanzaId = QStringLiteral("srv-%1").arg(m_serial);
        m.mamId = m.stanzaId;
        ++m_serial;
        m.isOutgoing = std::uniform_int_distribution<int>(0, 1)(m_rng) == 1;
        m.fromJid = m.isOutgoing ? QStringLiteral("me@bench.test") : m.chatJid;
        m.toJid = m.isOutgoing ? m.chatJid : QStringLiteral("me@bench.test");
        m.body = body();
        m.timestamp = m_now;
        m.serverTimestamp = m_now;
        m.deliveryStatus = 1;
        m.isRead = true;
        if (std::uniform_int_distribution<int>(0, 99)(m_rng) < 5) {
            m.attachmentUrl = QStringLiteral("https://upload.bench.test/%1/file.jpg").arg(m_serial);
            m.attachmentMime = QStringLiteral("image/jpeg");
        }
        if (std::uniform_int_distribution<int>(0, 99)(m_rng) < 2) {
            m.forwardFromName = QStringLiteral("someone");
            m.forwardBody = body();
        }
        return m;
    }
    std::mt19937_64 &rng() { return m_rng; }
    qint64 now() const { return m_now; }

private:
    std::mt19937_64 m_rng;
    std::vector<double> m_cdf;
    qint64 m_now = 1'600'000'000'000;
    qint64 m_serial = 0;
};

// ---- raw SQLite, the anchor

const char *kRawDdl =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
    "CREATE TABLE ChatMessage(id INTEGER PRIMARY KEY AUTOINCREMENT, chatJid TEXT, localId TEXT, "
    "stanzaId TEXT, fromJid TEXT, toJid TEXT, body TEXT, timestamp INTEGER, serverTimestamp "
    "INTEGER, isRead INTEGER, isOutgoing INTEGER, pushPreview INTEGER, deliveryStatus INTEGER, "
    "attachmentUrl TEXT, attachmentMime TEXT, attachmentWidth INTEGER, attachmentHeight INTEGER, "
    "mamId TEXT, replyToLocalId TEXT, replyToStanzaId TEXT, isEdited INTEGER, isRetracted "
    "INTEGER, editedAt INTEGER, forwardFromName TEXT, forwardFromChat TEXT, forwardBody TEXT);"
    "CREATE INDEX m1 ON ChatMessage(chatJid, timestamp);"
    "CREATE INDEX m2 ON ChatMessage(localId);"
    "CREATE INDEX m3 ON ChatMessage(stanzaId);"
    "CREATE INDEX m4 ON ChatMessage(chatJid, id, isRetracted, body);"
    "CREATE INDEX m5 ON ChatMessage(chatJid, timestamp) WHERE forwardBody IS NOT NULL;"
    "CREATE INDEX m6 ON ChatMessage(chatJid) WHERE attachmentUrl IS NOT NULL;"
    "CREATE VIRTUAL TABLE ChatMessageFts USING fts5(body, forwardBody, attachmentUrl, "
    "content='ChatMessage', content_rowid='id', tokenize='trigram');"
    "INSERT INTO ChatMessageFts(ChatMessageFts, rank) VALUES('automerge', 16);"
    "INSERT INTO ChatMessageFts(ChatMessageFts, rank) VALUES('crisismerge', 64);";

void bindText(sqlite3_stmt *q, int i, const std::optional<QString> &v)
{
    if (!v) {
        sqlite3_bind_null(q, i);
        return;
    }
    const QByteArray u = v->toUtf8();
    sqlite3_bind_text(q, i, u.constData(), int(u.size()), SQLITE_TRANSIENT);
}

void bindText(sqlite3_stmt *q, int i, const QString &v)
{
    bindText(q, i, std::optional<QString>(v));
}

// Checkpoints on a thread of their own connection, one pass per 1000 new log frames.
class RawCheckpointer {
public:
    RawCheckpointer(const QByteArray &file, sqlite3 *writer) : m_writer(writer)
    {
        sqlite3_open_v2(file.constData(), &m_own, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(m_own, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr);
        sqlite3_wal_hook(writer, &RawCheckpointer::hook, this);
        m_thread = std::thread([this] {
            std::unique_lock lock(m_mutex);
            while (!m_stop) {
                m_wake.wait(lock, [this] { return m_stop || m_due; });
                if (m_stop)
                    break;
                m_due = false;
                lock.unlock();
                sqlite3_wal_checkpoint_v2(m_own, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                          nullptr);
                lock.lock();
            }
        });
    }
    ~RawCheckpointer()
    {
        sqlite3_wal_hook(m_writer, nullptr, nullptr);
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
        sqlite3_close(m_own);
    }

private:
    static int hook(void *self, sqlite3 *, const char *, int frames)
    {
        auto *me = static_cast<RawCheckpointer *>(self);
        if (frames < me->m_last)
            me->m_last = 0;
        if (frames - me->m_last >= 1000) {
            me->m_last = frames;
            {
                std::lock_guard lock(me->m_mutex);
                me->m_due = true;
            }
            me->m_wake.notify_one();
        }
        return SQLITE_OK;
    }
    sqlite3 *m_writer;
    sqlite3 *m_own = nullptr;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_due = false;
    int m_last = 0;
};

// The same rows as the store's ingest into a file of the same tables, batch by batch.
class RawIngest {
public:
    explicit RawIngest(const QString &file) : m_file(file)
    {
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(file + QLatin1String(suffix));
        const QByteArray name = file.toUtf8();
        if (sqlite3_open_v2(name.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK ||
            sqlite3_exec(m_db, kRawDdl, nullptr, nullptr, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "raw anchor: %s\n", sqlite3_errmsg(m_db));
            return;
        }
        sqlite3_exec(m_db, "PRAGMA cache_size=-32768", nullptr, nullptr, nullptr);
        m_checkpoints = std::make_unique<RawCheckpointer>(name, m_db);
        sqlite3_prepare_v2(
            m_db,
            "INSERT INTO ChatMessage(chatJid, localId, stanzaId, fromJid, toJid, body, "
            "timestamp, serverTimestamp, isRead, isOutgoing, pushPreview, "
            "deliveryStatus, attachmentUrl, attachmentMime, mamId, isEdited, "
            "isRetracted, forwardFromName, forwardBody) VALUES (?,?,?,?,?,?,?,?,?,?,"
            "0,?,?,?,?,0,0,?,?)",
            -1, &m_insert, nullptr);
        sqlite3_prepare_v2(
            m_db,
            "INSERT INTO ChatMessageFts(rowid, body, forwardBody, attachmentUrl) "
            "SELECT id, body, forwardBody, attachmentUrl FROM ChatMessage WHERE id > "
            "? ORDER BY id",
            -1, &m_fts, nullptr);
        m_ok = m_insert && m_fts;
    }
    ~RawIngest()
    {
        sqlite3_finalize(m_insert);
        sqlite3_finalize(m_fts);
        m_checkpoints.reset();
        sqlite3_close(m_db);
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(m_file + QLatin1String(suffix));
    }
    bool ok() const { return m_ok; }
    // One batch in one transaction; the nanoseconds it took.
    qint64 add(const QList<ArchiveUpsert> &batch)
    {
        QElapsedTimer t;
        t.start();
        sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (const ArchiveUpsert &item : batch) {
            const ChatMessage &m = item.message;
            bindText(m_insert, 1, m.chatJid);
            bindText(m_insert, 2, m.localId);
            bindText(m_insert, 3, m.stanzaId);
            bindText(m_insert, 4, m.fromJid);
            bindText(m_insert, 5, m.toJid);
            bindText(m_insert, 6, m.body);
            sqlite3_bind_int64(m_insert, 7, m.timestamp);
            sqlite3_bind_int64(m_insert, 8, m.serverTimestamp.value_or(m.timestamp));
            sqlite3_bind_int(m_insert, 9, m.isRead ? 1 : 0);
            sqlite3_bind_int(m_insert, 10, m.isOutgoing ? 1 : 0);
            sqlite3_bind_int64(m_insert, 11, m.deliveryStatus);
            bindText(m_insert, 12, m.attachmentUrl);
            bindText(m_insert, 13, m.attachmentMime);
            bindText(m_insert, 14, m.mamId);
            bindText(m_insert, 15, m.forwardFromName);
            bindText(m_insert, 16, m.forwardBody);
            sqlite3_step(m_insert);
            sqlite3_reset(m_insert);
        }
        sqlite3_bind_int64(m_fts, 1, m_lastId);
        sqlite3_step(m_fts);
        sqlite3_reset(m_fts);
        m_lastId = sqlite3_last_insert_rowid(m_db);
        sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
        return t.nsecsElapsed();
    }

private:
    QString m_file;
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_insert = nullptr;
    sqlite3_stmt *m_fts = nullptr;
    std::unique_ptr<RawCheckpointer> m_checkpoints;
    qint64 m_lastId = 0;
    bool m_ok = false;
};

// The store's file opened bare: a connection in WAL mode with the store's settings that has read
// its schema version and looked for typing states left behind.
double rawOpenMs(const QString &file)
{
    const QByteArray name = file.toUtf8();
    QElapsedTimer t;
    t.start();
    sqlite3 *db = nullptr;
    sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA busy_timeout=5000; "
                 "PRAGMA cache_size=-32768; PRAGMA mmap_size=1073741824; PRAGMA user_version; "
                 "SELECT 1 FROM ChatSession WHERE chatState = 'composing' LIMIT 1",
                 nullptr, nullptr, nullptr);
    const double ms = elapsedMs(t);
    sqlite3_close(db);
    return ms;
}

// The conversations with a hit, by one full-text query over the store's file.
double rawSearchMs(sqlite3 *db, const QString &needle)
{
    QString phrase = needle;
    phrase.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    const QByteArray match = ('"' + phrase + '"').toUtf8();
    QElapsedTimer t;
    t.start();
    sqlite3_stmt *q = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT DISTINCT m.chatJid FROM ChatMessageFts f JOIN ChatMessage m ON "
                       "m.id = f.rowid WHERE ChatMessageFts MATCH ?",
                       -1, &q, nullptr);
    sqlite3_bind_text(q, 1, match.constData(), int(match.size()), SQLITE_TRANSIENT);
    int rows = 0;
    while (sqlite3_step(q) == SQLITE_ROW)
        ++rows;
    sqlite3_finalize(q);
    return elapsedMs(t);
}

QStringList searchQueries()
{
    return {
        QStringLiteral("meeting"), QString::fromUtf8("Привет"), QString::fromUtf8("завтра проект"),
        QStringLiteral("deploy"),  QString::fromUtf8("москва"), QStringLiteral("xyzzy"),
        QStringLiteral("ca"),      QString::fromUtf8("где")};
}

void ratio(QJsonObject &out, const char *name, double ours, double anchor, const char *goal,
           bool met)
{
    out.insert(QLatin1String(name),
               QJsonObject {{"ours", ours},
                            {"anchor", anchor},
                            {"ratio", ours / anchor},
                            {"goal", QLatin1String(goal)},
                            {"met", met}});
    std::fprintf(stderr, "%-28s ours %10.2f  raw %10.2f  ratio %6.2fx  goal %s %s\n", name, ours,
                 anchor, ours / anchor, goal, met ? "" : "MISSED");
}

void writeJson(const QJsonObject &out, const QString &jsonPath)
{
    const QByteArray json = QJsonDocument(out).toJson(QJsonDocument::Indented);
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    if (!jsonPath.isEmpty()) {
        QFile f(jsonPath);
        QDir().mkpath(QFileInfo(jsonPath).absolutePath());
        if (f.open(QIODevice::WriteOnly))
            f.write(json);
    }
}

struct SearchOnly {
    bool on = false;
    QString query; // empty: the benchmark's own list
    bool acrossOnly = false; // only the all-chats search
    bool ingestOpen = false; // only the ingest and the open
};

// Page faults of the whole process so far: on this VM the cost of every first touch.
long minorFaults()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// Only the searches over an existing history, each query several times; the in-chat one in
// the largest conversation of the generator (its first contact).
QCoro::Task<int> searchOnly(ChatDatabase &db, const QStringList &queries, bool acrossOnly)
{
    const QString largest = Generator(300).jid(0);
    const int rounds = qEnvironmentVariableIntValue("STORE_BENCH_ROUNDS") > 0
        ? qEnvironmentVariableIntValue("STORE_BENCH_ROUNDS")
        : 4;
    for (int r = 0; r < rounds; ++r)
        for (const QString &q : queries) {
            QElapsedTimer t;
            t.start();
            const int inChat =
                acrossOnly ? 0 : int((co_await db.searchChatMessages(largest, q)).size());
            const double chatMs = elapsedMs(t);
            const long faultsBefore = minorFaults();
            t.restart();
            const int chats = int((co_await db.chatJidsMatchingQuery(q)).size());
            const double allMs = elapsedMs(t);
            std::fprintf(stderr,
                         "search %s: chat %.1f ms (%d), all %.1f ms (%d, %ld page faults)  goal "
                         "<= 50 ms%s\n",
                         qPrintable(q), chatMs, inChat, allMs, chats, minorFaults() - faultsBefore,
                         allMs <= 50 ? "" : " MISSED");
        }
    std::fprintf(stderr, "cache pages taken from the range: %.1f MiB\n",
                 double(storePageCacheBytes()) / (1 << 20));
    co_await db.close();
    co_return 0;
}

QCoro::Task<int> run(int total, QString jsonPath, QString dirPath, bool reuse, SearchOnly only)
{
    QTemporaryDir temp;
    const QString dir = dirPath.isEmpty() ? temp.path() : dirPath;
    const QString name = QStringLiteral("morvex_v2_bench");
    QJsonObject out;
    out.insert("messages", total);
    Generator gen(300);

    const bool reused = reuse && QFileInfo::exists(dir + QLatin1Char('/') + name + ".sqlite");
    auto db = co_await ChatDatabase::open(dir, name);
    if (only.on) {
        if (!reused) {
            std::fprintf(stderr, "store_bench: --search-only needs a history (--dir, --reuse)\n");
            co_return 2;
        }
        co_return co_await searchOnly(
            *db, only.query.isEmpty() ? searchQueries() : QStringList {only.query},
            only.acrossOnly);
    }
    if (reused) {
        // The same generator state as after the ingest, for the queries that follow.
        for (int i = 0; i < total; ++i)
            gen.next();
    } else {

        // Ingest through the archive batch path while a 1 ms timer watches the event loop.
        qint64 maxStallNs = 0;
        QElapsedTimer tick;
        tick.start();
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(1);
        bool inStore = false; // the generator's own work on this thread is not the store's
        // The same lateness with the store idle: what the machine's own load costs.
        bool idle = false;
        qint64 idleStallNs = 0;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            if (inStore)
                maxStallNs = std::max(maxStallNs, tick.nsecsElapsed());
            if (idle)
                idleStallNs = std::max(idleStallNs, tick.nsecsElapsed());
            tick.restart();
        });
        probe.start();
        idle = true;
        tick.restart();
        co_await QCoro::sleepFor(std::chrono::seconds(2));
        idle = false;
        out.insert("ui_idle_max_stall_ms", double(idleStallNs) / 1e6 - 1.0);
        tick.restart();
        QElapsedTimer ingest;
        ingest.start();
        qint64 storeNs = 0; // time spent in the store, without generating the history
        // The anchor takes each batch right after the store: the machine's load falls on both.
        RawIngest raw(dir + QStringLiteral("/raw_anchor.sqlite"));
        qint64 rawNs = 0;
        for (int done = 0; done < total;) {
            QList<ArchiveUpsert> batch;
            const int n = std::min(500, total - done);
            for (int i = 0; i < n; ++i) {
                ChatMessage m = gen.next();
                batch.append({m, 0});
            }
            QElapsedTimer spent;
            spent.start();
            tick.restart();
            inStore = true;
            co_await db->upsertArchiveBatch(batch);
            inStore = false;
            storeNs += spent.nsecsElapsed();
            if (raw.ok())
                rawNs += raw.add(batch);
            done += n;
        }
        const double ingestMs = elapsedMs(ingest);
        probe.stop();
        out.insert("ingest_total_ms", ingestMs);
        out.insert("ingest_store_ms", double(storeNs) / 1e6);
        out.insert("ingest_messages_per_s", double(total) / (double(storeNs) / 1e9));
        out.insert("ui_max_stall_ms", double(maxStallNs) / 1e6 - 1.0);
        std::fprintf(stderr, "ingest: %d messages, %.0f messages/s\n", total,
                     double(total) / (double(storeNs) / 1e9));
        const double ours = double(total) / (double(storeNs) / 1e9);
        const double anchor = rawNs > 0 ? double(total) / (double(rawNs) / 1e9) : 0;
        ratio(out, "anchor_ingest_per_s", ours, anchor, ">= 1.0x", ours >= anchor);
    }

    const QList<ChatSession> sessions = co_await db->getAllSessions();
    QString largest;
    qint64 largestCount = 0;
    for (const ChatSession &s : sessions) {
        const qint64 c = co_await db->messageCount(s.remoteJid);
        if (c > largestCount) {
            largestCount = c;
            largest = s.remoteJid;
        }
    }
    out.insert("conversations", int(sessions.size()));
    out.insert("largest_chat_messages", largestCount);

    co_await db->close();
    db.reset();

    Samples open;
    for (int i = 0; i < 7; ++i) {
        QElapsedTimer t;
        t.start();
        db = co_await ChatDatabase::open(dir, name);
        open.add(elapsedMs(t));
        co_await db->waitForBackfill();
        if (i < 6) {
            co_await db->close();
            db.reset();
        }
    }
    out.insert("open", open.json());
    {
        Samples rawOpen;
        for (int i = 0; i < 7; ++i)
            rawOpen.add(rawOpenMs(dir + QLatin1Char('/') + name + ".sqlite"));
        ratio(out, "anchor_open_ms", open.at(0.5), rawOpen.at(0.5), "<= 3.0x",
              open.at(0.5) <= 3 * rawOpen.at(0.5));
    }
    if (only.ingestOpen) {
        co_await db->close();
        writeJson(out, jsonPath);
        co_return 0;
    }

    Samples window;
    for (int i = 0; i < 50; ++i) {
        QElapsedTimer t;
        t.start();
        co_await db->getMessages(largest, 40);
        window.add(elapsedMs(t));
    }
    out.insert("window_newest_40", window.json());

    const auto oldest = co_await db->oldestTimestamp(largest);
    const auto newest = co_await db->latestTimestamp(largest);
    Samples around;
    for (int i = 0; i < 50; ++i) {
        const qint64 anchor = std::uniform_int_distribution<qint64>(*oldest, *newest)(gen.rng());
        QElapsedTimer t;
        t.start();
        co_await db->messagesAround(largest, anchor);
        around.add(elapsedMs(t));
    }
    out.insert("messages_around", around.json());

    Samples pages;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer t;
        t.start();
        QList<ChatMessage> page = co_await db->getMessages(largest, 40);
        for (int p = 0; p < 10 && !page.isEmpty(); ++p)
            page = co_await db->getMessagesBefore(largest, page.last(), 40);
        pages.add(elapsedMs(t));
    }
    out.insert("older_pages_10x40", pages.json());

    Samples live;
    for (int i = 0; i < 200; ++i) {
        ChatMessage m = gen.next();
        m.timestamp = gen.now() + 1000 * (i + 1);
        QElapsedTimer t;
        t.start();
        co_await db->upsertMessage(m);
        live.add(elapsedMs(t));
    }
    out.insert("live_upsert_message", live.json());

    for (int size : {50, 500}) {
        Samples batchTimes;
        for (int r = 0; r < (size == 50 ? 30 : 10); ++r) {
            QList<ArchiveUpsert> batch;
            for (int i = 0; i < size; ++i)
                batch.append({gen.next(), 1});
            QElapsedTimer t;
            t.start();
            co_await db->upsertArchiveBatch(batch);
            batchTimes.add(elapsedMs(t));
        }
        out.insert(QStringLiteral("archive_batch_%1").arg(size), batchTimes.json());
    }

    // The searches on a newly opened store, as after a start: the first round finds nothing of
    // the file in this connection's cache.
    co_await db->close();
    db.reset();
    db = co_await ChatDatabase::open(dir, name);
    const QStringList queries = searchQueries();
    Samples inChat, across;
    for (int r = 0; r < 4; ++r) {
        for (const QString &q : queries) {
            QElapsedTimer t;
            t.start();
            co_await db->searchChatMessages(largest, q);
            inChat.add(elapsedMs(t));
            QElapsedTimer t2;
            t2.start();
            co_await db->chatJidsMatchingQuery(q);
            across.add(elapsedMs(t2));
            if (qEnvironmentVariableIsSet("STORE_BENCH_VERBOSE"))
                std::fprintf(stderr, "search %s: chat %.1f ms, all %.1f ms\n", qPrintable(q),
                             elapsedMs(t) - elapsedMs(t2), elapsedMs(t2));
        }
    }
    out.insert("search_largest_chat", inChat.json());
    out.insert("search_all_chats", across.json());
    {
        sqlite3 *raw = nullptr;
        const QByteArray file = (dir + QLatin1Char('/') + name + ".sqlite").toUtf8();
        sqlite3_open_v2(file.constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
        Samples rawAcross;
        for (int r = 0; r < 4; ++r)
            for (const QString &q : queries)
                rawAcross.add(rawSearchMs(raw, q));
        sqlite3_close(raw);
        out.insert("search_all_chats_raw_fts", rawAcross.json());
        ratio(out, "anchor_search_all_p95_ms", across.at(0.95), rawAcross.at(0.95),
              "every query <= 50 ms", across.max() <= 50);
    }

    co_await db->close();
    qint64 bytes = 0;
    for (const QString &suffix : {QStringLiteral(".sqlite"), QStringLiteral(".sqlite-wal")})
        bytes += QFileInfo(dir + QLatin1Char('/') + name + suffix).size();
    out.insert("db_bytes", double(bytes));

    writeJson(out, jsonPath);
    co_return 0;
}

QCoro::Task<void> runAndQuit(int total, QString json, QString dir, bool reuse, SearchOnly only,
                             int *rc)
{
    try {
        *rc = co_await run(total, json, dir, reuse, only);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "store_bench failed: %s\n", e.what());
        *rc = 1;
    }
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int total = 100000;
    QString json, dir;
    bool reuse = false;
    SearchOnly only;
    bool plainCache = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--messages") && i + 1 < args.size())
            total = args[++i].toInt();
        else if (args[i] == QLatin1String("--json") && i + 1 < args.size())
            json = args[++i];
        else if (args[i] == QLatin1String("--dir") && i + 1 < args.size())
            dir = args[++i];
        else if (args[i] == QLatin1String("--reuse"))
            reuse = true;
        else if (args[i] == QLatin1String("--search-only"))
            only.on = true;
        else if (args[i] == QLatin1String("--across"))
            only.acrossOnly = true;
        else if (args[i] == QLatin1String("--query") && i + 1 < args.size())
            only.query = args[++i];
        else if (args[i] == QLatin1String("--ingest-open"))
            only.ingestOpen = true;
        else if (args[i] == QLatin1String("--plain-page-cache"))
            plainCache = true;
        else {
            std::fprintf(stderr,
                         "usage: store_bench [--messages N] [--json FILE] [--dir DIR "
                         "[--reuse]] [--search-only [--across] [--query Q]] [--ingest-open] "
                         "[--plain-page-cache]\n");
            return 2;
        }
    }
    // As the program does before anything opens a database.
    QElapsedTimer reserving;
    reserving.start();
    if (!plainCache && reserveStorePageCache())
        std::fprintf(stderr, "page cache: pages in huge pages, set up in %.2f ms\n",
                     elapsedMs(reserving));
    else
        std::fprintf(stderr, "page cache: SQLite's own\n");
    int rc = 1;
    QTimer::singleShot(0, [&] { runAndQuit(total, json, dir, reuse, only, &rc); });
    app.exec();
    return rc;
}
