// The program ended from outside, in a process of its own (session_probe): a SIGTERM, as a
// desktop logout sends it, runs the quit's teardown, so that a contact sees the user go offline
// at once and the store is closed in order; and a process that signed in with its stored key and
// sent one encrypted message ends with code 0 (nothing of the OpenPGP library crashes at exit).

#include "app/morvex_app.h"
#include "build_paths.h"
#include "live_rig.h"
#include "presentation/chat_bloc/chat_bloc.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <csignal>

using namespace morvex;
using namespace morvex::test;

namespace {

// A contact of the user: a real account with its OpenPGP key published and a conversation with
// the user, so that the two are subscribed to each other.
struct Watcher {
    Account account;
    std::shared_ptr<InMemorySecretStore> presence = std::make_shared<InMemorySecretStore>();
    std::unique_ptr<ChatBloc> bloc;

    bool start(const QString &bare, const QString &user, const ProsodyFixture &fx)
    {
        account.keyed = true;
        ChatDatabase &db = account.openStore(bare);
        ChatSession s;
        s.remoteJid = user;
        s.lastActivityAt = QDateTime::currentMSecsSinceEpoch() - 60000;
        waitTask(db.upsertSession(s));
        XmppService &svc = account.make(bare, ProsodyFixture::passwordFor(bare), fx.wssUrl());
        ChatBlocOptions o;
        o.presenceStorage = presence;
        bloc = std::make_unique<ChatBloc>(ChatBloc::FocusProbe {}, account.db.get(), &svc, o);
        QSignalSpy states(&svc, &XmppService::state);
        waitTask(svc.connect());
        return waitConnected(svc, states);
    }
    bool sees(const QString &user, bool online, int ms)
    {
        return QTest::qWaitFor(
            [&] {
                const auto row = bloc->state().sessionFor(user);
                return row && row->isOnline == online;
            },
            ms);
    }
    ~Watcher()
    {
        if (bloc)
            bloc->close();
    }
};

bool unavailableFrom(const QSignalSpy &spy, const QString &bare)
{
    for (const QList<QVariant> &args : spy) {
        const auto p = args.at(0).value<xmpp::Presence>();
        if ((p.from() == bare || p.from().startsWith(bare + QLatin1Char('/'))) &&
            p.typeAttribute() == QLatin1String("unavailable"))
            return true;
    }
    return false;
}

class Probe {
public:
    Probe(const QString &dataDir, const QString &jid, const QString &peer, const QString &mode,
          const QString &text = {})
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(besideProgram(MORVEX_SESSION_PROBE),
                        {dataDir, jid, ProsodyFixture::passwordFor(jid), peer, mode, text});
    }
    ~Probe()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool waitLine(const QString &line, int ms)
    {
        return QTest::qWaitFor(
            [&] {
                m_out += QString::fromUtf8(m_process.readAllStandardOutput());
                return m_out.contains(line + QLatin1Char('\n')) ||
                    m_process.state() == QProcess::NotRunning;
            },
            ms) &&
            m_out.contains(line + QLatin1Char('\n'));
    }
    // Ended by itself with code 0 (not by a signal).
    bool endsCleanly(int ms)
    {
        const bool ended = QTest::qWaitFor(
            [&] { return m_process.state() == QProcess::NotRunning; }, ms);
        m_out += QString::fromUtf8(m_process.readAllStandardOutput());
        return ended && m_process.exitStatus() == QProcess::NormalExit &&
            m_process.exitCode() == 0;
    }
    qint64 pid() const { return m_process.processId(); }
    QString output() const
    {
        return m_out + QStringLiteral(" [exit status %1, code %2]")
                           .arg(int(m_process.exitStatus()))
                           .arg(m_process.exitCode());
    }

private:
    QProcess m_process;
    QString m_out;
};

} // namespace

class TestAppSessionEnd : public QObject {
    Q_OBJECT
    ProsodyFixture fx;

private slots:
    void initTestCase()
    {
        if (!useTestServer(&fx))
            QSKIP("needs the test server");
    }

