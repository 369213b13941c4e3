/*
 * Checks, without a network or a display, how a chosen status becomes presence XML and how status
 * ids, captions and icons are looked up. Most checks are table driven: a slot ending in _data
 * declares typed columns and rows, and the slot of the same name fetches one row and compares a
 * single result. Lookup results that may be missing are turned into optional strings, so that "not
 * found" is compared like any other value. The fixed ids and captions tie the cases to the
 * catalogue's real contents, so a change to its tables can require changes here.
 */
#include "domain/status_catalogue.h"
#include "data/network/session/xmpp_service.h"

#include "std_metatypes.h"

#include <QDomDocument>
#include <QtTest>

using namespace morvex;

using OptStr = std::optional<QString>;

namespace {
// Typed as OptStr because QtTest requires each streamed value to have exactly its column's type; a
// bare std::nullopt would not match.
const OptStr none;
// Always yields a value, so s("") is present but empty, which several rows treat differently from
// none.
OptStr s(const char *text)
{
    return QString::fromUtf8(text);
}
} // namespace

// Has no fields: each slot builds its own input, so the tests can run singly or in any order.
class TestStatusCatalogue : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void presenceXml_data()
    {
        QTest::addColumn<OptStr>("show");
        QTest::addColumn<OptStr>("standardId");
        QTest::addColumn<OptStr>("text");
        QTest::addColumn<bool>("birthday");
        QTest::addColumn<OptStr>("desc");
        QTest::addColumn<OptStr>("xstatusId");
        QTest::addColumn<QString>("expected");
        // The clear marker is expected only here, where no argument carries anything; a text or a
        // standard status alone is enough to leave the xstatus element out.
        QTest::newRow("nothing set") << none << none << none << false << none << none
                                     << "<presence><xstatus xmlns=\"morvex:xstatus\" "
                                        "clear=\"true\"/></presence>";
        QTest::newRow("lunch with coffee")
            << s("xa") << s("lunch") << s("Coffee") << false << s("at the corner")
            << s("status_038")
            << "<presence><show>xa</show><status>Coffee</status><standard "
               "xmlns=\"morvex:standard\" show=\"lunch\"/><xstatus xmlns=\"morvex:xstatus\" "
               "id=\"status_038\" desc=\"at the corner\"/></presence>";
        // XMPP has no "online" show value: a missing show element already means available. The id
        // still travels in the standard element.
        QTest::newRow("online show omitted")
            << s("online") << s("online") << none << false << none << none
            << "<presence><standard xmlns=\"morvex:standard\" show=\"online\"/></presence>";
        QTest::newRow("birthday only") << none << none << none << true << none << none
                                       << "<presence><xstatus xmlns=\"morvex:xstatus\" "
                                          "birthday=\"true\"/></presence>";
        // An empty id is not a null one: it produces a bare xstatus element, with neither an id
        // nor the clear marker.
        QTest::newRow("empty x-status id")
            << none << none << none << false << none << s("")
            << "<presence><xstatus xmlns=\"morvex:xstatus\"/></presence>";
        QTest::newRow("text only, no clear") << none << none << s("hello") << false << none << none
                                             << "<presence><status>hello</status></presence>";
        QTest::newRow("escaped")
            << s("dnd") << s("a\"b") << s("x<y&z>") << false << s("\"q\" & <t>") << s("status_014")
            << "<presence><show>dnd</show><status>x&lt;y&amp;z&gt;</status><standard "
               "xmlns=\"morvex:standard\" show=\"a&quot;b\"/><xstatus xmlns=\"morvex:xstatus\" "
               "id=\"status_014\" desc=\"&quot;q&quot; &amp; &lt;t&gt;\"/></presence>";
        // XML 1.0 forbids these control characters even in escaped form, so they must be removed:
        // "bad", U+0001, "text", U+001B becomes "badtext".
        QTest::newRow("control characters dropped")
            << none << none << s("bad\x01text\x1b") << false << s("d\x08") << none
            << "<presence><status>badtext</status><xstatus xmlns=\"morvex:xstatus\" "
               "desc=\"d\"/></presence>";
    }
    void presenceXml()
    {
        QFETCH(OptStr, show);
        QFETCH(OptStr, standardId);
        QFETCH(OptStr, text);
        QFETCH(bool, birthday);
        QFETCH(OptStr, desc);
        QFETCH(OptStr, xstatusId);
        QFETCH(QString, expected);
        const QString xml =
            XmppPresence::buildPresenceXml(show, standardId, text, birthday, desc, xstatusId);
        // Compares text, not structure, so the order of elements and attributes matters too.
        QCOMPARE(xml, expected);
        QDomDocument doc;
        // Parses with namespace processing on, which also catches an expected string that is
        // itself malformed.
        QVERIFY2(doc.setContent(xml, true), qPrintable(xml));
    }

    void tables()
    {
        QCOMPARE(standardStatuses().size(), 11);
        QCOMPARE(xStatusAssets().size(), 34);
        // Ids must run without gaps in table order, zero-padded to three digits: index 0 is
        // status_014, index 24 is status_038 and index 33 is status_047.
        for (int i = 0; i < xStatusAssets().size(); ++i)
            QCOMPARE(xStatusAssets()[i].id,
                     QStringLiteral("status_%1").arg(14 + i, 3, 10, QLatin1Char('0')));
        QCOMPARE(xStatusAssetById(s("status_038"))->assetPath(),
                 QStringLiteral("assets/statuses/xstatuses/status_038.png"));
        QCOMPARE(xStatusAssetById(s("status_038"))->caption, QStringLiteral("Coffee"));
        QCOMPARE(standardStatusById(s("lunch"))->assetPath(),
                 QStringLiteral("assets/statuses/standard/status_lunch.png"));
    }

    void standardById_data()
    {
        QTest::addColumn<OptStr>("value");
        QTest::addColumn<OptStr>("id");
        QTest::newRow("null") << none << none;
        QTest::newRow("empty") << s("") << none;
        // Show values are accepted besides ids, and two of them change name: chat gives free and
        // xa gives na.
        QTest::newRow("chat") << s("chat") << s("free");
        QTest::newRow("xa") << s("xa") << s("na");
        QTest::newRow("dnd") << s("dnd") << s("dnd");
        QTest::newRow("away") << s("away") << s("away");
        QTest::newRow("online") << s("online") << s("online");
        QTest::newRow("id") << s("occupied") << s("occupied");
        QTest::newRow("case sensitive") << s("Away") << none;
    }
    void standardById()
    {
        QFETCH(OptStr, value);
        QFETCH(OptStr, id);
        const auto st = standardStatusById(value);
        // Wrapping the id in OptStr gives both branches one type and lets a failed lookup compare
        // equal to none.
        QCOMPARE(st ? OptStr(st->id) : none, id);
    }

    void icons()
    {
        QCOMPARE(standardIconById(s("xa")),
                 QStringLiteral("assets/statuses/standard/status_na.png"));
        QCOMPARE(standardIconById(s("chat")),
                 QStringLiteral("assets/statuses/standard/status_free.png"));
        // An unknown value falls back to the online icon instead of an empty path.
        QCOMPARE(standardIconById(s("nonsense")),
                 QStringLiteral("assets/statuses/standard/status_online.png"));
        // Unlike standardIconById, this function does not translate show values: chat gives the
        // online icon here, not the free one.
        QCOMPARE(standardStatusIcon(s("chat")),
                 QStringLiteral("assets/statuses/standard/status_online.png"));
        QCOMPARE(standardStatusIcon(s("invisible")),
                 QStringLiteral("assets/statuses/standard/status_offline.png"));
        QCOMPARE(standardStatusIcon(s("lunch")),
                 QStringLiteral("assets/statuses/standard/status_lunch.png"));
        QCOMPARE(standardStatusIcon(none),
                 QStringLiteral("assets/statuses/standard/status_online.png"));
    }

    void resolveStandard_data()
    {
        QTest::addColumn<OptStr>("value");
        QTest::addColumn<OptStr>("caption");
        QTest::addColumn<QString>("id");
        QTest::newRow("unknown") << s("bogus") << none << "online";
        QTest::newRow("null") << none << none << "online";
        // The caption is matched first, ignoring case and outer spaces, so "  BUSY  " gives
        // occupied although the value says away.
        QTest::newRow("caption wins") << s("away") << s("  BUSY  ") << "occupied";
        QTest::newRow("russian caption") << none << s("обедаю") << "lunch";
        // A caption that matches nothing leaves the decision to the value, and xa becomes na.
        QTest::newRow("show value") << s("xa") << s("something typed") << "na";
    }
    void resolveStandard()
    {
        QFETCH(OptStr, value);
        QFETCH(OptStr, caption);
        QFETCH(QString, id);
        QCOMPARE(resolveStandardStatus(value, caption).id, id);
    }

    void xstatusByText_data()
    {
        QTest::addColumn<OptStr>("text");
        QTest::addColumn<OptStr>("id");
        QTest::newRow("english lower") << s("coffee") << s("status_038");
        QTest::newRow("ukrainian") << s("Кава") << s("status_038");
        QTest::newRow("russian capitals") << s("  КОФЕ ") << s("status_038");
        // This text is also a stock caption of status_047, as xstatusLookups shows, yet a search
        // by text alone must not return that x-status.
        QTest::newRow("standard caption wins") << s("Отошёл") << none;
        QTest::newRow("evil") << s("Злий") << none;
        QTest::newRow("unknown") << s("typed by hand") << none;
        QTest::newRow("null") << none << none;
    }
    void xstatusByText()
    {
        QFETCH(OptStr, text);
        QFETCH(OptStr, id);
        const auto x = xStatusAssetByText(text);
        QCOMPARE(x ? OptStr(x->id) : none, id);
    }

    void xstatusLookups()
    {
        QVERIFY(xStatusCaptionIsStock(s("Отошёл"), s("status_047")));
        QVERIFY(xStatusCaptionIsStock(s(" brb "), s("status_047")));
        // The caption must belong to the given id: Coffee is stock for status_038, not for
        // status_047.
        QVERIFY(!xStatusCaptionIsStock(s("Coffee"), s("status_047")));
        QVERIFY(!xStatusCaptionIsStock(s("Coffee"), none));
        QVERIFY(!xStatusCaptionIsStock(s("Coffee"), s("status_999")));
        // A known id beats the text: Coffee alone would give status_038.
        QCOMPARE(resolveXStatusAsset(s("Coffee"), s("status_014"))->id,
                 QStringLiteral("status_014"));
        // An unknown id is not an error; the text is tried next and finds status_038.
        QCOMPARE(resolveXStatusAsset(s("Coffee"), s("status_999"))->id,
                 QStringLiteral("status_038"));
        QVERIFY(!resolveXStatusAsset(none, none));
    }

    void hoverText_data()
    {
        QTest::addColumn<OptStr>("label");
        QTest::addColumn<bool>("birthday");
        QTest::addColumn<OptStr>("caption");
        QTest::addColumn<OptStr>("desc");
        QTest::addColumn<QString>("expected");
        // Both parts are trimmed before being joined with a dash.
        QTest::newRow("both") << s("Coffee") << false << s(" Coffee ") << s(" hot ")
                              << QString::fromUtf8("Coffee — hot");
        // A description of spaces only counts as missing, so no dangling dash appears.
        QTest::newRow("caption only") << none << false << s("Coffee") << s("  ") << "Coffee";
        QTest::newRow("desc only") << none << false << none << s("hot") << "hot";
        // With no caption or description, the label is used even when the birthday flag is set.
        QTest::newRow("label") << s("Label") << true << none << none << "Label";
        QTest::newRow("birthday") << none << true << none << s(" ") << "Birthday";
        // An empty label counts as absent, which leaves the last argument as the result.
        QTest::newRow("fallback") << s("") << false << none << none << "X-status";
    }
    void hoverText()
    {
        QFETCH(OptStr, label);
        QFETCH(bool, birthday);
        QFETCH(OptStr, caption);
        QFETCH(OptStr, desc);
        QFETCH(QString, expected);
        QCOMPARE(xStatusHoverText(label, birthday, QStringLiteral("Birthday"), caption, desc,
                                  QStringLiteral("X-status")),
                 expected);
    }
};

// Creates a QCoreApplication rather than a GUI one, so no display is needed.
QTEST_GUILESS_MAIN(TestStatusCatalogue)
#include "tst_status_catalogue.moc"
