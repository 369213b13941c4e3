// The composer in a window: Esc, keys typed anywhere, Enter and its send rules, chat states on
// a controllable clock, the plus menu with a scripted file dialog, and voice recording with a
// stand-in recorder (there is no microphone here). Over the seeded chat store.
#include "chat_fixture.h"
#include "composer_window.h"
#include "data/services/voice_recorder.h"
#include "manual_scheduler.h"
#include "presentation/chat/attach/ulvo_attach.h"
#include "presentation/composer/ulvo_attach_bar.h"
#include "presentation/composer/ulvo_composer_controls.h"
#include "presentation/composer/ulvo_composer_popups.h"
#include "presentation/theme/motion.h"
#include "presentation/widgets/ulvo_snackbar.h"
#include "temp_dir.h"
#include "wait_task.h"

#include <QDialog>
#include <QSignalSpy>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;

namespace {

// Stands in for the recording backend and notes each start, stop and cancel in a Log. The log is
// shared by pointer because the fake itself is moved into a VoiceRecorder, where the test can no
// longer reach it.
class FakeRecorder final : public AudioRecorderBackend {
public:
    // permission and startThrows are set by the test before it starts a recording; the counters
    // and the path are written by the fake and read back by the test.
    struct Log {
        int starts = 0;
        int stops = 0;
        int cancels = 0;
        bool permission = true;
        bool startThrows = false;
        QString path;
    };
    explicit FakeRecorder(std::shared_ptr<Log> log) : log_(std::move(log)) { }
    void start(const QString &path, const VoiceRecordingSettings &) override
    {
        ++log_->starts;
        // The count is raised before the throw, so a failed start still shows in starts, while
        // path keeps its former value.
        if (log_->startThrows)
            throw std::runtime_error("no input");
        log_->path = path;
    }
    QString stop() override
    {
        ++log_->stops;
        // The path is handed out and emptied in one step, so a test that needs it must copy it
        // before the recording is stopped. A second stop returns an empty string.
        return std::exchange(log_->path, QString());
    }
    void cancel() override
    {
        ++log_->cancels;
        log_->path.clear();
    }
    bool hasPermission() override { return log_->permission; }
    void dispose() override { }

private:
    std::shared_ptr<Log> log_;
};

// Answers without opening a dialog: each call is counted and returns what the test put in images
// or file. Left at their defaults, an empty list and no value, the answers are those of a
// cancelled dialog.
class FakePicker final : public AttachFilePicker {
public:
    QCoro::Task<QList<FileHandle>> pickImages(QWidget *) override
    {
        ++imageCalls;
        co_return images;
    }
    QCoro::Task<std::optional<FileHandle>> pickFile(QWidget *) override
    {
        ++fileCalls;
        co_return file;
    }
    QList<FileHandle> images;
    std::optional<FileHandle> file;
    int imageCalls = 0;
    int fileCalls = 0;
};

} // namespace

class TstComposer : public QObject {
    Q_OBJECT

    TempDir m_dir;

    // The world of one test: seeded chats with Alice's open, a port that records what the composer
    // sends, and the composer in a shown window. The member order matters, since port and window
    // are built on fx: they must be constructed after it and destroyed before it.
    struct Setup {
        ChatFixture fx;
        RecordingPort port {&fx.bloc()};
        std::shared_ptr<FakeRecorder::Log> rec = std::make_shared<FakeRecorder::Log>();
        std::unique_ptr<ComposerWindow> window;

