// A library found beside the program (in "windows" under the parent of the program's folder) that
// lacks one export: every call fails with the lookup error and nothing is called.
#include "crypto/pgp_native.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QTest>

#include <functional>
#include <vector>

using namespace morvex;

class TstPgpBindingPartial : public QObject {
    Q_OBJECT

private slots:
    void missingExportFailsEveryCall()
    {
        QVERIFY(isPgpNativeAvailable());
        const std::vector<std::function<void()>> calls = {
            [] { pgp::generateKey(R"({"ok":true})", "p"); },
            [] { pgp::fingerprint(R"({"ok":true,"data":"x"})"); },
            [] { pgp::unlockEscrowed("b", "c"); },
        };
        for (const auto &call : calls) {
            try {
                call();
                QFAIL("no exception");
            } catch (const PgpReplyError &e) {
                QVERIFY2(e.message().contains("morvex_pgp_derive_escrow_passphrase"),
                         qPrintable(e.message()));
            }
        }
        QLibrary stub(QCoreApplication::applicationDirPath() + "/../windows/" +
                      pgpNativeFileName());
        QVERIFY(stub.load());
        const auto calls_ = reinterpret_cast<int (*)()>(stub.resolve("morvex_pgp_stub_call_count"));
        QVERIFY(calls_);
        QCOMPARE(calls_(), 0);
    }
};

QTEST_GUILESS_MAIN(TstPgpBindingPartial)
#include "tst_pgp_binding_partial.moc"
