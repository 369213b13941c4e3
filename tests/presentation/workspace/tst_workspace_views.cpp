/*
 * Tests the workspace lists, rows, header and detail pane on their own, without the window around
 * them. Small builders make one item of each kind, and table-driven tests compare the texts
 * derived from it for the row, the detail and the header tile. The widgets take an inputs struct
 * and answer through its callbacks, which the tests count or record. A callback does not change
 * the inputs; a new state takes effect when the inputs are set again. The list tests read from the
 * demo repository.
 */
#include "domain/workspace/demo_workspace_repository.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/roster/ulvo_roster_tree.h"
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/widgets/ulvo_controls.h"
#include "presentation/widgets/ulvo_icon_button.h"
#include "presentation/workspace/ulvo_agent_mail_tag.h"
#include "presentation/workspace/ulvo_contact_detail.h"
#include "presentation/workspace/ulvo_workspace_detail.h"
#include "presentation/workspace/ulvo_workspace_header_actions.h"
#include "presentation/workspace/ulvo_workspace_list.h"
#include "presentation/workspace/ulvo_workspace_row.h"

#include "shared_metatypes.h"

#include <QSignalSpy>
#include <QtTest>

using namespace morvex;

// addColumn and QFETCH store their values by meta type, so both types must be declared before the
// first table uses them, and at global scope, outside any namespace.
Q_DECLARE_METATYPE(WorkspaceKind)
Q_DECLARE_METATYPE(WorkspaceItemPtr)

namespace {

// Names the language explicitly, so the expected texts do not depend on which language is current.
const AppLocalizations &englishText()
{
    return lookupAppLocalizations(QStringLiteral("en"));
}

// Returns the concrete type and not the base pointer, so a test can still change fields such as
// isUnread before it wraps the item. Passing an empty subject, sender, address or time sets up the
// fallback cases.
std::shared_ptr<MailItem> mail(const QString &subject, const QString &sender = "Ann Lee",
                               const QString &address = "ann@example.org",
                               const QString &time = "09:41")
{
    auto m = std::make_shared<MailItem>();
    m->id = "m";
    m->sender = sender;
    m->address = address;
    m->subject = subject;
    m->preview = "Preview line";
    m->body = "Body";
    m->timeLabel = time;
    return m;
}

std::shared_ptr<ReminderItem> reminder(bool done)
{
    auto r = std::make_shared<ReminderItem>();
    r->id = "r";
    r->title = "Back up";
    r->due = "Today";
    r->list = "Server";
    r->isDone = done;
    return r;
}

// The location and the time may be empty, which is how the tests reach the shortened texts.
std::shared_ptr<CalendarItem> calendarItem(const QString &location, const QString &time = "10:00")
{
    auto e = std::make_shared<CalendarItem>();
    e->id = "e";
    e->title = "Stand-up";
    e->time = time;
    e->date = "Today";
    e->location = location;
    e->description = "Fifteen minutes";
    return e;
}

std::shared_ptr<NoteItem> note(bool pinned)
{
    auto n = std::make_shared<NoteItem>();
    n->id = "n";
    n->title = "Checklist";
    n->snippet = "Invite, sign-in";
    n->body = "1. Invite";
    n->updatedLabel = "Today";
    n->pinned = pinned;
    return n;
}

// Topic and description differ on purpose: the row's preview shows the description, while the
// detail's subtitle shows the topic.
std::shared_ptr<RoomItem> room(int unread)
{
    auto r = std::make_shared<RoomItem>();
    r->id = "room";
    r->name = "support";
    r->topic = "Questions";
    r->members = 18;
    r->unreadCount = unread;
    r->description = "Jon: two resets";
    return r;
}

std::shared_ptr<ContactItem> contact(const QString &id, const QString &name, const QString &group,
                                     const QString &presence = "offline")
{
    auto c = std::make_shared<ContactItem>();
    c->id = id;
    c->name = name;
    c->jid = id + "@example.org";
    c->presence = presence;
    c->role = "Role";
    c->group = group;
    return c;
}

// A repository with fixed lists.
class ListRepository final : public WorkspaceRepository {
public:
    QList<WorkspaceItemPtr> itemsFor(WorkspaceKind kind) const override
    {
        return lists.value(kind);
    }
    WorkspaceItemPtr item(WorkspaceKind kind, const QString &id) const override
    {
        for (const auto &i : lists.value(kind))
            if (i->id == id)
                return i;
        return nullptr;
    }
    void markRead(WorkspaceKind, const QString &) override { }
    int badgeFor(WorkspaceKind) const override { return 0; }
    QHash<WorkspaceKind, QList<WorkspaceItemPtr>> lists;
};

QStringList groupTitles(const UlvoWorkspaceList &list)
{
    QStringList out;
    for (UlvoTreeGroup *g : list.shownGroups())
        out << g->title();
    return out;
}

} // namespace

