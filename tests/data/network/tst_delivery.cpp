// The delivery pipeline without a server: the flush rules on a manual clock, the per-message
// chains, resend, and what corrections, retractions and forwards store.
#include "live_rig.h"

#include "manual_scheduler.h"

#include <QtTest>

using namespace morvex;
using namespace morvex::test;

namespace {

const QString kOwn = QStringLiteral("alice@localhost");
const QString kBobJid = QStringLiteral("bob@localhost");
const QString kCarolJid = QStringLiteral("carol@localhost");

// A coroutine started and left to run; done says whether it has ended.
struct Started {
    std::shared_ptr<bool> done = std::make_shared<bool>(false);
};

Started start(QCoro::Task<void> &&task)
{
    Started s;
    auto run = [](QCoro::Task<void> t, std::shared_ptr<bool> done) -> QCoro::Task<void> {
        co_await std::move(t);
        *done = true;
    };
    run(std::move(task), s.done);
    return s;
}

} // namespace

class TestDelivery : public QObject {
    Q_OBJECT

    // One account whose service is never connected: no session ever comes up, so nothing can
    // reach a wire and every attempt ends on its session wait.
    struct Offline {
        ManualScheduler clock;
        SilentServer server;
        Account account;
        XmppService *svc = nullptr;
        QList<ChatMessage> redelivered;

        Offline()
        {
            account.openStore(kOwn);
            svc = &account.make(kOwn, QStringLiteral("pw"), server.url(), &clock);
            svc->setLocalMediaRedelivery(
                [this](const ChatMessage &row) { redelivered.append(row); });
        }
        ChatDatabase &db() { return *account.db; }

        ChatMessage store(const QString &peer, const QString &localId, qint64 ageMs,
                          qint64 status = 0, std::optional<QString> url = {})
        {
            ChatMessage m;
            m.chatJid = m.toJid = peer;
            m.fromJid = kOwn;
            m.localId = localId;
            m.body = QStringLiteral("text of ") + localId;
            m.isOutgoing = true;
            m.timestamp = clock.nowMs() - ageMs;
            m.deliveryStatus = status;
            m.attachmentUrl = url;
            waitTask(db().upsertMessage(m));
            return m;
        }
        qint64 status(const QString &localId)
        {
            return waitTask(db().getByLocalId(localId))->deliveryStatus;
        }
        // Lets store reads and queued wake-ups run until the clock has `timers` pending.
        bool settle(int timers)
        {
            for (int i = 0; i < 200 && clock.pendingCount() != timers; ++i)
                QTest::qWait(5);
            QCoreApplication::processEvents();
            return clock.pendingCount() == timers;
        }
        bool logged(const QString &text) const
        {
            for (const QString &line : std::as_const(*account.log.lines))
                if (line.endsWith(text))
                    return true;
            return false;
        }
    };

private Q_SLOTS:
    void initTestCase() { qRegisterMetaType<XmppEvent>(); }

    // The session-start flush: at most 600,000 ms old is sent, older fails without a send (the
    // user may retry it), the own conversation is sent at any age, a deleted conversation fails,
    // and a row still holding a local file goes to the upload.
    // The server's acknowledgements of one turn raise their rows to sent in one write; a row
    // already further along (displayed, failed) keeps its status.
    void acknowledgementsOfATurnRaiseInOneWrite()
    {
        Offline o;
        waitTask(o.svc->connect());
        xmpp::Client *client = o.svc->clientForTesting();
        QVERIFY(client);
        o.store(kBobJid, QStringLiteral("a1"), 0);
        o.store(kBobJid, QStringLiteral("a2"), 0);
        o.store(kCarolJid, QStringLiteral("a3"), 0, 2);
        o.store(kCarolJid, QStringLiteral("a4"), 0, 3);
        QSignalSpy commits(&o.db(), &ChatDatabase::committed);
        for (const char *id : {"a1", "a2", "a3", "a4"})
            Q_EMIT client->messageAcknowledged(QString::fromLatin1(id));
        QTRY_COMPARE(o.status(QStringLiteral("a2")), 1);
        QCOMPARE(o.status(QStringLiteral("a1")), 1);
        QCOMPARE(o.status(QStringLiteral("a3")), 2);
        QCOMPARE(o.status(QStringLiteral("a4")), 3);
        QCOMPARE(commits.count(), 1);
        QCOMPARE(commits.at(0).at(0).value<StoreChange>().messageJids, QSet<QString> {kBobJid});
    }

