// Messaging benchmark: two accounts on a throw-away Prosody on loopback, plain messages from A to
// B, timed from sendMessage at A to the row stored at B. Run once with the server's TCP_NODELAY
// on and once without it (as many servers run).
//
//   xmpp_bench [--messages N] [--rounds N] [--json FILE]
//
// Lockstep: each message is sent once the one before is stored at B (p50/p95 latency and rate).
// Streamed: all N sent at once, timed until the last is stored at B (rate).
// The anchor of the goals is a like-for-like slixmpp pair (bench/xmpp_anchor.py --protocol,
// Debian's python3-slixmpp): stream management on both streams, an acknowledgement request after
// each message, a receipt for every message in the product's receipt namespace (the server
// archives standard receipts, not the product's), and a committed row at each end as the product
// stores one (A's before the send, B's before the receipt; timed to B's commit). The product and
// the pair take turns on the same server, --rounds times (3 by default); the medians of the rounds give the ratios and the goals
// (lockstep and streamed rate at least the pair's, p50 and p95 latency at most the pair's), each
// printed as met or missed beside the machine's load.
// Beside them, for where the time goes: a plain slixmpp pair (no stream management, no
// receipts), the floor of our transport (a minimal pair over XMPP's WebSocket binding,
// python3-websockets) and the floor of our protocol (that pair with stream management on both
// streams, a request after each message and receipts), with the ratios of the product to each.
// Every run also prints the server's and the clients' CPU time per message (the product's: both
// accounts with all their threads).
// Prints one JSON object (also written to FILE).

#include "build_paths.h"
#include "live_rig.h"
#include "prosody_fixture.h"
#include "xmpp/client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTimer>
#include <QWebSocket>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

using namespace morvex;
using namespace morvex::test;

namespace {

double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))];
}

bool fixture(const QString &command, const QString &dir, bool nagle)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MORVEX_PROSODY_NAGLE"),
               nagle ? QStringLiteral("true") : QStringLiteral("false"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("bash"),
            {morvex::test::besideProgram(MORVEX_PROSODY_FIXTURE_SCRIPT), command, dir});
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// One anchor pair on the same server, after accounts of its own: "c2s" (the slixmpp pair) or
// "websocket" (the transport's floor).
QJsonObject runAnchor(const ProsodyFixture &fx, const QString &serverDir, int messages,
                      const QString &transport, bool protocol = false,
                      const QString &prefix = QString())
{
    const QSettings env(serverDir + QStringLiteral("/fixture.env"), QSettings::IniFormat);
    const bool c2s = transport == QLatin1String("c2s");
    const int port =
        env.value(c2s ? QStringLiteral("C2S_PORT") : QStringLiteral("HTTPS_PORT")).toInt();
    if (port <= 0)
        return {{"error", "no port in the fixture's env file"}};
    const QString aJid = fx.createUser(QStringLiteral("anchora"));
    const QString bJid = fx.createUser(QStringLiteral("anchorb"));
    QProcess p;
    QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
    penv.insert(QStringLiteral("MORVEX_ANCHOR_PASSWORD_A"), ProsodyFixture::passwordFor(aJid));
    penv.insert(QStringLiteral("MORVEX_ANCHOR_PASSWORD_B"), ProsodyFixture::passwordFor(bJid));
    p.setProcessEnvironment(penv);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Debian's interpreter: the one python3-slixmpp and python3-websockets install for.
    const QString python = QFile::exists(QStringLiteral("/usr/bin/python3"))
        ? QStringLiteral("/usr/bin/python3")
        : QStringLiteral("python3");
    QStringList args {morvex::test::besideProgram(MORVEX_XMPP_ANCHOR_SCRIPT),
                      QStringLiteral("--transport"),
                      transport,
                      QStringLiteral("--port"),
                      QString::number(port),
                      QStringLiteral("--ca"),
                      fx.caFile(),
                      QStringLiteral("--a"),
                      aJid,
                      QStringLiteral("--b"),
                      bJid,
                      QStringLiteral("--messages"),
                      QString::number(messages),
                      QStringLiteral("--server-pid"),
                      QString::number(fx.pid())};
    if (protocol)
        args << QStringLiteral("--protocol");
    if (!prefix.isEmpty())
        args << QStringLiteral("--prefix") << prefix;
    p.start(python, args);
    if (!p.waitForFinished(300000)) {
        p.kill();
        p.waitForFinished(5000);
        return {{"error", "anchor did not finish"}};
    }
    const QJsonObject result = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    if (result.isEmpty())
        return {{"error",
                 "anchor printed nothing (are python3-slixmpp and python3-websockets installed?)"}};
    return result;
}

