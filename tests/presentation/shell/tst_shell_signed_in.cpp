// The shell over a real signed-in account: the test server, the account's store and its holder.

#include "presentation/shell/adaptive_chat_shell.h"
#include "presentation/shell/session_followers.h"

#include "data/network/stanza_builder.h"
#include "presentation/admin/admin_presenters.h"
#include "presentation/admin/admin_users_content.h"
#include "presentation/chat_bloc/chat_bloc.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/shell/ulvo_shell_views.h"
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_theme.h"

#include "live_rig.h"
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
        deps.adminPages = standardAdminPages(); // as the program makes them
        deps.settings = std::make_unique<SessionSettings>();
        followSessionSettings(*deps.settings, bloc.get(), nullptr);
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
        qRegisterMetaType<XmppEvent>();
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

    // Reading a peer's message sends the displayed marker only while read receipts are on in
    // the saved options.
    void readReceiptsSwitch_data()
    {
        QTest::addColumn<bool>("receipts");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }

    void readReceiptsSwitch()
    {
        QFETCH(bool, receipts);
        const ProsodyFixture server = ProsodyFixture::fromEnvironment();
        const QString user = server.createUser("shell").section('@', 0, 0);
        const QString peerJid = server.createUser("peer");
        SignedIn s;
        QVERIFY(s.signIn(server, user, ProsodyFixture::passwordFor(user + "@" + server.domain())));
        Account peer;
        QVERIFY(
            connectAccount(peer, peerJid, ProsodyFixture::passwordFor(peerJid), server.wssUrl()));
        QSignalSpy peerEvents(peer.service.get(), &XmppService::events);

        s.shell->go(UlvoShellView::settings);
        UlvoSettingsValues v = s.shell->model().shownSettings();
        v.readReceipts = receipts;
        s.shell->editSettings(v);
        s.shell->saveSettings();

        // The peer's copy of what it sends, then the message itself.
        ChatMessage sent;
        sent.chatJid = s.jid;
        sent.localId = "peer-1";
        sent.fromJid = peerJid;
        sent.toJid = s.jid;
        sent.body = "Read me";
        sent.isOutgoing = true;
        sent.timestamp = QDateTime::currentMSecsSinceEpoch();
        waitTask(peer.db->upsertMessage(sent));
        const StanzaBuilder builder {StanzaCrypto {}};
        const QString ownFull = s.acc.service->clientForTesting()->boundJid();
        const QString peerFull = peer.service->clientForTesting()->boundJid();
        QVERIFY(peer.service->clientForTesting()->sendRaw(
            builder.plainMessage(ownFull, "Read me", "peer-1")));
        QTRY_VERIFY_WITH_TIMEOUT(!waitTask(s.acc.db->getMessages(peerJid, 5)).isEmpty(), 10000);

        // Opening the chat reads it.
        s.bloc->dispatch(SelectChat {peerJid, std::nullopt, std::nullopt});
        QTRY_VERIFY_WITH_TIMEOUT(waitTask(s.acc.db->getMessages(peerJid, 5)).first().isRead, 10000);
        // A later message on the same stream arrives after any marker sent before it.
        QVERIFY(s.acc.service->clientForTesting()->sendRaw(
            builder.plainMessage(peerFull, "after", "own-after")));
        const auto arrived = [&](XmppEventType type, const QString &text) {
            for (const QList<QVariant> &args : peerEvents) {
                const XmppEvent e = args.at(0).value<XmppEvent>();
                if (e.type == type && (e.body == text || e.stanzaId == text || e.messageId == text))
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(arrived(XmppEventType::message, "after"), 10000);
        QCOMPARE(arrived(XmppEventType::displayed, "peer-1"), receipts);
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
        // The administrator's users tab lists the server's accounts, the user's own among them.
        const auto shown = [&]() -> UlvoAdminUsersContent * {
            auto *page = s.shell->findChild<UlvoAdminUsersContent *>();
            return page && page->isVisible() ? page : nullptr;
        };
        if (!admin) {
            QVERIFY(!shown());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(shown() && !shown()->presenter()->state().loading, 10000);
        const AdminUsersState &st = shown()->presenter()->state();
        QVERIFY2(!st.error, qPrintable(st.error.value_or(QString())));
        QVERIFY(std::any_of(st.rows.begin(), st.rows.end(),
                            [&](const AdminUserRow &r) { return r.username == user; }));
    }
};

QTEST_MAIN(TstShellSignedIn)
#include "tst_shell_signed_in.moc"
