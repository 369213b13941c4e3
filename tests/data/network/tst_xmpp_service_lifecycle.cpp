#include "live_rig.h"

#include "manual_scheduler.h"

#include <QSignalSpy>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;
using namespace std::chrono_literals;

namespace {

// Event names, so that failures print readably.
QStringList types(const QSignalSpy &spy)
{
    QStringList out;
    for (const QList<QVariant> &args : spy)
        out << toString(args.at(0).value<XmppEvent>().type);
    return out;
}

QString name(XmppEventType t)
{
    return toString(t);
}

} // namespace

// Lifecycle rules on a manual clock: the client never reaches a server, the test reports its
// transport states by hand.
class TestXmppServiceLifecycle : public QObject {
    Q_OBJECT

    struct Rig {
        ManualScheduler clock;
        SilentServer server;
        Account account;
        XmppService *svc = nullptr;
        std::unique_ptr<QSignalSpy> states;
        Rig()
        {
            svc = &account.make(QStringLiteral("me@localhost"), QStringLiteral("pw"), server.url(),
                                &clock);
            states = std::make_unique<QSignalSpy>(svc, &XmppService::state);
            waitTask(svc->connect());
            QCoreApplication::processEvents();
        }
        xmpp::Client *client() { return svc->clientForTesting(); }
        void lost() { Q_EMIT client()->state(xmpp::Client::TransportState::ConnectionLost); }
        void failed() { Q_EMIT client()->state(xmpp::Client::TransportState::ConnectionFailed); }
        void negotiated() { Q_EMIT client()->streamNegotiated(false); }
        void settle()
        {
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
        }
    };

private Q_SLOTS:
    void firstStateIsReconnecting()
    {
        Rig r;
        r.settle();
        QCOMPARE(types(*r.states), QStringList {name(XmppEventType::reconnecting)});
        QVERIFY(!r.svc->sessionReady());
    }

    void backoffDoublesToThirtySeconds()
    {
        Rig r;
        const QList<qint64> expected {2000, 4000, 8000, 16000, 30000, 30000, 30000};
        QList<qint64> delays;
        for (int i = 0; i < expected.size(); ++i) {
            r.failed();
            delays << r.clock.nextDelay();
            r.clock.advance(r.clock.nextDelay());
        }
        QCOMPARE(delays, expected);
        QVERIFY(
            r.account.log.lines->contains(
                QStringLiteral("[xmpp] debug: [reconnect] attempt 0 after 2000ms")) ||
            r.account.log.lines->contains(QStringLiteral("[reconnect] attempt 0 after 2000ms")));
    }

    void negotiationResetsBackoff()
    {
        Rig r;
        r.failed();
        r.clock.advance(2000);
        r.failed();
        QCOMPARE(r.clock.nextDelay(), qint64(4000));
        r.clock.advance(4000);
        r.negotiated();
        QVERIFY(r.svc->sessionReady());
        r.lost();
        QCOMPARE(r.clock.nextDelay(), qint64(2000));
        r.settle();
        const QStringList seen = types(*r.states);
        QVERIFY(seen.contains(name(XmppEventType::connected)));
        QCOMPARE(seen.last(), name(XmppEventType::reconnecting));
    }

    void stateEventsAfterLoss()
    {
        Rig r;
        r.negotiated();
        r.settle();
        r.states->clear();
        r.lost();
        r.settle();
        QCOMPARE(
            types(*r.states),
            (QStringList {name(XmppEventType::disconnected), name(XmppEventType::reconnecting)}));
        QVERIFY(!r.svc->sessionReady());
    }

    void resumeDebounce_data()
    {
        QTest::addColumn<qint64>("gap");
        QTest::addColumn<bool>("actsAgain");
        QTest::newRow("1.9 s") << qint64(1900) << false;
        QTest::newRow("2.0 s") << qint64(2000) << true;
    }
    void resumeDebounce()
    {
        QFETCH(qint64, gap);
        QFETCH(bool, actsAgain);
        Rig r;
        r.svc->onSystemResume();
        r.settle();
        r.states->clear();
        r.clock.advance(gap);
        r.svc->onSystemResume();
        r.settle();
        // Not ready: an acted-on resume says "reconnecting" at once.
        QCOMPARE(types(*r.states).contains(name(XmppEventType::reconnecting)), actsAgain);
    }

    void lossAfterResume_data()
    {
        QTest::addColumn<qint64>("after");
        QTest::addColumn<bool>("lostNotFailed");
        QTest::addColumn<bool>("arms");
        QTest::newRow("lost 1 s after") << qint64(1000) << true << false;
        QTest::newRow("lost 4 s after") << qint64(4000) << true << true;
        QTest::newRow("failed 1 s after") << qint64(1000) << false << true;
    }
    void lossAfterResume()
    {
        QFETCH(qint64, after);
        QFETCH(bool, lostNotFailed);
        QFETCH(bool, arms);
        Rig r;
        r.negotiated();
        r.svc->onSystemResume();
        r.clock.advance(after);
        // The resume's new connection replaced the ready one; its loss report comes now.
        r.negotiated();
        if (lostNotFailed)
            r.lost();
        else
            r.failed();
        QCOMPARE(r.svc->reconnectPendingForTesting(), arms);
    }

