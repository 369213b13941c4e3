/*
 * Qt Test cases for how a key router treats Esc and the Ctrl+K palette shortcut in a window. A
 * fake window is also the router's client: a test sets the state the router reads, sends a key,
 * then checks the recorded toggles and Esc steps. The Esc order is checked once as a plain table
 * through decideEsc and again with live events. Those go either to the native window, which needs
 * the window shown and exposed first, or straight into handleKeyPress when its return value
 * matters. The overlay tests register handlers by raw handle or through EscOverlayRegistration.
 */
#include "presentation/widgets/key_router.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QtTest>

using namespace morvex;

// Lets QVariant hold an EscStep, which the test table's EscStep column and QFETCH depend on. The
// macro specializes a Qt template, so it has to stay at global scope, outside any namespace.
Q_DECLARE_METATYPE(EscStep)

namespace {

// A window standing in for the shell: records what the router asks of it.
class RouterWindow : public QWidget, public KeyRouterClient {
public:
    RouterWindow()
    {
        auto *col = new QVBoxLayout(this);
        edit = new QLineEdit(this);
        combo = new QComboBox(this);
        combo->addItems({"one", "two", "three"});
        col->addWidget(edit);
        col->addWidget(combo);
        // Nothing deletes the router by hand; registrationOutlivingTheRouter relies on it going
        // away together with the window.
        router = new KeyRouter(this, this, this);
        resize(400, 300);
    }

    bool paletteOpen() const override { return palette; }
    // The count is kept beside the flag because two toggles for one key would leave the flag as it
    // was; only the count would show them.
    void toggleCmdk() override
    {
        palette = !palette;
        ++toggles;
    }
    bool paletteHandleKey(QKeyEvent *e) override
    {
        // While this is off, the palette declines every key even when open, so a second Ctrl+K
        // still reaches the router's own toggle.
        if (!paletteAnswersKeys)
            return false;
        // Closes without toggleCmdk, so an Esc taken here leaves the toggle count alone.
        if (e->key() == Qt::Key_Escape) {
            palette = false;
            return true;
        }
        return false;
    }
    EscSnapshot escSnapshot() const override { return snapshot; }
    void runEscStep(EscStep step) override
    {
        steps.append(step);
        // Closing the detail is the one step that changes the snapshot, so a further Esc finds it
        // closed. Other steps are only recorded.
        if (step == EscStep::CloseDetail)
            snapshot.detailOpen = false;
    }

    QLineEdit *edit;
    QComboBox *combo;
    KeyRouter *router;
    bool palette = false;
    bool paletteAnswersKeys = false;
    int toggles = 0;
    EscSnapshot snapshot;
    QList<EscStep> steps;
};

} // namespace

class TstKeyRouter : public QObject {
    Q_OBJECT
private slots:
    void escDecision_data()
    {
        // Rows are streamed in exactly this column order. Most columns are bool, so two swapped
        // values in a row would still compile and pass the type check.
        QTest::addColumn<bool>("modal");
        QTest::addColumn<bool>("settings");
        QTest::addColumn<bool>("phone");
        QTest::addColumn<bool>("pageOpen");
        QTest::addColumn<bool>("drawer");
        QTest::addColumn<bool>("overlayConsumes");
        QTest::addColumn<bool>("detail");
        QTest::addColumn<EscStep>("step");
        QTest::addColumn<bool>("overlaysAsked");

        // Settings, drawer, overlay and detail are set as well, so the row proves that the modal
        // dialog wins over them and that no overlay is asked.
        QTest::newRow("a dialog is above the window")
            << true << true << false << false << true << true << true << EscStep::PassToModal
            << false;
        QTest::newRow("phone options page open: back to the navigation")
            << false << true << true << true << true << true << true << EscStep::LeaveSettingsPage
            << false;
        QTest::newRow("phone options navigation: leave the options")
            << false << true << true << false << false << false << false << EscStep::CancelSettings
            << false;
        // Same open page as in the phone case, but with phone false the page flag makes no
        // difference.
        QTest::newRow("desktop options: leave even with the page open")
            << false << true << false << true << false << false << false << EscStep::CancelSettings
            << false;
        QTest::newRow("drawer open before overlays")
            << false << false << false << false << true << true << true << EscStep::CloseRailDrawer
            << false;
        // Detail is open too: an overlay that consumes the Esc keeps the chat from closing on the
        // same press.
        QTest::newRow("an overlay closes") << false << false << false << false << false << true
                                           << true << EscStep::Overlay << true;
        QTest::newRow("no overlay closes: the chat")
            << false << false << false << false << false << false << true << EscStep::CloseDetail
            << true;
        QTest::newRow("nothing open") << false << false << false << false << false << false << false
                                      << EscStep::Nothing << true;
    }

