// Encrypted stanzas through the real OpenPGP library, from one account's builder to another
// account's parser.
#include "crypto/open_pgp_service.h"
#include "data/local/chat_database.h"
#include "data/local/secret_store.h"
#include "data/network/stanza_builder.h"
#include "data/network/stanza_parser.h"
#include "temp_dir.h"
#include "wait_task.h"

#include <QtTest>

#include <memory>

using namespace morvex;
using morvex::test::waitTask;

namespace {

const QString kAlice = QStringLiteral("alice@localhost");
const QString kBob = QStringLiteral("bob@localhost");

struct Account {
    test::TempDir dir;
    InMemorySecretStore secrets;
    std::unique_ptr<ChatDatabase> db;
    std::unique_ptr<OpenPgpService> pgp;
    QString jid;

    explicit Account(const QString &j) : jid(j)
    {
        ChatDatabaseOptions options;
        options.secrets = &secrets;
        db = waitTask(ChatDatabase::open(dir.path(), QStringLiteral("morvex_v2_wire"), options));
        pgp = std::make_unique<OpenPgpService>(db.get());
        waitTask(pgp->ensureKey(jid, j.section(QLatin1Char('@'), 0, 0) + QStringLiteral("pass")));
    }
    ~Account()
    {
        pgp.reset();
        waitTask(db->close());
    }

    StanzaBuilder builder()
    {
        StanzaCrypto c;
        OpenPgpService *service = pgp.get();
        c.encryptTo = [service](QString peer, QString plaintext) {
            return service->encryptToAsync(peer, plaintext);
        };
        c.encryptToSelf = [service](QString plaintext) {
            return service->encryptToSelfAsync(plaintext);
        };
        c.hasOwnPrivateKey = [service] { return service->privateKey().has_value(); };
        return StanzaBuilder(c);
    }
    StanzaParser parser()
    {
        StanzaParserContext c;
        c.ownBareJid = jid;
        OpenPgpService *service = pgp.get();
        c.decrypt = [service](QString cipher, QString sender) {
            return service->decryptFromAsync(cipher, sender);
        };
        return StanzaParser(c);
    }
};

QString from(const QString &xml, const QString &sender)
{
    QString out = xml;
    return out.replace(0, int(qstrlen("<message")),
                       QStringLiteral("<message from=\"%1\"").arg(sender));
}

} // namespace

class TestWireOpenPgp : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        alice = std::make_unique<Account>(kAlice);
        bob = std::make_unique<Account>(kBob);
        alice->pgp->registerPeerKey(kBob, *bob->pgp->publicKey());
        bob->pgp->registerPeerKey(kAlice, *alice->pgp->publicKey());
    }
    void cleanupTestCase()
    {
        alice.reset();
        bob.reset();
    }

    void encryptedMessageReadsBack()
    {
        MessageOptions o;
        o.attachmentUrl = QStringLiteral("https://up.localhost/a&b.png");
        o.attachmentMime = QStringLiteral("image/png");
        o.replyToStanzaId = QStringLiteral("r-1");
        const QString body = QStringLiteral("hello <&> 👋");
        const QString xml =
            waitTask(alice->builder().buildMessage(kBob, body, QStringLiteral("id-1"), true, o));
        QVERIFY(!xml.contains(QLatin1String("hello")));
        const auto e = waitTask(bob->parser().fromMessage(from(xml, kAlice + "/desk")));
        QVERIFY(e);
        QCOMPARE(toString(e->type), toString(XmppEventType::message));
        QCOMPARE(e->peer, kAlice);
        QCOMPARE(e->body, body);
        QCOMPARE(e->stanzaId, QStringLiteral("id-1"));
        QCOMPARE(e->mediaUrl, o.attachmentUrl);
        QCOMPARE(e->replyToId, o.replyToStanzaId);
        QVERIFY(e->receiptRequested);
    }

    void encryptedCorrectionReadsBack()
    {
        MessageOptions o;
        o.editOfStanzaId = QStringLiteral("id-1");
        const QString xml = waitTask(alice->builder().encryptedMessage(
            kBob, QStringLiteral("fixed"), QStringLiteral("id-2"), o));
        const auto e = waitTask(bob->parser().fromMessage(from(xml, kAlice + "/desk")));
        QVERIFY(e);
        QCOMPARE(toString(e->type), toString(XmppEventType::edited));
        QCOMPARE(e->stanzaId, QStringLiteral("id-1"));
        QCOMPARE(e->originId, QStringLiteral("id-2"));
        QCOMPARE(e->body, QStringLiteral("fixed"));
    }

    // A sender copy is for our own devices: the peer cannot read it, and sent back by the peer
    // it does not pass as the peer's message.
    void senderCopyStaysOurs()
    {
        const QString xml = waitTask(alice->builder().encryptedMessage(
            kBob, QStringLiteral("pending"), QStringLiteral("id-3"), {},
            EncryptOptions {.senderCopy = true}));
        QVERIFY(!waitTask(bob->parser().fromMessage(from(xml, kAlice + "/desk"))));

        const QString carbon = QStringLiteral("<message from=\"alice@localhost\"><sent "
                                              "xmlns=\"urn:xmpp:carbons:2\"><forwarded "
                                              "xmlns=\"urn:xmpp:forward:0\">") +
            from(xml, kAlice + "/desk") + QStringLiteral("</forwarded></sent></message>");
        const auto own = waitTask(alice->parser().fromMessage(carbon));
        QVERIFY(own);
        QCOMPARE(own->body, QStringLiteral("pending"));
        QVERIFY(own->outgoing);
        QCOMPARE(own->peer, kBob);

        QString reflected = from(xml, kBob + "/phone");
        reflected.replace(QLatin1String("to=\"bob@localhost\""),
                          QLatin1String("to=\"alice@localhost\""));
        QVERIFY(!waitTask(alice->parser().fromMessage(reflected)));
    }

private:
    std::unique_ptr<Account> alice;
    std::unique_ptr<Account> bob;
};

QTEST_GUILESS_MAIN(TestWireOpenPgp)
#include "tst_wire_openpgp.moc"
