/*
 * Pins the exact XML text made by the stanza builder and its helpers for escaping and file names.
 * Most cases compare whole strings, so the order of elements and attributes is part of what is
 * checked, not just their presence. For encrypted messages a stub stands in behind the builder's
 * crypto callbacks: it records the plaintext it is handed and returns a numbered marker, which
 * lets a test check the hidden payload and the outer stanza separately. The builder's coroutines
 * are run to their end by awaitTask before anything is compared.
 */
#include "data/network/stanza_builder.h"
#include "manual_scheduler.h"
#include "wire_test_support.h"
#include "xmpp/xml_element.h"

#include <QCoroTask>
#include <QtTest>

using namespace morvex;

// Makes the two option structs usable as column types in the data tables, where addColumn and
// QFETCH need a metatype. The macro has to stay at global scope, outside any namespace.
Q_DECLARE_METATYPE(morvex::MessageOptions)
Q_DECLARE_METATYPE(morvex::EncryptOptions)

namespace {

// The expected strings below mostly spell out bob@localhost by hand, so changing this value means
// changing them too; the id is spliced in from the constant.
const QString peer = QStringLiteral("bob@localhost");
const QString id = QStringLiteral("7d7a6a4e-1b5c-4c7e-9d0e-3f2a1b0c9d8e");

// Deterministic stand-in for the OpenPGP service: records what it was asked to encrypt.
struct StubCrypto {
    QStringList calls; // "peer:<jid>" or "self"
    // Grows in step with calls: the plaintext at index n belongs to the call at index n.
    QStringList plaintexts;
    // Read when the builder asks, not when bind() runs, so a test may set it before or after
    // binding.
    bool hasKey = true;
    // Makes both encrypt callbacks throw before they record anything, so a failed attempt leaves
    // calls and plaintexts untouched.
    bool fail = false;

    // The callbacks capture this, so the stub must outlive the builder they are given to; the
    // tests declare it first for that reason to hold. They are coroutines that take their strings
    // by value, which keeps the arguments alive in the coroutine frame.
    StanzaCrypto bind()
    {
        StanzaCrypto c;
        c.encryptTo = [this](QString jid, QString plaintext) -> QCoro::Task<QString> {
            // Thrown inside a coroutine, so the error reaches the caller when the task is awaited
            // rather than at the call itself.
            if (fail)
                throw std::runtime_error("no key for " + jid.toStdString());
            calls << QStringLiteral("peer:") + jid;
            plaintexts << plaintext;
            // The call is already in the list here, so numbering starts at 1: the first result is
            // CIPHER1, which the expected stanzas below contain.
            co_return QStringLiteral("CIPHER%1").arg(calls.size());
        };
        c.encryptToSelf = [this](QString plaintext) -> QCoro::Task<QString> {
            if (fail)
                throw std::runtime_error("no own public key");
            calls << QStringLiteral("self");
            plaintexts << plaintext;
            co_return QStringLiteral("CIPHER%1").arg(calls.size());
        };
        c.hasOwnPrivateKey = [this] { return hasKey; };
        return c;
    }
};

} // namespace

