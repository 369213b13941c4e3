/*
 * Drives the real login screen and its dialogs with simulated keys and clicks, and checks what
 * they show and what they report. LoginShown builds a screen whose callbacks append to a shared
 * Calls record, so a test acts on widgets and then reads the record. Keys are sent to the window
 * and land in whichever widget has focus, so a test must wait for ready() before typing. The
 * current language is global state and is reset before each test. Dialogs are followed through
 * guarded pointers that turn null when the overlay is destroyed.
 */
#include "presentation/i18n/app_localizations.h"
#include "presentation/login_screen/login_card_widgets.h"
#include "presentation/login_screen/login_screen.h"
#include "presentation/login_screen/paste_invite_dialog.h"
#include "presentation/login_screen/recovery_backup_dialog.h"
#include "presentation/widgets/ulvo_modal.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <memory>

using namespace morvex;

namespace {

// What the screen has reported so far, in order of arrival. Tests check sizes as well as contents,
// so a callback fired twice is noticed.
struct Calls {
    QList<LoginRequest> logins;
    QList<RegisterRequest> registrations;
    QStringList pasted;
    QStringList languages;
    int cancels = 0;
};

// The lambdas capture the shared pointer by value, so the record lives as long as any callback
// does, even if the screen outlives the test's own copy.
LoginScreen::Callbacks recordInto(const std::shared_ptr<Calls> &calls)
{
    LoginScreen::Callbacks cb;
    cb.onLogin = [calls](const LoginRequest &r) { calls->logins << r; };
    cb.onRegister = [calls](const RegisterRequest &r) { calls->registrations << r; };
    cb.onPasteInvite = [calls](const QString &t) { calls->pasted << t; };
    cb.onSetLanguage = [calls](const QString &c) { calls->languages << c; };
    cb.onCancelInvite = [calls] { ++calls->cancels; };
    return cb;
}

// Typed key by key through the window, as a user types.
void typeThrough(QWindow *window, const QString &text)
{
    // toLatin1() gives 0 for a character outside Latin-1, so only Latin-1 text can be typed this
    // way.
    for (QChar ch : text)
        QTest::keyClick(window, ch.toLatin1());
}

// A shown, active login screen whose keys go through its window like a user's.
struct LoginShown {
    // Declared before the screen, so it is already built when the constructor body passes it to
    // recordInto().
    std::shared_ptr<Calls> calls = std::make_shared<Calls>();
    std::unique_ptr<LoginScreen> screen;

    // The default width is above the 768 px switch, so tests get the wide layout unless they ask
    // for another size.
    explicit LoginShown(QSize size = {1000, 900})
    {
        screen = std::make_unique<LoginScreen>(recordInto(calls), QStringLiteral("localhost"));
        screen->resize(size);
        screen->show();
        screen->activateWindow();
    }
    // Activation is asynchronous. Keys sent before the window is active may miss the focused
    // field, so tests check this first.
    bool ready() { return QTest::qWaitForWindowActive(screen.get()); }
    // Goes to the window and not to a widget, so focus and disabled states take effect as they do
    // for real input. The window handle exists only once the screen has been shown.
    void key(Qt::Key k) { QTest::keyClick(screen->windowHandle(), k); }
    // Typing adds to what the field already holds; nothing is cleared first.
    void type(QLineEdit *e, const QString &text)
    {
        e->setFocus(Qt::OtherFocusReason);
        typeThrough(screen->windowHandle(), text);
    }
    void enterIn(QLineEdit *e)
    {
        e->setFocus(Qt::OtherFocusReason);
        key(Qt::Key_Return);
    }
};

// Sends the click to the widget itself at its own centre, so the widget needs its final size,
// which means being shown and laid out.
void clickCentre(QWidget *w)
{
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

} // namespace

class TestLoginScreen : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs init() before each test function and each data row. Without it, the Ukrainian
    // set in languageLinks() would leak into later tests that compare English texts.
    void init() { AppLocalizations::setCurrent(lookupAppLocalizations(QStringLiteral("en"))); }