    void sigtermRunsTheTeardown()
    {
        const QString user = fx.createUser(QStringLiteral("te"));
        const QString contact = fx.createUser(QStringLiteral("tw"));
        Watcher watcher;
        QVERIFY(watcher.start(contact, user, fx));
        QSignalSpy presences(watcher.account.service->clientForTesting(),
                             &xmpp::Client::presence);
        TempDir data;
        Probe probe(data.path(), user, contact, QStringLiteral("wait"));
        QVERIFY2(probe.waitLine(QStringLiteral("online"), 60000), qPrintable(probe.output()));
        QVERIFY(watcher.sees(user, true, 20000));
        // What came before (the server's answer while the user was offline) does not count.
        presences.clear();

        QElapsedTimer since;
        since.start();
        QCOMPARE(::kill(pid_t(probe.pid()), SIGTERM), 0);
        QVERIFY2(QTest::qWaitFor([&] { return unavailableFrom(presences, user); }, 2000),
                 "the contact sees the user go offline within 2 s");
        qInfo("offline seen after %lld ms", since.elapsed());
        QVERIFY2(probe.endsCleanly(MorvexApp::kQuitTeardownLimitMs + 5000),
                 qPrintable(probe.output()));
        QVERIFY(watcher.sees(user, false, 2000));

        // Closed in order: its write-ahead log folded back into the file, and it opens again.
        const QString file =
            QDir(data.path()).absoluteFilePath(dbNameForJid(user) + QStringLiteral(".sqlite"));
        QVERIFY(QFile::exists(file));
        QVERIFY2(!QFile::exists(file + QStringLiteral("-wal")) ||
                     QFileInfo(file + QStringLiteral("-wal")).size() == 0,
                 "the store was not closed");
        InMemorySecretStore secrets;
        ChatDatabaseOptions o;
        o.secrets = &secrets;
        auto db = waitTask(ChatDatabase::open(data.path(), dbNameForJid(user), o));
        QVERIFY(waitTask(db->getSession(contact)).has_value());
        waitTask(db->close());
    }

    void encryptedSendWithStoredKeyExitsCleanly()
    {
        const QString user = fx.createUser(QStringLiteral("ke"));
        const QString contact = fx.createUser(QStringLiteral("kw"));
        Watcher watcher;
        QVERIFY(watcher.start(contact, user, fx));
        QSignalSpy messages(watcher.account.service->clientForTesting(), &xmpp::Client::message);
        TempDir data;
        {
            // The first run makes the key and keeps it in the store. Its peer has no key, so
            // that the second run has no peer key stored to check before it opens its own.
            const QString keyless = fx.createUser(QStringLiteral("kn"));
            Probe first(data.path(), user, keyless, QStringLiteral("quit"));
            QVERIFY2(first.endsCleanly(90000), qPrintable(first.output()));
        }
        // Signed in again: the stored key is the library's first work in this process.
        const QString text = QStringLiteral("one encrypted message before the end");
        Probe second(data.path(), user, contact, QStringLiteral("send"), text);
        QVERIFY2(second.waitLine(QStringLiteral("sent"), 60000), qPrintable(second.output()));
        QVERIFY2(second.endsCleanly(MorvexApp::kQuitTeardownLimitMs + 10000),
                 qPrintable(second.output()));
        // It went encrypted, and the contact read it.
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const QList<QVariant> &args : messages)
                    if (args.at(0).value<xmpp::Message>().toXml().contains(
                            QLatin1String("urn:xmpp:openpgp:0")))
                        return true;
                return false;
            },
            20000));
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const ChatMessage &m : waitTask(watcher.account.db->getMessages(user, 10)))
                    if (m.body == text)
                        return true;
                return false;
            },
            20000));
    }
};

QTEST_GUILESS_MAIN(TestAppSessionEnd)
#include "tst_app_session_end.moc"
