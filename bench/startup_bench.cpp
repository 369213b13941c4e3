// Start-up of the program, process start included, every run a fresh process; the figures are
// medians:
//   1. to the login face under an instance profile (which reads no stored login);
//   2. with a stored login, to the signed-in face, the first connect and the moment a contact
//      sees the account available (a watcher account on the same throw-away Prosody); these
//      runs share one data folder, made by an uncounted first start, as a user's starts do;
//   3. a first start without a profile and without a stored login: to the login face (the
//      stored-login tries and their waits included), then the login is given and the figure is
//      the time from the login face until the contact sees the account available.
//
//   startup_bench [--runs N] [--morvex PATH] [--no-server] [--trace] [--json FILE]
//
// --trace prints every line the program writes, with the ms since its start.
//
// The stored login lives in the keychain: the bench runs itself under a D-Bus session of its own
// with a throw-away keyring. The server figures need a program built with the development
// connection settings (MORVEX_DEV_SETTINGS=ON, MORVEX_DEFAULT_DOMAIN=localhost, as scripts/run.sh
// builds it); other builds report the faces only. The watcher is bench/xmpp_contact.py
// (Debian's python3-slixmpp). Every goal is printed as met or missed beside the machine's load.

#include "build_paths.h"
#include "data/local/credential_store.h"
#include "data/local/keychain_secret_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <QCoroTask>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

using namespace morvex;

namespace {

// --trace: every line the program writes, with the ms since its start (where the time goes).
bool g_trace = false;

qint64 monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Run {
    std::optional<qint64> face; // ms from process start to the face
    std::optional<qint64> connected;
    std::optional<qint64> available; // ms from process start until the watcher saw the account
};

std::optional<double> medianOf(QList<qint64> v)
{
    if (v.isEmpty())
        return std::nullopt;
    std::sort(v.begin(), v.end());
    const qsizetype n = v.size();
    return n % 2 ? double(v[n / 2]) : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

QString median(const QList<qint64> &v)
{
    const auto m = medianOf(v);
    return m ? QString::number(*m, 'f', 0) + QStringLiteral(" ms") : QStringLiteral("n/a");
}

QString loadNow()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

// "goal met" or "goal MISSED" for a median against its goal, with the load beside it.
QString verdict(const QList<qint64> &v, double goalMs)
{
    const auto m = medianOf(v);
    const QString state = !m ? QStringLiteral("no figure")
        : *m <= goalMs       ? QStringLiteral("goal met")
                             : QStringLiteral("goal MISSED");
    return QStringLiteral("%1 (goal %2 ms), load %3").arg(state).arg(goalMs).arg(loadNow());
}

// The contact on the server: bench/xmpp_contact.py, read line by line.
class Watcher {
public:
    bool start(const QString &script, int port, const QString &ca, const QString &watcherJid,
               const QString &watcherPassword, const QString &watchedJid,
               const QString &watchedPassword)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("MORVEX_WATCHER_PASSWORD", watcherPassword);
        env.insert("MORVEX_WATCHED_PASSWORD", watchedPassword);
        m_p.setProcessEnvironment(env);
        m_p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString python = QFile::exists(QStringLiteral("/usr/bin/python3"))
            ? QStringLiteral("/usr/bin/python3")
            : QStringLiteral("python3");
        m_p.start(python, {script, "--mode", "watch", "--port", QString::number(port), "--ca", ca, "--watcher",
                           watcherJid, "--watched", watchedJid});
        if (!m_p.waitForStarted(5000))
            return false;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 60000 && m_p.state() == QProcess::Running) {
            poll(50);
            for (const QByteArray &line : std::as_const(m_lines)) {
                if (line == "ready") {
                    m_lines.clear();
                    return true;
                }
                if (line.startsWith("error"))
                    std::fprintf(stderr, "[startup_bench] watcher: %s\n", line.constData());
            }
            m_lines.clear();
        }
        return false;
    }

    ~Watcher()
    {
        if (m_p.state() == QProcess::NotRunning)
            return;
        m_p.closeWriteChannel();
        if (!m_p.waitForFinished(5000)) {
            m_p.kill();
            m_p.waitForFinished(2000);
        }
    }

    // Reads what arrived within ms; returns the monotonic ns of the first "available" line after
    // since (consumed), or nothing.
    void poll(int ms)
    {
        m_p.waitForReadyRead(ms);
        m_buffer += m_p.readAllStandardOutput();
        qsizetype nl;
        while ((nl = m_buffer.indexOf('\n')) >= 0) {
            m_lines << m_buffer.left(nl);
            m_buffer.remove(0, nl + 1);
        }
    }

    std::optional<qint64> take(const QByteArray &kind, qint64 sinceNs)
    {
        std::optional<qint64> at;
        for (const QByteArray &line : std::as_const(m_lines)) {
            const QList<QByteArray> f = line.split(' ');
            if (!at && f.size() >= 2 && f[0] == kind && f[1].toLongLong() >= sinceNs)
                at = f[1].toLongLong();
        }
        m_lines.clear();
        return at;
    }