class TstWorkspaceViews : public QObject {
    Q_OBJECT

private slots:
    // Reduced motion and the theme are set once, before any widget exists, so all of them start
    // from the same settings.
    void initTestCase()
    {
        Motion::setReducedSetting(true);
        ThemeController::instance().applyToApplication();
    }

    void rowTexts_data()
    {
        QTest::addColumn<WorkspaceItemPtr>("item");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("preview");
        QTest::addColumn<QString>("meta");
        QTest::addColumn<QString>("badge");

        // A mail object of its own, because the flag is set on it after it is built; the plain
        // rows must stay read.
        auto unreadMail = mail("Server move");
        unreadMail->isUnread = true;
        // The value must have exactly the type of its column, so the pointer to the concrete item
        // is converted to WorkspaceItemPtr first.
        QTest::newRow("mail") << WorkspaceItemPtr(mail("Server move")) << "Server move"
                              << "Preview line"
                              << "09:41"
                              << "";
        // In the list an empty subject is replaced by the sender, so no row is left without a
        // title; the detail table below expects the opposite.
        QTest::newRow("mail without subject: the sender") << WorkspaceItemPtr(mail("")) << "Ann Lee"
                                                          << "Preview line"
                                                          << "09:41"
                                                          << "";
        // A mail counts as one unread item, so its badge is "1", while a room shows its own
        // number.
        QTest::newRow("unread mail") << WorkspaceItemPtr(unreadMail) << "Server move"
                                     << "Preview line"
                                     << "09:41"
                                     << "1";
        QTest::newRow("note") << WorkspaceItemPtr(note(true)) << "Checklist"
                              << "Invite, sign-in"
                              << "Today"
                              << "";
        QTest::newRow("calendar with location")
            << WorkspaceItemPtr(calendarItem("Room Oak")) << "Stand-up"
            << "Room Oak"
            << "Today"
            << "";
        // Without a location the preview falls back to the description instead of staying empty.
        QTest::newRow("calendar without location: description")
            << WorkspaceItemPtr(calendarItem("")) << "Stand-up"
            << "Fifteen minutes"
            << "Today"
            << "";
        // The preview names the list before the due day; the detail's subtitle has them the other
        // way round, as "Today · Server".
        QTest::newRow("reminder") << WorkspaceItemPtr(reminder(false)) << "Back up"
                                  << "Server · Today"
                                  << "Today"
                                  << "";
        // A finished reminder differs in the title alone: the check mark is part of the text, not
        // a separate icon.
        QTest::newRow("done reminder") << WorkspaceItemPtr(reminder(true)) << "✓ Back up"
                                       << "Server · Today"
                                       << "Today"
                                       << "";
        QTest::newRow("contact") << WorkspaceItemPtr(contact("c", "Lena Park", "team"))
                                 << "Lena Park"
                                 << "Role"
                                 << ""
                                 << "";
        // The "#" is added for display, since the item's name is plain "support".
        QTest::newRow("room with 5 unread") << WorkspaceItemPtr(room(5)) << "# support"
                                            << "Jon: two resets"
                                            << ""
                                            << "5";
        // Zero unread gives an empty text rather than "0", which is what keeps the pill away.
        QTest::newRow("read room") << WorkspaceItemPtr(room(0)) << "# support"
                                   << "Jon: two resets"
                                   << ""
                                   << "";
    }

    void rowTexts()
    {
        QFETCH(WorkspaceItemPtr, item);
        QFETCH(QString, title);
        QFETCH(QString, preview);
        QFETCH(QString, meta);
        QFETCH(QString, badge);
        QCOMPARE(workspaceRowTitle(*item), title);
        QCOMPARE(workspaceRowPreview(*item), preview);
        QCOMPARE(workspaceRowMeta(*item), meta);
        QCOMPARE(workspaceRowBadge(*item), badge);
    }