        // A test that steps time itself passes its own scheduler, which must outlive the Setup;
        // the others leave it null.
        explicit Setup(const QString &dataDir, Scheduler *scheduler = nullptr)
        {
            QVERIFY(fx.waitForSessions());
            QVERIFY(fx.open(ChatSeed::alice()));
            UlvoComposer::Options o;
            o.scheduler = scheduler;
            // rec stays with the test while the recorder moves into the options, so both keep
            // looking at the same Log.
            o.recorder =
                std::make_unique<VoiceRecorder>(std::make_unique<FakeRecorder>(rec), dataDir);
            window = std::make_unique<ComposerWindow>(&port, &fx.bloc(), std::move(o));
            window->show();
            // Keys are sent to the window's handle and several tests check the focus, so the
            // window must be on screen and active before a test begins.
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            window->activateWindow();
            QCoreApplication::processEvents();
        }
        UlvoComposer &composer() { return *window->composer; }
        QString text() { return window->composer->field()->toPlainText(); }
        // The key goes to the window and not to a chosen widget, so focus and key routing decide
        // where it lands. This is what lets the tests check keys typed outside the field.
        void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier)
        {
            QTest::keyClick(window->windowHandle(), k, m);
        }
        // For Latin-1 text only: toLatin1 gives 0 for a character outside that range.
        void type(const QString &s)
        {
            for (const QChar ch : s)
                QTest::keyClick(window->windowHandle(), ch.toLatin1());
        }
        // The first outgoing message of the open chat that has text and a stanza id, or null if
        // there is none.
        MessagePtr ownMessage()
        {
            for (const MessagePtr &m : fx.state().activeMessages) {
                if (m->isOutgoing && !m->body.isEmpty() && m->stanzaId)
                    return m;
            }
            return nullptr;
        }
        // The incoming counterpart of ownMessage. The stanza id is required so that a test can
        // compare the id a reply carries with a real one.
        MessagePtr incomingWithStanza()
        {
            for (const MessagePtr &m : fx.state().activeMessages) {
                if (!m->isOutgoing && m->stanzaId && !m->body.isEmpty())
                    return m;
            }
            return nullptr;
        }
    };

