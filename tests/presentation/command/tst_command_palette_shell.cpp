#include "presentation/command/ulvo_command_palette.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/shell/adaptive_chat_shell.h"
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_theme.h"

#include "chat_fixture.h"
#include "temp_dir.h"

#include <QLineEdit>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;

namespace {

// The signed-in window over a seeded store, without a network.
struct Shell {
    ChatFixture fx;
    TempDir prefs;
    std::unique_ptr<AdaptiveChatShell> shell;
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
        for (const QChar ch : text)
            QTest::keyClick(window(), ch.toLatin1());
    }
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
        QCOMPARE(palette->field()->text(), "bob");
        QCOMPARE(palette->model().flat().value(0).id, "c:" + ChatSeed::bob());
        QTest::keyClick(h.window(), Qt::Key_Return);
        QVERIFY(!h.shell->palette());
        QVERIFY(
            h.fx.waitFor([](const ChatState &s) { return s.activeChatJid == ChatSeed::bob(); }));
        QTRY_VERIFY(!h.shell->paletteEntry());
    }

    // Esc closes the palette and nothing else; Ctrl+K again closes it too.
    void escClosesOnlyThePalette()
    {
        Shell h;
        QVERIFY(h.fx.open(ChatSeed::alice()));
        QVERIFY(h.openPalette());
        QTest::keyClick(h.window(), Qt::Key_Escape);
        QVERIFY(!h.shell->palette());
        QTest::qWait(20);
        QCOMPARE(h.fx.state().activeChatJid, std::optional<QString>(ChatSeed::alice()));
        QVERIFY(h.openPalette());
        QTest::keyClick(h.window(), Qt::Key_K, Qt::ControlModifier);
        QVERIFY(!h.shell->palette());
    }

    // An administrator finds "Create invite" with ">inv"; Enter raises the invite request.
    void administratorCreatesAnInvite()
    {
        Shell h;
        h.admin = true;
        h.shell->ensureAdminChecked();
        QTRY_VERIFY(h.shell->model().isAdmin);
        UlvoCommandPalette *palette = h.openPalette();
        QVERIFY(palette);
        h.type(">inv");
        QCOMPARE(palette->model().flat().size(), 1);
        QCOMPARE(palette->model().flat()[0].id, "a:invite");
        const int before = h.shell->model().inviteRequests;
        QTest::keyClick(h.window(), Qt::Key_Enter);
        QCOMPARE(h.shell->model().inviteRequests, before + 1);
        QVERIFY(!h.shell->palette());
    }
};

QTEST_MAIN(TstCommandPaletteShell)
#include "tst_command_palette_shell.moc"
