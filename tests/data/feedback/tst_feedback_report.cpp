#include "data/feedback/feedback_report.h"
#include "temp_dir.h"
#include "wait_task.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QThread>

using namespace morvex;
using morvex::test::TempDir;
using morvex::test::waitTask;

namespace {

void writeFile(const QString &root, const QString &rel, const QByteArray &content)
{
    const QString path = QDir(root).filePath(rel);
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

} // namespace

class TestFeedbackReport : public QObject {
    Q_OBJECT
private slots:
    void formatBytes_data()
    {
        QTest::addColumn<qint64>("n");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "";
        QTest::newRow("negative") << qint64(-5) << "";
        QTest::newRow("half a gib") << qint64(536870912) << "512 MB";
        QTest::newRow("mb rounds half away") << qint64(1048576 * 3 + 524288) << "4 MB";
        QTest::newRow("8 gib") << qint64(8589934592) << "8.0 GB";
        QTest::newRow("9.5 gib") << qint64(10200547328) << "9.5 GB";
        QTest::newRow("16 gib") << qint64(17179869184) << "16 GB";
    }

    void formatBytes()
    {
        QFETCH(qint64, n);
        QFETCH(QString, text);
        QCOMPARE(morvex::formatBytes(n), text);
    }

    void specLines_data()
    {
        QTest::addColumn<QString>("dump");
        QTest::addColumn<QString>("lines");
        QTest::newRow("all five")
            << "model=LENOVO 20XW\ncpu=Intel(R) Core(TM) i7\ncores=4\nram=17179869184\nos=Debian 12"
            << "LENOVO 20XW\nIntel(R) Core(TM) i7\n4 cores\n16 GB\nDebian 12";
        QTest::newRow("empty cores and null model") << "model=null\ncpu=ARM\ncores=\nos=Linux"
                                                    << "ARM\nLinux";
        QTest::newRow("ram not a whole number") << "ram=lots\nos=X"
                                                << "X";
        QTest::newRow("blanks, odd lines and a later value")
            << "  cpu = A  \n=skip\nno equals\ncpu=B\n"
            << "B";
        QTest::newRow("value with equals") << "os=a=b"
                                           << "a=b";
    }

    void specLines()
    {
        QFETCH(QString, dump);
        QFETCH(QString, lines);
        QCOMPARE(formatSpecLines(parseSpecDump(dump)), lines);
    }

    void machineDumpFromFiles()
    {
        TempDir root;
        writeFile(root.path(), "sys/class/dmi/id/sys_vendor", "Framework\n");
        writeFile(root.path(), "sys/class/dmi/id/product_name", "Laptop 13\n");
        writeFile(root.path(), "proc/cpuinfo",
                  "processor\t: 0\nmodel name\t: AMD Ryzen 7\nphysical id\t: 0\ncore id\t: 0\n\n"
                  "processor\t: 1\nmodel name\t: AMD Ryzen 7\nphysical id\t: 0\ncore id\t: 0\n\n"
                  "processor\t: 2\nmodel name\t: AMD Ryzen 7\nphysical id\t: 0\ncore id\t: 1\n");
        writeFile(root.path(), "proc/meminfo", "MemTotal:       16384000 kB\nMemFree: 1 kB\n");
        writeFile(root.path(), "etc/os-release",
                  "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
        const QMap<QString, QString> specs = parseSpecDump(readMachineDump(root.path()));
        QCOMPARE(specs.value("model"), QStringLiteral("Framework Laptop 13"));
        QCOMPARE(specs.value("cpu"), QStringLiteral("AMD Ryzen 7"));
        QCOMPARE(specs.value("cores"), QStringLiteral("2"));
        QCOMPARE(specs.value("ram"), QString::number(16384000LL * 1024));
        QVERIFY(specs.value("os").startsWith(QLatin1String("Debian GNU/Linux 12 (bookworm)")));
        // An empty root reads as nothing known.
        TempDir empty;
        QCOMPARE(readMachineDump(empty.path()), QString());
    }

    void machineSpecsFallsBack()
    {
        const QString fallback = fallbackSpecs();
        QVERIFY(fallback.endsWith(feedbackArchLabel()));
        QCOMPARE(waitTask(machineSpecs([] { return QString(); })), fallback);
        QCOMPARE(waitTask(machineSpecs([]() -> QString { throw std::runtime_error("no"); })),
                 fallback);
        QCOMPARE(waitTask(machineSpecs([] { return QStringLiteral("nothing=known"); })), fallback);
        QCOMPARE(waitTask(machineSpecs([] { return QStringLiteral("cpu=Z80\nos=CP/M"); })),
                 QStringLiteral("Z80\nCP/M"));
    }

    void slowQueryIsNotAwaitedPastTheLimit()
    {
        const QString got = waitTask(machineSpecs(
            [] {
                QThread::msleep(1500);
                return QStringLiteral("cpu=late");
            },
            std::chrono::milliseconds(100)));
        // The late answer would have given "late": the fallback shows it was not waited for.
        QCOMPARE(got, fallbackSpecs());
    }

    void draft_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("specs");
        QTest::addColumn<QString>("text");
        const QString os = feedbackOsName();
        QTest::newRow("with build and specs") << " 1.4.0 "
                                              << " 42 "
                                              << " cpu\nram \n"
                                              << "1.4.0+42 · " + os + " · x64\ncpu\nram\n";
        QTest::newRow("empty build") << "1.4.0"
                                     << ""
                                     << "cpu"
                                     << "1.4.0 · " + os + " · x64\ncpu\n";
        QTest::newRow("empty specs") << "1.4.0"
                                     << "7"
                                     << "  \n"
                                     << "1.4.0+7 · " + os + " · x64\n";
    }

    void draft()
    {
        QFETCH(QString, version);
        QFETCH(QString, build);
        QFETCH(QString, specs);
        QFETCH(QString, text);
        QCOMPARE(feedbackDraft(version, build, specs, QStringLiteral(" x64 ")), text);
    }

    void targetJid_data()
    {
        QTest::addColumn<QString>("own");
        QTest::addColumn<QString>("target");
        QTest::newRow("own domain") << "alice@chat.example"
                                    << "feedback@chat.example";
        QTest::newRow("resource ignored") << " alice@chat.example/desk "
                                          << "feedback@chat.example";
        QTest::newRow("no at sign") << "alice"
                                    << "feedback@morvex.example";
        QTest::newRow("at sign last") << "alice@"
                                      << "feedback@morvex.example";
    }

    void targetJid()
    {
        QFETCH(QString, own);
        QFETCH(QString, target);
        QCOMPARE(feedbackTargetJid(own, QStringLiteral("morvex.example")), target);
    }
};

QTEST_GUILESS_MAIN(TestFeedbackReport)
#include "tst_feedback_report.moc"
