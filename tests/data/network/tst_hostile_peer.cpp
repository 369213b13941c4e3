// An account against a scripted hostile contact on the test server: what any contact can send
// must neither knock the session offline nor be stored without bound.
#include "service_fixture.h"

#include "prosody_fixture.h"
#include "xmpp/stanza.h"

#include <QElapsedTimer>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;

namespace {

template<typename Pred> bool eventually(Pred pred, int timeoutMs = 15000)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QTest::qWait(50);
    }
    return true;
}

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

bool sawState(const QSignalSpy &states, XmppEventType type)
{
    for (const QList<QVariant> &args : states)
        if (args.at(0).value<XmppEvent>().type == type)
            return true;
    return false;
}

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
    static QList<ChatMessage> rowsWith(Account &a, const QString &peer, const QString &body)
    {
        QList<ChatMessage> out;
        for (const ChatMessage &m : waitTask(a.db->getMessages(peer, 50)))
            if (m.body == body)
                out << m;
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        qRegisterMetaType<XmppEvent>();
        QVERIFY(ProsodyFixture::available());
        fx = ProsodyFixture::fromEnvironment();
        QVERIFY(addTestCaToDefaultSslConfiguration(fx.caFile()));
    }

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
};

QTEST_GUILESS_MAIN(TestHostilePeer)
#include "tst_hostile_peer.moc"
