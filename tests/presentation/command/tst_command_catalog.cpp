/*
 * Checks how a palette query is parsed, how message text is flattened to one line, and which
 * groups and items the palette offers for given chats, contacts and flags. A page case describes
 * its input as a World; build() turns that into palette inputs, loading the rooms through
 * SessionCmdkRoomSource on the way, and describeCommand() folds the resulting model into one
 * string. One comparison thus fixes the groups, their order and the order of the ids. Titles,
 * details and unread counts are not in that string, so the later cases read the items themselves,
 * some of them filling the inputs by hand.
 */
#include "presentation/command/command_catalog.h"

#include <QRegularExpression>
#include <QtTest>

using namespace morvex;

namespace {

const QString kCatalogOwn = QStringLiteral("me@x.test");

ChatSession conv(const QString &jid, qint64 unread = 0, const QString &name = {})
{
    ChatSession s;
    s.remoteJid = jid;
    // Without a name the optional stays unset, which is what lets the title in build() fall back
    // to the address.
    if (!name.isEmpty())
        s.displayName = name;
    s.unreadCount = unread;
    s.lastMessage = QStringLiteral("last <b>of</b>\n") + jid;
    return s;
}

// The groups as "Title: id id | Title: id".
QString describeCommand(const CommandPaletteModel &m)
{
    QStringList groups;
    for (const CmdkGroup &g : m.groups) {
        QStringList ids;
        for (const CmdkItem &it : g.items)
            ids << it.id;
        groups << g.title + QStringLiteral(": ") + ids.join(' ');
    }
    // A model without groups gives an empty string, which is what the rows that expect no hit
    // compare with.
    return groups.join(QStringLiteral(" | "));
}

// The defaults are an ordinary user in the messages view with no chat open. It is a plain value,
// so a row can copy the roster and change one field.
struct World {
    QList<ChatSession> sessions;
    QList<CmdkContact> contacts;
    std::optional<QString> active;
    QSet<QString> bodyHits;
    bool messagesView = true;
    bool admin = false;
    bool demo = false;
};

CommandPaletteModel build(const World &w, const QString &query)
{
    CommandPaletteInputs in;
    in.query = query;
    in.sessions = w.sessions;
    // The sessions go in twice, once as they are and once as rooms through the source. The
    // expected pages show that a room then appears under Rooms alone and not also under Messages.
    SessionCmdkRoomSource source;
    source.sessions = w.sessions;
    source.previewFor = [](const ChatSession &s) { return s.lastMessage.value_or(QString()); };
    in.loadedRooms = source.load();
    in.contacts = w.contacts;
    in.ownJid = kCatalogOwn;
    in.activeJid = w.active;
    // These are addresses of chats taken to have a matching message; no message text is searched
    // here.
    in.bodyHits = w.bodyHits;
    in.titleFor = [](const ChatSession &s) {
        return s.remoteJid == kCatalogOwn ? QStringLiteral("Saved messages")
                                          : s.displayName.value_or(s.remoteJid.section('@', 0, 0));
    };
    in.previewFor = [](const ChatSession &s) { return s.lastMessage.value_or(QString()); };
    in.inMessagesView = w.messagesView;
    in.isAdmin = w.admin;
    in.showDemoChrome = w.demo;
    return buildCommandPalette(in);
}

// A small roster: the own chat, two people, two rooms (one with unread), a room-looking own
// JID is not possible here; and one contact that already has a chat plus one that has not.
World roster()
{
    World w;
    // dev stands before ops here, but ops has 2 unread messages. That difference lets the rows
    // tell roster order from unread-first order.
    w.sessions = {conv(kCatalogOwn), conv("ann@x.test"), conv("bob@x.test"),
                  conv("dev@conference.x.test", 0, "#Dev"), conv("ops@muc.x.test", 2, "Ops")};
    w.contacts = {{"Ann", "ann@x.test", "Design", "Studio"},
                  {"Cleo", "cleo@x.test", "Lawyer", "Legal"}};
    return w;
}

// Shared tails of the expected strings. Rows where an open chat or the demo flag alters a group
// write that group out instead.
const QString kViews = QStringLiteral("Views: v:messages v:settings");
const QString kActions = QStringLiteral("Actions: a:new-chat a:feedback a:settings");

} // namespace

// The macro must stand at global scope, hence its place after the unnamed namespace. It lets a
// World be a test column and be fetched again in pages().
Q_DECLARE_METATYPE(World)