    void detailTexts_data()
    {
        QTest::addColumn<WorkspaceItemPtr>("item");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QStringList>("metas");
        QTest::addColumn<QString>("text");

        QTest::newRow("mail") << WorkspaceItemPtr(mail("Server move")) << "Server move"
                              << "Ann Lee · ann@example.org · 09:41"
                              << QStringList {"Ann Lee · ann@example.org · 09:41"} << "Body";
        // Unlike the row, the detail leaves the title empty here, as the sender already stands in
        // the subtitle.
        QTest::newRow("mail without subject: title empty")
            << WorkspaceItemPtr(mail("")) << ""
            << "Ann Lee · ann@example.org · 09:41"
            << QStringList {"Ann Lee · ann@example.org · 09:41"} << "Body";
        // Empty parts are left out together with their separator, so no stray dot remains behind
        // the sender.
        QTest::newRow("mail without address and time")
            << WorkspaceItemPtr(mail("S", "Ann Lee", "", "")) << "S"
            << "Ann Lee" << QStringList {"Ann Lee"} << "Body";
        QTest::newRow("pinned note")
            << WorkspaceItemPtr(note(true)) << "Checklist"
            << "Today · pinned" << QStringList {"Today · pinned"} << "1. Invite";
        QTest::newRow("note") << WorkspaceItemPtr(note(false)) << "Checklist"
                              << "Today" << QStringList {"Today"} << "1. Invite";
        // The subtitle joins day and time with a dot, while the "When" line joins them with a
        // space.
        QTest::newRow("calendar") << WorkspaceItemPtr(calendarItem("Room Oak")) << "Stand-up"
                                  << "Today · 10:00"
                                  << QStringList {"When: Today 10:00", "Where: Room Oak"}
                                  << "Fifteen minutes";
        // The empty location drops its whole line. The "When" line stays, and its expected text
        // keeps the space that follows the day.
        QTest::newRow("calendar without location or time")
            << WorkspaceItemPtr(calendarItem("", "")) << "Stand-up"
            << "Today" << QStringList {"When: Today "} << "Fifteen minutes";
        // A reminder has no body of its own, so its text is empty, and its two facts appear as
        // labelled lines.
        QTest::newRow("done reminder")
            << WorkspaceItemPtr(reminder(true)) << "✓ Back up"
            << "Today · Server" << QStringList {"Due: Today", "List: Server"} << "";
        // The address serves as the subtitle, and no meta lines are expected for a contact.
        QTest::newRow("contact") << WorkspaceItemPtr(contact("c", "Lena Park", "team"))
                                 << "Lena Park"
                                 << "c@example.org" << QStringList {} << "";
        // The member count shows up in the meta line and not in the subtitle, which is the bare
        // topic.
        QTest::newRow("room") << WorkspaceItemPtr(room(2)) << "# support"
                              << "Questions" << QStringList {"Questions · 18 members"}
                              << "Jon: two resets";
    }

    void detailTexts()
    {
        QFETCH(WorkspaceItemPtr, item);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QFETCH(QStringList, metas);
        QFETCH(QString, text);
        QCOMPARE(workspaceItemTitle(*item), title);
        QCOMPARE(workspaceItemSubtitle(*item, englishText()), subtitle);
        QCOMPARE(workspaceItemMetas(*item, englishText()), metas);
        QCOMPARE(workspaceItemText(*item), text);
    }

    void pinnedSuffixInEveryLanguage()
    {
        // The suffix is the same fixed word in every supported language; translating it in one of
        // them would fail here.
        for (const QString &code : AppLocalizations::supportedLocales())
            QCOMPARE(workspaceItemSubtitle(*note(true), lookupAppLocalizations(code)),
                     QString("Today · pinned"));
    }

