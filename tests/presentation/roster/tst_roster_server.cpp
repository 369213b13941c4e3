// The contact list against the test server: the user directory behind the new-chat dialog, the
// own presence the footer sends, the retry link, and a message that moves a row between groups.

#include "data/network/stanza_builder.h"
#include "live_rig.h"
#include "manual_scheduler.h"
#include "presentation/roster/roster_host.h"
#include "presentation/roster/ulvo_new_chat_dialog.h"
#include "presentation/status/status_popup_route.h"
#include "presentation/status/ulvo_status_popups.h"
#include "presentation/theme/ulvo_theme.h"
#include "prosody_fixture.h"
#include "xmpp/stanza.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;

namespace {

// An account with its holder, as the signed-in window has it.
struct Stack {
    // Declared before the holder, so it is destroyed after it. The holder keeps raw pointers to
    // this account's database and service.
    Account account;
    // Lives in the stack and not in the holder, so a second holder made by restart() reads the
    // presence the first one stored.
    std::shared_ptr<InMemorySecretStore> presence = std::make_shared<InMemorySecretStore>();
    std::unique_ptr<ChatBloc> bloc;
    QString jid;

    // Needs account.make() to have run, because the service pointer is taken here. Assigning bloc
    // also destroys a previous holder, which restart() has closed by then.
    void makeBloc()
    {
        ChatBlocOptions o;
        o.presenceStorage = presence;
        bloc = std::make_unique<ChatBloc>(ChatBloc::FocusProbe {}, account.db.get(),
                                          account.service.get(), o);
    }
    // As the app does it: the holder first, then the connection.
    bool start(const QString &bare, const ProsodyFixture &fx)
    {
        jid = bare;
        XmppService &svc = account.make(bare, ProsodyFixture::passwordFor(bare), fx.wssUrl());
        makeBloc();
        // The spy is set up before connect(), otherwise a state emitted during the connection
        // would be missed by waitConnected().
        QSignalSpy states(&svc, &XmppService::state);
        waitTask(svc.connect());
        return waitConnected(svc, states);
    }
    // Signs in again over the same store and presence storage.
    bool restart(const ProsodyFixture &fx)
    {
        // Teardown runs from user to used: the holder is closed and destroyed while its service
        // still exists, then the service disconnects and goes. The account's store and the
        // presence storage stay, and start() builds a new service and holder over them.
        bloc->close();
        bloc.reset();
        waitTask(account.service->disconnect());
        account.service.reset();
        return start(jid, fx);
    }
    // Checks the holder's current state repeatedly while events are processed, for at most ms
    // milliseconds, and returns false on timeout. The predicate can run many times, so it should
    // only read.
    bool waitFor(const std::function<bool(const ChatState &)> &pred, int ms = 15000)
    {
        return QTest::qWaitFor([&] { return pred(bloc->state()); }, ms);
    }
    ~Stack()
    {
        // There is no holder if the test failed before start(). Otherwise it is closed and
        // destroyed here, before the members, and so the account behind it, are destroyed.
        if (bloc)
            bloc->close();
        bloc.reset();
    }
};

void addConversation(ChatDatabase &db, const QString &peer)
{
    ChatSession s;
    s.remoteJid = peer;
    // One minute in the past (60000 ms), so anything that arrives during the test is newer than
    // the stored conversation.
    s.lastActivityAt = QDateTime::currentMSecsSinceEpoch() - 60000;
    waitTask(db.upsertSession(s));
}

// The newest presence from a bare JID (any of its resources) that the client saw and pred accepts.
std::optional<xmpp::Presence> lastPresence(const QSignalSpy &spy, const QString &from,
                                           const std::function<bool(const xmpp::Presence &)> &pred)
{
    // The spy appends, so walking backwards meets the newest presence first. An older one is
    // returned if the newer ones fail pred.
    for (auto it = spy.crbegin(); it != spy.crend(); ++it) {
        const auto p = it->at(0).value<xmpp::Presence>();
        // The slash keeps a longer address from matching by prefix: for "a@host", "a@host/x"
        // matches but "a@hostel/x" doesn't.
        const bool fromThem = p.from() == from || p.from().startsWith(from + QLatin1Char('/'));
        if (fromThem && pred(p))
            return p;
    }
    return std::nullopt;
}

} // namespace

// All tests share one server fixture, and each creates its own accounts, so rosters and presences
// don't mix between them. Qt Test runs the slots in the order they are declared, which is what
// makes the retry test last.
class TstRosterServer : public QObject {
    Q_OBJECT
    ProsodyFixture fx;

private slots:
    // If the check here fails, Qt Test skips the test functions, so none of them runs without a
    // server.
    void initTestCase()
    {
        QVERIFY(useTestServer(&fx));
        ThemeController::instance().applyToApplication();
    }

