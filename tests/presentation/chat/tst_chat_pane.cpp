// The chat pane with the shell's real key router: the find key, the Esc handlers of search and
// verification, chat switches, the header's actions, the composer's inputs and the feedback
// report. The header, panels and composer of later parts are small stand-ins here.

#include "list_test_support.h"

#include "presentation/chat/list/ulvo_chat_message_list.h"
#include "presentation/chat/list/ulvo_msg_viewport.h"
#include "presentation/chat/ulvo_chat_pane.h"
#include "presentation/theme/motion.h"
#include "presentation/widgets/key_router.h"

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

using namespace morvex;
using namespace morvex::test;

namespace {

class StandInHeader final : public ChatHeaderSlot {
public:
    using ChatHeaderSlot::ChatHeaderSlot;
    void setInputs(const ChatHeaderInputs &in) override
    {
        inputs = in;
        ++updates;
    }
    QSize sizeHint() const override { return QSize(300, 48); }
    ChatHeaderInputs inputs;
    int updates = 0;
};

class StandInSearch final : public ChatSearchPanelSlot {
public:
    StandInSearch(ChatSearchPanelInputs in, QWidget *parent)
        : ChatSearchPanelSlot(parent), inputs(std::move(in)), field(new QLineEdit(this))
    {
        field->setObjectName(QStringLiteral("searchField"));
    }
    void focusField() override
    {
        field->setFocus();
        field->selectAll();
        ++focusCalls;
    }
    QSize sizeHint() const override { return QSize(300, 60); }
    ChatSearchPanelInputs inputs;
    QLineEdit *field;
    int focusCalls = 0;
};

class StandInComposer final : public ComposerStripSlot {
public:
    using ComposerStripSlot::ComposerStripSlot;
    void setInputs(const ComposerStripInputs &in) override
    {
        inputs = in;
        ++builds;
    }
    void stage(const QList<QUrl> &files) override { staged += files; }
    void replaceNamed(const QString &path, const QString &mime) override
    {
        named.append(path + QLatin1Char('|') + mime);
    }
    QSize sizeHint() const override { return QSize(300, 60); }
    ComposerStripInputs inputs;
    int builds = 0;
    QList<QUrl> staged;
    QStringList named;
};

// The shell's side of the key router: nothing but the Esc chain's last step.
class ShellStandIn final : public KeyRouterClient {
public:
    bool paletteOpen() const override { return false; }
    void toggleCmdk() override { }
    bool paletteHandleKey(QKeyEvent *) override { return false; }
    EscSnapshot escSnapshot() const override
    {
        EscSnapshot s;
        s.detailOpen = true;
        return s;
    }
    void runEscStep(EscStep step) override { steps.append(step); }
    QList<EscStep> steps;
};

SessionPtr paneSession(const QString &jid, const QString &name,
                       std::optional<QString> chatState = std::nullopt)
{
    auto s = std::make_shared<ChatSession>();
    s->remoteJid = jid;
    s->displayName = name;
    s->chatState = chatState;
    return s;
}

struct PaneHarness {
    ScriptedBackend backend;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    ShellStandIn shell;
    std::unique_ptr<KeyRouter> router;
    UlvoChatPane *pane = nullptr;
    StandInHeader *header = nullptr;
    StandInComposer *composer = nullptr;
    QList<StandInSearch *> searches;
    int verifyPanels = 0;

    explicit PaneHarness(QSize size = QSize(1000, 700))
    {
        backend.publish([](ChatState &s) {
            s.ownJid = ownJid();
            s.activeChatJid = peerJid();
            s.sessions = {
                paneSession(peerJid(), QStringLiteral("Peer")),
                paneSession(QStringLiteral("team@conference.morvex.test"), QStringLiteral("Team"))};
            s.activeMessages = historyWindow(0, 40);
            s.messagesEpoch = 1;
        });
        router = std::make_unique<KeyRouter>(window.get(), &shell);
        ChatPaneSlots slots_;
        slots_.header = [this](QWidget *parent) { return header = new StandInHeader(parent); };
        slots_.composer = [this](QWidget *parent) {
            return composer = new StandInComposer(parent);
        };
        slots_.searchPanel = [this](const ChatSearchPanelInputs &in, QWidget *parent) {
            auto *s = new StandInSearch(in, parent);
            searches.append(s);
            return s;
        };
        slots_.verifyPanel = [this](const ChatVerifyPanelInputs &, QWidget *parent) {
            ++verifyPanels;
            auto *w = new QWidget(parent);
            w->setMinimumHeight(80);
            return w;
        };
        UlvoChatPaneInputs in;
        in.escOverlays = router.get();
        in.onClose = [] {};
        ChatPaneServices services;
        services.rowFactory = std::make_shared<StandInRowFactory>();
        pane = new UlvoChatPane(&backend, in, slots_, services, window.get());
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(pane);
        window->resize(size);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        QTest::qWait(20);
    }
    void key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::keyClick(window->windowHandle(), Qt::Key(key), mods);
        QCoreApplication::processEvents();
    }
    void switchTo(const QString &jid)
    {
        backend.publish([&](ChatState &s) {
            s.activeChatJid = jid;
            ++s.messagesEpoch;
        });
    }
};

} // namespace

