/*
 * Checks the workspace models through the demo repository: its sample data, the unread badges,
 * marking items as read, text search, and selections used as hash keys. Items are handed out as
 * shared pointers to const objects, so markRead swaps in a changed copy and then signals, and
 * whoever holds the old pointer keeps the old state. Most slots build a fresh repository, because
 * markRead changes it for good. The sample ids and counts are fixed here, so a change to the demo
 * data must be matched in these tables.
 */
#include "domain/workspace/demo_workspace_repository.h"

#include <QSignalSpy>
#include <QtTest>

using namespace morvex;

// Lets the enum travel through QVariant, which the test table columns are built on. The macro has
// to stand outside any namespace.
Q_DECLARE_METATYPE(WorkspaceKind)
Q_DECLARE_METATYPE(WorkspaceItemPtr)

namespace {

// Takes the badges of all sections at once, so that a test can show that one section changed and
// the others did not.
QHash<WorkspaceKind, int> badges(const WorkspaceRepository &repo)
{
    QHash<WorkspaceKind, int> b;
    for (WorkspaceKind k : allWorkspaceKinds())
        b.insert(k, repo.badgeFor(k));
    return b;
}

// Gives null when the item is of another class. The callers use the result without a check, so
// call it only for a section whose item class is known.
template<typename T> std::shared_ptr<const T> as(const WorkspaceItemPtr &item)
{
    return std::dynamic_pointer_cast<const T>(item);
}

// A repository with one list that holds two items of the same id, for first-match rules.
class TwinRepository final : public WorkspaceRepository {
public:
    TwinRepository()
    {
        auto a = std::make_shared<MailItem>();
        a->id = "x";
        a->subject = "first";
        a->isUnread = true;
        // Copies the first item with its id and then changes just the subject, the one field that
        // tells which twin a lookup returned.
        auto b = std::make_shared<MailItem>(*a);
        b->subject = "second";
        items = {a, b};
    }
    QList<WorkspaceItemPtr> itemsFor(WorkspaceKind) const override { return items; }
    WorkspaceItemPtr item(WorkspaceKind, const QString &id) const override
    {
        // The search runs in list order and stops at the first hit, so of two equal ids the
        // earlier item wins; an unknown id gives null.
        for (const auto &i : items)
            if (i->id == id)
                return i;
        return nullptr;
    }
    void markRead(WorkspaceKind, const QString &) override { }
    int badgeFor(WorkspaceKind) const override { return 0; }
    QList<WorkspaceItemPtr> items;
};

} // namespace

