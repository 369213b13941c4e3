// The stanzas the features send, built by their extension's unit, against the text each feature
// wrote itself before; and the replies those units read, hostile ones included.
#include "data/network/stanzas/adhoc.h"
#include "data/network/stanzas/chat_markers.h"
#include "data/network/stanzas/chat_states.h"
#include "data/network/stanzas/conversation_delete.h"
#include "data/network/stanzas/disco.h"
#include "data/network/stanzas/http_upload.h"
#include "data/network/stanzas/message.h"
#include "data/network/stanzas/presence.h"
#include "data/network/stanzas/pubsub.h"
#include "data/network/stanzas/carbons.h"
#include "data/network/stanzas/push.h"
#include "data/network/stanzas/receipts.h"
#include "data/network/stanzas/search.h"

#include <QtTest>

using namespace morvex;

namespace {

using OptText = std::optional<QString>;

// "<none>" stands for no value in the tables.
QString shown(const OptText &value)
{
    return value.value_or(QStringLiteral("<none>"));
}

// Lets the reply tables hold plain XML text, which is turned into an element when the row runs.
xmpp::XmlElement parsed(const QString &xml)
{
    return stanzas::parseText(xml);
}

// The columns of a table of built stanzas: the unit's text and the text the feature wrote.
void builtColumns()
{
    // QTest needs the columns before the first row, so a table function calls this first. The
    // names must match the QFETCH names in compareBuilt.
    QTest::addColumn<QString>("built");
    QTest::addColumn<QString>("expected");
}

// QFETCH reads the row of the running test, so it works from a helper as well. The texts are
// compared character by character: attribute order, quote style and blanks are all part of what is
// expected.
void compareBuilt()
{
    QFETCH(QString, built);
    QFETCH(QString, expected);
    QCOMPARE(built, expected);
}

} // namespace

