// An account against a scripted hostile contact on the test server: what any contact can send
// must neither knock the session offline nor be stored without bound.
#include "live_rig.h"

#include "black_hole_proxy.h"
#include "prosody_fixture.h"
#include "xmpp/stanza.h"

#include <QElapsedTimer>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;

namespace {

// A bare client of the test server that writes whatever frame the test wants.
struct Peer {
    TempDir dir;
    QString jid;
    std::unique_ptr<xmpp::Client> client;

    Peer(const ProsodyFixture &fx, const QString &prefix) : jid(fx.createUser(prefix))
    {
        client =
            std::make_unique<xmpp::Client>(fx.domain(), dir.path(), jid + QStringLiteral("/script"),
                                           nullptr, ProsodyFixture::passwordFor(jid));
        client->setEndpoint(fx.wssUrl());
    }
    bool connect()
    {
        QSignalSpy negotiated(client.get(), &xmpp::Client::streamNegotiated);
        client->connect();
        return negotiated.wait(10000);
    }
    ~Peer() { waitTask(client->disconnect()); }
};

} // namespace

class TestHostilePeer : public QObject {
    Q_OBJECT

    ProsodyFixture fx;

    // Ours, signed in and with a conversation with the peer.
    bool online(Account &a, const QString &jid, const QString &peer)
    {
        a.openStore(jid);
        ChatSession s;
        s.remoteJid = peer;
        waitTask(a.db->upsertSession(s));
        return connectAccount(a, jid, ProsodyFixture::passwordFor(jid), fx.wssUrl());
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(useTestServer(&fx)); }