class TstWorkspaceModels : public QObject {
    Q_OBJECT

private slots:
    void sampleBadgesAndShape()
    {
        DemoWorkspaceRepository repo("example.org");
        // The badges follow different rules per section. Rooms add up their unread messages, 0 + 2
        // + 5 + 1 = 8; reminders count the open ones, 7 less 1 done; contacts show 0 in spite of
        // ten entries.
        const QHash<WorkspaceKind, int> expected {
            {WorkspaceKind::mail, 2},      {WorkspaceKind::notes, 5},
            {WorkspaceKind::calendar, 3},  {WorkspaceKind::reminders, 6},
            {WorkspaceKind::agentmail, 3}, {WorkspaceKind::contacts, 0},
            {WorkspaceKind::rooms, 8},
        };
        QCOMPARE(badges(repo), expected);

        // Stands in the order of allWorkspaceKinds(), as the loop below pairs the two by index; a
        // reordered or added kind needs the same change here.
        const QList<int> counts {4, 5, 3, 7, 5, 10, 4};
        for (int i = 0; i < allWorkspaceKinds().size(); ++i)
            QCOMPARE(repo.itemsFor(allWorkspaceKinds().at(i)).size(), counts.at(i));

        // Mail: the first two unread, only the first flagged, no agent action.
        const auto mail = repo.itemsFor(WorkspaceKind::mail);
        QList<bool> unread, flagged;
        for (const auto &m : mail) {
            unread << as<MailItem>(m)->isUnread;
            flagged << as<MailItem>(m)->flagged;
            QVERIFY(!as<MailItem>(m)->action);
        }
        QCOMPARE(unread, QList<bool>({true, true, false, false}));
        QCOMPARE(flagged, QList<bool>({true, false, false, false}));

        // Agent mail: one of each action in order; replied, draft and forward unread.
        const auto agent = repo.itemsFor(WorkspaceKind::agentmail);
        const QList<AgentMailAction> actions {AgentMailAction::info, AgentMailAction::replied,
                                              AgentMailAction::draft, AgentMailAction::forward,
                                              AgentMailAction::sent};
        // The index is used on the actions list as well. The size check above has already fixed
        // this section at five items, so it stays in range.
        for (int i = 0; i < agent.size(); ++i) {
            const auto m = as<MailItem>(agent.at(i));
            QCOMPARE(m->action, std::optional(actions.at(i)));
            // Positions 1 to 3 are replied, draft and forward, which gives the agent mail badge of
            // 3.
            QCOMPARE(m->isUnread, i >= 1 && i <= 3);
            QVERIFY(!m->flagged);
        }

        // Contacts: groups and presences in order, one note, all on the given domain.
        QStringList groups, presences;
        int notes = 0;
        for (const auto &c : repo.itemsFor(WorkspaceKind::contacts)) {
            const auto contact = as<ContactItem>(c);
            groups << contact->group;
            presences << contact->presence;
            notes += contact->note ? 1 : 0;
            // Counting the @ signs also catches a domain that was appended to an address that
            // already had one.
            QVERIFY2(contact->jid.endsWith("@example.org") && contact->jid.count('@') == 1,
                     qPrintable(contact->jid));
        }
        QCOMPARE(groups,
                 QStringList({"team", "team", "team", "team", "friends", "beta", "beta", "beta",
                              "beta", "friends"}));
        QCOMPARE(presences,
                 QStringList({"online", "offline", "online", "online", "away", "offline", "offline",
                              "offline", "offline", "online"}));
        QCOMPARE(notes, 1);
        // The count above says that one contact has a note; this says which: the fifth, whose
        // presence is away.
        QVERIFY(as<ContactItem>(repo.itemsFor(WorkspaceKind::contacts).at(4))->note);

        // Rooms, reminders, notes.
        QList<int> members, roomUnread;
        for (const auto &r : repo.itemsFor(WorkspaceKind::rooms)) {
            members << as<RoomItem>(r)->members;
            roomUnread << as<RoomItem>(r)->unreadCount;
        }
        QCOMPARE(members, QList<int>({24, 6, 18, 4}));
        QCOMPARE(roomUnread, QList<int>({0, 2, 5, 1}));
        const auto reminders = repo.itemsFor(WorkspaceKind::reminders);
        // Only the sixth reminder is done. The question is put to the base class pointer, so no
        // cast is needed.
        for (int i = 0; i < reminders.size(); ++i)
            QCOMPARE(reminders.at(i)->done(), i == 5);
        const auto notesList = repo.itemsFor(WorkspaceKind::notes);
        for (int i = 0; i < notesList.size(); ++i)
            QCOMPARE(as<NoteItem>(notesList.at(i))->pinned, i == 0);

        // Ids are unique within each section.
        for (WorkspaceKind k : allWorkspaceKinds()) {
            // A set drops duplicates, so a repeated id would leave it smaller than the list. Ids
            // need to be unique because markRead and item find their target by kind and id.
            QSet<QString> ids;
            for (const auto &i : repo.itemsFor(k))
                ids.insert(i->id);
            QCOMPARE(ids.size(), repo.itemsFor(k).size());
        }
    }

    void defaultDomainForContacts()
    {
        DemoWorkspaceRepository repo;
        const auto first = as<ContactItem>(repo.itemsFor(WorkspaceKind::contacts).first());
        // section returns what follows the first @, and nothing when there is no @, so this covers
        // both a missing sign and a missing domain.
        QVERIFY(!first->jid.section('@', 1).isEmpty());
    }

    void markRead_data()
    {
        QTest::addColumn<WorkspaceKind>("kind");
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("notifications");
        // Kept apart from kind so that a row can name the badge of another section than the one
        // being marked.
        QTest::addColumn<WorkspaceKind>("badgeKind");
        QTest::addColumn<int>("badgeDrop");

        QTest::newRow("unread mail")
            << WorkspaceKind::mail << "mail-1" << 1 << WorkspaceKind::mail << 1;
        QTest::newRow("mail already read")
            << WorkspaceKind::mail << "mail-3" << 0 << WorkspaceKind::mail << 0;
        QTest::newRow("unknown id")
            << WorkspaceKind::mail << "nope" << 0 << WorkspaceKind::mail << 0;
        // mail-1 exists, but under mail. The id is looked up only in the section that was given,
        // so nothing is marked and no signal is sent.
        QTest::newRow("id of another section")
            << WorkspaceKind::agentmail << "mail-1" << 0 << WorkspaceKind::mail << 0;
        // Reading a room clears all its messages at once: one signal, but the badge falls by 5,
        // from 8 to 3.
        QTest::newRow("room with 5 unread")
            << WorkspaceKind::rooms << "room-3" << 1 << WorkspaceKind::rooms << 5;
        QTest::newRow("room already read")
            << WorkspaceKind::rooms << "room-1" << 0 << WorkspaceKind::rooms << 0;
        // An open reminder counts in its badge, but reading it does not make it done, so the badge
        // stays and there is no signal.
        QTest::newRow("reminder") << WorkspaceKind::reminders << "rem-1" << 0
                                  << WorkspaceKind::reminders << 0;
        QTest::newRow("contact") << WorkspaceKind::contacts << "contact-1" << 0
                                 << WorkspaceKind::contacts << 0;
        QTest::newRow("agent forward")
            << WorkspaceKind::agentmail << "agent-4" << 1 << WorkspaceKind::agentmail << 1;
    }

