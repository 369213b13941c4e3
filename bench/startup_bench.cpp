// Start-up of the program, process start included: to the login face (under an instance
// profile, which reads no stored login and so waits for nothing), and with a stored login to the
// signed-in face and on to the first connect against a throw-away local Prosody. Every run starts
// a fresh process with a fresh data folder; the figures are medians.
//
//   startup_bench [--runs N] [--morvex PATH] [--no-server] [--json FILE]
//
// The stored login lives in the keychain: the bench runs itself under a D-Bus session of its own
// with a throw-away keyring. The connect figure needs a program built with the development
// connection settings (MORVEX_DEV_SETTINGS=ON, as scripts/run.sh builds it); other builds report
// the faces only.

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
#include <cstdio>
#include <optional>

using namespace morvex;

namespace {

struct Run {
    std::optional<qint64> face; // ms from process start to the face
    std::optional<qint64> connected;
};

QString median(QList<qint64> v)
{
    if (v.isEmpty())
        return QStringLiteral("n/a");
    std::sort(v.begin(), v.end());
    const qsizetype n = v.size();
    const double m = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
    return QString::number(m, 'f', 0) + QStringLiteral(" ms");
}

// Starts the program and reads its log until the face (and, when asked, the connect) appears.
Run runOnce(const QString &morvex, const QStringList &args, const QProcessEnvironment &env,
            const QString &face, bool waitForConnect, int limitMs)
{
    Run r;
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer t;
    t.start();
    p.start(morvex, args);
    if (!p.waitForStarted(5000))
        return r;
    QByteArray out;
    const QByteArray faceLine = "[app] face: " + face.toUtf8();
    while (t.elapsed() < limitMs) {
        p.waitForReadyRead(20);
        out += p.readAll();
        if (!r.face && out.contains(faceLine))
            r.face = t.elapsed();
        if (!r.connected && out.contains("[app] connected"))
            r.connected = t.elapsed();
        if (r.face && (!waitForConnect || r.connected))
            break;
        if (p.state() == QProcess::NotRunning)
            break;
    }
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(2000);
    }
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
    int runs = 10;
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
        else {
            out << "usage: startup_bench [--runs N] [--morvex PATH] [--no-server] [--json FILE]\n";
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
        // 2. With a stored login against a throw-away Prosody.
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
        runScript(fixture, {"adduser", prosodyDir, "bench", password});
        CredentialStore credentials(std::make_shared<KeychainSecretStore>());
        wait(credentials.save(StoredCredentials(jid, password, QStringLiteral("localhost"))));

        QList<qint64> signedIn, connected;
        for (int i = 0; i < runs; ++i) {
            QTemporaryDir data(work.path() + "/stored-XXXXXX");
            QProcessEnvironment env = baseEnv(data.path());
            env.insert(
                "MORVEX_DEV_XMPP_ENDPOINT",
                QStringLiteral("wss://localhost:%1/xmpp-websocket").arg(fx.value("HTTPS_PORT")));
            env.insert("MORVEX_DEV_CA_FILE", fx.value("CA"));
            const Run r = runOnce(morvex, {}, env, "signed-in", true, 15000);
            if (r.face)
                signedIn << *r.face;
            if (r.connected)
                connected << *r.connected;
        }
        runScript(fixture, {"stop", prosodyDir});
        out << "cold start to the signed-in face: " << median(signedIn) << "  (goal 800 ms, "
            << signedIn.size() << "/" << runs << " runs)\n";
        out << "  ... to the first connect:       " << median(connected) << "  (network included, "
            << connected.size() << "/" << runs << " runs)\n";
        report["signedInFaceMedianMs"] = median(signedIn);
        report["connectedMedianMs"] = median(connected);
    }

    if (!jsonPath.isEmpty()) {
        QFile f(jsonPath);
        if (f.open(QIODevice::WriteOnly))
            f.write(QJsonDocument(report).toJson());
    }
    return 0;
}
