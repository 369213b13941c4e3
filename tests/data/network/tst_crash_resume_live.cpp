#include "live_rig.h"

#include "xmpp/sm_store.h"

#include <QCoroTask>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <vector>

using namespace morvex;
using namespace morvex::test;
using namespace std::chrono_literals;

// A process killed during a burst of sends and started again within the server's resumption
// window resumes its stream: what the server had is not sent again, what it lacked is, every
// frame after the resumption is sound, and the peer stores every message once.
//
// The sender runs as a child process of this test (the same program with --sm-child): a "burst"
// run that is killed while it sends, then a "finish" run on the same folder that must resume.

namespace {

constexpr int kBurst = 40;
constexpr int kRepetitions = 20;

void out(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

// Lines of the client's log that show a resumption going wrong.
const QStringList kBadLines {
    QStringLiteral("server acknowledged more stanzas than were sent"),
    QStringLiteral("closing stream"),
    QStringLiteral("stream error from server"),
    QStringLiteral("resumption refused"),
    QStringLiteral("connection given up"),
    QStringLiteral("stream management store"),
};

int runChild(const QStringList &args)
{
    // --sm-child mode dir jid peer tag
    if (args.size() < 7)
        return 2;
    const QString mode = args.at(2);
    const QString dir = args.at(3);
    const QString jid = args.at(4);
    const QString peer = args.at(5);
    const QString tag = args.at(6);
    ProsodyFixture fx;
    if (!useTestServer(&fx))
        return 3;
    if (mode == QLatin1String("finish")) {
        // What the killed run left for the resumption reads back as the stanzas it wrote.
        xmpp::SmStore left(dir, jid, nullptr);
        for (const xmpp::SmStore::Entry &e : left.loadQueue()) {
            QString error;
            if (!xmpp::XmlElement::parse(e.xml, xmpp::kClientNs, &error))
                out(QStringLiteral("BAD stored stanza %1 (%2): %3").arg(e.row).arg(error, e.xml));
        }
    }
    // The folder outlives this process: the account writes there, not in a temporary one.
    auto *acc = new Account;
    acc->storeDir = dir;
    XmppService &svc = acc->make(jid, ProsodyFixture::passwordFor(jid), fx.wssUrl());
    // MORVEX_CRASH_TEST_LOG: the child's log as it goes, for a failure's story.
    QTimer echo;
    if (qEnvironmentVariableIsSet("MORVEX_CRASH_TEST_LOG")) {
        auto shown = std::make_shared<qsizetype>(0);
        QObject::connect(&echo, &QTimer::timeout, [acc, shown, mode]() {
            for (; *shown < acc->log.lines->size(); ++*shown)
                std::fprintf(stderr, "%s: %s\n", qPrintable(mode),
                             qPrintable(acc->log.lines->at(*shown).left(300)));
        });
        echo.start(5);
    }
    QSignalSpy states(&svc, &XmppService::state);
    waitTask(svc.connect());
    if (!waitConnected(svc, states))
        return 4;
    bool resumed = false;
    for (const QString &l : *acc->log.lines)
        resumed = resumed || l.contains(QLatin1String("session resumed"));
    out(QStringLiteral("READY resumed=%1").arg(resumed ? 1 : 0));

    if (mode == QLatin1String("burst")) {
        // A program that has been up a moment: its session is resumable and that is on disk.
        if (!QTest::qWaitFor([&] { return svc.clientForTesting()->isResumable(); }, 10000))
            return 6;
        QTest::qWait(200);
        // Sends until killed, a little at a time, so that the kill lands among writes.
        std::vector<QCoro::Task<ChatMessage>> sends;
        for (int n = 1; n <= kBurst; ++n) {
            sends.push_back(svc.sendMessage(peer, QStringLiteral("%1-%2").arg(tag, numberedBody(n)),
                                            std::nullopt, std::nullopt, std::nullopt, {}));
            QTest::qWait(n % 4 == 0 ? 5 : 0);
            // The kill may come from now on: some of the burst is stored, so the run tests
            // something however early it lands.
            if (n == 4) {
                if (!eventually([&] { return !waitTask(acc->db->getMessages(peer, 1)).isEmpty(); },
                                5000))
                    return 7;
                out(QStringLiteral("BURST"));
            }
        }
        QTest::qWait(60000);
        return 5; // never reached when killed in time
    }

    // finish: everything stored goes out and is confirmed.
    xmpp::Client *client = svc.clientForTesting();
    auto outgoing = [&]() {
        QList<ChatMessage> rows;
        for (const ChatMessage &m : waitTask(acc->db->getMessages(peer, 1000)))
            if (m.isOutgoing && m.body.startsWith(tag + QLatin1Char('-')))
                rows << m;
        return rows;
    };
    const bool settled = eventually(
        [&]() {
            if (!client->unackedMessageIds().isEmpty())
                return false;
            for (const ChatMessage &m : outgoing())
                if (m.deliveryStatus < 1)
                    return false;
            return true;
        },
        15000);
    for (const ChatMessage &m : outgoing())
        out(QStringLiteral("ROW %1 %2").arg(m.body).arg(m.deliveryStatus));
    for (const QString &l : *acc->log.lines)
        for (const QString &bad : kBadLines)
            if (l.contains(bad))
                out(QStringLiteral("BAD %1").arg(l.left(200)));
    out(QStringLiteral("SETTLED %1").arg(settled ? 1 : 0));
    delete acc;
    return 0;
}

struct ChildRun {
    QProcess process;
    QStringList lines;
    QString buffered;

    void start(const QString &mode, const QString &dir, const QString &jid, const QString &peer,
               const QString &tag)
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--sm-child"), mode, dir, jid, peer, tag});
    }
    void read()
    {
        buffered += QString::fromUtf8(process.readAllStandardOutput());
        qsizetype nl;
        while ((nl = buffered.indexOf(QLatin1Char('\n'))) >= 0) {
            lines << buffered.left(nl);
            buffered.remove(0, nl + 1);
        }
    }
    bool waitLine(const QString &prefix, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            read();
            for (const QString &l : std::as_const(lines))
                if (l.startsWith(prefix))
                    return true;
            if (process.state() == QProcess::NotRunning && !process.bytesAvailable())
                return false;
            process.waitForReadyRead(50);
        }
        return false;
    }
    QStringList withPrefix(const QString &prefix) const
    {
        QStringList outLines;
        for (const QString &l : lines)
            if (l.startsWith(prefix))
                outLines << l.mid(prefix.size());
        return outLines;
    }
    ~ChildRun()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

} // namespace