    void markRead()
    {
        QFETCH(WorkspaceKind, kind);
        QFETCH(QString, id);
        QFETCH(int, notifications);
        QFETCH(WorkspaceKind, badgeKind);
        QFETCH(int, badgeDrop);

        DemoWorkspaceRepository repo("example.org");
        // Has to be taken before the call: these pointers are what shows later that the old
        // objects were left alone.
        const QList<WorkspaceItemPtr> before = repo.itemsFor(kind);
        const QHash<WorkspaceKind, int> badgesBefore = badges(repo);
        // A spy records only what is emitted after it was created, so it must exist before
        // markRead is called.
        QSignalSpy spy(&repo, &WorkspaceRepository::changed);
        repo.markRead(kind, id);
        QCOMPARE(spy.count(), notifications);

        QHash<WorkspaceKind, int> expected = badgesBefore;
        // Only one entry is lowered, and the whole table is compared, so a side effect on any
        // other section fails too.
        expected[badgeKind] -= badgeDrop;
        QCOMPARE(badges(repo), expected);

        const QList<WorkspaceItemPtr> after = repo.itemsFor(kind);
        QCOMPARE(after.size(), before.size());
        for (int i = 0; i < after.size(); ++i) {
            QCOMPARE(after.at(i)->id, before.at(i)->id); // the order never changes
            if (after.at(i)->id == id && notifications > 0) {
                // The list now holds a new object that is read, while the pointer taken earlier
                // still leads to the unread one.
                QVERIFY(!after.at(i)->unread());
                QVERIFY(before.at(i)->unread()); // the copy handed out earlier stays
            } else {
                // Compares the pointers and not the contents, so needless copying of the other
                // items would fail here.
                QCOMPARE(after.at(i), before.at(i)); // untouched items are the same objects
            }
        }
        // A second mark changes nothing more.
        repo.markRead(kind, id);
        QCOMPARE(spy.count(), notifications);
    }

    void roomReadCopyKeepsFields()
    {
        DemoWorkspaceRepository repo("example.org");
        // The pointer keeps the old room alive after it has been replaced, so the fields of both
        // versions can be compared below, and the old count is still 5.
        const auto before = as<RoomItem>(repo.item(WorkspaceKind::rooms, "room-3"));
        repo.markRead(WorkspaceKind::rooms, "room-3");
        const auto after = as<RoomItem>(repo.item(WorkspaceKind::rooms, "room-3"));
        QCOMPARE(after->unreadCount, 0);
        QCOMPARE(after->members, before->members);
        QCOMPARE(after->name, before->name);
        QCOMPARE(after->topic, before->topic);
        QCOMPARE(after->description, before->description);
        QCOMPARE(before->unreadCount, 5);
    }

    void itemFirstMatchAndAbsent()
    {
        TwinRepository twins;
        QCOMPARE(as<MailItem>(twins.item(WorkspaceKind::mail, "x"))->subject, QString("first"));
        DemoWorkspaceRepository repo("example.org");
        QVERIFY(!repo.item(WorkspaceKind::mail, "nope"));
        // The id exists in another section only, so the lookup must give null instead of searching
        // everywhere.
        QVERIFY(!repo.item(WorkspaceKind::notes, "mail-1"));
        QCOMPARE(repo.item(WorkspaceKind::mail, "mail-2")->id, QString("mail-2"));
    }

    void search_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("matches");

