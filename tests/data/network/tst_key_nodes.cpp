// The key-node IQs as written, and reading the key out of a node's items.
#include "data/network/session/xmpp_service.h"

#include <QtTest>

using namespace morvex;

// Checks, without any network, the exact text of the IQ stanzas that XmppService builds for key
// nodes, and the key text that XmppKeys::pepItemText finds in a reply. The builders are compared
// character by character, so a change in attribute order, quoting or whitespace fails here even
// when the XML still means the same. The reading side is table driven: itemText_data supplies a
// reply, an element name and the expected text, and itemText parses the reply and runs the lookup
// on it. The tests share no state, so their order does not matter.
class TestKeyNodes : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void publishWithAndWithoutAccessModel()
    {
        // Holds the characters that matter to XML escaping. In element text &, < and > must become
        // entities, while both kinds of quote and the line breaks pass through unchanged, because
        // an armored key depends on its line breaks.
        const QString key = QStringLiteral("-----BEGIN-----\na&b<c>\"d'\n");
        // Giving an access model adds a publish-options form behind the publish element, so the
        // node's access is settled in the same request as the key. The item id is fixed to
        // "current", which makes a later publish replace the key instead of adding a second item.
        QCOMPARE(XmppService::pepPublishIq(
                     QStringLiteral("id1"), QStringLiteral("a@x"), XmppKeys::kPublicKeysNode,
                     QStringLiteral("public-keys"), key, QStringLiteral("open")),
                 QStringLiteral(
                     "<iq type=\"set\" id=\"id1\" to=\"a@x\">"
                     "<pubsub xmlns=\"http://jabber.org/protocol/pubsub\">"
                     "<publish node=\"urn:xmpp:openpgp:public-keys:0\"><item id=\"current\">"
                     "<public-keys xmlns=\"urn:xmpp:openpgp:0\">-----BEGIN-----\na&amp;b&lt;c&gt;"
                     "\"d'\n</public-keys></item></publish>"
                     "<publish-options><x xmlns=\"jabber:x:data\" type=\"submit\">"
                     "<field var=\"FORM_TYPE\" type=\"hidden\">"
                     "<value>http://jabber.org/protocol/pubsub#publish-options</value></field>"
                     "<field var=\"pubsub#access_model\"><value>open</value></field>"
                     "</x></publish-options></pubsub></iq>"));
        // Leaving out the last argument drops the whole publish-options element; no empty access
        // model is sent. This is the plain form for a server that refuses the options.
        QCOMPARE(XmppService::pepPublishIq(QStringLiteral("id2"), QStringLiteral("a@x"),
                                           XmppKeys::kSecretKeysNode,
                                           QStringLiteral("secret-keys"), QStringLiteral("B")),
                 QStringLiteral(
                     "<iq type=\"set\" id=\"id2\" to=\"a@x\">"
                     "<pubsub xmlns=\"http://jabber.org/protocol/pubsub\">"
                     "<publish node=\"urn:xmpp:openpgp:secret-keys:0\"><item id=\"current\">"
                     "<secret-keys xmlns=\"urn:xmpp:openpgp:0\">B</secret-keys></item></publish>"
                     "</pubsub></iq>"));
    }

    void configureAndRead()
    {
        // Configuring a node needs the owner namespace and the node_config form type, both
        // different from those used for publishing. Persisting items with a maximum of one keeps
        // the key on the server while old keys do not pile up.
        QCOMPARE(
            XmppService::pepConfigureIq(QStringLiteral("c1"), QStringLiteral("a@x"),
                                        XmppKeys::kSecretKeysNode, QStringLiteral("whitelist")),
            QStringLiteral("<iq type=\"set\" id=\"c1\" to=\"a@x\">"
                           "<pubsub xmlns=\"http://jabber.org/protocol/pubsub#owner\">"
                           "<configure node=\"urn:xmpp:openpgp:secret-keys:0\">"
                           "<x xmlns=\"jabber:x:data\" type=\"submit\">"
                           "<field var=\"FORM_TYPE\" type=\"hidden\">"
                           "<value>http://jabber.org/protocol/pubsub#node_config</value></field>"
                           "<field var=\"pubsub#access_model\"><value>whitelist</value></field>"
                           "<field var=\"pubsub#persist_items\"><value>1</value></field>"
                           "<field var=\"pubsub#max_items\"><value>1</value></field>"
                           "</x></configure></pubsub></iq>"));
        // The read names only the node and asks for no item id, so an item stored under another id
        // than "current" is returned as well.
        QCOMPARE(XmppService::pepReadIq(QStringLiteral("r1"), QStringLiteral("b@x"),
                                        XmppKeys::kPublicKeysNode),
                 QStringLiteral("<iq type=\"get\" id=\"r1\" to=\"b@x\">"
                                "<pubsub xmlns=\"http://jabber.org/protocol/pubsub\">"
                                "<items node=\"urn:xmpp:openpgp:public-keys:0\"/></pubsub></iq>"));
        // A JID from outside can never add attributes or elements.
        QVERIFY(XmppService::pepReadIq(QStringLiteral("r2"), QStringLiteral("b\"/><x y=\""),
                                       XmppKeys::kPublicKeysNode)
                    .contains(QStringLiteral("to=\"b&quot;/&gt;&lt;x y=&quot;\"")));
    }

    void itemText_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("element");
        QTest::addColumn<QString>("expected"); // "<null>" for none

        // The head leaves iq open and the tail closes pubsub and iq, so a row that brings its own
        // pubsub element must close both itself. Elements without an xmlns inherit the one of
        // their parent.
        const QString head =
            QStringLiteral("<iq xmlns=\"jabber:client\" type=\"result\" id=\"1\">");
        const QString ps = QStringLiteral("<pubsub xmlns=\"http://jabber.org/protocol/pubsub\">");
        const QString tail = QStringLiteral("</pubsub></iq>");
        const QString null = QStringLiteral("<null>");
        // The line breaks and blanks around KEY are trimmed from the result.
        QTest::newRow("openpgp element") << head + ps +
                QStringLiteral("<items node=\"n\"><item id=\"current\"><public-keys "
                               "xmlns=\"urn:xmpp:openpgp:0\">\n KEY \n</public-keys></item>"
                               "</items>") +
                tail << "public-keys"
                                         << "KEY";
        QTest::newRow("pep namespace, other element namespace") << head +
                QStringLiteral("<pubsub xmlns=\"urn:xmpp:pep:0\"><items><item><public-keys "
                               "xmlns=\"urn:other\">K2</public-keys></item></items></pubsub></iq>")
                                                                << "public-keys"
                                                                << "K2";
        // Neither pubsub nor the key element carries an expected namespace here, since secret-keys
        // inherits urn:else. The lookup must go by element names alone.
        QTest::newRow("pubsub in an unknown namespace")
            << head +
                QStringLiteral(
                    "<pubsub xmlns=\"urn:else\"><items><item><secret-keys>S</secret-keys>"
                    "</item></items></pubsub></iq>")
            << "secret-keys"
            << "S";
        // Text and CDATA sections are separate nodes to an XML parser. All three pieces have to be
        // joined in document order, with the CDATA part taken literally.
        QTest::newRow("CDATA joined with text")
            << head + ps +
                QStringLiteral(
                    "<items><item><public-keys xmlns=\"urn:xmpp:openpgp:0\">A<![CDATA[<B>]]>C"
                    "</public-keys></item></items>") +
                tail
            << "public-keys"
            << "A<B>C";
        // When the named element has no text, the text of the whole item is the fallback.
        QTest::newRow("empty key element, text elsewhere in the item") << head + ps +
                QStringLiteral("<items><item><public-keys xmlns=\"urn:xmpp:openpgp:0\"/>"
                               "<x>ELSEWHERE</x></item></items>") +
                tail << "public-keys"
                                                                       << "ELSEWHERE";
        // The first item is only blanks, which trim to nothing, so the search must move on and not
        // stop with an empty key.
        QTest::newRow("first non-empty item wins")
            << head + ps +
                QStringLiteral(
                    "<items><item>  </item><item><public-keys>SECOND</public-keys></item>"
                    "</items>") +
                tail
            << "public-keys"
            << "SECOND";
        QTest::newRow("no items") << head + ps + QStringLiteral("<items node=\"n\"/>") + tail
                                  << "public-keys" << null;
        // An error reply has no pubsub element at all and must give no value, the same as an empty
        // node.
        QTest::newRow("error reply")
            << QStringLiteral("<iq xmlns=\"jabber:client\" type=\"error\" id=\"1\"><error "
                              "type=\"cancel\"><item-not-found "
                              "xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>")
            << "public-keys" << null;
    }
    void itemText()
    {
        QFETCH(QString, reply);
        QFETCH(QString, element);
        QFETCH(QString, expected);
        QString error;
        // The parse must succeed before the result is dereferenced below; on failure the parser's
        // own message is shown.
        const auto parsed = xmpp::XmlElement::parse(reply, {}, &error);
        QVERIFY2(parsed, qPrintable(error));
        // The marker keeps "no value" apart from an empty string: if the lookup returned an empty
        // text where none is expected, the comparison would still fail.
        const std::optional<QString> text = XmppKeys::pepItemText(*parsed, element);
        QCOMPARE(text.value_or(QStringLiteral("<null>")), expected);
    }
};

QTEST_GUILESS_MAIN(TestKeyNodes)
#include "tst_key_nodes.moc"
