// The shell over a real signed-in account: the test server, the account's store and its holder.

#include "presentation/shell/adaptive_chat_shell.h"

#include "presentation/chat_bloc/chat_bloc.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/shell/ulvo_shell_views.h"
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_theme.h"

#include "../../data/network/service_fixture.h"
#include "prosody_fixture.h"

#include <QtTest>

using namespace morvex;
using namespace morvex::test;

namespace {

ChatMessage incomingFrom(const QString &peer, const QString &own, const QString &id, qint64 ts,
                         const QString &body)
{
    ChatMessage m;
    m.chatJid = peer;
    m.localId = id;
    m.stanzaId = "s-" + id;
    m.timestamp = ts;
    m.serverTimestamp = ts;
    m.fromJid = peer;
    m.toJid = own;
    m.deliveryStatus = 1;
    m.body = body;
    return m;
}

ChatSession sessionOf(const QString &peer, const QString &name, qint64 at, qint64 unread,
                      const QString &last)
{
    ChatSession s;
    s.remoteJid = peer;
    s.displayName = name;
    s.lastActivityAt = at;
    s.unreadCount = unread;
    s.lastMessage = last;
    return s;
}

// One signed-in account with two stored conversations, its holder and its shell.
struct SignedIn {
    Account acc;
    InMemorySecretStore presence;
    std::unique_ptr<ChatBloc> bloc;
    std::unique_ptr<AdaptiveChatShell> shell;
    QString jid;
    QString ana;
    QString ben;

    bool signIn(const ProsodyFixture &server, const QString &user, const QString &password)
    {
        jid = user + "@" + server.domain();
        ana = "ana@" + server.domain();
        ben = "ben@" + server.domain();
        ChatDatabase &db = acc.openStore(jid);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        ChatMessage fromAna = incomingFrom(ana, jid, "ana-1", now - 60'000, "Lunch at one?");
        ChatMessage fromBen = incomingFrom(ben, jid, "ben-1", now - 120'000, "Build is green");
        ChatSession withAna = sessionOf(ana, "Ana", now - 60'000, 2, "Lunch at one?");
        ChatSession withBen = sessionOf(ben, "Ben", now - 120'000, 1, "Build is green");
        waitTask(db.upsertMessage(fromAna));
        waitTask(db.upsertMessage(fromBen));
        waitTask(db.upsertSession(withAna));
        waitTask(db.upsertSession(withBen));
        if (!connectAccount(acc, jid, password, server.wssUrl()))
            return false;
        ChatBlocOptions o;
        o.presenceStorage = std::shared_ptr<SecretStore>(&presence, [](SecretStore *) {});
        bloc =
            std::make_unique<ChatBloc>(ChatBloc::FocusProbe {}, acc.db.get(), acc.service.get(), o);
        AdaptiveChatShellInputs in;
        in.dataDir = acc.dir.path();
        in.languagePref = "en";
        AdaptiveChatShellDeps deps;
        deps.bloc = bloc.get(); // the default probe: the operator's ping on this connection
        deps.defaultHost = server.domain();
        shell = std::make_unique<AdaptiveChatShell>(in, std::move(deps));
        shell->resize(1280, 800);
        shell->show();
        return QTest::qWaitForWindowExposed(shell.get());
    }

    ~SignedIn()
    {
        shell.reset();
        if (bloc)
            bloc->close();
        bloc.reset();
    }
};

} // namespace

class TstShellSignedIn : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        Motion::setReducedSetting(true);
        AppLocalizations::setCurrent(lookupAppLocalizations("en"));
        ThemeController::instance().applyToApplication();
        if (!ProsodyFixture::available())
            QSKIP("needs the Prosody fixture");
        QVERIFY(addTestCaToDefaultSslConfiguration(ProsodyFixture::fromEnvironment().caFile()));
    }

    // The shell shows the stored conversations, and Esc through the window closes the open chat.
    void conversationsAndEsc()
    {
        const ProsodyFixture server = ProsodyFixture::fromEnvironment();
        const QString user = server.createUser("shell").section('@', 0, 0);
        QVERIFY(!user.isEmpty());
        SignedIn s;
        QVERIFY(s.signIn(server, user, ProsodyFixture::passwordFor(user + "@" + server.domain())));

        QTRY_VERIFY_WITH_TIMEOUT(
            s.bloc->state().sessionFor(s.ana) && s.bloc->state().sessionFor(s.ben), 10000);
        QTRY_COMPARE(s.shell->badges().messages, 3);
        QCOMPARE(s.shell->badges().contacts, 2);
        QCOMPARE(s.shell->ownBareJid(), s.jid);
        QVERIFY(qobject_cast<UlvoEmptyChatHint *>(s.shell->mainContent()));

        s.bloc->dispatch(SelectChat {s.ana, std::nullopt, std::nullopt});
        QTRY_COMPARE(s.bloc->state().activeChatJid, std::optional<QString>(s.ana));
        QTRY_VERIFY(s.shell->detailOpen());
        QVERIFY(!qobject_cast<UlvoEmptyChatHint *>(s.shell->mainContent()));

        QTest::keyClick(s.shell->windowHandle(), Qt::Key_Escape);
        QTRY_VERIFY(!s.bloc->state().activeChatJid);
        QTRY_VERIFY(qobject_cast<UlvoEmptyChatHint *>(s.shell->mainContent()));
        // The conversations stay.
        QVERIFY(s.bloc->state().sessionFor(s.ben));
    }

    // The shell's own probe over the signed-in connection.
    void administratorProbe_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("admin");
        QTest::newRow("the server's administrator") << "admin" << true;
        QTest::newRow("an ordinary account") << "" << false;
    }

    void administratorProbe()
    {
        QFETCH(QString, user);
        QFETCH(bool, admin);
        const ProsodyFixture server = ProsodyFixture::fromEnvironment();
        if (user.isEmpty())
            user = server.createUser("shell").section('@', 0, 0);
        SignedIn s;
        QVERIFY(s.signIn(server, user, ProsodyFixture::passwordFor(user + "@" + server.domain())));
        // Probed once after the first frame; again on entering the options window.
        if (admin)
            QTRY_VERIFY_WITH_TIMEOUT(s.shell->model().isAdmin, 10000);
        s.shell->go(UlvoShellView::settings);
        QTRY_COMPARE_WITH_TIMEOUT(s.shell->runningTasks(), 0, 10000);
        QCOMPARE(s.shell->model().isAdmin, admin);
        s.shell->selectSettingsTab(UlvoSettingsTab::adminUsers);
        QCOMPARE(s.shell->model().settingsTab == UlvoSettingsTab::adminUsers, admin);
    }
};

QTEST_MAIN(TstShellSignedIn)
#include "tst_shell_signed_in.moc"
