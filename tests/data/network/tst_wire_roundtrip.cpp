#include "data/network/stanza_builder.h"
#include "data/network/stanza_parser.h"
#include "manual_scheduler.h"
#include "wire_test_support.h"

#include <QtTest>

using namespace morvex;

namespace {

const QString alice = QStringLiteral("alice@localhost");
const QString bob = QStringLiteral("bob@localhost");

// A reversible stand-in for OpenPGP: the "cipher" is the plaintext behind a marker.
StanzaCrypto stubCrypto()
{
    StanzaCrypto c;
    c.encryptTo = [](QString, QString plaintext) -> QCoro::Task<QString> {
        co_return QStringLiteral("STUB:") + plaintext;
    };
    c.encryptToSelf = [](QString plaintext) -> QCoro::Task<QString> {
        co_return QStringLiteral("STUB:") + plaintext;
    };
    c.hasOwnPrivateKey = [] { return true; };
    return c;
}

StanzaParserContext receiver(const QString &own)
{
    StanzaParserContext c;
    c.ownBareJid = own;
    c.decrypt = [](QString cipher, QString) -> QCoro::Task<std::optional<QString>> {
        if (!cipher.startsWith(QLatin1String("STUB:")))
            co_return std::nullopt;
        co_return cipher.mid(5);
    };
    return c;
}

// What the server does on the way: stamp the sender.
QString delivered(const QString &xml, const QString &from)
{
    QString out = xml;
    return out.replace(0, int(qstrlen("<message")),
                       QStringLiteral("<message from=\"%1\"").arg(from));
}

enum class Form { Plain, Encrypted, SenderCopy, Forward, EncryptedForward, Retraction };

} // namespace

Q_DECLARE_METATYPE(Form)

