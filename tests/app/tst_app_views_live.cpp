// Two windows of the program on the test server, watched the way their users see them: the
// contact list and the own-presence footer follow what happens at once, not after the view
// changes or the next sign-in.

#include "app/morvex_app.h"
#include "app_rig.h"
#include "build_paths.h"
#include "chat_fixture.h"
#include "data/network/features/morvex_push.h"
#include "data/network/session/xmpp_service.h"
#include "domain/jid_helpers.h"
#include "presentation/chat_bloc/chat_bloc.h"
#include "presentation/login_screen/login_card_widgets.h"
#include "presentation/login_screen/recovery_backup_dialog.h"
#include "presentation/roster/ulvo_conv_row.h"
#include "presentation/roster/ulvo_roster_footer.h"
#include "presentation/roster/ulvo_roster_panel.h"
#include "presentation/roster/ulvo_roster_tree.h"
#include "presentation/shell/adaptive_chat_shell.h"
#include "presentation/status/status_popup_route.h"
#include "presentation/status/ulvo_status_popups.h"
#include "presentation/widgets/ulvo_modal.h"
#include "prosody_fixture.h"
#include "wait_task.h"
#include "xmpp/client.h"

#include <QAbstractButton>
#include <QDir>
#include <QTest>

#include <algorithm>

using namespace morvex;
using namespace morvex::test;

namespace {

// One signed-in window: the root view over its own data folder and protected storage.
struct Window {
    TempDir data;
    std::shared_ptr<CountingSecretStore> secrets = std::make_shared<CountingSecretStore>();
    std::unique_ptr<MorvexApp> app;
    QString jid;

    AppController *controller() const { return app->controller(); }
    ChatBloc *bloc() const { return app->controller()->bloc(); }
    const ChatState &state() const { return bloc()->state(); }
    UlvoRosterPanel *roster() const { return app->shell() ? app->shell()->rosterPanel() : nullptr; }
};

// The row of a conversation as the user sees it: built, shown and not cut off by its group.
bool rowShown(const Window &w, const QString &jid)
{
    UlvoRosterPanel *panel = w.roster();
    UlvoConvRow *row = panel ? panel->rowFor(jid) : nullptr;
    if (!row || !row->isVisible())
        return false;
    return row->visibleRegion().boundingRect().height() == row->height();
}

// What the window shows where the widget is, drawn as the window draws it (through the effects
// of the widget's ancestors).
QImage onScreen(const Window &w, const QWidget *part, std::optional<QRect> rect = {})
{
    const QRect r = rect.value_or(QRect(part->mapTo(w.app.get(), QPoint(0, 0)), part->size()));
    return w.app->grab(r).toImage().convertToFormat(QImage::Format_RGB32);
}

QRect inWindow(const Window &w, const QWidget *part)
{
    return QRect(part->mapTo(w.app.get(), QPoint(0, 0)), part->size());
}

// Until the window shows something else than before where the widget is.
bool repaintedFrom(const Window &w, const QImage &before, const std::function<QWidget *()> &part,
                   std::optional<QRect> rect = {})
{
    return settle(
        [&] {
            QWidget *p = part();
            return p && onScreen(w, p, rect) != before;
        },
        3000);
}

} // namespace

class TestAppViewsLive : public QObject {
    Q_OBJECT
private:
    ProsodyFixture m_server;
    RecordingPushHost m_push;

    // Signs a fresh account in through the root view as the run command does, and puts its
    // recovery code away.
    std::unique_ptr<Window> signIn(const QString &prefix, int x)
    {
        auto w = std::make_unique<Window>();
        w->jid = m_server.createUser(prefix);
        AppControllerOptions o;
        o.dataDir = w->data.path();
        o.instanceProfile = prefix;
        o.defaultDomain = m_server.domain();
        o.secrets = w->secrets;
        const QUrl endpoint = m_server.wssUrl();
        o.configureClient = [endpoint](xmpp::Client &c) { c.setEndpoint(endpoint); };
        w->app = std::make_unique<MorvexApp>(std::move(o));
        // The run command's windows.
        w->app->resize(960, 760);
        w->app->move(x, 0);
        w->app->show();
        w->app->start();
        if (!settle([&] { return w->controller()->face() == AppFace::Login; }, 20000))
            return nullptr;
        waitTask(w->controller()->onLogin(w->jid, ProsodyFixture::passwordFor(w->jid),
                                          m_server.domain()));
        if (!settle([&] { return w->controller()->everConnected() && w->app->shell(); }, 30000))
            return nullptr;
        // A fresh account shows its recovery code once; the user saves it.
        if (!settle([&] { return w->app->recoveryDialog() != nullptr; }, 60000))
            return nullptr;
        auto *dialog = qobject_cast<RecoveryBackupDialog *>(w->app->recoveryDialog()->content());
        if (!dialog)
            return nullptr;
        QTest::mouseClick(dialog->savedButton(), Qt::LeftButton);
        if (!settle([&] { return w->app->recoveryDialog() == nullptr; }))
            return nullptr;
        return w;
    }

