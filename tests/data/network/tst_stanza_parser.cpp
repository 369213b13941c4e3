/*
 * Feeds XML text, parsed elements and fixture files to StanzaParser and to the openpgp, delay,
 * archive and status readers, and checks the events and values that come back. Messages go through
 * one of the two parse overloads, which build a parser around a StubDecrypt, wait for its task and
 * return the event or let its exception through. Fixture events are compared as compact JSON made
 * by toJson and show, where a missing event becomes "null". A table function adds its columns and
 * then its rows, and the test function it belongs to runs once per row. Decryption is simulated,
 * so encrypted cases need no keys.
 */
#include "build_paths.h"
#include "data/network/stanza_parser.h"
#include "data/network/stanzas/archive.h"
#include "data/network/stanzas/delay.h"
#include "data/network/stanzas/openpgp.h"
#include "wire_test_support.h"
#include "xmpp/stanza.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace morvex;

namespace {

const QString own = QStringLiteral("alice@localhost");

// Deterministic decryption: "STUB:<plaintext>" decrypts, anything else has no key.
struct StubDecrypt {
    // Senders in the order the parser asked for decryption. An empty list proves that the callback
    // was not reached, and the length tells how often it was.
    QStringList senders;
    // The callback captures this, so the stub has to outlive the parser and the awaited task. Both
    // parse overloads meet that by declaring their local stub before the parser.
    StanzaParserContext context()
    {
        StanzaParserContext c;
        c.ownBareJid = own;
        // Cipher and sender are taken by value because the lambda is a coroutine: its frame then
        // owns the strings instead of referring to the caller's.
        c.decrypt = [this](QString cipher, QString sender) -> QCoro::Task<std::optional<QString>> {
            // Recorded before the prefix is looked at, so an attempt that ends without a key
            // counts too. decryptGetsTheSender depends on this, since its cipher has no "STUB:"
            // prefix.
            senders << sender;
            if (!cipher.startsWith(QLatin1String("STUB:")))
                co_return std::nullopt;
            // Drops the five characters of "STUB:", so "STUB:<body>x</body>" yields
            // "<body>x</body>". A bare "STUB:" would yield an empty text, which is still a
            // successful decryption.
            co_return cipher.mid(5);
        };
        return c;
    }
};

// Writes present values only: an empty optional or a false flag leaves its key out. A fixture must
// therefore omit such keys, because an explicit null or false in the .json would not match.
QJsonObject toJson(const XmppEvent &e)
{
    QJsonObject o;
    // Cuts the leading "XmppEventType." by its length, so the fixtures hold the bare enumerator
    // name.
    o.insert(QStringLiteral("type"), toString(e.type).mid(int(qstrlen("XmppEventType."))));
    // Tests for presence, not for content: a value that is present but empty is written as "" and
    // stays distinct from a missing one.
    auto text = [&](const char *key, const std::optional<QString> &v) {
        if (v)
            o.insert(QLatin1String(key), *v);
    };
    // The generic parameter accepts optionals of different number types. Presence decides here as
    // well, so a present 0 is written. JSON numbers are doubles, which hold integers exactly up to
    // 2^53, far beyond a timestamp in milliseconds.
    auto number = [&](const char *key, auto v) {
        if (v)
            o.insert(QLatin1String(key), double(*v));
    };
    auto flag = [&](const char *key, bool v) {
        if (v)
            o.insert(QLatin1String(key), true);
    };
    text("peer", e.peer);
    text("body", e.body);
    text("stanzaId", e.stanzaId);
    text("originId", e.originId);
    text("messageId", e.messageId);
    text("replyToId", e.replyToId);
    text("mediaUrl", e.mediaUrl);
    text("mediaMime", e.mediaMime);
    number("mediaWidth", e.mediaWidth);
    number("mediaHeight", e.mediaHeight);
    text("archiveId", e.archiveId);
    flag("available", e.available);
    flag("outgoing", e.outgoing);
    flag("edited", e.edited);
    number("timestamp", e.timestamp);
    flag("fromArchive", e.fromArchive);
    flag("receiptRequested", e.receiptRequested);
    text("forwardFromName", e.forwardFromName);
    text("forwardFromChat", e.forwardFromChat);
    text("forwardBody", e.forwardBody);
    number("deletedAt", e.deletedAt);
    number("revision", e.revision);
    return o;
}

// Text instead of JSON values lets QCOMPARE print both sides when they differ. QJsonObject keeps
// its keys sorted, so the order of keys in a fixture does not matter. Whatever is not an object is
// shown as "null".
QString show(const QJsonValue &v)
{
    if (v.isObject())
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    return QStringLiteral("null");
}

// Pass a stub to inspect the senders afterwards; without one a local stub serves for the call. A
// StanzaParseError leaves through awaitTask, which the tests for malformed input rely on.
std::optional<XmppEvent> parse(const QString &xml, StubDecrypt *decrypt = nullptr)
{
    StubDecrypt local;
    StanzaParser parser((decrypt ? decrypt : &local)->context());
    return test::awaitTask(parser.fromMessage(xml));
}

// The same path for a stanza that is already an element tree, so a test can set its result against
// that of the text overload.
std::optional<XmppEvent> parse(const xmpp::XmlElement &stanza)
{
    StubDecrypt local;
    StanzaParser parser(local.context());
    return test::awaitTask(parser.fromMessage(stanza));
}

// Puts the chain of <a> elements beside the body, inside the message. The deepest element is
// therefore at level depth + 1, counting the message as level 1.
QString nested(int depth)
{
    QString xml = QStringLiteral("<message from=\"bob@localhost\"><body>x</body>");
    for (int i = 0; i < depth; ++i)
        xml += QStringLiteral("<a>");
    for (int i = 0; i < depth; ++i)
        xml += QStringLiteral("</a>");
    return xml + QStringLiteral("</message>");
}

} // namespace

