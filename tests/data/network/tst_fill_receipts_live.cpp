#include "live_rig.h"

#include "data/local/store_error.h"
#include "data/network/stanzas/namespaces.h"

#include <QtTest>

#include <atomic>

using namespace morvex;
using namespace morvex::test;
using namespace std::chrono_literals;

namespace {

// Receipts that reached a client, by the id they confirm.
struct Receipts {
    QStringList ids;
    void attach(xmpp::Client &c)
    {
        QObject::connect(&c, &xmpp::Client::message, &c, [this](const xmpp::Message &m) {
            const xmpp::XmlElement r =
                m.element().firstChild(QStringLiteral("received"), QString(ns::receipts));
            if (!r.isNull())
                ids << r.attribute(QStringLiteral("id"));
        });
    }
};

// Numbered messages that ask for a receipt, ids r-1, r-2, ...
bool sendAsking(XmppService &s, const QString &to, int from, int last)
{
    for (int n = from; n <= last; ++n)
        if (!s.clientForTesting()->sendRaw(
                QStringLiteral("<message to=\"%1\" type=\"chat\" id=\"r-%2\"><body>%3</body>"
                               "<origin-id xmlns=\"urn:xmpp:sid:0\" id=\"r-%2\"/>"
                               "<request xmlns=\"%4\"/></message>")
                    .arg(to)
                    .arg(n)
                    .arg(numberedBody(n), QString(ns::receipts))))
            return false;
    return true;
}

QStringList receiptIds(int from, int last)
{
    QStringList out;
    for (int n = from; n <= last; ++n)
        out << QStringLiteral("r-%1").arg(n);
    return out;
}

} // namespace

// A message that asked for a receipt and could not be stored when it came gets its receipt
// once the archive fill has stored it, once, and not before.
class TestFillReceiptsLive : public QObject {
    Q_OBJECT

    ProsodyFixture fx;

private Q_SLOTS:
    void initTestCase() { QVERIFY(useTestServer(&fx)); }

    void filledMessagesGetTheirReceipts()
    {
        auto failing = std::make_shared<std::atomic<bool>>(false);
        Account a;
        Account b;
        a.tuneStore = [failing](ChatDatabaseOptions &o) {
            o.beforeCommitForTest = [failing]() {
                if (*failing)
                    throw StoreError(QStringLiteral("database or disk is full"));
            };
        };
        a.tuneService = [](XmppServiceOptions &o) { o.storeRetryInterval = 300ms; };
        const QString aJid = fx.createUser(QStringLiteral("fra"));
        const QString bJid = fx.createUser(QStringLiteral("frb"));
        QVERIFY(connectAccount(a, aJid, ProsodyFixture::passwordFor(aJid), fx.wssUrl()));
        QVERIFY(connectAccount(b, bJid, ProsodyFixture::passwordFor(bJid), fx.wssUrl()));
        XmppService &svc = *a.service;
        Receipts atB;
        atB.attach(*b.service->clientForTesting());

        // Stored as they come: answered as they come.
        QVERIFY(sendAsking(*b.service, aJid, 1, 3));
        QTRY_COMPARE_WITH_TIMEOUT(atB.ids, receiptIds(1, 3), 10000);

        // Not stored: no receipt yet.
        *failing = true;
        QVERIFY(sendAsking(*b.service, aJid, 4, 8));
        QTRY_VERIFY_WITH_TIMEOUT(svc.storageBlocked(), 10000);
        QTest::qWait(1000);
        QCOMPARE(atB.ids, receiptIds(1, 3));

        // The fill stores them from the archive; then each is answered once.
        *failing = false;
        QTRY_VERIFY_WITH_TIMEOUT(!svc.storageBlocked(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(rowsWith(a, bJid, numberedBody(8)).size(), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(atB.ids.size(), 8, 10000);
        QTest::qWait(1000);
        QStringList sorted = atB.ids;
        sorted.sort();
        QStringList expected = receiptIds(1, 8);
        expected.sort();
        QCOMPARE(sorted, expected);
    }
};

QTEST_GUILESS_MAIN(TestFillReceiptsLive)
#include "tst_fill_receipts_live.moc"
