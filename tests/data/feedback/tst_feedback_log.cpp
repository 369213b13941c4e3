#include "async/task_scope.h"
#include "data/feedback/feedback_log.h"
#include "temp_dir.h"
#include "wait_task.h"
#include "xmpp/logger.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <atomic>

using namespace morvex;
using morvex::test::TempDir;
using morvex::test::waitTask;

namespace {

// The entry without its time and the blank after it.
QString textOf(const QString &entry)
{
    return entry.mid(entry.indexOf(QLatin1Char(' ')) + 1);
}

qsizetype recomputedTotal()
{
    qsizetype total = 0;
    for (const QString &l : FeedbackLog::instance().lines())
        total += l.size() + 1;
    return total;
}

QStringList g_previousHandlerSaw;

void capturingHandler(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_previousHandlerSaw << message;
}

} // namespace

class TestFeedbackLog : public QObject {
    Q_OBJECT
private slots:
    void init() { FeedbackLog::instance().resetForTesting(); }

    void addAndTrim_data()
    {
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QStringList>("kept");
        const QString big40 = QString(40000, QLatin1Char('a'));
        const QString big30 = QString(30000, QLatin1Char('b'));
        const QString huge = QString(70000, QLatin1Char('c'));
        QString emoji;
        for (int i = 0; i < 20000; ++i)
            emoji += QString::fromUtf8("😀"); // two UTF-16 units each
        QTest::newRow("crlf and trailing blanks")
            << QStringList {"a\r\nb  \r\n\t "} << QStringList {"a\nb"};
        QTest::newRow("leading blanks and lone cr stay")
            << QStringList {"  x\ry"} << QStringList {"  x\ry"};
        QTest::newRow("blank adds nothing") << QStringList {"   \r\n\t", ""} << QStringList {};
        QTest::newRow("oldest dropped past the bound")
            << QStringList {big40, big30} << QStringList {big30};
        QTest::newRow("one oversized entry stays alone")
            << QStringList {"small", huge} << QStringList {huge};
        QTest::newRow("length in utf-16 units")
            << QStringList {emoji, big30} << QStringList {big30};
        QTest::newRow("under the bound everything stays")
            << QStringList {big30, "x", big30.left(20000)}
            << QStringList {big30, "x", big30.left(20000)};
    }

    void addAndTrim()
    {
        QFETCH(QStringList, added);
        QFETCH(QStringList, kept);
        FeedbackLog &log = FeedbackLog::instance();
        for (const QString &t : added)
            log.add(t);
        const QStringList lines = log.lines();
        QCOMPARE(lines.size(), kept.size());
        for (int i = 0; i < lines.size(); ++i)
            QCOMPARE(textOf(lines.at(i)), kept.at(i));
        QCOMPARE(log.totalChars(), recomputedTotal());
        QVERIFY(log.totalChars() <= FeedbackLog::kMaxChars || lines.size() == 1);
    }

    void entryStartsWithLocalTime()
    {
        FeedbackLog::instance().add(QStringLiteral("hello"));
        const QString entry = FeedbackLog::instance().lines().value(0);
        static const QRegularExpression re(
            QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}(\\d{3})? hello$"));
        QVERIFY2(re.match(entry).hasMatch(), qPrintable(entry));
    }

    void timestampShowsMicrosecondsOnlyWhenSet()
    {
        using namespace std::chrono;
        const auto base = system_clock::time_point(milliseconds(1'700'000'000'123));
        const QString plain = FeedbackLog::timestamp(base);
        QVERIFY2(plain.endsWith(QLatin1String(".123")), qPrintable(plain));
        QCOMPARE(plain.size(), 23);
        const QString micro = FeedbackLog::timestamp(base + microseconds(45));
        QVERIFY2(micro.endsWith(QLatin1String(".123045")), qPrintable(micro));
    }