class TestStanzaParser : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Every tests/fixtures/stanzas/<name>.xml against <name>.json (null: no event).
    void fixtures_data()
    {
        QTest::addColumn<QString>("xmlPath");
        QTest::addColumn<QString>("jsonPath");
        const QDir dir(morvex::test::besideProgram(MORVEX_STANZA_FIXTURES));
        const QStringList files = dir.entryList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name);
        // A wrong or empty fixture directory fails here instead of leaving the test without rows
        // to check.
        QVERIFY(!files.isEmpty());
        for (const QString &f : files) {
            // Removes the four characters of ".xml". The rest names the row and, with ".json"
            // added, the expected result.
            const QString base = f.chopped(4);
            QTest::newRow(qPrintable(base))
                << dir.filePath(f) << dir.filePath(base + QStringLiteral(".json"));
        }
    }
    void fixtures()
    {
        QFETCH(QString, xmlPath);
        QFETCH(QString, jsonPath);
        QFile xmlFile(xmlPath);
        QFile jsonFile(jsonPath);
        QVERIFY(xmlFile.open(QIODevice::ReadOnly));
        // Each .xml needs its .json, even when no event is expected; the message names the path
        // that could not be opened.
        QVERIFY2(jsonFile.open(QIODevice::ReadOnly), qPrintable(jsonPath));
        const QJsonDocument expected = QJsonDocument::fromJson(jsonFile.readAll());
        const auto event = parse(QString::fromUtf8(xmlFile.readAll()));
        const QJsonValue actual = event ? QJsonValue(toJson(*event)) : QJsonValue();
        // A bare null in the .json is not an object, so it turns into the null value, just as a
        // missing event does on the other side.
        const QJsonValue want = expected.isObject() ? QJsonValue(expected.object()) : QJsonValue();
        QCOMPARE(show(actual), show(want));
    }

    // The service hands over the stanzas the client read; they read the same as their text.
    void fixturesThroughClientLayer_data() { fixtures_data(); }
    void fixturesThroughClientLayer()
    {
        QFETCH(QString, xmlPath);
        QFile xmlFile(xmlPath);
        QVERIFY(xmlFile.open(QIODevice::ReadOnly));
        const QString xml = QString::fromUtf8(xmlFile.readAll());
        const auto direct = parse(xml);
        const auto message = xmpp::Message::fromXml(xml);
        // Some fixtures are rejected by Message::fromXml and so have no element to relay. QSKIP
        // leaves just the current row, and the remaining rows still run.
        if (!message)
            QSKIP("not a client-namespace message");
        const auto relayed = parse(message->element());
        // Both sides may be missing, and then both show "null". One event without the other is a
        // mismatch.
        QCOMPARE(show(relayed ? QJsonValue(toJson(*relayed)) : QJsonValue()),
                 show(direct ? QJsonValue(toJson(*direct)) : QJsonValue()));
    }

    // With a from, the callback gets the bare address in lower case. Without one it gets the to
    // exactly as written, with capitals and resource kept: "Alice@LocalHost/d" arrives unchanged.
    void decryptGetsTheSender_data()
    {
        QTest::addColumn<QString>("attrs");
        QTest::addColumn<QString>("sender");
        QTest::newRow("bare from") << "from=\"Bob@LocalHost/phone\" to=\"alice@localhost/d\""
                                   << "bob@localhost";
        QTest::newRow("no from: the to as written") << "to=\"Alice@LocalHost/d\""
                                                    << "Alice@LocalHost/d";
    }
    void decryptGetsTheSender()
    {
        QFETCH(QString, attrs);
        QFETCH(QString, sender);
        StubDecrypt decrypt;
        // The event is ignored on purpose: " X " cannot be decrypted by the stub, and what counts
        // is the address recorded on the way.
        parse(QStringLiteral("<message %1><openpgp xmlns=\"urn:xmpp:openpgp:0\"> X </openpgp>"
                             "</message>")
                  .arg(attrs),
              &decrypt);
        // Comparing with a list of one entry also proves that a single stanza asks for decryption
        // once.
        QCOMPARE(decrypt.senders, QStringList {sender});
    }

    // The openpgp element holds nothing but two spaces. That must end without an event and without
    // a call to the callback, hence the two separate checks.
    void emptyCipherIsNotDecrypted()
    {
        StubDecrypt decrypt;
        QVERIFY(!parse(QStringLiteral("<message from=\"bob@localhost\"><openpgp "
                                      "xmlns=\"urn:xmpp:openpgp:0\">  </openpgp></message>"),
                       &decrypt));
        QVERIFY(decrypt.senders.isEmpty());
    }

    // The outer address is copied into the rebuilt stanza; it must not add markup there.
    void rebuiltStanzaEscapesOuterAttributes()
    {
        // Once the outer stanza is read, the from is bob@localhost/"><body>evil</body>. Copied
        // unescaped into an attribute, its quote would end the value and its body element would
        // stand beside the decrypted one.
        const QString evil =
            QStringLiteral("bob@localhost/&quot;&gt;&lt;body&gt;evil&lt;/body&gt;");
        const auto event = parse(QStringLiteral("<message from=\"%1\" id=\"a&quot;b\"><openpgp "
                                                "xmlns=\"urn:xmpp:openpgp:0\">STUB:&lt;payload&gt;"
                                                "&lt;body&gt;real&lt;/body&gt;&lt;/payload&gt;"
                                                "</openpgp></message>")
                                     .arg(evil));
        QVERIFY(event);
        QCOMPARE(event->body, QStringLiteral("real"));
        // The id goes through the same trip: a&quot;b is read as a"b, escaped for the rebuilt
        // stanza and read back to a"b. Escaping twice or not at all would show here.
        QCOMPARE(event->stanzaId, QStringLiteral("a\"b"));
    }

    // Decrypted content is the sender's markup: comments, processing instructions and prefixes
    // nobody declared are passed over, as before.
    void decryptedContentIsReadTolerantly_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("body");
        QTest::newRow("comment") << "<payload><!-- c --><body>hi<!-- d --></body></payload>"
                                 << "hi";
        QTest::newRow("processing instruction") << "<payload><?pi x?><body>hi</body></payload>"
                                                << "hi";
        QTest::newRow("undeclared prefix") << "<payload><p:x/><body p:a=\"1\">hi</body></payload>"
                                           << "hi";
        // Text of nested elements is joined in document order: "h" from the body and "i" from the
        // <b> give "hi".
        QTest::newRow("markup inside the body") << "<payload><body>h<b>i</b></body></payload>"
                                                << "hi";
    }
    void decryptedContentIsReadTolerantly()
    {
        QFETCH(QString, payload);
        QFETCH(QString, body);
        // Escaping turns the payload into plain character data, so reading the outer stanza leaves
        // the markup untouched. It is seen as markup only after the stub has returned it.
        const QString stanza = QStringLiteral("<message xmlns=\"jabber:client\" "
                                              "from=\"bob@localhost/p\" id=\"m1\"><openpgp "
                                              "xmlns=\"urn:xmpp:openpgp:0\">STUB:%1</openpgp>"
                                              "</message>")
                                   .arg(payload.toHtmlEscaped());
        const auto fromText = parse(stanza);
        QVERIFY(fromText);
        QCOMPARE(fromText->body, body);
        const auto message = xmpp::Message::fromXml(stanza);
        QVERIFY(message);
        const auto fromTree = parse(message->element());
        QVERIFY(fromTree);
        // Compares whole events, not just the body, so a field that one path fills and the other
        // does not is noticed.
        QCOMPARE(show(toJson(*fromTree)), show(toJson(*fromText)));
    }

    // The decrypted text is "<body", a tag that never ends. Broken content inside the encryption
    // raises the same exception type as a broken outer stanza, and is not reported as a missing
    // event.
    void malformedDecryptedTextRaises()
    {
        QVERIFY_THROWS_EXCEPTION(StanzaParseError,
                                 parse(QStringLiteral("<message from=\"bob@localhost\"><openpgp "
                                                      "xmlns=\"urn:xmpp:openpgp:0\">STUB:&lt;body"
                                                      "</openpgp></message>")));
    }

    void hostileInput_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<bool>("raises");
        QTest::newRow("not XML") << "<message><body>x</message>" << true;
        QTest::newRow("empty") << "" << true;
        QTest::newRow("two roots") << "<message/><message/>" << true;
        QTest::newRow("undefined entity") << "<message><body>&evil;</body></message>" << true;
        // The declared entity is short and harmless, yet the row expects an exception: a DTD is
        // refused as such, whatever it defines.
        QTest::newRow("DTD") << "<!DOCTYPE m [<!ENTITY a \"aaaa\">]><message><body>&a;</body>"
                                "</message>"
                             << true;
        QTest::newRow("deeply nested") << nested(100000) << true;
        // Derived from the parser's own limit, so the row follows when the limit changes. The
        // message adds one level to the maxDepth - 2 nested elements, which makes maxDepth - 1 and
        // stays below the limit.
        QTest::newRow("nested within bounds")
            << nested(xmpp::XmlParseLimits().maxDepth - 2) << false;
        // The id has 4 * 1024 * 1024 = 4194304 characters. Long values are accepted; it is the
        // depth of nesting that raises in the rows above.
        QTest::newRow("huge attribute")
            << QStringLiteral("<message from=\"bob@localhost\" id=\"%1\"><body>x</body></message>")
                   .arg(QString(4 * 1024 * 1024, QLatin1Char('i')))
            << false;
        QTest::newRow("unbound prefix") << "<message from=\"bob@localhost\"><p:body>x</p:body>"
                                           "</message>"
                                        << false;
    }
    void hostileInput()
    {
        QFETCH(QString, xml);
        QFETCH(bool, raises);
        bool raised = false;
        // Only StanzaParseError counts as raising, and another exception type would leave the test
        // function. The result is dropped, so a row with false promises no exception but says
        // nothing about an event.
        try {
            parse(xml);
        } catch (const StanzaParseError &) {
            raised = true;
        }
        QCOMPARE(raised, raises);
    }

    // Encrypted content can hold encrypted content again; the nesting is bounded.
    void nestedDecryptionIsBounded_data()
    {
        QTest::addColumn<int>("levels");
        QTest::addColumn<bool>("event");
        QTest::newRow("a few levels") << 3 << true;
        // Too much nesting ends with no event and not with an exception; result is simply empty.
        QTest::newRow("too many levels") << 50 << false;
    }
    void nestedDecryptionIsBounded()
    {
        QFETCH(int, levels);
        QFETCH(bool, event);
        QString children = QStringLiteral("<body>deep</body>");
        // Builds from the inside out. Each pass wraps the content in a payload, escapes it and
        // marks it as encrypted, so with levels = 3 the parser has to decrypt three times before
        // it meets the body. Earlier escapes are escaped again: &lt; becomes &amp;lt; in the next
        // pass.
        for (int i = 0; i < levels; ++i) {
            children = QStringLiteral("<openpgp xmlns=\"urn:xmpp:openpgp:0\">STUB:") +
                (QStringLiteral("<payload>") + children + QStringLiteral("</payload>"))
                    .toHtmlEscaped() +
                QStringLiteral("</openpgp>");
        }
        const auto result = parse(QStringLiteral("<message from=\"bob@localhost\">") + children +
                                  QStringLiteral("</message>"));
        QCOMPARE(bool(result), event);
        if (result)
            QCOMPARE(result->body, QStringLiteral("deep"));
    }

    void payloadExtraction_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("payload");
        // Text directly under the payload, here blanks and " x ", is dropped, and its child
        // elements are written one after the other.
        QTest::newRow("children joined, text dropped")
            << "<signcrypt xmlns=\"urn:xmpp:openpgp:0\"><payload> <body>a</body> x "
               "<request xmlns=\"urn:xmpp:receipts:0\"/></payload></signcrypt>"
            << "<body>a</body><request xmlns=\"urn:xmpp:receipts:0\"/>";
        // Without a payload element the input comes back as it is, with &amp; still escaped.
        QTest::newRow("no payload: unchanged") << "<body>a&amp;b</body>"
                                               << "<body>a&amp;b</body>";
        // Depth does not matter, only which payload starts first: the one inside <x> is deeper but
        // comes earlier, so "1" is taken.
        QTest::newRow("nested deeper, first in document order wins")
            << "<r><x><payload><body>1</body></payload></x><payload><body>2</body></payload></r>"
            << "<body>1</body>";
        // The payload is found by its local name. Prefixes declared on it and on its ancestors are
        // added to the extracted child, because c:replace could not be read without the
        // declaration from <s>.
        QTest::newRow("any namespace, prefix declarations kept")
            << "<s xmlns:c=\"urn:xmpp:message-correct:0\"><o:payload xmlns:o=\"x\"><c:replace "
               "id=\"t\"/></o:payload></s>"
            << "<c:replace id=\"t\" xmlns:o=\"x\" xmlns:c=\"urn:xmpp:message-correct:0\"/>";
        QTest::newRow("blank text kept") << "<payload><body>  </body></payload>"
                                         << "<body>  </body>";
    }
    void payloadExtraction()
    {
        QFETCH(QString, text);
        QFETCH(QString, payload);
        QCOMPARE(stanzas::openpgp::extractPayloadXml(text), payload);
    }

    void stamps_data()
    {
        // In the ms column -2 stands for a stamp that cannot be read, as the test below shows. -1
        // is a real time, one millisecond before the epoch.
        QTest::addColumn<QString>("stamp");
        QTest::addColumn<qint64>("ms"); // -1: none
        QTest::newRow("whole seconds") << "2024-01-02T03:04:05Z" << qint64(1704164645000);
        QTest::newRow("fraction cut, not rounded")
            << "2024-01-02T03:04:05.123999Z" << qint64(1704164645123);
        QTest::newRow("nine digits") << "2024-01-02T03:04:05.999999999Z" << qint64(1704164645999);
        // The digits are a decimal fraction and not a count of milliseconds: ".5" is 500 ms, not
        // 5.
        QTest::newRow("one digit") << "2024-01-02T03:04:05.5Z" << qint64(1704164645500);
        // A negative offset is added to reach UTC: 03:04:05 at -02:30 is 05:34:05Z, which is 9000
        // seconds later than the first row.
        QTest::newRow("offset") << "2024-01-02T03:04:05.001-02:30" << qint64(1704173645001);
        // The last second before the epoch begins at -1000 ms. Cutting .9995 to 999 ms gives -1000
        // + 999 = -1.
        QTest::newRow("before the epoch") << "1969-12-31T23:59:59.9995Z" << qint64(-1);
        QTest::newRow("garbage") << "yesterday" << qint64(-2);
        QTest::newRow("bad month") << "2024-13-02T03:04:05Z" << qint64(-2);
        QTest::newRow("empty") << "" << qint64(-2);
    }
    void stamps()
    {
        QFETCH(QString, stamp);
        QFETCH(qint64, ms);
        const auto parsed = stanzas::delay::parseStamp(stamp);
        if (ms == -2)
            QVERIFY(!parsed);
        else
            QCOMPARE(parsed, std::optional<qint64>(ms == -1 ? -1 : ms));
    }

    void bareJids_data()
    {
        QTest::addColumn<QString>("jid");
        QTest::addColumn<QString>("bare");
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("full, mixed case") << "Bob@LocalHost/Phone"
                                          << "bob@localhost";
        QTest::newRow("domain") << "LocalHost"
                                << "localhost";
        // An address that is no valid JID is still cut at the slash but not lowercased, so the
        // capital X survives.
        QTest::newRow("not a JID: cut at slash") << "a b@X/y"
                                                 << "a b@X";
        QTest::newRow("empty local part") << "@x/y"
                                          << "@x";
    }
    void bareJids()
    {
        QFETCH(QString, jid);
        QFETCH(QString, bare);
        QCOMPARE(StanzaParser::bare(jid), bare);
    }

    void statusText()
    {
        // The first status element wins whatever its namespace or prefix, and its text is trimmed.
        // The later plain status is not used.
        const auto p = xmpp::XmlElement::parse(
            QStringLiteral("<presence><show>away</show><x:status xmlns:x=\"y\">  out  </x:status>"
                           "<status>second</status></presence>"));
        QCOMPARE(stanzas::statusText(&*p), QStringLiteral("out"));
        const auto empty =
            xmpp::XmlElement::parse(QStringLiteral("<presence><status> </status></presence>"));
        // A blank status gives no value at all, which callers can tell from an empty text.
        QVERIFY(!stanzas::statusText(&*empty));
    }

    // The end of an archive page decides whether the request asks again and from where.
    void archivePageEnds_data()
    {
        QTest::addColumn<QString>("payload"); // inside <iq type='result'>
        QTest::addColumn<bool>("found");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        // The padding around f1 and the line break after l1 are deliberate: the expected cursors
        // are "f1" and "l1", so both must be trimmed.
        const QString rsm = QStringLiteral("<set xmlns='http://jabber.org/protocol/rsm'>"
                                           "<first> f1 </first><last>l1\n</last></set>");
        QTest::newRow("complete") << "<fin xmlns='urn:xmpp:mam:2' complete='true'>" + rsm + "</fin>"
                                  << true << true << "f1"
                                  << "l1";
        QTest::newRow("more, cursors trimmed")
            << "<fin xmlns='urn:xmpp:mam:2'>" + rsm + "</fin>" << true << false << "f1"
            << "l1";
        QTest::newRow("complete false")
            << "<fin xmlns='urn:xmpp:mam:2' complete='false'/>" << true << false << ""
            << "";
        // The page end itself is recognised, but a set outside the rsm namespace supplies no
        // cursors, so both stay empty.
        QTest::newRow("set of another namespace")
            << "<fin xmlns='urn:xmpp:mam:2'><set xmlns='x'><last>l1</last></set></fin>" << true
            << false << ""
            << "";
        QTest::newRow("fin of another namespace")
            << "<fin xmlns='urn:xmpp:mam:1' complete='true'/>" << false << false << ""
            << "";
        QTest::newRow("no fin") << "" << false << false << ""
                                << "";
    }
    void archivePageEnds()
    {
        QFETCH(QString, payload);
        QFETCH(bool, found);
        QFETCH(bool, complete);
        QFETCH(QString, first);
        QFETCH(QString, last);
        const auto reply = xmpp::XmlElement::parse(
            QStringLiteral("<iq xmlns='jabber:client' type='result' id='q1'>%1</iq>").arg(payload));
        QVERIFY(reply);
        const auto fin = stanzas::archive::fin(&*reply);
        QCOMPARE(fin.has_value(), found);
        // Without a fin there is nothing to dereference. The remaining columns of such rows are
        // fillers.
        if (!fin)
            return;
        QCOMPARE(fin->complete, complete);
        QCOMPARE(fin->first, first);
        QCOMPARE(fin->last, last);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The .moc include that follows
// is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestStanzaParser)
#include "tst_stanza_parser.moc"
