#include "app/startup.h"
#include "build_paths.h"
#include "data/feedback/feedback_log.h"
#include "temp_dir.h"
#include "wait_task.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

using namespace morvex;
using morvex::test::TempDir;
using morvex::test::waitTask;

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { FeedbackLog::instance().install(); }

    void profile_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<std::optional<QString>>("env");
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("dataDir");
        const std::optional<QString> none;
        QTest::newRow("nothing") << QStringList {} << none << ""
                                 << "/base";
        QTest::newRow("long form") << QStringList {"--instance=alice"} << none << "alice"
                                   << "/base/instances/alice";
        QTest::newRow("short form") << QStringList {"instance=alice"} << none << "alice"
                                    << "/base/instances/alice";
        QTest::newRow("empty rest wins over the environment")
            << QStringList {"--instance="} << std::optional<QString>("fromenv") << ""
            << "/base";
        QTest::newRow("first of two wins")
            << QStringList {"instance=one", "--instance=two"} << none << "one"
            << "/base/instances/one";
        QTest::newRow("environment when no argument")
            << QStringList {"--other"} << std::optional<QString>("fromenv") << "fromenv"
            << "/base/instances/fromenv";
        QTest::newRow("used unchanged") << QStringList {"--instance= a b "} << none << " a b "
                                        << "/base/instances/ a b ";
        QTest::newRow("prefix inside is no match") << QStringList {"x--instance=a"} << none << ""
                                                   << "/base";
    }

    void profile()
    {
        QFETCH(QStringList, args);
        QFETCH(std::optional<QString>, env);
        QFETCH(QString, profile);
        QFETCH(QString, dataDir);
        QCOMPARE(instanceProfileFrom(args, env), profile);
        QCOMPARE(dataDirFor(QStringLiteral("/base"), profile), dataDir);
    }

    void invite_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("invite"); // empty: none
        QTest::newRow("none") << QStringList {"--instance=a"} << "";
        QTest::newRow("bare token is not an invite") << QStringList {"Abcdefgh123"} << "";
        QTest::newRow("site link") << QStringList {"https://morvex.example/join/Abcdefgh123"}
                                   << "https://morvex.example/join/Abcdefgh123";
        QTest::newRow("uri") << QStringList {"morvex://join?token=Abcdefgh123"}
                             << "morvex://join?token=Abcdefgh123";
        QTest::newRow("preauth text")
            << QStringList {"see preauth=Abcdefgh123 here"} << "see preauth=Abcdefgh123 here";
        QTest::newRow("first invite wins")
            << QStringList {"x", "morvex://join?token=First_tok", "morvex://join?token=Second_t"}
            << "morvex://join?token=First_tok";
        QTest::newRow("join without a token") << QStringList {"https://morvex.example/join/"} << "";
        QTest::newRow("other host") << QStringList {"https://evil.example/join/Abcdefgh123"} << "";
    }

    void invite()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, invite);
        QCOMPARE(inviteArgFrom(args).value_or(QString()), invite);
    }

    void failingStepStopsTheSequence()
    {
        FeedbackLog::instance().resetForTesting();
        QStringList ran;
        StartupSequence seq;
        seq.add(QStringLiteral("first"), [&ran]() -> QCoro::Task<void> {
            ran << QStringLiteral("first");
            co_return;
        });
        seq.add(QStringLiteral("second"), [&ran]() -> QCoro::Task<void> {
            ran << QStringLiteral("second");
            throw std::runtime_error("no space left");
            co_return;
        });
        seq.add(QStringLiteral("root view"), [&ran]() -> QCoro::Task<void> {
            ran << QStringLiteral("root view");
            co_return;
        });
        QVERIFY(!waitTask(seq.run()));
        QCOMPARE(ran, (QStringList {"first", "second"}));
        QCOMPARE(seq.failedStep(), QStringLiteral("second"));
        QVERIFY(FeedbackLog::instance().dump().contains(
            QLatin1String("[startup] second failed: no space left")));
    }

    // The program itself: a profile's data directory, and a start-up that cannot make it.
    void programCreatesTheProfileDirectory()
    {
        TempDir home;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.remove("XDG_DATA_HOME");
        env.remove("MORVEX_INSTANCE");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.start(morvex::test::besideProgram(MORVEX_BINARY), {QStringLiteral("--instance=a b")});
        QVERIFY(p.waitForStarted());
        const QString expected = home.path() + QStringLiteral("/.local/share/morvex/instances/a b");
        QTRY_VERIFY_WITH_TIMEOUT(QDir(expected).exists(), 20000);
        QCOMPARE(QFile::permissions(expected) &
                     (QFileDevice::ReadOther | QFileDevice::ReadGroup | QFileDevice::WriteOther),
                 QFileDevice::Permissions());
        p.terminate();
        QVERIFY(p.waitForFinished(15000));
    }

    void programStopsWhenADataDirectoryCannotBeMade()
    {
        TempDir home;
        const QString blocker = home.filePath("data");
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly)); // a file where the data folder would go
        f.close();
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_DATA_HOME", blocker);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.start(morvex::test::besideProgram(MORVEX_BINARY), {QStringLiteral("--instance=x")});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 1);
        QVERIFY2(p.readAllStandardError().contains("[startup] create the data directory failed"),
                 "the failure is logged");
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
