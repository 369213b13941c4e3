// ChatBloc over a real seeded store: the conversation list, opening a chat, publication.

#include "chat_fixture.h"
#include "manual_scheduler.h"
#include "wait_task.h"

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
};

QTEST_GUILESS_MAIN(TestChatBloc)
#include "tst_chat_bloc.moc"