// Product against another pair: the ratios of each figure.
QJsonObject compare(const QJsonObject &product, const QJsonObject &anchor)
{
    auto ratio = [&](const char *key) {
        const double a = anchor.value(QLatin1String(key)).toDouble();
        return a > 0 ? product.value(QLatin1String(key)).toDouble() / a : 0.0;
    };
    return QJsonObject {
        {"lockstep_rate", ratio("lockstep_messages_per_s")},
        {"latency_p50", ratio("lockstep_p50_ms")},
        {"latency_p95", ratio("lockstep_p95_ms")},
        {"streamed_rate", ratio("streamed_messages_per_s")},
        // Where the time goes, without a goal of their own.
        {"server_cpu_per_message", ratio("server_cpu_ms_per_message")},
        {"clients_cpu_per_message", ratio("clients_cpu_ms_per_message")},
    };
}

QString loadNow()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

double medianOf(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// The medians over the rounds of every figure the rounds have in common.
QJsonObject medianOfRounds(const QJsonArray &rounds)
{
    QJsonObject out;
    if (rounds.isEmpty())
        return out;
    for (const QString &key : rounds.first().toObject().keys()) {
        if (!rounds.first().toObject().value(key).isDouble())
            continue;
        std::vector<double> v;
        for (const QJsonValue &r : rounds)
            v.push_back(r.toObject().value(key).toDouble());
        out.insert(key, medianOf(v));
    }
    return out;
}

// The goals against the like-for-like pair, each printed as met or missed.
QJsonObject likeForLike(const QJsonObject &product, const QJsonObject &pair, const char *server)
{
    auto ratio = [&](const char *key) {
        const double a = pair.value(QLatin1String(key)).toDouble();
        return a > 0 ? product.value(QLatin1String(key)).toDouble() / a : 0.0;
    };
    struct Goal {
        const char *name;
        const char *key;
        bool higherIsBetter;
    };
    const Goal goals[] = {
        {"lockstep_rate", "lockstep_messages_per_s", true},
        {"streamed_rate", "streamed_messages_per_s", true},
        {"latency_p50", "lockstep_p50_ms", false},
        {"latency_p95", "lockstep_p95_ms", false},
    };
    QJsonObject out;
    const QString load = loadNow();
    for (const Goal &g : goals) {
        const double r = ratio(g.key);
        const bool met = r > 0 && (g.higherIsBetter ? r >= 1.0 : r <= 1.0);
        std::printf("[xmpp_bench] %-7s %-14s %6.2fx  (goal %s 1.0x) %-11s load %s  product %.2f,"
                    " pair %.2f\n",
                    server, g.name, r, g.higherIsBetter ? ">=" : "<=",
                    met ? "goal met" : "goal MISSED", qPrintable(load),
                    product.value(QLatin1String(g.key)).toDouble(),
                    pair.value(QLatin1String(g.key)).toDouble());
        out.insert(QLatin1String(g.name),
                   QJsonObject {{"ratio", r},
                                {"goal", g.higherIsBetter ? ">= 1.0x" : "<= 1.0x"},
                                {"met", met},
                                {"load", load}});
    }
    std::fflush(stdout);
    return out;
}

// Runs the event loop until pred holds or limit passes. The loop sleeps until something happens,
// as the program's does: processEvents with a time limit would spin, taking a core from the
// threads and the server it measures.
template<typename Pred> bool until(Pred pred, int limitMs)
{
    QElapsedTimer t;
    t.start();
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(limitMs);
    while (!pred()) {
        if (t.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// CPU time a process has used so far (user and system, ms), or -1.
double cpuMsOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = f.readAll();
    // The fields after the command's closing parenthesis; utime and stime are the 14th and 15th.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) * 1000.0 /
        double(sysconf(_SC_CLK_TCK));
}

double ownCpuMs()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
        double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

QJsonObject run(int messages, bool nagle, int rounds)
{
    TempDir data;
    const QString serverDir = data.filePath(QStringLiteral("prosody"));
    if (!fixture(QStringLiteral("start"), serverDir, nagle))
        return {{"error", "server did not start"}};
    qputenv("MORVEX_TEST_PROSODY_ENV", (serverDir + QStringLiteral("/fixture.env")).toUtf8());
    const ProsodyFixture fx = ProsodyFixture::fromEnvironment();
    addTestCaToDefaultSslConfiguration(fx.caFile());
    const char *server = nagle ? "nagle" : "nodelay";
    QJsonObject out;
    QJsonArray productRounds, pairRounds;
    {
        const QString aJid = fx.createUser(QStringLiteral("bencha"));
        const QString bJid = fx.createUser(QStringLiteral("benchb"));
        Account a, b;
        QElapsedTimer clock;
        clock.start();
        // Where a lockstep message's time goes: the first commit of each store after the send
        // (A) and after B's client parsed the message (B), taken on the stores' workers.
        std::atomic<qint64> aCommit {-1}, bCommit {-1};
        for (const auto &accountAndMark : {std::pair {&a, &aCommit}, std::pair {&b, &bCommit}}) {
            Account *acc = accountAndMark.first;
            std::atomic<qint64> *mark = accountAndMark.second;
            // The program's level: the test rig's debug lines are not what it writes per frame.
            acc->tuneService = [](XmppServiceOptions &o) {
                o.logger->setMinimumLevel(xmpp::Logger::Level::Info);
            };
            acc->tuneStore = [mark, &clock](ChatDatabaseOptions &o) {
                o.beforeCommitForTest = [mark, &clock] {
                    qint64 unset = -1;
                    mark->compare_exchange_strong(unset, clock.nsecsElapsed());
                };
            };
        }
        if (!connectAccount(a, aJid, ProsodyFixture::passwordFor(aJid), fx.wssUrl()) ||
            !connectAccount(b, bJid, ProsodyFixture::passwordFor(bJid), fx.wssUrl())) {
            fixture(QStringLiteral("stop"), serverDir, nagle);
            return {{"error", "accounts did not connect"}};
        }
        QHash<QString, qint64> storedAt; // body -> ns since start, first arrival
        QHash<QString, qint64> parsedAt; // body -> ns, when B's client handed the stanza on
        QHash<QString, qint64> framedAt; // body -> ns, when B's socket had the whole frame
        qint64 aWrite = -1; // A's socket's first write after the latest send
        qint64 bCommitOfLast = -1; // B's first commit after the latest parse, at its event
        int streamedArrived = 0;
        QString streamedPrefix = QStringLiteral("streamed ");
        // Counted here, once per arrival: a rescan per loop turn would load the thread it measures.
        // The sockets of the two streams: when A's first write after a send left, and when the
        // frame with a message reached B, before B's client read it.
        if (auto *ws = a.service->clientForTesting()->findChild<QWebSocket *>())
            QObject::connect(ws, &QWebSocket::bytesWritten, [&](qint64) {
                if (aWrite < 0)
                    aWrite = clock.nsecsElapsed();
            });
        if (auto *ws = b.service->clientForTesting()->findChild<QWebSocket *>())
            QObject::connect(ws, &QWebSocket::textMessageReceived, [&](const QString &frame) {
                const qsizetype open = frame.indexOf(QLatin1String("<body>"));
                if (open < 0)
                    return;
                const qsizetype close = frame.indexOf(QLatin1String("</body>"), open);
                if (close > open)
                    framedAt.insert(frame.mid(open + 6, close - open - 6), clock.nsecsElapsed());
            });
        QObject::connect(b.service->clientForTesting(), &xmpp::Client::message,
                         [&](const xmpp::Message &m) {
                             const QString body = m.body();
                             if (body.isEmpty() || parsedAt.contains(body))
                                 return;
                             parsedAt.insert(body, clock.nsecsElapsed());
                             bCommit = -1;
                         });
        QObject::connect(b.service.get(), &XmppService::events, [&](const XmppEvent &e) {
            if (e.type != XmppEventType::message || !e.body || e.outgoing ||
                storedAt.contains(*e.body))
                return;
            bCommitOfLast = bCommit;
            storedAt.insert(*e.body, clock.nsecsElapsed());
            if (e.body->startsWith(streamedPrefix))
                ++streamedArrived;
        });
        int started = 0;
        int finished = 0;
        std::vector<QCoro::Task<void>> sends; // held until each has finished
        auto send = [&](QString body) {
            ++started;
            sends.push_back([](XmppService *service, QString to, QString body,
                               int *finished) -> QCoro::Task<void> {
                try {
                    co_await service->sendMessage(to, body, std::nullopt, std::nullopt,
                                                  std::nullopt, {});
                } catch (...) {
                    // Still queued: the row goes out with the next flush and is counted then.
                }
                ++*finished;
            }(a.service.get(), bJid, std::move(body), &finished));
        };

        // Warm-up: the first message also settles presence and key look-ups.
        send(QStringLiteral("warm-up"));
        until([&] { return storedAt.contains(QStringLiteral("warm-up")); }, 20000);

        auto productRound = [&](const QString &prefix) {
            const double serverCpuBefore = cpuMsOf(fx.pid());
            const double ownCpuBefore = ownCpuMs();
            std::vector<double> latencies;
            // Each lockstep message's chain, in ms: send to A's commit, A's commit to B's parse
            // (A's send, the wire and the server, B's read), B's parse to its commit (B's
            // handling and the write), B's commit to the event (the commit and the hop back).
            std::vector<double> aStore, wire, bHandle, bCommitHop, aSend, server, bRead;
            QElapsedTimer lockstep;
            lockstep.start();
            int lost = 0;
            for (int i = 0; i < messages; ++i) {
                const QString body = prefix + QStringLiteral("lockstep %1").arg(i);
                aCommit = -1;
                aWrite = -1;
                const qint64 sentAt = clock.nsecsElapsed();
                send(body);
                if (!until([&] { return storedAt.contains(body); }, 10000)) {
                    ++lost;
                    continue;
                }
                const qint64 stored = storedAt.value(body);
                latencies.push_back(double(stored - sentAt) / 1e6);
                const qint64 parsed = parsedAt.value(body, -1);
                const qint64 aC = aCommit;
                if (parsed >= 0 && aC >= 0 && bCommitOfLast >= 0) {
                    aStore.push_back(double(aC - sentAt) / 1e6);
                    wire.push_back(double(parsed - aC) / 1e6);
                    bHandle.push_back(double(bCommitOfLast - parsed) / 1e6);
                    bCommitHop.push_back(double(stored - bCommitOfLast) / 1e6);
                }
                const qint64 framed = framedAt.value(body, -1);
                if (aWrite >= 0 && framed >= 0 && parsed >= 0) {
                    aSend.push_back(double(aWrite - sentAt) / 1e6);
                    server.push_back(double(framed - aWrite) / 1e6);
                    bRead.push_back(double(parsed - framed) / 1e6);
                }
            }
            const double lockstepSeconds = double(lockstep.nsecsElapsed()) / 1e9;

            streamedPrefix = prefix + QStringLiteral("streamed ");
            streamedArrived = 0;
            QElapsedTimer streamed;
            streamed.start();
            for (int i = 0; i < messages; ++i)
                send(streamedPrefix + QString::number(i));
            until([&] { return streamedArrived == messages; }, 120000);
            const int arrived = streamedArrived;
            const double streamedSeconds = double(streamed.nsecsElapsed()) / 1e9;
            // Both runs' messages, each once through the server and both clients.
            const double perMessage = 1.0 / double(2 * messages);
            const double serverCpu = (cpuMsOf(fx.pid()) - serverCpuBefore) * perMessage;
            const double ownCpu = (ownCpuMs() - ownCpuBefore) * perMessage;
            until([&] { return finished == started; }, 30000);
            // Whatever kept a message away: what each account logged (at the program's level).
            if (lost || arrived != messages)
                for (const auto &[acc, name] : {std::pair {&a, "A"}, std::pair {&b, "B"}})
                    for (const QString &line : std::as_const(*acc->log.lines))
                        std::fprintf(stderr, "[xmpp_bench] %s: %s\n", name, qPrintable(line));
            return QJsonObject {
                {"lockstep_p50_ms", percentile(latencies, 0.5)},
                {"lockstep_p95_ms", percentile(latencies, 0.95)},
                {"lockstep_messages_per_s", double(latencies.size()) / lockstepSeconds},
                {"lockstep_lost", lost},
                {"streamed_messages_per_s", double(arrived) / streamedSeconds},
                {"streamed_arrived", arrived},
                {"server_cpu_ms_per_message", serverCpu},
                {"clients_cpu_ms_per_message", ownCpu},
                {"chain_send_to_a_commit_p50_ms", percentile(aStore, 0.5)},
                {"chain_a_commit_to_b_parse_p50_ms", percentile(wire, 0.5)},
                {"chain_b_parse_to_b_commit_p50_ms", percentile(bHandle, 0.5)},
                {"chain_b_commit_to_event_p50_ms", percentile(bCommitHop, 0.5)},
                {"chain_samples", double(aStore.size())},
                // And by the sockets: send to A's first write (A's client, its store included),
                // A's write to B's whole frame (the wire and the server), the frame to the
                // parsed message (B's client reading it).
                {"socket_send_to_a_write_p50_ms", percentile(aSend, 0.5)},
                {"socket_a_write_to_b_frame_p50_ms", percentile(server, 0.5)},
                {"socket_b_frame_to_b_parse_p50_ms", percentile(bRead, 0.5)},
                {"socket_samples", double(aSend.size())},
            };
        };

        // The product and the like-for-like pair take turns, so that a change of the machine's
        // load falls on both.
        for (int r = 0; r < rounds; ++r) {
            const QString prefix = QStringLiteral("r%1 ").arg(r);
            const QJsonObject product = productRound(prefix);
            productRounds.append(product);
            const QJsonObject pair = runAnchor(fx, serverDir, messages, QStringLiteral("c2s"),
                                               true, prefix);
            pairRounds.append(pair);
            std::fprintf(stderr,
                         "[xmpp_bench] %s round %d: product p50 %.2f ms, %.0f/s lockstep, %.0f/s "
                         "streamed; pair %s\n",
                         server, r + 1, product.value("lockstep_p50_ms").toDouble(),
                         product.value("lockstep_messages_per_s").toDouble(),
                         product.value("streamed_messages_per_s").toDouble(),
                         pair.contains("error")
                             ? qPrintable(pair.value("error").toString())
                             : qPrintable(QStringLiteral("p50 %1 ms, %2/s lockstep, %3/s streamed")
                                              .arg(pair.value("lockstep_p50_ms").toDouble(), 0,
                                                   'f', 2)
                                              .arg(pair.value("lockstep_messages_per_s")
                                                       .toDouble(),
                                                   0, 'f', 0)
                                              .arg(pair.value("streamed_messages_per_s")
                                                       .toDouble(),
                                                   0, 'f', 0)));
        }
    }
    out = medianOfRounds(productRounds);
    out.insert(QStringLiteral("server_tcp_nodelay"), !nagle);
    out.insert(QStringLiteral("messages"), messages);
    out.insert(QStringLiteral("rounds"), productRounds);
    bool pairFailed = false;
    for (const QJsonValue &r : std::as_const(pairRounds))
        pairFailed = pairFailed || r.toObject().contains(QStringLiteral("error"));
    const QJsonObject pair = medianOfRounds(pairRounds);
    out.insert(QStringLiteral("like_for_like_pair"),
               QJsonObject {{"median", pair}, {"rounds", pairRounds}});
    if (pairFailed)
        out.insert(QStringLiteral("error"), QStringLiteral("like-for-like pair failed"));
    else
        out.insert(QStringLiteral("versus_like_for_like_pair"), likeForLike(out, pair, server));

    // Where the time goes: a plain pair, and the floors of our transport and our protocol.
    const QJsonObject anchor = runAnchor(fx, serverDir, messages, QStringLiteral("c2s"));
    out.insert(QStringLiteral("plain_pair"), anchor);
    if (!anchor.contains(QStringLiteral("error")))
        out.insert(QStringLiteral("versus_plain_pair"), compare(out, anchor));
    const QJsonObject floor = runAnchor(fx, serverDir, messages, QStringLiteral("websocket"));
    out.insert(QStringLiteral("websocket_floor"), floor);
    if (!floor.contains(QStringLiteral("error")))
        out.insert(QStringLiteral("versus_websocket_floor"), compare(out, floor));
    const QJsonObject wire = runAnchor(fx, serverDir, messages, QStringLiteral("websocket"), true);
    out.insert(QStringLiteral("protocol_floor"), wire);
    if (!wire.contains(QStringLiteral("error"))) {
        out.insert(QStringLiteral("versus_protocol_floor"), compare(out, wire));
        if (!pairFailed)
            out.insert(QStringLiteral("protocol_floor_versus_like_for_like_pair"),
                       compare(wire, pair));
    }
    fixture(QStringLiteral("stop"), serverDir, nagle);
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int messages = 1000;
    int rounds = 3;
    QString jsonFile;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--messages") && i + 1 < args.size())
            messages = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--rounds") && i + 1 < args.size())
            rounds = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--json") && i + 1 < args.size())
            jsonFile = args[++i];
        else {
            std::fprintf(stderr, "usage: xmpp_bench [--messages N] [--rounds N] [--json FILE]\n");
            return 2;
        }
    }
    QJsonObject result {{"tcp_nodelay", run(messages, false, rounds)},
                        {"nagle", run(messages, true, rounds)}};
    const QByteArray json = QJsonDocument(result).toJson(QJsonDocument::Indented);
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    if (!jsonFile.isEmpty()) {
        QFile f(jsonFile);
        if (f.open(QIODevice::WriteOnly))
            f.write(json);
    }
    const bool failed = result.value("tcp_nodelay").toObject().contains("error") ||
        result.value("nagle").toObject().contains("error");
    return failed ? 1 : 0;
}
