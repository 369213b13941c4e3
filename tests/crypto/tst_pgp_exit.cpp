// The process ends cleanly after the OpenPGP library kept an opened own key: the key's context
// goes before the crypto library's own statics (a crash there hides faults and can cut a write
// short).

#include "build_paths.h"
#include "crypto/pgp_native.h"
#include "temp_dir.h"

#include <QFile>
#include <QProcess>
#include <QTest>

using namespace morvex;
using namespace morvex::test;

class TestPgpExit : public QObject {
    Q_OBJECT
private slots:
    void exitAfterTheOwnKeyWasOpened()
    {
        if (!isPgpNativeAvailable())
            QSKIP("the OpenPGP library is not beside the test");
        // Made here, so that the probe's first call is the one that opens it.
        const PgpKeyBundle key = pgp::generateKey(QStringLiteral("exit@localhost"),
                                                  QStringLiteral("exit-pass"));
        TempDir dir;
        for (const auto &[name, text] : {std::pair {QStringLiteral("pub.asc"), key.publicKey},
                                         std::pair {QStringLiteral("sec.asc"), key.privateKey}}) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text.toUtf8());
        }
        for (int run = 0; run < 3; ++run) {
            QProcess probe;
            probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            probe.start(besideProgram(MORVEX_PGP_EXIT_PROBE),
                        {dir.filePath(QStringLiteral("pub.asc")),
                         dir.filePath(QStringLiteral("sec.asc")), QStringLiteral("exit-pass")});
            QVERIFY(probe.waitForFinished(60000));
            QVERIFY(probe.readAllStandardOutput().contains("encrypted"));
            QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
            QCOMPARE(probe.exitCode(), 0);
        }
    }
};

QTEST_GUILESS_MAIN(TestPgpExit)
#include "tst_pgp_exit.moc"