    void flushAppliesTheAgeRule()
    {
        Offline o;
        o.store(kBobJid, QStringLiteral("fresh"), XmppDelivery::kStaleAgeMs);
        o.store(kBobJid, QStringLiteral("stale"), XmppDelivery::kStaleAgeMs + 1);
        o.store(kOwn, QStringLiteral("self-old"), 2 * 86'400'000LL);
        o.store(kCarolJid, QStringLiteral("deleted"), 1000);
        o.store(kBobJid, QStringLiteral("local-file"), 1000, 0,
                QStringLiteral("/tmp/morvex_up_x.png"));
        waitTask(o.db().markConversationDeleted(kCarolJid, o.clock.nowMs(), std::nullopt));

        waitTask(o.svc->flushPendingForTesting());
        QVERIFY(o.logged(QStringLiteral("[flush] sending=5 retry=3 stale=1 deleted=1")));
        QCOMPARE(o.status(QStringLiteral("stale")), 3);
        QCOMPARE(o.redelivered.size(), 1);
        QCOMPARE(o.redelivered.first().localId, QStringLiteral("local-file"));

        // Two attempts (fresh and self-old) wait for a session; without one they leave the rows
        // queued.
        QVERIFY(o.settle(2));
        o.clock.advance(XmppDelivery::kSessionWaitWithoutPgp);
        QVERIFY(o.settle(0));
        QCOMPARE(o.status(QStringLiteral("fresh")), 0);
        QCOMPARE(o.status(QStringLiteral("self-old")), 0);
        QCOMPARE(o.status(QStringLiteral("local-file")), 0);
    }

    // A background sync that had to connect makes the next session start send nothing.
    void flushSkippedOnceAfterBackgroundSync()
    {
        Offline o;
        o.store(kBobJid, QStringLiteral("old"), XmppDelivery::kStaleAgeMs + 5);
        o.svc->setSkipNextFlush(true);
        waitTask(o.svc->flushPendingForTesting());
        QCOMPARE(o.status(QStringLiteral("old")), 0);
        waitTask(o.svc->flushPendingForTesting());
        QCOMPARE(o.status(QStringLiteral("old")), 3);
    }

    // Attempts for one message run one after the other; other messages do not wait for them.
    void attemptsOfOneMessageAreChained()
    {
        Offline o;
        const ChatMessage a = o.store(kBobJid, QStringLiteral("a"), 0);
        const ChatMessage b = o.store(kBobJid, QStringLiteral("b"), 0);
        const Started a1 = start(o.svc->deliver(kBobJid, a));
        const Started a2 = start(o.svc->deliver(kBobJid, a));
        const Started b1 = start(o.svc->deliver(kBobJid, b));
        QVERIFY(o.settle(2)); // a's first attempt and b's are waiting; a's second is not running

        o.clock.advance(XmppDelivery::kSessionWaitWithoutPgp);
        QTRY_VERIFY(*a1.done && *b1.done);
        QVERIFY(!*a2.done);
        QVERIFY(o.settle(1)); // now a's second attempt waits

        o.clock.advance(XmppDelivery::kSessionWaitWithoutPgp);
        QTRY_VERIFY(*a2.done);
        QCOMPARE(o.status(QStringLiteral("a")), 0);
    }

    // An attempt reads its row first: a retracted or already failed row is never sent.
    void attemptStopsOnChangedRow()
    {
        Offline o;
        ChatMessage gone = o.store(kBobJid, QStringLiteral("gone"), 0);
        gone.retract();
        waitTask(o.db().upsertMessage(gone));
        o.store(kBobJid, QStringLiteral("failed"), 0, 3);
        waitTask(o.svc->deliver(kBobJid, gone));
        waitTask(o.svc->deliver(kBobJid, *waitTask(o.db().getByLocalId(QStringLiteral("failed")))));
        QCOMPARE(o.clock.pendingCount(), 0); // neither even waited for a session
        QCOMPARE(o.status(QStringLiteral("failed")), 3);
    }

