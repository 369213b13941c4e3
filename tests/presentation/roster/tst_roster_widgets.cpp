// The contact list's widgets offscreen over a real seeded store and its chat state holder.

#include "chat_fixture.h"
#include "manual_scheduler.h"
#include "presentation/command/ulvo_command_palette.h"
#include "presentation/roster/roster_host.h"
#include "presentation/roster/ulvo_new_chat_dialog.h"
#include "presentation/shell/adaptive_chat_shell.h"
#include "presentation/status/status_popup_route.h"
#include "presentation/status/ulvo_status_popups.h"
#include "presentation/theme/ulvo_inputs.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/widgets/ulvo_alert_dialog.h"
#include "presentation/widgets/ulvo_context_menu.h"
#include "presentation/widgets/ulvo_modal.h"
#include "temp_dir.h"

#include <QCoroSignal>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;

namespace {

// Order is kept as the list holds it, so comparing the result with a literal list checks the
// sorting of the rows as well as their presence.
QStringList rowJids(const RosterSessionList &list)
{
    QStringList out;
    for (const auto &s : list)
        out.append(s->remoteJid);
    return out;
}

// A search whose answers the test hands out.
struct FakeSearch {
    // Both members are shared pointers so that the copy kept in requests and the copy in the
    // waiting coroutine's frame mean the same answer and the same completer. With plain values,
    // filling the listed copy would never reach the coroutine.
    struct Pending {
        QString query;
        std::shared_ptr<QList<SearchResult>> answer = std::make_shared<QList<SearchResult>>();
        std::shared_ptr<Completer> done = std::make_shared<Completer>();
    };
    QList<Pending> requests;

