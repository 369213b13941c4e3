/*
 * Runs the whole signed-in shell over a chat fixture and checks how window size, Esc, the palette,
 * the options, the administration dialogs and the phone chat stack work together. ShellHarness
 * builds the shell with test answers for the administrator probe, the feedback report and the
 * workspace. Tests act through the shell or through keys sent to its window, then read the shell's
 * model, the bloc's state or the harness's counters. Changes pass through coroutines and the event
 * loop, so results that take time are waited for. Motion, language and the nudge player are
 * process-wide; a test that changes one sets it back.
 */
#include "presentation/shell/adaptive_chat_shell.h"
#include "presentation/shell/session_followers.h"

#include "data/network/features/xmpp_admin_service.h"
#include "data/network/session/xmpp_service.h"
#include "data/services/link_preview_service.h"
#include "presentation/admin/admin_controls.h"
#include "presentation/admin/admin_dialogs.h"
#include "presentation/admin/admin_feed.h"
#include "presentation/admin/admin_pages.h"
#include "presentation/admin/admin_presenters.h"
#include "presentation/chat/chrome/ulvo_chat_header.h"
#include "presentation/chat/chrome/ulvo_forward_dialog.h"
#include "presentation/chat/chrome/ulvo_group_members.h"
#include "presentation/chat/list/ulvo_msg_viewport.h"
#include "presentation/chat/media/ulvo_file_attachment.h"
#include "presentation/chat/media/ulvo_media_album.h"
#include "presentation/chat/media/ulvo_media_lightbox.h"
#include "presentation/chat/media/ulvo_video_popup.h"
#include "presentation/chat/rows/ulvo_message_body.h"
#include "presentation/chat/rows/ulvo_message_row.h"
#include "presentation/chat/rows/ulvo_nudge_shake.h"
#include "presentation/chat/rows/ulvo_hover_actions.h"
#include "presentation/chat/rows/ulvo_text_reader.h"
#include "presentation/chat/ulvo_chat_pane.h"
#include "presentation/chat/ulvo_phone_chat_stack.h"
#include "presentation/composer/ulvo_composer.h"
#include "presentation/composer/ulvo_composer_controls.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/roster/ulvo_conv_row.h"
#include "presentation/roster/ulvo_roster_panel.h"
#include "presentation/settings/session_settings.h"
#include "presentation/settings/ulvo_settings_content.h"
#include "presentation/shell/ulvo_rail.h"
#include "presentation/shell/ulvo_shell_views.h"
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/widgets/media_player.h"
#include "presentation/widgets/ulvo_alert_dialog.h"
#include "presentation/widgets/ulvo_context_menu.h"
#include "presentation/widgets/ulvo_controls.h"
#include "presentation/widgets/ulvo_icon_button.h"
#include "presentation/widgets/ulvo_modal.h"
#include "presentation/widgets/window_layer.h"

#include "chat_fixture.h"
#include "manual_scheduler.h"
#include "presentation/shell/seeded_workspace.h"
#include "temp_dir.h"
#include "wait_task.h"

#include "shared_metatypes.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QScrollArea>
#include <QSignalSpy>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;

// The enums that serve as table columns are declared ahead of the unnamed namespace because
// Q_DECLARE_METATYPE has to stand at global scope.
enum class PhoneClose { CloseActiveDetail, Esc, EscTwice, EdgeDrag };
Q_DECLARE_METATYPE(PhoneClose)

enum class PhoneState { Empty, ChatOpen, SlidingIn, SlidingOut, Widened, Options };
// The situations in which destroyingThePhoneShell takes the shell away. Widened is the short time
// after the window grew, when the stack is out of use but its deletion is still queued.
Q_DECLARE_METATYPE(PhoneState)

enum class Layer {
    Lightbox,
    MembersSheet,
    VideoPopup,
    ForwardDialog,
    ForwardNotice,
    NewChat,
    AdminReset,
    AdminKick,
    AdminShutdown,
    AdminInvite,
    TextReader,
    Alert,
};
// Each value has a row in escClosesTheTopLayerOnly_data and a case in the switch of
// escClosesTheTopLayerOnly. A new kind of layer needs all three.
Q_DECLARE_METATYPE(Layer)

namespace {

// One shell together with what it depends on. The shell is declared after the fixture, the
// directory and the preview service, so it is destroyed before them. The callbacks given to it
// capture this, so a harness has to stay where it was built, and the shell can be reset early
// while the harness lives on to be examined.
struct ShellHarness {
    ChatFixture fx;
    TempDir prefsDir;
    // As the program has it: the features follow the options the shell commits.
    LinkPreviewService previews;
    std::unique_ptr<AdaptiveChatShell> shell;
    QStringList languages;
    int probes = 0;
    // Looked up again on each probe, so a test can change the answer between two visits to the
    // options. While it is empty the answer is that the account is no administrator.
    std::function<QCoro::Task<bool>()> probe;
    QString reportPath;
    bool reportFails = false;
    QString reportHeader;
    int specsDelayMs = 0;

    // openFirst opens a chat before the shell exists, so the shell comes up with it already there;
    // enterMotionOnlyAfterTheFirstMoments needs this. programPanes plugs in the chat pane parts
    // that the program uses, for tests that look inside the messages, the header or the composer.
    explicit ShellHarness(QSize size = {1280, 800}, bool workspace = true,
                          bool programPanes = false, Scheduler *scheduler = nullptr,
                          const QString &openFirst = {})
    {
        // The sessions are awaited first, so the shell starts over a loaded contact list and not
        // over an empty one that fills later.
        fx.waitForSessions();
        if (!openFirst.isEmpty() && !fx.open(openFirst))
            qWarning("chat not opened");
        AdaptiveChatShellInputs in;
        in.dataDir = prefsDir.path();
        in.languagePref = "en";
        in.onLanguage = [this](const QString &l) { languages << l; };
        AdaptiveChatShellDeps deps;
        deps.bloc = &fx.bloc();
        if (programPanes)
            deps.chatPaneSlots = standardChatPaneSlots(&fx.bloc());
        deps.scheduler = scheduler;
        if (workspace)
            deps.workspace = std::make_unique<SeededWorkspace>();
        deps.defaultHost = "morvex.test";
        deps.adminProbe = [this]() -> QCoro::Task<bool> {
            // Counted before the answer is asked for, so a probe that throws is counted too.
            ++probes;
            if (probe)
                co_return co_await probe();
            co_return false;
        };
        reportPath = prefsDir.path() + "/morvex-log.txt";
        deps.feedback.machineSpecs = [this]() -> QCoro::Task<QString> {
            if (specsDelayMs > 0)
                co_await Scheduler::system().sleep(std::chrono::milliseconds(specsDelayMs));
            co_return "Test machine";
        };
        // The header is taken by value, so the coroutine keeps its own copy however long it runs.
        deps.feedback.writeReport = [this](QString header) -> QCoro::Task<QString> {
            reportHeader = header;
            // Thrown inside a coroutine, so the error is kept in the task and comes out where the
            // shell awaits it, as a real write failure would.
            if (reportFails)
                throw std::runtime_error("disk full");
            QFile f(reportPath);
            f.open(QIODevice::WriteOnly);
            f.write(header.toUtf8());
            co_return QString(reportPath); // a copy: co_return would move the member out
        };
        deps.feedback.targetJid = [](const QString &own) {
            return "feedback@" + own.section('@', 1);
        };
        deps.feedback.draft = [](const QString &v, const QString &b, const QString &specs,
                                 const QString &arch) {
            return "Morvex " + v + " (" + b + ")\n" + specs + "\n" + arch;
        };
        deps.feedback.archLabel = [] { return QString("x64"); };
        deps.feedback.version = "0.1.0";
        deps.feedback.build = "1";
        deps.settings = std::make_unique<SessionSettings>();
        // Connected before the dependencies are moved into the shell. Moving a unique_ptr leaves
        // the object at its address, so the followers stay attached to the same settings.
        followSessionSettings(*deps.settings, &fx.bloc(), &previews);
        shell = std::make_unique<AdaptiveChatShell>(in, std::move(deps));
        // Sized before it is shown, so the first layout is already the composition under test and
        // no change of composition precedes the checks.
        shell->resize(size);
        shell->show();
        if (!QTest::qWaitForWindowExposed(shell.get()))
            qWarning("shell window not exposed");
    }