    void enterInEachFieldSignsIn()
    {
        LoginShown s;
        QVERIFY(s.ready());
        QVERIFY(s.screen->usernameEdit()->hasFocus()); // focused when the screen opens
        s.type(s.screen->usernameEdit(), QStringLiteral(" alice "));
        s.type(s.screen->passwordEdit(), QStringLiteral(" pw "));
        // Three Enter presses and one click make four submissions. Each must give the same
        // request: the name trimmed and completed with the host, the password with its blanks
        // kept.
        s.enterIn(s.screen->usernameEdit());
        s.enterIn(s.screen->passwordEdit());
        s.enterIn(s.screen->resourceEdit());
        clickCentre(s.screen->submitButton());
        QCOMPARE(s.calls->logins.size(), 4);
        for (const LoginRequest &r : std::as_const(s.calls->logins))
            QCOMPARE(r, (LoginRequest {"alice@localhost", " pw ", "localhost", std::nullopt}));
    }

    void recoveryCodeIsCapitalisedAndSentWhenTicked()
    {
        LoginShown s;
        QVERIFY(s.ready());
        s.type(s.screen->usernameEdit(), QStringLiteral("alice"));
        s.type(s.screen->passwordEdit(), QStringLiteral("pw"));
        QVERIFY(!s.screen->recoveryEdit()->isVisible());
        // Clicks near the left edge at mid-height instead of the centre, which would depend on how
        // wide the row is.
        QTest::mouseClick(s.screen->recoveryRow(), Qt::LeftButton, {},
                          QPoint(8, s.screen->recoveryRow()->height() / 2));
        QVERIFY(s.screen->useRecoveryCode());
        QVERIFY(s.screen->recoveryEdit()->isVisible());
        // Typed in lower case and expected in capitals with the inner blank kept, so "ab12 cd"
        // reads "AB12 CD" in the field and in the request.
        s.type(s.screen->recoveryEdit(), QStringLiteral("ab12 cd"));
        QCOMPARE(s.screen->recoveryEdit()->text(), QStringLiteral("AB12 CD"));
        s.key(Qt::Key_Return);
        QCOMPARE(s.calls->logins.size(), 1);
        QCOMPARE(s.calls->logins.at(0).recoveryCode, std::optional<QString>("AB12 CD"));
        // Unticked again, the typed code is not sent.
        QTest::mouseClick(s.screen->recoveryRow(), Qt::LeftButton, {},
                          QPoint(8, s.screen->recoveryRow()->height() / 2));
        // The fields are still filled, so this makes a second login. Index 1 is that one, and it
        // must carry no code although the text was typed before.
        s.enterIn(s.screen->passwordEdit());
        QCOMPARE(s.calls->logins.at(1).recoveryCode, std::nullopt);
    }

    void busyBlocksEnterAndClicks()
    {
        LoginShown s;
        QVERIFY(s.ready());
        s.type(s.screen->usernameEdit(), QStringLiteral("alice"));
        s.type(s.screen->passwordEdit(), QStringLiteral("pw"));
        // Busy is set from outside and lasts until setBusy(false); the test relies on that to try
        // several inputs in a row.
        s.screen->setBusy(true);
        QVERIFY(s.screen->submitButton()->busy());
        QCOMPARE(s.screen->submitButton()->text(), QStringLiteral("Connecting…"));
        for (QLineEdit *e :
             {s.screen->usernameEdit(), s.screen->passwordEdit(), s.screen->resourceEdit()})
            s.enterIn(e);
        clickCentre(s.screen->submitButton());
        clickCentre(s.screen->inviteButton());
        QVERIFY(!s.screen->inviteButton()->isEnabled());
        QVERIFY(s.calls->logins.isEmpty());
        QVERIFY(!s.screen->pasteDialog());
        // Registration while busy sends nothing either.
        s.screen->setInviteToken(QStringLiteral("Tok3n_abcdef"));
        // The confirmation equals the password, so the error seen after busy ends is about length
        // and not about a mismatch.
        s.type(s.screen->confirmEdit(), QStringLiteral("pw"));
        s.enterIn(s.screen->confirmEdit());
        QVERIFY(s.calls->registrations.isEmpty());
        QCOMPARE(s.screen->submitButton()->text(), QStringLiteral("Creating account…"));
        s.screen->setBusy(false);
        // The same click that was ignored while busy now reaches the form, which shows that busy
        // was what blocked it.
        clickCentre(s.screen->submitButton());
        QVERIFY(s.screen->shownError()); // "pw" is too short: a local check, nothing sent
        QVERIFY(s.calls->registrations.isEmpty());
    }