class TestChatPane : public QObject {
    Q_OBJECT

private slots:
    void init() { Motion::setReducedSetting(true); }

    void findKeyTwiceOpensOnceAndFocuses()
    {
        PaneHarness h;
        h.key(Qt::Key_F, Qt::ControlModifier);
        QVERIFY(h.pane->searchOpen());
        QCOMPARE(h.router->escOverlayCount(), 1);
        QCOMPARE(h.searches.size(), 1);
        QTRY_VERIFY(h.searches.first()->field->hasFocus());
        h.key(Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(h.router->escOverlayCount(), 1);
        QCOMPARE(h.searches.size(), 1);
        QCOMPARE(h.searches.first()->focusCalls, 2);
        QVERIFY(h.header->inputs.searchOpen);
        // Esc closes it and leaves no handler behind.
        h.key(Qt::Key_Escape);
        QVERIFY(!h.pane->searchOpen());
        QCOMPARE(h.router->escOverlayCount(), 0);
        QVERIFY(!h.header->inputs.searchOpen);
    }

    void findKeyVariants_data()
    {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("opens");
        QTest::newRow("Ctrl+F") << int(Qt::ControlModifier) << true;
        QTest::newRow("Meta+F") << int(Qt::MetaModifier) << true;
        QTest::newRow("Ctrl+Shift+F") << int(Qt::ControlModifier | Qt::ShiftModifier) << true;
        QTest::newRow("Ctrl+Alt+F") << int(Qt::ControlModifier | Qt::AltModifier) << false;
        QTest::newRow("F") << int(Qt::NoModifier) << false;
    }
    void findKeyVariants()
    {
        QFETCH(int, modifiers);
        QFETCH(bool, opens);
        PaneHarness h;
        h.key(Qt::Key_F, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(h.pane->searchOpen(), opens);
    }

    void findRequestsOfTheShellOpenTheSearch()
    {
        PaneHarness h;
        h.pane->setFindRequests(1);
        QVERIFY(h.pane->searchOpen());
        h.pane->closeSearch();
        h.pane->setFindRequests(1); // not raised
        QVERIFY(!h.pane->searchOpen());
        h.pane->setFindRequests(2);
        QVERIFY(h.pane->searchOpen());
    }

    void escClosesTheLastOpenedPanelFirst()
    {
        PaneHarness h;
        h.header->inputs.onVerify();
        h.key(Qt::Key_F, Qt::ControlModifier);
        QVERIFY(h.pane->verifyOpen() && h.pane->searchOpen());
        QCOMPARE(h.router->escOverlayCount(), 2);
        h.key(Qt::Key_Escape);
        QVERIFY(!h.pane->searchOpen());
        QVERIFY(h.pane->verifyOpen());
        h.key(Qt::Key_Escape);
        QVERIFY(!h.pane->verifyOpen());
        QVERIFY(h.shell.steps.isEmpty());
        h.key(Qt::Key_Escape); // nothing of the pane left: the chat closes
        QCOMPARE(h.shell.steps, QList<EscStep> {EscStep::CloseDetail});
    }

    void switchingChatsClosesVerificationThenSearch()
    {
        PaneHarness h;
        h.header->inputs.onSearch();
        h.header->inputs.onVerify();
        QCOMPARE(h.router->escOverlayCount(), 2);
        QVERIFY(h.pane->viewport()->verifyPanel() && h.pane->viewport()->searchPanel());
        h.switchTo(QStringLiteral("other@morvex.test"));
        QVERIFY(!h.pane->verifyOpen());
        QVERIFY(!h.pane->searchOpen());
        QCOMPARE(h.router->escOverlayCount(), 0);
        QTRY_VERIFY(!h.pane->viewport()->verifyPanel() && !h.pane->viewport()->searchPanel());
    }

    void headerActionsFollowTheChat()
    {
        PaneHarness h;
        QCOMPARE(h.header->inputs.title, QStringLiteral("Peer"));
        QVERIFY(h.header->inputs.onNudge && h.header->inputs.onVerify);
        h.header->inputs.onNudge();
        QCOMPARE(h.backend.events.size(), 1);
        const auto *nudge = std::get_if<SendMessage>(&h.backend.events.first());
        QVERIFY(nudge);
        QCOMPARE(nudge->text, QStringLiteral("*nudge*"));
        QVERIFY(!nudge->jid);
        // The own chat: "Saved messages", no nudge, no verification; its search is no group
        // search and carries the same title.
        h.switchTo(ownJid());
        QCOMPARE(h.header->inputs.title, QStringLiteral("Saved messages"));
        QVERIFY(!h.header->inputs.onNudge && !h.header->inputs.onVerify);
        h.pane->openSearch();
        QCOMPARE(h.searches.last()->inputs.peerName, QStringLiteral("Saved messages"));
        QVERIFY(!h.searches.last()->inputs.isGroup);
        // A group chat has no verification.
        h.switchTo(QStringLiteral("team@conference.morvex.test"));
        QVERIFY(h.header->inputs.isGroup);
        QVERIFY(h.header->inputs.onNudge && !h.header->inputs.onVerify);
    }

    void aNewMessageRebuildsNeitherHeaderNorComposer()
    {
        PaneHarness h;
        const int headerUpdates = h.header->updates;
        const int composerBuilds = h.composer->builds;
        h.backend.publish([](ChatState &s) {
            s.activeMessages.prepend(historyMessage(41));
            ++s.messagesEpoch;
            ++s.contentEpoch;
        });
        QCOMPARE(h.header->updates, headerUpdates);
        QCOMPARE(h.composer->builds, composerBuilds);
    }

    void typingText_data()
    {
        QTest::addColumn<QString>("chat");
        QTest::addColumn<QString>("chatState");
        QTest::addColumn<QString>("typing"); // empty: none
        QTest::newRow("composing") << peerJid() << "composing"
                                   << "Peer typing";
        QTest::newRow("paused") << peerJid() << "paused" << QString();
        QTest::newRow("group") << "team@conference.morvex.test"
                               << "composing"
                               << "Someone is typing";
        QTest::newRow("own chat") << ownJid() << "composing" << QString();
    }
    void typingText()
    {
        QFETCH(QString, chat);
        QFETCH(QString, chatState);
        QFETCH(QString, typing);
        PaneHarness h;
        h.backend.publish([&](ChatState &s) {
            s.activeChatJid = chat;
            s.sessions = {paneSession(peerJid(), "Peer", chatState),
                          paneSession("team@conference.morvex.test", "Team", chatState),
                          paneSession(ownJid(), "Me", chatState)};
            ++s.messagesEpoch;
        });
        QCOMPARE(h.composer->inputs.typingText.value_or(QString()), typing);
    }

    void feedbackReportIsTakenEachTimeItIsSet()
    {
        PaneHarness h;
        const QString path = QStringLiteral("/tmp/report.txt");
        h.backend.publish([&](ChatState &s) { s.feedbackLogPath = path; });
        QTRY_COMPARE(h.composer->named, QStringList {path + "|text/plain"});
        QCOMPARE(h.backend.events.size(), 1);
        QVERIFY(std::holds_alternative<ClearFeedbackLog>(h.backend.events.last()));
        h.backend.publish([](ChatState &s) { s.feedbackLogPath.reset(); });
        h.backend.publish([&](ChatState &s) { s.feedbackLogPath = path; });
        QTRY_COMPARE(h.composer->named.size(), 2);
        // An empty path stages and clears nothing.
        h.backend.publish([](ChatState &s) { s.feedbackLogPath = QString(); });
        QTest::qWait(10);
        QCOMPARE(h.composer->named.size(), 2);
        QCOMPARE(h.backend.events.size(), 2);
    }

    void composerStandsBelowTheViewportOnPhones()
    {
        PaneHarness phone(QSize(390, 844));
        QVERIFY(phone.pane->insetPanels());
        QCOMPARE(phone.composer->parentWidget(), static_cast<QWidget *>(phone.pane));
        QVERIFY(phone.composer->geometry().top() >= phone.pane->viewport()->geometry().bottom());
        PaneHarness desk(QSize(1280, 800));
        QVERIFY(!desk.pane->insetPanels());
        QVERIFY(desk.pane->viewport()->isAncestorOf(desk.composer));
        // Inside the viewport the list ends where the composer begins.
        const QRect list = desk.pane->list()->geometry();
        QCOMPARE(list.bottom() + 1, desk.composer->geometry().top());
        QCOMPARE(int(desk.pane->handoff()->composerHeight()), 60);
    }

    void droppedFilesGoToTheComposer()
    {
        PaneHarness h;
        h.pane->viewport()->inputs().onDropFiles({QUrl::fromLocalFile("/tmp/a.png")});
        QCOMPARE(h.composer->staged.size(), 1);
    }

    void releaseUnregistersBothHandlers()
    {
        PaneHarness h;
        h.pane->openSearch();
        h.pane->openVerify();
        QCOMPARE(h.router->escOverlayCount(), 2);
        delete h.pane;
        QCOMPARE(h.router->escOverlayCount(), 0);
    }
};

QTEST_MAIN(TestChatPane)
#include "tst_chat_pane.moc"
