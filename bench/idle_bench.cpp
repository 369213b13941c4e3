// The signed-in window at rest and under an incoming burst, against a throw-away Prosody on
// loopback: the root view as the program builds it (offscreen), signed in, the chat with a
// contact open. The contact is bench/xmpp_contact.py (Debian's python3-slixmpp), a process of
// its own, so that its memory and CPU time are not counted here.
//
//   idle    for --idle-seconds (60): the process's CPU time, scaled to a minute; how often the
//           process woke (context switches of all its threads, per second, and the busiest
//           thread); the UI thread's busiest timer (timer events per second).
//   burst   the contact sends --messages (2,000) messages as fast as it can into the open chat;
//           the CPU time until the last one is stored, and the resident memory a few seconds
//           after it.
//
// Goals: idle CPU at most 0.1 s a minute, no timer and no thread waking more than once a
// second, RSS after the burst at most 160 MB; each printed as met or missed beside the load.
// With --runs N (1) the figures are the medians of N runs, each on a fresh server and store.
//
//   idle_bench [--idle-seconds N] [--messages N] [--runs N] [--json FILE]

#include "app/morvex_app.h"
#include "app/startup.h"
#include "build_paths.h"
#include "data/local/page_cache.h"
#include "data/local/secret_store.h"
#include "data/network/session/xmpp_service.h"
#include "presentation/chat_bloc/chat_bloc.h"
#include "prosody_fixture.h"
#include "temp_dir.h"
#include "wait_task.h"
#include "xmpp/client.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace morvex;
using namespace morvex::test;

namespace {

constexpr double kIdleCpuGoalSPerMin = 0.1;
constexpr double kWakeupGoalPerS = 1.0;
constexpr double kRssGoalMb = 160;

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

template<typename Pred> bool waitFor(Pred pred, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs)
            return false;
        spin(20);
    }
    return true;
}

double cpuSeconds()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
        double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double rssMb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// Context switches of every thread, by thread id: each one is the thread waking.
struct ThreadSwitches {
    QString name;
    qint64 switches = 0;
};

QHash<QString, ThreadSwitches> threadSwitches()
{
    QHash<QString, ThreadSwitches> out;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        ThreadSwitches t;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Name:"))
                t.name = QString::fromUtf8(line.mid(5).trimmed());
            else if (line.startsWith("voluntary_ctxt_switches:") ||
                     line.startsWith("nonvoluntary_ctxt_switches:"))
                t.switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
        out.insert(tid, t);
    }
    return out;
}

// Timer events of the UI thread, by receiver: which timer keeps waking it.
class TimerCounter : public QObject {
public:
    bool counting = false;
    QHash<QString, qint64> byTimer;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (counting && event->type() == QEvent::Timer) {
            QString name = QString::fromLatin1(watched->metaObject()->className());
            if (!watched->objectName().isEmpty())
                name += QLatin1Char(' ') + watched->objectName();
            if (watched->parent())
                name += QStringLiteral(" in ") +
                    QString::fromLatin1(watched->parent()->metaObject()->className());
            ++byTimer[name];
        }
        return false;
    }
};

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

bool fixture(const QString &command, const QString &dir)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("bash"),
            {morvex::test::besideProgram(MORVEX_PROSODY_FIXTURE_SCRIPT), command, dir});
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The contact: bench/xmpp_contact.py --mode burst.
class Contact {
public:
    bool start(const ProsodyFixture &fx, int c2sPort, const QString &contactJid,
               const QString &ownJid, int messages)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("MORVEX_WATCHER_PASSWORD", ProsodyFixture::passwordFor(contactJid));
        env.insert("MORVEX_WATCHED_PASSWORD", ProsodyFixture::passwordFor(ownJid));
        m_p.setProcessEnvironment(env);
        m_p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString python = QFile::exists(QStringLiteral("/usr/bin/python3"))
            ? QStringLiteral("/usr/bin/python3")
            : QStringLiteral("python3");
        m_p.start(python, {morvex::test::besideProgram(MORVEX_XMPP_CONTACT_SCRIPT), "--mode",
                           "burst", "--port", QString::number(c2sPort), "--ca", fx.caFile(),
                           "--watcher", contactJid, "--watched", ownJid, "--messages",
                           QString::number(messages)});
        return m_p.waitForStarted(5000) && waitLine("ready", 60000);
    }

    void go() { m_p.write("go\n"); }

    bool waitLine(const QByteArray &want, int limitMs)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < limitMs && m_p.state() == QProcess::Running) {
            m_p.waitForReadyRead(50);
            m_buffer += m_p.readAllStandardOutput();
            qsizetype nl;
            while ((nl = m_buffer.indexOf('\n')) >= 0) {
                const QByteArray line = m_buffer.left(nl);
                m_buffer.remove(0, nl + 1);
                if (line == want)
                    return true;
                std::fprintf(stderr, "[idle_bench] contact: %s\n", line.constData());
            }
        }
        return false;
    }

    ~Contact()
    {
        if (m_p.state() == QProcess::NotRunning)
            return;
        m_p.closeWriteChannel();
        if (!m_p.waitForFinished(5000)) {
            m_p.kill();
            m_p.waitForFinished(2000);
        }
    }

