// The decisions of the contact list without widgets: filter, buckets, previews, row lines, time,
// header, body, width, footer and the presences the menus send.

#include "presentation/i18n/app_localizations.h"
#include "presentation/roster/ulvo_conv_row.h"
#include "presentation/roster/ulvo_roster_filter.h"
#include "presentation/roster/ulvo_roster_footer.h"
#include "presentation/roster/ulvo_roster_panel.h"
#include "presentation/roster/ulvo_roster_tree.h"

#include <QDateTime>
#include <QtTest>

#include <ctime>

// QtTest keeps data columns as QVariant values, so the types used in addColumn and QFETCH are
// declared as metatypes. The macro specialises a Qt template and has to stand outside any
// namespace.
Q_DECLARE_METATYPE(morvex::ChatSession)
Q_DECLARE_METATYPE(morvex::StoredPresence)
Q_DECLARE_METATYPE(morvex::RosterPanelInputs)

using namespace morvex;

namespace {

// The account's own address. A session with this JID is the chat with oneself, which has its own
// title, its own place in the order and no context menu.
const QString kRosterOwn = QStringLiteral("me@x.org");

// The defaults give a read, offline contact without a name, so a call names only what matters to
// its test. The session is shared and const, as the roster lists hold it; to change one, build
// another.
std::shared_ptr<const ChatSession> rosterConv(const QString &jid, qint64 at = 0,
                                              bool online = false, qint64 unread = 0,
                                              std::optional<QString> name = std::nullopt)
{
    ChatSession s;
    s.remoteJid = jid;
    s.lastActivityAt = at;
    s.isOnline = online;
    s.unreadCount = unread;
    s.displayName = std::move(name);
    return std::make_shared<const ChatSession>(s);
}

// Reduces a list to its addresses in order, so one comparison checks both membership and sorting,
// and a failure prints readable text.
QStringList jids(const RosterSessionList &list)
{
    QStringList out;
    for (const auto &s : list)
        out.append(s->remoteJid);
    return out;
}

// Expected texts are compared word for word, so the language is asked for by name and does not
// depend on the system's.
const AppLocalizations &en()
{
    return lookupAppLocalizations(QStringLiteral("en"));
}

const AppLocalizations &ru()
{
    return lookupAppLocalizations(QStringLiteral("ru"));
}

// Starts from a one-to-one contact with an activity time but no message, and lets the callback
// change it. The callback runs last, so it may replace the JID as well and turn the contact into a
// group or the own chat.
ChatSession with(std::function<void(ChatSession &)> f)
{
    ChatSession s;
    s.remoteJid = QStringLiteral("bob@x.org");
    s.lastActivityAt = 1'700'000'000'000;
    f(s);
    return s;
}

// Leaves the callbacks empty; several header and body results depend on whether one is set, so the
// tests add them one at a time.
RosterPanelInputs view(UlvoShellView v, bool demo = false)
{
    RosterPanelInputs in;
    in.view = v;
    in.showDemoChrome = demo;
    return in;
}

} // namespace

