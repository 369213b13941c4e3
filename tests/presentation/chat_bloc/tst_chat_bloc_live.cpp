// Two accounts on the real test server, each with its own store, service and ChatBloc.

#include "live_bloc.h"
#include "prosody_fixture.h"

#include <QtTest>

using namespace morvex;
using namespace morvex::test;

class TestChatBlocLive : public QObject {
    Q_OBJECT
    LiveBlocCase live;
    const ProsodyFixture &fx = live.fx;

private Q_SLOTS:
    void initTestCase() { QVERIFY(live.begin()); }
    void cleanupTestCase() { live.end(); }

    // A writes to B: B's holder shows the conversation with the message and one unread; A's rows
    // are sent, and only the newest is read once B opens the chat; B's nudge reaches A once.
    void conversationEndToEnd()
    {
        const QString a = fx.createUser(QStringLiteral("cba"));
        const QString b = fx.createUser(QStringLiteral("cbb"));
        BlocSide sa, sb;
        sa.start(a, fx);
        sb.start(b, fx);
        QVERIFY(sa.waitFor(
            [](const ChatState &s) { return s.connectionStatus == ConnectionStatus::connected; }));
        QVERIFY(sb.waitFor(
            [](const ChatState &s) { return s.connectionStatus == ConnectionStatus::connected; }));

        waitTask(sa.bloc->selectChat(b));
        waitTask(sa.bloc->submitMessage(QStringLiteral("first from A")));
        waitTask(sa.bloc->submitMessage(QStringLiteral("second from A")));

        // B: the conversation with A, its last message and two unread.
        QVERIFY(sb.waitFor([&](const ChatState &s) {
            const SessionPtr c = s.sessionFor(a);
            return c && c->lastMessage == QStringLiteral("second from A") && c->unreadCount == 2;
        }));

        // A: both rows in the window, sent.
        QVERIFY(sa.waitFor([](const ChatState &s) {
            return s.activeMessages.size() == 2 &&
                std::all_of(s.activeMessages.cbegin(), s.activeMessages.cend(),
                            [](const MessagePtr &m) { return m->deliveryStatus >= 1; });
        }));
        const QString newest = sa.bloc->state().activeMessages.at(0)->localId;
        const QString older = sa.bloc->state().activeMessages.at(1)->localId;
        QCOMPARE(sa.row(newest)->body, QStringLiteral("second from A"));

        // B opens the chat: after the read-marker delay only the newest is marked read.
        waitTask(sb.bloc->selectChat(a));
        QVERIFY(sb.waitFor([](const ChatState &s) { return s.activeMessages.size() == 2; }));
        QVERIFY(sa.waitFor([&](const ChatState &) {
            return sa.row(newest) && sa.row(newest)->deliveryStatus == 2;
        }));
        QTest::qWait(500);
        QCOMPARE(sa.row(older)->deliveryStatus, qint64(1));
        QVERIFY(sb.waitFor([&](const ChatState &s) {
            const SessionPtr c = s.sessionFor(a);
            return c && c->unreadCount == 0;
        }));

        // B nudges A, who has B's chat open: both nudge counters rise exactly once.
        const qint64 signal0 = sa.bloc->state().nudgeSignalEpoch;
        const qint64 viewport0 = sa.bloc->state().nudgeViewportEpoch;
        waitTask(sb.bloc->submitMessage(QStringLiteral("*nudge*")));
        QVERIFY(sa.waitFor([&](const ChatState &s) { return s.nudgeSignalEpoch > signal0; }));
        QTest::qWait(1500);
        QCOMPARE(sa.bloc->state().nudgeSignalEpoch, signal0 + 1);
        QCOMPARE(sa.bloc->state().nudgeViewportEpoch, viewport0 + 1);
        QCOMPARE(sa.bloc->state().nudgeSignalJid.value_or(QString()), b);
        // B's own nudge raises nothing on B's side.
        QCOMPARE(sb.bloc->state().nudgeSignalEpoch, qint64(0));
    }
};

QTEST_GUILESS_MAIN(TestChatBlocLive)
#include "tst_chat_bloc_live.moc"
