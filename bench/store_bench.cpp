// Store benchmark: fills an account store with a deterministic history through the archive
// batch path and times the operations the chat view and the archive sync depend on.
//
//   store_bench [--messages N] [--json FILE] [--dir DIR [--reuse]]
//
// --reuse keeps a history that an earlier run with the same N left in DIR and times only the
// queries (the ingest figures are then left out).
// Prints one JSON object (also written to FILE): p50/p95 in milliseconds per operation, ingest
// throughput, the longest event-loop stall during ingest and the database size.

#include "bench_samples.h"
#include "data/local/chat_database.h"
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
#include <cmath>
#include <cstdio>
#include <random>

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

QCoro::Task<int> run(int total, QString jsonPath, QString dirPath, bool reuse)
{
    QTemporaryDir temp;
    const QString dir = dirPath.isEmpty() ? temp.path() : dirPath;
    const QString name = QStringLiteral("morvex_v2_bench");
    QJsonObject out;
    out.insert("messages", total);
    Generator gen(300);

    const bool reused = reuse && QFileInfo::exists(dir + QLatin1Char('/') + name + ".sqlite");
    auto db = co_await ChatDatabase::open(dir, name);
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

    const QStringList queries {
        QStringLiteral("meeting"), QString::fromUtf8("Привет"), QString::fromUtf8("завтра проект"),
        QStringLiteral("deploy"),  QString::fromUtf8("москва"), QStringLiteral("xyzzy"),
        QStringLiteral("ca"),      QString::fromUtf8("где")};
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

    co_await db->close();
    qint64 bytes = 0;
    for (const QString &suffix : {QStringLiteral(".sqlite"), QStringLiteral(".sqlite-wal")})
        bytes += QFileInfo(dir + QLatin1Char('/') + name + suffix).size();
    out.insert("db_bytes", double(bytes));

    const QByteArray json = QJsonDocument(out).toJson(QJsonDocument::Indented);
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    if (!jsonPath.isEmpty()) {
        QFile f(jsonPath);
        QDir().mkpath(QFileInfo(jsonPath).absolutePath());
        if (f.open(QIODevice::WriteOnly))
            f.write(json);
    }
    co_return 0;
}

QCoro::Task<void> runAndQuit(int total, QString json, QString dir, bool reuse, int *rc)
{
    try {
        *rc = co_await run(total, json, dir, reuse);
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
        else {
            std::fprintf(stderr,
                         "usage: store_bench [--messages N] [--json FILE] [--dir DIR [--reuse]]\n");
            return 2;
        }
    }
    int rc = 1;
    QTimer::singleShot(0, [&] { runAndQuit(total, json, dir, reuse, &rc); });
    app.exec();
    return rc;
}