private Q_SLOTS:
    // Runs before each test function and each data row, so the setting is in place before a Setup
    // builds its window.
    void init() { Motion::setReducedSetting(true); }

    // A reply, a draft, staged files and the open menu are all up at once, and each press may take
    // away just one of them, in a fixed order.
    void escClosesOneThingPerPress()
    {
        Setup s(m_dir.path());
        const MessagePtr target = s.incomingWithStanza();
        QVERIFY(target);
        s.fx.bloc().dispatch(ReplyMessage {target});
        // Waits on the composer's inputs and not on the chat state, so the composer itself knows
        // of the reply before the typing starts.
        QTRY_VERIFY(s.composer().inputs().replyingTo);
        s.composer().field()->setFocus();
        s.type("draft");
        s.window->attach->stage({FileHandle {"/x/a.png", std::nullopt, std::nullopt}});
        s.composer().togglePlusMenu();
        QTRY_VERIFY(s.composer().plusMenu());
        // 1: the staged files only.
        s.key(Qt::Key_Escape);
        QVERIFY(!s.window->attach->hasPending());
        QVERIFY(s.composer().plusOpen());
        // 2: the menu.
        s.key(Qt::Key_Escape);
        QVERIFY(!s.composer().plusOpen());
        QTRY_VERIFY(!s.composer().plusMenu());
        // 3: the reply ends, the text stays (it went into the caption and came back empty).
        s.key(Qt::Key_Escape);
        QTRY_VERIFY(!s.fx.state().replyingTo);
        // steps lists the presses that got through to the shell. Still empty here, it shows that
        // the first three were used up before it.
        QVERIFY(s.window->steps.isEmpty());
        // 4: nothing left: the shell closes the chat.
        s.key(Qt::Key_Escape);
        QCOMPARE(s.window->steps, QList<EscStep>({EscStep::CloseDetail}));
    }

    // An edit owns the text in the field: starting it loads the message body and ending it empties
    // the field. A reply ended from its bar leaves the text alone, as contextBarCloseKeepsTheText
    // checks.
    void escEndsAnEditAndEmptiesTheField()
    {
        Setup s(m_dir.path());
        const MessagePtr own = s.ownMessage();
        QVERIFY(own);
        s.fx.bloc().dispatch(StartEdit {own});
        QTRY_COMPARE(s.text(), own->body);
        QVERIFY(s.composer().contextBar()->isVisible());
        QCOMPARE(s.composer().contextBar()->label(), QStringLiteral("Editing message"));
        QVERIFY(s.composer().sendButton()->isEdit());
        s.key(Qt::Key_Escape);
        QTRY_VERIFY(!s.fx.state().editingMessage);
        QCOMPARE(s.text(), QString());
    }

    void contextBarCloseKeepsTheText()
    {
        Setup s(m_dir.path());
        const MessagePtr target = s.incomingWithStanza();
        s.fx.bloc().dispatch(ReplyMessage {target});
        QTRY_VERIFY(s.composer().contextBar()->isVisible());
        QCOMPARE(s.composer().contextBar()->label(), QStringLiteral("Replying to Alice"));
        s.composer().field()->setPlainText("keep me");
        s.composer().contextBar()->clickClose();
        // Two waits, because the reply first ends in the chat state and the bar hides once the
        // composer has followed that state.
        QTRY_VERIFY(!s.fx.state().replyingTo);
        QTRY_VERIFY(!s.composer().contextBar()->isVisible());
        QCOMPARE(s.text(), QStringLiteral("keep me"));
        // A multi-line body shows its first line, ellipsised.
        UlvoContextBar bar;
        bar.resize(300, 40);
        bar.setContent("Editing message", "first line\nsecond line", {});
        QCOMPARE(bar.shownPreview(), QStringLiteral("first line…"));
        // Without a preview the bar has only its label to show, so it must ask for less than the
        // 40 pixels of height it was given above.
        bar.setContent("Editing message", QString(), {});
        QVERIFY(bar.shownPreview().isEmpty());
        QVERIFY(bar.sizeHint().height() < 40);
    }

    // Replying to a peer's very long message whose name and body hold direction controls: the
    // bar, the hint and the typing line draw the peer's texts with the controls as marks, and the
    // bar keeps only the start of the body.
    void peerTextsAreDrawnInert_data()
    {
        // text is what the peer supplies, shown is how it must be drawn: each direction control
        // becomes its short name in brackets.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // Left active, the override would draw the letters after it from right to left, so "gnp"
        // would read as "png".
        QTest::newRow("override") << QStringLiteral("Eve\u202Egnp")
                                  << QStringLiteral("Eve[RLO]gnp");
        QTest::newRow("isolate") << QStringLiteral("\u2067Eve\u2069")
                                 << QStringLiteral("[RLI]Eve[PDI]");
        // Hebrew letters run from right to left by themselves and hold no control, so they must
        // come through unchanged.
        QTest::newRow("Hebrew stays")
            << QStringLiteral("\u05D0\u05D1") << QStringLiteral("\u05D0\u05D1");
    }
    void peerTextsAreDrawnInert()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        Setup s(m_dir.path());
        // The same text is used as the peer's name, in the typing line and at the start of the
        // body, so one row covers all the places where it is drawn.
        s.window->peerName = text;
        s.window->adjust = [text](UlvoComposerInputs &in) { in.typingText = text + " is typing"; };
        const QString body = text + QString(200000, u'x');
        const ChatMessage stored = s.fx.store(ChatFixture::incoming(
            ChatSeed::alice(), QStringLiteral("long-1"), s.fx.options().now + 60'000, body));
        // A stored message reaches the chat state later, and the reply needs the state's own
        // pointer to it, so the test waits until it can be looked up.
        QVERIFY(s.fx.waitFor(
            [&](const ChatState &st) { return bool(st.activeMessage(stored.localId)); }));
        s.fx.bloc().dispatch(ReplyMessage {s.fx.state().activeMessage(stored.localId)});
        QTRY_VERIFY(s.composer().contextBar()->isVisible());
        QCOMPARE(s.composer().contextBar()->label(), QStringLiteral("Replying to ") + shown);
        const QString preview = s.composer().contextBar()->preview();
        QVERIFY(preview.startsWith(shown + QStringLiteral("xxx")));
        // A mark takes five characters where its control took one. The isolate row has two of them
        // and can grow by eight, which the 16 extra characters leave room for.
        QVERIFY(preview.size() <= UlvoContextBar::kContextPreviewMax + 16);
        QVERIFY(s.composer().field()->placeholderText().contains(shown));
        QCOMPARE(s.composer().typingLine()->label().value_or(QString()), shown + " is typing");
        // Marks and shortening belong to the drawing only; the message keeps its whole body,
        // controls included.
        QCOMPARE(s.fx.state().activeMessage(stored.localId)->body, body);
    }

    void keysTypedAnywhereGoToTheField()
    {
        Setup s(m_dir.path());
        s.window->list->setFocus();
        QVERIFY(!s.composer().field()->hasFocus());
        // With the focus on the list, the first letter must both arrive in the field and bring the
        // focus along, so that the next ones go there directly.
        s.key(Qt::Key_H);
        QCOMPARE(s.text(), QStringLiteral("h"));
        QVERIFY(s.composer().field()->hasFocus());
        // Not while another text field has the focus, nor chords.
        s.window->edit->setFocus();
        s.key(Qt::Key_A);
        QCOMPARE(s.window->edit->text(), QStringLiteral("a"));
        s.window->list->setFocus();
        // Tab comes after the two chords because it can move the focus, and they are to be tried
        // from the list. The one comparison below covers all three keys.
        s.key(Qt::Key_A, Qt::ControlModifier);
        s.key(Qt::Key_X, Qt::AltModifier);
        s.key(Qt::Key_Tab);
        QCOMPARE(s.text(), QStringLiteral("h"));
        // Not under a modal dialog.
        QDialog dialog(s.window.get());
        dialog.setModal(true);
        dialog.show();
        QTRY_VERIFY(QApplication::activeModalWidget());
        // Sent to the dialog itself, because a modal dialog blocks input to the window behind it.
        // The field must still hold just the "h" from the first step.
        QTest::keyClick(&dialog, Qt::Key_Z);
        dialog.close();
        QCOMPARE(s.text(), QStringLiteral("h"));
    }

    void enterSendsTrimmedText()
    {
        Setup s(m_dir.path());
        s.port.mode = RecordingPort::SubmitMode::Record; // the live send is tested on the server
        s.composer().field()->setFocus();
        s.composer().field()->setPlainText("  hi  ");
        s.key(Qt::Key_Return);
        // Each submit is kept as a pair: the text, then the stanza id of the message replied to,
        // which has no value when there is no reply.
        QTRY_COMPARE(s.port.submits.size(), 1);
        QCOMPARE(s.port.submits[0].first, QStringLiteral("hi"));
        QCOMPARE(s.port.submits[0].second, std::nullopt);
        // The first send must be over before the second Enter below, because Enter does nothing
        // while a send is running.
        QTRY_VERIFY(!s.composer().sending());
        QTRY_COMPARE(s.text(), QString()); // the hand-off's fallback released it
        QVERIFY(s.port.statesFor(ChatSeed::alice()).contains(QStringLiteral("active")));
        // Shift+Enter breaks the line; keypad Enter sends.
        s.type("a");
        s.key(Qt::Key_Return, Qt::ShiftModifier);
        s.type("b");
        QCOMPARE(s.text(), QStringLiteral("a\nb"));
        s.key(Qt::Key_Enter, Qt::KeypadModifier);
        QTRY_COMPARE(s.port.submits.size(), 2);
        // Trimming takes blanks from the ends only, so the line break between "a" and "b" is still
        // there.
        QCOMPARE(s.port.submits[1].first, QStringLiteral("a\nb"));
    }

    void blanksSendNothing()
    {
        Setup s(m_dir.path());
        s.composer().field()->setFocus();
        s.composer().field()->setPlainText("   ");
        // Drops the states noted so far, so that the check below sees only what Enter causes.
        s.port.chatStates.clear();
        s.key(Qt::Key_Return);
        // Lets queued work run first; otherwise a submit that was merely delayed would go
        // unnoticed.
        QCoreApplication::processEvents();
        QVERIFY(s.port.submits.isEmpty());
        QVERIFY(s.port.chatStates.isEmpty());
        QCOMPARE(s.text(), QStringLiteral("   "));
        QVERIFY(!s.composer().sendButton()->sendEnabled());
    }

    void replyCarriesTheStanzaId()
    {
        Setup s(m_dir.path());
        s.port.mode = RecordingPort::SubmitMode::Record;
        const MessagePtr target = s.incomingWithStanza();
        s.fx.bloc().dispatch(ReplyMessage {target});
        // Starting a reply moves the focus to the field by itself. The test sets no focus of its
        // own and types only once this has happened.
        QTRY_VERIFY(s.composer().field()->hasFocus());
        s.type("ok");
        s.key(Qt::Key_Return);
        QTRY_COMPARE(s.port.submits.size(), 1);
        QCOMPARE(s.port.submits[0].second, target->stanzaId);
    }

    // An edit leaves as an EditMessage event and not as a submit, and keeps its outer blanks: "
    // hi  " stays six characters, where a new message would be cut to "hi".
    void editSendsTheUntrimmedText()
    {
        Setup s(m_dir.path());
        const MessagePtr own = s.ownMessage();
        s.fx.bloc().dispatch(StartEdit {own});
        QTRY_COMPARE(s.text(), own->body);
        s.composer().field()->setPlainText("  hi  ");
        s.key(Qt::Key_Return);
        // Read without waiting, so the event must be sent while the key press is still being
        // handled.
        const auto edits = s.port.eventsOf<EditMessage>();
        QCOMPARE(edits.size(), 1);
        QCOMPARE(edits[0].text, QStringLiteral("  hi  "));
        QVERIFY(s.port.submits.isEmpty());
        QCOMPARE(s.text(), QString());
    }

    // Although a send passes on the trimmed text, a failed one must bring back exactly what was
    // typed, blanks included.
    void failedSendRestoresTheText()
    {
        Setup s(m_dir.path());
        s.port.mode = RecordingPort::SubmitMode::Fail;
        s.composer().field()->setFocus();
        s.composer().field()->setPlainText("  hi  ");
        s.key(Qt::Key_Return);
        QTRY_VERIFY(!s.composer().sending());
        QCOMPARE(s.text(), QStringLiteral("  hi  "));
        // Two blanks, two letters and two blanks make six, so the caret is back at the end of the
        // text.
        QCOMPARE(s.composer().field()->textCursor().position(), 6);
        QVERIFY(!s.window->handoff.holdsRelease());
    }

    // A send that fails after the user moved to another chat: the text goes back to the chat
    // it was written in, never into the one open now.
    void failedSendReturnsToItsOwnChat()
    {
        Setup s(m_dir.path());
        // Hang keeps the submit unfinished until release is called, and hangThenFail turns that
        // end into a failure. This leaves time to change chats while the send is running.
        s.port.mode = RecordingPort::SubmitMode::Hang;
        s.port.hangThenFail = true;
        s.composer().field()->setFocus();
        s.composer().field()->setPlainText("for alice");
        s.key(Qt::Key_Return);
        QTRY_VERIFY(s.composer().sending());
        QVERIFY(s.fx.open(ChatSeed::bob()));
        QCOMPARE(s.text(), QString());
        QTest::qWait(600); // past the hand-off's fallback
        // The field is filled before the failure arrives, so a restore into the wrong chat would
        // show as lost or changed text.
        s.composer().field()->setPlainText("for bob");
        s.port.release();
        QTRY_VERIFY(!s.composer().sending());
        QCOMPARE(s.text(), QStringLiteral("for bob"));

        QVERIFY(s.fx.open(ChatSeed::alice()));
        QCOMPARE(s.text(), QStringLiteral("for alice"));
        QVERIFY(s.fx.open(ChatSeed::bob()));
        // Bob's chat opens with an empty field as well: "for bob" was never sent and was not kept
        // when the chat was left.
        QCOMPARE(s.text(), QString()); // taken back once
        // The returned text was handed over on the first visit to Alice, so a second visit must
        // not bring it up again.
        QVERIFY(s.fx.open(ChatSeed::alice()));
        QCOMPARE(s.text(), QString());
    }

    // The key, a direct submit and the button are all tried while the first send hangs, and none
    // of them may add a second submit.
    void secondEnterWhileSendingSendsNothing()
    {
        Setup s(m_dir.path());
        s.port.mode = RecordingPort::SubmitMode::Hang;
        s.composer().field()->setFocus();
        s.composer().field()->setPlainText("one");
        s.key(Qt::Key_Return);
        QTRY_VERIFY(s.composer().sending());
        s.composer().field()->setPlainText("two");
        s.key(Qt::Key_Return);
        s.composer().submit();
        s.composer().sendButton()->click();
        QCOMPARE(s.port.submits.size(), 1);
        QCOMPARE(s.text(), QStringLiteral("two")); // no line break either
        // Ends the hanging send so that it is finished before the Setup is torn down.
        s.port.release();
        QTRY_VERIFY(!s.composer().sending());
    }

    void chatStatesFollowTheTyping()
    {
        ManualScheduler clock;
        Setup s(m_dir.path(), &clock);
        const QString alice = ChatSeed::alice();
        s.composer().field()->setFocus();
        s.port.chatStates.clear();
        s.type("ab");
        // Every key reports "composing" again; repeats are not merged.
        QCOMPARE(s.port.statesFor(alice), QStringList({"composing", "composing"}));
        // The pause falls exactly 3000 after the last key: at 2999 there are still two states, and
        // one step more adds "paused".
        clock.advance(2999);
        QCOMPARE(s.port.statesFor(alice).size(), 2);
        clock.advance(1);
        QCOMPARE(s.port.statesFor(alice).last(), QStringLiteral("paused"));
        s.type("c");
        // Selecting all and deleting empties the field, which reports "paused" immediately. No
        // timer may be left running, so the 5000 that follow must add nothing.
        s.key(Qt::Key_A, Qt::ControlModifier);
        s.key(Qt::Key_Backspace);
        QCOMPARE(s.text(), QString());
        QCOMPARE(s.port.statesFor(alice).last(), QStringLiteral("paused")); // at once
        const int before = int(s.port.chatStates.size());
        clock.advance(5000);
        QCOMPARE(int(s.port.chatStates.size()), before);
        // Leaving the chat sends gone to it and empties the field.
        s.type("x");
        QVERIFY(s.fx.open(ChatSeed::bob()));
        QTRY_COMPARE(s.composer().inputs().chatJid, ChatSeed::bob());
        QCOMPARE(s.port.statesFor(alice).last(), QStringLiteral("gone"));
        QCOMPARE(s.text(), QString());
        // Typing "x" had started the wait for a pause. If leaving the chat did not stop it, a
        // "paused" for Alice would follow her "gone" here.
        clock.advance(5000);
        QCOMPARE(s.port.statesFor(alice).last(), QStringLiteral("gone"));
        // The own notes chat never sends chat states.
        QVERIFY(s.fx.open(ChatSeed::own()));
        // The check on states means something only once the composer knows that this is the own
        // notes chat.
        QTRY_VERIFY(s.composer().inputs().isSelfChat);
        s.port.chatStates.clear();
        s.composer().field()->setFocus();
        s.type("note");
        clock.advance(5000);
        QVERIFY(s.port.statesFor(ChatSeed::own()).isEmpty());
        QCOMPARE(s.composer().field()->placeholderText(), QStringLiteral("Write a note…"));
    }

    void seedIsTakenOnceIntoAnEmptyField()
    {
        Setup s(m_dir.path());
        int consumed = 0;
        std::optional<QString> seed = QStringLiteral("draft text");
        // adjust changes the composer's inputs before they are handed over. It reads seed by
        // reference, so the value assigned further down is used by the next follow.
        s.window->adjust = [&](UlvoComposerInputs &in) {
            in.composerSeed = seed;
            in.onSeedConsumed = [&] { ++consumed; };
        };
        // Changing adjust or seed is not a change of chat state, so the inputs have to be passed
        // on by hand.
        s.window->follow(s.fx.state());
        QCOMPARE(s.text(), QStringLiteral("draft text"));
        QTRY_COMPARE(consumed, 1);
        seed = QStringLiteral("another");
        s.window->follow(s.fx.state());
        QCOMPARE(s.text(), QStringLiteral("draft text")); // a field with text is left alone
        // The second seed is reported as consumed although the field did not take it; otherwise it
        // would still be waiting when the field becomes empty.
        QTRY_COMPARE(consumed, 2);
    }

    void plusMenuPicksAndStages()
    {
        Setup s(m_dir.path());
        FakePicker picker;
        AttachFilePicker::setCurrentForTesting(&picker);
        // The picker is installed globally but lives on this stack. The guard is declared after it
        // and so runs first, also when a failed check leaves the test early.
        auto cleanup = qScopeGuard([] { AttachFilePicker::setCurrentForTesting(nullptr); });
        s.composer().field()->setPlainText("caption me");
        // Cancelled: nothing staged, the text stays.
        s.composer().attach(true);
        QTRY_COMPARE(picker.imageCalls, 1);
        QCoreApplication::processEvents();
        QVERIFY(!s.window->attach->hasPending());
        QCOMPARE(s.text(), QStringLiteral("caption me"));
        // Two images: both staged, the text becomes the caption, the tray replaces the field.
        picker.images = {FileHandle {"/p/1.png", std::nullopt, std::nullopt},
                         FileHandle {"/p/2.png", std::nullopt, std::nullopt}};
        s.composer().togglePlusMenu();
        QTRY_VERIFY(s.composer().plusMenu());
        // Entry 1 of the menu is the one that picks images, as the count at the end of the test
        // confirms.
        static_cast<ComposerPlusMenu *>(s.composer().plusMenu())->trigger(1);
        QTRY_COMPARE(s.window->attach->files().size(), 2);
        QVERIFY(!s.composer().plusOpen());
        QCOMPARE(s.window->attach->captionText(), QStringLiteral("caption me"));
        QCOMPARE(s.text(), QString());
        QTRY_VERIFY(s.composer().attachBar());
        QVERIFY(!s.composer().field()->isVisible());
        QVERIFY(s.composer().sendButton()->sendEnabled());
        // "File" stages one.
        picker.file = FileHandle {"/p/doc.pdf", std::nullopt, std::nullopt};
        s.composer().attach(false);
        // The file joins the two images already staged and does not replace them.
        QTRY_COMPARE(s.window->attach->files().size(), 3);
        // No open chat: the dialog never opens.
        s.fx.bloc().closeChat();
        QTRY_VERIFY(!s.fx.state().activeChatJid);
        s.composer().attach(true);
        s.composer().attach(false);
        QCoreApplication::processEvents();
        // The two image calls are the cancelled one and the one from the menu, and the file call
        // is the PDF's. The attempts without an open chat have added none.
        QCOMPARE(picker.imageCalls, 2);
        QCOMPARE(picker.fileCalls, 1);
    }

    // A start can be refused because there is no permission or can throw in the backend; both must
    // end in the same notice and leave the composer ready for typing.
    void recordingStartFailsWithANotice_data()
    {
        QTest::addColumn<bool>("permission");
        QTest::addColumn<bool>("startThrows");
        QTest::newRow("no input device") << false << false;
        QTest::newRow("recorder fails") << true << true;
    }
    void recordingStartFailsWithANotice()
    {
        QFETCH(bool, permission);
        QFETCH(bool, startThrows);
        Setup s(m_dir.path());
        s.rec->permission = permission;
        s.rec->startThrows = startThrows;
        s.composer().startRecording();
        QTRY_VERIFY(UlvoSnackbar::current(s.window.get()));
        QCOMPARE(UlvoSnackbar::current(s.window.get())->text(),
                 QStringLiteral("Could not start recording"));
        QVERIFY(!s.composer().recording());
        QVERIFY(s.composer().field()->isEnabled()); // neither dimmed nor disabled
        QVERIFY(!s.composer().recordingBar());
    }

    void recordAndSend()
    {
        Setup s(m_dir.path());
        s.composer().startRecording();
        QTRY_VERIFY(s.composer().recordingBar());
        QVERIFY(s.composer().recording());
        QVERIFY(!s.composer().field()->isEnabled());
        s.composer().startRecording(); // a second start does nothing
        QCoreApplication::processEvents();
        QCOMPARE(s.rec->starts, 1);
        auto *bar = static_cast<ComposerRecordingBar *>(s.composer().recordingBar());
        // Sets the counter by hand around the change of minute, so the test need not wait: 59
        // reads 0:59 and 60 reads 1:00.
        bar->setSecondsForTesting(59);
        QCOMPARE(bar->elapsedText(), QStringLiteral("0:59"));
        bar->setSecondsForTesting(60);
        QCOMPARE(bar->elapsedText(), QStringLiteral("1:00"));
        // Copied now because sending stops the recorder, and the fake's stop empties the path in
        // the log.
        const QString path = s.rec->path;
        QVERIFY(QFileInfo(path).fileName().startsWith(QStringLiteral("voice_")));
        bar->sendButton()->click();
        const auto voice = s.port.eventsOf<SendVoiceMessage>();
        // Sending must have produced exactly one event by the time the click returns, carrying the
        // very path the recorder was given.
        QCOMPARE(voice.size(), 1);
        QCOMPARE(voice[0].path, path);
        QVERIFY(!s.composer().recording());
        QTRY_VERIFY(!s.composer().recordingBar());
        QVERIFY(s.composer().field()->isEnabled());
    }

    // The first Esc drops the recording, and the second finds none, so the count of cancels must
    // stay at one and no voice message may go out.
    void escCancelsARecordingOnce()
    {
        Setup s(m_dir.path());
        s.composer().startRecording();
        QTRY_VERIFY(s.composer().recordingBar());
        s.key(Qt::Key_Escape);
        QCOMPARE(s.rec->cancels, 1);
        QVERIFY(!s.composer().recording());
        QTRY_VERIFY(!s.composer().recordingBar());
        s.key(Qt::Key_Escape);
        QCOMPARE(s.rec->cancels, 1);
        QVERIFY(s.port.eventsOf<SendVoiceMessage>().isEmpty());
    }

    void stagedFilesGoOutOnEnter()
    {
        Setup s(m_dir.path());
        // A real file with content, unlike the made-up paths in the other tests, because here the
        // staged file is actually sent.
        QFile f(m_dir.filePath("note.txt"));
        f.open(QIODevice::WriteOnly);
        f.write("hello file");
        f.close();
        s.port.forwardEvents = false;
        s.window->attach->stage({FileHandle {f.fileName(), std::nullopt, std::nullopt}});
        QTRY_VERIFY(s.composer().attachBar());
        // Enter goes to the window and from there to whatever has the focus, so the caption field
        // must have taken it first.
        QTRY_VERIFY(s.composer().attachBar()->captionField()->hasFocus());
        s.window->attach->setCaptionText("see");
        s.key(Qt::Key_Return);
        QTRY_COMPARE(s.port.eventsOf<SendMedia>().size(), 1);
        // The caption travels with the media event itself and is not sent as a text of its own.
        QCOMPARE(s.port.eventsOf<SendMedia>()[0].caption, std::optional<QString>("see"));
        QTRY_VERIFY(!s.composer().attachBar());
    }
};

// Supplies main with a QApplication and runs the slots. The moc file is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TstComposer)
#include "tst_composer.moc"