    void headerTile_data()
    {
        QTest::addColumn<WorkspaceKind>("kind");
        QTest::addColumn<WorkspaceItemPtr>("item");
        QTest::addColumn<bool>("bot");
        QTest::addColumn<QString>("text");

        // No item at all is a valid case: the function gets a null pointer and answers with an
        // ellipsis.
        QTest::newRow("no item") << WorkspaceKind::contacts << WorkspaceItemPtr() << false << "…";
        // Agent mail and ordinary mail share one item type, so the kind passed alongside decides
        // between the bot icon and a letter.
        QTest::newRow("agent mail: bot")
            << WorkspaceKind::agentmail << WorkspaceItemPtr(mail("S", "zed")) << true << "";
        // The letter comes from the sender "zed" and not from the subject, which would give "S".
        QTest::newRow("mail: sender's letter")
            << WorkspaceKind::mail << WorkspaceItemPtr(mail("Subject", "zed")) << false << "Z";
        QTest::newRow("mail without sender")
            << WorkspaceKind::mail << WorkspaceItemPtr(mail("Subject", "")) << false << "…";
        QTest::newRow("contact") << WorkspaceKind::contacts
                                 << WorkspaceItemPtr(contact("c", "lena park", "team")) << false
                                 << "L";
        // A contact without a name gives "?", whereas a mail without a sender gives the ellipsis.
        QTest::newRow("contact without name")
            << WorkspaceKind::contacts << WorkspaceItemPtr(contact("c", "", "team")) << false
            << "?";
        QTest::newRow("room") << WorkspaceKind::rooms << WorkspaceItemPtr(room(1)) << false << "#";
        // The tile takes the first character of the row title "✓ Back up", so the check mark takes
        // the place of the "B".
        QTest::newRow("done reminder: from the row title")
            << WorkspaceKind::reminders << WorkspaceItemPtr(reminder(true)) << false << "✓";
    }

    void headerTile()
    {
        QFETCH(WorkspaceKind, kind);
        QFETCH(WorkspaceItemPtr, item);
        QFETCH(bool, bot);
        QFETCH(QString, text);
        // The raw pointer is valid for the call because the fetched shared pointer holds the item.
        const WorkspaceHeaderTile tile = workspaceHeaderTile(kind, item.get());
        QCOMPARE(tile.botIcon, bot);
        QCOMPARE(tile.text, text);
    }