    void eyeShowsAndHidesBothPasswords()
    {
        LoginShown s;
        QVERIFY(s.ready());
        s.screen->setInviteToken(QStringLiteral("Tok3n_abcdef"));
        QCOMPARE(s.screen->passwordEdit()->echoMode(), QLineEdit::Password);
        QCOMPARE(s.screen->confirmEdit()->echoMode(), QLineEdit::Password);
        // One action governs both fields, so they must change together in both directions.
        s.screen->eyeAction()->trigger();
        QCOMPARE(s.screen->passwordEdit()->echoMode(), QLineEdit::Normal);
        QCOMPARE(s.screen->confirmEdit()->echoMode(), QLineEdit::Normal);
        QCOMPARE(s.screen->eyeAction()->toolTip(), QStringLiteral("Hide password"));
        s.screen->eyeAction()->trigger();
        QCOMPARE(s.screen->passwordEdit()->echoMode(), QLineEdit::Password);
        QCOMPARE(s.screen->confirmEdit()->echoMode(), QLineEdit::Password);
    }

    void modeSwitchKeepsWhatWasTyped()
    {
        LoginShown s;
        QVERIFY(s.ready());
        s.type(s.screen->usernameEdit(), QStringLiteral("neo"));
        s.type(s.screen->passwordEdit(), QStringLiteral("long enough"));
        s.screen->setInviteToken(QStringLiteral("Tok3n_abcdef"));
        QVERIFY(s.screen->registering());
        QVERIFY(s.screen->confirmEdit()->isVisible());
        QVERIFY(!s.screen->resourceEdit()->isVisible());
        QCOMPARE(s.screen->submitButton()->text(), QStringLiteral("Create account"));
        QCOMPARE(s.screen->inviteButton()->text(), QStringLiteral("Back to sign in"));
        // Differs from the password only in the case of the last letter, so the comparison must be
        // exact.
        s.type(s.screen->confirmEdit(), QStringLiteral("long enougH"));
        s.key(Qt::Key_Return);
        QCOMPARE(s.screen->shownError(), std::optional<QString>("Passwords do not match."));
        // The controller's error wins over the local one until it is cleared.
        s.screen->setErrorText(QStringLiteral("That username is taken."));
        QCOMPARE(s.screen->shownError(), std::optional<QString>("That username is taken."));
        s.screen->setErrorText(std::nullopt);
        QCOMPARE(s.screen->shownError(), std::optional<QString>("Passwords do not match."));
        // In registration mode the invite button is the way back, and clicking it reports a
        // cancel. The test then clears the token itself, as the owner of the callbacks would.
        clickCentre(s.screen->inviteButton());
        QCOMPARE(s.calls->cancels, 1);
        s.screen->setInviteToken(std::nullopt);
        QCOMPARE(s.screen->usernameEdit()->text(), QStringLiteral("neo"));
        QCOMPARE(s.screen->passwordEdit()->text(), QStringLiteral("long enough"));
        // A local error outlives the switch of mode; it goes only after the valid registration
        // below.
        QCOMPARE(s.screen->shownError(), std::optional<QString>("Passwords do not match."));
        // Back in registration, a valid form registers with the token.
        s.screen->setInviteToken(QStringLiteral("Tok3n_abcdef"));
        // setText() replaces the whole content, whereas typed keys would be added to any earlier
        // confirmation.
        s.screen->confirmEdit()->setText(QStringLiteral("long enough"));
        s.enterIn(s.screen->confirmEdit());
        QCOMPARE(s.calls->registrations.size(), 1);
        QCOMPARE(s.calls->registrations.at(0),
                 (RegisterRequest {"neo", "long enough", "Tok3n_abcdef"}));
        QVERIFY(!s.screen->shownError());
    }

