// Messaging benchmark: two accounts on a throw-away Prosody on loopback, plain messages from A to
// B, timed from sendMessage at A to the row stored at B. Run once with the server's TCP_NODELAY
// on and once without it (as many servers run).
//
//   xmpp_bench [--messages N] [--json FILE]
//
// Lockstep: each message is sent once the one before is stored at B (p50/p95 latency and rate).
// Streamed: all N sent at once, timed until the last is stored at B (rate).
// The anchor: after the product's run, a plain slixmpp pair (bench/xmpp_anchor.py, Debian's
// python3-slixmpp) does the same on the same server with accounts of its own; the ratios to it
// and the goals are printed beside each run. Then the floor of our transport: a minimal pair over
// XMPP's WebSocket binding (python3-websockets; no stream management, receipts or store), and
// the floor of our protocol (the same pair with stream management on both streams, a request
// after each message and receipts), with the ratios of the product to each and of each to the
// anchor. Every run also prints the
// server's and the clients' CPU time per message (the product's: both accounts with all their
// threads).
// Prints one JSON object (also written to FILE).

#include "build_paths.h"
#include "live_rig.h"
#include "prosody_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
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
                      const QString &transport, bool protocol = false)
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

// Product against anchor: each ratio with its goal and whether it is met.
QJsonObject compare(const QJsonObject &product, const QJsonObject &anchor, bool withGoals = true)
{
    auto ratio = [&](const char *key) {
        const double a = anchor.value(QLatin1String(key)).toDouble();
        return a > 0 ? product.value(QLatin1String(key)).toDouble() / a : 0.0;
    };
    auto row = [withGoals](double r, const char *goal, bool met) {
        if (!withGoals)
            return QJsonObject {{"ratio", r}};
        return QJsonObject {{"ratio", r}, {"goal", goal}, {"met", met}};
    };
    const double lockstep = ratio("lockstep_messages_per_s");
    const double p50 = ratio("lockstep_p50_ms");
    const double p95 = ratio("lockstep_p95_ms");
    const double streamed = ratio("streamed_messages_per_s");
    return QJsonObject {
        {"lockstep_rate", row(lockstep, ">= 0.6x", lockstep >= 0.6)},
        {"latency_p50", row(p50, "<= 2x", p50 > 0 && p50 <= 2.0)},
        {"latency_p95", row(p95, "<= 2x", p95 > 0 && p95 <= 2.0)},
        {"streamed_rate", row(streamed, ">= 0.7x", streamed >= 0.7)},
        // Where the time goes, without a goal of their own.
        {"server_cpu_per_message", QJsonObject {{"ratio", ratio("server_cpu_ms_per_message")}}},
        {"clients_cpu_per_message", QJsonObject {{"ratio", ratio("clients_cpu_ms_per_message")}}},
    };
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

QJsonObject run(int messages, bool nagle)
{
    TempDir data;
    const QString serverDir = data.filePath(QStringLiteral("prosody"));
    if (!fixture(QStringLiteral("start"), serverDir, nagle))
        return {{"error", "server did not start"}};
    qputenv("MORVEX_TEST_PROSODY_ENV", (serverDir + QStringLiteral("/fixture.env")).toUtf8());
    const ProsodyFixture fx = ProsodyFixture::fromEnvironment();
    addTestCaToDefaultSslConfiguration(fx.caFile());
    QJsonObject out;
    {
        const QString aJid = fx.createUser(QStringLiteral("bencha"));
        const QString bJid = fx.createUser(QStringLiteral("benchb"));
        Account a, b;
        // The program's level: the test rig's debug lines are not what it writes per frame.
        for (Account *acc : {&a, &b})
            acc->tuneService = [](XmppServiceOptions &o) {
                o.logger->setMinimumLevel(xmpp::Logger::Level::Info);
            };
        if (!connectAccount(a, aJid, ProsodyFixture::passwordFor(aJid), fx.wssUrl()) ||
            !connectAccount(b, bJid, ProsodyFixture::passwordFor(bJid), fx.wssUrl())) {
            fixture(QStringLiteral("stop"), serverDir, nagle);
            return {{"error", "accounts did not connect"}};
        }
        QHash<QString, qint64> storedAt; // body -> ns since start, first arrival
        int streamedArrived = 0;
        const QString streamedPrefix = QStringLiteral("streamed ");
        QElapsedTimer clock;
        clock.start();
        // Counted here, once per arrival: a rescan per loop turn would load the thread it measures.
        QObject::connect(b.service.get(), &XmppService::events, [&](const XmppEvent &e) {
            if (e.type != XmppEventType::message || !e.body || e.outgoing ||
                storedAt.contains(*e.body))
                return;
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

        const double serverCpuBefore = cpuMsOf(fx.pid());
        const double ownCpuBefore = ownCpuMs();
        std::vector<double> latencies;
        QElapsedTimer lockstep;
        lockstep.start();
        int lost = 0;
        for (int i = 0; i < messages; ++i) {
            const QString body = QStringLiteral("lockstep %1").arg(i);
            const qint64 sentAt = clock.nsecsElapsed();
            send(body);
            if (!until([&] { return storedAt.contains(body); }, 10000)) {
                ++lost;
                continue;
            }
            latencies.push_back(double(storedAt.value(body) - sentAt) / 1e6);
        }
        const double lockstepSeconds = double(lockstep.nsecsElapsed()) / 1e9;

        QElapsedTimer streamed;
        streamed.start();
        for (int i = 0; i < messages; ++i)
            send(QStringLiteral("streamed %1").arg(i));
        until([&] { return streamedArrived == messages; }, 120000);
        const int arrived = streamedArrived;
        const double streamedSeconds = double(streamed.nsecsElapsed()) / 1e9;
        // Both runs' messages, each once through the server and both clients.
        const double perMessage = 1.0 / double(2 * messages);
        const double serverCpu = (cpuMsOf(fx.pid()) - serverCpuBefore) * perMessage;
        const double ownCpu = (ownCpuMs() - ownCpuBefore) * perMessage;

        out = QJsonObject {
            {"server_tcp_nodelay", !nagle},
            {"messages", messages},
            {"lockstep_p50_ms", percentile(latencies, 0.5)},
            {"lockstep_p95_ms", percentile(latencies, 0.95)},
            {"lockstep_messages_per_s", double(latencies.size()) / lockstepSeconds},
            {"lockstep_lost", lost},
            {"streamed_messages_per_s", double(arrived) / streamedSeconds},
            {"streamed_arrived", arrived},
            {"server_cpu_ms_per_message", serverCpu},
            {"clients_cpu_ms_per_message", ownCpu},
        };
        until([&] { return finished == started; }, 30000);
        // Whatever kept a message away: what each account logged (at the program's level).
        if (lost || arrived != messages)
            for (const auto &[acc, name] : {std::pair {&a, "A"}, std::pair {&b, "B"}})
                for (const QString &line : std::as_const(*acc->log.lines))
                    std::fprintf(stderr, "[xmpp_bench] %s: %s\n", name, qPrintable(line));
    }
    const QJsonObject anchor = runAnchor(fx, serverDir, messages, QStringLiteral("c2s"));
    out.insert(QStringLiteral("anchor"), anchor);
    if (anchor.contains(QStringLiteral("error")))
        out.insert(QStringLiteral("error"), QStringLiteral("anchor failed"));
    else
        out.insert(QStringLiteral("versus_anchor"), compare(out, anchor));
    // The same over our transport with nothing but the transport: what no client can beat here.
    const QJsonObject floor = runAnchor(fx, serverDir, messages, QStringLiteral("websocket"));
    out.insert(QStringLiteral("websocket_floor"), floor);
    if (!floor.contains(QStringLiteral("error"))) {
        out.insert(QStringLiteral("versus_websocket_floor"), compare(out, floor, false));
        out.insert(QStringLiteral("websocket_floor_versus_anchor"), compare(floor, anchor, false));
    }
    // And with what our messages need on the wire (stream management on both streams, a request
    // after each message, receipts): what is left between it and us is the client's own.
    const QJsonObject wire = runAnchor(fx, serverDir, messages, QStringLiteral("websocket"), true);
    out.insert(QStringLiteral("protocol_floor"), wire);
    if (!wire.contains(QStringLiteral("error"))) {
        out.insert(QStringLiteral("versus_protocol_floor"), compare(out, wire, false));
        out.insert(QStringLiteral("protocol_floor_versus_anchor"), compare(wire, anchor, false));
    }
    fixture(QStringLiteral("stop"), serverDir, nagle);
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int messages = 1000;
    QString jsonFile;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--messages") && i + 1 < args.size())
            messages = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--json") && i + 1 < args.size())
            jsonFile = args[++i];
        else {
            std::fprintf(stderr, "usage: xmpp_bench [--messages N] [--json FILE]\n");
            return 2;
        }
    }
    QJsonObject result {{"tcp_nodelay", run(messages, false)}, {"nagle", run(messages, true)}};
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