// QtTest runs the private slots in the order they are declared. Where a slot has a partner ending
// in _data, the partner fills a table first and the slot then runs once per row. The functions
// under test turn plain inputs into models or values, so the checks compare fields and no panel
// has to be built.
class TstRosterModels : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Times are checked in a zone with daylight saving time.
        qputenv("TZ", "Europe/Kyiv");
        // The C library may hold on to the zone it read earlier, so it must be told to read TZ
        // again. QtTest calls initTestCase before the other slots and their tables, so the local
        // times in time_data are already built in this zone.
        tzset();
    }

    // The rows share the four sessions built in filter(). Where all four match, the result must
    // also be sorted, so the expected lists check the order as well as the search.
    void filter_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("capitals find lower case") << "ALI" << QStringList {"alice@x.org"};
        // Bob has the name Robert, yet a query for the host finds him too: a display name does not
        // take the JID out of the search.
        QTest::newRow("JID only") << "x.org"
                                  << QStringList {kRosterOwn, "bob@x.org", "team@conference.x.org",
                                                  "alice@x.org"};
        QTest::newRow("label not JID") << "Robert" << QStringList {"bob@x.org"};
        // Once trimmed, this query is empty, and an empty query filters nothing out. The list is
        // still sorted.
        QTest::newRow("blanks keep all")
            << "   "
            << QStringList {kRosterOwn, "bob@x.org", "team@conference.x.org", "alice@x.org"};
        // The letter is in "me", "Robert", "team" and "alice", so all four stay and the order is
        // what is tested.
        QTest::newRow("own stays first")
            << "e" << QStringList {kRosterOwn, "bob@x.org", "team@conference.x.org", "alice@x.org"};
        QTest::newRow("trimmed") << "  bob  " << QStringList {"bob@x.org"};
        QTest::newRow("nothing") << "zzz" << QStringList {};
    }

    void filter()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        // Store order: latest first; bob is online so he goes before the offline ones.
        const RosterSessionList sessions {
            rosterConv("team@conference.x.org", 40), rosterConv("alice@x.org", 30),
            rosterConv("bob@x.org", 20, true, 0, QStringLiteral("Robert")),
            rosterConv(kRosterOwn, 10)};
        // The own chat has the oldest time, 10, and still comes first when it matches. After it,
        // being online counts before time: bob at 20 stands ahead of the group at 40, and the
        // group ahead of alice at 30.
        QCOMPARE(jids(filterRosterSessions(sessions, query, kRosterOwn)), expected);
    }

    // Each session lands in one bucket. Unread is decided first, whatever the kind of chat; the
    // rest are split into groups and friends by the host part of the JID.
    void buckets()
    {
        // The list is deliberately not in time order at the end (20, 25, 5), so the buckets have
        // to sort. "team@host" has a group-like name but an ordinary host and must end up among
        // the friends.
        const RosterSessionList sessions {
            rosterConv("team@conference.x.org", 50, false, 2), // group with unread
            rosterConv("CONFERENCE.example.org", 45), // no "@", capitals
            rosterConv("a@muc.x", 40),
            rosterConv("team@host", 35),
            rosterConv(kRosterOwn, 30),
            rosterConv("carol@x.org", 20, true),
            rosterConv("dan@x.org", 25),
            rosterConv(kRosterOwn.toUpper(), 5, false, 1)};
        const RosterTreeBuckets b = RosterTreeBuckets::fromSessions(sessions, kRosterOwn);
        // The own JID in capitals goes here because of its one unread message. It is not lifted to
        // the front in this bucket: the group at 50 precedes it at 5. Its spelling is kept as it
        // came.
        QCOMPARE(jids(b.unread), (QStringList {"team@conference.x.org", "ME@X.ORG"}));
        // A bare host without "@" counts as a group, in capitals too, and so does a host that
        // begins with "muc.". The times 45 and 40 give the order.
        QCOMPARE(jids(b.groups), (QStringList {"CONFERENCE.example.org", "a@muc.x"}));
        // The own chat first, then online before offline, then the latest first.
        QCOMPARE(jids(b.friends),
                 (QStringList {kRosterOwn, "carol@x.org", "team@host", "dan@x.org"}));

        // Once read, the group returns to "Groups".
        RosterSessionList read = sessions;
        // The entries are shared const sessions, so the change is a new object in the slot. The
        // first list keeps its unread group.
        read[0] = rosterConv("team@conference.x.org", 50, false, 0);
        const RosterTreeBuckets after = RosterTreeBuckets::fromSessions(read, kRosterOwn);
        // With time 50 it goes ahead of the one at 45, so it is the first entry and not just
        // somewhere in the bucket.
        QCOMPARE(jids(after.groups).first(), QStringLiteral("team@conference.x.org"));
        QVERIFY(!jids(after.unread).contains("team@conference.x.org"));
    }

    void collapseResolution()
    {
        // Groups are listed even when there are no sessions at all, in a fixed order with "unread"
        // first and "groups" last. The checks below rely on these positions.
        const QList<RosterTreeGroupRecord> groups = rosterTreeGroups({}, en());
        QCOMPARE(groups.size(), 3);
        QCOMPARE(groups.at(0).title, QStringLiteral("Unread"));
        QCOMPARE(groups.at(2).id, QStringLiteral("groups"));
        TreeCollapse none;
        // With no stored entry each group falls back to its own default: the first two are open
        // and "groups" is closed.
        QCOMPARE(rosterTreeGroupCollapsed(none, groups.at(0)), false);
        QCOMPARE(rosterTreeGroupCollapsed(none, groups.at(1)), false);
        QCOMPARE(rosterTreeGroupCollapsed(none, groups.at(2)), true);
        TreeCollapse stored;
        stored.set(QStringLiteral("groups"), false);
        stored.set(QStringLiteral("unread"), true);
        // A stored value wins over the default in both directions: "unread" is open by default and
        // closed here, "groups" the other way round.
        QCOMPARE(rosterTreeGroupCollapsed(stored, groups.at(0)), true);
        QCOMPARE(rosterTreeGroupCollapsed(stored, groups.at(2)), false);
    }

    void preview_data()
    {
        QTest::addColumn<QString>("text"); // "<none>" for no message
        QTest::addColumn<bool>("fromMe");
        QTest::addColumn<bool>("forwarded");
        QTest::addColumn<bool>("group");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << "<none>" << false << false << false << "";
        // The message is the user's own, but an empty text gives an empty preview and no lone
        // "You: ".
        QTest::newRow("empty") << "" << true << false << false << "";
        QTest::newRow("own nudge") << "*nudge*" << true << false << false << "You: sent a nudge";
        // A nudge is recognised after trimming, in any case, with or without the asterisks. The
        // sentence depends on the chat: "nudged the chat" in a group, "nudged you" in a one-to-one
        // chat.
        QTest::newRow("nudge word in a group")
            << "  NUDGE " << false << false << true << "Robert nudged the chat";
        QTest::newRow("nudge from a contact")
            << "*Nudge*" << false << false << false << "Robert nudged you";
        // In a group the arrow replaces "You: " for an own forwarded message; in a one-to-one chat
        // both are shown. An own message that is not forwarded keeps "You: " in a group too.
        QTest::newRow("forwarded own in a group") << "hi" << true << true << true << "↪ hi";
        QTest::newRow("forwarded own one-to-one") << "hi" << true << true << false << "You: ↪ hi";
        QTest::newRow("forwarded incoming") << "hi" << false << true << false << "↪ hi";
        QTest::newRow("own in a group") << "hi" << true << false << true << "You: hi";
        QTest::newRow("incoming") << "hi" << false << false << false << "hi";
        // The whole text has to be the nudge word. Inside a longer sentence it is ordinary text
        // and is shown unchanged.
        QTest::newRow("nudge inside a sentence")
            << "a nudge" << false << false << false << "a nudge";
    }

    void preview()
    {
        QFETCH(QString, text);
        QFETCH(bool, fromMe);
        QFETCH(bool, forwarded);
        QFETCH(bool, group);
        QFETCH(QString, expected);
        const ChatSession s = with([&](ChatSession &s) {
            s.displayName = QStringLiteral("Robert");
            if (text != QLatin1String("<none>"))
                s.lastMessage = text;
            s.lastMessageFromMe = fromMe;
            s.lastMessageForwarded = forwarded;
        });
        QCOMPARE(rosterLastPreview(s, group, en()), expected);
    }

    void previewRussian()
    {
        const ChatSession s = with([](ChatSession &s) {
            s.lastMessage = QStringLiteral("привет");
            s.lastMessageFromMe = true;
        });
        // Only the prefix comes from the language table; the message text passes through as
        // written.
        QCOMPARE(rosterLastPreview(s, false, ru()), QStringLiteral("Вы: привет"));
    }

    // The time column is true just in the rows that have a last message. Every session here has an
    // activity time, so that time alone must not bring up a clock in the row.
    void secondLine_data()
    {
        QTest::addColumn<ChatSession>("session");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("time");
        // An own chat without messages invites the user to write and shows no presence, unlike a
        // contact without messages.
        QTest::newRow("own without messages")
            << with([](ChatSession &s) { s.remoteJid = kRosterOwn; }) << "Write a note…"
            << "Saved messages" << false;
        // The chat state is "composing", but this is the user's own chat, so the preview stays.
        QTest::newRow("own with a message, never typing") << with([](ChatSession &s) {
            s.remoteJid = kRosterOwn;
            s.lastMessage = QStringLiteral("milk");
            s.lastMessageFromMe = true;
            s.chatState = QStringLiteral("composing");
        }) << "You: milk"
                                                          << "Saved messages" << true;
        QTest::newRow("typing beats the preview") << with([](ChatSession &s) {
            s.lastMessage = QStringLiteral("see you");
            s.chatState = QStringLiteral("composing");
        }) << "typing"
                                                  << "bob" << true;
        // Only "composing" replaces the preview. With "paused" the last message is shown again.
        QTest::newRow("paused shows the preview") << with([](ChatSession &s) {
            s.lastMessage = QStringLiteral("see you");
            s.chatState = QStringLiteral("paused");
        }) << "see you"
                                                  << "bob" << true;
        // The subject is trimmed and stands in for the missing preview. The name is the local part
        // of the JID behind "# ".
        QTest::newRow("group without messages shows its subject") << with([](ChatSession &s) {
            s.remoteJid = QStringLiteral("team@conference.x.org");
            s.groupSubject = QStringLiteral("  Release  ");
        }) << "Release"
                                                                  << "# team" << false;
        // A subject made of blanks counts as none, and the line stays empty. A group does not fall
        // back to a presence text such as "offline".
        QTest::newRow("group without subject") << with([](ChatSession &s) {
            s.remoteJid = QStringLiteral("team@conference.x.org");
            s.groupSubject = QStringLiteral("   ");
        }) << ""
                                               << "# team" << false;
        // The session still has a status id, "away", but an offline contact is shown as offline
        // whatever is left in it.
        QTest::newRow("offline contact")
            << with([](ChatSession &s) { s.standardId = QStringLiteral("away"); }) << "offline"
            << "bob" << false;
        // For an online contact without messages the next rows go through the sources of the line:
        // the standard id, the caption, the show value, and plain "Online" when none of them is
        // set.
        QTest::newRow("online contact, standard id") << with([](ChatSession &s) {
            s.isOnline = true;
            s.standardId = QStringLiteral("dnd");
        }) << "Do not disturb"
                                                     << "bob" << false;
        QTest::newRow("online contact, status caption wins over show") << with([](ChatSession &s) {
            s.isOnline = true;
            s.show = QStringLiteral("away");
            s.statusText = QStringLiteral("At work");
        }) << "At work"
                                                                       << "bob" << false;
        // The show value is a protocol code, so it is translated into a label and not printed as
        // it is.
        QTest::newRow("online contact, show only") << with([](ChatSession &s) {
            s.isOnline = true;
            s.show = QStringLiteral("xa");
        }) << "Not available"
                                                   << "bob" << false;
        QTest::newRow("online contact, nothing known")
            << with([](ChatSession &s) { s.isOnline = true; }) << "Online"
            << "bob" << false;
        // A display name that looks like an address is cut at the "@", so the row reads "robert".
        // The JID's own "bob" is not used, because a name is present.
        QTest::newRow("name with @ shows its local part")
            << with([](ChatSession &s) { s.displayName = QStringLiteral("robert@elsewhere.org"); })
            << "offline"
            << "robert" << false;
    }

    void secondLine()
    {
        QFETCH(ChatSession, session);
        QFETCH(QString, line);
        QFETCH(QString, name);
        QFETCH(bool, time);
        // The braces hold the own JID, the open conversation, the nudged conversation and the
        // nudge counter. Here nothing is open or nudged, so the result depends on the session
        // alone.
        const ConvRowModel m =
            convRowModel(session, {kRosterOwn, std::nullopt, std::nullopt, 0}, en());
        QCOMPARE(m.secondLine, line);
        QCOMPARE(m.name, name);
        QCOMPARE(m.time.has_value(), time);
    }

    // Keeps one unread session and changes only the context around it, then only its JID, so each
    // difference in the model has one cause.
    void rowFlags()
    {
        ChatSession s = with([](ChatSession &s) {
            s.unreadCount = 250;
            s.lastMessage = QStringLiteral("hey");
        });
        ConvRowModel m = convRowModel(s, {kRosterOwn, std::nullopt, std::nullopt, 0}, en());
        // The count is written out in full, with no upper limit such as "99+".
        QCOMPARE(m.badge, QStringLiteral("250"));
        QCOMPARE(m.nameWeight, 700);
        // Unread messages make the second line heavier, 500 against the normal 400, as long as the
        // row is not the open one.
        QCOMPARE(m.secondLineWeight, 500);
        QVERIFY(m.hasContextMenu);
        // Taken from "bob", since the session has no display name, and turned into a capital.
        QCOMPARE(m.initial, QStringLiteral("B"));
        QCOMPARE(m.presencePicture, standardStatusIcon(QStringLiteral("offline")));
        // Selected: bold, but the second line stays normal.
        m = convRowModel(s, {kRosterOwn, s.remoteJid, std::nullopt, 0}, en());
        QVERIFY(m.selected);
        QCOMPARE(m.secondLineWeight, 400);
        // A nudge shakes only a row that is not open.
        m = convRowModel(s, {kRosterOwn, std::nullopt, s.remoteJid, 7}, en());
        QCOMPARE(m.nudgeValue, 7);
        // Same nudge and same counter 7 as before, but the nudged conversation is now also the
        // open one, so the value falls to 0.
        m = convRowModel(s, {kRosterOwn, s.remoteJid, s.remoteJid, 7}, en());
        QCOMPARE(m.nudgeValue, 0);
        // Own and group rows have no menu.
        s.remoteJid = kRosterOwn;
        QVERIFY(!convRowModel(s, {kRosterOwn, {}, {}, 0}, en()).hasContextMenu);
        QCOMPARE(convRowModel(s, {kRosterOwn, {}, {}, 0}, en()).avatar, ConvAvatarKind::own);
        // A host beginning with "muc." makes this a group here too, in line with the sorting into
        // buckets.
        s.remoteJid = QStringLiteral("a@muc.x");
        QVERIFY(!convRowModel(s, {kRosterOwn, {}, {}, 0}, en()).hasContextMenu);
        QCOMPARE(convRowModel(s, {kRosterOwn, {}, {}, 0}, en()).avatar, ConvAvatarKind::group);
    }

    // An extended status can come from three places: an id, a caption or the birthday flag. Each
    // part sets just one of them.
    void xstatusInline()
    {
        // Offline contacts keep their extended status; the caption finds a picture too.
        ChatSession s = with([](ChatSession &s) { s.xstatusId = QStringLiteral("status_038"); });
        ConvRowModel m = convRowModel(s, {kRosterOwn, {}, {}, 0}, en());
        QVERIFY(m.showXStatus);
        QCOMPARE(m.xstatusPicture, xStatusAssetById(QStringLiteral("status_038"))->assetPath());
        // No id is set here. The Russian caption alone leads to the same picture as status_038
        // above.
        s = with([](ChatSession &s) {
            s.isOnline = true;
            s.statusText = QStringLiteral("Кофе");
        });
        m = convRowModel(s, {kRosterOwn, {}, {}, 0}, en());
        QCOMPARE(m.xstatusPicture, xStatusAssetById(QStringLiteral("status_038"))->assetPath());
        // A birthday is enough to show the extended status, but it has no picture of its own, so
        // the optional stays empty.
        s = with([](ChatSession &s) { s.xstatusBirthday = true; });
        m = convRowModel(s, {kRosterOwn, {}, {}, 0}, en());
        QVERIFY(m.showXStatus);
        QVERIFY(!m.xstatusPicture);
        // "Away" is the label of a standard status, so this caption must not be taken for an
        // extended one.
        s = with([](ChatSession &s) { s.statusText = QStringLiteral("Away"); });
        QVERIFY(!convRowModel(s, {kRosterOwn, {}, {}, 0}, en()).showXStatus);
    }

    // A peer's name, last message and statuses are drawn with their direction controls as
    // marks; the conversation keeps them.
    void directionControlsAreMarks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // U+202E makes the text after it run from right to left, so "exe.txt" would be drawn
        // backwards and the name could pass for another one. The mark shows that the control is
        // there and leaves the letters in order.
        QTest::newRow("override") << QStringLiteral("Eve\u202Eexe.txt")
                                  << QStringLiteral("Eve[RLO]exe.txt");
        // The closing control gets a mark as well, so a pair shows as two marks around the text.
        QTest::newRow("embedding and pop")
            << QStringLiteral("\u202AEve\u202C") << QStringLiteral("[LRE]Eve[PDF]");
        QTest::newRow("first strong isolate")
            << QStringLiteral("\u2068Eve\u2069") << QStringLiteral("[FSI]Eve[PDI]");
        QTest::newRow("Arabic letter mark")
            << QStringLiteral("\u061CEve") << QStringLiteral("[ALM]Eve");
        // Hebrew letters carry their direction themselves and use no control character. They must
        // come through unchanged, or ordinary names would be damaged.
        QTest::newRow("Hebrew stays") << QStringLiteral("\u05E9\u05DC\u05D5\u05DD")
                                      << QStringLiteral("\u05E9\u05DC\u05D5\u05DD");
    }
    void directionControlsAreMarks()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        // The same text goes into all four fields a peer can fill, so one run covers the name, the
        // message, the status caption and the description.
        const ChatSession s = with([&](ChatSession &s) {
            s.displayName = text;
            s.lastMessage = text;
            s.xstatusId = QStringLiteral("status_038");
            s.statusText = text;
            s.xstatusDesc = text;
        });
        const ConvRowModel m = convRowModel(s, {kRosterOwn, {}, {}, 0}, en());
        QCOMPARE(m.name, shown);
        QCOMPARE(m.secondLine, shown);
        // A missing optional becomes an empty string and fails the comparison with both texts in
        // the output; dereferencing it would be undefined.
        QCOMPARE(m.xstatusCaption.value_or(QString()), shown);
        QCOMPARE(m.xstatusDescription.value_or(QString()), shown);
        // The marks belong to the row model only. If they reached the session, the real text of
        // the message would be lost.
        QCOMPARE(*s.displayName, text);
        QCOMPARE(*s.lastMessage, text);
    }

    void time_data()
    {
        QTest::addColumn<QDateTime>("local");
        QTest::addColumn<QString>("text");
        // The year is taken from today's date, so the row is always in an earlier year. Even then
        // only the clock is expected, with no date.
        QTest::newRow("seven past midnight, last year")
            << QDateTime(QDate(QDate::currentDate().year() - 1, 12, 31), QTime(0, 7)) << "00:07";
        // Hours and minutes are both padded to two digits.
        QTest::newRow("nine oh five") << QDateTime(QDate(2026, 3, 5), QTime(9, 5)) << "09:05";
        // In July the zone is at UTC+3, so this moment is 20:59 UTC. A fixed winter offset of two
        // hours would give 22:59.
        QTest::newRow("summer time") << QDateTime(QDate(2026, 7, 1), QTime(23, 59)) << "23:59";
    }

    void time()
    {
        QFETCH(QDateTime, local);
        QFETCH(QString, text);
        // The local time goes in as milliseconds since the epoch and has to come back as the same
        // local clock time, so a mix-up of UTC and local time shows at once.
        const RosterTime t = ulvoRosterTime(local.toMSecsSinceEpoch(), UlvoColors::light());
        QCOMPARE(t.text, text);
        QCOMPARE(t.style.size, 12.0);
        QCOMPARE(*t.style.color, UlvoColors::light().textSecondary);
        // Kyiv is UTC+2 in winter: midnight 00:07 local is 22:07 UTC the day before.
        if (local.date().month() == 12)
            QCOMPARE(local.toUTC().time(), QTime(22, 7));
    }

    // The inputs are built by copying one set and changing a few fields, so neighbouring rows
    // differ only in what they test. The button column is the size in pixels.
    void header_data()
    {
        QTest::addColumn<RosterPanelInputs>("inputs");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("theme");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("badge");
        QTest::addColumn<bool>("search");
        QTest::addColumn<int>("button");

        RosterPanelInputs tablet = view(UlvoShellView::messages);
        tablet.compact = true;
        tablet.onToggleTheme = [] {};
        tablet.onOpenRailDrawer = [] {};
        // Copied from the tablet with its callbacks: embedded in place of compact, and dark. It
        // gets the version badge back and the large 44 button.
        RosterPanelInputs phone = tablet;
        phone.compact = false;
        phone.embedded = true;
        phone.dark = true;
        RosterPanelInputs mailDemo = view(UlvoShellView::mail, true);
        mailDemo.onToggleTheme = [] {};
        // Keeps the theme callback and turns only the demo parts off. The theme button and the
        // mail action must both go, so in this view a callback alone is not enough.
        RosterPanelInputs mailPlain = mailDemo;
        mailPlain.showDemoChrome = false;
        RosterPanelInputs settings = view(UlvoShellView::settings, true);
        settings.onToggleTheme = [] {};
        QTest::newRow("desktop messages") << view(UlvoShellView::messages) << "Messages" << false
                                          << "file-edit" << true << true << 32;
        // Messages show the theme button with the demo parts off, given a callback. The compact
        // layout drops the version badge.
        QTest::newRow("tablet messages")
            << tablet << "Messages" << true << "file-edit" << false << true << 32;
        QTest::newRow("phone messages")
            << phone << "Messages" << true << "file-edit" << true << true << 44;
        QTest::newRow("mail, demo off") << mailPlain << "Mail" << false << "" << true << true << 32;
        QTest::newRow("mail, demo on")
            << mailDemo << "Mail" << true << "mail" << true << true << 32;
        QTest::newRow("search, demo on") << view(UlvoShellView::search, true) << "Search" << false
                                         << "search" << true << true << 32;
        // Has both the callback and the demo parts and still shows neither theme button, action,
        // badge nor search row. The settings view overrides them and uses the small 28 button.
        QTest::newRow("settings") << settings << "Settings" << false << "" << false << false << 28;
    }

    void header()
    {
        QFETCH(RosterPanelInputs, inputs);
        QFETCH(QString, title);
        QFETCH(bool, theme);
        QFETCH(QString, action);
        QFETCH(bool, badge);
        QFETCH(bool, search);
        QFETCH(int, button);
        const RosterHeaderModel m = rosterHeaderModel(inputs, en());
        QCOMPARE(m.title, title);
        QCOMPARE(m.themeButton, theme);
        QCOMPARE(m.actionIcon, action);
        QCOMPARE(m.versionBadge, badge);
        QCOMPARE(m.searchRow, search);
        QCOMPARE(m.buttonSize, button);
        // The drawer button depends only on whether its callback is set, so the expected value is
        // read from the inputs and needs no column.
        QCOMPARE(m.drawerButton, bool(inputs.onOpenRailDrawer));
        // Only the phone row is dark. The icon names the theme the button leads to: a sun while
        // the dark one is on.
        if (inputs.dark)
            QCOMPARE(m.themeIcon, QStringLiteral("sun"));
    }

    // The outer bottom space depends on the view: 0 for settings, 2 for messages and 8 for notes.
    // The settings header is lower as well, because it has no search row.
    void headerInsets()
    {
        RosterHeaderModel m = rosterHeaderModel(view(UlvoShellView::settings), en());
        QCOMPARE(m.rowHeight, 28);
        QCOMPARE(m.iconSize, 14);
        QCOMPARE(m.sectionPadding, QMarginsF(8, 4, 8, 5));
        QCOMPARE(m.sectionBottomMargin, 4.0);
        QCOMPARE(m.outerBottom, 0.0);
        m = rosterHeaderModel(view(UlvoShellView::messages), en());
        QCOMPARE(m.sectionPadding, QMarginsF(8, 6, 8, 8));
        QCOMPARE(m.outerBottom, 2.0);
        QCOMPARE(m.outerTop, 8.0);
        m = rosterHeaderModel(view(UlvoShellView::notes), en());
        QCOMPARE(m.outerBottom, 8.0);
        QCOMPARE(m.searchHint, QStringLiteral("Search notes…"));
        RosterPanelInputs flush = view(UlvoShellView::messages);
        // Only the top space goes from 8 to 0; the flag is for a panel that sits directly against
        // the edge above it.
        flush.flushTop = true;
        QCOMPARE(rosterHeaderModel(flush, en()).outerTop, 0.0);
    }

    void placeholders()
    {
        QCOMPARE(rosterSearchPlaceholder(UlvoShellView::agentmail, en()),
                 QStringLiteral("Search Agent's Mail…"));
        QCOMPARE(rosterSearchPlaceholder(UlvoShellView::messages, en()),
                 QStringLiteral("Search chats…"));
        // Settings have no search row, but the function still returns a text for this view, the
        // same one as for messages.
        QCOMPARE(rosterSearchPlaceholder(UlvoShellView::settings, en()),
                 QStringLiteral("Search chats…"));
        QCOMPARE(rosterSearchPlaceholder(UlvoShellView::search, ru()),
                 QStringLiteral("Поиск везде…"));
    }

    void bodyKind_data()
    {
        QTest::addColumn<RosterPanelInputs>("inputs");
        QTest::addColumn<int>("kind");
        // The tree needs the messages view, a collapse map and a toggle callback. The sets below
        // each take away one of these.
        RosterPanelInputs tree = view(UlvoShellView::messages);
        tree.treeCollapse = TreeCollapse::defaults();
        tree.onToggleTreeGroup = [](const QString &) {};
        RosterPanelInputs mapOnly = view(UlvoShellView::messages);
        mapOnly.treeCollapse = TreeCollapse::defaults();
        RosterPanelInputs settings = view(UlvoShellView::settings);
        settings.settingsTab = UlvoSettingsTab::connection;
        settings.onSelectSettingsTab = [](UlvoSettingsTab) {};
        // The tab is still set, but without a callback a choice could not be reported, so the
        // navigation gives way to the placeholder.
        RosterPanelInputs settingsNoCallback = settings;
        settingsNoCallback.onSelectSettingsTab = {};
        // Copied from the tree inputs, so the map and the toggle are present. They count only in
        // the messages view: here the workspace callback is set but the repository is not, and the
        // placeholder is expected.
        RosterPanelInputs mailNoRepo = tree;
        mailNoRepo.view = UlvoShellView::mail;
        mailNoRepo.onSelectWorkspace = [](const QString &) {};
        RosterPanelInputs searchView = tree;
        searchView.view = UlvoShellView::search;
        // The kind goes through the table as an int, so the enum needs no metatype declaration;
        // bodyKind() casts its result the same way.
        QTest::newRow("messages with map") << tree << int(RosterBodyKind::tree);
        QTest::newRow("messages without toggle") << mapOnly << int(RosterBodyKind::flatList);
        QTest::newRow("messages without map")
            << view(UlvoShellView::messages) << int(RosterBodyKind::flatList);
        QTest::newRow("settings") << settings << int(RosterBodyKind::settingsNav);
        QTest::newRow("settings without callback")
            << settingsNoCallback << int(RosterBodyKind::placeholder);
        QTest::newRow("workspace without repository")
            << mailNoRepo << int(RosterBodyKind::placeholder);
        QTest::newRow("search") << searchView << int(RosterBodyKind::placeholder);
    }

    void bodyKind()
    {
        QFETCH(RosterPanelInputs, inputs);
        QFETCH(int, kind);
        QCOMPARE(int(rosterBodyKind(inputs)), kind);
    }

    void panelWidth()
    {
        // A wide window gives 281. The narrower 261 comes either from the second flag, as in the
        // next check, or from the screen being a handset.
        QCOMPARE(rosterPanelWidth(false, false, ScreenMetrics::ofSize(1280, 800)), 281);
        QCOMPARE(rosterPanelWidth(false, true, ScreenMetrics::ofSize(900, 800)), 261);
        // A wide handset (shortest side below 600, 768 or wider).
        QCOMPARE(rosterPanelWidth(false, false, ScreenMetrics::ofSize(900, 500)), 261);
        // No width at all is a result of its own: the panel is not fixed and fills the space it is
        // given.
        QCOMPARE(rosterPanelWidth(true, false, ScreenMetrics::ofSize(390, 844)), std::nullopt);
    }

    // The unset column is true while there is neither a known picture nor a birthday; a caption
    // does not change it. The tooltip follows its own rules, so the two are listed separately.
    void footerModel_data()
    {
        QTest::addColumn<StoredPresence>("presence");
        QTest::addColumn<QString>("jid");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("unset");
        QTest::addColumn<bool>("birthday");
        QTest::addColumn<QString>("xtip");
        QTest::newRow("nothing stored, no JID")
            << StoredPresence() << ""
            << "Morvex"
            << "Set a status" << true << false << "X-status: not set";
        // The resource "/desk" is dropped from the name. The caption is trimmed and joined to the
        // description with a dash.
        QTest::newRow("away with a caption and a description")
            << StoredPresence(QStringLiteral("away"), QStringLiteral(" Coffee break "), false,
                              QStringLiteral("status_038"), QStringLiteral("back at 3"))
            << "ann@x.org/desk"
            << "ann"
            << "Away" << false << false << "Coffee break — back at 3";
        // A birthday counts as a set status: the unset picture is hidden although there is no
        // picture id, and the tooltip names the birthday.
        QTest::newRow("birthday only")
            << StoredPresence(std::nullopt, std::nullopt, true) << "ann@x.org"
            << "ann"
            << "Set a status" << false << true << "Birthday";
        // Without a caption the tooltip takes the stock name of the picture.
        QTest::newRow("picture without caption")
            << StoredPresence(QStringLiteral("dnd"), std::nullopt, false,
                              QStringLiteral("status_014"))
            << "ann@x.org"
            << "ann"
            << "Do not disturb" << false << false << "Sleeping";
        QTest::newRow("caption alone keeps the unset picture")
            << StoredPresence(std::nullopt, QStringLiteral("thinking")) << "ann@x.org"
            << "ann"
            << "Set a status" << true << false << "thinking";
        // The id is stored but no picture is known for it. The unset picture is shown, and the
        // tooltip is the bare "X-status", which differs from the "not set" text for an empty
        // presence.
        QTest::newRow("unknown picture id")
            << StoredPresence(std::nullopt, std::nullopt, false, QStringLiteral("status_999"))
            << "ann@x.org"
            << "ann"
            << "Set a status" << true << false << "X-status";
    }

    void footerModel()
    {
        QFETCH(StoredPresence, presence);
        QFETCH(QString, jid);
        QFETCH(QString, name);
        QFETCH(QString, label);
        QFETCH(bool, unset);
        QFETCH(bool, birthday);
        QFETCH(QString, xtip);
        // The table writes a missing JID as an empty string; it is turned back into an unset
        // optional here.
        const RosterFooterModel m = rosterFooterModel(
            presence, jid.isEmpty() ? std::nullopt : std::optional<QString>(jid), en());
        QCOMPARE(m.ownName, name);
        QCOMPARE(m.statusLabel, label);
        QCOMPARE(m.statusTooltip, QStringLiteral("Status: ") + label);
        QCOMPARE(m.showUnsetPicture, unset);
        QCOMPARE(m.birthday, birthday);
        QCOMPARE(m.xstatusTooltip, xtip);
        // Without a stored standard status the footer shows the online picture, even though the
        // label still asks the user to set one.
        QCOMPARE(m.statusPicture,
                 presence.standardId ? standardIconById(presence.standardId)
                                     : standardStatusIcon(QStringLiteral("online")));
    }

    void presenceBuilders()
    {
        // All five fields are filled, so any field a builder drops or keeps by mistake shows in
        // the comparison.
        const StoredPresence p(QStringLiteral("online"), QStringLiteral("Coffee break"), true,
                               QStringLiteral("status_038"), QStringLiteral("desc"));
        // Picking "Away" keeps the birthday and the extended status.
        QCOMPARE(presenceOnStandardPick(p, *standardStatusById(QStringLiteral("away"))),
                 StoredPresence(QStringLiteral("away"), QStringLiteral("Coffee break"), true,
                                QStringLiteral("status_038"), QStringLiteral("desc")));
        // A commit with empty texts sends neither.
        QCOMPARE(presenceOnXStatusCommit(p, xStatusAssetById(QStringLiteral("status_014")), {},
                                         false, {}),
                 StoredPresence(QStringLiteral("online"), std::nullopt, false,
                                QStringLiteral("status_014"), std::nullopt));
        // No picture is chosen, so the old id must go and not be carried over from p. The birthday
        // and the description come from the arguments.
        QCOMPARE(presenceOnXStatusCommit(p, std::nullopt, {}, true, QStringLiteral("d")),
                 StoredPresence(QStringLiteral("online"), std::nullopt, true, std::nullopt,
                                QStringLiteral("d")));
        // Clearing keeps only the standard status.
        QCOMPARE(presenceOnXStatusClear(p), StoredPresence(QStringLiteral("online"), std::nullopt));
    }

    // The seed is what the picker opens with when the user edits the stored status.
    void pickerSeed()
    {
        // A stock caption of the picture, in Russian, opens as an empty field.
        XStatusPickerSeed seed = xStatusPickerSeed(StoredPresence(
            std::nullopt, QStringLiteral(" кофе "), true, QStringLiteral("status_038"), {}));
        // The stored caption " кофе " has blanks and a small first letter and still counts as the
        // stock caption, so matching trims and ignores case. The picture, the birthday and an
        // empty description are kept.
        QCOMPARE(seed.asset->id, QStringLiteral("status_038"));
        QVERIFY(seed.caption.isEmpty());
        QVERIFY(seed.birthday);
        QCOMPARE(seed.description, QString());
        seed = xStatusPickerSeed(StoredPresence(std::nullopt, QStringLiteral("Coffee break"), false,
                                                QStringLiteral("status_038"), QStringLiteral("d")));
        // A caption that is not taken for a stock one stays in the field as it was stored.
        QCOMPARE(seed.caption, QStringLiteral("Coffee break"));
        QCOMPARE(seed.description, QStringLiteral("d"));
        seed = xStatusPickerSeed(StoredPresence());
        // With nothing stored the picker opens without a chosen picture.
        QVERIFY(!seed.asset);
    }

    // The first argument is an explicit choice. When it is unset the screen decides: 768 wide
    // shows the strip, 767 does not.
    void adStrip()
    {
        QVERIFY(rosterAdStripVisible(std::nullopt, ScreenMetrics::ofSize(768, 900)));
        QVERIFY(!rosterAdStripVisible(std::nullopt, ScreenMetrics::ofSize(767, 900)));
        // A wide handset is still a handset.
        QVERIFY(!rosterAdStripVisible(std::nullopt, ScreenMetrics::ofSize(900, 500)));
        // An explicit choice wins over the size both ways: false hides the strip on a wide screen,
        // and true shows it on a handset 390 wide.
        QVERIFY(!rosterAdStripVisible(false, ScreenMetrics::ofSize(1280, 800)));
        QVERIFY(rosterAdStripVisible(true, ScreenMetrics::ofSize(390, 844)));
    }

    void ownName()
    {
        QCOMPARE(rosterOwnName(std::nullopt, en()), QStringLiteral("Morvex"));
        // An empty JID is treated like a missing one, so the footer never shows a blank name.
        QCOMPARE(rosterOwnName(QStringLiteral(""), en()), QStringLiteral("Morvex"));
        QCOMPARE(rosterOwnName(QStringLiteral("ann@x.org"), ru()), QStringLiteral("ann"));
    }
};

// The test class with Q_OBJECT is defined in this .cpp, so the code moc generates has to be
// included after it. Without it the class would have no meta-object, through which QtTest finds
// the slots.
QTEST_MAIN(TstRosterModels)
#include "tst_roster_models.moc"