class TstCommandCatalog : public QObject {
    Q_OBJECT
private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        // The mode is stored as an int, which QTest can hold and print without further help;
        // parse() casts the result the same way.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("rest");
        // Trimming happens twice: "  >  NEW " becomes ">  NEW", the prefix is taken off, and the
        // blanks left in front of NEW go as well.
        QTest::newRow("commands, re-trimmed and lower-cased")
            << "  >  NEW " << int(CmdkMode::commands) << "new";
        QTest::newRow("contacts alone") << "@" << int(CmdkMode::contacts) << "";
        QTest::newRow("rooms with text") << "#Dev" << int(CmdkMode::rooms) << "dev";
        // One prefix is taken off at most, so the "@" stays as text to search for.
        QTest::newRow("first prefix wins") << ">@x" << int(CmdkMode::commands) << "@x";
        QTest::newRow("plain") << " Ann " << int(CmdkMode::all) << "ann";
        QTest::newRow("prefix not first") << "a>b" << int(CmdkMode::all) << "a>b";
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(int, mode);
        QFETCH(QString, rest);
        const CmdkQuery q = parseCmdkQuery(text);
        QCOMPARE(int(q.mode), mode);
        QCOMPARE(q.text, rest);
    }

    void plain()
    {
        // A tag turns into a blank, not into nothing, and runs of white space then shrink to one
        // blank.
        QCOMPARE(cmdkPlain("  a <b>bold</b>\n\t line "), "a bold line");
        // A "<" that is never closed is no tag and must survive.
        QCOMPARE(cmdkPlain("x < y"), "x < y");
        QCOMPARE(cmdkPlain("two  spaces"), "two spaces");
        QCOMPARE(cmdkPlain("plain text"), "plain text");
    }

    // Text that needs no change is returned at once: the same as the tag and white-space
    // replacements give, for every character inside and at either end.
    void plainAgreesForEveryCharacter()
    {
        static const QRegularExpression tags(QStringLiteral("<[^>]+>"));
        static const QRegularExpression spaces(QStringLiteral("\\s+"));
        // The order matters: a removed tag leaves a blank that may touch other blanks, so white
        // space has to be collapsed after the tags.
        auto reference = [&](QString s) {
            s.replace(tags, QStringLiteral(" "));
            s.replace(spaces, QStringLiteral(" "));
            return s.trimmed();
        };
        // All differences are counted, but no more than five are printed, so a broad failure does
        // not flood the log.
        int mismatches = 0;
        // The counter is wider than 16 bits because a char16_t could never exceed 0xFFFF and the
        // loop would not end. Surrogates are skipped, as one alone is not a character.
        for (char32_t c = 1; c <= 0xFFFF; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF)
                continue;
            const QString ch = QString(QChar(char16_t(c)));
            for (const QString &text :
                 {QStringLiteral("a") + ch + QStringLiteral("b"), ch + QStringLiteral("x") + ch})
                if (cmdkPlain(text) != reference(text) && mismatches++ < 5)
                    qWarning("U+%04x differs", unsigned(c));
        }
        QCOMPARE(mismatches, 0);
    }

    void pages_data()
    {
        QTest::addColumn<World>("world");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("expected");

        const World w = roster();
        // Contacts stay off this page, and the room with unread messages comes first. Its unread
        // count does not open a Needs attention group.
        QTest::newRow("start page")
            << w << ""
            << "Messages: c:me@x.test c:ann@x.test c:bob@x.test | Rooms: r:ops@muc.x.test "
               "r:dev@conference.x.test | " +
                kViews + " | " + kActions;

        World open = w;
        // With a chat open, that chat leaves the list and a:find takes the place of a:settings
        // among the actions.
        open.active = QStringLiteral("ann@x.test");
        QTest::newRow("open chat absent from the start page, find in this chat")
            << open << ""
            << "Messages: c:me@x.test c:bob@x.test | Rooms: r:ops@muc.x.test "
               "r:dev@conference.x.test | " +
                kViews + " | Actions: a:new-chat a:feedback a:find";
        // A search does bring the open chat back. Ann is also a contact, but her chat is the one
        // entry shown.
        QTest::newRow("open chat found by search") << open << "ann"
                                                   << "Messages: c:ann@x.test";

        World outside = open;
        outside.messagesView = false;
        QTest::newRow("find while a chat is open") << open << ">find"
                                                   << "Actions: a:find";
        QTest::newRow("no find outside the messages view") << outside << ">find"
                                                           << "";

        // With "#" alone the rooms keep roster order, dev before ops, unlike on the start page.
        QTest::newRow("rooms alone") << w << "#"
                                     << "Rooms: r:dev@conference.x.test r:ops@muc.x.test";
        // Cleo has no chat yet and so is the one contact listed; Ann is shown through her chat.
        QTest::newRow("contacts alone: no own chat, contact deduped")
            << w << "@"
            << "Messages: c:ann@x.test c:bob@x.test | Contacts: p:cleo@x.test";
        QTest::newRow("a room's letters in contacts mode") << w << "@ops"
                                                           << "";
        QTest::newRow("a room's letters in all mode") << w << "ops"
                                                      << "Rooms: r:ops@muc.x.test";
        QTest::newRow("contacts with letters") << w << "@cle"
                                               << "Contacts: p:cleo@x.test";
        QTest::newRow("commands alone") << w << ">" << kViews + " | " + kActions;
        QTest::newRow("keyword in capitals") << w << "> NEW "
                                             << "Actions: a:new-chat";
        // The word finds the action a:settings but not the view v:settings.
        QTest::newRow("keywords are language-free") << w << "prefs"
                                                    << "Actions: a:settings";
        QTest::newRow("contact found by role") << w << "lawyer"
                                               << "Contacts: p:cleo@x.test";

        World admin = w;
        admin.admin = true;
        // The flag adds nothing here; it shows its effect when the action is searched for, as the
        // next row does.
        QTest::newRow("invite never on the start page")
            << admin << ""
            << "Messages: c:me@x.test c:ann@x.test c:bob@x.test | Rooms: r:ops@muc.x.test "
               "r:dev@conference.x.test | " +
                kViews + " | " + kActions;
        QTest::newRow("administrator finds invite") << admin << ">inv"
                                                    << "Actions: a:invite";
        QTest::newRow("invite hidden from others") << w << ">inv"
                                                   << "";

        World demo = w;
        demo.demo = true;
        QTest::newRow("demo views on the start page")
            << demo << ""
            << "Messages: c:me@x.test c:ann@x.test c:bob@x.test | Rooms: r:ops@muc.x.test "
               "r:dev@conference.x.test | Views: v:messages v:settings v:rooms | " +
                kActions;

        World hits = w;
        // No title or address in the roster contains "zzz", so these two can appear only through
        // this set. The four rows then check that the mode still filters them: both in all mode,
        // bob with "@", dev with "#", neither with ">".
        hits.bodyHits = {"bob@x.test", "dev@conference.x.test"};
        QTest::newRow("body hits, all mode") << hits << "zzz"
                                             << "Messages: c:bob@x.test | Rooms: "
                                                "r:dev@conference.x.test";
        QTest::newRow("body hits, contacts mode") << hits << "@zzz"
                                                  << "Messages: c:bob@x.test";
        QTest::newRow("body hits, rooms mode") << hits << "#zzz"
                                               << "Rooms: r:dev@conference.x.test";
        QTest::newRow("body hits change no command") << hits << ">zzz"
                                                     << "";

        // Groups without items must vanish together with their headings.
        World empty;
        QTest::newRow("empty catalog") << empty << "" << kViews + " | " + kActions;
        World emptyOpen;
        // No session has this address, yet a:find is offered: it depends on the active address,
        // not on the chat list.
        emptyOpen.active = QStringLiteral("zed@x.test");
        QTest::newRow("empty catalog with an open chat")
            << emptyOpen << "" << kViews + " | Actions: a:new-chat a:feedback a:find";
    }

    void pages()
    {
        QFETCH(World, world);
        QFETCH(QString, query);
        QFETCH(QString, expected);
        const CommandPaletteModel m = build(world, query);
        QCOMPARE(describeCommand(m), expected);
        // The raw query is used, so a lone prefix such as "#" already counts as a search and not
        // as the start page.
        QCOMPARE(m.isDefault, query.isEmpty());
    }

    // Seven conversations with unread messages: six under Needs attention, the seventh
    // nowhere, and Messages holds only read ones (at most five).
    void sevenUnread()
    {
        World w;
        w.sessions << conv(kCatalogOwn);
        // u0 to u6 get 1 to 7 unread messages. The six places go by list order, not by count: u5
        // is the last one in, and u6 is left out although it has the most.
        for (int i = 0; i < 7; ++i)
            w.sessions << conv(QStringLiteral("u%1@x.test").arg(i), i + 1);
        for (int i = 0; i < 6; ++i)
            w.sessions << conv(QStringLiteral("r%1@x.test").arg(i));
        const CommandPaletteModel m = build(w, "");
        QCOMPARE(m.groups[0].title, "Needs attention");
        QCOMPARE(m.groups[0].items.size(), 6);
        QCOMPARE(m.groups[0].items.last().id, "c:u5@x.test");
        QCOMPARE(m.groups[1].title, "Messages");
        // Seven read chats compete for these places, the own chat and r0 to r5, so the limit is
        // really reached.
        QCOMPARE(m.groups[1].items.size(), 5);
        for (const CmdkItem &it : m.flat()) {
            QVERIFY(it.id != "c:u6@x.test");
            if (it.kind == CmdkKind::conversation && it.unread == 0)
                QVERIFY(!it.attention);
        }
    }

    // Rooms by tier (unread first), roster order within a tier; one leading "#" removed.
    void roomTiersAndTitles()
    {
        World w;
        w.sessions = {conv("a@conference.x", 0, "##Alpha"), conv("b@conference.x", 3, "Beta"),
                      conv("c@conference.x", 0, "#Gamma"), conv("d@conference.x", 1, "Delta")};
        const CommandPaletteModel m = build(w, "");
        // section() cuts at the first separator and keeps just the Rooms group, leaving views and
        // actions out of the check.
        QCOMPARE(describeCommand(m).section(" | ", 0, 0),
                 "Rooms: r:b@conference.x r:d@conference.x r:a@conference.x r:c@conference.x");
        const QList<CmdkItem> rooms = m.groups[0].items;
        // An unread room carries its count but not the attention mark.
        QVERIFY(!rooms[0].attention);
        QCOMPARE(rooms[0].unread, 3);

        CommandPaletteInputs in;
        // These rooms skip the source, so the palette's own title handling is tested: "##Alpha"
        // loses one "#" and becomes "#Alpha". The true in the second room is its typing flag,
        // which decides the detail.
        in.loadedRooms = {{"a@conference.x", "##Alpha", "", "", 0, false},
                          {"c@conference.x", "#Gamma", " sub ", "", 0, true}};
        in.query = "#";
        const QList<CmdkItem> direct = buildCommandPalette(in).flat();
        QCOMPARE(direct[0].title, "#Alpha");
        QCOMPARE(direct[1].title, "Gamma");
        QCOMPARE(direct[1].detail, "typing…");

        SessionCmdkRoomSource source;
        ChatSession room = conv("z@conference.x", 4, "#Zed");
        room.groupSubject = QStringLiteral("  plans ");
        room.chatState = QStringLiteral("composing");
        // ann is an ordinary chat and must be dropped by the source, while the extra room is added
        // after those found in the sessions.
        source.sessions = {conv("ann@x.test"), room};
        source.extraRooms = {{"extra@muc.x", "Extra", "", "", 0, false}};
        const QList<CmdkRoom> loaded = source.load();
        QCOMPARE(loaded.size(), 2);
        // Traced from the session: "#Zed" loses its "#", "  plans " is trimmed, 4 unread messages
        // carry over and "composing" becomes the typing flag. The preview is empty because this
        // source was given no previewFor.
        QCOMPARE(loaded[0], (CmdkRoom {"z@conference.x", "Zed", "plans", "", 4, true}));
        QCOMPARE(loaded[1].jid, "extra@muc.x");
    }

    // The own chat: no subtitle, never "typing…", never a room even with a room-like JID.
    void ownChat()
    {
        CommandPaletteInputs in;
        ChatSession own = conv("conference.me@x.test");
        own.chatState = QStringLiteral("composing");
        ChatSession typing = conv("ann@x.test");
        typing.chatState = QStringLiteral("composing");
        in.sessions = {own, typing};
        // This is what marks the chat as the own one; the item id still begins with "c:", not
        // "r:", despite the address.
        in.ownJid = own.remoteJid;
        // Contacts mode leaves the own chat out, so the first item is ann and her typing state can
        // be read from it. The empty query further down brings the own chat back in first place.
        in.query = "@";
        in.previewFor = [](const ChatSession &s) { return s.lastMessage.value_or(QString()); };
        CommandPaletteModel m = buildCommandPalette(in);
        QCOMPARE(describeCommand(m), "Messages: c:ann@x.test");
        QCOMPARE(m.flat()[0].detail, "typing…");
        in.query = "";
        m = buildCommandPalette(in);
        const CmdkItem first = m.flat()[0];
        QCOMPARE(first.id, "c:conference.me@x.test");
        QCOMPARE(first.subtitle, "");
        // Although its state is "composing", the own chat shows its last message, flattened: the
        // tags are gone and the line break is a blank.
        QCOMPARE(first.detail, "last of conference.me@x.test");
    }
};

// Unlike the guiless variant, this main creates the application object that fits the Qt modules
// the test is built with, a GUI one where those are present.
QTEST_MAIN(TstCommandCatalog)
#include "tst_command_catalog.moc"