private:
    QProcess m_p;
    QByteArray m_buffer;
};

struct Figures {
    double idleCpuPerMin = -1;
    double wakeupsPerS = -1; // the whole process
    double busiestThreadPerS = -1;
    QString busiestThread;
    double busiestTimerPerS = -1; // the UI thread's
    QString busiestTimer;
    double burstCpuS = -1;
    double burstSeconds = -1;
    double rssAfterMb = -1;
    QString error;
};

Figures runOnce(int idleSeconds, int messages, TimerCounter &timers)
{
    Figures f;
    TempDir work;
    const QString serverDir = work.filePath(QStringLiteral("prosody"));
    if (!fixture(QStringLiteral("start"), serverDir)) {
        f.error = QStringLiteral("the server did not start");
        return f;
    }
    const ProsodyFixture fx =
        ProsodyFixture::fromEnvFile(serverDir + QStringLiteral("/fixture.env"));
    addTestCaToDefaultSslConfiguration(fx.caFile());
    const QString ownJid = fx.createUser(QStringLiteral("reader"));
    const QString contactJid = fx.createUser(QStringLiteral("contact"));
    int c2sPort = 0;
    {
        QFile env(serverDir + QStringLiteral("/fixture.env"));
        if (env.open(QIODevice::ReadOnly))
            for (const QByteArray &line : env.readAll().split('\n'))
                if (line.startsWith("C2S_PORT="))
                    c2sPort = line.mid(9).trimmed().toInt();
    }
    {
        Contact contact;
        if (!contact.start(fx, c2sPort, contactJid, ownJid, messages)) {
            f.error = QStringLiteral("the contact did not sign in (python3-slixmpp?)");
            fixture(QStringLiteral("stop"), serverDir);
            return f;
        }

        AppControllerOptions o;
        o.dataDir = work.filePath(QStringLiteral("data"));
        QDir().mkpath(o.dataDir);
        o.defaultDomain = fx.domain();
        o.secrets = std::make_shared<InMemorySecretStore>();
        const QUrl endpoint(fx.wssUrl());
        o.configureClient = [endpoint](xmpp::Client &c) { c.setEndpoint(endpoint); };
        auto *root = new MorvexApp(std::move(o));
        root->resize(1120, 760);
        root->show();
        root->start();
        AppController *c = root->controller();
        auto end = [&](const QString &why) {
            f.error = why;
            delete root;
            fixture(QStringLiteral("stop"), serverDir);
            return f;
        };
        if (!waitFor([&] { return c->bootstrapEnded(); }, 20000))
            return end(QStringLiteral("no bootstrap"));
        waitTask(c->onLogin(ownJid, ProsodyFixture::passwordFor(ownJid), fx.domain()));
        if (!waitFor([&] { return c->xmpp() && c->everConnected() && !c->connecting(); }, 60000))
            return end(QStringLiteral("not signed in"));
        int arrived = 0;
        QObject::connect(c->xmpp(), &XmppService::events, [&](const XmppEvent &e) {
            if (e.type == XmppEventType::message && !e.outgoing && e.body &&
                e.body->startsWith(QLatin1String("burst ")))
                ++arrived;
        });
        c->bloc()->dispatch(
            SelectChat {contactJid.section(QLatin1Char('/'), 0, 0), std::nullopt, std::nullopt});
        if (!waitFor(
                [&] {
                    const auto &active = c->bloc()->state().activeChatJid;
                    return active && *active == contactJid.section(QLatin1Char('/'), 0, 0);
                },
                10000))
            return end(QStringLiteral("the chat did not open"));

        // The first sign-in makes and escrows a key and fills the roster and archive: at rest
        // once three seconds in a row cost less than 30 ms of CPU.
        for (int i = 0; i < 40; ++i) {
            const double before = cpuSeconds();
            spin(3000);
            if (cpuSeconds() - before < 0.03)
                break;
        }

        // Idle: nothing of ours wakes the loop but the one timer that ends it.
        const auto switchesBefore = threadSwitches();
        const double cpuBefore = cpuSeconds();
        timers.byTimer.clear();
        timers.counting = true;
        QElapsedTimer idle;
        idle.start();
        spin(idleSeconds * 1000);
        timers.counting = false;
        const double idleS = double(idle.nsecsElapsed()) / 1e9;
        f.idleCpuPerMin = (cpuSeconds() - cpuBefore) * 60.0 / idleS;
        const auto switchesAfter = threadSwitches();
        qint64 total = 0;
        qint64 busiest = 0;
        for (auto it = switchesAfter.cbegin(); it != switchesAfter.cend(); ++it) {
            const qint64 d = it->switches - switchesBefore.value(it.key()).switches;
            total += d;
            if (d > busiest) {
                busiest = d;
                f.busiestThread = it->name;
            }
        }
        // The one timer that ends the idle span is ours, and so is one wake of the UI thread.
        f.wakeupsPerS = double(std::max<qint64>(0, total - 1)) / idleS;
        f.busiestThreadPerS = double(busiest) / idleS;
        qint64 busiestTimer = 0;
        for (auto it = timers.byTimer.cbegin(); it != timers.byTimer.cend(); ++it)
            if (it.value() > busiestTimer) {
                busiestTimer = it.value();
                f.busiestTimer = it.key();
            }
        f.busiestTimerPerS = double(busiestTimer) / idleS;

        // Burst into the open chat.
        const double burstCpuBefore = cpuSeconds();
        QElapsedTimer burst;
        burst.start();
        contact.go();
        const bool all = waitFor([&] { return arrived >= messages; }, 300000);
        f.burstSeconds = double(burst.nsecsElapsed()) / 1e9;
        f.burstCpuS = cpuSeconds() - burstCpuBefore;
        if (!all)
            std::fprintf(stderr, "[idle_bench] %d of %d messages arrived\n", arrived, messages);
        spin(3000);
        f.rssAfterMb = rssMb();
        delete root;
    }
    fixture(QStringLiteral("stop"), serverDir);
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    // As the program does, before anything opens a database.
    reserveStorePageCache();
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    limitImageCaches();
    int idleSeconds = 60;
    int messages = 2000;
    int runs = 1;
    QString jsonFile;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--idle-seconds") && i + 1 < args.size())
            idleSeconds = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--messages") && i + 1 < args.size())
            messages = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--runs") && i + 1 < args.size())
            runs = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--json") && i + 1 < args.size())
            jsonFile = args[++i];
        else {
            std::fprintf(stderr, "usage: idle_bench [--idle-seconds N] [--messages N] [--runs N]"
                                 " [--json FILE]\n");
            return 2;
        }
    }
    TimerCounter timers;
    app.installEventFilter(&timers);

    QJsonArray rounds;
    std::vector<double> cpu, wake, thread, timer, burstCpu, rss;
    for (int r = 0; r < runs; ++r) {
        const Figures f = runOnce(idleSeconds, messages, timers);
        if (!f.error.isEmpty()) {
            std::fprintf(stderr, "[idle_bench] %s\n", qPrintable(f.error));
            return 1;
        }
        std::printf("run %d: idle CPU %.3f s/min, %.2f wakeups/s (busiest thread %s %.2f/s, "
                    "busiest UI timer %s %.2f/s), burst %.2f CPU-s in %.1f s, RSS after %.1f MB\n",
                    r + 1, f.idleCpuPerMin, f.wakeupsPerS, qPrintable(f.busiestThread),
                    f.busiestThreadPerS, qPrintable(f.busiestTimer), f.busiestTimerPerS,
                    f.burstCpuS, f.burstSeconds, f.rssAfterMb);
        std::fflush(stdout);
        rounds.append(QJsonObject {{"idle_cpu_s_per_min", f.idleCpuPerMin},
                                   {"wakeups_per_s", f.wakeupsPerS},
                                   {"busiest_thread", f.busiestThread},
                                   {"busiest_thread_per_s", f.busiestThreadPerS},
                                   {"busiest_ui_timer", f.busiestTimer},
                                   {"busiest_ui_timer_per_s", f.busiestTimerPerS},
                                   {"burst_cpu_s", f.burstCpuS},
                                   {"burst_s", f.burstSeconds},
                                   {"rss_after_burst_mb", f.rssAfterMb}});
        cpu.push_back(f.idleCpuPerMin);
        wake.push_back(f.wakeupsPerS);
        thread.push_back(f.busiestThreadPerS);
        timer.push_back(f.busiestTimerPerS);
        burstCpu.push_back(f.burstCpuS);
        rss.push_back(f.rssAfterMb);
    }

    const QString load = loadNow();
    QJsonObject goals;
    auto goal = [&](const char *name, double value, double limit, const char *unit) {
        const bool met = value <= limit;
        std::printf("%-32s %8.3f %-6s (goal <= %g) %-11s load %s\n", name, value, unit, limit,
                    met ? "goal met" : "goal MISSED", qPrintable(load));
        goals.insert(QLatin1String(name),
                     QJsonObject {{"value", value}, {"goal", limit}, {"met", met}, {"load", load}});
    };
    std::printf("median of %d run(s), %d s idle, %d messages:\n", runs, idleSeconds, messages);
    goal("idle_cpu_s_per_min", medianOf(cpu), kIdleCpuGoalSPerMin, "s");
    goal("idle_wakeups_per_s", medianOf(wake), kWakeupGoalPerS, "/s");
    goal("idle_busiest_thread_per_s", medianOf(thread), kWakeupGoalPerS, "/s");
    goal("idle_busiest_ui_timer_per_s", medianOf(timer), kWakeupGoalPerS, "/s");
    goal("rss_after_burst_mb", medianOf(rss), kRssGoalMb, "MB");
    std::printf("%-32s %8.3f s (no goal)\n", "burst_cpu_s", medianOf(burstCpu));
    std::fflush(stdout);

    if (!jsonFile.isEmpty()) {
        QFile out(jsonFile);
        if (out.open(QIODevice::WriteOnly))
            out.write(QJsonDocument(QJsonObject {{"runs", rounds}, {"goals", goals}})
                          .toJson(QJsonDocument::Indented));
    }
    return 0;
}