    QWindow *window() const { return shell->windowHandle(); }
    // The key is sent to the window and not to a widget, so it takes the way of a real one: the
    // focus, the open layers and the shell's own handling decide who gets it.
    void key(Qt::Key k, Qt::KeyboardModifiers m = {}) { QTest::keyClick(window(), k, m); }
};

// Counts the nudge sounds instead of playing them.
class CountingSound final : public NudgeSoundPlayer {
public:
    // Writes to a counter that belongs to the test, which must outlive each player made with it.
    explicit CountingSound(int *played) : played_(played) { }
    void play(const QString &) override { ++*played_; }

private:
    int *played_;
};

// Runs what the last step left: layout requests, queued calls and deferred deletes.
void settleShell()
{
    // Handling one event can post others: a layout pass can queue a call, and that call can delete
    // a widget. Three rounds let such chains run out. Deferred deletes are sent explicitly because
    // processEvents does not deliver them.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Plays nothing; enough for the full-window video.
class SilentPlayer final : public MediaPlayer {
public:
    QCoro::Task<void> open(PlayableSource) override { co_return; }
    void play() override { }
    void pause() override { }
    void stop() override { }
    void seek(double) override { }
    void setMuted(bool) override { }
};

UlvoComposer *composerOf(QWidget *pane)
{
    return pane ? pane->findChild<UlvoComposer *>() : nullptr;
}

// Motion for one test; the suite runs with reduced motion.
struct WithMotion {
    // Bound to a scope, so reduced motion returns even when a failed check leaves the test early.
    // It goes back to reduced, which is the setting of the whole suite, and not to whatever was
    // set before.
    WithMotion() { Motion::setReducedSetting(false); }
    ~WithMotion() { Motion::setReducedSetting(true); }
};

// Watches the open chat through the shell's stack: how often it closes, and where the panel
// stood when the chat opened or closed (the shell hears the holder first).
struct PhoneWatch : QObject {
    int closes = 0;
    bool slidingWhenOpened = false;
    qreal valueWhenClosed = -1;
    PhoneWatch(ChatBloc *bloc, AdaptiveChatShell *shell)
    {
        // Slots run in the order in which they were connected. The watch is created after the
        // shell, so the stack has already reacted to the change when its value is read here. With
        // the watch as context object, the connection ends when the watch does.
        connect(bloc, &ChatBloc::stateChanged, this,
                [this, shell](const ChatState &s, const ChatState &previous) {
                    UlvoPhoneChatStack *stack = shell->phoneChatStack();
                    // Compares the previous and the new state, so only the step from no chat to a
                    // chat counts as opening, and the reverse below as closing; other state
                    // changes pass unnoticed.
                    if (!previous.activeChatJid && s.activeChatJid && stack)
                        slidingWhenOpened = stack->animating() && stack->value() < 1;
                    if (previous.activeChatJid && !s.activeChatJid) {
                        ++closes;
                        // -1 stands for no stack at all and cannot be mistaken for a panel
                        // position, which runs from 0 to 1.
                        valueWhenClosed = stack ? stack->value() : -1;
                    }
                });
    }
};

} // namespace

class TstAdaptiveChatShell : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // With reduced motion slides end at once, so only tests that look at the slide itself
        // create a WithMotion.
        Motion::setReducedSetting(true);
        AppLocalizations::setCurrent(lookupAppLocalizations("en"));
        ThemeController::instance().applyToApplication();
    }

    void compositions_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<ShellComposition>("composition");
        QTest::addColumn<bool>("railInDrawer");
        // The main pane follows the contact-list column (281 on desktops, 261 on tablets and
        // wide handsets; phones show the pane alone).
        QTest::addColumn<QRect>("mainPane");
        QTest::newRow("390x844 phone")
            << QSize(390, 844) << ShellComposition::Phone << true << QRect(0, 0, 390, 844);
        // The frame takes 13 px on each side: 800 - 26 = 774 wide and 1000 - 26 = 974 high. Behind
        // the 261 px contact list the pane starts at 13 + 261 = 274 and is 774 - 261 = 513 wide.
        QTest::newRow("800x1000 tablet: framed") << QSize(800, 1000) << ShellComposition::Tablet
                                                 << true << QRect(13 + 261, 13, 774 - 261, 974);
        QTest::newRow("1280x800 desktop: rail column in the frame")
            << QSize(1280, 800) << ShellComposition::Desktop << false
            << QRect(13 + 52 + 281, 13, 1254 - 52 - 281, 774);
        // As wide as the desktop row but only 590 high. The height alone turns it into a handset,
        // without a frame and with the rail in the drawer.
        QTest::newRow("1280x590 wide handset: no frame")
            << QSize(1280, 590) << ShellComposition::WideHandset << true
            << QRect(261, 0, 1280 - 261, 590);
    }

    void compositions()
    {
        QFETCH(QSize, size);
        QFETCH(ShellComposition, composition);
        QFETCH(bool, railInDrawer);
        QFETCH(QRect, mainPane);
        ShellHarness h(size);
        QCOMPARE(h.shell->currentLayout().composition, composition);
        // The drawer holds the shell's rail in each composition but the desktop one, where the
        // rail stands in the frame and is checked for its place below.
        QCOMPARE(h.shell->drawer()->rail() == h.shell->rail(), railInDrawer);
        QCOMPARE(h.shell->mainPane()->geometry(), mainPane);
        QCOMPARE(h.shell->mainContent(), h.shell->emptyHint());
        QVERIFY(h.shell->emptyHint()->hasGuide());
        if (!railInDrawer)
            QCOMPARE(h.shell->rail()->geometry(), QRect(13, 13, 52, 774));
    }

    void badgesFromTheSeededStore()
    {
        ShellHarness h;
        // alice 2, carol 5, the group 3.
        QCOMPARE(h.shell->badges(), (ShellBadges {10, 3}));
        // The rail's button shows the same total that the shell computed, 2 + 5 + 3 = 10.
        QCOMPARE(h.shell->rail()->buttonFor(UlvoShellView::messages)->badge(), 10);
    }

    // A peer whose name holds a direction override sends a 200,000-character message: the
    // contact list, the header and the open chat draw the name with the control as a mark, and
    // the message is drawn clamped with "Show more"; the store keeps both as they came.
    void peerTextsDrawnInertAndLongMessagesClamped_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        // U+202E makes the text after it run from right to left, so "fdp.exe" would be drawn as
        // "exe.pdf". The drawn name must instead keep the stored order and show the control as the
        // visible mark [RLO].
        QTest::newRow("override") << QStringLiteral("Alice\u202Efdp.exe")
                                  << QStringLiteral("Alice[RLO]fdp.exe");
        QTest::newRow("isolate") << QStringLiteral("\u2067Alice\u2069")
                                 << QStringLiteral("[RLI]Alice[PDI]");
    }
    void peerTextsDrawnInertAndLongMessagesClamped()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        ShellHarness h({1280, 800}, true, true);
        auto session = waitTask(h.fx.db().getSession(ChatSeed::alice()));
        QVERIFY(session);
        session->displayName = name;
        // The name is changed in the store and not in the bloc, so the wait below covers the whole
        // way from the database to the state that the views draw.
        waitTask(h.fx.db().upsertSession(*session));
        QVERIFY(h.fx.waitFor([&](const ChatState &s) {
            const auto c = s.sessionFor(ChatSeed::alice());
            return c && c->displayName == name;
        }));
        QVERIFY(h.fx.open(ChatSeed::alice()));
        // The phrase has 27 characters, so 7,500 repeats make 202,500.
        const QString body = QStringLiteral("lorem ipsum dolor sit amet ").repeated(7500);
        const ChatMessage stored = h.fx.store(ChatFixture::incoming(
            ChatSeed::alice(), QStringLiteral("long-1"), h.fx.options().now + 60'000, body));
        UlvoMessageBody *clamped = nullptr;
        // The lambda is called anew on each try, because the row for the message is created some
        // time after the message is stored. A body that carries fullText is one whose drawn text
        // was cut.
        QTRY_VERIFY([&] {
            for (UlvoMessageBody *b : h.shell->findChildren<UlvoMessageBody *>())
                if (b->inputs().fullText && b->isVisible())
                    clamped = b;
            return clamped != nullptr;
        }());
        QCOMPARE(*clamped->inputs().fullText, body);
        // A bound that the full text could never meet, so it tells that the row is laid out from
        // the cut text and not merely hidden behind a clip.
        QVERIFY(clamped->height() < 600);
        UlvoConvRow *row = nullptr;
        for (UlvoConvRow *r : h.shell->findChildren<UlvoConvRow *>())
            if (r->session() && r->session()->remoteJid == ChatSeed::alice())
                row = r;
        QVERIFY(row);
        QTRY_COMPARE(row->model().name, shown);
        auto *header = h.shell->findChild<UlvoChatHeader *>();
        QVERIFY(header);
        QTRY_COMPARE(header->model().shownTitle, shown);
        // The marks belong to drawing only: the store still holds the name with its control
        // character, and the message in the state still has its full body.
        QCOMPARE(waitTask(h.fx.db().getSession(ChatSeed::alice()))->displayName, name);
        QCOMPARE(h.fx.state().activeMessage(stored.localId)->body, body);
    }

    void escClosesTheOpenChat()
    {
        ShellHarness h;
        QVERIFY(h.fx.open(ChatSeed::alice()));
        // The bloc may know of the open chat before the shell has switched its main pane. Waiting
        // here makes sure that Esc finds a chat to close.
        QTRY_VERIFY(h.shell->detailOpen());
        h.key(Qt::Key_Escape);
        QVERIFY(h.fx.waitFor([](const ChatState &s) { return !s.activeChatJid; }));
        QTRY_COMPARE(h.shell->mainContent(), h.shell->emptyHint());
    }

    // The chat as the program plugs it in: what has no view yet shows no button and takes no
    // tap (verify, forward, the album's picture, the smiley button), and Esc is not swallowed.
    void chatActionsAreOffered()
    {
        // Builds its own shell instead of a ShellHarness because it has to set chatPaneServices
        // before the shell is created.
        ChatFixture fx;
        QVERIFY(fx.waitForSessions());
        // Three pictures of one minute: the contact list shows them as an album.
        const qint64 at = ChatFixture::kDefaultNow + 60'000;
        for (int i = 0; i < 3; ++i) {
            ChatMessage m = ChatFixture::outgoing(
                ChatSeed::alice(), QStringLiteral("pic-%1").arg(i), at + i * 1000, QString());
            m.attachmentUrl = QStringLiteral("https://files.morvex.test/pic-%1.png").arg(i);
            m.attachmentMime = QStringLiteral("image/png");
            fx.store(m);
        }
        TempDir prefs;
        AdaptiveChatShellInputs in;
        in.dataDir = prefs.path();
        in.languagePref = "en";
        AdaptiveChatShellDeps deps;
        deps.bloc = &fx.bloc();
        deps.defaultHost = "morvex.test";
        deps.chatPaneSlots = standardChatPaneSlots(&fx.bloc());
        // Opens nothing, so that no picture address leads outside the test.
        deps.chatPaneServices.openAttachmentUrl = [](const QString &,
                                                     const std::optional<QString> &, bool) {};
        AdaptiveChatShell shell(in, std::move(deps));
        shell.resize(1280, 800);
        shell.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shell));
        QVERIFY(fx.open(ChatSeed::alice()));
        QTRY_VERIFY(shell.detailOpen());
        auto *pane = shell.findChild<UlvoChatPane *>();
        QVERIFY(pane);

        // Key verification from the chat's menu; Esc closes it again.
        auto *header = pane->findChild<UlvoChatHeader *>();
        QVERIFY(header);
        QVERIFY(header->inputs().onVerify);
        header->moreMenu()->toggle();
        QTRY_VERIFY(header->moreMenu()->menu());
        // findChild looks only below an object and never at the object itself, so the case where
        // the popup is the action menu is tried next.
        auto *menu = header->moreMenu()->menu()->findChild<UlvoChatActionMenu *>();
        if (!menu)
            menu = qobject_cast<UlvoChatActionMenu *>(header->moreMenu()->menu());
        QVERIFY(menu);
        QVERIFY(menu->verifyRow());
        QVERIFY(menu->deleteRow());
        header->moreMenu()->close();
        pane->openVerify();
        QVERIFY(pane->verifyOpen());
        shell.activateWindow();
        // The panel takes this Esc and the chat stays open; the second Esc at the end of the test
        // is the one that closes the chat.
        QTest::keyClick(shell.windowHandle(), Qt::Key_Escape);
        QTRY_VERIFY(!pane->verifyOpen());

        // The smiley button beside the composer's other buttons.
        auto *composer = pane->findChild<UlvoComposer *>();
        QVERIFY(composer);
        QVERIFY(composer->smileyButton()->isVisible());
        QVERIFY(composer->sendButton()->isVisible());

        // A forward action on messages, and the pictures as an album rather than file chips.
        QTRY_VERIFY(!pane->findChildren<UlvoMessageRow *>().isEmpty());
        // One row with the action is enough; not each row has to offer it.
        bool forward = false;
        for (UlvoMessageRow *row : pane->findChildren<UlvoMessageRow *>())
            forward = forward || bool(row->inputs().onForward);
        QVERIFY(forward);
        QTRY_VERIFY(!pane->findChildren<UlvoMediaAlbum *>().isEmpty());
        // This loop also passes when there are no chips, so it comes after the check that an album
        // exists. Together they show that the pictures went into the album and not into chips.
        for (UlvoFileAttachmentChip *chip : pane->findChildren<UlvoFileAttachmentChip *>())
            QVERIFY(!chip->name().startsWith(QLatin1String("pic-")));

        shell.activateWindow();
        QTest::keyClick(shell.windowHandle(), Qt::Key_Escape);
        QVERIFY(fx.waitFor([](const ChatState &s) { return !s.activeChatJid; }));
    }

    void escClosesOverlaysLastFirstThenTheChat()
    {
        ShellHarness h;
        QVERIFY(h.fx.open(ChatSeed::bob()));
        QStringList closed;
        bool searchOpen = true, popupOpen = true;
        // A handler returns true when it closed something, which ends the handling of that Esc.
        // False passes the key on, as the search does once it is closed.
        EscOverlayRegistration search(h.shell->escOverlays(), [&] {
            if (!searchOpen)
                return false;
            searchOpen = false;
            closed << "search";
            return true;
        });
        EscOverlayRegistration popup(h.shell->escOverlays(), [&] {
            if (!popupOpen)
                return false;
            popupOpen = false;
            closed << "popup";
            return true;
        });
        // The search is opened first and the popup last, so the first Esc belongs to the popup.
        search.open();
        popup.open();
        h.key(Qt::Key_Escape);
        h.key(Qt::Key_Escape);
        QCOMPARE(closed, QStringList({"popup", "search"}));
        QVERIFY(h.fx.state().activeChatJid);
        // Both handlers now decline, so the third Esc reaches the chat. Until here the chat had to
        // stay open.
        h.key(Qt::Key_Escape);
        QVERIFY(h.fx.waitFor([](const ChatState &s) { return !s.activeChatJid; }));
    }

    void escClosesTheDrawerFirst()
    {
        // A tablet size, because there the rail lives in the drawer; on a desktop it stands in the
        // frame.
        ShellHarness h(QSize(800, 1000));
        QVERIFY(h.fx.open(ChatSeed::bob()));
        h.shell->openRailDrawer();
        QVERIFY(h.shell->drawer()->isOpen());
        h.key(Qt::Key_Escape);
        QVERIFY(!h.shell->drawer()->isOpen());
        QVERIFY(h.fx.state().activeChatJid);
    }

    void phoneOptionsEscSteps()
    {
        ShellHarness h(QSize(390, 844));
        h.shell->go(UlvoShellView::settings);
        QVERIFY(!h.shell->model().settingsPageOpen); // navigation first
        // On a phone the navigation and the page are two steps, and choosing a tab moves from the
        // first to the second.
        h.shell->selectSettingsTab(UlvoSettingsTab::appearance);
        QVERIFY(h.shell->model().settingsPageOpen);
        h.key(Qt::Key_Escape);
        QVERIFY(!h.shell->model().settingsPageOpen);
        // The first Esc only goes back to the navigation, so edits not yet saved survive. The
        // second leaves the options and drops the draft.
        QVERIFY(h.shell->model().settingsDraft);
        QCOMPARE(h.shell->model().view, UlvoShellView::settings);
        h.key(Qt::Key_Escape);
        QCOMPARE(h.shell->model().view, UlvoShellView::messages);
        QVERIFY(!h.shell->model().settingsDraft);
    }

    void ctrlKTogglesThePaletteOverAFocusedField()
    {
        ShellHarness h;
        auto *field = new QLineEdit(h.shell->mainPane());
        field->setText("roster search");
        field->setGeometry(10, 10, 200, 30);
        field->show();
        field->setFocus();
        // On some platforms a line edit takes Ctrl+K as deleting to the end of the line. From
        // position 0 that would empty the field, so the unchanged text below tells that the shell
        // got the key first.
        field->setCursorPosition(0);
        QTRY_VERIFY(field->hasFocus());
        h.key(Qt::Key_K, Qt::ControlModifier);
        QVERIFY(h.shell->paletteOpen());
        QVERIFY(h.shell->paletteEntry());
        QCOMPARE(field->text(), QString("roster search"));
        h.key(Qt::Key_K, Qt::ControlModifier);
        QVERIFY(!h.shell->paletteOpen());
        // With Alt added it is another combination and must not open the palette; Windows reports
        // AltGr as Ctrl+Alt.
        h.key(Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
        QVERIFY(!h.shell->paletteOpen());
    }

    void paletteActivations()
    {
        ShellHarness h;
        QSignalSpy finds(h.shell->findRequests(), &ShellCounter::changed);
        QVERIFY(h.fx.open(ChatSeed::alice()));
        h.shell->openCmdk();
        // The ids name their kind in front: a: for an action, v: for a view, c: for a chat and p:
        // for a plain address.
        h.shell->onCmdkActivate("a:find");
        QVERIFY(!h.shell->paletteOpen()); // closed first
        h.shell->onCmdkActivate("a:find");
        // The second activation came while the palette was closed and still counts. A request is a
        // counter going up, so asking for the same thing twice is two requests.
        QCOMPARE(finds.count(), 2);
        QCOMPARE(h.shell->findRequests()->value(), 2);

        h.shell->onCmdkActivate("v:mail"); // a demo view while the demo chrome is off
        QCOMPARE(h.shell->model().view, UlvoShellView::messages);

        // The shell also probes once on its own after it appears, so the count is taken here and
        // only the difference matters.
        const int probes = h.probes;
        h.shell->onCmdkActivate("a:settings");
        QCOMPARE(h.shell->model().view, UlvoShellView::settings);
        QTRY_COMPARE(h.probes, probes + 1);
        QVERIFY(h.fx.waitFor([](const ChatState &s) { return !s.activeChatJid; }));

        // A palette chat leaves the options window and opens the chat.
        h.shell->onCmdkActivate("c:" + ChatSeed::bob());
        QCOMPARE(h.shell->model().view, UlvoShellView::messages);
        QVERIFY(!h.shell->model().settingsDraft);
        QVERIFY(
            h.fx.waitFor([](const ChatState &s) { return s.activeChatJid == ChatSeed::bob(); }));

        h.shell->onCmdkActivate("p:newfriend@morvex.test");
        QVERIFY(h.fx.waitFor([](const ChatState &s) {
            return s.activeChatJid == QString("newfriend@morvex.test");
        }));

        h.shell->onCmdkActivate("a:invite");
        QCOMPARE(h.shell->model().view, UlvoShellView::settings);
        QCOMPARE(h.shell->model().settingsTab, UlvoSettingsTab::adminUsers);
        QCOMPARE(h.shell->model().inviteRequests, 1);
        // The accounts page serves the request once, on show or when it is created next.
        QCOMPARE(h.shell->adminFeed()->inviteRequests(), 1);
        // Taking the request uses it up: the first call gets it and the second finds none, so the
        // accounts page does not open its invitation twice. The number of requests made is kept
        // apart from this.
        QVERIFY(h.shell->adminFeed()->takeInviteRequest());
        QVERIFY(!h.shell->adminFeed()->takeInviteRequest());

        // The administration pages' inputs: no service without the administrator flag, the
        // account's parts and the conversations seen online.
        const UlvoAdminPageInputs admin = h.shell->adminPageInputs();
        QVERIFY(!admin.service);
        QCOMPARE(admin.ownLocalPart + "@" + admin.domain, h.shell->ownBareJid());
        QSet<QString> online;
        for (const SessionPtr &s : h.fx.bloc().state().sessions)
            if (s->isOnline)
                online.insert(s->remoteJid.contains('@') ? s->remoteJid
                                                         : s->remoteJid + "@" + admin.domain);
        // Two empty sets would be equal as well, so at least one contact has to be online.
        QVERIFY(!online.isEmpty());
        QCOMPARE(admin.feed->onlineJids(), online);
    }

    void railMessagesKeepsTheChatAndClearsTheSearch()
    {
        ShellHarness h;
        QVERIFY(h.fx.open(ChatSeed::alice()));
        h.shell->setSearchText("ali");
        // The view is messages already, so the click changes no view. It clears the search and
        // must leave the chat alone.
        QTest::mouseClick(h.shell->rail()->buttonFor(UlvoShellView::messages), Qt::LeftButton);
        QVERIFY(h.shell->model().searchText.isEmpty());
        // Proving that nothing is closed needs some time in which a late closing could arrive.
        QTest::qWait(50);
        QCOMPARE(h.fx.state().activeChatJid, std::optional<QString>(ChatSeed::alice()));
    }

    void workspaceViewsWithTheDemoChrome()
    {
        ShellHarness h;
        h.shell->setShowDemoChrome(true);
        QVERIFY(h.shell->rail()->hasMark());
        // Two of the three seeded mails are unread, m2 and m3.
        QCOMPARE(h.shell->rail()->buttonFor(UlvoShellView::mail)->badge(), 2);
        QVERIFY(h.fx.open(ChatSeed::alice()));
        QTest::mouseClick(h.shell->rail()->buttonFor(UlvoShellView::mail), Qt::LeftButton);
        QCOMPARE(h.shell->model().view, UlvoShellView::mail);
        // The view opens with the first unread mail, m2, and not with the first one in the list,
        // m1.
        QCOMPARE(h.shell->model().workspaceSelection,
                 std::optional<WorkspaceSelection>({WorkspaceKind::mail, "m2"}));
        QVERIFY(h.fx.waitFor([](const ChatState &s) { return !s.activeChatJid; }));
        // Opening m2 marks it read in the store, whose changed signal brings the badge from 2 to
        // 1.
        QTRY_COMPARE(h.shell->rail()->buttonFor(UlvoShellView::mail)->badge(), 1);
        // Esc closes the item.
        h.key(Qt::Key_Escape);
        QVERIFY(!h.shell->model().workspaceSelection);
        // Switching the demo chrome off leaves the demo view.
        h.shell->setShowDemoChrome(false);
        QCOMPARE(h.shell->model().view, UlvoShellView::messages);
        QVERIFY(!h.shell->rail()->hasMark());
    }

    void preferencesAreLoadedAndStored()
    {
        TempDir dir;
        {
            // Names only three preferences, which the checks below find again. The block ends the
            // file's life, so its content is written out before the shell reads it.
            QFile f(dir.path() + "/ui_prefs.json");
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(
                R"({"languagePref":"ru","showDemoChrome":true,"treeCollapse":{"groups":false}})");
        }
        ChatFixture fx;
        QVERIFY(fx.waitForSessions());
        AdaptiveChatShellInputs in;
        in.dataDir = dir.path();
        AdaptiveChatShellDeps deps;
        deps.bloc = &fx.bloc();
        deps.adminProbe = []() -> QCoro::Task<bool> { co_return false; };
        AdaptiveChatShell shell(in, std::move(deps));
        // The preferences are read by a task after construction, so the first values seen may
        // still be the defaults.
        QTRY_VERIFY(shell.model().showDemoChrome);
        QVERIFY(!shell.model().treeCollapse.value("groups"));

        shell.toggleTreeGroup("friends");
        shell.setShowDemoChrome(false);
        // Storing runs as tasks too. Reading the file before they are done could find it old or
        // incomplete.
        QTRY_COMPARE(shell.runningTasks(), 0);
        QFile f(dir.path() + "/ui_prefs.json");
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
        QCOMPARE(o.value("languagePref").toString(), QString("ru")); // kept
        // The fallback given to toBool is the opposite of the expected value, so a missing key
        // fails the check instead of passing for false.
        QCOMPARE(o.value("showDemoChrome").toBool(true), false);
        QCOMPARE(o.value("treeCollapse").toObject().value("friends").toBool(), true);
        QCOMPARE(o.value("treeCollapse").toObject().value("groups").toBool(true), false);
        // The whole tree is stored and not only what changed: six groups, of which the file set
        // one and the toggle another.
        QCOMPARE(o.value("treeCollapse").toObject().size(), 6);
    }

    void adminProbeResults()
    {
        ShellHarness h;
        QTRY_COMPARE(h.probes, 1); // after the first frame
        QVERIFY(!h.shell->model().isAdmin);
        // A new answer has no effect by itself. Entering the options asks again, which is why each
        // step of this test goes to the settings view.
        h.probe = []() -> QCoro::Task<bool> { co_return true; };
        h.shell->go(UlvoShellView::settings);
        QTRY_VERIFY(h.shell->model().isAdmin);
        h.shell->selectSettingsTab(UlvoSettingsTab::adminUsers);
        QCOMPARE(h.shell->model().settingsTab, UlvoSettingsTab::adminUsers);
        // A failure other than the command's own leaves the flag as it was.
        h.probe = []() -> QCoro::Task<bool> {
            throw std::runtime_error("parse error");
            // Never reached, but it makes the lambda a coroutine. Without it the lambda would
            // throw at the call itself instead of through the awaited task.
            co_return false;
        };
        h.shell->go(UlvoShellView::settings);
        // The flag was true before as well, so the failed probe must have ended before the flag is
        // read; otherwise the check would pass too early.
        QTRY_COMPARE(h.shell->runningTasks(), 0);
        QVERIFY(h.shell->model().isAdmin);
        // The next answer can take it back.
        h.probe = []() -> QCoro::Task<bool> { co_return false; };
        h.shell->go(UlvoShellView::settings);
        QTRY_VERIFY(!h.shell->model().isAdmin);
    }

    void saveHandsTheLanguageOn()
    {
        ShellHarness h;
        h.shell->go(UlvoShellView::settings);
        // Edits a copy of the values on show and hands it back, which changes only the draft. The
        // language reaches onLanguage once, when saveSettings commits it.
        UlvoSettingsValues v = h.shell->model().shownSettings();
        v.languagePref = "ru";
        h.shell->editSettings(v);
        h.shell->saveSettings();
        QCOMPARE(h.languages, QStringList({"ru"}));
        QCOMPARE(h.shell->model().view, UlvoShellView::messages);
    }

    // The switches that features honour this session; each comes back with the next sign-in.
    void savedSwitchesTakeEffect_data()
    {
        QTest::addColumn<bool>("notifications");
        QTest::addColumn<bool>("receipts");
        QTest::addColumn<bool>("previews");
        QTest::addColumn<bool>("sounds");
        // Beyond the first row, each one turns a single switch off, so a switch wired to the wrong
        // feature shows up as two wrong results.
        QTest::newRow("all on") << true << true << true << true;
        QTest::newRow("notifications off") << false << true << true << true;
        QTest::newRow("receipts off") << true << false << true << true;
        QTest::newRow("previews off") << true << true << false << true;
        QTest::newRow("sounds off") << true << true << true << false;
    }

    void savedSwitchesTakeEffect()
    {
        QFETCH(bool, notifications);
        QFETCH(bool, receipts);
        QFETCH(bool, previews);
        QFETCH(bool, sounds);
        // Declared outside the inner block, so it outlives the harness and the players that count
        // into it.
        int played = 0;
        UlvoNudgeSound::setPlayerFactory(
            [&played] { return std::make_unique<CountingSound>(&played); });
        {
            ShellHarness h;
            h.shell->go(UlvoShellView::settings);
            UlvoSettingsValues v = h.shell->model().shownSettings();
            v.desktopNotifs = notifications;
            v.readReceipts = receipts;
            v.previewLinks = previews;
            v.soundNotifs = sounds;
            h.shell->editSettings(v);
            // Nothing changes before OK.
            QVERIFY(h.shell->sessionSettings().values().desktopNotifs);
            QVERIFY(h.fx.xmpp().readMarkers());
            h.shell->saveSettings();
            QCOMPARE(h.shell->sessionSettings().values().desktopNotifs, notifications);
            // Each switch is read where it takes effect, in the XMPP service and in the preview
            // service, not just in the stored options.
            QCOMPARE(h.fx.xmpp().readMarkers(), receipts);
            QCOMPARE(h.previews.webFetches(), previews);

            // A live message in a chat that is not open.
            XmppEvent e;
            e.type = XmppEventType::message;
            e.peer = ChatSeed::carol();
            e.body = QStringLiteral("Are you there?");
            e.stanzaId = e.originId = QStringLiteral("carol-live");
            // Only the difference counts, as the fixture may have shown notifications before.
            const qsizetype before = h.fx.push().shownNotifications().size();
            h.fx.bloc().dispatch(XmppEventReceived {e});
            // With notifications off the expected number is 0, which would also hold before the
            // event was handled. The tasks therefore have to be finished first.
            QTRY_COMPARE(h.fx.bloc().runningTasksForTesting(), 0);
            QCOMPARE(h.fx.push().shownNotifications().size() - before, notifications ? 1 : 0);

            // A nudge in the open chat shakes it, with its sound only while sounds are on.
            QVERIFY(h.fx.open(ChatSeed::alice()));
            XmppEvent nudge;
            nudge.type = XmppEventType::message;
            nudge.peer = ChatSeed::alice();
            nudge.body = QStringLiteral("*nudge*");
            nudge.stanzaId = nudge.originId = QStringLiteral("alice-nudge-live");
            // The epoch rises with each nudge for the open chat. Keeping the old value lets the
            // wait tell this nudge from earlier ones.
            const qint64 epoch = h.fx.state().nudgeViewportEpoch;
            h.fx.bloc().dispatch(XmppEventReceived {nudge});
            QVERIFY(h.fx.waitFor(
                [epoch](const ChatState &st) { return st.nudgeViewportEpoch > epoch; }));
            QTRY_COMPARE(h.fx.bloc().runningTasksForTesting(), 0);
            QTest::qWait(50); // the shake waits for the next frame
            QCOMPARE(played, sounds ? 1 : 0);

            // The options end with the signed-in window: everything that followed them is back
            // to the defaults.
            h.shell.reset();
            QVERIFY(h.previews.webFetches());
            QVERIFY(h.fx.xmpp().readMarkers());
            QVERIFY(UlvoNudgeSound::enabled());
        }
        // The factory refers to played, which ends with this function, so it must not stay
        // installed for later tests.
        UlvoNudgeSound::resetForTest();
    }

    // The chat shown right after the window appears comes without its enter motion; one opened
    // later has it, unless motion is reduced.
    void enterMotionOnlyAfterTheFirstMoments_data()
    {
        QTest::addColumn<bool>("openedFirst");
        QTest::addColumn<int>("laterMs");
        QTest::addColumn<bool>("reduced");
        QTest::addColumn<bool>("skipped");
        // The grace lasts 500 ms: a chat opened at 499 still appears without motion, and at 500 it
        // gets it. For the first row laterMs is not used, as its chat is open before the shell
        // exists. In the last row the setting wins over the time.
        QTest::newRow("shown at sign-in") << true << 0 << false << true;
        QTest::newRow("opened just before the grace ends") << false << 499 << false << true;
        QTest::newRow("opened later") << false << 500 << false << false;
        QTest::newRow("opened later, reduced motion") << false << 500 << true << true;
    }

    void enterMotionOnlyAfterTheFirstMoments()
    {
        QFETCH(bool, openedFirst);
        QFETCH(int, laterMs);
        QFETCH(bool, reduced);
        QFETCH(bool, skipped);
        Motion::setReducedSetting(reduced);
        // Time stands still until advance is called, so the limit can be tested to the
        // millisecond. It is declared before the harness because the shell keeps using it until it
        // is destroyed.
        ManualScheduler clock;
        ShellHarness h({1280, 800}, true, false, &clock,
                       openedFirst ? ChatSeed::alice() : QString());
        UlvoChatPane *pane = h.shell->chatPane();
        QVERIFY(pane);
        if (!openedFirst) {
            QCOMPARE(h.shell->mainContent(),
                     static_cast<QWidget *>(h.shell->findChild<UlvoEmptyChatHint *>()));
            clock.advance(laterMs);
            QVERIFY(h.fx.open(ChatSeed::bob()));
        }
        QTRY_COMPARE(h.shell->mainContent(), static_cast<QWidget *>(pane));
        QCOMPARE(pane->enterMotionSkipped(), skipped);
        // The skip flag and the number of runs are checked together, so a motion that is marked as
        // skipped and runs all the same would be noticed.
        QCOMPARE(pane->enterMotionRuns(), skipped ? 0 : 1);
        Motion::setReducedSetting(true);
    }

    void feedbackChatCreatesThenSelects()
    {
        // Another language than the suite's, to show that the new conversation gets its name from
        // the current strings.
        AppLocalizations::setCurrent(lookupAppLocalizations("ru"));
        ShellHarness h;
        h.shell->go(UlvoShellView::settings);
        h.shell->openFeedbackChat();
        const QString target = "feedback@morvex.test";
        // The selection, the conversation and the report path can arrive in separate states, so
        // the wait asks for all three at once.
        QVERIFY(h.fx.waitFor([&](const ChatState &s) {
            return s.activeChatJid == target && s.sessionFor(target) && s.feedbackLogPath;
        }));
        const ChatState &s = h.fx.state();
        QCOMPARE(s.sessionFor(target)->displayName, std::optional<QString>("Отзывы"));
        QCOMPARE(s.feedbackLogPath, std::optional<QString>(h.reportPath));
        QVERIFY(s.composerSeed.value_or(QString()).contains("Test machine"));
        // The report starts with the same text that is put into the composer, so what the user
        // sees and what the file says agree.
        QCOMPARE(h.reportHeader, *s.composerSeed);
        QCOMPARE(h.shell->model().view, UlvoShellView::messages);
        QVERIFY(!h.shell->model().settingsDraft);
        AppLocalizations::setCurrent(lookupAppLocalizations("en"));

        // Again, with the conversation there and a report that cannot be written.
        h.fx.bloc().closeChat();
        QVERIFY(h.fx.waitFor([](const ChatState &st) { return !st.activeChatJid; }));
        h.reportFails = true;
        h.shell->openFeedbackChat();
        // A failed report does not hold the chat back: it opens with its text in the composer and
        // just has no file to attach.
        QVERIFY(h.fx.waitFor([&](const ChatState &st) { return st.activeChatJid == target; }));
        QVERIFY(!h.fx.state().feedbackLogPath);
        QVERIFY(h.fx.state().composerSeed);
    }

    // ---- Phone chat stack ----------------------------------------------------------------------

    void phoneStackSlidesTheChatIn()
    {
        ShellHarness h(QSize(390, 844));
        UlvoPhoneChatStack *stack = h.shell->phoneChatStack();
        QVERIFY(stack);
        QCOMPARE(stack->geometry(), QRect(0, 0, 390, 844));
        // On a phone the stack is the parent of both the contact list and the pane, and it slides
        // one over the other.
        QCOMPARE(h.shell->rosterColumn()->parentWidget(), stack);
        QCOMPARE(h.shell->mainPane()->parentWidget(), stack);
        QVERIFY(!stack->isOpen());
        QVERIFY(h.shell->rosterPanel()->isVisible());
        QVERIFY(!h.shell->mainPane()->isVisible());

        // Switched on only after the shell is up, so the chat is the first thing that slides.
        WithMotion motion;
        PhoneWatch watch(&h.fx.bloc(), h.shell.get());
        QVERIFY(h.fx.open(ChatSeed::alice()));
        QVERIFY(watch.slidingWhenOpened);
        QVERIFY(stack->isOpen());
        QVERIFY(h.shell->mainPane()->isVisible());
        QVERIFY(qobject_cast<UlvoChatPane *>(h.shell->mainContent()));
        // The opening above returns while the panel is still on its way, so the end position has
        // to be waited for before the geometry is compared.
        QTRY_COMPARE(stack->value(), 1.0);
        QCOMPARE(h.shell->mainPane()->geometry(), QRect(0, 0, 390, 844));
        QCOMPARE(h.shell->rosterColumn()->x(), -117); // 30 % to the left behind the backdrop
    }

    void phoneStackSlidesOutThenClosesOnce_data()
    {
        QTest::addColumn<PhoneClose>("how");
        QTest::newRow("the close path") << PhoneClose::CloseActiveDetail;
        QTest::newRow("Esc") << PhoneClose::Esc;
        QTest::newRow("Esc twice while it slides") << PhoneClose::EscTwice;
        QTest::newRow("edge drag let go at 40 %") << PhoneClose::EdgeDrag;
    }

    void phoneStackSlidesOutThenClosesOnce()
    {
        QFETCH(PhoneClose, how);
        ShellHarness h(QSize(390, 844));
        // Opened with reduced motion still on, so the panel stands at 1 at once and only the
        // closing is animated.
        QVERIFY(h.fx.open(ChatSeed::alice()));
        UlvoPhoneChatStack *stack = h.shell->phoneChatStack();
        QVERIFY(stack && stack->isOpen());
        QCOMPARE(stack->value(), 1.0);

        WithMotion motion;
        PhoneWatch watch(&h.fx.bloc(), h.shell.get());
        switch (how) {
        case PhoneClose::CloseActiveDetail:
            h.shell->closeActiveDetail();
            break;
        case PhoneClose::Esc:
            h.key(Qt::Key_Escape);
            break;
        case PhoneClose::EscTwice:
            h.key(Qt::Key_Escape);
            QCoreApplication::processEvents();
            // The second Esc meets a panel that is already leaving. It must neither start the
            // slide again nor close the chat a second time.
            h.key(Qt::Key_Escape);
            break;
        case PhoneClose::EdgeDrag:
            stack->dragStart();
            // A drag over 60 % of the width, 234 of 390 px, leaves the panel at 0.4. With a speed
            // of 0 at release, the position alone decides, and less than half open means out.
            stack->dragUpdate(0.6 * 390);
            stack->dragEnd(0);
            break;
        }
        // The chat stays open until the panel is out. A loaded sanitizer build can finish the
        // whole slide before control comes back here; the order is still checked below.
        if (stack->animating()) {
            // Checked only while the slide runs, because here the chat must still be open; the
            // panel would otherwise lose its content on the way.
            QCOMPARE(watch.closes, 0);
            QVERIFY(h.fx.state().activeChatJid);
        }
        QTRY_COMPARE(watch.closes, 1);
        QCOMPARE(watch.valueWhenClosed, 0.0); // out first, then closed
        QVERIFY(!h.fx.state().activeChatJid);
        QCOMPARE(h.shell->mainContent(), h.shell->emptyHint());
        QVERIFY(!stack->isOpen());
        QVERIFY(!h.shell->mainPane()->isVisible());
        // Gives a second closing time to show up before the count is compared again.
        QTest::qWait(250);
        QCOMPARE(watch.closes, 1);
        QVERIFY(!stack->animating());
        QCOMPARE(h.shell->rosterColumn()->x(), 0);
    }

    void widenAndNarrowWithAChatOpen_data()
    {
        QTest::addColumn<QSize>("wide");
        QTest::addColumn<ShellComposition>("composition");
        QTest::addColumn<QRect>("mainPane");
        QTest::newRow("tablet") << QSize(800, 1000) << ShellComposition::Tablet
                                << QRect(13 + 261, 13, 774 - 261, 974);
        QTest::newRow("desktop") << QSize(1280, 800) << ShellComposition::Desktop
                                 << QRect(13 + 52 + 281, 13, 1254 - 52 - 281, 774);
    }

    void widenAndNarrowWithAChatOpen()
    {
        QFETCH(QSize, wide);
        QFETCH(ShellComposition, composition);
        QFETCH(QRect, mainPane);
        ShellHarness h(QSize(390, 844));
        QVERIFY(h.fx.open(ChatSeed::alice()));
        // QPointer turns null when its object is deleted, so the checks after the resize can tell
        // a widget that was moved from one that was deleted and made anew.
        QPointer<QWidget> column = h.shell->rosterColumn();
        QPointer<QWidget> pane = h.shell->mainPane();
        QPointer<QWidget> chat = h.shell->mainContent();
        QPointer<UlvoRosterPanel> roster = h.shell->rosterPanel();
        QPointer<UlvoPhoneChatStack> stack = h.shell->phoneChatStack();
        QVERIFY(stack && stack->isOpen());

        h.shell->resize(wide);
        QCOMPARE(h.shell->currentLayout().composition, composition);
        // The shell has let go of the stack already, though the object itself lives until its
        // deferred delete is handled below.
        QVERIFY(!h.shell->phoneChatStack());
        QVERIFY(column->isVisible());
        QVERIFY(pane->isVisible());
        // Sends just the queued deletes. The stack was the parent of the column and the pane, so
        // if they had not been moved out first they would be deleted here with it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!stack); // gone, and it took nothing with it
        QVERIFY(column && pane && chat && roster);
        QCOMPARE(column->parentWidget(), pane->parentWidget());
        QCOMPARE(pane->geometry(), mainPane);
        // QRect::right() is the last column inside, so adding 1 gives the x where the neighbour
        // has to start.
        QCOMPARE(column->geometry().right() + 1, pane->x()); // side by side
        QCOMPARE(h.shell->mainContent(), chat.data());
        QCOMPARE(h.fx.state().activeChatJid, std::optional<QString>(ChatSeed::alice()));

        // Narrow again: the chat is there at once, without sliding in.
        WithMotion motion;
        h.shell->resize(390, 844);
        stack = h.shell->phoneChatStack();
        QVERIFY(stack && stack->isOpen());
        QCOMPARE(stack->value(), 1.0);
        QVERIFY(!stack->animating());
        QCOMPARE(pane->parentWidget(), stack.data());
        QCOMPARE(column->parentWidget(), stack.data());
        QVERIFY(pane->isVisible());
        QCOMPARE(pane->geometry(), QRect(0, 0, 390, 844));
        QCOMPARE(h.shell->mainContent(), chat.data());
        // Motion is on, so the rebuilt stack has to slide out as usual; only its first appearance
        // with an open chat was without motion.
        h.shell->closeActiveDetail();
        QVERIFY(stack->animating());
        QVERIFY(h.fx.waitFor([](const ChatState &s) { return !s.activeChatJid; }));
    }

    // The shell owns the column and the pane in every state of the stack: they go with it, once.
    void destroyingThePhoneShell_data()
    {
        QTest::addColumn<PhoneState>("state");
        QTest::newRow("nothing open") << PhoneState::Empty;
        QTest::newRow("chat open") << PhoneState::ChatOpen;
        QTest::newRow("sliding in") << PhoneState::SlidingIn;
        QTest::newRow("sliding out") << PhoneState::SlidingOut;
        QTest::newRow("widened, stack not yet deleted") << PhoneState::Widened;
        QTest::newRow("options") << PhoneState::Options;
    }

    void destroyingThePhoneShell()
    {
        QFETCH(PhoneState, state);
        auto h = std::make_unique<ShellHarness>(QSize(390, 844));
        WithMotion motion;
        if (state != PhoneState::Empty && state != PhoneState::Options) {
            // Motion stays on only for the state that needs an unfinished slide in. For the others
            // the chat opens in place at once, and motion comes back afterwards for the closing.
            if (state != PhoneState::SlidingIn)
                Motion::setReducedSetting(true);
            PhoneWatch watch(&h->fx.bloc(), h->shell.get());
            // Waits only until the chat is set and not for the panel, so in the sliding-in state
            // the animation is still running when the shell is destroyed.
            h->fx.bloc().dispatch(SelectChat {ChatSeed::alice(), std::nullopt, std::nullopt});
            QVERIFY(h->fx.waitFor([](const ChatState &s) { return s.activeChatJid.has_value(); }));
            QCOMPARE(watch.slidingWhenOpened, state == PhoneState::SlidingIn);
            Motion::setReducedSetting(false);
        }
        // Taken before the window is widened, since phoneChatStack() gives null afterwards while
        // the object still waits for its deletion.
        QPointer<UlvoPhoneChatStack> stack = h->shell->phoneChatStack();
        QVERIFY(stack);
        if (state == PhoneState::SlidingOut) {
            h->shell->closeActiveDetail();
            QVERIFY(stack->animating());
        }
        if (state == PhoneState::Widened)
            h->shell->resize(1280, 800);
        if (state == PhoneState::Options)
            h->shell->go(UlvoShellView::settings);
        QPointer<QWidget> column = h->shell->rosterColumn();
        QPointer<QWidget> pane = h->shell->mainPane();
        h->shell.reset();
        // The widened case counts here as well: the deferred delete was never handled, so the
        // shell has to take the unused stack with it.
        QVERIFY(!stack);
        QVERIFY(!column);
        QVERIFY(!pane);
        QTest::qWait(250); // no animation step reaches a deleted widget
        // Destroying the shell does not close the chat in the bloc. That holds for sliding out
        // too, because the closing is reported only when the panel is out, and it never got there.
        QCOMPARE(h->fx.bloc().state().activeChatJid.has_value(),
                 state != PhoneState::Empty && state != PhoneState::Options);
    }

    // The pane keeps its composer through every width and every order of opening and closing:
    // the composer moves between the viewport (tablet, desktop) and the pane (phone) and is never
    // deleted on the way.
    void chatThroughEveryWidthChange_data()
    {
        QTest::addColumn<QSize>("from");
        QTest::addColumn<QSize>("to");
        QTest::addColumn<QString>("before"); // what happened at the first width
        // Six ordered pairs of different widths with three histories each give 18 rows. The
        // desktop is 960 px wide here, so it does not take the 1280 px of the other tests to get
        // that composition.
        const QList<QPair<QString, QSize>> widths = {
            {"phone", QSize(390, 844)}, {"tablet", QSize(800, 1000)}, {"desktop", QSize(960, 800)}};
        for (const auto &a : widths) {
            for (const auto &b : widths) {
                if (a.first == b.first)
                    continue;
                for (const QString before : {"never opened", "open", "opened and closed"}) {
                    const QString name = a.first + " to " + b.first + ", " + before;
                    QTest::newRow(qPrintable(name)) << a.second << b.second << before;
                }
            }
        }
    }

    void chatThroughEveryWidthChange()
    {
        QFETCH(QSize, from);
        QFETCH(QSize, to);
        QFETCH(QString, before);
        ShellHarness h(from, true, true);
        auto *pane = qobject_cast<UlvoChatPane *>(h.shell->chatPane());
        QVERIFY(pane);
        // True when the composer strip exists and hangs where the present layout wants it. It
        // reads the strip through a QPointer, so a strip that was deleted counts as a failure.
        const auto composerPlaced = [&]() -> bool {
            QPointer<ComposerStripSlot> strip = pane->composer();
            if (!strip)
                return false;
            // With inset panels the pane places the strip itself, else the viewport does.
            return pane->insetPanels() ? strip->parentWidget() == pane
                                       : pane->viewport()->isAncestorOf(strip);
        };
        const auto openChat = [&] {
            h.fx.bloc().dispatch(SelectChat {ChatSeed::bob(), std::nullopt, std::nullopt});
            QVERIFY(h.fx.waitFor([](const ChatState &st) { return st.activeChatJid.has_value(); }));
            settleShell();
        };
        const auto closeChat = [&] {
            h.key(Qt::Key_Escape);
            // On a phone the chat stays active until its panel is out, so the closing is waited
            // for before the next resize.
            QVERIFY(h.fx.waitFor([](const ChatState &st) { return !st.activeChatJid; }));
            settleShell();
        };
        if (before != "never opened")
            openChat();
        if (before == "opened and closed")
            closeChat();
        QVERIFY(composerPlaced());

        h.shell->resize(to);
        settleShell();
        QVERIFY(composerPlaced());
        // Applies to the histories that arrive without an open chat, so from here on each row has
        // one.
        if (!h.fx.state().activeChatJid)
            openChat();
        QVERIFY(composerPlaced());
        QVERIFY(pane->composer()->isVisible());
        // The composer works: a letter typed on the window lands in it.
        QTest::keyClick(h.window(), Qt::Key_A);
        QCOMPARE(composerOf(pane)->field()->toPlainText(), QString("a"));

        // And back, closing on the way.
        closeChat();
        h.shell->resize(from);
        settleShell();
        QVERIFY(composerPlaced());
        openChat();
        QVERIFY(composerPlaced());
        QVERIFY(pane->composer()->isVisible());
        h.shell->resize(to);
        settleShell();
        QVERIFY(composerPlaced());
        QVERIFY(pane->composer()->isVisible());
    }

    // Every layer opened over the signed-in window is the first step of Esc: Esc closes it and
    // nothing behind it (the search panel, the chat), and it has the keyboard to itself.
    void escClosesTheTopLayerOnly_data()
    {
        QTest::addColumn<Layer>("layer");
        QTest::newRow("picture viewer") << Layer::Lightbox;
        QTest::newRow("members sheet") << Layer::MembersSheet;
        QTest::newRow("full-window video") << Layer::VideoPopup;
        QTest::newRow("forward dialog") << Layer::ForwardDialog;
        QTest::newRow("forward notice") << Layer::ForwardNotice;
        QTest::newRow("new-chat dialog") << Layer::NewChat;
        QTest::newRow("admin reset password") << Layer::AdminReset;
        QTest::newRow("admin kick") << Layer::AdminKick;
        QTest::newRow("admin shutdown") << Layer::AdminShutdown;
        QTest::newRow("admin invite link") << Layer::AdminInvite;
        QTest::newRow("long-text reader") << Layer::TextReader;
        QTest::newRow("alert dialog") << Layer::Alert;
    }

    void escClosesTheTopLayerOnly()
    {
        QFETCH(Layer, layer);
        ShellHarness h(QSize(1280, 800), true, true);
        QVERIFY(h.fx.open(ChatSeed::bob()));
        settleShell();
        auto *pane = qobject_cast<UlvoChatPane *>(h.shell->chatPane());
        QVERIFY(pane);
        // Opened before the layer, so that there is something behind it which Esc could wrongly
        // close.
        pane->openSearch();
        QVERIFY(pane->searchOpen());
        XmppAdminService admin(ChatSeed::own(), {});
        SilentPlayer player;
        // A layer may delete itself when it is closed, and then this pointer turns null. The check
        // after Esc accepts both a deleted and a hidden layer.
        QPointer<QWidget> opened;
        switch (layer) {
        case Layer::Lightbox:
            opened =
                UlvoMediaLightbox::show(pane, {"https://a.test/1.png", "https://a.test/2.png"}, 0);
            break;
        case Layer::MembersSheet:
            opened = showUlvoGroupMembersSheet(pane, h.fx.state().activeMessages,
                                               h.fx.state().ownJid, "team");
            break;
        case Layer::VideoPopup:
            opened = VideoPopup::show(pane, &player);
            break;
        case Layer::ForwardDialog:
            // The dialog forwards a message, so the open chat has to have at least one.
            QVERIFY(!h.fx.state().activeMessages.isEmpty());
            opened = showUlvoForwardDialog(pane, &h.fx.bloc(), h.fx.state().activeMessages.last());
            break;
        case Layer::ForwardNotice: {
            // What the forward dialog shows when there is no other chat to forward to.
            auto *notice = new UlvoModalOverlay(h.shell.get(), new UlvoForwardEmptyDialog);
            notice->bindLayerOwner(notice, pane);
            notice->open();
            opened = notice;
            break;
        }
        case Layer::NewChat:
            h.shell->newChat();
            // newChat returns nothing, so the dialog it opened is looked up as the overlay open in
            // the shell.
            opened = UlvoModalOverlay::openIn(h.shell.get());
            break;
        case Layer::AdminReset:
        case Layer::AdminKick:
        case Layer::AdminShutdown:
        case Layer::AdminInvite: {
            // The four administration dialogs differ only in their kind. The request carries an
            // address as well as a link, so the same one serves for all of them.
            AdminDialogRequest r;
            r.kind = layer == Layer::AdminReset ? AdminDialogRequest::Kind::ResetPassword
                : layer == Layer::AdminKick     ? AdminDialogRequest::Kind::Kick
                : layer == Layer::AdminShutdown ? AdminDialogRequest::Kind::Shutdown
                                                : AdminDialogRequest::Kind::InviteLink;
            r.jid = ChatSeed::bob();
            r.link = "https://morvex.test/join/abcdefgh";
            opened = showUlvoAlertDialog(h.shell.get(), makeAdminDialog(r, &admin), 360);
            break;
        }
        case Layer::TextReader:
            opened = openTextReader(pane, QString(3000, QLatin1Char('x')));
            break;
        case Layer::Alert:
            opened = showUlvoAlertDialog(
                pane,
                new UlvoAlertDialog("Title",
                                    UlvoAlertDialog::defaultTitleStyle(UlvoContext::ulvo(pane)),
                                    new QWidget, {{"OK", true, QVariant()}}),
                360);
            break;
        }
        QVERIFY(opened);
        settleShell();
        QCOMPARE(WindowLayer::topIn(h.shell.get()), opened.data());
        // Recorded and not assumed: what matters is that Esc leaves the search and the chat
        // exactly as they were with the layer open.
        const bool searchOpen = pane->searchOpen();
        const std::optional<QString> chat = h.fx.state().activeChatJid;

        // Letters typed meanwhile reach neither the composer nor anything behind the layer.
        UlvoComposer *composer = composerOf(pane);
        QVERIFY(composer);
        const QString composed = composer->field()->toPlainText();
        // Sent to the window, so a composer that had kept the focus behind the layer would receive
        // the letter.
        QTest::keyClick(h.window(), Qt::Key_B);
        QCOMPARE(composer->field()->toPlainText(), composed);
        // Ctrl+K opens no palette behind it.
        h.key(Qt::Key_K, Qt::ControlModifier);
        QVERIFY(!h.shell->paletteOpen());

        h.key(Qt::Key_Escape);
        settleShell();
        QVERIFY(!opened || !opened->isVisible());
        // The window has no layer left, so a single Esc was enough and nothing else had been
        // opened underneath.
        QVERIFY(!WindowLayer::topIn(h.shell.get()));
        QCOMPARE(pane->searchOpen(), searchOpen);
        QCOMPARE(h.fx.state().activeChatJid, chat);

        // The next Esc is the chain's again: the search panel closes.
        h.key(Qt::Key_Escape);
        QVERIFY(!pane->searchOpen());
    }

    // A dialog over the window goes with the shell that opened it; a form that still holds the
    // administration service after all finds it gone (the shell owns it) instead of using it.
    void adminDialogsGoWithTheShell()
    {
        QWidget host; // the application's window, which outlives every shell
        host.resize(1280, 800);
        ShellHarness h(QSize(1280, 800), true, true);
        h.shell->setParent(&host);
        h.shell->setGeometry(host.rect());
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // Stands for the service that a shell owns. It is kept apart from the harness so that it
        // can be destroyed right after the shell, as happens on the way back to the login screen.
        auto owned = std::make_unique<XmppAdminService>(h.fx.bloc().xmpp());
        XmppAdminService *service = owned.get();

        AdminDialogRequest r;
        r.kind = AdminDialogRequest::Kind::ResetPassword;
        r.jid = ChatSeed::bob();
        QPointer<UlvoModalOverlay> fromShell =
            showUlvoAlertDialog(h.shell.get(), makeAdminDialog(r, service), 360);
        AdminCommandForm *formPtr = nullptr;
        // The same form is opened over the host as well. That dialog does not belong to the shell,
        // so it is the one left holding a service that no longer exists.
        QPointer<UlvoModalOverlay> fromHost =
            showUlvoAlertDialog(&host, makeAdminDialog(r, service, &formPtr), 360);
        QPointer<AdminCommandForm> form(formPtr);
        QVERIFY(fromShell && fromHost && form);
        form->setText(&AdminCommandForm::password, "secret1");
        form->setText(&AdminCommandForm::confirm, "secret1");
        // With two equal passwords the form can be submitted now, so the refusal further down can
        // only come from the missing service.
        QVERIFY(form->canSubmit());

        h.shell.reset(); // back to the login screen: the shell and its service go
        owned.reset();
        settleShell();
        QVERIFY(!fromShell);
        QVERIFY(fromHost && form);
        QVERIFY(!form->canSubmit());
        // Reset pressed on the dialog that stayed: nothing is sent, nothing is touched.
        UlvoAdminOutlineButton *reset = nullptr;
        for (auto *b : fromHost->findChildren<UlvoAdminOutlineButton *>())
            if (b->label() == AppLocalizations::of().adminReset())
                reset = b;
        QVERIFY(reset);
        QTest::mouseClick(reset, Qt::LeftButton);
        // Submits directly as well, so the form itself has to decline and not only its button.
        waitTask(form->submit());
        settleShell();
        QVERIFY(!form->busy());
        // Nothing was done, so the dialog stays open and is not busy; it does not close as if the
        // command had succeeded.
        QVERIFY(fromHost->isOpen());
        fromHost->close();
    }

    // The options pane's page area is the toast host: a toast raised from a page shows over the
    // area, not at the foot of a page that may have scrolled away.
    void adminToastsRiseOverThePageArea()
    {
        ShellHarness h;
        h.shell->go(UlvoShellView::settings);
        auto *content = h.shell->findChild<UlvoSettingsTabContent *>();
        QVERIFY(content);
        UlvoAdminToastHost *host = UlvoAdminToastHost::of(content);
        QVERIFY(host);
        auto *scroll = host->findChild<QScrollArea *>();
        QVERIFY(scroll && scroll->isAncestorOf(content)); // the host is outside what scrolls
        // Raised from the content inside the scroll area, yet the message is found at the host
        // outside it, so the toast looks its host up through the parents.
        showUlvoAdminToast(content, "User created");
        QCOMPARE(host->message(), std::optional<QString>("User created"));
    }

    void shellGoneBeforeTheFeedbackAnswer()
    {
        ShellHarness h;
        // The description of the machine takes 30 ms, so the feedback task is still waiting when
        // the shell goes.
        h.specsDelayMs = 30;
        h.shell->openFeedbackChat();
        h.shell.reset(); // the machine is still being described
        // Longer than the 30 ms, so the answer has time to arrive with the shell gone. No chat may
        // be opened by it.
        QTest::qWait(100);
        QVERIFY(!h.fx.state().activeChatJid);
    }
};

QTEST_MAIN(TstAdaptiveChatShell)
#include "tst_adaptive_chat_shell.moc"