    void dumpJoinsWithoutFinalBreak()
    {
        FeedbackLog &log = FeedbackLog::instance();
        QCOMPARE(log.dump(), QString());
        log.add(QStringLiteral("one"));
        log.add(QStringLiteral("two\nlines"));
        const QStringList parts = log.dump().split(QLatin1Char('\n'));
        QCOMPARE(parts.size(), 3);
        QCOMPARE(textOf(parts.at(0)), QStringLiteral("one"));
        QCOMPARE(textOf(parts.at(1)), QStringLiteral("two"));
        QCOMPARE(parts.at(2), QStringLiteral("lines"));
    }

    void reportContent_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("dump");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty log") << "v1"
                                   << ""
                                   << "v1\n\n--- log ---\n(no log lines yet)\n";
        QTest::newRow("header with trailing breaks")
            << "v1 · linux\nspecs\n\n\n  "
            << "e1\ne2"
            << "v1 · linux\nspecs\n\n--- log ---\ne1\ne2\n";
    }

    void reportContent()
    {
        QFETCH(QString, header);
        QFETCH(QString, dump);
        QFETCH(QString, expected);
        QCOMPARE(FeedbackLog::reportContent(header, dump), expected);
    }

    void reportIsPrivateAndInTheDataDirectory()
    {
        TempDir dir;
        FeedbackLog &log = FeedbackLog::instance();
        log.setReportDirectory(dir.path());
        log.add(QStringLiteral("first"));
        const QString path = waitTask(log.writeReport(QStringLiteral("Header\n")));
        QCOMPARE(path, dir.filePath(QStringLiteral("morvex-log.txt")));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString content = QString::fromUtf8(f.readAll());
        QVERIFY(content.startsWith(QLatin1String("Header\n\n--- log ---\n")));
        QVERIFY(content.endsWith(QLatin1String(" first\n")));
        QCOMPARE(f.permissions() &
                     (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther |
                      QFileDevice::WriteOther),
                 QFileDevice::Permissions());

        // A second report replaces the first.
        log.add(QStringLiteral("second"));
        waitTask(log.writeReport(QStringLiteral("Again")));
        QFile again(path);
        QVERIFY(again.open(QIODevice::ReadOnly));
        QVERIFY(again.readAll().startsWith("Again\n\n--- log ---\n"));
    }

    void unwritableReportFailsAndKeepsTheLog()
    {
        TempDir dir;
        // A file where the directory should be.
        const QString blocker = dir.filePath(QStringLiteral("not-a-dir"));
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        FeedbackLog &log = FeedbackLog::instance();
        log.setReportDirectory(blocker);
        log.add(QStringLiteral("kept"));
        QVERIFY_THROWS_EXCEPTION(FeedbackReportError, waitTask(log.writeReport(QString())));
        QCOMPARE(log.lines().size(), 1);
    }

    void secretsAreMasked()
    {
        FeedbackLog &log = FeedbackLog::instance();
        log.addSecret(QStringLiteral("hunter2!"));
        log.addSecret(QStringLiteral("ab")); // too short to mask
        log.add(QStringLiteral("login with hunter2! failed; ab"));
        const QString entry = log.lines().value(0);
        QVERIFY(!entry.contains(QLatin1String("hunter2!")));
        QVERIFY(entry.endsWith(QLatin1String("login with [redacted] failed; ab")));
        log.forgetSecret(QStringLiteral("hunter2!"));
        log.add(QStringLiteral("hunter2!"));
        QVERIFY(log.lines().value(1).endsWith(QLatin1String(" hunter2!")));
    }

    void xmppLines_data()
    {
        using L = xmpp::Logger::Level;
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("entry");
        QTest::newRow("debug is dropped") << int(L::Debug) << "recv iq"
                                          << "";
        QTest::newRow("info") << int(L::Info) << "session started"
                              << "info session started";
        QTest::newRow("warning") << int(L::Warning) << "stream error from server: conflict"
                                 << "warning stream error from server: conflict";
        QTest::newRow("error") << int(L::Error) << "resource binding refused"
                               << "error resource binding refused";
        QTest::newRow("markup cut")
            << int(L::Info) << "sent <auth mechanism='PLAIN'>AGFsaWNlAHNlY3JldA==</auth>"
            << "info sent [markup removed]";
        QTest::newRow("message body markup")
            << int(L::Warning) << "unparsed <message><body>meet at 5</body></message>"
            << "warning unparsed [markup removed]";
        QTest::newRow("credential value") << int(L::Warning) << "retry with password=s3cr3t now"
                                          << "warning retry with password=[redacted] now";
        QTest::newRow("encoded run")
            << int(L::Info) << "proof cj1meWtvK3JlcGx5c2FsdD1RU1hDUitRNnNlazhiZjkyCg next"
            << "info proof [redacted] next";
    }

    void xmppLines()
    {
        QFETCH(int, level);
        QFETCH(QString, text);
        QFETCH(QString, entry);
        const QString line = xmpp::Logger::format(xmpp::Logger::Level(level), text);
        QCOMPARE(FeedbackLog::xmppEntry(level, line), entry);
        // Through the sink the layer uses.
        FeedbackLog::xmppLogger()->log(xmpp::Logger::Level(level), text);
        const QStringList lines = FeedbackLog::instance().lines();
        if (entry.isEmpty())
            QVERIFY(lines.isEmpty());
        else
            QCOMPARE(textOf(lines.value(0)), entry);
    }

    void installTakesOverAndChains()
    {
        g_previousHandlerSaw.clear();
        const QtMessageHandler before = qInstallMessageHandler(capturingHandler);
        FeedbackLog &log = FeedbackLog::instance();
        log.install();
        log.install(); // once only
        QVERIFY(log.installed());
        qWarning("disk almost full");
        QCOMPARE(log.lines().size(), 1);
        QCOMPARE(textOf(log.lines().at(0)), QStringLiteral("disk almost full"));
        QCOMPARE(g_previousHandlerSaw, QStringList {QStringLiteral("disk almost full")});
        qDebug("%s", ""); // an empty message is passed on but not logged
        QCOMPARE(log.lines().size(), 1);
        QCOMPARE(g_previousHandlerSaw.size(), 2);

        // Detached tasks report here too.
        reportTaskFailure("[store] refresh", QStringLiteral("database is locked"));
        QCOMPARE(textOf(log.lines().last()),
                 QStringLiteral("[store] refresh failed: database is locked"));
        qInstallMessageHandler(before);
    }

    void concurrentAddsFromFourThreads()
    {
        FeedbackLog &log = FeedbackLog::instance();
        constexpr int kPerThread = 3000;
        std::atomic<int> started {0};
        QList<QThread *> threads;
        for (int t = 0; t < 4; ++t) {
            threads << QThread::create([t, &started, &log] {
                ++started;
                while (started.load() < 4) { }
                for (int i = 0; i < kPerThread; ++i)
                    log.add(QStringLiteral("thread %1 entry %2 %3")
                                .arg(t)
                                .arg(i, 5, 10, QLatin1Char('0'))
                                .arg(QString(20, QLatin1Char('x'))));
            });
        }
        for (QThread *th : threads)
            th->start();
        for (QThread *th : threads) {
            QVERIFY(th->wait(60000));
            delete th;
        }
        QCOMPARE(log.totalChars(), recomputedTotal());
        QVERIFY(log.totalChars() <= FeedbackLog::kMaxChars);
        // Each thread's entries stay in the order it added them.
        int last[4] = {-1, -1, -1, -1};
        static const QRegularExpression re(QStringLiteral(" thread (\\d) entry (\\d+) "));
        for (const QString &l : log.lines()) {
            const auto m = re.match(l);
            QVERIFY(m.hasMatch());
            const int t = m.captured(1).toInt();
            const int i = m.captured(2).toInt();
            QVERIFY(i > last[t]);
            last[t] = i;
        }
    }
};

QTEST_GUILESS_MAIN(TestFeedbackLog)
#include "tst_feedback_log.moc"