    void escDecision()
    {
        QFETCH(bool, modal);
        QFETCH(bool, settings);
        QFETCH(bool, phone);
        QFETCH(bool, pageOpen);
        QFETCH(bool, drawer);
        QFETCH(bool, overlayConsumes);
        QFETCH(bool, detail);
        QFETCH(EscStep, step);
        QFETCH(bool, overlaysAsked);
        // overlayConsumes is left out of the snapshot; the decision learns it only by calling the
        // callback.
        EscSnapshot s {modal, settings, phone, pageOpen, drawer, detail};
        int asked = 0;
        QCOMPARE(decideEsc(s,
                           [&] {
                               ++asked;
                               return overlayConsumes;
                           }),
                 step);
        // Asking an overlay can close it, so the callback may run once at most, and not at all
        // when an earlier rule has already decided.
        QCOMPARE(asked, overlaysAsked ? 1 : 0);
    }

    void cmdkToggleKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("toggles");
        QTest::newRow("Ctrl+K") << int(Qt::Key_K) << int(Qt::ControlModifier) << true;
        QTest::newRow("Meta+K") << int(Qt::Key_K) << int(Qt::MetaModifier) << true;
        // An extra Shift still toggles, while an extra Alt in the next row does not.
        QTest::newRow("Ctrl+Shift+K")
            << int(Qt::Key_K) << int(Qt::ControlModifier | Qt::ShiftModifier) << true;
        QTest::newRow("Ctrl+Alt+K")
            << int(Qt::Key_K) << int(Qt::ControlModifier | Qt::AltModifier) << false;
        QTest::newRow("K") << int(Qt::Key_K) << int(Qt::NoModifier) << false;
        QTest::newRow("Shift+K") << int(Qt::Key_K) << int(Qt::ShiftModifier) << false;
        QTest::newRow("Ctrl+J") << int(Qt::Key_J) << int(Qt::ControlModifier) << false;
    }

    // Sent through the window while a line edit has focus, as a user types it.
    void cmdkToggleKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, toggles);
        RouterWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.activateWindow();
        w.edit->setFocus();
        w.edit->setText("hello world");
        // With the cursor after "hello", a delete to the end of the line would leave just "hello",
        // so the full text later shows that the edit never acted on the key.
        w.edit->setCursorPosition(5);
        QTRY_VERIFY(w.edit->hasFocus());

        // Sent to the native window rather than to the line edit, so the key takes Qt's normal
        // route through the window before the focus widget.
        QTest::keyClick(w.windowHandle(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(w.toggles, toggles ? 1 : 0);
        if (toggles) {
            // The line edit's own Ctrl+K (delete to the end of the line) never ran.
            QCOMPARE(w.edit->text(), QString("hello world"));
            QTest::keyClick(w.windowHandle(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
            QCOMPARE(w.toggles, 2);
            QCOMPARE(w.edit->text(), QString("hello world"));
        }
    }

    void heldCtrlKTogglesOnce()
    {
        RouterWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.edit->setFocus();
        w.edit->setText("keep me");
        w.edit->setCursorPosition(0);
        QTest::keyPress(w.windowHandle(), Qt::Key_K, Qt::ControlModifier);
        for (int i = 0; i < 3; ++i) {
            // The last argument marks the event as auto-repeat. The router must report it as
            // handled, or it would go on to the line edit, yet must not toggle again: one press
            // and three repeats give a count of 1.
            QKeyEvent repeat(QEvent::KeyPress, Qt::Key_K, Qt::ControlModifier, QString(), true);
            QVERIFY(w.router->handleKeyPress(&repeat));
        }
        QTest::keyRelease(w.windowHandle(), Qt::Key_K, Qt::ControlModifier);
        QCOMPARE(w.toggles, 1);
        QCOMPARE(w.edit->text(), QString("keep me"));
    }

    void paletteOwnsEscWhileOpen()
    {
        RouterWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.paletteAnswersKeys = true;
        // With the detail open, an Esc that leaked past the palette would show up as a CloseDetail
        // step.
        w.snapshot.detailOpen = true;
        QTest::keyClick(w.windowHandle(), Qt::Key_K, Qt::ControlModifier);
        QVERIFY(w.palette);
        QTest::keyClick(w.windowHandle(), Qt::Key_Escape);
        QVERIFY(!w.palette);
        QVERIFY(w.steps.isEmpty()); // no step of the chain ran
    }

    void escNothingOpenIsStillHandled()
    {
        RouterWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // Handled is true although there was nothing to close, and the Nothing step is not passed
        // on to runEscStep.
        QVERIFY(w.router->handleKeyPress(&esc));
        QVERIFY(w.steps.isEmpty());
    }

    void overlaysCloseLastFirstThenTheChat()
    {
        RouterWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.snapshot.detailOpen = true;
        QStringList closed;
        bool searchOpen = true, popupOpen = true;
        // Each handler returns false once its overlay is closed, which lets the pass go on to the
        // next one.
        EscOverlayRegistration search(w.router, [&] {
            if (!searchOpen)
                return false;
            searchOpen = false;
            closed << "search";
            return true;
        });
        EscOverlayRegistration popup(w.router, [&] {
            if (!popupOpen)
                return false;
            popupOpen = false;
            closed << "popup";
            return true;
        });
        search.open();
        popup.open();
        QCOMPARE(w.router->escOverlayCount(), 2);

        // Three presses peel off one layer each: popup (opened last), then search, then the
        // detail. A handler that returns true ends the pass, so search stays open after the first
        // press.
        QTest::keyClick(w.windowHandle(), Qt::Key_Escape);
        QCOMPARE(closed, QStringList({"popup"}));
        QVERIFY(w.steps.isEmpty());
        popup.close();
        QTest::keyClick(w.windowHandle(), Qt::Key_Escape);
        QCOMPARE(closed, QStringList({"popup", "search"}));
        search.close();
        QTest::keyClick(w.windowHandle(), Qt::Key_Escape);
        QCOMPARE(w.steps, QList<EscStep>({EscStep::CloseDetail}));
        QCOMPARE(w.router->escOverlayCount(), 0);
    }

    void handlesAreDistinctForOneHandler()
    {
        RouterWindow w;
        int calls = 0;
        // Registering the same handler twice gives two independent entries. Both return false, so
        // one pass calls it twice, and removing a leaves b in place.
        const EscHandler h = [&] {
            ++calls;
            return false;
        };
        const EscOverlayHandle a = w.router->registerEscOverlay(h);
        const EscOverlayHandle b = w.router->registerEscOverlay(h);
        QVERIFY(a != b);
        QVERIFY(!w.router->runEscOverlays());
        QCOMPARE(calls, 2);
        w.router->unregisterEscOverlay(a);
        w.router->unregisterEscOverlay(a); // not there any more: nothing happens
        QCOMPARE(w.router->escOverlayCount(), 1);
    }

    void handlerUnregisteredDuringThePassIsSkipped()
    {
        RouterWindow w;
        QStringList called;
        EscOverlayHandle first;
        first = w.router->registerEscOverlay([&] {
            called << "first";
            return false;
        });
        // Registered last, so it runs first and removes the other entry in the middle of the pass.
        // The pass must notice this and not call a handler that is already gone.
        w.router->registerEscOverlay([&] {
            called << "second";
            w.router->unregisterEscOverlay(first);
            return false;
        });
        QVERIFY(!w.router->runEscOverlays());
        QCOMPARE(called, QStringList({"second"}));
    }

    void registrationOutlivingTheRouter()
    {
        // On the heap so that it can be destroyed before reg; as a local declared earlier it would
        // outlive it.
        auto *w = new RouterWindow;
        EscOverlayRegistration reg(w->router, [] { return true; });
        reg.open();
        delete w; // the window and its router go first
        reg.close(); // must not touch the deleted router
        QVERIFY(!reg.isOpen());
    }

    void escWithAnOpenComboPopupClosesOnlyThePopup()
    {
        RouterWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.snapshot.detailOpen = true;
        bool overlayAsked = false;
        EscOverlayRegistration reg(w.router, [&] {
            overlayAsked = true;
            return false;
        });
        reg.open();
        w.combo->setFocus();
        w.combo->showPopup();
        QTRY_VERIFY(QApplication::activePopupWidget() != nullptr);
        // The key is aimed at the main window while the popup is active. The router has to leave
        // it to the popup, so neither the overlay handler nor the chain may run.
        QTest::keyClick(w.windowHandle(), Qt::Key_Escape);
        QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);
        QVERIFY(!overlayAsked);
        QVERIFY(w.steps.isEmpty());
        QVERIFY(w.snapshot.detailOpen);
        // The next Esc belongs to the window again.
        QTest::keyClick(w.windowHandle(), Qt::Key_Escape);
        QCOMPARE(w.steps, QList<EscStep>({EscStep::CloseDetail}));
    }

    void ctrlKDoesNothingUnderAModalDialog()
    {
        RouterWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QDialog dialog(&w);
        dialog.setModal(true);
        dialog.show();
        QTRY_VERIFY(QApplication::activeModalWidget() == &dialog);
        // Handed straight to the router, since Qt blocks normal input to a window under a modal
        // dialog. False means the key is left for others to handle.
        QKeyEvent ctrlK(QEvent::KeyPress, Qt::Key_K, Qt::ControlModifier);
        QVERIFY(!w.router->handleKeyPress(&ctrlK));
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QVERIFY(!w.router->handleKeyPress(&esc)); // the dialog takes its own Esc
        QCOMPARE(w.toggles, 0);
        QVERIFY(w.steps.isEmpty());
    }

    void hiddenWindowLeavesKeysAlone()
    {
        RouterWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.snapshot.detailOpen = true;
        // The handle is fetched while the window is visible, and the Esc is then sent directly to
        // it after hiding. The open detail would record a step if the router still reacted.
        QWindow *handle = w.windowHandle();
        w.hide();
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(handle, &esc);
        QVERIFY(w.steps.isEmpty());
    }
};

// Supplies main() with an application object and runs the private slots as tests. The moc output
// is included after it because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(TstKeyRouter)
#include "tst_key_router.moc"