class TestWireRoundTrip : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void roundTrip_data()
    {
        QTest::addColumn<Form>("form");
        QTest::addColumn<QString>("body");
        QTest::addColumn<MessageOptions>("options");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("target"); // expected stanzaId for edits

        MessageOptions media;
        media.attachmentUrl = QStringLiteral("https://up.localhost/a&b/\"q\"%20x.mp4?k=1&v=2");
        media.attachmentMime = QStringLiteral("video/mp4");
        media.attachmentWidth = 1920;
        media.attachmentHeight = 1080;
        media.replyToStanzaId = QStringLiteral("reply\"<1>");
        MessageOptions edit;
        edit.editOfStanzaId = QStringLiteral("old&1");

        const QString text = QStringLiteral("hello <&> \"quoted\" 'apos' 👋\n  line two  ");
        QTest::newRow("plain text") << Form::Plain << text << MessageOptions {} << "message"
                                    << "";
        QTest::newRow("plain media and reply") << Form::Plain << "" << media << "message"
                                               << "";
        QTest::newRow("plain correction") << Form::Plain << "fixed" << edit << "edited"
                                          << "old&1";
        QTest::newRow("encrypted text") << Form::Encrypted << text << MessageOptions {} << "message"
                                        << "";
        QTest::newRow("encrypted media") << Form::Encrypted << "caption" << media << "message"
                                         << "";
        QTest::newRow("encrypted correction") << Form::Encrypted << "fixed" << edit << "edited"
                                              << "old&1";
        QTest::newRow("sender copy") << Form::SenderCopy << text << MessageOptions {} << "message"
                                     << "";
    }
    void roundTrip()
    {
        QFETCH(Form, form);
        QFETCH(QString, body);
        QFETCH(MessageOptions, options);
        QFETCH(QString, type);
        QFETCH(QString, target);
        const QString id = QStringLiteral("4f1c7a52-8d0e-4c1b-9a3e-5b2d6c7e8f90");
        StanzaBuilder builder(stubCrypto());
        QString xml;
        if (form == Form::Plain)
            xml = builder.plainMessage(bob, body, id, options);
        else
            xml = test::awaitTask(builder.encryptedMessage(
                bob, body, id, options, EncryptOptions {.senderCopy = form == Form::SenderCopy}));

        StanzaParser parser(receiver(bob));
        const auto e = test::awaitTask(parser.fromMessage(delivered(xml, alice + "/desk")));
        QVERIFY(e);
        QCOMPARE(toString(e->type), QStringLiteral("XmppEventType.") + type);
        QCOMPARE(e->peer, alice);
        QCOMPARE(e->outgoing, false);
        QCOMPARE(e->originId, id);
        QCOMPARE(e->messageId, id);
        QCOMPARE(e->stanzaId, target.isEmpty() ? id : target);
        QCOMPARE(e->body, body.isEmpty() ? std::nullopt : std::optional<QString>(body));
        QCOMPARE(e->mediaUrl, options.attachmentUrl);
        QCOMPARE(e->mediaMime, options.attachmentMime);
        QCOMPARE(e->mediaWidth, options.attachmentWidth);
        QCOMPARE(e->mediaHeight, options.attachmentHeight);
        QCOMPARE(e->replyToId, options.replyToStanzaId);
        // Corrections are not acknowledged by receipts.
        QCOMPARE(e->receiptRequested, type == QLatin1String("message"));
        QCOMPARE(e->edited, type == QLatin1String("edited"));
    }

    void forwardArrivesAsANewMessage_data()
    {
        QTest::addColumn<bool>("encrypted");
        QTest::newRow("clear") << false;
        QTest::newRow("encrypted") << true;
    }
    void forwardArrivesAsANewMessage()
    {
        QFETCH(bool, encrypted);
        ForwardedCopy copy;
        copy.stanzaId = QStringLiteral("orig-stanza");
        copy.localId = QStringLiteral("orig-local");
        copy.from = QStringLiteral("carol@localhost");
        copy.body = QStringLiteral("the <original>");
        copy.attachmentUrl = QStringLiteral("https://up.localhost/p.png");
        copy.attachmentMime = QStringLiteral("image/png");
        const QString id = QStringLiteral("fwd-1");
        QString xml;
        if (encrypted) {
            MessageOptions o;
            o.forwarded = copy;
            xml = test::awaitTask(
                StanzaBuilder(stubCrypto()).encryptedMessage(bob, QStringLiteral("look"), id, o));
        } else {
            xml = StanzaBuilder::forwardMessage(bob, id, QStringLiteral(" look "), copy);
        }
        StanzaParser parser(receiver(bob));
        const auto e = test::awaitTask(parser.fromMessage(delivered(xml, alice + "/desk")));
        QVERIFY(e);
        QCOMPARE(toString(e->type), toString(XmppEventType::message));
        QCOMPARE(e->peer, alice);
        QCOMPARE(e->body, QStringLiteral("look"));
        QCOMPARE(e->forwardBody, QStringLiteral("the <original>"));
        // Named after its first sender, yet in the forwarder's conversation.
        QCOMPARE(e->forwardFromName, QStringLiteral("carol"));
        QCOMPARE(e->mediaUrl, copy.attachmentUrl);
        // The forward's own ids, never the original's: it must not merge into the original row.
        QCOMPARE(e->stanzaId, id);
        QCOMPARE(e->originId, id);
    }

    void retractionTargetsTheMessage()
    {
        const QString xml =
            StanzaBuilder::retraction(bob, QStringLiteral("new-uuid"), QStringLiteral("t\"&1"));
        StanzaParser parser(receiver(bob));
        const auto e = test::awaitTask(parser.fromMessage(delivered(xml, alice + "/desk")));
        QVERIFY(e);
        QCOMPARE(toString(e->type), toString(XmppEventType::retracted));
        QCOMPARE(e->peer, alice);
        QCOMPARE(e->stanzaId, QStringLiteral("t\"&1"));
    }

    // Our own sent stanza as a sent carbon on another device of ours.
    void ownCarbonOfEncryptedMessage()
    {
        const QString xml = test::awaitTask(
            StanzaBuilder(stubCrypto())
                .encryptedMessage(bob, QStringLiteral("from the desk"), QStringLiteral("c-1")));
        const QString carbon = QStringLiteral("<message from=\"alice@localhost\" "
                                              "to=\"alice@localhost/laptop\"><sent "
                                              "xmlns=\"urn:xmpp:carbons:2\"><forwarded "
                                              "xmlns=\"urn:xmpp:forward:0\">") +
            delivered(xml, alice + "/desk") + QStringLiteral("</forwarded></sent></message>");
        StanzaParser parser(receiver(alice));
        const auto e = test::awaitTask(parser.fromMessage(carbon));
        QVERIFY(e);
        QCOMPARE(toString(e->type), toString(XmppEventType::message));
        QCOMPARE(e->outgoing, true);
        QCOMPARE(e->peer, bob);
        QCOMPARE(e->body, QStringLiteral("from the desk"));
        QCOMPARE(e->originId, QStringLiteral("c-1"));
    }
};

QTEST_GUILESS_MAIN(TestWireRoundTrip)
#include "tst_wire_roundtrip.moc"