// Qt Test runs the private slots as test cases, and a slot named like another with _data added
// supplies its rows. Renaming one of such a pair without the other leaves the test without its
// data.
class TestStanzaBuilder : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void escaping_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("attribute");
        // Element text and attribute values differ in the double quote alone: it becomes &quot; in
        // an attribute and stays as it is in text. The apostrophe is left unchanged in both, so
        // attributes have to be written within double quotes.
        QTest::newRow("markup") << "a<b>&c\"d'e"
                                << "a&lt;b&gt;&amp;c\"d'e"
                                << "a&lt;b&gt;&amp;c&quot;d'e";
        // Escaping is not idempotent: the ampersand of an existing entity is escaped again. A
        // value must therefore pass through exactly once, on its way into the XML.
        QTest::newRow("already escaped") << "&amp;"
                                         << "&amp;amp;"
                                         << "&amp;amp;";
        // NUL, 0x0B and 0x1F cannot appear in XML 1.0 even as character references, so they are
        // dropped. Tab, newline and carriage return are allowed and stay.
        QTest::newRow("controls removed")
            << QStringLiteral("a") + QChar(0) + QStringLiteral("b") + QChar(0xB) +
                QStringLiteral("c") + QChar(0x1F) + QStringLiteral("d\tе\n\r")
            << QString::fromUtf16(u"abcd\tе\n\r") << QString::fromUtf16(u"abcd\tе\n\r");
        QTest::newRow("non-characters removed") << QString::fromUtf16(u"x\uFFFEy\uFFFF") << "xy"
                                                << "xy";
        // The input is the code units D83D, D83D DC4B, DC4B, then "!". The first high surrogate is
        // followed by another high one and is dropped, the middle two form U+1F44B, and the last
        // low one has no partner left.
        QTest::newRow("lone surrogates removed, pairs kept")
            << QString::fromUtf16(u"\xD83D\U0001F44B\xDC4B!") << QString::fromUtf16(u"\U0001F44B!")
            << QString::fromUtf16(u"\U0001F44B!");
    }
    void escaping()
    {
        QFETCH(QString, input);
        QFETCH(QString, text);
        QFETCH(QString, attribute);
        QCOMPARE(escapeXml(input), text);
        QCOMPARE(escapeXmlAttr(input), attribute);
    }

    void fileNames_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "https://up.localhost/a/b/clip.mp4"
                               << "clip.mp4";
        // The query is cut off, and %20 and %22 turn into a space and a quote. The name can thus
        // hold characters that need escaping again when it becomes an attribute.
        QTest::newRow("percent-decoded") << "https://h/x/my%20file%22.pdf?x=1"
                                         << "my file\".pdf";
        // The last segment is taken before decoding. Decoding first would split at the new slash
        // and give "b.txt".
        QTest::newRow("encoded slash stays in the name") << "https://h/a%2Fb.txt"
                                                         << "a/b.txt";
        // With no last segment to use, the whole URL is returned unchanged instead of an empty
        // name; the next two rows expect the same fallback.
        QTest::newRow("trailing slash") << "https://h/dir/"
                                        << "https://h/dir/";
        QTest::newRow("no path") << "https://h"
                                 << "https://h";
        QTest::newRow("not a URI") << "http://[::1"
                                   << "http://[::1";
    }
    void fileNames()
    {
        QFETCH(QString, url);
        QFETCH(QString, name);
        QCOMPARE(fileName(url), name);
    }

    void plainForms_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<MessageOptions>("options");
        QTest::addColumn<QString>("expected");
        const QString head = QStringLiteral("<message to=\"bob@localhost\" type=\"chat\" id=\"") +
            id + QStringLiteral("\">");
        // Closes the plain stanzas: the origin id repeats the message id, and the receipt request
        // comes last. The restore variant below puts its mark between these two.
        const QString tail = QStringLiteral("<origin-id xmlns=\"urn:xmpp:sid:0\" id=\"") + id +
            QStringLiteral("\"/><request xmlns=\"urn:xmpp:receipts:0\"/></message>");
        const QString tailRestore = QStringLiteral("<origin-id xmlns=\"urn:xmpp:sid:0\" id=\"") +
            id +
            QStringLiteral("\"/><conversation-restore xmlns=\"urn:yourapp:conversation-delete:1\"/>"
                           "<request xmlns=\"urn:xmpp:receipts:0\"/></message>");

        QTest::newRow("text") << "hello <&> 👋" << MessageOptions {}
                              << head + "<body>hello &lt;&amp;&gt; 👋</body>" + tail;

        // An empty body gives no body element at all. The quotes and the ampersand in the URL
        // check attribute escaping, and an image gets no name attribute, unlike a file.
        MessageOptions image;
        image.attachmentUrl = QStringLiteral("https://up.localhost/p.png?a=1&b=\"2\"");
        image.attachmentMime = QStringLiteral("image/png");
        image.attachmentWidth = 640;
        image.attachmentHeight = 480;
        QTest::newRow("image without body") << "" << image
                                            << head +
                "<image url=\"https://up.localhost/p.png?a=1&amp;b=&quot;2&quot;\" "
                "xmlns=\"morvex:media\" mime=\"image/png\" width=\"640\" height=\"480\"/>" +
                tail;

        // A video is sent as a file element. Sizes of 0 and -5 are left out, and the name is the
        // decoded "clip 1.mp4" while the url attribute keeps its %20. In the plain form, media
        // stands before the body.
        MessageOptions video;
        video.attachmentUrl = QStringLiteral("https://up.localhost/x/clip%201.mp4");
        video.attachmentMime = QStringLiteral("video/mp4");
        video.attachmentWidth = 0;
        video.attachmentHeight = -5;
        QTest::newRow("video is a file with a name, no bad sizes") << "look" << video
                                                                   << head +
                "<file url=\"https://up.localhost/x/clip%201.mp4\" xmlns=\"morvex:media\" "
                "mime=\"video/mp4\" name=\"clip 1.mp4\"/><body>look</body>" +
                tail;

        // Without a MIME type the attachment falls back to a file element with no mime attribute.
        // Width and height are independent: a height of 10 is written although no width is set.
        MessageOptions noMime;
        noMime.attachmentUrl = QStringLiteral("https://up.localhost/doc.bin");
        noMime.attachmentHeight = 10;
        QTest::newRow("no mime") << "" << noMime
                                 << head +
                "<file url=\"https://up.localhost/doc.bin\" xmlns=\"morvex:media\" "
                "height=\"10\" name=\"doc.bin\"/>" +
                tail;

        MessageOptions emptyIds;
        emptyIds.replyToStanzaId = QString();
        emptyIds.editOfStanzaId = QString();
        QTest::newRow("empty reply and edit ids add nothing")
            << "x" << emptyIds << head + "<body>x</body>" + tail;

        // Fixes the order after the body: reply, replace, origin id, restore mark, receipt
        // request. The reply is addressed to the chat peer, and both ids are escaped as
        // attributes.
        MessageOptions all;
        all.replyToStanzaId = QStringLiteral("r\"1");
        all.editOfStanzaId = QStringLiteral("e<1>");
        all.restoreConversation = true;
        QTest::newRow("reply, correction, restore, ids escaped") << "fixed" << all
                                                                 << head +
                "<body>fixed</body><reply to=\"bob@localhost\" id=\"r&quot;1\" "
                "xmlns=\"urn:xmpp:message-reply:0\"/><replace id=\"e&lt;1&gt;\" "
                "xmlns=\"urn:xmpp:message-correct:0\"/>" +
                tailRestore;

        QTest::newRow("control characters stripped")
            << QStringLiteral("tab\tvt") + QChar(0xB) + QStringLiteral("nul") + QChar(0)
            << MessageOptions {} << head + QString::fromUtf16(u"<body>tab\tvtnul</body>") + tail;
    }
    void plainForms()
    {
        QFETCH(QString, body);
        QFETCH(MessageOptions, options);
        QFETCH(QString, expected);
        StubCrypto crypto;
        StanzaBuilder builder(crypto.bind());
        QCOMPARE(builder.plainMessage(peer, body, id, options), expected);
        // With encryption off, buildMessage must give the same text as plainMessage, and the check
        // below makes sure that it never turned to the crypto callbacks.
        QCOMPARE(test::awaitTask(builder.buildMessage(peer, body, id, false, options)), expected);
        QVERIFY(crypto.calls.isEmpty());
    }

    // Unescaped, this id would close the message tag early and add a second body. Parsing the
    // result shows that the id comes back character for character and that no extra child appears.
    // The crypto callbacks are left empty, as the plain form does not need them.
    void idsFromOutsideCannotAddMarkup()
    {
        const QString evil = QStringLiteral("x\"/><body>injected</body><a b=\"");
        const QString xml =
            StanzaBuilder(StanzaCrypto {}).plainMessage(peer, QStringLiteral("hi"), evil);
        const auto root = xmpp::XmlElement::parse(xml);
        QVERIFY(root);
        QCOMPARE(root->attribute(QStringLiteral("id")), evil);
        QCOMPARE(root->childElements().size(), qsizetype(3)); // body, origin-id, request
    }

    void encryptedForms_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<MessageOptions>("options");
        QTest::addColumn<EncryptOptions>("encryptOptions");
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("plaintext");
        QTest::addColumn<QString>("expected");

        // The expected plaintext: a signcrypt wrapper naming the recipient and the time, with the
        // real content inside payload.
        const QString sc =
            QStringLiteral("<signcrypt xmlns=\"urn:xmpp:openpgp:0\"><to jid=\"bob@localhost\"/>"
                           "<time stamp=\"1700000000\"/><payload>");
        const QString scEnd = QStringLiteral("</payload></signcrypt>");
        const QString req = QStringLiteral("<request xmlns=\"urn:xmpp:receipts:0\"/>");
        // Here the origin id comes first in the stanza, whereas the plain form puts it after the
        // content.
        const QString head = QStringLiteral("<message to=\"bob@localhost\" type=\"chat\" id=\"") +
            id + QStringLiteral("\"><origin-id xmlns=\"urn:xmpp:sid:0\" id=\"") + id +
            QStringLiteral("\"/>");
        const QString eme = QStringLiteral("<encryption xmlns=\"urn:xmpp:eme:0\"/>");
        const QString store = QStringLiteral("<store xmlns=\"urn:xmpp:hints\"/>");
        const QString cipher =
            QStringLiteral("<openpgp xmlns=\"urn:xmpp:openpgp:0\">CIPHER1</openpgp></message>");

        // The body and the receipt request travel inside the encrypted payload; the outer stanza
        // shows neither. The body is escaped there as well, since the plaintext is itself XML.
        QTest::newRow("to the peer")
            << "hi & bye" << MessageOptions {} << EncryptOptions {} << "peer:bob@localhost"
            << sc + "<body>hi &amp; bye</body>" + req + scEnd << head + eme + store + cipher;

        // A sender copy is encrypted to the own key, yet the payload still names the peer as
        // recipient. Media and reply go inside the payload, with media after the body, while the
        // sender-copy and restore marks stay readable outside.
        MessageOptions media;
        media.attachmentUrl = QStringLiteral("https://up.localhost/a.png");
        media.attachmentMime = QStringLiteral("image/png");
        media.replyToStanzaId = QStringLiteral("r1");
        media.restoreConversation = true;
        QTest::newRow("sender copy with media after the body")
            << "pic" << media << EncryptOptions {.senderCopy = true} << "self"
            << sc +
                "<body>pic</body><image url=\"https://up.localhost/a.png\" "
                "xmlns=\"morvex:media\" mime=\"image/png\"/><reply to=\"bob@localhost\" "
                "id=\"r1\" xmlns=\"urn:xmpp:message-reply:0\"/>" +
                req + scEnd
            << head +
                "<sender-copy xmlns=\"urn:morvex:sender-copy:0\"/>"
                "<conversation-restore xmlns=\"urn:yourapp:conversation-delete:1\"/>" +
                eme + store + cipher;

        // The replace element appears in the payload and again outside, between the encryption and
        // store elements, so the correction can be seen without decrypting. Self encryption alone
        // adds no sender-copy mark.
        MessageOptions edit;
        edit.editOfStanzaId = QStringLiteral("old-1");
        const QString replace =
            QStringLiteral("<replace id=\"old-1\" xmlns=\"urn:xmpp:message-correct:0\"/>");
        QTest::newRow("self correction carries replace twice")
            << "new" << edit << EncryptOptions {.selfEncrypt = true} << "self"
            << sc + "<body>new</body>" + replace + req + scEnd
            << head + eme + replace + store + cipher;
    }
    void encryptedForms()
    {
        QFETCH(QString, body);
        QFETCH(MessageOptions, options);
        QFETCH(EncryptOptions, encryptOptions);
        QFETCH(QString, call);
        QFETCH(QString, plaintext);
        QFETCH(QString, expected);
        StubCrypto crypto;
        // The clock stands at 999 ms past the second, so the expected stamp 1700000000 proves that
        // milliseconds are cut off; rounding would give 1700000001.
        test::ManualScheduler clock(1'700'000'000'999);
        StanzaBuilder builder(crypto.bind(), &clock);
        const QString xml =
            test::awaitTask(builder.encryptedMessage(peer, body, id, options, encryptOptions));
        // Comparing the whole list checks two things: the right key was chosen, and encryption ran
        // exactly once.
        QCOMPARE(crypto.calls, QStringList {call});
        QCOMPARE(crypto.plaintexts.value(0), plaintext);
        QCOMPARE(xml, expected);
    }

    // The quoted message must show up in the plaintext and nowhere in the outer stanza. Its stanza
    // id becomes the inner message id and its local id the inner origin id. The expected stamp
    // relies on the default start time of ManualScheduler.
    void encryptedForwardCarriesTheCopyInsideThePayload()
    {
        StubCrypto crypto;
        test::ManualScheduler clock;
        StanzaBuilder builder(crypto.bind(), &clock);
        MessageOptions options;
        options.forwarded = ForwardedCopy {.stanzaId = QStringLiteral("s1"),
                                           .localId = QStringLiteral("l1"),
                                           .body = QStringLiteral("quoted")};
        const QString xml =
            test::awaitTask(builder.encryptedMessage(peer, QStringLiteral("fyi"), id, options));
        QVERIFY(!xml.contains(QLatin1String("quoted")));
        QCOMPARE(
            crypto.plaintexts.value(0),
            QStringLiteral("<signcrypt xmlns=\"urn:xmpp:openpgp:0\"><to jid=\"bob@localhost\"/>"
                           "<time stamp=\"1700000000\"/><payload><body>fyi</body>"
                           "<forwarded xmlns=\"urn:xmpp:forward:0\"><message "
                           "xmlns=\"jabber:client\" type=\"chat\" id=\"s1\"><body>quoted</body>"
                           "<origin-id xmlns=\"urn:xmpp:sid:0\" id=\"l1\"/></message>"
                           "</forwarded><request xmlns=\"urn:xmpp:receipts:0\"/></payload>"
                           "</signcrypt>"));
    }

    // A message meant to be encrypted is never sent in clear.
    void encryptFailureNeverFallsBackToClearText_data()
    {
        QTest::addColumn<bool>("hasKey");
        QTest::addColumn<bool>("fail");
        // The stub's encryption would succeed in this row, so the refusal has to come from the
        // check for an own private key. In the next row the key is there and the encrypt callback
        // itself throws.
        QTest::newRow("no own key") << false << false;
        QTest::newRow("encryption raises") << true << true;
    }
    // On failure the caller must get an exception and no stanza, so there is nothing it could send
    // by mistake. Exactly one warning is logged, and it must not leak the body.
    void encryptFailureNeverFallsBackToClearText()
    {
        QFETCH(bool, hasKey);
        QFETCH(bool, fail);
        StubCrypto crypto;
        crypto.hasKey = hasKey;
        crypto.fail = fail;
        QStringList warnings;
        StanzaBuilder builder(crypto.bind(), nullptr,
                              [&](const QString &line) { warnings << line; });
        bool raised = false;
        try {
            test::awaitTask(builder.buildMessage(peer, QStringLiteral("TOPSECRET"), id, true));
        } catch (const std::exception &) {
            raised = true;
        }
        QVERIFY(raised);
        QCOMPARE(warnings.size(), 1);
        QVERIFY(warnings.first().startsWith(QLatin1String("[openpgp] encrypt failed")));
        QVERIFY(!warnings.first().contains(QLatin1String("TOPSECRET")));
    }

    void buildMessageEncryptsWhenAsked()
    {
        StubCrypto crypto;
        StanzaBuilder builder(crypto.bind());
        const QString xml =
            test::awaitTask(builder.buildMessage(peer, QStringLiteral("TOPSECRET"), id, true));
        QCOMPARE(crypto.calls, QStringList {QStringLiteral("peer:bob@localhost")});
        QVERIFY(xml.contains(QLatin1String("<openpgp")));
        QVERIFY(!xml.contains(QLatin1String("TOPSECRET")));
    }

    void timeStampIsWholeSeconds()
    {
        StubCrypto crypto;
        StanzaBuilder builder(crypto.bind()); // real clock
        test::awaitTask(builder.encryptedMessage(peer, QStringLiteral("x"), id));
        // The time element is inside the encrypted part, so it is read from the plaintext the stub
        // recorded, not from the returned stanza.
        const auto root = xmpp::XmlElement::parse(crypto.plaintexts.value(0));
        QVERIFY(root);
        const QString stamp =
            root->firstChild(QStringLiteral("time")).attribute(QStringLiteral("stamp"));
        // Ten digits mean seconds for present-day dates; a stamp in milliseconds would have
        // thirteen.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{10}$")).match(stamp).hasMatch(),
                 qPrintable(stamp));
    }

    // Unlike the plain form, a forward carries a store hint and no receipt request. The comment is
    // trimmed to "see this", and the reply inside the copy is addressed to the new recipient,
    // carol.
    void forwardForm()
    {
        ForwardedCopy copy;
        copy.stanzaId = QStringLiteral("srv\"<1>");
        copy.localId = QStringLiteral("loc-1");
        copy.body = QStringLiteral("original & text");
        copy.attachmentUrl = QStringLiteral("https://up.localhost/f.pdf");
        copy.attachmentMime = QStringLiteral("application/pdf");
        copy.replyToStanzaId = QStringLiteral("r-9");
        QCOMPARE(StanzaBuilder::forwardMessage(QStringLiteral("carol@localhost"), id,
                                               QStringLiteral("  see this  "), copy),
                 QStringLiteral("<message to=\"carol@localhost\" type=\"chat\" id=\"") + id +
                     "\"><body>see this</body><forwarded xmlns=\"urn:xmpp:forward:0\">"
                     "<message xmlns=\"jabber:client\" type=\"chat\" id=\"srv&quot;&lt;1&gt;\">"
                     "<body>original &amp; text</body><file url=\"https://up.localhost/f.pdf\" "
                     "xmlns=\"morvex:media\" mime=\"application/pdf\" name=\"f.pdf\"/>"
                     "<reply to=\"carol@localhost\" id=\"r-9\" "
                     "xmlns=\"urn:xmpp:message-reply:0\"/><origin-id xmlns=\"urn:xmpp:sid:0\" "
                     "id=\"loc-1\"/></message></forwarded><origin-id xmlns=\"urn:xmpp:sid:0\" "
                     "id=\"" +
                     id + "\"/><store xmlns=\"urn:xmpp:hints\"/></message>");

        // With no stanza id the copy's local id is used for the inner message id as well, so
        // "loc-2" appears twice. A comment of blanks counts as empty and gives no body element.
        ForwardedCopy bare;
        bare.localId = QStringLiteral("loc-2");
        QCOMPARE(
            StanzaBuilder::forwardMessage(peer, QStringLiteral("n1"), QStringLiteral("  "), bare),
            QStringLiteral("<message to=\"bob@localhost\" type=\"chat\" id=\"n1\">"
                           "<forwarded xmlns=\"urn:xmpp:forward:0\"><message "
                           "xmlns=\"jabber:client\" type=\"chat\" id=\"loc-2\"><origin-id "
                           "xmlns=\"urn:xmpp:sid:0\" id=\"loc-2\"/></message></forwarded>"
                           "<origin-id xmlns=\"urn:xmpp:sid:0\" id=\"n1\"/>"
                           "<store xmlns=\"urn:xmpp:hints\"/></message>"));
    }

    // The line breaks and two-space indents are part of the compared text, unlike in the other
    // stanzas, which are written without whitespace between elements. The target id is escaped in
    // both places where it appears.
    void retractionForm()
    {
        QCOMPARE(StanzaBuilder::retraction(peer, id, QStringLiteral("target\"1")),
                 QStringLiteral("<message to=\"bob@localhost\" type=\"chat\" id=\"") + id +
                     "\">\n"
                     "  <retract xmlns=\"urn:xmpp:message-retract:1\" id=\"target&quot;1\"/>\n"
                     "  <origin-id xmlns=\"urn:xmpp:sid:0\" id=\"target&quot;1\"/>\n"
                     "  <store xmlns=\"urn:xmpp:hints\"/>\n"
                     "</message>");
    }
};

// Starts the tests under a QCoreApplication, without a GUI. The moc file is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestStanzaBuilder)
#include "tst_stanza_builder.moc"
