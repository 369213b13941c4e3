/*
 * Runs the command palette inside the signed-in window, with keys sent to the native window so
 * that the shell's own key handling is part of the test. Each test makes a Shell, which waits for
 * the seeded sessions, builds the chat shell over the fixture's bloc and shows it. openPalette()
 * then presses Ctrl+K and waits for the field to take the focus, which type() depends on. Results
 * are read from the shell, its model and the fixture's chat state; after a key that closes the
 * palette, tests ask the shell for it again and leave the old pointer alone.
 */
#include "presentation/command/ulvo_command_palette.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/shell/adaptive_chat_shell.h"
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_theme.h"

#include "chat_fixture.h"
#include "temp_dir.h"
#include "wait_task.h"

#include <QLineEdit>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;

namespace {

// The signed-in window over a seeded store, without a network.
struct Shell {
    // Members are destroyed in reverse order, so the shell goes before the preferences folder and
    // the fixture it was built on. Keep it declared after them.
    ChatFixture fx;
    TempDir prefs;
    std::unique_ptr<AdaptiveChatShell> shell;
    // Read when the admin probe runs, so a test may still set it after construction, before it
    // calls ensureAdminChecked().
    bool admin = false;

    Shell()
    {
        fx.waitForSessions();
        AdaptiveChatShellInputs in;
        in.dataDir = prefs.path();
        in.languagePref = "en";
        AdaptiveChatShellDeps deps;
        deps.bloc = &fx.bloc();
        deps.defaultHost = "morvex.test";
        // Captures this, so a Shell has to stay where it was built; the tests keep it as a local
        // variable.
        deps.adminProbe = [this]() -> QCoro::Task<bool> { co_return admin; };
        shell = std::make_unique<AdaptiveChatShell>(in, std::move(deps));
        shell->resize(1280, 800);
        shell->show();
        if (!QTest::qWaitForWindowExposed(shell.get()))
            qWarning("shell window not exposed");
    }
    QWindow *window() const { return shell->windowHandle(); }
    // Typed through the window, as real keys arrive.
    void type(const QString &text)
    {
        // toLatin1() gives 0 for characters outside Latin-1, so this helper suits plain names and
        // queries only.
        for (const QChar ch : text)
            QTest::keyClick(window(), ch.toLatin1());
    }
    // Returns null if the shortcut left no palette open, which is also the outcome when one was
    // open already, because Ctrl+K toggles it. The focus is waited for because keys typed earlier
    // would go to whatever widget has it then.
    UlvoCommandPalette *openPalette()
    {
        QTest::keyClick(window(), Qt::Key_K, Qt::ControlModifier);
        UlvoCommandPalette *p = shell->palette();
        if (p && !QTest::qWaitFor([p] { return p->field()->hasFocus(); }))
            qWarning("palette field not focused");
        return p;
    }
};

} // namespace