class TestCrashResumeLive : public QObject {
    Q_OBJECT

    ProsodyFixture fx;

private Q_SLOTS:
    void initTestCase() { QVERIFY(useTestServer(&fx)); }

    void killedDuringBurstResumesCleanly()
    {
        LivePeer peer(QStringLiteral("crp"));
        QVERIFY(peer.start());

        for (int rep = 1; rep <= kRepetitions; ++rep) {
            // A sender of its own each time: its first session has no archive to catch up.
            const QString sender = fx.createUser(QStringLiteral("crs"));
            const QString tag = QStringLiteral("r%1").arg(rep, 2, 10, QLatin1Char('0'));
            TempDir dir;

            ChildRun burst;
            burst.start(QStringLiteral("burst"), dir.path(), sender, peer.jid, tag);
            QVERIFY2(burst.waitLine(QStringLiteral("BURST"), 20000), qPrintable(tag));
            // Somewhere in the burst, or just after it while acknowledgements come in.
            QTest::qWait(int(QRandomGenerator::global()->bounded(20, 160)));
            ::kill(pid_t(burst.process.processId()), SIGKILL);
            QVERIFY(burst.process.waitForFinished(5000));

            ChildRun finish;
            finish.start(QStringLiteral("finish"), dir.path(), sender, peer.jid, tag);
            QVERIFY2(finish.waitLine(QStringLiteral("SETTLED"), 30000),
                     qPrintable(tag + QLatin1Char(' ') + finish.lines.join(QLatin1Char('|'))));
            QVERIFY(finish.process.waitForFinished(10000));
            QCOMPARE(finish.process.exitCode(), 0);
            QVERIFY2(finish.withPrefix(QStringLiteral("BAD ")).isEmpty(),
                     qPrintable(tag + QLatin1Char(' ') +
                                finish.withPrefix(QStringLiteral("BAD ")).join(QLatin1Char('|'))));
            QCOMPARE(finish.withPrefix(QStringLiteral("READY ")), QStringList {"resumed=1"});
            QCOMPARE(finish.withPrefix(QStringLiteral("SETTLED ")), QStringList {"1"});

            // Every message the sender stored is at the peer once.
            const QStringList rows = finish.withPrefix(QStringLiteral("ROW "));
            QStringList accepted;
            for (const QString &r : rows)
                accepted << r.section(QLatin1Char(' '), 0, 0);
            QVERIFY2(!accepted.isEmpty(), qPrintable(tag));
            auto atPeer = [&]() {
                QHash<QString, int> count;
                for (const ChatMessage &m : waitTask(peer.account.db->getMessages(sender, 5000)))
                    if (m.body.startsWith(tag + QLatin1Char('-')))
                        ++count[m.body];
                return count;
            };
            QVERIFY2(eventually([&]() { return atPeer().size() >= accepted.size(); }, 10000),
                     qPrintable(tag));
            const QHash<QString, int> count = atPeer();
            for (const QString &body : std::as_const(accepted))
                QVERIFY2(count.value(body) == 1, qPrintable(body));
            QCOMPARE(count.size(), accepted.size());
        }
    }
};

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--sm-child") == 0) {
        QCoreApplication app(argc, argv);
        return runChild(app.arguments());
    }
    QCoreApplication app(argc, argv);
    TestCrashResumeLive test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_crash_resume_live.moc"