// Two kinds of test share the class. For stanzas to be sent, the table function already calls the
// unit and stores its text, and the test merely compares it through compareBuilt. For replies, the
// table holds the XML and the test function calls the readers. A stanza that fails to build
// therefore shows up while the table is filled, before a row has run.
class TestStanzaUnits : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void messageMarks_data()
    {
        builtColumns();
        // A receipt carries neither a type nor an id of its own; the id inside <received> is that
        // of the message being acknowledged.
        QTest::newRow("receipt")
            << stanzas::toText(
                   stanzas::receipts::receiptStanza(QStringLiteral("b@x/r"), QStringLiteral("m1")))
            << R"(<message to="b@x/r"><received xmlns="urn:xmpp:receipts:0" id="m1"/></message>)";
        // The quote is escaped in the to and the markup characters in the id. U+0001 is not
        // permitted in XML 1.0, not even escaped, so it is left out: "<m&\x01>" becomes
        // &lt;m&amp;&gt;.
        QTest::newRow("receipt escaped")
            << stanzas::toText(stanzas::receipts::receiptStanza(QStringLiteral("b\"@x"),
                                                                QStringLiteral("<m&\x01>")))
            << R"(<message to="b&quot;@x"><received xmlns="urn:xmpp:receipts:0" id="&lt;m&amp;&gt;"/></message>)";
        // Two ids that are easy to swap: the second argument, n1, becomes the id of the new
        // message, while the third, m1, names the message that was displayed.
        QTest::newRow("displayed")
            << stanzas::toText(stanzas::markers::displayedStanza(
                   QStringLiteral("b@x"), QStringLiteral("n1"), QStringLiteral("m1")))
            << R"(<message to="b@x" type="chat" id="n1"><displayed xmlns="urn:xmpp:chat-markers:0" id="m1"/></message>)";
        // stanza returns an optional, and the loop dereferences it without a check. That holds for
        // the five names listed here; chatStateNames covers the names that give no value.
        for (const char *state : {"composing", "paused", "active", "inactive", "gone"}) {
            QTest::addRow("state %s", state)
                << stanzas::toText(*stanzas::chatStates::stanza(
                       QStringLiteral("b@x"), QStringLiteral("n2"), QString::fromLatin1(state)))
                << QStringLiteral("<message to=\"b@x\" type=\"chat\" id=\"n2\"><%1 "
                                  "xmlns=\"http://jabber.org/protocol/chatstates\"/></message>")
                       .arg(QLatin1String(state));
        }
    }
    void messageMarks() { compareBuilt(); }

    void chatStateNames_data()
    {
        QTest::addColumn<QString>("state");
        // Names have to match exactly, including case. "gone/><x" begins with a real state, so a
        // test of the beginning alone would let it through and write a second element.
        QTest::newRow("unknown") << "typing";
        QTest::newRow("case") << "Composing";
        QTest::newRow("markup") << "gone/><x";
        QTest::newRow("empty") << "";
    }
    void chatStateNames()
    {
        // An element name cannot be escaped: nothing but the five states is ever written.
        QFETCH(QString, state);
        QVERIFY(!stanzas::chatStates::isState(state));
        // The builder refuses by itself, so a caller that did not ask isState first still cannot
        // send an unknown name.
        QVERIFY(!stanzas::chatStates::stanza(QStringLiteral("b@x"), QStringLiteral("i"), state));
    }

    void carbonsEnable_data()
    {
        builtColumns();
        // The request has no to attribute. In XMPP the server then handles it for the sender's own
        // account.
        QTest::newRow("enable")
            << stanzas::toText(stanzas::carbons::enableRequest(QStringLiteral("c1")))
            << R"(<iq type="set" id="c1"><enable xmlns="urn:xmpp:carbons:2"/></iq>)";
    }
    void carbonsEnable() { compareBuilt(); }

    void deletionAndSearch_data()
    {
        builtColumns();
        // The request is addressed to the user's own account, me@x. The other party appears only
        // as conversation-id, and scope="both" is supplied by the unit, not by the caller.
        QTest::newRow("delete conversation")
            << stanzas::toText(stanzas::conversationDelete::deleteRequest(
                   QStringLiteral("d1"), QStringLiteral("me@x"), QStringLiteral("b\"@x")))
            << R"(<iq type="set" id="d1" to="me@x"><delete-conversation xmlns="urn:yourapp:conversation-delete:1" conversation-id="b&quot;@x" scope="both"/></iq>)";
        // A single element without an iq or message around it, unlike the requests beside it.
        QTest::newRow("restore mark")
            << stanzas::toText(stanzas::conversationDelete::restoreElement())
            << R"(<conversation-restore xmlns="urn:yourapp:conversation-delete:1"/>)";
        QTest::newRow("list deletions")
            << stanzas::toText(stanzas::conversationDelete::listRequest(QStringLiteral("d2"),
                                                                        QStringLiteral("me@x")))
            << R"(<iq type="get" id="d2" to="me@x"><deleted-conversations-sync xmlns="urn:yourapp:conversation-delete:1"/></iq>)";
        // One search term fills both nick and email, and it is escaped in each of them.
        QTest::newRow("user search")
            << stanzas::toText(stanzas::search::request(QStringLiteral("s1"), QStringLiteral("x"),
                                                        QStringLiteral("al<i>")))
            << R"(<iq type="set" id="s1" to="x"><query xmlns="jabber:iq:search"><nick>al&lt;i&gt;</nick><email>al&lt;i&gt;</email></query></iq>)";
    }
    void deletionAndSearch() { compareBuilt(); }

    void deletionReplies_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("confirmed"); // the revision, "<none>" or "no"
        QTest::addColumn<QString>("listed");    // "id:revision:at" joined with ","; "no" for no list
        const QString ns = QStringLiteral("urn:yourapp:conversation-delete:1");
        auto iq = [](const QString &inner) {
            return QStringLiteral("<iq type='result' id='d'>%1</iq>").arg(inner);
        };
        // Blanks around the number are tolerated, so ' 7 ' reads as 7. The reply holds no list,
        // hence "no" in the last column.
        QTest::newRow("confirmed with revision")
            << iq("<conversation-deleted xmlns='" + ns + "' revision=' 7 '/>") << "7" << "no";
        // A number with trailing characters is not cut down to 7. The revision is dropped, yet the
        // deletion still counts as confirmed.
        QTest::newRow("confirmed, revision not a number")
            << iq("<conversation-deleted xmlns='" + ns + "' revision='7x'/>") << "<none>" << "no";
        QTest::newRow("confirmation in another namespace")
            << iq("<conversation-deleted xmlns='urn:other' revision='7'/>") << "no" << "no";
        // An element with the right name but no namespace is refused like one from a foreign
        // namespace.
        QTest::newRow("confirmation without namespace")
            << iq("<conversation-deleted revision='7'/>") << "no" << "no";
        // Three of the six children survive. The entries without a conversation-id or with an
        // empty one are skipped, and so is <other>. "b" is listed without numbers. For "d" the
        // revision -2 is accepted, while the time 1e3 is not a plain integer and is dropped.
        QTest::newRow("list")
            << iq("<deleted-conversations-sync xmlns='" + ns + "'>"
                  "<deleted-conversation conversation-id='a' revision='3' deleted-at='100'/>"
                  "<deleted-conversation conversation-id='b'/>"
                  "<deleted-conversation revision='1'/>"
                  "<deleted-conversation conversation-id=''/>"
                  "<other conversation-id='c'/>"
                  "<deleted-conversation conversation-id='d' revision='-2' deleted-at='1e3'/>"
                  "</deleted-conversations-sync>")
            << "no" << "a:3:100,b:<none>:<none>,d:-2:<none>";
        QTest::newRow("list in another namespace")
            << iq("<deleted-conversations-sync xmlns='urn:other'>"
                  "<deleted-conversation conversation-id='a'/></deleted-conversations-sync>")
            << "no" << "no";
        // A list that is present but empty gives "", whereas a reply without a list gives "no". A
        // caller can thus tell "nothing was deleted" from "no answer to the question".
        QTest::newRow("empty list")
            << iq("<deleted-conversations-sync xmlns='" + ns + "'/>") << "no" << "";
    }
    void deletionReplies()
    {
        QFETCH(QString, reply);
        QFETCH(QString, confirmed);
        QFETCH(QString, listed);
        const xmpp::XmlElement e = parsed(reply);
        const auto confirmation = stanzas::conversationDelete::confirmation(e);
        QCOMPARE(confirmation ? shown(confirmation->revision ? OptText(QString::number(*confirmation->revision))
                                                             : std::nullopt)
                              : QStringLiteral("no"),
                 confirmed);
        // The same reply is read a second time, so each row also proves that a confirmation is not
        // taken for a list or the reverse.
        const auto list = stanzas::conversationDelete::listed(e);
        QStringList rows;
        if (list) {
            for (const auto &item : *list) {
                auto num = [](const std::optional<qint64> &v) {
                    return v ? QString::number(*v) : QStringLiteral("<none>");
                };
                rows << item.conversationId + ':' + num(item.revision) + ':' + num(item.deletedAt);
            }
        }
        // The choice depends on list and not on rows, since an empty list and a missing one both
        // leave rows empty.
        QCOMPARE(list ? rows.join(QLatin1Char(',')) : QStringLiteral("no"), listed);
    }

    void searchReplies_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("found"); // "jid=name" joined with ","
        // The two-argument form of arg fills both places in one pass, so a percent sign in the
        // inner XML could not be mistaken for a placeholder.
        auto iq = [](const QString &ns, const QString &inner) {
            return QStringLiteral("<iq type='result' id='s'><query xmlns='%1'>%2</query></iq>")
                .arg(ns, inner);
        };
        const QString ns = QStringLiteral("jabber:iq:search");
        // Shows which name is chosen. In the first item fn wins although nick stands before it,
        // and " Al <b>B</b> " is flattened and trimmed to "Al B". In the second item nickname wins
        // over fn. The third has no name but is still listed, with an empty one. The jid keeps its
        // capital A.
        QTest::newRow("items")
            << iq(ns, "<item jid='A@x'><nick>n</nick><fn> Al <b>B</b> </fn></item>"
                      "<item jid='b@x'><nickname>Bee</nickname><fn>ignored</fn></item>"
                      "<item jid='c@x'/>")
            << "A@x=Al B,b@x=Bee,c@x=";
        // An item without a usable jid is left out even when it has a name, and so is a child that
        // is not an item.
        QTest::newRow("items without jid skipped")
            << iq(ns, "<item><fn>x</fn></item><item jid=''/><other jid='d@x'/>") << "";
        QTest::newRow("query in another namespace") << iq("urn:other", "<item jid='a@x'/>") << "";
    }
    void searchReplies()
    {
        QFETCH(QString, reply);
        QFETCH(QString, found);
        QStringList rows;
        // Rows keep the order in which the results are returned, so a change of order fails the
        // comparison.
        for (const auto &f : stanzas::search::results(parsed(reply)))
            rows << f.jid + '=' + f.name;
        QCOMPARE(rows.join(QLatin1Char(',')), found);
    }

    void push_data()
    {
        builtColumns();
        // The caller gives no platform; the unit fills in "unknown". The sandbox element is
        // written for false as well as for true, so the receiver finds the word in both cases.
        QTest::newRow("register")
            << stanzas::toText(stanzas::push::registerRequest(QStringLiteral("r1"),
                                                              QStringLiteral("t<k>"), false))
            << R"(<iq type="set" id="r1"><register xmlns="urn:morvex:push:0"><token>t&lt;k&gt;</token><platform>unknown</platform><sandbox>false</sandbox></register></iq>)";
        QTest::newRow("register sandbox")
            << stanzas::toText(stanzas::push::registerRequest(QStringLiteral("r2"),
                                                              QStringLiteral("tok"), true))
            << R"(<iq type="set" id="r2"><register xmlns="urn:morvex:push:0"><token>tok</token><platform>unknown</platform><sandbox>true</sandbox></register></iq>)";
        // The badge count comes first and the request id last, unlike the builders above that
        // start with the id. Two of the arguments are strings, so the compiler cannot catch them
        // being swapped.
        QTest::newRow("read sync")
            << stanzas::toText(
                   stanzas::push::syncReadRequest(3, QStringLiteral("b@x"), QStringLiteral("id1")))
            << R"(<iq type="set" id="id1"><sync xmlns="urn:morvex:push:0"><read jid="b@x" badge="3"/></sync></iq>)";
        // Counts are capped at 9999, so 12000 is sent as 9999. The address needs four escapes, and
        // its quote must not end the jid attribute.
        QTest::newRow("badge clamped")
            << stanzas::toText(stanzas::push::syncReadRequest(12000, QStringLiteral("a\"<&>@x"),
                                                              QStringLiteral("i")))
            << R"(<iq type="set" id="i"><sync xmlns="urn:morvex:push:0"><read jid="a&quot;&lt;&amp;&gt;@x" badge="9999"/></sync></iq>)";
    }
    void push() { compareBuilt(); }

    void uploadAndDisco_data()
    {
        builtColumns();
        // This builder returns finished text, so toText is not involved, and its line breaks and
        // indentation belong to the expected result. The file name and the content type both
        // contain quotes; in particular, image/png" evil="1 must stay one value and not become an
        // extra attribute.
        QTest::newRow("slot request")
            << buildUploadSlotRequest(QStringLiteral("id1"), QStringLiteral("upload.localhost"),
                                      QStringLiteral("a b&\"<x>.png"), 5,
                                      QStringLiteral("image/png\" evil=\"1"))
            << "<iq type=\"get\" id=\"id1\" to=\"upload.localhost\">\n  <request "
               "xmlns=\"urn:xmpp:http:upload:0\" filename=\"a b&amp;&quot;&lt;x&gt;.png\" "
               "size=\"5\" content-type=\"image/png&quot; evil=&quot;1\"/>\n</iq>";
        // The query builders yield an object to be dereferenced, whose element() is what toText
        // writes. The items and info queries differ only in the fragment at the end of the
        // namespace.
        QTest::newRow("items query")
            << stanzas::toText(
                   stanzas::disco::itemsQuery(QStringLiteral("d1"), QStringLiteral("localhost"))
                       ->element())
            << R"(<iq type="get" id="d1" to="localhost"><query xmlns="http://jabber.org/protocol/disco#items"/></iq>)";
        QTest::newRow("info query")
            << stanzas::toText(
                   stanzas::disco::infoQuery(QStringLiteral("d2"), QStringLiteral("up\"load"))
                       ->element())
            << R"(<iq type="get" id="d2" to="up&quot;load"><query xmlns="http://jabber.org/protocol/disco#info"/></iq>)";
    }
    void uploadAndDisco() { compareBuilt(); }

    void discoReplies_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("items"); // joined with ","
        QTest::addColumn<bool>("uploads");
        QTest::addColumn<QString>("maxSize");
        const QString items = QStringLiteral("http://jabber.org/protocol/disco#items");
        const QString info = QStringLiteral("http://jabber.org/protocol/disco#info");
        auto iq = [](const QString &ns, const QString &inner) {
            return QStringLiteral("<iq type='result' id='d'><query xmlns='%1'>%2</query></iq>")
                .arg(ns, inner);
        };
        // A data form with a placeholder for its limit. Rows fill it in, and some put two forms
        // into one reply.
        const QString form =
            QStringLiteral("<x xmlns='jabber:x:data' type='result'><field var='max-file-size'>"
                           "<value>%1</value></field></x>");
        // The first and the fourth item remain. The ones without a jid or with an empty one are
        // skipped, and the second "a" is a repetition, so the result is "a,b" in order of first
        // appearance.
        QTest::newRow("items, repeated and without jid")
            << iq(items, "<item jid='a'/><item/><item jid=''/><item jid='b'/><item jid='a'/>")
            << "a,b" << false << "<none>";
        QTest::newRow("items in another namespace")
            << iq(info, "<item jid='a'/>") << "" << false << "<none>";
        // The size is trimmed before it is read: " 1048576 " gives 1048576.
        QTest::newRow("upload with limit")
            << iq(info, "<feature var='urn:xmpp:http:upload:0'/>" + form.arg(" 1048576 ")) << ""
            << true << "1048576";
        // The right feature inside an items reply does not count, because the check looks at the
        // info query.
        QTest::newRow("feature in another namespace")
            << iq(items, "<feature var='urn:xmpp:http:upload:0'/>") << "" << false << "<none>";
        // A feature name is compared exactly. The trailing blank is not trimmed away, in contrast
        // to the blanks around a size.
        QTest::newRow("feature spelled otherwise")
            << iq(info, "<feature var='urn:xmpp:http:upload:0 '/>") << "" << false << "<none>";
        // Twenty nines exceed the range of a 64-bit integer. The limit then counts as not given,
        // instead of wrapping or being capped.
        QTest::newRow("limit too large")
            << iq(info, form.arg("99999999999999999999")) << "" << false << "<none>";
        // Both forms are refused, since neither a negative size nor zero is a limit. A caller
        // never receives 0 from such a reply.
        QTest::newRow("limit not positive")
            << iq(info, form.arg("-5") + form.arg("0")) << "" << false << "<none>";
        QTest::newRow("limit not a number") << iq(info, form.arg("1e6")) << "" << false << "<none>";
        // An unusable limit does not end the search: "x" is passed over and the 7 from the next
        // form is taken. No upload feature is announced here, which shows that the limit and the
        // feature are read independently.
        QTest::newRow("second form's limit")
            << iq(info, form.arg("x") + form.arg("7")) << "" << false << "7";
    }
    void discoReplies()
    {
        QFETCH(QString, reply);
        QFETCH(QString, items);
        QFETCH(bool, uploads);
        QFETCH(QString, maxSize);
        const xmpp::XmlElement e = parsed(reply);
        QCOMPARE(stanzas::disco::itemJids(e).join(QLatin1Char(',')), items);
        const xmpp::XmlElement query = stanzas::disco::infoOf(e);
        QCOMPARE(stanzas::disco::hasFeature(query, kHttpUploadNs), uploads);
        const auto size = stanzas::upload::maxFileSize(query);
        QCOMPARE(size ? QString::number(*size) : QStringLiteral("<none>"), maxSize);
    }

    void pubsub_data()
    {
        builtColumns();
        // The last argument adds the publish-options form that asks for the access model. The node
        // and the name of the payload element come from the caller, while the item id "current" is
        // fixed. Publishing again under the same id replaces the item, so a node does not collect
        // old keys this way.
        QTest::newRow("publish with access model")
            << stanzas::toText(stanzas::pubsub::publishIq(
                   QStringLiteral("id1"), QStringLiteral("a@x"),
                   QStringLiteral("urn:xmpp:openpgp:public-keys:0"), QStringLiteral("public-keys"),
                   QStringLiteral("K&<>"), QStringLiteral("open")))
            << "<iq type=\"set\" id=\"id1\" to=\"a@x\">"
               "<pubsub xmlns=\"http://jabber.org/protocol/pubsub\">"
               "<publish node=\"urn:xmpp:openpgp:public-keys:0\"><item id=\"current\">"
               "<public-keys xmlns=\"urn:xmpp:openpgp:0\">K&amp;&lt;&gt;</public-keys></item>"
               "</publish><publish-options><x xmlns=\"jabber:x:data\" type=\"submit\">"
               "<field var=\"FORM_TYPE\" type=\"hidden\">"
               "<value>http://jabber.org/protocol/pubsub#publish-options</value></field>"
               "<field var=\"pubsub#access_model\"><value>open</value></field>"
               "</x></publish-options></pubsub></iq>";
        // Without an access model the publish-options part is left out entirely, not sent empty.
        QTest::newRow("publish") << stanzas::toText(stanzas::pubsub::publishIq(
                                        QStringLiteral("id2"), QStringLiteral("a@x"),
                                        QStringLiteral("urn:xmpp:openpgp:secret-keys:0"),
                                        QStringLiteral("secret-keys"), QStringLiteral("B")))
                                 << "<iq type=\"set\" id=\"id2\" to=\"a@x\">"
                                    "<pubsub xmlns=\"http://jabber.org/protocol/pubsub\">"
                                    "<publish node=\"urn:xmpp:openpgp:secret-keys:0\">"
                                    "<item id=\"current\"><secret-keys "
                                    "xmlns=\"urn:xmpp:openpgp:0\">B</secret-keys></item>"
                                    "</publish></pubsub></iq>";
        // Configuring uses the #owner namespace, unlike publishing and reading. The caller chooses
        // only the access model; persisting items and keeping at most one of them are set by the
        // unit.
        QTest::newRow("configure")
            << stanzas::toText(stanzas::pubsub::configureIq(
                   QStringLiteral("c1"), QStringLiteral("a@x"), QStringLiteral("n\"1"),
                   QStringLiteral("whitelist")))
            << "<iq type=\"set\" id=\"c1\" to=\"a@x\">"
               "<pubsub xmlns=\"http://jabber.org/protocol/pubsub#owner\">"
               "<configure node=\"n&quot;1\"><x xmlns=\"jabber:x:data\" type=\"submit\">"
               "<field var=\"FORM_TYPE\" type=\"hidden\">"
               "<value>http://jabber.org/protocol/pubsub#node_config</value></field>"
               "<field var=\"pubsub#access_model\"><value>whitelist</value></field>"
               "<field var=\"pubsub#persist_items\"><value>1</value></field>"
               "<field var=\"pubsub#max_items\"><value>1</value></field>"
               "</x></configure></pubsub></iq>";
        // The address holds a quote, the end of a tag and the start of another element. Escaped,
        // it remains one attribute value, and the iq keeps its single child.
        QTest::newRow("read") << stanzas::toText(stanzas::pubsub::readIq(
                                     QStringLiteral("r1"), QStringLiteral("b\"/><x y=\""),
                                     QStringLiteral("node")))
                              << "<iq type=\"get\" id=\"r1\" to=\"b&quot;/&gt;&lt;x y=&quot;\">"
                                 "<pubsub xmlns=\"http://jabber.org/protocol/pubsub\">"
                                 "<items node=\"node\"/></pubsub></iq>";
    }
    void pubsub() { compareBuilt(); }

    void pubsubErrors_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("condition");
        const QString stanzasNs = QStringLiteral("urn:ietf:params:xml:ns:xmpp-stanzas");
        // The text element shares the namespace of the conditions and stands first, but it is a
        // description and must be passed over to reach item-not-found.
        QTest::newRow("not found") << "<iq type='error'><error type='cancel'><text xmlns='" +
                stanzasNs + "'>gone</text><item-not-found xmlns='" + stanzasNs + "'/></error></iq>"
                                   << "item-not-found";
        // The name alone is not enough: outside the stanzas namespace it yields the empty string,
        // just like a reply without an error.
        QTest::newRow("condition in another namespace")
            << "<iq type='error'><error><item-not-found xmlns='urn:evil'/></error></iq>"
            << "";
        QTest::newRow("text only")
            << "<iq type='error'><error><text xmlns='" + stanzasNs + "'>x</text></error></iq>"
            << "";
        QTest::newRow("no error") << "<iq type='error'/>"
                                  << "";
        // When several conditions are present, the first in document order is reported.
        QTest::newRow("first condition") << "<iq type='error'><error><forbidden xmlns='" +
                stanzasNs + "'/><item-not-found xmlns='" + stanzasNs + "'/></error></iq>"
                                         << "forbidden";
    }
    void pubsubErrors()
    {
        QFETCH(QString, reply);
        QFETCH(QString, condition);
        QCOMPARE(stanzas::pubsub::errorCondition(parsed(reply)), condition);
    }

    void adhoc_data()
    {
        builtColumns();
        using stanzas::adhoc::commandIq;
        using stanzas::adhoc::submitForm;
        // commandIq returns text and quotes its attributes with apostrophes, unlike the stanzas
        // written by toText. The null session id leaves out the sessionid attribute, and with two
        // empty field lists the form consists of FORM_TYPE alone.
        QTest::newRow("execute") << commandIq(QStringLiteral("u1"), QStringLiteral("example.org"),
                                              QStringLiteral("admin@example.org"),
                                              QStringLiteral("ns#ping"), QStringLiteral("execute"),
                                              QString(), submitForm(QStringLiteral("ns"), {}, {}))
                                 << "<iq type='set' id='u1' to='example.org' "
                                    "from='admin@example.org'><command "
                                    "xmlns='http://jabber.org/protocol/commands' node='ns#ping' "
                                    "action='execute'><x xmlns='jabber:x:data' type='submit'>"
                                    "<field var='FORM_TYPE'><value>ns</value></field></x>"
                                    "</command></iq>";
        // The second argument of submitForm holds fields with one value, the third holds fields
        // with several, so "m" gets two value elements. Quotes and apostrophes are escaped in
        // attributes but stay as they are in text, which is why the value ends in '". The control
        // character after "y" is dropped.
        QTest::newRow("complete in a session, fields escaped")
            << commandIq(
                   QStringLiteral("u'2"), QStringLiteral("e.org"), QStringLiteral("a@e.org"),
                   QStringLiteral("n\"<"), QStringLiteral("complete"), QStringLiteral("s&1"),
                   submitForm(
                       QStringLiteral("f<t>"), {{QStringLiteral("a'b"), QStringLiteral("v&<>'\"")}},
                       {{QStringLiteral("m"), {QStringLiteral("x"), QStringLiteral("y\x01")}}}))
            << "<iq type='set' id='u&apos;2' to='e.org' from='a@e.org'><command "
               "xmlns='http://jabber.org/protocol/commands' node='n&quot;&lt;' action='complete' "
               "sessionid='s&amp;1'><x xmlns='jabber:x:data' type='submit'><field "
               "var='FORM_TYPE'><value>f&lt;t&gt;</value></field><field var='a&apos;b'>"
               "<value>v&amp;&lt;&gt;'\"</value></field><field var='m'><value>x</value>"
               "<value>y</value></field></x></command></iq>";
    }
    void adhoc() { compareBuilt(); }

    void adhocReplies_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("values"); // of the field "f", joined with ","
        QTest::addColumn<QString>("notes");
        const QString big(100000, QLatin1Char('n'));
        // Values are trimmed and empty ones dropped, so " 1 ", nothing and "2" give "1,2"; the 3
        // belongs to field "g" and is not asked for. Notes are treated differently: nested markup
        // is flattened, but the leading blank of " b" stays, and the notes are joined by a line
        // break.
        QTest::newRow("completed with notes and values")
            << "<command status='completed'><note>a</note><note type='info'> <b>b</b></note>"
               "<x xmlns='jabber:x:data'><field var='f'><value> 1 </value><value/>"
               "<value>2</value></field><field var='g'><value>3</value></field></x></command>"
            << "completed"
            << "<none>"
            << "1,2"
            << "a\n b";
        // Without a status attribute the child elements are consulted. The blank one is passed
        // over and the next one with text is taken.
        QTest::newRow("status as child") << "<command><status> </status><status>done</status>"
                                            "</command>"
                                         << "done"
                                         << "<none>"
                                         << ""
                                         << "";
        // Only a form in the jabber:x:data namespace supplies values, even when the field name
        // fits.
        QTest::newRow("form in another namespace")
            << "<command><x xmlns='jabber:x:evil'><field var='f'><value>1</value></field></x>"
               "</command>"
            << "<none>"
            << "<none>"
            << ""
            << "";
        QTest::newRow("field without var")
            << "<command><x xmlns='jabber:x:data'><field><value>1</value></field></x></command>"
            << "<none>"
            << "<none>"
            << ""
            << "";
        // The text is preferred to the type, so "auth" is not reported. Its nested markup is
        // flattened to "no way".
        QTest::newRow("error text") << "<iq type='error'><error type='auth'><text>no <i>way</i>"
                                       "</text></error></iq>"
                                    << "<none>"
                                    << "no way"
                                    << ""
                                    << "";
        // With no text to show, the error type takes its place. The next row has neither and gives
        // no value.
        QTest::newRow("error type only") << "<iq type='error'><error type='cancel'/></iq>"
                                         << "<none>"
                                         << "cancel"
                                         << ""
                                         << "";
        QTest::newRow("bare error") << "<iq type='error'><error/></iq>"
                                    << "<none>"
                                    << "<none>"
                                    << ""
                                    << "";
        // The reader does not shorten notes: all 100000 characters come back.
        QTest::newRow("oversized note") << "<command><note>" + big + "</note></command>"
                                        << "<none>"
                                        << "<none>"
                                        << "" << big;
    }
    void adhocReplies()
    {
        QFETCH(QString, reply);
        QFETCH(QString, status);
        QFETCH(QString, error);
        QFETCH(QString, values);
        QFETCH(QString, notes);
        const xmpp::XmlElement e = parsed(reply);
        // Four readers look at the same reply, so each row also shows which of them must find
        // nothing. The roots differ as well: some rows start with <command>, others with an error
        // <iq>.
        QCOMPARE(shown(stanzas::adhoc::commandStatus(e)), status);
        QCOMPARE(shown(stanzas::adhoc::iqErrorText(e)), error);
        QCOMPARE(stanzas::adhoc::fieldValues(e, QStringLiteral("f")).join(QLatin1Char(',')),
                 values);
        QCOMPARE(stanzas::adhoc::notesText(e), notes);
    }

    void presence_data()
    {
        builtColumns();
        const OptText none;
        QTest::newRow("subscription request")
            << stanzas::toText(stanzas::presence::subscribePresence(QStringLiteral("b\"@x")).element())
            << R"(<presence to="b&quot;@x" type="subscribe"/>)";
        // Both identifiers are plain strings, so mind the order: "lunch" in second place becomes
        // the show of <standard>, and "status_038" in last place becomes the id of <xstatus>.
        // Birthday and description are attributes of <xstatus> too.
        QTest::newRow("full status")
            << stanzas::toText(stanzas::presence::statusPresence(
                   QStringLiteral("away"), QStringLiteral("lunch"), QStringLiteral("out"), true,
                   QStringLiteral("at <the> corner"), QStringLiteral("status_038")))
            << "<presence><show>away</show><status>out</status><standard "
               "xmlns=\"morvex:standard\" show=\"lunch\"/><xstatus xmlns=\"morvex:xstatus\" "
               "id=\"status_038\" birthday=\"true\" desc=\"at &lt;the&gt; corner\"/></presence>";
        // "online" has no show element, since XMPP expresses plain availability by leaving it out.
        // An xstatus element is sent even so, with clear="true", which statusMarks reads back as
        // its clear flag.
        QTest::newRow("online, nothing else")
            << stanzas::toText(stanzas::presence::statusPresence(QStringLiteral("online"), none,
                                                                 none, false, none, none))
            << "<presence><xstatus xmlns=\"morvex:xstatus\" clear=\"true\"/></presence>";
        // Answers a subscription request. This builder gives the element directly, while
        // subscribePresence gives an object that has to be asked for it.
        QTest::newRow("subscribed")
            << stanzas::toText(stanzas::presence::subscribedPresence(QStringLiteral("b\"@x")))
            << "<presence to=\"b&quot;@x\" type=\"subscribed\"/>";
    }
    void presence() { compareBuilt(); }

    void presenceMarks_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QString>("standard");
        QTest::addColumn<QString>("xstatus");
        QTest::addColumn<QString>("desc");
        QTest::addColumn<bool>("birthday");
        QTest::addColumn<bool>("clear");
        const QString big(5000, QLatin1Char('d'));
        QTest::newRow("all marks")
            << "<presence from='b@x/r'><standard xmlns='morvex:standard' show='lunch'/>"
               "<xstatus xmlns='morvex:xstatus' id='s1' birthday='true' desc='d'/></presence>"
            << "lunch"
            << "s1"
            << "d" << true << false;
        // The marks are found by element name alone, so a foreign namespace is accepted here, in
        // contrast to the reply readers tested above.
        QTest::newRow("wrong namespaces")
            << "<presence from='b@x/r'><standard xmlns='urn:evil' show='lunch'/>"
               "<xstatus xmlns='urn:evil' id='s1'/></presence>"
            << "lunch"
            << "s1"
            << "<none>" << false << false;
        // Elements without attributes give no ids, and the bare xstatus counts as clearing the
        // status.
        QTest::newRow("no attributes")
            << "<presence from='b@x/r'><standard xmlns='morvex:standard'/>"
               "<xstatus xmlns='morvex:xstatus'/></presence>"
            << "<none>"
            << "<none>"
            << "<none>" << false << true;
        // An empty show attribute is a present, empty value and differs from the missing one in
        // the row before. The row expects clear to be set although there is no xstatus element.
        QTest::newRow("empty standard")
            << "<presence from='b@x/r'><standard xmlns='morvex:standard' show=''/></presence>"
            << ""
            << "<none>"
            << "<none>" << false << true;
        // Only the word "true" is meant to switch the birthday on; "yes" leaves it off.
        QTest::newRow("cleared") << "<presence from='b@x/r'><xstatus xmlns='morvex:xstatus' "
                                    "clear='true' birthday='yes'/></presence>"
                                 << "<none>"
                                 << "<none>"
                                 << "<none>" << false << true;
        // A description without an id is enough to keep clear off. All 5000 characters are
        // returned, so a caller that needs a bound has to apply its own.
        QTest::newRow("oversized description, left to the caller")
            << "<presence from='b@x/r'><xstatus xmlns='morvex:xstatus' desc='" + big +
                "'/></presence>"
            << "<none>"
            << "<none>" << big << false << false;
    }
    void presenceMarks()
    {
        QFETCH(QString, xml);
        QFETCH(QString, standard);
        QFETCH(QString, xstatus);
        QFETCH(QString, desc);
        QFETCH(bool, birthday);
        QFETCH(bool, clear);
        const auto p = xmpp::Presence::fromXml(xml);
        QVERIFY(p);
        // Ids and description are optionals and go through shown, so that missing and empty stay
        // apart. The two flags are plain booleans and are false when nothing sets them.
        const stanzas::presence::StatusMarks marks = stanzas::presence::statusMarks(*p);
        QCOMPARE(shown(marks.standardId), standard);
        QCOMPARE(shown(marks.xstatusId), xstatus);
        QCOMPARE(shown(marks.xstatusDesc), desc);
        QCOMPARE(marks.birthday, birthday);
        QCOMPARE(marks.clear, clear);
    }
};

// Builds a test program of its own that needs no display. The .moc include must come after the
// class, whose Q_OBJECT code it contains.
QTEST_GUILESS_MAIN(TestStanzaUnits)
#include "tst_stanza_units.moc"