    void foreignDomainIsRefusedOnTheScreen()
    {
        LoginShown s;
        QVERIFY(s.ready());
        s.type(s.screen->usernameEdit(), QStringLiteral("bob@elsewhere.example"));
        s.type(s.screen->passwordEdit(), QStringLiteral("pw"));
        // Focus is still in the password field after typing, so Enter submits from there.
        s.key(Qt::Key_Return);
        QVERIFY(s.calls->logins.isEmpty());
        QCOMPARE(s.screen->shownError(),
                 std::optional<QString>("Only accounts on localhost can sign in here."));
    }

    void sizesSwitchAt768()
    {
        // One pixel below the switch, so 767 is still narrow and 768 is already wide.
        LoginShown s({767, 900});
        QVERIFY(s.ready());
        QVERIFY(!s.screen->wideLayout());
        QCOMPARE(s.screen->usernameEdit()->font().pixelSize(), 16);
        s.screen->resize(768, 900);
        // Resizing a window may take effect only after events are processed, hence the retrying
        // check.
        QTRY_VERIFY(s.screen->wideLayout());
        QCOMPARE(s.screen->usernameEdit()->font().pixelSize(), 14);
        // The card stays at most 384 wide, and 20 px from the edges on a narrow window.
        QVERIFY(s.screen->card()->cardRect().width() <= 384.5);
        s.screen->resize(390, 844);
        QTRY_VERIFY(!s.screen->wideLayout());
        // The frame's geometry includes room for its shadow, which has to come off first. What
        // remains is 390 - 2 * 20 = 350.
        const QRect box = s.screen->card()->geometry().marginsRemoved(LoginCardFrame::shadowRoom());
        QCOMPARE(box.width(), 350);
    }

    void languageLinks()
    {
        LoginShown s;
        QVERIFY(s.ready());
        QVERIFY(s.screen->englishLink()->property("active").toBool());
        QVERIFY(!s.screen->russianLink()->property("active").toBool());
        AppLocalizations::setCurrent(lookupAppLocalizations(QStringLiteral("uk")));
        QEvent change(QEvent::LanguageChange);
        // sendEvent() delivers at once, so the links and texts can be checked straight away. With
        // Ukrainian current, neither link may be marked active.
        QApplication::sendEvent(s.screen.get(), &change);
        QVERIFY(!s.screen->englishLink()->property("active").toBool());
        QVERIFY(!s.screen->russianLink()->property("active").toBool());
        QCOMPARE(s.screen->submitButton()->text(), QStringLiteral("Увійти"));
        // Each click must report its language code once, and the record keeps them in click order.
        clickCentre(s.screen->russianLink());
        clickCentre(s.screen->englishLink());
        QCOMPARE(s.calls->languages, (QStringList {"ru", "en"}));
    }