    void deeplyNestedStanzaIsDroppedAlone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("depth");
        for (const char *kind : {"message", "presence"})
            for (int depth : {100, 10'000, 30'000})
                QTest::addRow("%s/%d", kind, depth) << QString::fromLatin1(kind) << depth;
    }
    void deeplyNestedStanzaIsDroppedAlone()
    {
        QFETCH(QString, kind);
        QFETCH(int, depth);
        const QString me = fx.createUser(QStringLiteral("deep"));
        Peer peer(fx, QStringLiteral("nester"));
        Account a;
        QVERIFY(online(a, me, peer.jid));
        QVERIFY(peer.connect());
        QSignalSpy states(a.service.get(), &XmppService::state);

        const QString inner =
            QStringLiteral("<a>").repeated(depth) + QStringLiteral("</a>").repeated(depth);
        const QString frame = kind == QLatin1String("message")
            ? QStringLiteral("<message xmlns='jabber:client' to='%1' type='chat' id='deep-1'>"
                             "<body>deep</body><x xmlns='urn:example:deep'>%2</x></message>")
                  .arg(me, inner)
            : QStringLiteral("<presence xmlns='jabber:client' to='%1'><status>s</status>"
                             "<x xmlns='urn:example:deep'>%2</x></presence>")
                  .arg(me, inner);
        peer.client->sendFrameForTesting(frame);
        if (depth == 100) {
            // Well within what the server passes on: it reaches us and goes no further.
            QVERIFY(eventually([&] {
                return a.log.lines->join(QLatin1Char('\n'))
                    .contains(QStringLiteral("stanza over the parser's limits dropped"));
            }));
        }
        QTest::qWait(500);
        // Whatever the server made of it, the sender may have lost its stream; ours stays.
        if (!peer.client->isSessionActive())
            QVERIFY(peer.connect());
        const QString after = QStringLiteral("after the deep one");
        QVERIFY(peer.client->sendRaw(
            QStringLiteral("<message to='%1' type='chat' id='after-1'><body>%2</body></message>")
                .arg(me, after)));
        QVERIFY(eventually([&] { return rowsWith(a, peer.jid, after).size() == 1; }));
        QVERIFY(rowsWith(a, peer.jid, QStringLiteral("deep")).isEmpty());
        QVERIFY(a.service->sessionReady());
        QVERIFY(!sawState(states, XmppEventType::disconnected));
    }

    // Frames whose reading costs more than their length (attributes checked pair by pair,
    // names looked up among every declaration in scope, very long names) are refused by the
    // limits as they are read: the stanza goes, the session and the next message stay.
    void attributeFloodIsDroppedAlone_data()
    {
        QTest::addColumn<QString>("extension");
        QString many;
        for (int i = 0; i < 256; ++i)
            many += QStringLiteral(" a%1=''").arg(i);
        QTest::newRow("many elements of 256 attributes")
            << QStringLiteral("<x xmlns='urn:example:flood'>%1</x>")
                   .arg(QStringLiteral("<y%1/>").arg(many).repeated(90));
        // Each declaration used where it is made, so that the server passes it on.
        QString nested;
        for (int level = 0; level < 10; ++level) {
            nested += QStringLiteral("<a");
            for (int i = 0; i < 20; ++i)
                nested += QStringLiteral(" xmlns:p%1_%2='urn:example:%1:%2' p%1_%2:x='1'")
                              .arg(level)
                              .arg(i);
            nested += QLatin1Char('>');
        }
        QTest::newRow("namespace declarations in scope")
            << QStringLiteral("<x xmlns='urn:example:flood'>%1%2</x>")
                   .arg(nested, QStringLiteral("</a>").repeated(10));
        QTest::newRow("a long name")
            << QStringLiteral("<x xmlns='urn:example:flood'><%1/></x>").arg(QString(4000, u'n'));
        QString attributes;
        for (int i = 0; i < 20'000; ++i)
            attributes += QStringLiteral(" a%1=''").arg(i);
        QTest::newRow("one element of 20,000 attributes")
            << QStringLiteral("<x xmlns='urn:example:flood'%1/>").arg(attributes);
    }
    void attributeFloodIsDroppedAlone()
    {
        QFETCH(QString, extension);
        const QString me = fx.createUser(QStringLiteral("attrs"));
        Peer peer(fx, QStringLiteral("flooder"));
        Account a;
        QVERIFY(online(a, me, peer.jid));
        QVERIFY(peer.connect());
        QSignalSpy states(a.service.get(), &XmppService::state);
        peer.client->sendFrameForTesting(
            QStringLiteral("<message xmlns='jabber:client' to='%1' type='chat' id='flood-1'>"
                           "<body>flood</body>%2</message>")
                .arg(me, extension));
        QVERIFY(eventually([&] {
            return a.log.lines->join(QLatin1Char('\n'))
                .contains(QStringLiteral("stanza over the parser's limits dropped"));
        }));
        if (!peer.client->isSessionActive())
            QVERIFY(peer.connect());
        const QString after = QStringLiteral("after the flood");
        QVERIFY(peer.client->sendRaw(
            QStringLiteral("<message to='%1' type='chat' id='after-2'><body>%2</body></message>")
                .arg(me, after)));
        QVERIFY(eventually([&] { return rowsWith(a, peer.jid, after).size() == 1; }));
        QVERIFY(rowsWith(a, peer.jid, QStringLiteral("flood")).isEmpty());
        QVERIFY(a.service->sessionReady());
        QVERIFY(!sawState(states, XmppEventType::disconnected));
    }

    // What a contact writes about itself is kept to a bound; its messages stay whole, and the
    // conversation list shows the start of them.
    void longPeerTextIsBounded()
    {
        const QString me = fx.createUser(QStringLiteral("long"));
        Peer peer(fx, QStringLiteral("talker"));
        Account a;
        QVERIFY(online(a, me, peer.jid));
        QVERIFY(peer.connect());
        const QString status(5000, QLatin1Char('s'));
        QVERIFY(peer.client->sendRaw(
            QStringLiteral("<presence to='%1'><status>%2</status><xstatus xmlns='morvex:xstatus' "
                           "id='x1' desc='%2'/></presence>")
                .arg(me, status)));
        const QString body = QStringLiteral("\U0001F600").repeated(5000); // 10,000 units
        QVERIFY(peer.client->sendRaw(
            QStringLiteral("<message to='%1' type='chat' id='long-1'><body>%2</body></message>")
                .arg(me, body)));
        QVERIFY(eventually([&] { return rowsWith(a, peer.jid, body).size() == 1; }));
        QVERIFY(eventually([&] {
            const auto s = waitTask(a.db->getSession(peer.jid));
            return s && s->statusText && s->statusText->size() == 1024;
        }));
        const auto session = waitTask(a.db->getSession(peer.jid));
        QCOMPARE(session->xstatusDesc.value_or(QString()).size(), 1024);
        QCOMPARE(*session->lastMessage, QStringLiteral("\U0001F600").repeated(100));
    }

    // A sender can write a stanza-id "by" us in front of the one our server adds, naming a
    // message of another conversation: only our server's id is taken.
    void forgedStanzaIdIsNotTaken()
    {
        const QString me = fx.createUser(QStringLiteral("sid"));
        Peer mallory(fx, QStringLiteral("forger"));
        Peer carol(fx, QStringLiteral("honest"));
        Account a;
        QVERIFY(online(a, me, mallory.jid));
        QVERIFY(mallory.connect());
        QVERIFY(carol.connect());
        QVERIFY(carol.client->sendRaw(
            QStringLiteral("<message to='%1' type='chat' id='c-1'><body>from carol</body>"
                           "</message>")
                .arg(me)));
        QVERIFY(eventually(
            [&] { return rowsWith(a, carol.jid, QStringLiteral("from carol")).size() == 1; }));
        const QString carols =
            *rowsWith(a, carol.jid, QStringLiteral("from carol")).first().stanzaId;
        QVERIFY(!carols.isEmpty());
        QVERIFY(carols != QLatin1String("c-1")); // the server's id, not the sender's

        QVERIFY(mallory.client->sendRaw(
            QStringLiteral("<message to='%1' type='chat' id='m-1'><body>forged</body>"
                           "<stanza-id xmlns='urn:xmpp:sid:0' by='%1' id='%2'/></message>")
                .arg(me, carols)));
        QVERIFY(eventually(
            [&] { return rowsWith(a, mallory.jid, QStringLiteral("forged")).size() == 1; }));
        const ChatMessage forged = rowsWith(a, mallory.jid, QStringLiteral("forged")).first();
        QVERIFY(forged.stanzaId && !forged.stanzaId->isEmpty());
        QVERIFY(*forged.stanzaId != carols);
        // Carol's message is untouched.
        QCOMPARE(waitTask(a.db->getByStanzaId(carols))->body, QStringLiteral("from carol"));
    }

    // A request's reply counts only from whom it went to: another contact that copies the id
    // answers nothing. And the request ends when the connection drops, not at its limit.
    void requestTakesItsReplyOnlyFromItsAddressee()
    {
        const QString me = fx.createUser(QStringLiteral("iqa"));
        Peer silent(fx, QStringLiteral("iqsilent"));
        BlackHoleProxy proxy(quint16(fx.httpsPort()));
        silent.client->setEndpoint(
            QUrl(QStringLiteral("wss://localhost:%1/xmpp-websocket").arg(proxy.port())));
        Peer forger(fx, QStringLiteral("iqforger"));
        Account a;
        QVERIFY(online(a, me, forger.jid));
        QVERIFY(silent.connect());
        QVERIFY(forger.connect());
        proxy.blackHole();

        const QString id = QStringLiteral("raw-1");
        std::optional<std::optional<xmpp::XmlElement>> reply;
        auto ask = [](XmppService *service, QString xml, QString id,
                      std::optional<std::optional<xmpp::XmlElement>> *out) -> QCoro::Task<void> {
            *out = co_await service->sendRawIq(xml, id, std::chrono::seconds(60));
        };
        auto asking = ask(a.service.get(),
                          QStringLiteral("<iq type='get' id='%1' to='%2'><ping "
                                         "xmlns='urn:xmpp:ping'/></iq>")
                              .arg(id, silent.client->boundJid()),
                          id, &reply);
        QTest::qWait(300);
        QVERIFY(forger.client->sendRaw(QStringLiteral("<iq type='result' id='%1' to='%2'/>")
                                           .arg(id, a.service->clientForTesting()->boundJid())));
        QTest::qWait(1000);
        QVERIFY(!reply.has_value());

        a.service->clientForTesting()->abortTransportForTesting();
        QTRY_VERIFY_WITH_TIMEOUT(reply.has_value(), 15000);
        QVERIFY(!reply->has_value());
    }
};

QTEST_GUILESS_MAIN(TestHostilePeer)
#include "tst_hostile_peer.moc"