    // Until the watched account went offline (after a run), so that the next run starts clean.
    void waitUnavailable(qint64 sinceNs, int limitMs)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < limitMs && m_p.state() == QProcess::Running) {
            poll(20);
            if (take("unavailable", sinceNs))
                return;
        }
    }

private:
    QProcess m_p;
    QByteArray m_buffer;
    QList<QByteArray> m_lines;
};

// Starts the program and reads its log until the face (and, when asked, the connect and the
// watcher's sight of the account) appears.
Run runOnce(const QString &morvex, const QStringList &args, const QProcessEnvironment &env,
            const QString &face, bool waitForConnect, int limitMs, Watcher *watcher = nullptr)
{
    Run r;
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer t;
    const qint64 startNs = monotonicNs();
    t.start();
    p.start(morvex, args);
    if (!p.waitForStarted(5000))
        return r;
    QByteArray out;
    qsizetype traced = 0;
    const QByteArray faceLine = "[app] face: " + face.toUtf8();
    while (t.elapsed() < limitMs) {
        p.waitForReadyRead(watcher ? 5 : 20);
        out += p.readAll();
        if (g_trace) {
            qsizetype nl;
            while ((nl = out.indexOf('\n', traced)) >= 0) {
                std::printf("  %6lld ms  %s\n", static_cast<long long>(t.elapsed()),
                            out.mid(traced, nl - traced).left(160).constData());
                traced = nl + 1;
            }
            std::fflush(stdout);
        }
        if (!r.face && out.contains(faceLine))
            r.face = t.elapsed();
        if (!r.connected && out.contains("[app] connected"))
            r.connected = t.elapsed();
        if (watcher && !r.available) {
            watcher->poll(5);
            if (const auto at = watcher->take("available", startNs)) {
                r.available = (*at - startNs) / 1'000'000;
                if (g_trace)
                    std::printf("  %6lld ms  (the contact sees the account available)\n",
                                static_cast<long long>(*r.available));
            }
        }
        if (r.face && (!waitForConnect || (r.connected && (!watcher || r.available))))
            break;
        if (p.state() == QProcess::NotRunning)
            break;
    }
    const qint64 endNs = monotonicNs();
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(2000);
    }
    if (watcher && r.available)
        watcher->waitUnavailable(endNs, 10000);
    return r;
}
QProcessEnvironment baseEnv(const QString &dataHome)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_DATA_HOME", dataHome);
    env.insert("XDG_CACHE_HOME", dataHome + "/cache");
    env.remove("MORVEX_INSTANCE");
    return env;
}

bool runScript(const QString &script, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("bash"), QStringList {script} + args);
    return p.waitForFinished(60000) && p.exitCode() == 0;
}

QHash<QString, QString> readEnvFile(const QString &path)
{
    QHash<QString, QString> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QString &line : QString::fromUtf8(f.readAll()).split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            out.insert(line.left(eq), line.mid(eq + 1).trimmed());
    }
    return out;
}