    void pasteDialogOutcomes_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("how"); // enter, create, back, outside, escape
        QTest::addColumn<QStringList>("pasted");
        // The text is handed on with its outer blanks; the dialog does not trim it.
        QTest::newRow("enter") << " morvex://join?token=Abcdefgh1 "
                               << "enter" << QStringList {" morvex://join?token=Abcdefgh1 "};
        QTest::newRow("create") << "Abcdefgh1"
                                << "create" << QStringList {"Abcdefgh1"};
        // Blank text closes the dialog like the other rows but reports nothing.
        QTest::newRow("blank text") << "   "
                                    << "create" << QStringList {};
        QTest::newRow("back") << "Abcdefgh1"
                              << "back" << QStringList {};
        QTest::newRow("tap outside") << "Abcdefgh1"
                                     << "outside" << QStringList {};
        QTest::newRow("escape") << "Abcdefgh1"
                                << "escape" << QStringList {};
    }

    void pasteDialogOutcomes()
    {
        QFETCH(QString, typed);
        QFETCH(QString, how);
        QFETCH(QStringList, pasted);
        LoginShown s;
        QVERIFY(s.ready());
        clickCentre(s.screen->inviteButton());
        // A guarded pointer, because the overlay is destroyed when the dialog closes and a plain
        // pointer would dangle.
        QPointer<UlvoModalOverlay> overlay = s.screen->pasteDialog();
        QVERIFY(overlay && overlay->isOpen());
        auto *dialog = qobject_cast<PasteInviteDialog *>(overlay->content());
        QVERIFY(dialog);
        QVERIFY(dialog->field()->hasFocus());
        QCOMPARE(dialog->field()->placeholderText(), QStringLiteral("https://localhost/join/…"));
        // The screen behind takes no input while the dialog is open.
        QVERIFY(!s.screen->usernameEdit()->isEnabled());
        // Sent to the main window, not to the dialog: the text arrives only if the dialog's field
        // holds the focus there.
        typeThrough(s.screen->windowHandle(), typed);
        QCOMPARE(dialog->field()->text(), typed);
        if (how == QLatin1String("enter"))
            s.key(Qt::Key_Return);
        else if (how == QLatin1String("create"))
            clickCentre(dialog->createButton());
        else if (how == QLatin1String("back"))
            clickCentre(dialog->backButton());
        else if (how == QLatin1String("outside"))
            QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(3, 3));
        else
            s.key(Qt::Key_Escape);
        // Closing may finish later, so this runs the event loop until the overlay is gone. Only
        // then are the reports and the re-enabled fields checked.
        QTRY_VERIFY(!overlay);
        QCOMPARE(s.calls->pasted, pasted);
        QVERIFY(s.screen->usernameEdit()->isEnabled());
    }

    void recoveryDialogClosesOnlyWhenConfirmed()
    {
        QWidget window;
        window.resize(800, 700);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        const QString code = QStringLiteral("7KQ2MX3PH9TRWB4NC6FVJ8LD");
        // Opened on a plain widget, since this dialog needs a parent window but no login screen.
        QPointer<UlvoModalOverlay> overlay = RecoveryBackupDialog::open(&window, code);
        auto *dialog = qobject_cast<RecoveryBackupDialog *>(overlay->content());
        QVERIFY(dialog);
        QCOMPARE(dialog->codeLabel()->text(), code);
        QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
        QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(3, 3));
        // Gives any close queued by Escape or the outside click a chance to run. Without it, the
        // check below could pass too early.
        QCoreApplication::processEvents();
        QVERIFY(overlay && overlay->isOpen());

        // Emptied first, so the code found afterwards can only have come from the copy button.
        QGuiApplication::clipboard()->clear();
        clickCentre(dialog->copyButton());
        QCOMPARE(QGuiApplication::clipboard()->text(), code);
        QVERIFY(dialog->copied());
        QCOMPARE(dialog->copyButton()->text(), QStringLiteral("Copied!"));
        // A second click must leave the label as it is and not switch it back.
        clickCentre(dialog->copyButton());
        QCOMPARE(dialog->copyButton()->text(), QStringLiteral("Copied!"));
        // English in every language.
        QCOMPARE(dialog->savedButton()->text(), QStringLiteral("I saved it"));
        clickCentre(dialog->savedButton());
        QTRY_VERIFY(!overlay);
    }
};

// Widgets need a QApplication, which this macro creates.
QTEST_MAIN(TestLoginScreen)
#include "tst_login_screen.moc"