    void resendRules()
    {
        Offline o;
        o.store(kBobJid, QStringLiteral("failed"), 0, 3);
        o.store(kCarolJid, QStringLiteral("in-deleted"), 0, 3);
        o.store(kBobJid, QStringLiteral("failed-upload"), 0, 3,
                QStringLiteral("/tmp/morvex_up_y.mp4"));
        waitTask(o.db().markConversationDeleted(kCarolJid, o.clock.nowMs(), std::nullopt));

        o.svc->resendMessage(*waitTask(o.db().getByLocalId(QStringLiteral("failed"))));
        QTRY_COMPARE(o.status(QStringLiteral("failed")), 0);
        o.svc->resendMessage(*waitTask(o.db().getByLocalId(QStringLiteral("in-deleted"))));
        o.svc->resendMessage(*waitTask(o.db().getByLocalId(QStringLiteral("failed-upload"))));
        QTRY_COMPARE(o.redelivered.size(), 1);
        QCOMPARE(o.redelivered.first().localId, QStringLiteral("failed-upload"));
        QCOMPARE(o.status(QStringLiteral("in-deleted")), 3);
        QVERIFY(o.settle(1));
        o.clock.advance(XmppDelivery::kSessionWaitWithoutPgp);
        QVERIFY(o.settle(0));
    }

    void outboundFlushNeedsAClientAndNoBackgroundSync()
    {
        Offline o;
        o.store(kBobJid, QStringLiteral("q"), 0);
        QCOMPARE(waitTask(o.svc->flushPendingOutbound()), 0); // no client yet
        waitTask(o.svc->connect());
        o.svc->setInBackgroundSyncForTesting(true);
        QCOMPARE(waitTask(o.svc->flushPendingOutbound()), 0);
        QCOMPARE(o.status(QStringLiteral("q")), 0);
    }