    // Alice starts a chat with bob the way the new-chat dialog does, and writes to him.
    static bool startChat(Window &from, Window &to, const QString &text)
    {
        from.bloc()->dispatch(CreateChat {to.jid, std::nullopt, std::nullopt, std::nullopt});
        if (!settle([&] { return from.state().activeChatJid == bareJid(to.jid); }, 10000))
            return false;
        from.bloc()->dispatch(SendMessage {text, bareJid(to.jid)});
        return settle(
            [&] {
                const SessionPtr s = to.state().sessionFor(bareJid(from.jid));
                return s && s->lastMessage == text;
            },
            60000);
    }

private slots:
    void initTestCase()
    {
        if (!useTestServer(&m_server))
            QSKIP("needs the test server");
        MorvexPush::resetForTesting();
        MorvexPush::setHost(&m_push);
    }

    void cleanupTestCase() { MorvexPush::resetForTesting(); }

    void init() { m_push.calls.clear(); }

    // A first message from an address that is not in the contact list: its row appears at
    // once under Unread with its count, and it is announced like any other.
    void strangersFirstMessageAppearsAtOnce()
    {
        auto alice = signIn(QStringLiteral("sa"), 0);
        QVERIFY(alice);
        // She is in a chat with someone else when the stranger writes.
        const QString friendJid = m_server.createUser(QStringLiteral("sf"));
        alice->bloc()->dispatch(CreateChat {friendJid, std::nullopt, std::nullopt, std::nullopt});
        QVERIFY(settle([&] { return alice->state().activeChatJid == bareJid(friendJid); }));
        QVERIFY(settle([&] { return rowShown(*alice, bareJid(friendJid)); }));
        spin(600);
        UlvoRosterTree *tree = alice->roster()->tree();
        const QRect list = inWindow(*alice, tree);
        const QImage before = onScreen(*alice, tree);

        LivePeer stranger(QStringLiteral("sx"));
        QVERIFY(stranger.start());
        const QString body = QStringLiteral("hi, we have not met yet");
        QVERIFY(stranger.service().clientForTesting()->sendRaw(
            QStringLiteral("<message to=\"%1\" type=\"chat\" id=\"x-1\"><body>%2</body>"
                           "<origin-id xmlns=\"urn:xmpp:sid:0\" id=\"x-1\"/></message>")
                .arg(alice->jid, body)));
        const QString peer = bareJid(stranger.jid);

        QVERIFY(settle(
            [&] {
                const SessionPtr s = alice->state().sessionFor(peer);
                return s && s->unreadCount == 1 && s->lastMessage == body;
            },
            20000));
        QVERIFY(settle([&] { return rowShown(*alice, peer); }, 5000));
        QVERIFY(tree->column(QStringLiteral("unread"))->rowFor(peer));
        QCOMPARE(tree->group(QStringLiteral("unread"))->count(), 1);
        QCOMPARE(alice->roster()->rowFor(peer)->model().badge, QStringLiteral("1"));
        // The window shows it, not only the list's widgets.
        QVERIFY(repaintedFrom(
            *alice, before, [&] { return tree; }, list));
        spin(400);
        const QString screens = morvex::test::besideProgram(MORVEX_SCREENS_DIR);
        QVERIFY(QDir().mkpath(screens));
        QVERIFY(
            alice->app->grab().save(screens + QStringLiteral("/app-stranger-alice-960x760.png")));
        QVERIFY(settle([&] { return !m_push.shownNotifications().isEmpty(); }, 5000));
        const QVariantMap shown = m_push.shownNotifications().constLast();
        QCOMPARE(shown.value(QStringLiteral("jid")).toString(), peer);
        QCOMPARE(shown.value(QStringLiteral("body")).toString(), body);
    }

