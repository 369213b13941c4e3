// ChatBloc over a real seeded store: the conversation list, opening a chat, publication.

#include "chat_fixture.h"
#include "manual_scheduler.h"
#include "presentation/chat_bloc/chat_bloc_rules.h"
#include "wait_task.h"

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;

namespace {

QStringList jidsOf(const QList<SessionPtr> &sessions)
{
    QStringList out;
    for (const SessionPtr &s : sessions)
        out << s->remoteJid;
    return out;
}

XmppEvent messageEvent(const QString &peer, const QString &body)
{
    XmppEvent e;
    e.type = XmppEventType::message;
    e.peer = peer;
    e.body = body;
    e.stanzaId = QStringLiteral("st-1");
    e.originId = QStringLiteral("or-1");
    return e;
}

// A focus answer the test sets: focused, unfocused, none, or a failing probe.
struct Focus {
    enum Answer { focused, unfocused, none, fails } answer = focused;
    ChatBloc::FocusProbe probe()
    {
        return [this]() -> QCoro::Task<std::optional<bool>> {
            if (answer == fails)
                throw std::runtime_error("probe failed");
            if (answer == none)
                co_return std::nullopt;
            co_return answer == focused;
        };
    }
};

} // namespace

class TestChatBloc : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The own chat comes first whatever its activity, a deletion marker hides a conversation the
    // store still holds, and the account's JID is known before the list.
    void hydratesTheVisibleConversations()
    {
        ChatFixture fx;
        QCOMPARE(fx.state().ownJid.value_or(QString()), ChatSeed::own());
        QVERIFY(fx.waitForSessions());
        const QStringList jids = jidsOf(fx.state().sessions);
        QCOMPARE(jids.first(), ChatSeed::own());
        QVERIFY(!jids.contains(ChatSeed::dave()));
        QCOMPARE(jids,
                 QStringList({ChatSeed::own(), ChatSeed::alice(), ChatSeed::carol(),
                              ChatSeed::group(), ChatSeed::bob()}));
        QVERIFY(waitTask(fx.db().getSession(ChatSeed::dave())).has_value());
        QVERIFY(!fx.state().isLoading);
    }

    void opensAChatWithItsNewestPage()
    {
        ChatFixture fx;
        QVERIFY(fx.waitForSessions());
        const qint64 contentBefore = fx.state().contentEpoch;
        QVERIFY(fx.open(ChatSeed::alice()));
        const ChatState &s = fx.state();
        QCOMPARE(s.activeMessages.size(), 50);
        QCOMPARE(s.activeMessages.first()->localId, ChatSeed::aliceLocalId(59));
        QCOMPARE(s.activeMessages.last()->localId, ChatSeed::aliceLocalId(10));
        QCOMPARE(s.unreadBannerCount, qint64(2));
        QVERIFY(s.contentEpoch >= contentBefore + 2);
        QVERIFY(!fx.bloc().localExhaustedForTesting());
        QVERIFY(fx.bloc().canLoadOlderHistory());
    }

    // A receiver that publishes from inside its slot does not overtake the state it was given:
    // every receiver sees the states in publication order.
    void publicationIsNotReentrant()
    {
        ChatFixture fx;
        QVERIFY(fx.waitForSessions());
        QList<qint64> first, second;
        QObject::connect(&fx.bloc(), &ChatBloc::stateChanged, &fx.bloc(),
                         [&](const ChatState &s, const ChatState &previous) {
                             first << s.scrollToEpoch;
                             QVERIFY(previous.scrollToEpoch <= s.scrollToEpoch);
                             if (s.composerSeed && s.scrollToEpoch == 0)
                                 fx.bloc().dispatch(ClearComposerSeed {});
                         });
        QObject::connect(&fx.bloc(), &ChatBloc::stateChanged, &fx.bloc(),
                         [&](const ChatState &s) { second << (s.composerSeed ? 1 : 0); });
        fx.bloc().dispatch(SelectChat {ChatSeed::bob(), QStringLiteral("hello"), std::nullopt});
        QVERIFY(fx.waitFor([](const ChatState &s) { return s.activeChatJid && !s.composerSeed; }));
        // The second receiver saw the seed before it saw it cleared.
        QVERIFY(second.indexOf(1) >= 0);
        QVERIFY(second.indexOf(1) < second.lastIndexOf(0));
    }

    void closeStopsPublishing()
    {
        ChatFixture fx;
        QVERIFY(fx.waitForSessions());
        // The opening publishes its first state at once; its first page comes later.
        fx.bloc().dispatch(SelectChat {ChatSeed::alice(), std::nullopt, std::nullopt});
        fx.bloc().close();
        QSignalSpy published(&fx.bloc(), &ChatBloc::stateChanged);
        QTest::qWait(300);
        QCOMPARE(published.size(), 0);
        fx.bloc().dispatch(CancelReply {});
        QCOMPARE(published.size(), 0);
    }

    // Through the watch too: a marker set later hides the conversation at the next delivery, and
    // the own chat stays first however old its activity.
    void watchKeepsOwnChatFirstAndMarkersHidden()
    {
        ChatFixture fx;
        QVERIFY(fx.waitForSessions());
        waitTask(
            fx.db().markConversationDeleted(ChatSeed::carol(), fx.options().now, std::nullopt));
        waitTask(fx.db().bumpSessionActivity(ChatSeed::bob(), fx.options().now + 60'000));
        QVERIFY(fx.waitFor([](const ChatState &s) {
            return s.sessions.size() == 4 && s.sessions.at(1)->remoteJid == ChatSeed::bob();
        }));
        QCOMPARE(
            jidsOf(fx.state().sessions),
            QStringList({ChatSeed::own(), ChatSeed::bob(), ChatSeed::alice(), ChatSeed::group()}));
        // A new conversation appears through the watch, after the own chat.
        ChatSession eve;
        eve.remoteJid = QStringLiteral("eve@morvex.test");
        eve.lastActivityAt = fx.options().now + 120'000;
        waitTask(fx.db().upsertSession(eve));
        QVERIFY(fx.waitFor([](const ChatState &s) { return s.sessions.size() == 5; }));
        QCOMPARE(fx.state().sessions.at(0)->remoteJid, ChatSeed::own());
        QCOMPARE(fx.state().sessions.at(1)->remoteJid, QStringLiteral("eve@morvex.test"));
    }

    // An unchanged conversation keeps its object, so views that compare identities do not
    // redraw it.
    void unchangedConversationsKeepTheirObjects()
    {
        ChatFixture fx;
        QVERIFY(fx.waitForSessions());
        const ChatState before = fx.state();
        const qint64 bumped = fx.options().now - 3'600'000;
        waitTask(fx.db().bumpSessionActivity(ChatSeed::bob(), bumped));
        // The list the bump produced, not an earlier delivery of the unchanged one.
        QVERIFY(fx.waitFor([&](const ChatState &s) {
            const SessionPtr bob = s.sessionFor(ChatSeed::bob());
            return bob && bob->lastActivityAt == bumped;
        }));
        const ChatState &after = fx.state();
        QVERIFY(after.sessionFor(ChatSeed::alice()) == before.sessionFor(ChatSeed::alice()));
        QVERIFY(after.sessionFor(ChatSeed::bob()) != before.sessionFor(ChatSeed::bob()));
    }

    // During an archive sync the list is published once per 120 ms of quiet, at once when the
    // sync ends, and outside a sync at every delivery.
    void rosterDebounceDuringSync()
    {
        ManualScheduler clock;
        ChatFixture::Options o;
        o.scheduler = &clock;
        ChatFixture fx(o);
        QVERIFY(fx.waitForSessions());
        fx.xmpp().beginArchiveSyncForTesting();
        QTest::qWait(20);
        QList<qint64> bobActivity;
        QObject::connect(&fx.bloc(), &ChatBloc::stateChanged, &fx.bloc(),
                         [&](const ChatState &s, const ChatState &previous) {
                             if (s.rosterEpoch > previous.rosterEpoch)
                                 bobActivity << s.sessionFor(ChatSeed::bob())->lastActivityAt;
                         });
        const qint64 t0 = fx.options().now;
        for (int i = 0; i < 3; ++i) {
            waitTask(fx.db().bumpSessionActivity(ChatSeed::bob(), t0 + i));
            QTRY_COMPARE(clock.nextDelay(), qint64(120)); // the delivery armed the debounce
            if (i < 2)
                clock.advance(50);
        }
        QTest::qWait(50);
        QVERIFY(bobActivity.isEmpty());
        clock.advance(119);
        QTest::qWait(50);
        QVERIFY(bobActivity.isEmpty());
        clock.advance(1);
        QTRY_COMPARE(bobActivity.size(), 1);
        QCOMPARE(bobActivity.first(), t0 + 2);

        // The end of the sync publishes what is held at once.
        waitTask(fx.db().bumpSessionActivity(ChatSeed::bob(), t0 + 10));
        QTRY_COMPARE(clock.nextDelay(), qint64(120));
        waitTask(fx.xmpp().endArchiveSyncForTesting());
        QTRY_COMPARE(bobActivity.size(), 2);
        QCOMPARE(bobActivity.last(), t0 + 10);
        QCOMPARE(clock.pendingCount(), 0);

        // Outside a sync every delivery is published at once.
        waitTask(fx.db().bumpSessionActivity(ChatSeed::bob(), t0 + 20));
        QTRY_COMPARE(bobActivity.size(), 3);
        waitTask(fx.db().bumpSessionActivity(ChatSeed::bob(), t0 + 30));
        QTRY_COMPARE(bobActivity.size(), 4);
        QCOMPARE(clock.pendingCount(), 0);
    }

    void notificationsAndNudges_data()
    {
        QTest::addColumn<QString>("open"); // "" none
        QTest::addColumn<int>("focus");
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("flags"); // 1 outgoing, 2 archive, 4 edit, 8 background sync
        QTest::addColumn<int>("notified");
        QTest::addColumn<int>("nudgeSignal");
        QTest::addColumn<int>("nudgeViewport");
        const QString a = ChatSeed::alice(), b = ChatSeed::bob(), text = QStringLiteral("hi");
        const QString nudge = QStringLiteral(" *NUDGE* ");
        QTest::newRow("other chat open")
            << b << int(Focus::focused) << a << text << 0 << 1 << 0 << 0;
        QTest::newRow("no chat open") << "" << int(Focus::focused) << a << text << 0 << 1 << 0 << 0;
        QTest::newRow("open and focused")
            << a << int(Focus::focused) << a << text << 0 << 0 << 0 << 0;
        QTest::newRow("open, minimised")
            << a << int(Focus::unfocused) << a << text << 0 << 1 << 0 << 0;
        QTest::newRow("open, no answer") << a << int(Focus::none) << a << text << 0 << 0 << 0 << 0;
        QTest::newRow("open, probe fails")
            << a << int(Focus::fails) << a << text << 0 << 0 << 0 << 0;
        QTest::newRow("own copy") << b << int(Focus::focused) << a << text << 1 << 0 << 0 << 0;
        QTest::newRow("from the archive")
            << b << int(Focus::focused) << a << text << 2 << 0 << 0 << 0;
        QTest::newRow("an edit") << b << int(Focus::focused) << a << text << 4 << 0 << 0 << 0;
        QTest::newRow("background sync")
            << b << int(Focus::focused) << a << text << 8 << 0 << 0 << 0;
        QTest::newRow("nudge, open chat")
            << a << int(Focus::focused) << a << nudge << 0 << 0 << 1 << 1;
        QTest::newRow("nudge, other chat")
            << b << int(Focus::focused) << a << nudge << 0 << 0 << 1 << 0;
        QTest::newRow("nudge, unfocused")
            << a << int(Focus::unfocused) << a << nudge << 0 << 0 << 1 << 1;
        QTest::newRow("archived nudge")
            << a << int(Focus::focused) << a << nudge << 2 << 0 << 0 << 0;
        QTest::newRow("own nudge") << a << int(Focus::focused) << a << nudge << 1 << 0 << 0 << 0;
    }
    void notificationsAndNudges()
    {
        QFETCH(QString, open);
        QFETCH(int, focus);
        QFETCH(QString, peer);
        QFETCH(QString, body);
        QFETCH(int, flags);
        QFETCH(int, notified);
        QFETCH(int, nudgeSignal);
        QFETCH(int, nudgeViewport);
        Focus probe;
        probe.answer = Focus::Answer(focus);
        ChatFixture::Options o;
        o.focusProbe = probe.probe();
        ChatFixture fx(o);
        QVERIFY(fx.waitForSessions());
        if (!open.isEmpty())
            QVERIFY(fx.open(open));
        fx.xmpp().setInBackgroundSyncForTesting(flags & 8);
        const qint64 signal0 = fx.state().nudgeSignalEpoch;
        const qint64 viewport0 = fx.state().nudgeViewportEpoch;
        fx.push().calls.clear();

        XmppEvent e = messageEvent(peer, body);
        e.outgoing = flags & 1;
        e.fromArchive = flags & 2;
        e.edited = flags & 4;
        fx.bloc().dispatch(XmppEventReceived {e});
        QTest::qWait(50);

        QCOMPARE(fx.push().shownNotifications().size(), notified);
        QCOMPARE(fx.state().nudgeSignalEpoch - signal0, qint64(nudgeSignal));
        QCOMPARE(fx.state().nudgeViewportEpoch - viewport0, qint64(nudgeViewport));
        if (nudgeSignal)
            QCOMPARE(fx.state().nudgeSignalJid.value_or(QString()), peer);
        if (notified) {
            const QVariantMap n = fx.push().shownNotifications().first();
            QCOMPARE(n.value("title").toString(), QStringLiteral("Alice Martin"));
            QCOMPARE(n.value("body").toString(), body);
            QCOMPARE(n.value("jid").toString(), peer);
            QCOMPARE(n.value("id").toString(), QStringLiteral("or-1"));
        }
    }

    // A notification draws the peer's name and text with their direction controls as marks and
    // shows only the start of a very long text.
    void notificationTextsAreInert_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("shown");
        QTest::newRow("override") << QStringLiteral("abcd\u202Etxt.exe")
                                  << QStringLiteral("abcd[RLO]txt.exe");
        QTest::newRow("isolate") << QStringLiteral("\u2066x\u2069")
                                 << QStringLiteral("[LRI]x[PDI]");
        QTest::newRow("200,000 characters")
            << QString(200000, u'y') << QString(chat_rules::kNotificationBodyMax, u'y');
    }
    void notificationTextsAreInert()
    {
        QFETCH(QString, body);
        QFETCH(QString, shown);
        ChatFixture fx;
        QVERIFY(fx.waitForSessions());
        QVERIFY(fx.open(ChatSeed::bob()));
        auto session = waitTask(fx.db().getSession(ChatSeed::alice()));
        QVERIFY(session);
        session->displayName = QStringLiteral("Alice\u202Eevil");
        waitTask(fx.db().upsertSession(*session));
        QVERIFY(fx.waitFor([](const ChatState &s) {
            const auto c = s.sessionFor(ChatSeed::alice());
            return c && c->displayName == QStringLiteral("Alice\u202Eevil");
        }));
        fx.push().calls.clear();
        fx.bloc().dispatch(XmppEventReceived {messageEvent(ChatSeed::alice(), body)});
        QTRY_COMPARE(fx.push().shownNotifications().size(), 1);
        const QVariantMap n = fx.push().shownNotifications().first();
        QCOMPARE(n.value("title").toString(), QStringLiteral("Alice[RLO]evil"));
        QCOMPARE(n.value("body").toString(), shown);
    }

    void forwardPlans_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("comment");
        QTest::addColumn<bool>("group");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("origin"); // "-" none
        QTest::newRow("photo, no caption, no comment") << 0 << "" << false << "https://h/p.jpg"
                                                       << "Alice"
                                                       << "-";
        QTest::newRow("photo with a comment") << 0 << " look " << false << ""
                                              << "Alice"
                                              << "-";
        QTest::newRow("voice, no comment") << 1 << "" << false << ""
                                           << "Alice"
                                           << "-";
        QTest::newRow("text in a group") << 2 << "" << true << "hello"
                                         << "bob"
                                         << "Team";
        QTest::newRow("own text in a group") << 3 << "" << true << "mine"
                                             << "you"
                                             << "Team";
        QTest::newRow("text one-to-one") << 2 << "" << false << "hello"
                                         << "Alice"
                                         << "-";
    }
    void forwardPlans()
    {
        QFETCH(int, kind);
        QFETCH(QString, comment);
        QFETCH(bool, group);
        QFETCH(QString, body);
        QFETCH(QString, sender);
        QFETCH(QString, origin);
        ChatMessage m = ChatFixture::incoming(ChatSeed::alice(), QStringLiteral("x"), 1, QString());
        m.fromJid = QStringLiteral("bob@morvex.test");
        if (kind == 0) {
            m.attachmentUrl = QStringLiteral("https://h/p.jpg");
            m.attachmentMime = QStringLiteral("image/jpeg");
        } else if (kind == 1) {
            m.attachmentUrl = QStringLiteral("https://h/v.m4a");
            m.attachmentMime = QStringLiteral("audio/mp4");
        } else if (kind == 2) {
            m.body = QStringLiteral("hello");
        } else {
            m = ChatFixture::outgoing(ChatSeed::alice(), QStringLiteral("y"), 1,
                                      QStringLiteral("mine"));
        }
        const QString title = group ? QStringLiteral("Team") : QStringLiteral("Alice");
        const chat_rules::ForwardPlan plan = chat_rules::planForward(m, comment, title, group);
        QCOMPARE(plan.body, body);
        QCOMPARE(plan.comment, comment.trimmed());
        QCOMPARE(plan.senderLabel, sender);
        QCOMPARE(plan.originLabel.value_or(QStringLiteral("-")), origin);
    }

    // A text to another chat keeps the open chat's reply and edit; the composer's send clears
    // them; whitespace sends nothing; blanks around a text are sent as they are.
    void sendingAndTheReplyState()
    {
        ChatFixture fx;
        QVERIFY(fx.waitForSessions());
        QVERIFY(fx.open(ChatSeed::alice()));
        const MessagePtr target = fx.state().activeMessages.at(3);
        fx.bloc().dispatch(ReplyMessage {target});
        fx.bloc().dispatch(StartEdit {fx.state().activeMessages.at(5)});
        QVERIFY(fx.state().replyingTo == target && fx.state().editingMessage);

        const qint64 bobBefore = waitTask(fx.db().messageCount(ChatSeed::bob()));
        fx.bloc().dispatch(SendMessage {QStringLiteral("to bob"), ChatSeed::bob()});
        QTRY_COMPARE(waitTask(fx.db().messageCount(ChatSeed::bob())), bobBefore + 1);
        QTest::qWait(100);
        QVERIFY(fx.state().replyingTo == target && fx.state().editingMessage);

        const qint64 aliceBefore = waitTask(fx.db().messageCount(ChatSeed::alice()));
        waitTask(fx.bloc().submitMessage(QStringLiteral("   \n\t ")));
        QCOMPARE(waitTask(fx.db().messageCount(ChatSeed::alice())), aliceBefore);
        QVERIFY(fx.state().replyingTo == target);

        // Not connected: stored for the next session, which for the composer is a send.
        waitTask(fx.bloc().submitMessage(QStringLiteral("  padded  "), target->stanzaId));
        QVERIFY(!fx.state().replyingTo && !fx.state().editingMessage);
        const QList<ChatMessage> newest = waitTask(fx.db().getMessages(ChatSeed::alice(), 1));
        QCOMPARE(newest.first().body, QStringLiteral("  padded  "));
        QCOMPARE(newest.first().replyToStanzaId, target->stanzaId);
        QCOMPARE(newest.first().deliveryStatus, qint64(0));
    }

    // close() while a send is pending: the message is stored, nothing is published afterwards.
    void closeWhileASendIsPending()
    {
        ChatFixture fx;
        QVERIFY(fx.waitForSessions());
        QVERIFY(fx.open(ChatSeed::alice()));
        fx.bloc().dispatch(ReplyMessage {fx.state().activeMessages.first()});
        const qint64 before = waitTask(fx.db().messageCount(ChatSeed::alice()));
        fx.bloc().dispatch(SendMessage {QStringLiteral("last words"), std::nullopt});
        fx.bloc().close();
        QSignalSpy published(&fx.bloc(), &ChatBloc::stateChanged);
        QTRY_COMPARE(waitTask(fx.db().messageCount(ChatSeed::alice())), before + 1);
        QTest::qWait(300);
        QCOMPARE(published.size(), 0);
        QVERIFY(fx.state().replyingTo);
    }

    // A send that ends after another chat was opened leaves the reply started there alone; one
    // that ends in its own chat clears that chat's reply.
    void sendClearsOnlyTheReplyOfItsOwnChat_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("switchChats");
        QTest::newRow("text, other chat opened") << "text" << true;
        QTest::newRow("picture, other chat opened") << "media" << true;
        QTest::newRow("voice, other chat opened") << "voice" << true;
        QTest::newRow("text, same chat") << "text" << false;
        QTest::newRow("picture, same chat") << "media" << false;
    }
    void sendClearsOnlyTheReplyOfItsOwnChat()
    {
        QFETCH(QString, kind);
        QFETCH(bool, switchChats);
        ChatFixture fx;
        QVERIFY(fx.waitForSessions());
        QVERIFY(fx.open(ChatSeed::alice()));
        fx.bloc().dispatch(ReplyMessage {fx.state().activeMessages.first()});
        const qint64 before = waitTask(fx.db().messageCount(ChatSeed::alice()));

        fx.holdNextWrite();
        if (kind == "text") {
            fx.bloc().dispatch(SendMessage {QStringLiteral("for alice"), std::nullopt});
        } else if (kind == "media") {
            QImage picture(8, 8, QImage::Format_RGB32);
            picture.fill(Qt::red);
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            QVERIFY(picture.save(&buffer, "PNG"));
            fx.bloc().dispatch(SendMedia {png, QStringLiteral("red.png"),
                                          QStringLiteral("image/png"), std::nullopt, std::nullopt});
        } else {
            const QString path = fx.dataDir() + QStringLiteral("/voice_1.m4a");
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(2048, 'a'));
            f.close();
            fx.bloc().dispatch(SendVoiceMessage {path});
        }
        QVERIFY(fx.waitWriteHeld()); // the row is being stored
        MessagePtr bobReply;
        if (switchChats) {
            fx.bloc().dispatch(SelectChat {ChatSeed::bob(), std::nullopt, std::nullopt});
            QVERIFY(fx.waitFor([](const ChatState &s) {
                return s.activeChatJid == std::optional<QString>(ChatSeed::bob());
            }));
            bobReply = std::make_shared<const ChatMessage>(
                ChatFixture::incoming(ChatSeed::bob(), QStringLiteral("bob-r"),
                                      ChatFixture::kDefaultNow, QStringLiteral("question")));
            fx.bloc().dispatch(ReplyMessage {bobReply});
        }
        fx.releaseWrite();
        QTRY_COMPARE(waitTask(fx.db().messageCount(ChatSeed::alice())), before + 1);
        // Not signed in: a text ends only once its delivery has given up waiting for a session.
        QTRY_COMPARE_WITH_TIMEOUT(fx.bloc().runningTasksForTesting(), 0, 30000);
        if (switchChats)
            QVERIFY(fx.state().replyingTo == bobReply);
        else
            QVERIFY(!fx.state().replyingTo);
    }

    // A delete that fails is reported, and the state keeps the message and the reply.
    void failedDeleteIsReported()
    {
        ChatFixture fx;
        QVERIFY(fx.waitForSessions());
        QVERIFY(fx.open(ChatSeed::alice()));
        const MessagePtr victim = fx.state().activeMessages.at(2);
        fx.bloc().dispatch(ReplyMessage {victim});
        QSignalSpy failed(&fx.bloc(), &ChatBloc::messageDeleteFailed);
        QSignalSpy notices(&fx.bloc(), &ChatBloc::noticeRaised);
        fx.setWritesFail(true);
        fx.bloc().dispatch(DeleteMessage {victim});
        QTRY_COMPARE(failed.size(), 1);
        QCOMPARE(failed.first().first().toString(), victim->localId);
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().first().value<ChatNotice>(), ChatNotice::deleteFailed);
        QVERIFY(fx.state().activeMessage(victim->localId));
        QVERIFY(fx.state().replyingTo == victim);
        QVERIFY(!chatNoticeText(ChatNotice::deleteFailed).isEmpty());
        fx.setWritesFail(false);
        QVERIFY(!waitTask(fx.db().getByLocalId(victim->localId))->isRetracted);
    }

    // A voice message that cannot be sent keeps its recording and the reply.
    void failedVoiceMessageKeepsTheRecording()
    {
        ChatFixture fx;
        QVERIFY(fx.waitForSessions());
        QVERIFY(fx.open(ChatSeed::alice()));
        const MessagePtr target = fx.state().activeMessages.first();
        fx.bloc().dispatch(ReplyMessage {target});
        QSignalSpy failed(&fx.bloc(), &ChatBloc::voiceMessageFailed);
        QSignalSpy notices(&fx.bloc(), &ChatBloc::noticeRaised);

        // A recording that is not there.
        const QString missing = fx.dataDir() + QStringLiteral("/voice_1.m4a");
        fx.bloc().dispatch(SendVoiceMessage {missing});
        QTRY_COMPARE(failed.size(), 1);
        QCOMPARE(failed.first().first().toString(), missing);
        QCOMPARE(notices.first().first().value<ChatNotice>(), ChatNotice::voiceSendFailed);
        QVERIFY(fx.state().replyingTo == target);

        // A recording that cannot be stored: the file stays for a retry.
        const QString path = fx.dataDir() + QStringLiteral("/voice_2.m4a");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(2048, 'a'));
        }
        fx.setWritesFail(true);
        fx.bloc().dispatch(SendVoiceMessage {path});
        QTRY_COMPARE(failed.size(), 2);
        QCOMPARE(failed.last().first().toString(), path);
        QVERIFY(QFile::exists(path));
        QVERIFY(fx.state().replyingTo == target);
    }

    // The reply and edit requests, and the composer seed and report that the pane takes over.
    void replyEditAndSeeds()
    {
        ChatFixture fx;
        QVERIFY(fx.waitForSessions());
        QSignalSpy published(&fx.bloc(), &ChatBloc::stateChanged);
        fx.bloc().dispatch(ClearComposerSeed {});
        fx.bloc().dispatch(ClearFeedbackLog {});
        QCOMPARE(published.size(), 0);
        fx.bloc().dispatch(
            SelectChat {ChatSeed::bob(), QStringLiteral("draft"), QStringLiteral("/tmp/r.txt")});
        QVERIFY(fx.waitFor([](const ChatState &s) { return s.composerSeed.has_value(); }));
        QVERIFY(fx.waitFor([&](const ChatState &) { return fx.bloc().hydratedForTesting(); }));
        QCOMPARE(fx.state().feedbackLogPath.value_or(QString()), QStringLiteral("/tmp/r.txt"));
        fx.bloc().dispatch(ClearComposerSeed {});
        QVERIFY(!fx.state().composerSeed && fx.state().feedbackLogPath);
        fx.bloc().dispatch(ClearFeedbackLog {});
        QVERIFY(!fx.state().feedbackLogPath);

        // Opening the open chat again only seeds the composer; the same seeds publish nothing.
        const qint64 content = fx.state().contentEpoch;
        fx.bloc().dispatch(SelectChat {ChatSeed::bob(), QStringLiteral("again"), std::nullopt});
        QVERIFY(fx.waitFor([](const ChatState &s) { return s.composerSeed.has_value(); }));
        QCOMPARE(fx.state().contentEpoch, content);
        published.clear();
        waitTask(fx.bloc().selectChat(ChatSeed::bob(), QStringLiteral("again")));
        QCOMPARE(published.size(), 0);

        const MessagePtr m = fx.state().activeMessages.first();
        fx.bloc().dispatch(ReplyMessage {m});
        fx.bloc().dispatch(StartEdit {m});
        QVERIFY(fx.state().replyingTo == m && fx.state().editingMessage == m);
        fx.bloc().dispatch(CancelReply {});
        QVERIFY(!fx.state().replyingTo && !fx.state().editingMessage);
    }

    // A presence with only a description is empty: restored without a broadcast; a full one is
    // published as set.
    void ownPresence()
    {
        ChatFixture fx;
        QVERIFY(fx.waitForSessions());
        fx.bloc().dispatch(SetOwnPresence {QStringLiteral("away"), QStringLiteral("Coffee"), true,
                                           QStringLiteral("status_038"), QStringLiteral("brb")});
        QVERIFY(fx.waitFor([](const ChatState &s) { return s.ownPresence != nullptr; }));
        QCOMPARE(fx.state().ownPresence->standardId.value_or(QString()), QStringLiteral("away"));
        QVERIFY(fx.state().ownPresence->birthday);

        // A new holder restores it on connect.
        fx.destroyBloc();
        fx.createBloc();
        QVERIFY(fx.waitForSessions());
        XmppEvent connected;
        connected.type = XmppEventType::connected;
        Q_EMIT fx.xmpp().state(connected);
        QVERIFY(fx.waitFor([](const ChatState &s) {
            return s.ownPresence && s.connectionStatus == ConnectionStatus::connected;
        }));
        QCOMPARE(fx.state().ownPresence->xstatusId.value_or(QString()),
                 QStringLiteral("status_038"));

        QVERIFY(chat_rules::isEmptyPresence(
            StoredPresence(std::nullopt, std::nullopt, false, std::nullopt, QStringLiteral("x"))));
        QVERIFY(!chat_rules::isEmptyPresence(StoredPresence(std::nullopt, std::nullopt, true)));
        QCOMPARE(chat_rules::presenceShow(QStringLiteral("away")).value_or(QString()),
                 QStringLiteral("away"));
        QVERIFY(!chat_rules::presenceShow(QStringLiteral("online")));
        QVERIFY(!chat_rules::presenceShow(std::nullopt));
    }

    // The open chat closes when its conversation leaves a non-empty list (here: deleted).
    void deletingTheOpenConversationClosesIt()
    {
        ChatFixture fx;
        QVERIFY(fx.waitForSessions());
        QVERIFY(fx.open(ChatSeed::bob()));
        fx.bloc().dispatch(DeleteConversation {std::nullopt});
        QVERIFY(fx.waitFor(
            [](const ChatState &s) { return !s.activeChatJid && !s.sessionFor(ChatSeed::bob()); }));
        QVERIFY(fx.state().activeMessages.isEmpty());
        QCOMPARE(fx.state().unreadBannerCount, qint64(0));
    }

    // A list read before a new chat's conversation was stored can arrive just after the chat
    // opened; it must not close it. Once a list has held the open chat, leaving one closes it.
    void staleListsKeepANewChatOpen_data()
    {
        QTest::addColumn<QString>("open");
        QTest::addColumn<bool>("create"); // opened as a new chat (CreateChat)
        QTest::addColumn<bool>("listedFirst"); // a list holding it came before the old one
        QTest::addColumn<bool>("empty"); // the empty list in place of the old one
        QTest::addColumn<bool>("staysOpen");
        const QString zoe = QStringLiteral("zoe@morvex.test");
        QTest::newRow("new chat, list older than it") << zoe << true << false << false << true;
        QTest::newRow("new chat listed, then left out") << zoe << true << true << false << false;
        QTest::newRow("existing chat left out")
            << ChatSeed::bob() << false << true << false << false;
        QTest::newRow("existing chat, empty list")
            << ChatSeed::bob() << false << true << true << true;
    }

    void staleListsKeepANewChatOpen()
    {
        QFETCH(QString, open);
        QFETCH(bool, create);
        QFETCH(bool, listedFirst);
        QFETCH(bool, empty);
        QFETCH(bool, staysOpen);
        ChatFixture fx;
        QVERIFY(fx.waitForSessions());
        QVERIFY(fx.open(ChatSeed::alice()));
        // The old list: read from the store before the chat opens, without the chat.
        QList<ChatSession> old;
        if (!empty) {
            for (const ChatSession &s : waitTask(fx.db().getAllSessions()))
                if (s.remoteJid != open)
                    old << s;
            QVERIFY(!old.isEmpty());
        }
        bool delivered = false;
        if (!listedFirst) {
            // As in the race: the old list comes in the turn the chat opened.
            QObject::connect(&fx.bloc(), &ChatBloc::stateChanged, &fx.bloc(),
                             [&](const ChatState &s, const ChatState &previous) {
                                 if (delivered || s.activeChatJid != open ||
                                     previous.activeChatJid == open)
                                     return;
                                 delivered = true;
                                 fx.bloc().rosterDeliveryForTesting(old);
                             });
        }
        if (create)
            fx.bloc().dispatch(CreateChat {open, std::nullopt, std::nullopt, std::nullopt});
        else
            fx.bloc().dispatch(SelectChat {open, std::nullopt, std::nullopt});
        if (listedFirst) {
            QVERIFY(fx.waitFor(
                [&](const ChatState &s) { return s.activeChatJid == open && s.sessionFor(open); }));
            fx.bloc().rosterDeliveryForTesting(old);
            delivered = true;
        }
        QVERIFY(fx.waitFor([&](const ChatState &) { return delivered; }));
        if (!staysOpen) {
            QVERIFY(fx.waitFor([](const ChatState &s) { return !s.activeChatJid; }));
            return;
        }
        // Still open once the current list and the chat's first page are in.
        QVERIFY(fx.waitFor([&](const ChatState &s) {
            return s.activeChatJid == open && s.sessionFor(open) && fx.bloc().hydratedForTesting();
        }));
        QTest::qWait(50);
        QCOMPARE(fx.state().activeChatJid, std::optional<QString>(open));
    }

    // A list read for a presence change that started before a newer list arrived must not
    // replace it when its read finishes late; one that started after it is the newer one.
    void aListReadEarlierNeverReplacesANewerOne_data()
    {
        QTest::addColumn<bool>("readFirst"); // the presence re-read starts before the list
        QTest::addColumn<QString>("shown");
        QTest::newRow("read started first") << true << QStringLiteral("newer");
        QTest::newRow("read started after") << false << QString();
    }

    void aListReadEarlierNeverReplacesANewerOne()
    {
        QFETCH(bool, readFirst);
        QFETCH(QString, shown);
        ChatFixture fx;
        QVERIFY(fx.waitForSessions());
        // Both lists of the start (the stored one and the watch's first) are in: nothing newer
        // comes from the store while the test runs.
        QVERIFY(fx.waitFor([&](const ChatState &) {
            return fx.bloc().rosterListsForTesting() >= 2 &&
                fx.bloc().runningTasksForTesting() == 0;
        }));
        const QString stored =
            fx.state().sessionFor(ChatSeed::alice())->lastMessage.value_or(QString());
        QVERIFY(!stored.isEmpty());
        // A list as the watch would deliver it after a write the re-read does not see.
        QList<ChatSession> list = waitTask(fx.db().getAllSessions());
        for (ChatSession &s : list)
            if (s.remoteJid == ChatSeed::alice())
                s.lastMessage = QStringLiteral("newer");
        XmppEvent presence;
        presence.type = XmppEventType::presence;
        presence.peer = ChatSeed::carol();
        presence.available = false;
        // Both in one turn, as a presence and a store commit arriving together.
        if (readFirst) {
            fx.bloc().dispatch(XmppEventReceived {presence});
            fx.bloc().rosterDeliveryForTesting(list);
        } else {
            fx.bloc().rosterDeliveryForTesting(list);
            fx.bloc().dispatch(XmppEventReceived {presence});
        }
        QVERIFY(
            fx.waitFor([&](const ChatState &) { return fx.bloc().runningTasksForTesting() == 0; }));
        QTest::qWait(20);
        const QString expected = shown.isEmpty() ? stored : shown;
        QCOMPARE(fx.state().sessionFor(ChatSeed::alice())->lastMessage.value_or(QString()),
                 expected);
    }

    void createChatKeepsAnExistingConversation()
    {
        ChatFixture fx;
        QVERIFY(fx.waitForSessions());
        fx.bloc().dispatch(CreateChat {QStringLiteral(" Carol@morvex.test "), std::nullopt,
                                       QStringLiteral("New name"), std::nullopt});
        QVERIFY(fx.waitFor([](const ChatState &s) { return s.activeChatJid.has_value(); }));
        QCOMPARE(*fx.state().activeChatJid, ChatSeed::carol());
        const auto carol = waitTask(fx.db().getSession(ChatSeed::carol()));
        QCOMPARE(carol->displayName.value_or(QString()), QStringLiteral("Carol"));
        QCOMPARE(carol->xstatusId.value_or(QString()), QStringLiteral("status_038"));

        fx.bloc().dispatch(CreateChat {QStringLiteral("zoe"), QStringLiteral("hi"),
                                       QStringLiteral("  "), std::nullopt});
        QVERIFY(fx.waitFor([](const ChatState &s) {
            return s.activeChatJid == QStringLiteral("zoe@morvex.test") &&
                s.sessionFor(QStringLiteral("zoe@morvex.test"));
        }));
        QCOMPARE(fx.state().sessionFor(QStringLiteral("zoe@morvex.test"))->displayName,
                 std::optional<QString>(QStringLiteral("zoe")));
        QCOMPARE(fx.state().composerSeed.value_or(QString()), QStringLiteral("hi"));
    }
};

QTEST_GUILESS_MAIN(TestChatBloc)
#include "tst_chat_bloc.moc"