    // "bo" finds the other account; picking it creates the conversation and asks for presence.
    void newChatFindsAndSubscribes()
    {
        const QString a = fx.createUser(QStringLiteral("rsa"));
        const QString b = fx.createUser(QStringLiteral("bob"));
        Stack sa;
        QVERIFY(sa.start(a, fx));
        Account accB;
        QVERIFY(connectAccount(accB, b, ProsodyFixture::passwordFor(b), fx.wssUrl()));
        // Watches the other account's incoming presences from before the chat is created, so the
        // subscription request can't slip past.
        QSignalSpy toB(accB.service->clientForTesting(), &xmpp::Client::presence);

        RosterHost host(sa.bloc.get(), {});
        host.resize(1280, 800);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // Two levels: the outer optional is empty until the dialog has finished, the inner one is
        // the dialog's answer and is empty when no address was chosen.
        std::optional<std::optional<QString>> answer;
        // A named lambda, because a coroutine reaches its captures through the lambda object. A
        // temporary one would be gone when the coroutine resumes.
        auto run = [&]() -> QCoro::Task<void> {
            answer = co_await showUlvoNewChatDialog(&host, sa.account.service.get());
        };
        // The coroutine runs at once up to its first suspension, so the dialog can be looked up on
        // the next line without waiting.
        auto task = run();
        auto *dialog = host.findChild<UlvoNewChatDialog *>();
        QVERIFY(dialog);
        QTest::keyClicks(dialog->field(), QStringLiteral("bo"));
        QWidget *row = nullptr;
        // The results arrive later, so the rows are read afresh on each attempt. A row is
        // recognised by its tooltip, which must equal the full address.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (QWidget *r : dialog->resultRows())
                    if (r->toolTip() == b)
                        row = r;
                return row != nullptr;
            }(),
            10000);
        QTest::mouseClick(row, Qt::LeftButton);
        QTRY_VERIFY(answer.has_value());
        // A dismissed dialog would give an empty string here and fail the comparison, so the
        // double dereference below is reached only with an address.
        QCOMPARE(answer->value_or(QString()), b);
        // The shell's part: a non-empty answer starts the chat.
        sa.bloc->dispatch(CreateChat {**answer, std::nullopt, std::nullopt, std::nullopt});
        QVERIFY(sa.waitFor([&](const ChatState &s) { return bool(s.sessionFor(b)); }));
        QTRY_VERIFY_WITH_TIMEOUT(host.panel()->rowFor(b), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(lastPresence(toB, a,
                                              [](const xmpp::Presence &p) {
                                                  return p.typeAttribute() ==
                                                      QLatin1String("subscribe");
                                              })
                                     .has_value(),
                                 10000);
    }

    // The menus send complete presences; the peer sees them; a new holder restores them.
    void presenceReachesPeer()
    {
        const QString a = fx.createUser(QStringLiteral("rpa"));
        const QString b = fx.createUser(QStringLiteral("rpb"));
        Stack sa;
        // Both sides have the conversation in their store before signing in, so neither has to
        // create a chat first.
        addConversation(sa.account.openStore(a), b);
        QVERIFY(sa.start(a, fx));
        Stack sb;
        addConversation(sb.account.openStore(b), a);
        QVERIFY(sb.start(b, fx));
        QSignalSpy seen(sb.account.service->clientForTesting(), &xmpp::Client::presence);
        // Subscribed both ways: each sees the other online.
        QVERIFY(sb.waitFor([&](const ChatState &s) {
            const auto row = s.sessionFor(a);
            return row && row->isOnline;
        }));

        // Held by pointer so that it can be destroyed before restart(), which replaces the holder
        // it shows.
        auto host = std::make_unique<RosterHost>(sa.bloc.get(), RosterHost::Options {});
        host->resize(1280, 800);
        host->show();
        QVERIFY(QTest::qWaitForWindowExposed(host.get()));
        UlvoRosterFooter *footer = host->panel()->footer();

        StatusPopupRoute *route = footer->showStandardStatusPicker();
        QVERIFY(route);
        QTest::mouseClick(route->findChild<UlvoStdStatusPopup *>()->rows().at(2), Qt::LeftButton);
        auto standard = [](const xmpp::Presence &p) {
            return p.extension(QStringLiteral("standard"), QStringLiteral("morvex:standard"))
                .attribute(QStringLiteral("show"));
        };
        // The choice must arrive in both forms in one presence: the standard show element and the
        // app's own extension.
        QTRY_VERIFY_WITH_TIMEOUT(lastPresence(seen, a,
                                              [&](const xmpp::Presence &p) {
                                                  return p.show() == QLatin1String("away") &&
                                                      standard(p) == QLatin1String("away");
                                              })
                                     .has_value(),
                                 10000);

        route = footer->showXStatusPicker();
        auto *picker = route->findChild<UlvoXStatusPopup *>();
        QTest::mouseClick(picker->cells().at(24), Qt::LeftButton); // status_038
        QTest::keyClicks(picker->titleEdit(), QStringLiteral("Coffee break"));
        QTest::mouseClick(picker->okButton(), Qt::LeftButton);
        auto xstatus = [](const xmpp::Presence &p) {
            return p.extension(QStringLiteral("xstatus"), QStringLiteral("morvex:xstatus"))
                .attribute(QStringLiteral("id"));
        };
        // One stanza must carry the new icon, its title as the status text and the earlier "away".
        // If the picker sent only its own part, the last condition would fail.
        QTRY_VERIFY_WITH_TIMEOUT(lastPresence(seen, a,
                                              [&](const xmpp::Presence &p) {
                                                  return xstatus(p) ==
                                                      QLatin1String("status_038") &&
                                                      p.status() == QLatin1String("Coffee break") &&
                                                      standard(p) == QLatin1String("away");
                                              })
                                     .has_value(),
                                 10000);
        // The peer's conversation row shows it too.
        QVERIFY(sb.waitFor([&](const ChatState &s) {
            const auto row = s.sessionFor(a);
            return row && row->xstatusId == QStringLiteral("status_038");
        }));

        // Reset: the extended status is gone from the next presence, the standard one stays.
        const qsizetype before = seen.size();
        route = footer->showXStatusPicker();
        QTest::mouseClick(route->findChild<UlvoXStatusPopup *>()->resetButton(), Qt::LeftButton);
        // The size check comes first, so a presence from before the reset can't satisfy the wait
        // alone. The dereference relies on the spy keeping the earlier "away" presences, so there
        // is a match to find.
        QTRY_VERIFY_WITH_TIMEOUT(seen.size() > before &&
                                     lastPresence(seen, a,
                                                  [&](const xmpp::Presence &p) {
                                                      return standard(p) == QLatin1String("away");
                                                  })
                                         ->status()
                                         .isEmpty(),
                                 10000);
        // The predicate accepts everything, so this is the newest presence from the peer, whatever
        // it holds.
        const auto last = lastPresence(seen, a, [](const xmpp::Presence &) { return true; });
        QVERIFY(xstatus(*last).isEmpty());
        QVERIFY(sb.waitFor([&](const ChatState &s) {
            const auto row = s.sessionFor(a);
            return row && !row->xstatusId;
        }));

        // Signed in again: the footer shows the restored presence.
        host.reset();
        // The widget is gone by now, so nothing on screen points at the holder that restart()
        // destroys.
        QVERIFY(sa.restart(fx));
        QVERIFY(sa.waitFor([](const ChatState &s) {
            return s.ownPresence && s.ownPresence->standardId == QStringLiteral("away");
        }));
        // A new widget over the new holder, so the label can come only from the restored state,
        // not from what the earlier footer showed.
        RosterHost again(sa.bloc.get(), {});
        again.resize(1280, 800);
        again.show();
        QCOMPARE(again.panel()->footer()->model().statusLabel, QStringLiteral("Away"));
        QCOMPARE(again.panel()->footer()->model().xstatusTooltip,
                 QStringLiteral("X-status: not set"));
    }

    // A message from the peer while the chat is closed: "Unread" with "1"; opened: "Friends".
    void messageMovesRow()
    {
        const QString a = fx.createUser(QStringLiteral("rma"));
        const QString b = fx.createUser(QStringLiteral("rmb"));
        Stack sa;
        addConversation(sa.account.openStore(a), b);
        QVERIFY(sa.start(a, fx));
        // The sender needs no holder or window, only a connected client to send one raw message.
        Account accB;
        QVERIFY(connectAccount(accB, b, ProsodyFixture::passwordFor(b), fx.wssUrl()));
        RosterHost host(sa.bloc.get(), {});
        host.resize(1280, 800);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        UlvoRosterTree *tree = host.panel()->tree();
        // The starting point: the row has to be in "friends" first, otherwise the later checks
        // wouldn't show a move.
        QTRY_VERIFY_WITH_TIMEOUT(tree->column("friends")->rowFor(b), 10000);

        const StanzaBuilder builder {StanzaCrypto {}};
        QVERIFY(accB.service->clientForTesting()->sendRaw(
            builder.plainMessage(sa.account.service->clientForTesting()->boundJid(),
                                 QStringLiteral("ping"), QStringLiteral("rm-1"))));
        // The row is looked up again in each check instead of being kept, because a change of
        // group may replace the widget.
        QTRY_VERIFY_WITH_TIMEOUT(tree->column("unread")->rowFor(b), 15000);
        QCOMPARE(tree->column("unread")->rowFor(b)->model().badge, QStringLiteral("1"));
        QCOMPARE(tree->column("unread")->rowFor(b)->model().secondLine, QStringLiteral("ping"));
        // Moved, not copied: the row must not remain in its old group.
        QVERIFY(!tree->column("friends")->rowFor(b));

        // The click opens the chat, which marks it read. The row then returns to "friends" with no
        // badge and is selected.
        QTest::mouseClick(tree->column("unread")->rowFor(b), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(tree->column("friends")->rowFor(b), 15000);
        QVERIFY(!tree->column("unread")->rowFor(b));
        QVERIFY(tree->column("friends")->rowFor(b)->model().badge.isEmpty());
        QVERIFY(tree->column("friends")->rowFor(b)->model().selected);
    }

    // The server is down at sign-in: the retry link; up again and the link pressed: connected.
    // Runs last: it stops and starts the group's server.
    void zRetryLink()
    {
        // The account has to be created while the server is still running.
        const QString a = fx.createUser(QStringLiteral("rra"));
        QVERIFY(fx.stop());
        // The service's own back-off waits on this clock, so only the link reconnects.
        ManualScheduler clock;
        // Declared after the clock and before the holder and the widget. Locals are destroyed in
        // reverse, so each object outlives those that point to it.
        Account acc;
        XmppService &svc = acc.make(a, ProsodyFixture::passwordFor(a), fx.wssUrl(), &clock);
        ChatBlocOptions options;
        options.presenceStorage = std::make_shared<InMemorySecretStore>();
        ChatBloc bloc({}, acc.db.get(), &svc, options);
        RosterHost host(&bloc, {});
        // The frame's two flags, from the service's states as the app's root view sets them,
        // except that the service's own back-off ("reconnecting" at once after a failure) leaves
        // the error up until the link is pressed.
        bool everConnected = false;
        // The host is the context object, so the connection ends with it.
        QObject::connect(&svc, &XmppService::state, &host, [&](const XmppEvent &e) {
            if (e.type == XmppEventType::connected) {
                everConnected = true;
                host.connecting = false;
                host.connectError.reset();
            } else if (e.type == XmppEventType::reconnecting) {
                // With the error up, this event changes nothing. After a failed first attempt
                // "disconnected" sets the error and "reconnecting" follows, and without this check
                // the spinner would replace the link.
                if (!host.connectError)
                    host.connecting = true;
            } else if (e.type == XmppEventType::disconnected) {
                host.connecting = false;
                // Only a failure before the first successful connection counts as an error. A
                // later drop just clears the connecting flag.
                if (!everConnected)
                    host.connectError = QStringLiteral("Couldn't reach the server");
            }
            // The flags are plain fields, so a rebuild is needed before the footer shows them.
            host.rebuild();
        });
        host.connecting = true;
        host.rebuild();
        host.resize(1280, 800);
        host.show();
        // Checked before connect() is called, so it tests the flag alone and not an event.
        QVERIFY(host.panel()->footer()->spinner()->isVisible());
        waitTask(svc.connect());
        UlvoRosterFooter *footer = host.panel()->footer();
        QTRY_VERIFY_WITH_TIMEOUT(footer->retryLink()->isVisible(), 20000);
        QCOMPARE(footer->retryLink()->text(), QStringLiteral("Couldn't reach the server — retry"));

        QVERIFY(fx.restart());
        // The link is the frame's retry: connecting again, the error cleared.
        QObject::connect(footer->retryLink(), &QAbstractButton::clicked, &host, [&] {
            // The flags change before the retry starts. With the error still set, a "reconnecting"
            // event from the new attempt would be ignored.
            host.connecting = true;
            host.connectError.reset();
            host.rebuild();
            svc.retryConnect();
        });
        QTest::mouseClick(footer->retryLink(), Qt::LeftButton);
        // The session and the event are waited for separately, since the flags checked below are
        // changed by the event handler.
        QTRY_VERIFY_WITH_TIMEOUT(svc.sessionReady(), 20000);
        QTRY_VERIFY(everConnected);
        QVERIFY(!footer->retryLink()->isVisible());
        QVERIFY(!footer->spinner()->isVisible());
        // Closed while the service and the database still exist, in the same order as the Stack
        // destructor.
        bloc.close();
    }
};

// Creates the application object that the widgets need and runs the slots. The moc include below
// is required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TstRosterServer)
#include "tst_roster_server.moc"