    // Both lists show the other online from the first contact on, and each change of status,
    // extended status or message reaches the list and the own footer at once.
    void presenceAndPreviewsFollowAtOnce()
    {
        auto alice = signIn(QStringLiteral("pa"), 0);
        QVERIFY(alice);
        auto bob = signIn(QStringLiteral("pb"), 960);
        QVERIFY(bob);
        const QString a = bareJid(alice->jid);
        const QString b = bareJid(bob->jid);
        const QString text = QStringLiteral("a line bob will see, then not");
        QVERIFY(startChat(*alice, *bob, text));
        // Bob reads it: both windows have the chat open, as the users of the run command do.
        bob->bloc()->dispatch(SelectChat {a, std::nullopt, std::nullopt});
        QVERIFY(settle([&] { return bob->state().activeChatJid == a; }));

        // Online on both sides while both are signed in.
        QVERIFY(settle(
            [&] {
                const SessionPtr s = alice->state().sessionFor(b);
                return s && s->isOnline;
            },
            20000));
        QVERIFY(settle(
            [&] {
                const SessionPtr s = bob->state().sessionFor(a);
                return s && s->isOnline;
            },
            20000));
        QVERIFY(settle([&] { return rowShown(*bob, a); }, 5000));
        QCOMPARE(bob->roster()->rowFor(a)->model().statusLabel, QStringLiteral("Online"));
        const auto bobsRow = [&]() -> QWidget * { return bob->roster()->rowFor(a); };
        const QImage onlineRow = onScreen(*bob, bobsRow());

        // Alice picks "Do not disturb" from her footer's menu: the footer shows it at once, and
        // bob's list follows.
        UlvoRosterFooter *footer = alice->roster()->footer();
        QCOMPARE(footer->model().statusLabel, QStringLiteral("Set a status"));
        const QImage footerBefore = onScreen(*alice, footer->statusCard());
        StatusPopupRoute *route = footer->showStandardStatusPicker();
        QVERIFY(route);
        auto *menu = qobject_cast<UlvoStdStatusPopup *>(route->content());
        QVERIFY(menu);
        const auto &rows = menu->rows();
        const auto dnd = std::find_if(rows.begin(), rows.end(), [](QAbstractButton *r) {
            return r->accessibleName().contains(QStringLiteral("Do not disturb"));
        });
        QVERIFY(dnd != rows.end());
        QTest::mouseClick(*dnd, Qt::LeftButton);
        QVERIFY(settle([&] { return !StatusPopupRoute::topmost(footer); }));
        QCOMPARE(footer->model().statusLabel, QStringLiteral("Do not disturb"));
        QCOMPARE(footer->model().statusId, std::optional<QString>(QStringLiteral("dnd")));
        QVERIFY(repaintedFrom(*alice, footerBefore, [&] { return footer->statusCard(); }));
        QVERIFY(settle(
            [&] {
                const SessionPtr s = bob->state().sessionFor(a);
                return s && s->isOnline && s->standardId == QStringLiteral("dnd");
            },
            20000));
        QVERIFY(settle(
            [&] {
                UlvoConvRow *row = bob->roster()->rowFor(a);
                return row && row->model().statusLabel == QStringLiteral("Do not disturb");
            },
            5000));
        QVERIFY(repaintedFrom(*bob, onlineRow, bobsRow));

        // An extended status: the footer's second card shows its picture at once.
        const QString xstatus = QStringLiteral("status_038");
        const QImage xBefore = onScreen(*alice, footer->xStatusCard());
        alice->bloc()->dispatch(SetOwnPresence {QStringLiteral("dnd"), QStringLiteral("coffee"),
                                                false, xstatus, std::nullopt});
        QVERIFY(settle([&] { return footer->model().hasXStatus; }, 2000));
        QVERIFY(footer->model().xstatusPicture.has_value());
        QVERIFY(repaintedFrom(*alice, xBefore, [&] { return footer->xStatusCard(); }));
        QVERIFY(settle(
            [&] {
                const SessionPtr s = bob->state().sessionFor(a);
                return s && s->xstatusId == xstatus;
            },
            20000));

        // Alice takes her message back: bob's list no longer shows its text.
        QVERIFY(settle([&] {
            return std::any_of(alice->state().activeMessages.begin(),
                               alice->state().activeMessages.end(),
                               [&](const MessagePtr &m) { return m->body == text; });
        }));
        MessagePtr sent;
        for (const MessagePtr &m : alice->state().activeMessages)
            if (m->body == text)
                sent = m;
        const QImage rowBefore = onScreen(*bob, bobsRow());
        alice->bloc()->dispatch(DeleteMessage {sent});
        QVERIFY(settle(
            [&] {
                const SessionPtr s = bob->state().sessionFor(a);
                return s && s->lastMessage != text;
            },
            20000));
        QVERIFY(settle(
            [&] {
                UlvoConvRow *row = bob->roster()->rowFor(a);
                return row && !row->model().secondLine.contains(text);
            },
            5000));
        QVERIFY(repaintedFrom(*bob, rowBefore, bobsRow));
        const QString screens = morvex::test::besideProgram(MORVEX_SCREENS_DIR);
        QVERIFY(QDir().mkpath(screens));
        QVERIFY(
            alice->app->grab().save(screens + QStringLiteral("/app-presence-alice-960x760.png")));
        QVERIFY(bob->app->grab().save(screens + QStringLiteral("/app-presence-bob-960x760.png")));
    }
};

QTEST_MAIN(TestAppViewsLive)
#include "tst_app_views_live.moc"
