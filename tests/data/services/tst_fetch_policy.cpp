/*
 * Table-driven checks of what may be fetched, from a single address up to a media source string.
 * Literal addresses are classified first, then judged by the strict and the loopback-allowing
 * policy, alone, in sets and inside URLs. The lookup tests add name resolution, run to completion
 * with waitTask or against an injected resolver and a hand-driven clock. Qt Test runs each "_data"
 * slot before its namesake and then calls the namesake once per row, so the column names and types
 * must match the QFETCH lines.
 */
#include "data/services/fetch_policy.h"
#include "data/services/media_source.h"
#include "manual_scheduler.h"
#include "wait_task.h"

#include <QTest>

using namespace morvex;

// Only literal addresses are classified here; nothing is resolved or connected.
class TestFetchPolicy : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void addresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<AddressClass>("cls");
        const auto add = [](const char *a, AddressClass c) {
            // The address doubles as the row name, so a failure report shows which literal was
            // misjudged.
            QTest::newRow(a) << QString::fromLatin1(a) << c;
        };
        add("127.0.0.1", AddressClass::Loopback);
        add("127.255.255.254", AddressClass::Loopback);
        add("::1", AddressClass::Loopback);
        add("10.0.0.1", AddressClass::Private);
        add("172.16.0.1", AddressClass::Private);
        add("172.31.255.255", AddressClass::Private);
        add("172.32.0.1", AddressClass::Public);
        add("172.15.255.255", AddressClass::Public);
        add("192.168.1.1", AddressClass::Private);
        add("192.169.0.1", AddressClass::Public);
        add("169.254.169.254", AddressClass::LinkLocal);
        add("fe80::1", AddressClass::LinkLocal);
        // fe80::/10 fixes only the first ten bits, so it runs up to febf. fec0, the next row,
        // already belongs to the old site-local block and counts as Private.
        add("febf::1", AddressClass::LinkLocal);
        add("fec0::1", AddressClass::Private);
        add("100.64.0.1", AddressClass::Cgnat);
        add("100.127.255.255", AddressClass::Cgnat);
        add("100.128.0.1", AddressClass::Public);
        add("100.63.255.255", AddressClass::Public);
        add("fc00::1", AddressClass::UniqueLocal);
        add("fd12:3456::1", AddressClass::UniqueLocal);
        // Sits between fc00::/7, which ends at fdff, and fe80::/10, so neither range may claim it.
        add("fe00::1", AddressClass::Public);
        add("224.0.0.251", AddressClass::Multicast);
        add("239.255.255.250", AddressClass::Multicast);
        add("ff02::1", AddressClass::Multicast);
        add("0.0.0.0", AddressClass::Unspecified);
        add("0.1.2.3", AddressClass::Unspecified);
        add("::", AddressClass::Unspecified);
        add("::ffff:127.0.0.1", AddressClass::Loopback);
        add("::ffff:10.1.2.3", AddressClass::Private);
        add("::ffff:169.254.1.1", AddressClass::LinkLocal);
        add("::ffff:8.8.8.8", AddressClass::Public);
        add("8.8.8.8", AddressClass::Public);
        add("93.184.216.34", AddressClass::Public);
        add("2001:db8::1", AddressClass::Public);
        add("2a00:1450:4001::200e", AddressClass::Public);
        add("not-an-address", AddressClass::Invalid);
    }

    void addresses()
    {
        QFETCH(QString, address);
        QFETCH(AddressClass, cls);
        const QHostAddress a(address);
        QCOMPARE(classifyAddress(a), cls);
        const bool publicAddress = cls == AddressClass::Public;
        QCOMPARE(FetchPolicy::standard().allowsAddress(a), publicAddress);
        // Allowing loopback must widen the policy by exactly one class: Private, LinkLocal, Cgnat
        // and the rest stay refused under both policies.
        QCOMPARE(FetchPolicy::allowingLoopback().allowsAddress(a),
                 publicAddress || cls == AddressClass::Loopback);
    }

    void resolvedSets()
    {
        const FetchPolicy policy;
        QVERIFY(
            policy.allowsAddresses({QHostAddress("93.184.216.34"), QHostAddress("2001:db8::1")}));
        // One bad address among the answers refuses the name.
        QVERIFY(!policy.allowsAddresses({QHostAddress("93.184.216.34"), QHostAddress("10.0.0.1")}));
        // An "every address is fine" test is vacuously true for an empty list, so the empty set
        // has to be refused explicitly.
        QVERIFY(!policy.allowsAddresses({}));
    }

    void urls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("standard");
        QTest::addColumn<bool>("loopbackAllowed");
        // A host name passes here because allowsUrl returns its verdict without a lookup. What the
        // name points to is judged later, as the localhost row in targets_data shows.
        QTest::newRow("https name") << "https://example.org/page" << true << true;
        QTest::newRow("http upper case") << "HTTP://Example.org/" << true << true;
        QTest::newRow("file") << "file:///etc/passwd" << false << false;
        QTest::newRow("ftp") << "ftp://example.org/x" << false << false;
        QTest::newRow("data") << "data:text/html,hi" << false << false;
        QTest::newRow("no host") << "https:///path" << false << false;
        QTest::newRow("relative") << "/etc/hostname" << false << false;
        QTest::newRow("loopback literal") << "http://127.0.0.1:8080/" << false << true;
        // QUrl::host() gives an IPv6 literal without its brackets, so the host can be parsed as an
        // address directly.
        QTest::newRow("ipv6 loopback literal") << "http://[::1]/" << false << true;
        QTest::newRow("private literal") << "https://192.168.0.1/" << false << false;
        QTest::newRow("metadata literal") << "http://169.254.169.254/latest" << false << false;
        QTest::newRow("mapped literal") << "http://[::ffff:10.0.0.1]/" << false << false;
        QTest::newRow("public literal") << "https://93.184.216.34/" << true << true;
    }

    void urls()
    {
        QFETCH(QString, url);
        QFETCH(bool, standard);
        QFETCH(bool, loopbackAllowed);
        QCOMPARE(FetchPolicy::standard().allowsUrl(QUrl(url)), standard);
        QCOMPARE(FetchPolicy::allowingLoopback().allowsUrl(QUrl(url)), loopbackAllowed);
    }

    // Names come from the hosts file only: no query leaves the machine.
    void targets_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("standard");
        QTest::addColumn<bool>("loopbackAllowed");
        // Unlike the literal rows, this one depends on the lookup: the name resolves to loopback,
        // so the two policies disagree.
        QTest::newRow("localhost name") << "http://localhost:9/x" << false << true;
        QTest::newRow("loopback literal") << "https://127.0.0.1:9/" << false << true;
        QTest::newRow("private literal") << "http://10.0.0.1/" << false << false;
        QTest::newRow("mapped literal") << "http://[::ffff:192.168.0.1]/" << false << false;
        QTest::newRow("file url") << "file:///etc/hostname" << false << false;
    }

    void targets()
    {
        QFETCH(QString, url);
        QFETCH(bool, standard);
        QFETCH(bool, loopbackAllowed);
        using morvex::test::waitTask;
        QCOMPARE(waitTask(checkFetchTarget(QUrl(url), FetchPolicy::standard())), standard);
        QCOMPARE(waitTask(checkFetchTarget(QUrl(url), FetchPolicy::allowingLoopback())),
                 loopbackAllowed);
    }

    // What an injected resolver answers decides; nothing is looked up or connected.
    void resolvedTargets_data()
    {
        QTest::addColumn<QStringList>("answer"); // {"never"}: no answer at all
        QTest::addColumn<FetchTarget::Verdict>("verdict");
        using V = FetchTarget::Verdict;
        QTest::newRow("public") << QStringList {"93.184.216.34"} << V::Allowed;
        // The addresses are later compared as a list, so this row also fixes that they keep the
        // resolver's order.
        QTest::newRow("public pair in order")
            << QStringList {"2001:db8::1", "93.184.216.34"} << V::Allowed;
        QTest::newRow("loopback") << QStringList {"127.0.0.1"} << V::Refused;
        QTest::newRow("private") << QStringList {"10.1.2.3"} << V::Refused;
        QTest::newRow("mapped private") << QStringList {"::ffff:192.168.0.1"} << V::Refused;
        QTest::newRow("link-local among public")
            << QStringList {"93.184.216.34", "169.254.169.254"} << V::Refused;
        QTest::newRow("unspecified") << QStringList {"0.0.0.0"} << V::Refused;
        // No addresses means Unresolved, not Refused: Refused is for names that did resolve, but
        // to something the policy forbids.
        QTest::newRow("empty answer") << QStringList {} << V::Unresolved;
        QTest::newRow("no answer in time") << QStringList {"never"} << V::Unresolved;
    }
    void resolvedTargets()
    {
        QFETCH(QStringList, answer);
        QFETCH(FetchTarget::Verdict, verdict);
        QStringList asked;
        std::function<void(QList<QHostAddress>)> late;
        const HostResolver resolver = [&](const QString &host, auto done) {
            asked << host;
            if (answer == QStringList {"never"}) {
                // Keeps the callback without calling it, which leaves the lookup pending until the
                // clock is moved.
                late = done;
                return;
            }
            QList<QHostAddress> addresses;
            for (const QString &a : answer)
                addresses << QHostAddress(a);
            done(addresses);
        };
        morvex::test::ManualScheduler clock;
        std::optional<FetchTarget> target;
        // The coroutine reaches its captures through this closure, so the lambda must stay a named
        // local that outlives the task.
        auto run = [&]() -> QCoro::Task<> {
            target = co_await resolveFetchTarget(QUrl("https://name.example/x"),
                                                 FetchPolicy::standard().withResolver(resolver),
                                                 clock, std::chrono::seconds(8));
        };
        // A QCoro task starts running at once. For rows whose resolver answers inside the call,
        // target must therefore be set by the time run() returns, with no event loop in between.
        auto running = run();
        if (late) {
            // One millisecond short of the 8 s limit nothing may be decided yet; the next advance
            // reaches 8000 ms and must end the wait.
            clock.advance(7'999);
            QVERIFY(!target);
            clock.advance(1);
            // The address is a public one on purpose: if the late answer counted, the verdict
            // would be Allowed instead of Unresolved.
            late({QHostAddress("93.184.216.34")}); // too late to count
        }
        QVERIFY(target);
        QCOMPARE(target->verdict, verdict);
        // Exactly one lookup, for the bare host without scheme or path.
        QCOMPARE(asked, QStringList {"name.example"});
        QStringList addresses;
        for (const QHostAddress &a : target->addresses)
            addresses << a.toString();
        // Any verdict but Allowed must hand out no addresses, not even the acceptable ones in a
        // mixed answer. Allowed rows are compared as text, so their literals must be written the
        // way QHostAddress::toString() prints them.
        QCOMPARE(addresses, verdict == FetchTarget::Verdict::Allowed ? answer : QStringList());
    }

    void mediaSources_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("ownOutgoing");
        QTest::addColumn<MediaSourceKind>("kind");
        using K = MediaSourceKind;
        QTest::newRow("peer https") << "https://files.example/a.png" << false << K::Remote;
        QTest::newRow("peer HTTP upper case") << "HTTP://files.example/a.png" << false << K::Remote;
        QTest::newRow("peer http without host") << "http:///a.png" << false << K::Inert;
        QTest::newRow("peer absolute path") << "/etc/hostname" << false << K::Inert;
        // Same path as the "own file in data folder" row; only the ownership flag differs, so a
        // peer cannot name a local file even inside our folders.
        QTest::newRow("peer path in our folder") << "/data/morvex/up/a.png" << false << K::Inert;
        QTest::newRow("peer file url") << "file:///etc/hostname" << false << K::Inert;
        QTest::newRow("peer unc share") << "\\\\host\\share\\x" << false << K::Inert;
        QTest::newRow("peer smb") << "smb://host/share/x" << false << K::Inert;
        QTest::newRow("own file in data folder") << "/data/morvex/up/a.png" << true << K::Local;
        QTest::newRow("own file in temp folder") << "/tmp/mvx/morvex_up_1.m4a" << true << K::Local;
        QTest::newRow("own path outside our folders") << "/etc/hostname" << true << K::Inert;
        // Resolves to /etc/hostname although the text starts with the folder, so the dot segments
        // must be dealt with before the folder is compared.
        QTest::newRow("own path escaping the folder")
            << "/data/morvex/../../etc/hostname" << true << K::Inert;
        // Shares the prefix "/data/morvex" as text, so the match has to end at a path separator.
        QTest::newRow("own path on a sibling folder") << "/data/morvex-other/a" << true << K::Inert;
        QTest::newRow("own folder itself") << "/data/morvex" << true << K::Inert;
        QTest::newRow("own file url") << "file:///data/morvex/up/a.png" << true << K::Inert;
        QTest::newRow("own relative path") << "up/a.png" << true << K::Inert;
        QTest::newRow("own unc path") << "//host/share/x" << true << K::Inert;
        QTest::newRow("own https") << "https://files.example/a.png" << true << K::Remote;
        QTest::newRow("empty") << "" << true << K::Inert;
    }

    void mediaSources()
    {
        QFETCH(QString, source);
        QFETCH(bool, ownOutgoing);
        QFETCH(MediaSourceKind, kind);
        // One folder is given with a trailing slash and one without; both forms must match the
        // files below them.
        const QStringList folders {QStringLiteral("/data/morvex"), QStringLiteral("/tmp/mvx/")};
        QCOMPARE(classifyMediaSource(source, ownOutgoing, folders), kind);
    }
};

QTEST_GUILESS_MAIN(TestFetchPolicy)
#include "tst_fetch_policy.moc"
