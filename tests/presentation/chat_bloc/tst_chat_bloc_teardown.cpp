// The holder closed, or closed and deleted, while the store answers a read of the older archive
// page: the page's coroutine ends at that read and touches nothing of the holder (run it in the
// sanitizer build); a holder that lives finishes the page.

#include "chat_fixture.h"
#include "wait_task.h"

#include <QtTest>

using namespace morvex;
using namespace morvex::test;

class TestChatBlocTeardown : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void holderGoesWhileTheStoreCounts_data()
    {
        QTest::addColumn<int>("fate"); // 0 lives, 1 closed, 2 closed and deleted
        QTest::newRow("holder lives") << 0;
        QTest::newRow("holder closed") << 1;
        QTest::newRow("holder closed and deleted") << 2;
    }
    void holderGoesWhileTheStoreCounts()
    {
        QFETCH(int, fate);
        ChatFixture::Options o;
        o.historySize = 30;
        ChatFixture fx(o);
        QVERIFY(fx.open(ChatSeed::alice()));
        fx.holdNextCount();
        fx.bloc().fetchOlderFromServerForTesting(ChatSeed::alice());
        QVERIFY(fx.waitCountHeld());
        // The held page at least (the holder may still be finishing work of its own opening).
        QVERIFY(fx.bloc().runningTasksForTesting() >= 1);
        if (fate == 1)
            fx.bloc().close();
        else if (fate == 2)
            fx.destroyBloc();
        fx.releaseCount();
        // Behind the held count on the worker: its answer has been posted when this one returns.
        QCOMPARE(waitTask(fx.db().messageCount(ChatSeed::alice())), qint64(30));
        QCoreApplication::processEvents();
        if (fate == 2)
            return; // nothing left to look at: the sanitizer reports any access
        QTRY_COMPARE(fx.bloc().runningTasksForTesting(), 0);
        // Never signed in: the page learnt nothing, so the archive stays open either way.
        QVERIFY(!fx.bloc().archiveCompleteForTesting());
        QVERIFY(!waitTask(fx.db().getMamCursor(ChatSeed::alice())).archiveComplete);
    }
};

QTEST_GUILESS_MAIN(TestChatBlocTeardown)
#include "tst_chat_bloc_teardown.moc"
