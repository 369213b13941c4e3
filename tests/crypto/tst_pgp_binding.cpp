// The binding over a scripted stand-in library. The slots run in order: first without any library,
// then with the stand-in under the working directory, which must not be found, then beside the
// program, which the next calls must find.
#include "build_paths.h"
#include "crypto/pgp_native.h"
#include "temp_dir.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QTest>
#include <QtConcurrent>

#include <atomic>
#include <functional>
#include <latch>
#include <thread>
#include <vector>

using namespace morvex;

namespace {

enum class Outcome { Data, Pgp, Reply };

} // namespace

Q_DECLARE_METATYPE(Outcome)

class TstPgpBinding : public QObject {
    Q_OBJECT

    test::TempDir dir;
    QString savedCwd;
    QString installed;
    int (*freeCount)() = nullptr;

    // Runs the call; gives the data, or the exception's kind and text.
    static std::pair<Outcome, QString> outcome(const std::function<QString()> &f)
    {
        try {
            return {Outcome::Data, f()};
        } catch (const PgpException &e) {
            return {Outcome::Pgp, e.error()};
        } catch (const PgpReplyError &e) {
            return {Outcome::Reply, e.message()};
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkpath("work"));
        savedCwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.filePath("work")));
        installed = QCoreApplication::applicationDirPath() + "/" + pgpNativeFileName();
        QFile::remove(installed); // left by a run that crashed
    }

    void cleanupTestCase()
    {
        QDir::setCurrent(savedCwd);
        QFile::remove(installed);
    }

    void withoutLibraryEveryWrapperRaises()
    {
        QVERIFY(!isPgpNativeAvailable());
        const std::vector<std::function<void()>> calls = {
            [] { pgp::generateKey("a@b", "p"); },
            [] { pgp::encryptSign("k", "s", "p", "t"); },
            [] { pgp::decryptVerify("s", "p", "c", "k"); },
            [] { pgp::fingerprint("k"); },
            [] { pgp::escrowSecret("s", "c", "p"); },
            [] { pgp::unlockEscrowedWithPassword("b", "p"); },
            [] { pgp::unlockEscrowed("b", "c"); },
        };
        for (const auto &call : calls) {
            try {
                call();
                QFAIL("no exception");
            } catch (const PgpException &e) {
                QCOMPARE(e.error(), QString("PGP native library not available"));
            }
        }
        QVERIFY(!isPgpNativeAvailable());
    }

    // Whoever can put a file in the working directory (a downloads folder, a shared drive) must
    // not get it loaded.
    void libraryUnderTheWorkingDirectoryIsNotLoaded()
    {
        QVERIFY(QDir(dir.path()).mkpath("windows"));
        QVERIFY(QDir(dir.path()).mkpath("work/windows"));
        for (const QString &place : {dir.filePath("work/" + pgpNativeFileName()),
                                     dir.filePath("work/windows/" + pgpNativeFileName()),
                                     dir.filePath("windows/" + pgpNativeFileName())})
            QVERIFY(QFile::copy(morvex::test::besideProgram(MORVEX_PGP_STUB_PATH), place));
        QVERIFY(!isPgpNativeAvailable());
        try {
            pgp::fingerprint(R"({"ok":true,"data":"x"})");
            QFAIL("no exception");
        } catch (const PgpException &e) {
            QCOMPARE(e.error(), QString("PGP native library not available"));
        }
    }

    void libraryPutInPlaceIsFoundByEightThreadsAtFirstUse()
    {
        QVERIFY(QFile::copy(morvex::test::besideProgram(MORVEX_PGP_STUB_PATH), installed));

        constexpr int kThreads = 8;
        std::latch start(kThreads);
        std::vector<QString> results(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                try {
                    results[i] = pgp::fingerprint(QString(R"({"ok":true,"data":"fp%1"})").arg(i));
                } catch (const QException &e) {
                    results[i] = QString("raised: ") + e.what();
                }
            });
        }
        for (auto &t : threads) {
            t.join();
        }
        for (int i = 0; i < kThreads; ++i) {
            QCOMPARE(results[i], QString("fp%1").arg(i));
        }
        QVERIFY(isPgpNativeAvailable());

        // Same file, same loaded object: its counters are the ones the binding used.
        QLibrary stub(installed);
        QVERIFY(stub.load());
        freeCount = reinterpret_cast<int (*)()>(stub.resolve("morvex_pgp_stub_free_count"));
        QVERIFY(freeCount);
        QCOMPARE(freeCount(), kThreads);
    }

    void replyDecoding_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<Outcome>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("frees");

        QTest::newRow("ok with data")
            << R"({"ok":true,"data":"abc"})" << Outcome::Data << "abc" << 1;
        QTest::newRow("ok without data") << R"({"ok":true})" << Outcome::Data << "" << 1;
        QTest::newRow("ok with null data")
            << R"({"ok":true,"data":null})" << Outcome::Data << "" << 1;
        QTest::newRow("ok and an error")
            << R"({"ok":true,"data":"d","error":"e"})" << Outcome::Data << "d" << 1;
        QTest::newRow("unicode data") << QString(R"({"ok":true,"data":"Grüße ✓"})") << Outcome::Data
                                      << QString("Grüße ✓") << 1;
        QTest::newRow("malformed utf-8 becomes U+FFFD")
            << "BADUTF8" << Outcome::Data << QString("a") + QChar(0xFFFD) + "b" << 1;
        QTest::newRow("ok as a string")
            << R"({"ok":"true","data":"x"})" << Outcome::Pgp << "OpenPGP: unknown error" << 1;
        QTest::newRow("ok as a number")
            << R"({"ok":1,"data":"x","error":"e1"})" << Outcome::Pgp << "e1" << 1;
        QTest::newRow("ok missing") << R"({"data":"x","error":"e2"})" << Outcome::Pgp << "e2" << 1;
        QTest::newRow("failure with error")
            << R"({"ok":false,"error":"bad key"})" << Outcome::Pgp << "bad key" << 1;
        QTest::newRow("failure without error")
            << R"({"ok":false})" << Outcome::Pgp << "OpenPGP: unknown error" << 1;
        QTest::newRow("failure with null error")
            << R"({"ok":false,"error":null})" << Outcome::Pgp << "OpenPGP: unknown error" << 1;
        QTest::newRow("null reply") << "NULL" << Outcome::Pgp << "OpenPGP: null reply" << 0;
        QTest::newRow("not json") << "hello" << Outcome::Reply << "" << 1;
        QTest::newRow("json array") << R"(["ok",true])" << Outcome::Reply << "" << 1;
        QTest::newRow("json string") << R"("ok")" << Outcome::Reply << "" << 1;
        QTest::newRow("data not a string")
            << R"({"ok":true,"data":5})" << Outcome::Reply << "" << 1;
        QTest::newRow("error not a string")
            << R"({"ok":false,"error":{"e":1}})" << Outcome::Reply << "" << 1;
    }

    void replyDecoding()
    {
        QFETCH(QString, reply);
        QFETCH(Outcome, kind);
        QFETCH(QString, text);
        QFETCH(int, frees);
        QVERIFY(freeCount);
        const int before = freeCount();
        const auto [gotKind, gotText] = outcome([&] { return pgp::fingerprint(reply); });
        QCOMPARE(gotKind, kind);
        if (kind != Outcome::Reply) {
            QCOMPARE(gotText, text);
        } else {
            QVERIFY(!gotText.isEmpty());
        }
        QCOMPARE(freeCount() - before, frees);
    }

    void argumentsGoInTableOrder()
    {
        QCOMPARE(pgp::encryptSign("pub", "sec", "pässword", "text ✓"),
                 QString("pub|sec|pässword|text ✓"));
        QCOMPARE(pgp::decryptVerify("sec", "pw", "cipher", "pub"), QString("sec|pw|cipher|pub"));
        QCOMPARE(pgp::escrowSecret("sec", "code", "pw"), QString("sec|code|pw"));
        QCOMPARE(pgp::unlockEscrowedWithPassword("blob", "pw"), QString("blob|pw|password"));
        QCOMPARE(pgp::unlockEscrowed("blob", "code"), QString("blob|code|code"));
        QCOMPARE(pgp::encryptSign("", "", "", ""), QString("|||"));
    }

    void keyBundle_data()
    {
        QTest::addColumn<QString>("data");
        QTest::addColumn<bool>("valid");
        QTest::newRow("three strings")
            << R"({"public_key":"P","private_key":"S","fingerprint":"F"})" << true;
        QTest::newRow("fingerprint a number")
            << R"({"public_key":"P","private_key":"S","fingerprint":1})" << false;
        QTest::newRow("private key missing") << R"({"public_key":"P","fingerprint":"F"})" << false;
        QTest::newRow("not an object") << R"(["P","S","F"])" << false;
        QTest::newRow("empty") << "" << false;
    }

    void keyBundle()
    {
        QFETCH(QString, data);
        QFETCH(bool, valid);
        const QString reply = QJsonDocument(QJsonObject {{"ok", true}, {"data", data}}).toJson();
        try {
            const PgpKeyBundle b = pgp::generateKey(reply, "pass");
            QVERIFY(valid);
            QCOMPARE(b, (PgpKeyBundle {"P", "S", "F"}));
        } catch (const PgpReplyError &) {
            QVERIFY(!valid);
        }
    }

    void failuresTravelThroughWorkerFutures()
    {
        // Workers report a library failure through QFuture; it must arrive as itself.
        QFuture<QString> f =
            QtConcurrent::run([] { return pgp::fingerprint(R"({"ok":false,"error":"bad"})"); });
        try {
            f.waitForFinished();
            QFAIL("no exception");
        } catch (const PgpException &e) {
            QCOMPARE(e.error(), QString("bad"));
        }
    }
};

QTEST_GUILESS_MAIN(TstPgpBinding)
#include "tst_pgp_binding.moc"