    void resumeWhileReadyChecksAfter500ms()
    {
        Rig r;
        r.negotiated();
        r.settle();
        r.states->clear();
        r.svc->onSystemResume();
        r.settle();
        QVERIFY(!types(*r.states).contains(name(XmppEventType::reconnecting)));
        r.clock.advance(500);
        r.settle();
        QVERIFY(!types(*r.states).contains(name(XmppEventType::reconnecting))); // still ready
    }

    void backgroundSyncBlocksResumeAndRetry()
    {
        Rig r;
        r.svc->setInBackgroundSyncForTesting(true);
        r.svc->onSystemResume();
        r.failed();
        QVERIFY(!r.svc->reconnectPendingForTesting());
    }

    void disconnectStopsForGood()
    {
        Rig r;
        r.failed();
        QVERIFY(r.svc->reconnectPendingForTesting());
        waitTask(r.svc->disconnect());
        QVERIFY(!r.svc->reconnectPendingForTesting());
        r.failed();
        r.svc->retryConnect();
        r.svc->onSystemResume();
        QVERIFY(!r.svc->reconnectPendingForTesting());
        QCOMPARE(r.clock.pendingCount(), 0);
    }

    void rawIqWaitsForSessionThenReply()
    {
        Rig r;
        bool done = false;
        std::optional<xmpp::XmlElement> reply;
        auto task = [&]() -> QCoro::Task<void> {
            reply = co_await r.svc->sendRawIq(QStringLiteral("<iq type='get' id='x1'/>"),
                                              QStringLiteral("x1"));
            done = true;
        };
        auto running = task();
        r.clock.advance(3000);
        r.negotiated(); // ready within the first limit: sent now, then waits for the reply
        r.settle();
        r.clock.advance(7900);
        r.settle();
        QVERIFY(!done);
        r.clock.advance(200);
        QTRY_VERIFY(done);
        QVERIFY(!reply);
    }

    void rawIqGivesUpWhenNeverReady()
    {
        Rig r;
        bool done = false;
        bool gotReply = true;
        auto task = [&]() -> QCoro::Task<void> {
            const auto reply = co_await r.svc->sendRawIq(QStringLiteral("<iq type='get' id='x2'/>"),
                                                         QStringLiteral("x2"));
            gotReply = reply.has_value();
            done = true;
        };
        auto running = task();
        r.clock.advance(8000);
        QTRY_VERIFY(done);
        QVERIFY(!gotReply);
    }

    void normalizeJid_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("local part with blanks")
            << QStringLiteral(" bob ") << QStringLiteral("bob@localhost");
        QTest::newRow("full jid mixed case")
            << QStringLiteral("Bob@LocalHost/Res") << QStringLiteral("bob@localhost");
        QTest::newRow("empty") << QStringLiteral("") << QStringLiteral("");
        QTest::newRow("blank") << QStringLiteral("   ") << QStringLiteral("");
        QTest::newRow("domain only")
            << QStringLiteral("other.example") << QStringLiteral("other.example@localhost");
        QTest::newRow("other domain")
            << QStringLiteral("carol@Other.Example") << QStringLiteral("carol@other.example");
    }
    void normalizeJid()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        XmppService svc(nullptr, QStringLiteral("localhost"), QString(),
                        QStringLiteral("me@localhost"), std::nullopt, nullptr, QString());
        QCOMPARE(svc.normalizeJid(in), out);
        QVERIFY(svc.isSelf(QStringLiteral("ME@localhost/desk")));
    }

    void conversationPeerFromDeleted_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("fallback");
        QTest::addColumn<QString>("peer");
        QTest::newRow("pair, own first") << QStringLiteral("me@localhost|bob@localhost")
                                         << QStringLiteral("") << QStringLiteral("bob@localhost");
        QTest::newRow("pair, own second") << QStringLiteral("bob@localhost|me@localhost")
                                          << QStringLiteral("") << QStringLiteral("bob@localhost");
        QTest::newRow("pair, own in other case")
            << QStringLiteral("ME@LocalHost|bob@localhost") << QStringLiteral("")
            << QStringLiteral("bob@localhost");
        QTest::newRow("pair of self") << QStringLiteral("me@localhost|me@localhost")
                                      << QStringLiteral("") << QStringLiteral("me@localhost");
        QTest::newRow("single jid") << QStringLiteral("Bob@localhost") << QStringLiteral("")
                                    << QStringLiteral("bob@localhost");
        QTest::newRow("own id, fallback sender")
            << QStringLiteral("me@localhost") << QStringLiteral("carol@localhost/x")
            << QStringLiteral("carol@localhost");
        QTest::newRow("no id, fallback sender")
            << QStringLiteral("") << QStringLiteral("carol@localhost")
            << QStringLiteral("carol@localhost");
        QTest::newRow("own id, own fallback")
            << QStringLiteral("me@localhost") << QStringLiteral("me@localhost")
            << QStringLiteral("me@localhost");
    }
    void conversationPeerFromDeleted()
    {
        QFETCH(QString, id);
        QFETCH(QString, fallback);
        QFETCH(QString, peer);
        XmppService svc(nullptr, QStringLiteral("localhost"), QString(),
                        QStringLiteral("me@localhost"), std::nullopt, nullptr, QString());
        const auto got = svc.conversationPeerFromDeleted(
            id.isEmpty() ? std::nullopt : std::optional<QString>(id),
            fallback.isEmpty() ? std::nullopt : std::optional<QString>(fallback));
        QCOMPARE(got.value_or(QString()), peer);
    }
};

QTEST_GUILESS_MAIN(TestXmppServiceLifecycle)
#include "tst_xmpp_service_lifecycle.moc"