        // The item's hay: "lena park lena@example.org server operator team".
        QTest::newRow("empty") << "" << true;
        // The query is trimmed first, and an empty query matches everything, so typing blanks does
        // not empty the list.
        QTest::newRow("spaces only") << "   " << true;
        QTest::newRow("capitalised with spaces") << "  LENA " << true;
        // The fields are joined with single spaces into one text, so a query may run from the end
        // of the name into the address.
        QTest::newRow("across two fields") << "park lena@" << true;
        QTest::newRow("across role and group") << "operator team" << true;
        QTest::newRow("not in any field") << "design" << false;
        // Blanks are trimmed at the ends of the query only. The two inside are kept and the joined
        // text has just one there, so nothing is found.
        QTest::newRow("two spaces between fields") << "park  lena" << false;
    }

    void search()
    {
        QFETCH(QString, query);
        QFETCH(bool, matches);
        ContactItem c;
        c.id = "c";
        c.name = "Lena Park";
        c.jid = "lena@example.org";
        c.role = "Server Operator";
        c.group = "team";
        c.note = QString("never searched");
        QCOMPARE(workspaceMatchesSearch(c, query), matches);
    }

    void searchHayPerClass()
    {
        MailItem m;
        m.sender = "Ann";
        m.address = "ann@x";
        m.subject = "Hi";
        m.preview = "Pre";
        m.body = "Body\nTwo";
        m.timeLabel = "09:00";
        // The text is in lower case and keeps the line break of the body. The time label is left
        // out, so searching for 09:00 would not find this mail.
        QCOMPARE(m.searchHay(), QString("ann ann@x hi pre body\ntwo"));
        CalendarItem e;
        e.title = "T";
        e.time = "10:00";
        e.date = "Today";
        e.location = "L";
        e.description = "D";
        // The order of the fields is fixed and differs from the order in which they are set above:
        // title, location, description, date, time. It matters because a query may span two
        // neighbours.
        QCOMPARE(e.searchHay(), QString("t l d today 10:00"));
        RoomItem r;
        r.name = "General";
        r.topic = "Topic";
        r.description = "Desc";
        r.members = 3;
        // The number of members is not searchable; only the three texts are joined.
        QCOMPARE(r.searchHay(), QString("general topic desc"));
        ReminderItem rem;
        rem.title = "A";
        rem.due = "B";
        rem.list = "C";
        QCOMPARE(rem.searchHay(), QString("a b c"));
        NoteItem n;
        n.title = "A";
        n.snippet = "B";
        n.body = "C";
        n.updatedLabel = "never";
        QCOMPARE(n.searchHay(), QString("a b c"));
    }

    void itemsForIsACopy()
    {
        DemoWorkspaceRepository repo("example.org");
        QList<WorkspaceItemPtr> list = repo.itemsFor(WorkspaceKind::mail);
        // Emptying the returned list must not reach the repository, which still reports four mails
        // below.
        list.clear();
        QCOMPARE(repo.itemsFor(WorkspaceKind::mail).size(), 4);
        const QList<WorkspaceItemPtr> held = repo.itemsFor(WorkspaceKind::mail);
        repo.markRead(WorkspaceKind::mail, "mail-1");
        // A list fetched before markRead is a snapshot: its first mail stays unread, so a view has
        // to fetch again after the changed signal.
        QVERIFY(held.first()->unread());
    }

    void selection_data()
    {
        QTest::addColumn<WorkspaceKind>("kind");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("equal");

        QTest::newRow("same kind and id") << WorkspaceKind::mail << "m1" << true;
        // Kind and id together identify an item. Without the kind, selecting m1 in one section
        // would also select it in the other.
        QTest::newRow("agent mail, same id") << WorkspaceKind::agentmail << "m1" << false;
        QTest::newRow("other id") << WorkspaceKind::mail << "m2" << false;
    }

    void selection()
    {
        QFETCH(WorkspaceKind, kind);
        QFETCH(QString, id);
        QFETCH(bool, equal);
        const WorkspaceSelection a {WorkspaceKind::mail, "m1"};
        const WorkspaceSelection b {kind, id};
        QCOMPARE(a == b, equal);
        // Equal selections must have equal hashes, or a set would look in the wrong place and miss
        // them. Different ones may share a hash, so nothing is asked of them.
        if (equal)
            QCOMPARE(qHash(a), qHash(b));
        QSet<WorkspaceSelection> set {a};
        // Uses hash and equality together, the way a real lookup does.
        QCOMPARE(set.contains(b), equal);
    }

    void enumNames()
    {
        // The text carries the name of the enum as well as the value, so values of different enums
        // cannot be mixed up when printed.
        QCOMPARE(toString(WorkspaceKind::mail), QString("WorkspaceKind.mail"));
        QCOMPARE(toString(WorkspaceKind::agentmail), QString("WorkspaceKind.agentmail"));
        QCOMPARE(toString(AgentMailAction::forward), QString("AgentMailAction.forward"));
    }
};

QTEST_GUILESS_MAIN(TstWorkspaceModels)
#include "tst_workspace_models.moc"