    // The returned function holds a plain pointer to this object, so the FakeSearch must stay
    // alive and in place for as long as a dialog may still search.
    UlvoUserSearch fn()
    {
        return [this](QString q) { return run(q); };
    }
    // The query comes by value because the coroutine can outlive the caller's string. The request
    // is recorded before the first suspension, so a test can count and read it while the answer is
    // still open. After waking, the answer is read through the local p, because a later append may
    // have moved the list's elements.
    QCoro::Task<QList<SearchResult>> run(QString q)
    {
        Pending p {q};
        requests.append(p);
        // A signal that has already fired would not wake an await begun after it, so a completed
        // request skips the wait and returns its answer directly.
        if (!p.done->isCompleted())
            co_await qCoro(p.done.get(), &Completer::completed);
        co_return *p.answer;
    }
    // The index counts requests in the order they were made, from 0, and must already exist. The
    // results are written before complete(), since completing may resume run(), which then reads
    // them at once.
    void answer(int i, QList<SearchResult> results)
    {
        *requests[i].answer = std::move(results);
        requests[i].done->complete();
    }
};

QStringList queries(const FakeSearch &s)
{
    QStringList out;
    for (const auto &p : s.requests)
        out.append(p.query);
    return out;
}

// setText replaces the whole text in one change and, unlike typing, does not emit textEdited. The
// debounce test depends on each call being a single change: "bob" arrives at once, not as three
// keys.
void typeIntoField(QLineEdit *edit, const QString &text)
{
    edit->setText(text);
}

// As a user types: every key reports an edit.
void retype(QLineEdit *edit, const QString &text)
{
    edit->selectAll();
    // Backspace removes the whole selection, and keyClicks with an empty text sends nothing.
    // Calling this with an empty string therefore just clears the field, which is how the shell
    // test lifts its filter.
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

// A missing or unreadable file gives an empty object instead of a failure. Callers make up for
// that by passing toBool the opposite of what they expect, so a key that was never written fails
// the comparison.
QJsonObject readRosterPrefs(const QString &dir)
{
    QFile f(dir + QStringLiteral("/ui_prefs.json"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

} // namespace

// QtTest runs the private slots as tests, and a slot ending in _data supplies the rows for its
// namesake. The class has no fields: a slot builds what it needs as locals, so apart from
// application-wide state such as the theme, no test relies on what another left behind.
class TstRosterWidgets : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the first test. The theme belongs to the application, so setting it here
    // lets the widgets of all the tests be built under it.
    void initTestCase() { ThemeController::instance().applyToApplication(); }

    void treeFromSeededStore()
    {
        ChatFixture fx;
        // The sessions must have loaded before the host is built, because the checks below read
        // the tree straight away without polling.
        QVERIFY(fx.waitForSessions());
        RosterHost host(&fx.bloc(), {});
        host.resize(1280, 800);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        UlvoRosterPanel *panel = host.panel();
        QCOMPARE(panel->bodyKind(), RosterBodyKind::tree);
        UlvoRosterTree *tree = panel->tree();
        // The group chat is listed under "unread", and the "groups" column is checked to be empty
        // further down: a conversation with unread messages leaves its usual group instead of
        // showing twice.
        QCOMPARE(rowJids(tree->column("unread")->items()),
                 (QStringList {ChatSeed::alice(), ChatSeed::carol(), ChatSeed::group()}));
        // The own chat heads the friends column, ahead of bob, who is only required to be
        // somewhere in it.
        QCOMPARE(rowJids(tree->column("friends")->items()).first(), ChatSeed::own());
        QVERIFY(rowJids(tree->column("friends")->items()).contains(ChatSeed::bob()));
        QCOMPARE(tree->group("groups")->count(), 0);
        // Fresh map: "Groups" folded, the others open.
        QVERIFY(tree->group("groups")->collapsed());
        QVERIFY(!tree->group("unread")->collapsed());
        QVERIFY(!tree->group("friends")->collapsed());
        // The rows exist and show their counts.
        UlvoConvRow *carol = panel->rowFor(ChatSeed::carol());
        QVERIFY(carol);
        QCOMPARE(carol->model().badge, QStringLiteral("5"));
        QCOMPARE(panel->rowFor(ChatSeed::own())->model().name, QStringLiteral("Saved messages"));

        // Opening a chat: SelectChat, the row shows selected.
        QTest::mouseClick(panel->rowFor(ChatSeed::bob()), Qt::LeftButton);
        // Selecting goes through the state holder and takes effect later, so the test waits for
        // the state first and then polls until the row has been given the new selection.
        QVERIFY(fx.waitFor([](const ChatState &s) { return s.activeChatJid == ChatSeed::bob(); }));
        QTRY_VERIFY(panel->rowFor(ChatSeed::bob())->model().selected);

        // The search filters through the shell; everything filtered away shows the empty text.
        retype(panel->searchField()->lineEdit(), QStringLiteral("zzz-nobody"));
        // Read without polling: the typed text has to reach the host, and the filter the tree,
        // within the key events themselves.
        QCOMPARE(host.search(), QStringLiteral("zzz-nobody"));
        QVERIFY(tree->showsEmptyText());
        retype(panel->searchField()->lineEdit(), QStringLiteral("car"));
        QVERIFY(!tree->showsEmptyText());
        QCOMPARE(tree->group("friends")->count(), 0); // empty groups still show
        // "car" matches carol alone, so unread drops from three rows to one. That single hit is
        // enough to keep the empty text away, although the friends group has nothing left.
        QCOMPARE(tree->group("unread")->count(), 1);
    }

    // The map comes from ui_prefs.json and goes back after each toggle; a new widget stack over
    // the same file starts from what was stored.
    void collapsePersistence()
    {
        ChatFixture fx;
        QVERIFY(fx.waitForSessions());
        TempDir prefs;
        {
            // The inner scope destroys the first host before the second is built. The two share
            // only the store and the preferences folder, so the folds that reappear must have come
            // from the file.
            RosterHost host(&fx.bloc(), {prefs.path()});
            host.resize(1280, 800);
            host.show();
            UlvoTreeGroup *groups = host.panel()->tree()->group("groups");
            QVERIFY(groups->collapsed());
            QTest::mouseClick(groups->head(), Qt::LeftButton);
            QVERIFY(!groups->collapsed());
            const QJsonObject once = readRosterPrefs(prefs.path());
            // The fallback is true while false is expected, so the check passes only if the key
            // was really written. It also shows that the file is saved by the time the click
            // returns.
            QCOMPARE(once.value("treeCollapse").toObject().value("groups").toBool(true), false);
            QTest::mouseClick(groups->head(), Qt::LeftButton);
            QVERIFY(groups->collapsed());
            // Twice flipped: the stored map is the defaults again.
            const QJsonObject stored =
                readRosterPrefs(prefs.path()).value("treeCollapse").toObject();
            QCOMPARE(stored.value("groups").toBool(false), true);
            QCOMPARE(stored.value("unread").toBool(true), false);
            // This group was never clicked, yet its key is in the file: a toggle stores the whole
            // map and not only the group that changed.
            QCOMPARE(stored.value("contact-beta").toBool(false), true);
            // These two clicks leave friends folded and groups open, both the reverse of the
            // defaults, while unread stays untouched. A second host that ignored the file would
            // fail on the first two, and one that inverted everything would fail on the third.
            QTest::mouseClick(host.panel()->tree()->group("friends")->head(), Qt::LeftButton);
            QTest::mouseClick(groups->head(), Qt::LeftButton);
        }
        RosterHost again(&fx.bloc(), {prefs.path()});
        again.resize(1280, 800);
        again.show();
        QVERIFY(!again.panel()->tree()->group("groups")->collapsed());
        QVERIFY(again.panel()->tree()->group("friends")->collapsed());
        QVERIFY(!again.panel()->tree()->group("unread")->collapsed());
    }

    // Folding animates the height and hides the rows at the end; unfolding brings them back.
    void groupFolds()
    {
        ChatFixture fx;
        QVERIFY(fx.waitForSessions());
        RosterHost host(&fx.bloc(), {});
        host.resize(1280, 800);
        host.show();
        UlvoTreeGroup *unread = host.panel()->tree()->group("unread");
        // The height must settle at its full value before it is taken as the open height; a value
        // read in the middle of layout would make the later comparison with it meaningless.
        QTRY_COMPARE(unread->height(), unread->sizeHint().height());
        const int open = unread->height();
        QTest::mouseClick(unread->head(), Qt::LeftButton);
        QVERIFY(unread->collapsed());
        QTRY_VERIFY(unread->height() < open);
        // reveal() reaching 0 marks the end of the folding. The body is hidden only then, so
        // checking its visibility before this wait could catch it still showing.
        QTRY_COMPARE(unread->reveal(), 0.0);
        QVERIFY(!unread->body()->isVisible());
        QTest::mouseClick(unread->head(), Qt::LeftButton);
        QTRY_COMPARE(unread->height(), open);
        // Polled apart from the height, since the row widgets may be built again slightly later
        // than the group regains its size.
        QTRY_VERIFY(host.panel()->rowFor(ChatSeed::alice()));
    }

    // Every pixel of the list is painted by someone: the margin beside the groups shows the panel
    // (the scroll area's own fill of its content would leave it unpainted).
    void listMarginsArePainted()
    {
        ChatFixture fx;
        QVERIFY(fx.waitForSessions());
        RosterHost host(&fx.bloc(), {});
        host.resize(1280, 800);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        UlvoRosterTree *tree = host.panel()->tree();
        UlvoTreeGroup *unread = tree->group("unread");
        QTRY_COMPARE(unread->height(), unread->sizeHint().height());
        // The probed pixel lies 2 pixels inside the tree's left edge and halfway down the unread
        // group, so it is beside the group and not on it. Both coordinates are mapped to the host
        // because the image has the host's size.
        const QPoint gap(tree->mapTo(&host, QPoint(2, 0)).x(),
                         unread->mapTo(&host, QPoint(0, unread->height() / 2)).y());
        // Draws the host onto an image already filled with one colour. Where no widget paints, or
        // one paints only translucently, that colour shows through in the result.
        const auto renderOver = [&](QColor fill) {
            QImage img(host.size(), QImage::Format_ARGB32_Premultiplied);
            img.fill(fill);
            host.render(&img);
            return img.pixelColor(gap);
        };
        // Equal pixels over red and over blue mean the spot was covered opaquely. The test needs
        // no knowledge of the theme's actual panel colour.
        QCOMPARE(renderOver(Qt::red), renderOver(Qt::blue));
    }

    // The signed-in window holds the panel in its contact-list column: the seeded conversations
    // show, a row opens its chat, the search and the group folds go through the shell's state.
    void shellHostsThePanel_data()
    {
        // The expected width follows from the window: a 1280 wide window gives a column of 281, a
        // 900 wide one 261, and on the phone the embedded panel takes the full 390.
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("embedded");
        QTest::addColumn<int>("columnWidth");
        QTest::newRow("desktop") << QSize(1280, 800) << false << 281;
        QTest::newRow("tablet") << QSize(900, 800) << false << 261;
        QTest::newRow("phone") << QSize(390, 844) << true << 390;
    }
    void shellHostsThePanel()
    {
        QFETCH(QSize, size);
        QFETCH(bool, embedded);
        QFETCH(int, columnWidth);
        ChatFixture fx;
        QVERIFY(fx.waitForSessions());
        TempDir prefs;
        AdaptiveChatShellInputs in;
        // The shell gets a temporary folder for its data, so the folds it stores neither come from
        // nor leak into another run. The folder and the fixture are declared before the shell and
        // so outlive it.
        in.dataDir = prefs.path();
        in.languagePref = QStringLiteral("en");
        AdaptiveChatShellDeps deps;
        deps.bloc = &fx.bloc();
        deps.defaultHost = QStringLiteral("morvex.test");
        // The probe answers that the user is no administrator. The lambda is a coroutine without
        // captures, so nothing in it can dangle if the lambda object goes away before its task
        // ends.
        deps.adminProbe = []() -> QCoro::Task<bool> { co_return false; };
        AdaptiveChatShell shell(std::move(in), std::move(deps));
        shell.resize(size);
        shell.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shell));
        UlvoRosterPanel *panel = shell.rosterPanel();
        QVERIFY(panel);
        QCOMPARE(panel->parentWidget(), shell.rosterColumn());
        QCOMPARE(panel->inputs().embedded, embedded);
        QTRY_COMPARE(shell.rosterColumn()->width(), columnWidth);
        QCOMPARE(panel->bodyKind(), RosterBodyKind::tree);
        QTRY_VERIFY(panel->rowFor(ChatSeed::bob()));
        QCOMPARE(rowJids(panel->tree()->column("unread")->items()),
                 (QStringList {ChatSeed::alice(), ChatSeed::carol(), ChatSeed::group()}));

        retype(panel->searchField()->lineEdit(), QStringLiteral("car"));
        QCOMPARE(shell.model().searchText, QStringLiteral("car"));
        QCOMPARE(panel->tree()->group("unread")->count(), 1);
        // The filter has to be cleared here: "car" hides bob, and his row is clicked further down.
        retype(panel->searchField()->lineEdit(), QString());
        QTRY_VERIFY(panel->rowFor(ChatSeed::bob()));

        // The search field carries the palette's opener: the chip, or a button on phones.
        auto *trigger = qobject_cast<CmdkRosterTrigger *>(panel->searchField()->parentWidget());
        QVERIFY(trigger);
        QVERIFY(trigger->opener()->isVisible());
        QTest::mouseClick(trigger->opener(), Qt::LeftButton);
        QTRY_VERIFY(shell.paletteOpen());
        shell.closeCmdk();
        QTRY_VERIFY(!shell.paletteOpen());

        // The starting fold is read and not assumed. The click must then flip both the shell's
        // model and the visible group, which catches a widget that changes without its state or
        // the other way round.
        const bool groupsFolded = shell.model().treeCollapse.value("groups", false);
        QTest::mouseClick(panel->tree()->group("groups")->head(), Qt::LeftButton);
        QCOMPARE(shell.model().treeCollapse.value("groups", false), !groupsFolded);
        QCOMPARE(panel->tree()->group("groups")->collapsed(), !groupsFolded);

        QTest::mouseClick(panel->rowFor(ChatSeed::bob()), Qt::LeftButton);
        QVERIFY(fx.waitFor([](const ChatState &s) { return s.activeChatJid == ChatSeed::bob(); }));
        QVERIFY(shell.detailOpen());

        // The header's new-chat button opens the dialog over the window.
        QTest::mouseClick(panel->actionButton(), Qt::LeftButton);
        QTRY_VERIFY(shell.window()->findChild<UlvoNewChatDialog *>());
    }

    void contextMenus()
    {
        ChatFixture fx;
        QVERIFY(fx.waitForSessions());
        RosterHost host(&fx.bloc(), {});
        host.resize(1280, 800);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        UlvoRosterPanel *panel = host.panel();
        // Groups and the own chat have no menu.
        QTest::mouseClick(panel->rowFor(ChatSeed::group()), Qt::RightButton);
        QVERIFY(!activeLinkedPopup());
        QTest::mouseClick(panel->rowFor(ChatSeed::own()), Qt::RightButton);
        QVERIFY(!activeLinkedPopup());
        // A contact's menu opens where the pointer was.
        UlvoConvRow *bob = panel->rowFor(ChatSeed::bob());
        // The position is relative to the row, not to the window.
        QTest::mouseClick(bob, Qt::RightButton, {}, QPoint(40, 10));
        QTRY_VERIFY(activeLinkedPopup());
        auto *menu = activeLinkedPopup()->findChild<UlvoChatActionMenu *>();
        QVERIFY(menu);
        QVERIFY(!menu->verifyRow());
        // Two presses within 3 s delete once and close the menu.
        QTest::mouseClick(menu->deleteRow(), Qt::LeftButton);
        QVERIFY(menu->armed());
        QVERIFY(fx.state().sessionFor(ChatSeed::bob()));
        QTest::mouseClick(menu->deleteRow(), Qt::LeftButton);
        QTRY_VERIFY(!activeLinkedPopup());
        QVERIFY(fx.waitFor([](const ChatState &s) { return !s.sessionFor(ChatSeed::bob()); }));
        QVERIFY(!panel->rowFor(ChatSeed::bob()));
        // Carol's chat must survive, which shows that the deletion was aimed at the row whose menu
        // was open.
        QVERIFY(fx.state().sessionFor(ChatSeed::carol()));
    }

    // A tap on the row closes its open menu before opening the chat.
    void tapClosesMenu()
    {
        ChatFixture fx;
        QVERIFY(fx.waitForSessions());
        RosterHost host(&fx.bloc(), {});
        host.resize(1280, 800);
        host.show();
        UlvoConvRow *carol = host.panel()->rowFor(ChatSeed::carol());
        QTest::mouseClick(carol, Qt::RightButton);
        QTRY_VERIFY(activeLinkedPopup());
        // The press goes straight to the row while its menu is still up. Both effects are then
        // required: the popup disappears and the chat becomes active, so the tap is not used up by
        // closing the menu.
        QTest::mouseClick(carol, Qt::LeftButton);
        QTRY_VERIFY(!activeLinkedPopup());
        QVERIFY(
            fx.waitFor([](const ChatState &s) { return s.activeChatJid == ChatSeed::carol(); }));
    }

    // New inputs keep the scroll position and the rows that stay in view.
    void updatesKeepScrollPosition()
    {
        RosterSessionList sessions;
        for (int i = 0; i < 300; ++i) {
            ChatSession s;
            s.remoteJid = QStringLiteral("c%1@x.org").arg(i, 3, 10, QLatin1Char('0'));
            s.lastActivityAt = 100000 - i;
            sessions.append(std::make_shared<const ChatSession>(s));
        }
        RosterPanelInputs in;
        in.treeCollapse = TreeCollapse::defaults();
        in.onToggleTreeGroup = [](const QString &) {};
        in.sessions = sessions;
        QWidget window;
        window.resize(400, 700);
        // The panel is built without a state holder and fed through its inputs alone, so the
        // update below is the only change it sees. The window owns it as its parent.
        auto *panel = new UlvoRosterPanel(nullptr, in, &window);
        panel->setGeometry(0, 0, 281, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QScrollBar *bar = panel->tree()->scrollArea()->verticalScrollBar();
        // A scroll bar clamps values beyond its maximum, so the content must have been laid out to
        // more than 3000 pixels before that position can be set.
        QTRY_VERIFY(bar->maximum() > 3000);
        bar->setValue(3000);
        const QList<UlvoConvRow *> before = panel->tree()->column("friends")->builtRows();
        QVERIFY(!before.isEmpty());
        QVERIFY(before.size() < 40); // only what is near the view exists
        // The middle row is chosen because moving one conversation to the top pushes the others
        // down by one place. A row at the edge could leave the view, while this one stays inside.
        UlvoConvRow *middle = before.at(before.size() / 2);
        const QString middleJid = middle->session()->remoteJid;
        // A new message in the last conversation moves it to the top.
        ChatSession moved = *sessions.last();
        moved.lastActivityAt = 200000;
        moved.lastMessage = QStringLiteral("hi");
        sessions.removeLast();
        sessions.prepend(std::make_shared<const ChatSession>(moved));
        in.sessions = sessions;
        panel->setInputs(in);
        QCOMPARE(bar->value(), 3000);
        // Compares the widget pointer and not just the JID: the row has to be the same object as
        // before, not a new one built for the same chat.
        QCOMPARE(panel->tree()->column("friends")->rowFor(middleJid), middle);
        QCOMPARE(panel->tree()->column("friends")->items().first()->remoteJid, moved.remoteJid);
    }

    void flatListAndPlaceholders()
    {
        ChatFixture fx;
        QVERIFY(fx.waitForSessions());
        // The second option turns the tree off, which gives one flat list. The own chat still
        // comes first in it.
        RosterHost host(&fx.bloc(), {QString(), false});
        host.resize(1280, 800);
        host.show();
        UlvoRosterPanel *panel = host.panel();
        QCOMPARE(panel->bodyKind(), RosterBodyKind::flatList);
        QCOMPARE(rowJids(panel->flatList()->items()).first(), ChatSeed::own());
        QTRY_VERIFY(panel->rowFor(ChatSeed::bob()));
        // From here the inputs go to the panel directly, past the host. The same copy is reused,
        // so the sessions stay empty while the view changes.
        RosterPanelInputs in = host.inputs();
        in.sessions = {};
        panel->setInputs(in);
        QVERIFY(panel->rowFor(ChatSeed::bob()) == nullptr);
        in.view = UlvoShellView::search;
        panel->setInputs(in);
        QCOMPARE(panel->bodyKind(), RosterBodyKind::placeholder);
        QVERIFY(!panel->actionButton()); // demo chrome off
        in.view = UlvoShellView::settings;
        panel->setInputs(in);
        // The settings view has no search field at all, so code that uses searchField() must be
        // ready for null.
        QVERIFY(!panel->searchField());
        QCOMPARE(panel->headerModel().buttonSize, 28);
    }

    void widths_data()
    {
        // The widths match those of the shell test, but here they come from the embedded and
        // compact options: this host is told its form and does not work it out from the window's
        // size.
        QTest::addColumn<QSize>("window");
        QTest::addColumn<bool>("embedded");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<int>("width");
        QTest::newRow("desktop") << QSize(1280, 800) << false << false << 281;
        QTest::newRow("tablet") << QSize(900, 800) << false << true << 261;
        QTest::newRow("phone") << QSize(390, 844) << true << false << 390;
    }

    void widths()
    {
        QFETCH(QSize, window);
        QFETCH(bool, embedded);
        QFETCH(bool, compact);
        QFETCH(int, width);
        RosterHost::Options o;
        o.embedded = embedded;
        o.compact = compact;
        // The host also works without a state holder, which is enough where only layout or
        // callbacks are tested.
        RosterHost host(nullptr, o);
        host.resize(window);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QTRY_COMPARE(host.panel()->width(), width);
    }

    void headerActions()
    {
        RosterHost host(nullptr, {});
        host.resize(1280, 800);
        host.show();
        UlvoRosterPanel *panel = host.panel();
        QVERIFY(panel->actionButton());
        QTest::mouseClick(panel->actionButton(), Qt::LeftButton);
        QCOMPARE(host.newChatRequests, 1);
        QVERIFY(!panel->themeButton());
        // The shell's text comes back unchanged: the caret stays where the user put it.
        QLineEdit *edit = panel->searchField()->lineEdit();
        QTest::keyClicks(edit, QStringLiteral("abc"));
        // The caret sits after "a" in "abc". QLineEdit::setText moves the caret to the end, so a
        // rebuild that wrote the same text back would leave it at 3 instead of 1.
        edit->setCursorPosition(1);
        host.rebuild();
        QCOMPARE(edit->cursorPosition(), 1);
        QCOMPARE(host.search(), QStringLiteral("abc"));
    }

    // The dialog on a manual clock with a search that answers when told.
    void newChatDebounce()
    {
        QWidget window;
        window.resize(900, 700);
        window.show();
        // The window has to be active and not merely exposed, because hasFocus() is true only in
        // the active window.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        ManualScheduler clock;
        FakeSearch search;
        UlvoModalOverlay *overlay = openUlvoNewChatDialog(&window, search.fn(), clock);
        QVERIFY(overlay);
        auto *dialog = overlay->findChild<UlvoNewChatDialog *>();
        QVERIFY(dialog);
        QVERIFY(dialog->field()->hasFocus());

        // Quick typing: one request, 250 ms after the last key.
        typeIntoField(dialog->field(), "b");
        clock.advance(100);
        typeIntoField(dialog->field(), "bo");
        clock.advance(100);
        typeIntoField(dialog->field(), "bob");
        // The keys fall at 0, 100 and 200 ms, and each restarts the delay. This step reaches 449
        // ms, one short of 200 + 250, so nothing may have been sent; the next millisecond sends
        // "bob" alone.
        clock.advance(249);
        QVERIFY(search.requests.isEmpty());
        clock.advance(1);
        QCOMPARE(queries(search), QStringList {"bob"});
        QVERIFY(dialog->loading());
        QVERIFY(dialog->showsProgress());
        search.answer(0, {{"bob@x.org", "Bob"}, {"bobby@x.org", ""}});
        QTRY_VERIFY(!dialog->loading());
        QCOMPARE(dialog->resultRows().size(), 2);
        QVERIFY(!dialog->showsNoMatches());

        // Blanks added to a searched query repeat it without the progress bar.
        typeIntoField(dialog->field(), "bob  ");
        clock.advance(250);
        // The query is trimmed before it is sent, so "bob  " goes out as "bob" again. This second
        // request is deliberately left unanswered for the next step.
        QCOMPARE(queries(search), (QStringList {"bob", "bob"}));
        QVERIFY(!dialog->showsProgress());

        // Shortened to one character: no request, the list empties, and the late answer for
        // "bob" is dropped.
        typeIntoField(dialog->field(), "b");
        clock.advance(250);
        QCOMPARE(search.requests.size(), 2);
        QVERIFY(dialog->results().isEmpty());
        QVERIFY(!dialog->showsNoMatches());
        QVERIFY(!dialog->showsProgress());
        search.answer(1, {{"late@x.org", ""}});
        // Gives the resumed search a chance to deliver its answer. Without this, the list could be
        // empty merely because nothing had run yet.
        QCoreApplication::processEvents();
        QVERIFY(dialog->results().isEmpty());

        // A query with no match says so.
        typeIntoField(dialog->field(), "zz");
        clock.advance(250);
        // The index is 2 because the one-character query made no request of its own.
        search.answer(2, {});
        QTRY_VERIFY(dialog->showsNoMatches());
        overlay->close();
    }

    void newChatAnswers()
    {
        QWidget window;
        window.resize(900, 700);
        window.show();
        ManualScheduler clock;
        FakeSearch search;

        // A picked result answers its JID; a result without a name shows its local part.
        std::optional<std::optional<QString>> answer;
        // The nested optional separates three outcomes: an empty outer value means still open, an
        // empty inner one means dismissed, and an inner text is the answer, which may itself be
        // empty. The coroutine reaches its captures through the lambda object, so run must outlive
        // the tasks it starts.
        auto run = [&]() -> QCoro::Task<void> {
            answer = co_await showUlvoNewChatDialog(&window, search.fn(), clock);
        };
        // The task runs at once up to its first suspension, so the dialog can already be looked up
        // on the next line.
        auto task = run();
        auto *dialog = window.findChild<UlvoNewChatDialog *>();
        QVERIFY(dialog);
        typeIntoField(dialog->field(), "ann");
        clock.advance(250);
        search.answer(0, {{"ann@x.org", ""}});
        QTRY_COMPARE(dialog->resultRows().size(), 1);
        QCOMPARE(dialog->resultRows().first()->accessibleName(), QStringLiteral("ann"));
        QTest::mouseClick(dialog->resultRows().first(), Qt::LeftButton);
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(*answer, std::optional<QString>(QStringLiteral("ann@x.org")));

        // Start with an empty field answers the empty text; Cancel and Esc answer nothing.
        auto expect = [&](const std::function<void(UlvoAlertDialog *, UlvoNewChatDialog *)> &act,
                          const std::optional<QString> &want) {
            // Cleared first, or the wait below would be satisfied by the previous dialog's answer.
            // A failing check inside this lambda leaves only the lambda, and the test goes on with
            // the next case.
            answer.reset();
            auto t = run();
            auto *alert = window.findChild<UlvoAlertDialog *>();
            QVERIFY(alert);
            act(alert, alert->findChild<UlvoNewChatDialog *>());
            QTRY_VERIFY(answer.has_value());
            QCOMPARE(*answer, want);
            // The next round looks up its dialog by type in the same window, so the old one must
            // be gone or it could be found instead.
            QTRY_VERIFY(!window.findChild<UlvoAlertDialog *>());
        };
        expect([](UlvoAlertDialog *a,
                  UlvoNewChatDialog *) { QTest::mouseClick(a->button("Start"), Qt::LeftButton); },
               QString());
        expect(
            [](UlvoAlertDialog *, UlvoNewChatDialog *d) {
                // The blanks around the address are stripped from the answer. The clock is not
                // advanced, so Return accepts the typed text without waiting for a search.
                QTest::keyClicks(d->field(), QStringLiteral("  carl@x.org "));
                QTest::keyClick(d->field(), Qt::Key_Return);
            },
            QStringLiteral("carl@x.org"));
        expect([](UlvoAlertDialog *a,
                  UlvoNewChatDialog *) { QTest::mouseClick(a->button("Cancel"), Qt::LeftButton); },
               std::nullopt);
        // The key goes to the native window and not to a chosen widget, so it has to find its way
        // to the dialog as a real key press would.
        expect([&](UlvoAlertDialog *,
                   UlvoNewChatDialog *) { QTest::keyClick(window.windowHandle(), Qt::Key_Escape); },
               std::nullopt);
    }

    void footerPresenceMenus()
    {
        ChatFixture fx;
        QVERIFY(fx.waitForSessions());
        RosterHost host(&fx.bloc(), {});
        host.resize(1280, 800);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        UlvoRosterFooter *footer = host.panel()->footer();
        // Nothing restored yet (the holder restores once connected).
        QCOMPARE(footer->model().ownName, QStringLiteral("me"));
        QCOMPARE(footer->model().statusLabel, QStringLiteral("Set a status"));

        // Set an extended status with the birthday mark through the picker.
        StatusPopupRoute *route = footer->showXStatusPicker();
        QVERIFY(route);
        auto *picker = route->findChild<UlvoXStatusPopup *>();
        // The position in the grid is not the number in the status name: cell 24 stands for
        // status_038, so reordering the grid breaks this line.
        QTest::mouseClick(picker->cells().at(24), Qt::LeftButton); // status_038
        QTest::keyClicks(picker->titleEdit(), QStringLiteral(" Coffee break "));
        QTest::mouseClick(picker->birthdayBox(), Qt::LeftButton);
        QTest::mouseClick(picker->okButton(), Qt::LeftButton);
        // The presence is optional and is tested before it is dereferenced. The expected title has
        // lost the blanks typed around it, and the standard status is still unset because only the
        // extended one was chosen.
        QVERIFY(fx.waitFor([](const ChatState &s) {
            return s.ownPresence &&
                *s.ownPresence ==
                StoredPresence(std::nullopt, QStringLiteral("Coffee break"), true,
                               QStringLiteral("status_038"), std::nullopt);
        }));
        QTRY_COMPARE(footer->model().xstatusTooltip, QStringLiteral("Coffee break"));
        QCOMPARE(footer->xStatusCard()->toolTip(), QStringLiteral("Coffee break"));

        // Picking "Away" keeps both.
        route = footer->showStandardStatusPicker();
        QVERIFY(route);
        auto *menu = route->findChild<UlvoStdStatusPopup *>();
        QTest::mouseClick(menu->rows().at(2), Qt::LeftButton);
        // Picking a row closes the popup by itself; no OK button is involved, unlike in the
        // extended picker.
        QTRY_VERIFY(!StatusPopupRoute::topmost(&host));
        QVERIFY(fx.waitFor([](const ChatState &s) {
            return s.ownPresence &&
                *s.ownPresence ==
                StoredPresence(QStringLiteral("away"), QStringLiteral("Coffee break"), true,
                               QStringLiteral("status_038"), std::nullopt);
        }));
        QTRY_COMPARE(footer->model().statusLabel, QStringLiteral("Away"));

        // The picker opens with the stored values; reset keeps only the standard status.
        route = footer->showXStatusPicker();
        // The picker is looked up again because each opening has its own route; the pointer from
        // the first one must not be reused.
        picker = route->findChild<UlvoXStatusPopup *>();
        QCOMPARE(picker->titleEdit()->text(), QStringLiteral("Coffee break"));
        QVERIFY(picker->birthday());
        QTest::mouseClick(picker->resetButton(), Qt::LeftButton);
        QVERIFY(fx.waitFor([](const ChatState &s) {
            return s.ownPresence && *s.ownPresence == StoredPresence(QStringLiteral("away"), {});
        }));
        QTRY_COMPARE(footer->model().xstatusTooltip, QStringLiteral("X-status: not set"));
    }

    void signOutAsks()
    {
        RosterHost host(nullptr, {});
        host.resize(1280, 800);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        UlvoRosterFooter *footer = host.panel()->footer();
        // One round of the confirmation: click the card, wait for the dialog, let the caller act,
        // then wait until the dialog is gone. That last wait keeps the next round from finding the
        // old dialog.
        auto answer = [&](const std::function<void(UlvoAlertDialog *)> &act) {
            QTest::mouseClick(footer->signOutCard(), Qt::LeftButton);
            UlvoAlertDialog *dialog = nullptr;
            // The assignment sits inside the polled condition, so the lookup is repeated until the
            // dialog exists and the pointer is set by the same step.
            QTRY_VERIFY((dialog = host.findChild<UlvoAlertDialog *>()));
            act(dialog);
            QTRY_VERIFY(!host.findChild<UlvoAlertDialog *>());
        };
        answer([&](UlvoAlertDialog *) { QTest::keyClick(host.windowHandle(), Qt::Key_Escape); });
        QCOMPARE(host.signOuts, 0);
        answer([&](UlvoAlertDialog *d) {
            // Presses the dialog's parent near its corner, outside the dialog itself. This counts
            // as a dismissal, so no sign-out is recorded.
            QTest::mouseClick(d->parentWidget(), Qt::LeftButton, {}, QPoint(3, 3));
        });
        QCOMPARE(host.signOuts, 0);
        answer([](UlvoAlertDialog *d) { QTest::mouseClick(d->button("Cancel"), Qt::LeftButton); });
        QCOMPARE(host.signOuts, 0);
        answer([](UlvoAlertDialog *d) {
            QCOMPARE(d->title(), QStringLiteral("Sign out"));
            QTest::mouseClick(d->button("Sign out"), Qt::LeftButton);
        });
        // Polled, because the sign-out may be reported only after the dialog has disappeared.
        QTRY_COMPARE(host.signOuts, 1);
    }

    void connectRow()
    {
        RosterHost host(nullptr, {});
        host.resize(1280, 800);
        host.show();
        UlvoRosterFooter *footer = host.panel()->footer();
        QVERIFY(!footer->spinner()->isVisible());
        QVERIFY(!footer->retryLink()->isVisible());
        // Changing the host's fields has no effect on the footer by itself; rebuild() hands them
        // on as new inputs.
        host.connecting = true;
        host.rebuild();
        QVERIFY(footer->spinner()->isVisible());
        QCOMPARE(footer->spinner()->width(), 18);
        host.connecting = false;
        host.connectError = QStringLiteral("Couldn't reach the server");
        host.rebuild();
        QVERIFY(!footer->spinner()->isVisible());
        QVERIFY(footer->retryLink()->isVisible());
        QCOMPARE(footer->retryLink()->text(), QStringLiteral("Couldn't reach the server — retry"));
        QTest::mouseClick(footer->retryLink(), Qt::LeftButton);
        QCOMPARE(host.retries, 1);
        // The click only asked for a retry. The link goes away once the error is cleared and the
        // host rebuilt.
        host.connectError.reset();
        host.rebuild();
        QVERIFY(!footer->retryLink()->isVisible());
        // Received messages that cannot be stored: a warning above the connection line.
        QVERIFY(!footer->storeBanner()->isVisible());
        // Both conditions are set together to show that the warning does not replace the
        // connection line.
        host.storeBlocked = true;
        host.connecting = true;
        host.rebuild();
        QVERIFY(footer->storeBanner()->isVisible());
        QVERIFY(footer->spinner()->isVisible());
        QVERIFY(footer->storeBanner()->accessibleName().contains(QStringLiteral("disk is full")));
        // The spinner's top is mapped into the footer so that it can be compared with the banner's
        // bottom edge.
        QVERIFY(footer->storeBanner()->geometry().bottom() <
                footer->spinner()->mapTo(footer, QPoint(0, 0)).y());
        // The banner must be at least as tall as its text needs when wrapped at the current width,
        // or the last lines would be cut off.
        QVERIFY(footer->storeBanner()->height() >=
                footer->storeBanner()->heightForWidth(footer->storeBanner()->width()));
        host.storeBlocked = false;
        host.connecting = false;
        host.rebuild();
        QVERIFY(!footer->storeBanner()->isVisible());
        // No demo chrome: no strip; with it, the strip shows on a desktop.
        QVERIFY(!footer->adStrip()->isVisible());
    }
};

// The test class is declared in a source file, so its generated meta-object code has to be
// included at the end of this file, after the class is complete.
QTEST_MAIN(TstRosterWidgets)
#include "tst_roster_widgets.moc"
