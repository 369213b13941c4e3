/*
 * Drives the client against a scripted server on localhost that sends faulty, oversized or deeply
 * nested frames. The tests follow one path: point the client at the server's URL, attach spies,
 * connect, send a frame, then read the outcome from the recorded state and message signals. A
 * frame that breaks the stream must end it with a single state event, while a well-formed stanza
 * that is merely nested too deeply is dropped and the session goes on. Spies have to exist before
 * connect(), because they record only what is emitted after they are created.
 */
#include "scripted_xmpp_server.h"
#include "xmpp_test_util.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QtTest>

using namespace morvex;
using test::states;
using xmpp::Client;

// Faulty frames from a server close the stream with a state event; nothing crashes or hangs.
class TestXmppBadServer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each fault appears twice, once during negotiation and once in a running session, so six
    // faults give twelve rows.
    void badFrameClosesStream_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<bool>("binary");
        QTest::addColumn<bool>("duringNegotiation");
        // The body alone fills the limit, so the 54 bytes of markup around it push the frame over.
        const QString bigBody = QString(int(Client::kMaxFrameBytes), QLatin1Char('x'));
        // The entities grow tenfold at each step: a is 10 characters, b is 100 and c is 1000. The
        // expanded text stays far below the frame limit, so a size check alone would not stop this
        // frame.
        const QString bomb = QStringLiteral(
            "<!DOCTYPE m [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
            "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><message "
            "xmlns='jabber:client'><body>&c;</body></message>");
        for (bool during : {false, true}) {
            const char *phase = during ? "features" : "session";
            QTest::addRow("malformed/%s", phase)
                << QStringLiteral("<message xmlns='jabber:client'><body>open") << false << during;
            QTest::addRow("entity bomb/%s", phase) << bomb << false << during;
            QTest::addRow("oversized/%s", phase)
                << QStringLiteral("<message xmlns='jabber:client'><body>%1</body></message>")
                       .arg(bigBody)
                << false << during;
            // None of the 20000 elements is closed, so there is no complete stanza that could be
            // dropped on its own.
            QTest::addRow("deeply nested/%s", phase)
                << QStringLiteral("<a>").repeated(20000) << false << during;
            // The content is a valid stanza; only the frame type is wrong.
            QTest::addRow("binary/%s", phase) << QStringLiteral("<presence/>") << true << during;
            QTest::addRow("undeclared prefix/%s", phase)
                << QStringLiteral("<x:message/>") << false << during;
        }
    }

    void badFrameClosesStream()
    {
        QFETCH(QString, frame);
        QFETCH(bool, binary);
        QFETCH(bool, duringNegotiation);
        test::TempDir dir;
        test::ScriptedXmppServer server;
        // The faulty features have to be in place before connect(), since the client meets them
        // while it negotiates.
        if (duringNegotiation) {
            server.badFeatures = frame;
            server.badAsBinary = binary;
        }
        Client client(QStringLiteral("localhost"), dir.path(), QStringLiteral("u@localhost/r"),
                      nullptr, QStringLiteral("pw"));
        client.setEndpoint(server.url());
        client.setTreatPlainWebSocketAsSecure(true);
        QSignalSpy st(&client, &Client::state);
        QSignalSpy negotiated(&client, &Client::streamNegotiated);
        client.connect();
        // A session fault may be sent only once negotiation is over, or the row would test the
        // other phase.
        if (!duringNegotiation) {
            QVERIFY(negotiated.wait(5000));
            if (binary)
                server.sendBinary(frame.toUtf8());
            else
                server.sendText(frame);
        }
        // The same fault is reported differently by phase: before a session exists the attempt
        // failed, afterwards a connection was lost.
        const auto expected = duringNegotiation ? Client::TransportState::ConnectionFailed
                                                : Client::TransportState::ConnectionLost;
        QTRY_VERIFY_WITH_TIMEOUT(states(st).contains(expected), 10000);
        QVERIFY(!client.isSessionActive());
        // Still one negotiation in the session rows, so the client has not connected again by
        // itself.
        QCOMPARE(negotiated.count(), duringNegotiation ? 0 : 1);
        QCOMPARE(states(st).count(expected), 1);
    }

    // Any contact can make the server relay a deeply nested stanza: it costs that stanza only.
    void deeplyNestedStanzaIsDroppedAlone_data()
    {
        QTest::addColumn<QString>("stanza");
        QTest::addColumn<bool>("answered");
        // 30000 balanced pairs of 7 bytes make 210000 bytes. That is well-formed and below the
        // size limit, so depth is the only thing wrong.
        const QString deep =
            QStringLiteral("<a>").repeated(30000) + QStringLiteral("</a>").repeated(30000);
        QTest::newRow("message")
            << QStringLiteral(
                   "<message xmlns='jabber:client' from='x@localhost/r'><body>b</body>%1</message>")
                   .arg(deep)
            << false;
        QTest::newRow("presence")
            << QStringLiteral("<presence xmlns='jabber:client' from='x@localhost/r'>%1</presence>")
                   .arg(deep)
            << false;
        QTest::newRow("iq request")
            << QStringLiteral("<iq xmlns='jabber:client' type='get' id='deep-q' "
                              "from='x@localhost/r'><q xmlns='urn:x'>%1</q></iq>")
                   .arg(deep)
            << true;
        // The 64 nested elements sit inside the message, which makes 65 levels counting the
        // message itself.
        QTest::newRow("just over the limit")
            << QStringLiteral("<message xmlns='jabber:client' from='x@localhost/r'>%1</message>")
                   .arg(QStringLiteral("<a>").repeated(64) + QStringLiteral("</a>").repeated(64))
            << false;
    }
    // The deep stanza is followed at once by an ordinary message. Frames arrive in order, so when
    // "next" is the first and only message reported, the deep one was passed over and the stream
    // survived it.
    void deeplyNestedStanzaIsDroppedAlone()
    {
        QFETCH(QString, stanza);
        QFETCH(bool, answered);
        test::TempDir dir;
        test::ScriptedXmppServer server;
        Client client(QStringLiteral("localhost"), dir.path(), QStringLiteral("u@localhost/r"),
                      nullptr, QStringLiteral("pw"));
        client.setEndpoint(server.url());
        client.setTreatPlainWebSocketAsSecure(true);
        QSignalSpy st(&client, &Client::state);
        QSignalSpy negotiated(&client, &Client::streamNegotiated);
        QSignalSpy messages(&client, &Client::message);
        client.connect();
        QVERIFY(negotiated.wait(5000));
        server.sendText(stanza);
        server.sendText(QStringLiteral(
            "<message xmlns='jabber:client' from='x@localhost/r'><body>next</body></message>"));
        QVERIFY(messages.wait(5000));
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().first().value<xmpp::Message>().body(), QStringLiteral("next"));
        QVERIFY(client.isSessionActive());
        QVERIFY(!states(st).contains(Client::TransportState::ConnectionLost));
        // A dropped request still gets an error reply, so the asker is not left waiting. The reply
        // is found by the request's id among the frames the server received.
        if (answered)
            QTRY_VERIFY_WITH_TIMEOUT(server.received.filter(QStringLiteral("deep-q"))
                                         .join(QString())
                                         .contains(QStringLiteral("policy-violation")),
                                     5000);
    }

    // The counterpart to the oversized rows: 900 * 1024 gives 921600 characters in one attribute,
    // and the message must still be delivered.
    void largeFrameWithinLimitIsAccepted()
    {
        test::TempDir dir;
        test::ScriptedXmppServer server;
        Client client(QStringLiteral("localhost"), dir.path(), QStringLiteral("u@localhost/r"),
                      nullptr, QStringLiteral("pw"));
        client.setEndpoint(server.url());
        client.setTreatPlainWebSocketAsSecure(true);
        QSignalSpy negotiated(&client, &Client::streamNegotiated);
        QSignalSpy messages(&client, &Client::message);
        client.connect();
        QVERIFY(negotiated.wait(5000));
        const QString attr(900 * 1024, QLatin1Char('a'));
        server.sendText(
            QStringLiteral(
                "<message xmlns='jabber:client' from='x@localhost' a='%1'><body>b</body></message>")
                .arg(attr));
        QVERIFY(messages.wait(5000));
        QVERIFY(client.isSessionActive());
    }

    void plainRefusedOnInsecureTransport()
    {
        // Without the test flag ws:// is not secure: PLAIN is never tried.
        test::TempDir dir;
        test::ScriptedXmppServer server;
        Client client(QStringLiteral("localhost"), dir.path(), QStringLiteral("u@localhost/r"),
                      nullptr, QStringLiteral("pw"));
        client.setEndpoint(server.url());
        QSignalSpy st(&client, &Client::state);
        QSignalSpy failed(&client, &Client::failedAuthentication);
        client.connect();
        QTRY_VERIFY_WITH_TIMEOUT(states(st).contains(Client::TransportState::ConnectionFailed),
                                 5000);
        // One report with this text means that no mechanism was tried and rejected; none was left
        // to try.
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.first().first().toString(),
                 QStringLiteral("no usable authentication mechanism"));
    }
};

QTEST_GUILESS_MAIN(TestXmppBadServer)
#include "tst_xmpp_bad_server.moc"