    void initials_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initial");
        QTest::newRow("two words") << "lena park"
                                   << "L";
        QTest::newRow("leading spaces") << "   mira holm"
                                        << "M";
        QTest::newRow("empty") << ""
                               << "?";
        // Blanks are skipped before the first character is taken, so a name made of blanks counts
        // as empty.
        QTest::newRow("spaces only") << "  \t "
                                     << "?";
        // Upper-casing has to work beyond ASCII: ё becomes Ё.
        QTest::newRow("cyrillic") << "ёж"
                                  << "Ё";
    }

    void initials()
    {
        QFETCH(QString, name);
        QFETCH(QString, initial);
        QCOMPARE(workspaceInitial(name), initial);
    }

    void contactGrouping()
    {
        // The input order is mixed on purpose: the beta contact comes first, though its group must
        // come last, and "Stray" belongs to a group the list does not know.
        const QList<WorkspaceItemPtr> items {
            contact("b1", "zoe", "beta"),
            contact("t1", "Zed", "team", "offline"),
            contact("t2", "Yan", "team", "online"),
            contact("t3", "amy", "team", "offline"),
            contact("t4", "Amy", "team", "offline"),
            contact("x", "Stray", "other", "online"),
            contact("f1", "Fay", "friends", "away"),
        };
        const QList<WorkspaceContactGroup> groups = workspaceContactGroups(items, englishText());
        // Seven contacts with four different group names give three groups; the contact from
        // "other" appears in none of them.
        QCOMPARE(groups.size(), 3);
        // The id is "contact-" plus the group name. It is also the key in the collapse map, so
        // changing it would detach the stored states.
        QCOMPARE(groups.at(0).id, QString("contact-team"));
        QCOMPARE(groups.at(0).title, QString("Team"));
        QStringList team;
        // Yan leads because of being online. The offline names then run Amy, Zed, amy, as "A" is
        // 65, "Z" is 90 and "a" is 97.
        for (const auto &c : groups.at(0).items)
            team << c->id;
        // Online first; then character codes, capitals before small letters.
        QCOMPARE(team, QStringList({"t2", "t4", "t1", "t3"}));
        QCOMPARE(groups.at(1).id, QString("contact-friends"));
        QCOMPARE(groups.at(2).id, QString("contact-beta"));
        QVERIFY(groups.at(2).defaultCollapsed);
        QVERIFY(!groups.at(0).defaultCollapsed);

        // Only beta testers match: one group, collapsed by default, open when the map says so.
        const QList<WorkspaceContactGroup> beta =
            workspaceContactGroups({contact("b1", "zoe", "beta")}, englishText());
        QCOMPARE(beta.size(), 1);
        QCOMPARE(beta.first().title, QString("Beta testers"));
        TreeCollapse map;
        // With no entry in the map the group's own default decides, and for beta that is
        // collapsed.
        QVERIFY(workspaceContactGroupCollapsed(map, beta.first()));
        // A stored false overrides the default, so an entry saying "open" differs from having no
        // entry.
        map.set("contact-beta", false);
        QVERIFY(!workspaceContactGroupCollapsed(map, beta.first()));
    }

    void listShowsGroupsAndFilters()
    {
        // Declared before the list, which gets a plain pointer to it, so the repository is
        // destroyed after the list.
        DemoWorkspaceRepository repo("example.org");
        UlvoWorkspaceListInputs in;
        in.kind = WorkspaceKind::contacts;
        in.repository = &repo;
        QStringList toggled;
        // Records the id and changes nothing else; the collapse state belongs to whoever supplies
        // the inputs.
        in.onToggleGroup = [&](const QString &id) { toggled << id; };
        UlvoWorkspaceList list(in);
        list.resize(280, 600);
        list.show();
        QCOMPARE(groupTitles(list), QStringList({"Team", "Friends", "Beta testers"}));
        QVERIFY(!list.group("contact-team")->collapsed());
        QVERIFY(list.group("contact-beta")->collapsed());
        QCOMPARE(list.group("contact-team")->count(), 4);
        // Toggling reports the group's id through the callback, once per call.
        list.group("contact-beta")->toggle();
        QCOMPARE(toggled, QStringList {"contact-beta"});

        // Only beta testers match.
        in.query = "beta tester";
        list.setInputs(in);
        QCOMPARE(groupTitles(list), QStringList({"Beta testers"}));
        // Still collapsed in spite of the toggle above, because the callback stored nothing in the
        // map; the list does not keep a state of its own.
        QVERIFY(list.group("contact-beta")->collapsed());
        // Storing the entry and setting the inputs again is what really opens the group.
        in.treeCollapse.set("contact-beta", false);
        list.setInputs(in);
        QVERIFY(!list.group("contact-beta")->collapsed());

        in.query = "nobody by this name";
        list.setInputs(in);
        // When nothing matches, the list shows a text in place of the groups.
        QVERIFY(list.showsEmptyText());
        QCOMPARE(list.emptyText(), QString("Select an item to open"));
    }

    void listRowsSelectAndPill()
    {
        DemoWorkspaceRepository repo("example.org");
        UlvoWorkspaceListInputs in;
        in.kind = WorkspaceKind::rooms;
        in.repository = &repo;
        // The highlighted row comes from the inputs, so it is set here and not by a click.
        in.selectedItemId = QString("room-2");
        QStringList selected;
        in.onSelect = [&](const QString &id) { selected << id; };
        UlvoWorkspaceList list(in);
        list.resize(280, 600);
        list.show();
        QCOMPARE(list.rows().size(), 4);
        QVERIFY(list.rowFor("room-2")->selected());
        QVERIFY(!list.rowFor("room-3")->selected());
        const UlvoWorkspaceRow *unread = list.rowFor("room-3");
        QVERIFY(!unread->badgeRect().isEmpty());
        // 32 from the row's top, 12 from its right edge (inside the 6 px outer margin), 16 high.
        QCOMPARE(unread->badgeRect().top(), 32.0);
        // The outer margin and the inset add up to 18 px: in a row 280 px wide the pill would end
        // at 262.
        QCOMPARE(unread->badgeRect().right(), unread->width() - 6.0 - 12.0);
        QCOMPARE(unread->badgeRect().height(), 16.0);
        QVERIFY(list.rowFor("room-1")->badgeRect().isEmpty());
        QTest::mouseClick(list.rowFor("room-3"), Qt::LeftButton);
        // The click reports the id of the row, and the test's callback leaves the selection in the
        // inputs as it was.
        QCOMPARE(selected, QStringList {"room-3"});
        QVERIFY(list.rowFor("room-3")->height() >= UlvoWorkspaceRow::kMinHeight);
    }

    // A finished reminder is painted at 70 % and an open one at full strength. The value can be
    // read without showing the rows.
    void rowOpacity()
    {
        UlvoWorkspaceRow done(WorkspaceKind::reminders, reminder(true), false, {});
        UlvoWorkspaceRow open(WorkspaceKind::reminders, reminder(false), false, {});
        QCOMPARE(done.paintOpacity(), 0.7);
        QCOMPARE(open.paintOpacity(), 1.0);
    }

    void headerVariants_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<WorkspaceHeaderVariant>("variant");
        QTest::addColumn<bool>("back");
        QTest::addColumn<bool>("close");
        QTest::newRow("500: back chevron") << 500 << WorkspaceHeaderVariant::phone << true << false;
        // 767 and 1023 are the upper rows of their variants: phone turns into tablet somewhere
        // from 768 to 800, and tablet into desktop from 1024 to 1200.
        QTest::newRow("767") << 767 << WorkspaceHeaderVariant::phone << true << false;
        QTest::newRow("800: close") << 800 << WorkspaceHeaderVariant::tablet << false << true;
        QTest::newRow("1023") << 1023 << WorkspaceHeaderVariant::tablet << false << true;
        QTest::newRow("1200: neither") << 1200 << WorkspaceHeaderVariant::desktop << false << false;
    }

    void headerVariants()
    {
        QFETCH(int, width);
        QFETCH(WorkspaceHeaderVariant, variant);
        QFETCH(bool, back);
        QFETCH(bool, close);
        int closes = 0;
        UlvoWorkspaceDetail detail;
        // The inputs below leave windowWidth alone, so the variant has to follow from the width of
        // the widget itself, and the resize comes first.
        detail.resize(width, 600);
        detail.show();
        UlvoWorkspaceDetailInputs in;
        in.kind = WorkspaceKind::notes;
        in.item = note(false);
        in.onClose = [&] { ++closes; };
        detail.setInputs(in);
        WorkspaceHeader *h = detail.header();
        QCOMPARE(h->variant(), variant);
        QCOMPARE(bool(h->backButton()), back);
        QCOMPARE(bool(h->closeButton()), close);
        if (close)
            QCOMPARE(h->closeButton()->toolTip(), QString("Close"));
        // On desktop both pointers are null, so the block is skipped and the click is tried for
        // phone and tablet.
        if (UlvoComposerIconButton *b = back ? h->backButton() : h->closeButton()) {
            b->click();
            // Both buttons lead to the same onClose callback, and one click calls it once.
            QCOMPARE(closes, 1);
        }
        QVERIFY(h->height() >= 52);
    }

    void detailWithoutItem_data()
    {
        QTest::addColumn<WorkspaceKind>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("hint");
        QTest::newRow("contacts") << WorkspaceKind::contacts << "Contacts"
                                  << "Select a contact";
        QTest::newRow("agent mail") << WorkspaceKind::agentmail << "Agent's Mail"
                                    << "Select an item to open";
    }

    void detailWithoutItem()
    {
        QFETCH(WorkspaceKind, kind);
        QFETCH(QString, title);
        QFETCH(QString, hint);
        UlvoWorkspaceDetailInputs in;
        in.kind = kind;
        // This detail is never resized or shown; the width is given through the inputs instead.
        in.windowWidth = 1200;
        // The callback is there on purpose: without an item the header must offer no action even
        // so.
        in.onMessage = [] {};
        UlvoWorkspaceDetail detail(in);
        QCOMPARE(detail.header()->title(), title);
        QCOMPARE(detail.header()->tile().text, QString("…"));
        QVERIFY(!detail.header()->actions());
        QVERIFY(!detail.body());
        // Contacts have a hint of their own, while agent mail uses the general wording.
        QCOMPARE(detail.hintText(), hint);
    }

    void headerActions_data()
    {
        QTest::addColumn<WorkspaceKind>("kind");
        QTest::addColumn<bool>("reply");
        QTest::addColumn<bool>("message");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("tooltip");
        QTest::newRow("contact with message")
            << WorkspaceKind::contacts << false << true << "message-circle"
            << "Message";
        QTest::newRow("mail with reply") << WorkspaceKind::mail << true << false << "reply"
                                         << "Reply";
        QTest::newRow("agent mail with reply")
            << WorkspaceKind::agentmail << true << false << "reply"
            << "Reply";
        // For mail, a missing reply callback means no button at all, rather than a disabled one.
        QTest::newRow("mail, demo content off") << WorkspaceKind::mail << false << false << ""
                                                << "";
        // Both callbacks are given, yet there is no button: the kind has to support an action
        // before a callback matters.
        QTest::newRow("notes") << WorkspaceKind::notes << true << true << ""
                               << "";
    }

    void headerActions()
    {
        QFETCH(WorkspaceKind, kind);
        QFETCH(bool, reply);
        QFETCH(bool, message);
        QFETCH(QString, icon);
        QFETCH(QString, tooltip);
        int replies = 0, messages = 0;
        // A std::function is empty until assigned, and that emptiness is how the widget learns
        // that an action is not offered.
        std::function<void()> onReply, onMessage;
        if (reply)
            onReply = [&] { ++replies; };
        if (message)
            onMessage = [&] { ++messages; };
        UlvoWorkspaceHeaderActions actions(kind, onReply, onMessage);
        QCOMPARE(actions.buttonIcon(), icon);
        QCOMPARE(actions.buttonTooltip(), tooltip);
        QCOMPARE(bool(actions.button()), !icon.isEmpty());
        if (actions.button()) {
            actions.button()->click();
            // Each row with a button supplies one callback, so a sum of 1 means that this one ran,
            // and ran once.
            QCOMPARE(replies + messages, 1);
        }
    }

    void agentTag_data()
    {
        // The action travels through the table as an int, so the enum needs no meta type of its
        // own; it is cast back when the tag is built.
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("red");
        QTest::newRow("info") << int(AgentMailAction::info) << "ABOUT THIS INBOX" << false;
        QTest::newRow("replied") << int(AgentMailAction::replied) << "AGENT REPLIED" << false;
        QTest::newRow("draft") << int(AgentMailAction::draft) << "DRAFT" << false;
        // The forwarded mail is the one action drawn in the danger colour; the others share the
        // accent colours.
        QTest::newRow("forward") << int(AgentMailAction::forward) << "FORWARDED TO YOU" << true;
        QTest::newRow("sent") << int(AgentMailAction::sent) << "AGENT SENT" << false;
    }

    void agentTag()
    {
        QFETCH(int, action);
        QFETCH(QString, text);
        QFETCH(bool, red);
        UlvoAgentMailTag tag {AgentMailAction(action)};
        const UlvoColors &c = UlvoContext::ulvo(&tag);
        QCOMPARE(tag.text(), text);
        if (red) {
            // fromRgba keeps the alpha byte, here 0x1A = 26, about 10 %. A QColor built straight
            // from the number would drop it and be opaque.
            QCOMPARE(tag.fillColor(), QColor::fromRgba(0x1ACC0000));
            QCOMPARE(tag.textColor(), c.danger);
        } else {
            // rgb() leaves the alpha out of the comparison, so the next check covers it
            // separately: 0.14 × 255 = 35.7, rounded to 36.
            QCOMPARE(tag.fillColor().rgb(), c.accent.rgb());
            QCOMPARE(tag.fillColor().alpha(), 36); // 14 %
            QCOMPARE(tag.textColor(), c.accentInk);
        }
    }

    void contactCard()
    {
        auto c = contact("nora", "Nora Quist", "friends", "away");
        // The note is set on the concrete item before it goes into the inputs, and it becomes the
        // last line of the card.
        c->note = QString("Back on Monday.");
        int messages = 0;
        UlvoWorkspaceDetailInputs in;
        in.kind = WorkspaceKind::contacts;
        in.item = c;
        in.windowWidth = 1200;
        in.onMessage = [&] { ++messages; };
        UlvoWorkspaceDetail detail(in);
        // Size and show come before the click, because mouseClick aims at the middle of the button
        // and needs it laid out.
        detail.resize(900, 600);
        detail.show();
        // body() can be used directly since the inputs hold an item; without one it is null, as
        // detailWithoutItem shows.
        UlvoContactDetail *card = detail.body()->contactDetail();
        QVERIFY(card);
        QCOMPARE(card->initial(), QString("N"));
        QCOMPARE(card->detailLines(),
                 QStringList({"nora@example.org", "Role: Role", "Back on Monday."}));
        QCOMPARE(card->messageButton()->text(), QString("Message"));
        QTest::mouseClick(card->messageButton(), Qt::LeftButton);
        // The card's button runs the onMessage callback from the inputs, the same callback that
        // makes the header offer its message action below.
        QCOMPARE(messages, 1);
        QCOMPARE(detail.header()->actions()->buttonIcon(), QString("message-circle"));
        QCOMPARE(detail.header()->subtitle(), QString("nora@example.org"));
    }
};

QTEST_MAIN(TstWorkspaceViews)
#include "tst_workspace_views.moc"