    // Offline: sendMessage keeps the row and reports that it is still queued.
    void sendWithoutSessionReportsQueued()
    {
        Offline o;
        waitTask(o.db().markConversationDeleted(kBobJid, o.clock.nowMs() - 10, std::nullopt));
        bool raised = false;
        auto send = [&]() -> QCoro::Task<void> {
            try {
                co_await o.svc->sendMessage(QStringLiteral(" Bob@localhost/desk "),
                                            QStringLiteral("hi"), std::nullopt, std::nullopt,
                                            std::nullopt, {});
            } catch (const std::exception &e) {
                raised =
                    QString::fromUtf8(e.what()) == QLatin1String("message still on wire queue");
            }
        };
        const Started s = start(send());
        QVERIFY(o.settle(1));
        o.clock.advance(XmppDelivery::kSessionWaitWithoutPgp);
        QTRY_VERIFY(*s.done);
        QVERIFY(raised);
        // The marker is gone, so the row is not failed as in a deleted conversation.
        QVERIFY(!waitTask(o.db().isConversationDeleted(kBobJid)));
        const auto rows = waitTask(o.db().getMessages(kBobJid, 10));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().deliveryStatus, 0);
        QCOMPARE(rows.first().fromJid, kOwn);
    }

    // Before the client exists a retraction waits in the store, also across a restart; it
    // replaces a waiting correction and a second one for the same message replaces the first. A
    // peer's message is deleted locally only.
    void retractionsQueueUntilTheClientExists()
    {
        Offline o;
        const ChatMessage mine = o.store(kBobJid, QStringLiteral("mine"), 0, 1);
        ChatMessage theirs;
        theirs.chatJid = kBobJid;
        theirs.fromJid = kBobJid;
        theirs.toJid = kOwn;
        theirs.localId = QStringLiteral("theirs");
        theirs.body = QStringLiteral("peer text");
        theirs.timestamp = o.clock.nowMs();
        waitTask(o.db().upsertMessage(theirs));

        waitTask(o.svc->editMessage(kBobJid, QStringLiteral("fixed"), QStringLiteral("mine"),
                                    QStringLiteral("mine")));
        waitTask(o.svc->deleteMessage(kBobJid, mine));
        waitTask(o.svc->deleteMessage(kBobJid, mine));
        waitTask(o.svc->deleteMessage(kBobJid, theirs));
        const PendingEdit waiting {QStringLiteral("mine"), kBobJid, QStringLiteral("mine"), true};
        QCOMPARE(waitTask(o.db().pendingEdits()), QList<PendingEdit> {waiting});
        const auto a = waitTask(o.db().getByLocalId(QStringLiteral("mine")));
        QVERIFY(a->isRetracted);
        QVERIFY(a->body.isEmpty());
        QVERIFY(waitTask(o.db().getByLocalId(QStringLiteral("theirs")))->isRetracted);
        // A flush without a client leaves it waiting, also across a restart.
        waitTask(o.svc->flushPendingForTesting());
        o.account.service.reset();
        waitTask(o.db().close());
        o.account.db.reset();
        o.account.openStore(kOwn);
        QCOMPARE(waitTask(o.db().pendingEdits()), QList<PendingEdit> {waiting});
    }

    // Only our own message of that conversation is corrected.
    void editStoresOwnRowOnly()
    {
        Offline o;
        o.store(kBobJid, QStringLiteral("mine"), 0, 1);
        o.store(kCarolJid, QStringLiteral("other-chat"), 0, 1);
        waitTask(o.svc->editMessage(kBobJid, QStringLiteral("fixed"), QStringLiteral("mine"),
                                    QStringLiteral("mine")));
        waitTask(o.svc->editMessage(kBobJid, QStringLiteral("nope"), QStringLiteral("other-chat"),
                                    QStringLiteral("other-chat")));
        const auto m = waitTask(o.db().getByLocalId(QStringLiteral("mine")));
        QCOMPARE(m->body, QStringLiteral("fixed"));
        QVERIFY(m->isEdited);
        QCOMPARE(m->editedAt.value_or(0), o.clock.nowMs());
        QCOMPARE(m->deliveryStatus, 1);
        QCOMPARE(waitTask(o.db().getByLocalId(QStringLiteral("other-chat")))->body,
                 QStringLiteral("text of other-chat"));
    }

    void forwardStoresNewRow_data()
    {
        QTest::addColumn<QString>("comment");
        QTest::addColumn<QString>("storedBody");
        QTest::addColumn<QString>("fallback");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("forwardBody"); // empty: none
        QTest::newRow("comment and text") << " look "
                                          << " the text "
                                          << "the text"
                                          << "look"
                                          << "the text";
        QTest::newRow("no comment") << "  "
                                    << "the text"
                                    << "the text"
                                    << "the text"
                                    << "";
        QTest::newRow("attachment only") << ""
                                         << ""
                                         << "https://h/x.pdf"
                                         << "https://h/x.pdf"
                                         << "";
        QTest::newRow("comment on attachment") << "see"
                                               << ""
                                               << "https://h/x.pdf"
                                               << "see"
                                               << "";
    }
    void forwardStoresNewRow()
    {
        QFETCH(QString, comment);
        QFETCH(QString, storedBody);
        QFETCH(QString, fallback);
        QFETCH(QString, body);
        QFETCH(QString, forwardBody);
        Offline o;
        ChatMessage source;
        source.chatJid = kBobJid;
        source.fromJid = kBobJid;
        source.localId = QStringLiteral("src");
        source.stanzaId = QStringLiteral("src-sid");
        source.body = storedBody;
        source.attachmentUrl = QStringLiteral("https://h/x.pdf");
        source.attachmentMime = QStringLiteral("application/pdf");
        source.timestamp = o.clock.nowMs();
        waitTask(o.db().upsertMessage(source));

        ChatMessage row;
        auto forward = [&]() -> QCoro::Task<void> {
            row = co_await o.svc->forwardMessage(kCarolJid, source, fallback, comment,
                                                 QStringLiteral("bob"), QStringLiteral("bob"));
        };
        const Started s = start(forward());
        QVERIFY(o.settle(1));
        o.clock.advance(XmppDelivery::kSessionWaitWithoutPgp);
        QTRY_VERIFY(*s.done);

        const auto stored = waitTask(o.db().getByLocalId(row.localId));
        QVERIFY(stored);
        QVERIFY(stored->localId != source.localId);
        QCOMPARE(stored->chatJid, kCarolJid);
        QVERIFY(stored->isOutgoing);
        QCOMPARE(stored->body, body);
        QCOMPARE(stored->forwardBody.value_or(QString()), forwardBody);
        QCOMPARE(stored->forwardFromName.value_or(QString()), QStringLiteral("bob"));
        QCOMPARE(stored->attachmentUrl.value_or(QString()), QStringLiteral("https://h/x.pdf"));
        QCOMPARE(stored->deliveryStatus, 0); // no session: still queued
    }
};

QTEST_GUILESS_MAIN(TestDelivery)
#include "tst_delivery.moc"
