#include "manual_scheduler.h"
#include "scripted_xmpp_server.h"
#include "xmpp_test_util.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

using namespace morvex;
using test::ManualScheduler;
using xmpp::Client;

namespace {

// The ids of the message stanzas among the frames, in order.
QStringList messageIds(const QStringList &frames)
{
    static const QRegularExpression id(QStringLiteral("^<message [^>]*id=[\"']([^\"']+)[\"']"));
    QStringList out;
    for (const QString &frame : frames)
        if (const auto m = id.match(frame); m.hasMatch())
            out << m.captured(1);
    return out;
}

QStringList ids(int from, int to)
{
    QStringList out;
    for (int n = from; n <= to; ++n)
        out << QStringLiteral("m%1").arg(n);
    return out;
}

} // namespace

// The sending side of a resumption: the server's h in <resumed/> says what it already has; only
// what follows goes again, counted on from h, also when the queue comes back from the file after
// the program was gone.
class TestXmppResumeSend : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void resendsOnlyWhatTheServerLacks_data()
    {
        QTest::addColumn<int>("h");
        QTest::addColumn<bool>("restarted");
        for (bool restarted : {false, true}) {
            const char *how = restarted ? "after a restart" : "same process";
            QTest::addRow("none acknowledged, %s", how) << 0 << restarted;
            QTest::addRow("some acknowledged, %s", how) << 3 << restarted;
            QTest::addRow("all acknowledged, %s", how) << 5 << restarted;
        }
    }

    void resendsOnlyWhatTheServerLacks()
    {
        QFETCH(int, h);
        QFETCH(bool, restarted);
        test::TempDir dir;
        test::ScriptedXmppServer server;
        ManualScheduler clock;
        auto warnings = std::make_shared<QStringList>();
        auto makeClient = [&]() {
            auto logger = std::make_shared<xmpp::Logger>(
                [warnings](xmpp::Logger::Level level, const QString &line) {
                    if (level >= xmpp::Logger::Level::Warning)
                        warnings->append(line);
                },
                xmpp::Logger::Level::Debug);
            auto c = std::make_unique<Client>(QStringLiteral("localhost"), dir.path(),
                                              QStringLiteral("u@localhost/r"), logger,
                                              QStringLiteral("pw"), &clock);
            c->setEndpoint(server.url());
            c->setTreatPlainWebSocketAsSecure(true);
            return c;
        };

        auto client = makeClient();
        {
            QSignalSpy negotiated(client.get(), &Client::streamNegotiated);
            client->connect();
            QVERIFY(negotiated.wait(5000));
            QVERIFY(QTest::qWaitFor([&] { return client->isResumable(); }, 5000));
        }
        for (const QString &id : ids(1, 5))
            QVERIFY(client->sendRaw(
                QStringLiteral("<message to='p@localhost' type='chat' id='%1'><body>%1</body>"
                               "</message>")
                    .arg(id)));
        QTRY_COMPARE(messageIds(server.received), ids(1, 5));

        // The link goes (or the whole program: a new client reads the queue from the file).
        if (restarted) {
            client.reset();
            client = makeClient();
        } else {
            QSignalSpy st(client.get(), &Client::state);
            server.close();
            QTRY_VERIFY(!st.isEmpty());
            QCOMPARE(test::states(st).last(), Client::TransportState::ConnectionLost);
        }
        QCOMPARE(client->unackedMessageIds(), ids(1, 5));

        server.received.clear();
        server.resumeWithH = quint32(h);
        QSignalSpy acknowledged(client.get(), &Client::messageAcknowledged);
        QSignalSpy negotiated(client.get(), &Client::streamNegotiated);
        client->connect();
        QVERIFY(negotiated.wait(5000));
        QCOMPARE(negotiated.first().first().toBool(), true);
        // What the server has is confirmed, the rest goes again, once.
        QStringList confirmed;
        for (const QList<QVariant> &args : acknowledged)
            confirmed << args.first().toString();
        QCOMPARE(confirmed, ids(1, h));
        QTRY_COMPARE(messageIds(server.received), ids(h + 1, 5));
        QTest::qWait(100);
        QCOMPARE(messageIds(server.received), ids(h + 1, 5));
        QCOMPARE(client->unackedMessageIds(), ids(h + 1, 5));

        // Counted on from h: the server's count of everything confirms the rest.
        server.sendText(QStringLiteral("<a xmlns='urn:xmpp:sm:3' h='5'/>"));
        QTRY_VERIFY(client->unackedMessageIds().isEmpty());
        QCOMPARE(acknowledged.size(), 5);
        QVERIFY2(warnings->isEmpty(), qPrintable(warnings->join(QLatin1Char('|'))));
    }
};

QTEST_GUILESS_MAIN(TestXmppResumeSend)
#include "tst_xmpp_resume_send.moc"