class TstCommandPaletteShell : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Set before the first Shell is built, so each window starts out with reduced motion,
        // English texts and the theme in place.
        Motion::setReducedSetting(true);
        AppLocalizations::setCurrent(lookupAppLocalizations("en"));
        ThemeController::instance().applyToApplication();
    }

    // Ctrl+K, a contact's name, Enter: that chat is open and the palette closed.
    void typeANameAndEnter()
    {
        Shell h;
        UlvoCommandPalette *palette = h.openPalette();
        QVERIFY(palette);
        QVERIFY(palette->isVisible());
        h.type("bob");
        // Shows that each key reached the palette's field and none was lost or taken by another
        // widget.
        QCOMPARE(palette->field()->text(), "bob");
        // Message hits of a shorter prefix may show until the search for the whole text answers.
        QTRY_COMPARE(palette->model().flat().value(0).id, "c:" + ChatSeed::bob());
        QTest::keyClick(h.window(), Qt::Key_Return);
        // palette() is null as soon as the key press returns, while paletteEntry() may last a
        // little longer and is therefore polled at the end.
        QVERIFY(!h.shell->palette());
        QVERIFY(
            h.fx.waitFor([](const ChatState &s) { return s.activeChatJid == ChatSeed::bob(); }));
        QTRY_VERIFY(!h.shell->paletteEntry());
    }

    // Esc closes the palette and nothing else; Ctrl+K again closes it too.
    void escClosesOnlyThePalette()
    {
        Shell h;
        // A chat is opened first so that an Esc passed on by the palette would have something to
        // close.
        QVERIFY(h.fx.open(ChatSeed::alice()));
        QVERIFY(h.openPalette());
        QTest::keyClick(h.window(), Qt::Key_Escape);
        QVERIFY(!h.shell->palette());
        // Gives a wrongly passed on Esc time to take effect before the state is compared.
        QTest::qWait(20);
        QCOMPARE(h.fx.state().activeChatJid, std::optional<QString>(ChatSeed::alice()));
        QVERIFY(h.openPalette());
        QTest::keyClick(h.window(), Qt::Key_K, Qt::ControlModifier);
        QVERIFY(!h.shell->palette());
    }

    // The second lines read as the contact list's: own messages with "You: ", nudges in words,
    // rooms in room wording.
    void secondLinesAreTheContactListPreviews_data()
    {
        QTest::addColumn<QString>("jid");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("last");
        QTest::addColumn<bool>("fromMe");
        QTest::addColumn<bool>("forwarded");
        // The query is the display name in lower case, so it finds the session by name whatever
        // its last message says.
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("detail");
        const QString erin = "erin@morvex.test";
        const QString room = "crew@conference.morvex.test";
        QTest::newRow("own text") << erin << "Erin"
                                  << "See you at six" << true << false << "erin"
                                  << "You: See you at six";
        QTest::newRow("peer text") << erin << "Erin"
                                   << "See you at six" << false << false << "erin"
                                   << "See you at six";
        // A last message of "*nudge*" is never shown as it stands: the wording depends on who sent
        // it and on whether the chat is a room.
        QTest::newRow("peer nudge") << erin << "Erin"
                                    << "*nudge*" << false << false << "erin"
                                    << "Erin nudged you";
        QTest::newRow("own nudge") << erin << "Erin"
                                   << "*nudge*" << true << false << "erin"
                                   << "You: sent a nudge";
        QTest::newRow("own forward") << erin << "Erin"
                                     << "the plan" << true << true << "erin"
                                     << "You: ↪ the plan";
        QTest::newRow("room nudge") << room << "Crew"
                                    << "*nudge*" << false << false << "crew"
                                    << "Crew nudged the chat";
        // An own forward in a room keeps the arrow but has no "You: " in front, unlike the same
        // message to Erin above.
        QTest::newRow("room own forward") << room << "Crew"
                                          << "the plan" << true << true << "crew"
                                          << "↪ the plan";
    }

    void secondLinesAreTheContactListPreviews()
    {
        QFETCH(QString, jid);
        QFETCH(QString, name);
        QFETCH(QString, last);
        QFETCH(bool, fromMe);
        QFETCH(bool, forwarded);
        QFETCH(QString, query);
        QFETCH(QString, detail);
        Shell h;
        ChatSession s;
        s.remoteJid = jid;
        s.displayName = name;
        s.lastActivityAt = ChatFixture::kDefaultNow;
        s.lastMessage = last;
        s.lastMessageFromMe = fromMe;
        s.lastMessageForwarded = forwarded;
        waitTask(h.fx.db().upsertSession(s));
        // The write goes to the store, and the session reaches the chat state some time later.
        // Opening the palette before that could leave it without the row this test looks for.
        QVERIFY(h.fx.waitFor([&](const ChatState &st) {
            return std::any_of(st.sessions.begin(), st.sessions.end(),
                               [&](const SessionPtr &p) { return p && p->remoteJid == jid; });
        }));
        UlvoCommandPalette *palette = h.openPalette();
        QVERIFY(palette);
        h.type(query);
        // Message hits of a shorter prefix may show until the search for the whole text answers.
        QTRY_VERIFY(palette->model().flat().value(0).id.endsWith(jid));
        QList<CmdkItem> items = palette->model().flat();
        // The wait above has seen a first row with this jid, so items[0] exists.
        QCOMPARE(items[0].detail, detail);
    }

    // An administrator finds "Create invite" with ">inv"; Enter raises the invite request.
    void administratorCreatesAnInvite()
    {
        Shell h;
        h.admin = true;
        h.shell->ensureAdminChecked();
        // The probe is a coroutine, so its answer is awaited before the palette opens; the invite
        // row is meant for administrators.
        QTRY_VERIFY(h.shell->model().isAdmin);
        UlvoCommandPalette *palette = h.openPalette();
        QVERIFY(palette);
        h.type(">inv");
        QCOMPARE(palette->model().flat().size(), 1);
        QCOMPARE(palette->model().flat()[0].id, "a:invite");
        // The model keeps a count of requests, so the check is for one more than before, not for a
        // fixed value.
        const int before = h.shell->model().inviteRequests;
        QTest::keyClick(h.window(), Qt::Key_Enter);
        QCOMPARE(h.shell->model().inviteRequests, before + 1);
        QVERIFY(!h.shell->palette());
    }
};

QTEST_MAIN(TstCommandPaletteShell)
#include "tst_command_palette_shell.moc"
