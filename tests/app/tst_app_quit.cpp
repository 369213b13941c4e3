// Quitting the program: whatever the store was given before the window closed is in its file
// after the process has ended, even when the server never answers the stream close and the
// store's preview backfill is still running when the quit's own time is up.

#include "build_paths.h"
#include "data/local/chat_database.h"
#include "prosody_fixture.h"
#include "temp_dir.h"

#include <QDir>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

using namespace morvex;
using namespace morvex::test;

namespace {

// Rows of the closed store file that carry the text.
int rowsWithBody(const QString &file, const QString &body)
{
    int rows = -1;
    {
        QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "after-exit");
        raw.setDatabaseName(file);
        raw.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (raw.open()) {
            QSqlQuery q(raw);
            q.prepare(QStringLiteral("SELECT COUNT(*) FROM ChatMessage WHERE body = ?"));
            q.addBindValue(body);
            if (q.exec() && q.next())
                rows = q.value(0).toInt();
        }
        raw.close();
    }
    QSqlDatabase::removeDatabase("after-exit");
    return rows;
}

} // namespace

class TestAppQuit : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!ProsodyFixture::available())
            QSKIP("needs the test server");
    }

    void queuedWritesSurviveTheQuit()
    {
        const ProsodyFixture server = ProsodyFixture::fromEnvironment();
        const QString jid = server.createUser(QStringLiteral("qa"));
        const QString peer = server.createUser(QStringLiteral("qb"));
        const QString text = QStringLiteral("the last words before quitting");
        TempDir data;
        QProcess probe;
        probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe.start(morvex::test::besideProgram(MORVEX_QUIT_PROBE),
                    {data.path(), jid, ProsodyFixture::passwordFor(jid), peer, text});
        QVERIFY(probe.waitForStarted());
        QVERIFY(probe.waitForFinished(90000));
        const QString out = QString::fromUtf8(probe.readAllStandardOutput());
        QVERIFY2(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0,
                 qPrintable(out));
        QVERIFY2(out.contains(QLatin1String("stream open")), qPrintable(out));
        QVERIFY2(out.contains(QLatin1String("queued")), qPrintable(out));
        const QString file =
            QDir(data.path()).absoluteFilePath(dbNameForJid(jid) + QStringLiteral(".sqlite"));
        QCOMPARE(rowsWithBody(file, text), 1);
        // The backfill was still held when the quit's limit passed.
        const QString after = out.section(QLatin1String("quit after "), 1).section('\n', 0, 0);
        QVERIFY2(after.toInt() >= 6000, qPrintable(out));
    }
};

QTEST_GUILESS_MAIN(TestAppQuit)
#include "tst_app_quit.moc"