template<typename T> T wait(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    int runs = 5;
    QString morvex = ::morvex::test::besideProgram(MORVEX_BINARY);
    QString jsonPath;
    bool server = true;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--runs" && i + 1 < args.size())
            runs = std::max(1, args[++i].toInt());
        else if (args[i] == "--morvex" && i + 1 < args.size())
            morvex = args[++i];
        else if (args[i] == "--json" && i + 1 < args.size())
            jsonPath = args[++i];
        else if (args[i] == "--no-server")
            server = false;
        else if (args[i] == "--trace")
            g_trace = true;
        else {
            out << "usage: startup_bench [--runs N] [--morvex PATH] [--no-server] [--trace] [--json FILE]\n";
            return 2;
        }
    }

    // A session bus and keyring of our own, so that the stored login touches nobody's keyring.
    if (qEnvironmentVariableIsEmpty("MORVEX_BENCH_IN_KEYRING")) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("MORVEX_BENCH_IN_KEYRING", "1");
        QProcess self;
        self.setProcessEnvironment(env);
        self.setProcessChannelMode(QProcess::ForwardedChannels);
        self.start(QStringLiteral("bash"),
                   QStringList {::morvex::test::besideProgram(MORVEX_SOURCE_DIR
                                                              "/tests/support/run-with-keyring.sh"),
                                QCoreApplication::applicationFilePath()} +
                       args.mid(1));
        self.waitForFinished(-1);
        return self.exitCode();
    }

    QTemporaryDir work(QDir::tempPath() + "/morvex-startup-bench-XXXXXX");
    QJsonObject report;
    report["runs"] = runs;
    report["program"] = morvex;

    // 1. To the login face.
    QList<qint64> login;
    for (int i = 0; i < runs; ++i) {
        QTemporaryDir data(work.path() + "/login-XXXXXX");
        const Run r =
            runOnce(morvex, {"--instance=bench"}, baseEnv(data.path()), "login", false, 10000);
        if (r.face)
            login << *r.face;
    }
    out << "cold start to the login face:     " << median(login) << "  (goal 400 ms, "
        << login.size() << "/" << runs << " runs)\n";
    report["loginFaceMedianMs"] = login.isEmpty() ? QJsonValue() : QJsonValue(median(login));

    if (server) {
        const QString fixture =
            ::morvex::test::besideProgram(MORVEX_SOURCE_DIR "/tests/prosody/prosody-fixture.sh");
        const QString prosodyDir = work.path() + "/prosody";
        if (!runScript(fixture, {"start", prosodyDir})) {
            out << "the test server did not start\n";
            return 1;
        }
        const auto fx = readEnvFile(prosodyDir + "/fixture.env");
        const QString jid = QStringLiteral("bench@localhost");
        const QString password = QStringLiteral("benchpass-startup");
        const QString watcherJid = QStringLiteral("watcher@localhost");
        const QString watcherPassword = QStringLiteral("watcherpass-startup");
        runScript(fixture, {"adduser", prosodyDir, "bench", password});
        runScript(fixture, {"adduser", prosodyDir, "watcher", watcherPassword});
        Watcher watcher;
        const bool watching =
            watcher.start(::morvex::test::besideProgram(MORVEX_SOURCE_DIR
                                                        "/bench/xmpp_contact.py"),
                          fx.value("C2S_PORT").toInt(), fx.value("CA"), watcherJid,
                          watcherPassword, jid, password);
        if (!watching)
            out << "the watcher did not sign in (python3-slixmpp?): no presence figures\n";
        CredentialStore credentials(std::make_shared<KeychainSecretStore>());
        auto serverEnv = [&](const QString &dataHome) {
            QProcessEnvironment env = baseEnv(dataHome);
            env.insert(
                "MORVEX_DEV_XMPP_ENDPOINT",
                QStringLiteral("wss://localhost:%1/xmpp-websocket").arg(fx.value("HTTPS_PORT")));
            env.insert("MORVEX_DEV_CA_FILE", fx.value("CA"));
            return env;
        };

        // 2. With a stored login. A login is stored only after a sign-in, which made the
        // account's store in the same data folder: one uncounted start makes it, the counted
        // ones start over it as a user's next start does.
        wait(credentials.save(StoredCredentials(jid, password, QStringLiteral("localhost"))));
        QList<qint64> signedIn, connected, available;
        QTemporaryDir storedData(work.path() + "/stored-XXXXXX");
        runOnce(morvex, {}, serverEnv(storedData.path()), "signed-in", true, 15000,
                watching ? &watcher : nullptr);
        for (int i = 0; i < runs; ++i) {
            const Run r = runOnce(morvex, {}, serverEnv(storedData.path()), "signed-in", true,
                                  15000, watching ? &watcher : nullptr);
            if (r.face)
                signedIn << *r.face;
            if (r.connected)
                connected << *r.connected;
            if (r.available)
                available << *r.available;
        }
        out << "cold start to the signed-in face: " << median(signedIn) << "  (goal 800 ms, "
            << signedIn.size() << "/" << runs << " runs)\n";
        out << "  ... to the first connect:       " << median(connected) << "  (network included, "
            << connected.size() << "/" << runs << " runs)\n";
        out << "  ... available at a contact:     " << median(available) << "  "
            << verdict(available, 900) << ", " << available.size() << "/" << runs << " runs\n";
        report["signedInFaceMedianMs"] = median(signedIn);
        report["connectedMedianMs"] = median(connected);
        report["storedLoginAvailableMedianMs"] = median(available);

        // 3. No profile and no stored login: the tries and their waits, then the login is given
        // (the development build's sign-in at start, as soon as the login face is up).
        QList<qint64> noLoginFace, afterLogin;
        for (int i = 0; i < runs; ++i) {
            // A successful sign-in stores the login: gone again before every run.
            wait(credentials.clear());
            QTemporaryDir data(work.path() + "/nologin-XXXXXX");
            QProcessEnvironment env = serverEnv(data.path());
            env.insert("MORVEX_DEV_LOGIN_JID", jid);
            env.insert("MORVEX_DEV_LOGIN_PASSWORD", password);
            const Run r = runOnce(morvex, {}, env, "login", true, 20000,
                                  watching ? &watcher : nullptr);
            if (r.face)
                noLoginFace << *r.face;
            if (r.face && r.available)
                afterLogin << *r.available - *r.face;
        }
        runScript(fixture, {"stop", prosodyDir});
        out << "first start to the login face:    " << median(noLoginFace)
            << "  (the stored-login tries and their waits included, " << noLoginFace.size() << "/"
            << runs << " runs)\n";
        out << "  ... login given to available:   " << median(afterLogin) << "  "
            << verdict(afterLogin, 1000) << ", " << afterLogin.size() << "/" << runs << " runs\n";
        report["noLoginFaceMedianMs"] = median(noLoginFace);
        report["loginGivenToAvailableMedianMs"] = median(afterLogin);
    }
    report["load"] = loadNow();

    if (!jsonPath.isEmpty()) {
        QFile f(jsonPath);
        if (f.open(QIODevice::WriteOnly))
            f.write(QJsonDocument(report).toJson());
    }
    return 0;
}
