// The small pieces of the open chat: the list's bookkeeping of arrivals, edits and exits, the
// extent index, the smiley clock and decode gate, the composer overlay, the nudge shake, the
// visibility gate and the phone chat stack.

#include "list_test_support.h"
#include "manual_scheduler.h"

#include "presentation/chat/list/extent_index.h"
#include "presentation/chat/list/message_list_model.h"
#include "presentation/chat/list/ulvo_chat_message_list.h"
#include "presentation/chat/list/ulvo_msg_viewport.h"
#include "presentation/chat/list/ulvo_when_visible.h"
#include "presentation/chat/media/ulvo_cached_image.h"
#include "presentation/chat/rows/message_id_index.h"
#include "presentation/chat/rows/send_handoff.h"
#include "presentation/chat/rows/ulvo_nudge_shake.h"
#include "presentation/chat/ulvo_phone_chat_stack.h"
#include "presentation/smileys/smiley_clock.h"
#include "presentation/theme/motion.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <random>

using namespace morvex;
using namespace morvex::test;

namespace {

MessagePtr partsMsg(const QString &id, qint64 ts, bool outgoing, const QString &body = QString(),
                    const QString &attachment = QString(), const QString &mime = QString())
{
    auto m = std::make_shared<ChatMessage>();
    m->localId = id;
    m->chatJid = peerJid();
    m->timestamp = ts;
    m->isOutgoing = outgoing;
    m->fromJid = outgoing ? ownJid() : peerJid();
    m->body = body;
    if (!attachment.isEmpty())
        m->attachmentUrl = attachment;
    if (!mime.isEmpty())
        m->attachmentMime = mime;
    return m;
}

ChatState stateWith(const QList<MessagePtr> &window, qint64 epoch = 1)
{
    ChatState s;
    s.ownJid = ownJid();
    s.activeChatJid = peerJid();
    s.activeMessages = window;
    s.messagesEpoch = epoch;
    s.contentEpoch = epoch;
    return s;
}

// A window of plain texts, newest first, by ids.
QList<MessagePtr> texts(const QStringList &newestFirst)
{
    QList<MessagePtr> out;
    qint64 ts = 1'000'000'000;
    for (int i = int(newestFirst.size()) - 1; i >= 0; --i)
        out.prepend(partsMsg(newestFirst[i], ts += 1000, i % 2 == 0, newestFirst[i]));
    return out;
}

// Messages from a pattern, newest first: 't' an incoming text, 'o' an own text, 'p' an own
// picture, 'q' an incoming picture, '|' a day between the neighbours. Each message is 20 s
// newer than the one below it (pictures 20 s apart fold into one album). newest gives the time
// of the newest one; oldest, when set instead, the time above which the oldest one comes.
QList<MessagePtr> patterned(const QString &pattern, qint64 newest, int *serial)
{
    QList<MessagePtr> out;
    qint64 ts = newest;
    for (const QChar c : pattern) {
        if (c == QLatin1Char('|')) {
            ts -= 26LL * 3600 * 1000;
            continue;
        }
        const bool own = c == QLatin1Char('o') || c == QLatin1Char('p');
        const bool picture = c == QLatin1Char('p') || c == QLatin1Char('q');
        const QString id = QStringLiteral("n%1").arg(++*serial, 5, 10, QLatin1Char('0'));
        out.append(picture ? partsMsg(id, ts, own, QString(),
                                 QStringLiteral("https://files.morvex.test/%1.jpg").arg(id),
                                 QStringLiteral("image/jpeg"))
                           : partsMsg(id, ts, own, QStringLiteral("text ") + id));
        ts -= 20'000;
    }
    return out;
}

// A composer stand-in that asks for a height and gets whatever the viewport gives it.
class HintWidget final : public QWidget {
public:
    explicit HintWidget(int height) : height_(height) { }
    QSize sizeHint() const override { return QSize(100, height_); }
    void setHint(int h)
    {
        height_ = h;
        updateGeometry();
    }

private:
    int height_;
};

class FakeSound final : public NudgeSoundPlayer {
public:
    explicit FakeSound(QStringList *log) : log_(log) { }
    void play(const QString &source) override { log_->append(source); }

private:
    QStringList *log_;
};

} // namespace

class TestChatListParts : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        Motion::setReducedSetting(false);
        UlvoImageDecodeGate::resetForTest();
        UlvoNudgeSound::resetForTest();
    }

    // ---- The list's bookkeeping -------------------------------------------------------------

    void arrivalsAndPagination_data()
    {
        QTest::addColumn<QStringList>("before"); // newest first
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<int>("arrivals");
        QTest::addColumn<bool>("pagination");
        QTest::addColumn<bool>("newestChanged");
        QTest::newRow("one arrival") << QStringList {"c", "b", "a"}
                                     << QStringList {"d", "c", "b", "a"} << 1 << false << true;
        QTest::newRow("two arrivals")
            << QStringList {"b", "a"} << QStringList {"d", "c", "b", "a"} << 2 << false << true;
        QTest::newRow("older page")
            << QStringList {"c", "b"} << QStringList {"c", "b", "a", "z"} << 0 << true << false;
        QTest::newRow("edit only")
            << QStringList {"c", "b"} << QStringList {"c", "b"} << 0 << false << false;
        QTest::newRow("newest deleted")
            << QStringList {"c", "b", "a"} << QStringList {"b", "a"} << 0 << false << true;
        QTest::newRow("a new window")
            << QStringList {"c", "b"} << QStringList {"y", "x"} << 2 << false << true;
    }
    void arrivalsAndPagination()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(int, arrivals);
        QFETCH(bool, pagination);
        QFETCH(bool, newestChanged);
        QHash<QString, MessagePtr> pool;
        auto window = [&](const QStringList &ids_) {
            QList<MessagePtr> w;
            qint64 ts = 0;
            for (int i = int(ids_.size()) - 1; i >= 0; --i) {
                if (!pool.contains(ids_[i]))
                    pool.insert(ids_[i], partsMsg(ids_[i], ++ts, false, ids_[i]));
                w.prepend(pool.value(ids_[i]));
            }
            return w;
        };
        MessageListTracker t;
        const ChatState s0 = stateWith(window(before));
        t.applyChatSwitch(s0, t.analyze(s0));
        const auto a = t.analyze(stateWith(window(after), 2));
        QVERIFY(!a.chatSwitch);
        QCOMPARE(a.arrivals, arrivals);
        QCOMPARE(a.pagination, pagination);
        QCOMPARE(a.newestChanged, newestChanged);
    }

    // The rows of a change folded only around it equal a whole build of the new window: rows,
    // pictures, flags, dividers and the row of every message.
    void spliceEqualsAWholeBuild_data()
    {
        QTest::addColumn<QString>("window"); // newest first
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("arg");
        QTest::addColumn<int>("unreadBefore");
        QTest::addColumn<int>("unreadAfter");
        const QString w1 = QStringLiteral("ppp") + QStringLiteral("tto").repeated(60) +
            QStringLiteral("|") + QStringLiteral("tto").repeated(30);
        const QString w2 = QStringLiteral("t").repeated(50) + QStringLiteral("ppp") +
            QStringLiteral("to").repeated(100);
        const QString w3 = QStringLiteral("to").repeated(50) + QStringLiteral("ppopp") +
            QStringLiteral("to").repeated(50);
        const QString w4 = QStringLiteral("to").repeated(80) + QStringLiteral("pp");
        QTest::newRow("a text arrives") << w1 << "arrive" << "t" << 0 << 0;
        QTest::newRow("an own picture joins the newest album") << w1 << "arrive" << "p" << 0 << 0;
        QTest::newRow("an incoming picture stays apart") << w1 << "arrive" << "q" << 0 << 0;
        QTest::newRow("three arrive, the newest a day later") << w1 << "arrive" << "t|to" << 0 << 0;
        QTest::newRow("an arrival moves the unread divider") << w1 << "arrive" << "t" << 4 << 5;
        QTest::newRow("the divider moves alone") << w1 << "none" << "" << 3 << 9;
        QTest::newRow("an edit deep in the window") << w2 << "edit" << "120" << 0 << 0;
        QTest::newRow("an album member goes out again") << w2 << "pending" << "51" << 0 << 0;
        QTest::newRow("the text between two albums goes") << w3 << "remove" << "102" << 0 << 0;
        QTest::newRow("a picture leaves an album") << w3 << "remove" << "101" << 0 << 0;
        QTest::newRow("the newest message goes") << w1 << "remove" << "0" << 2 << 2;
        QTest::newRow("the day's newest message goes") << w1 << "remove" << "182" << 0 << 0;
        QTest::newRow("the oldest message goes") << w1 << "remove" << "272" << 0 << 0;
        QTest::newRow("an older page joins the oldest album")
            << w4 << "page" << QStringLiteral("pp") + QStringLiteral("to").repeated(25) << 0 << 0;
    }
    void spliceEqualsAWholeBuild()
    {
        QFETCH(QString, window);
        QFETCH(QString, change);
        QFETCH(QString, arg);
        QFETCH(int, unreadBefore);
        QFETCH(int, unreadAfter);
        int serial = 0;
        constexpr qint64 now = 1'772'000'000'000;
        const QList<MessagePtr> before = patterned(window, now, &serial);
        QList<MessagePtr> after = before;
        if (change == QLatin1String("arrive")) {
            const qint64 ts = now + 20'000 * arg.count(QRegularExpression(QStringLiteral("[^|]"))) +
                26LL * 3600 * 1000 * arg.count(QLatin1Char('|'));
            after = patterned(arg, ts, &serial) + before;
        } else if (change == QLatin1String("edit") || change == QLatin1String("pending")) {
            const int i = arg.toInt();
            auto m = std::make_shared<ChatMessage>(*after[i]);
            if (change == QLatin1String("edit")) {
                m->body += QStringLiteral(" (edited)");
                m->isEdited = true;
            } else {
                m->deliveryStatus = 0;
            }
            after[i] = m;
        } else if (change == QLatin1String("remove")) {
            after.removeAt(arg.toInt());
        } else if (change == QLatin1String("page")) {
            after += patterned(arg, before.constLast()->timestamp - 20'000, &serial);
        }

        MessageListTracker t;
        ListDayCache days;
        MessageListTracker::BuiltRows built = t.buildRows(before, unreadBefore, days);
        QList<MessageListRow> rows = std::move(built.rows);
        const auto sp = t.spliceRows(rows, built, after, unreadAfter, days);
        QVERIFY(sp.has_value());
        // Only the rows of new messages and those around the change are folded again.
        QVERIFY2(sp->made <= std::abs(after.size() - before.size()) + 8,
                 qPrintable(QString::number(sp->made)));

        MessageListTracker whole;
        ListDayCache wholeDays;
        const MessageListTracker::BuiltRows want = whole.buildRows(after, unreadAfter, wholeDays);
        QCOMPARE(rows.size(), want.rows.size());
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const MessageListRow &x = rows[i];
            const MessageListRow &y = want.rows[i];
            const QByteArray where = QByteArray::number(i) + ' ' + x.localId.toUtf8();
            QVERIFY2(x.item == y.item, where.constData());
            QVERIFY2(x.localId == y.localId, where.constData());
            QVERIFY2(x.flags == y.flags, where.constData());
            QVERIFY2(x.dayDivider == y.dayDivider, where.constData());
            QVERIFY2(x.newDivider == y.newDivider, where.constData());
            QVERIFY2(!x.exiting, where.constData());
        }
        QVERIFY(built.source == want.source);
        QCOMPARE(built.rowOfSource, want.rowOfSource);
    }

    // A new state's message index leaves a row as it is unless its reply quote would show
    // another message.
    void aNewIndexChangesARowOnlyThroughItsQuote_data()
    {
        QTest::addColumn<bool>("reply");
        QTest::addColumn<QString>("quoted"); // what became of the quoted message
        QTest::addColumn<bool>("same");
        QTest::newRow("no quote") << false << "kept" << true;
        QTest::newRow("the quoted message kept") << true << "kept" << true;
        QTest::newRow("the quoted message edited") << true << "edited" << false;
        QTest::newRow("the quoted message gone") << true << "gone" << false;
        QTest::newRow("no index any more") << true << "no index" << false;
    }
    void aNewIndexChangesARowOnlyThroughItsQuote()
    {
        QFETCH(bool, reply);
        QFETCH(QString, quoted);
        QFETCH(bool, same);
        auto target = std::const_pointer_cast<ChatMessage>(partsMsg("q", 1000, false, "quoted"));
        target->stanzaId = QStringLiteral("s-q");
        auto row = std::const_pointer_cast<ChatMessage>(partsMsg("r", 2000, true, "answer"));
        if (reply)
            row->replyToStanzaId = QStringLiteral("s-q");
        const MessagePtr other = partsMsg("o", 3000, false, "new");
        MessageListRowInputs before;
        before.message = row;
        before.messageIndex = std::make_shared<const MessageIdIndex>(QList<MessagePtr> {row, target});
        MessageListRowInputs after = before;
        QList<MessagePtr> next {other, row};
        if (quoted == QLatin1String("edited")) {
            auto e = std::make_shared<ChatMessage>(*target);
            e->body = QStringLiteral("quoted, edited");
            next.append(e);
        } else if (quoted != QLatin1String("gone")) {
            next.append(target);
        }
        after.messageIndex = quoted == QLatin1String("no index")
            ? nullptr
            : std::make_shared<const MessageIdIndex>(next);
        QCOMPARE(sameRowInputs(before, after), same);
        QCOMPARE(sameRowInputs(before, before), true);
    }

    void aSpliceLeavesExitsToAWholeBuild()
    {
        MessageListTracker t;
        ListDayCache days;
        const QList<MessagePtr> w = texts({"c", "b", "a"});
        MessageListTracker::BuiltRows built = t.buildRows(w, 0, days);
        QList<MessageListRow> rows = std::move(built.rows);
        QVERIFY(t.stageExit(QStringLiteral("b"), *w[1], false));
        QVERIFY(!t.spliceRows(rows, built, {w[0], w[2]}, 0, days).has_value());
        QCOMPARE(rows.size(), 3);
    }

    void onlyTheNewestOfTwoArrivalsEnters()
    {
        MessageListTracker t;
        const QList<MessagePtr> w0 = texts({"b", "a"});
        const ChatState s0 = stateWith(w0);
        t.applyChatSwitch(s0, t.analyze(s0));
        QList<MessagePtr> w1 = texts({"d", "c"});
        w1.append(w0);
        const auto a = t.analyze(stateWith(w1, 2));
        const auto out = t.applySameChat(a, true, false, {});
        QVERIFY(out.enteringChanged);
        QCOMPARE(t.enteringId, std::optional<QString>("d"));
        QCOMPARE(t.bannerCount, 0); // at the bottom nothing is counted
        // Away from the bottom the same arrivals count for the divider.
        MessageListTracker away;
        away.applyChatSwitch(s0, away.analyze(s0));
        away.applySameChat(away.analyze(stateWith(w1, 2)), false, false, {});
        QCOMPARE(away.bannerCount, 2);
    }

    void ofTwoEditsTheOlderFlashes()
    {
        MessageListTracker t;
        const QList<MessagePtr> w0 = texts({"c", "b", "a"});
        const ChatState s0 = stateWith(w0);
        t.applyChatSwitch(s0, t.analyze(s0));
        QList<MessagePtr> w1 = w0;
        auto edited = [](const MessagePtr &m) {
            auto c = std::make_shared<ChatMessage>(*m);
            c->body += QStringLiteral(" (fixed)");
            c->isEdited = true;
            return MessagePtr(c);
        };
        w1[0] = edited(w0[0]);
        w1[2] = edited(w0[2]);
        const auto out = t.applySameChat(t.analyze(stateWith(w1, 2)), true, false, {});
        QVERIFY(out.editFlashChanged);
        QCOMPARE(t.editFlashId, std::optional<QString>("a"));
        // A delivery tick alone is no edit.
        QList<MessagePtr> w2 = w1;
        auto tick = std::make_shared<ChatMessage>(*w1[1]);
        tick->deliveryStatus = 2;
        w2[1] = tick;
        t.editFlashId.reset();
        const auto out2 = t.applySameChat(t.analyze(stateWith(w2, 3)), true, false, {});
        QVERIFY(!out2.editFlashChanged);
        QVERIFY(!t.editFlashId);
    }

    void exitsKeepTheirRowAndFreezeGrouping()
    {
        // Two own messages around an incoming one: deleting the incoming one regroups the own
        // messages, but not while its row collapses.
        const qint64 t0 = 1'000'000'000;
        const QList<MessagePtr> w0 {partsMsg("c", t0 + 3000, true, "c"),
                                    partsMsg("b", t0 + 2000, false, "b"),
                                    partsMsg("a", t0 + 1000, true, "a")};
        MessageListTracker t;
        ListDayCache days;
        const ChatState s0 = stateWith(w0);
        t.applyChatSwitch(s0, t.analyze(s0));
        QList<MessageListRow> rows = t.buildRows(w0, 0, days).rows;
        QCOMPARE(rows[0].flags.grouped, false);

        const QList<MessagePtr> w1 {w0[0], w0[2]};
        const auto out = t.applySameChat(t.analyze(stateWith(w1, 2)), true, false,
                                         [](const QString &) { return false; });
        QCOMPARE(out.staged, QStringList {"b"});
        rows = t.buildRows(w1, 0, days).rows;
        QStringList order;
        for (const auto &r : rows)
            order.append(r.localId);
        QCOMPARE(order, (QStringList {"c", "b", "a"}));
        QVERIFY(rows[1].exiting);
        QVERIFY(!rows[1].dayDivider);
        QCOMPARE(rows[0].flags.grouped, false); // frozen as before the exit
        // A second build while the exit runs keeps the frozen flags.
        rows = t.buildRows(w1, 0, days).rows;
        QCOMPARE(rows[0].flags.grouped, false);

        // The clock ends with the message gone: the clone goes and the rows regroup.
        QVERIFY(t.exitAnimationCompleted("b", false));
        QVERIFY(t.finishExit("b"));
        rows = t.buildRows(w1, 0, days).rows;
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].flags.grouped, true);
        QVERIFY(!t.groupFlagsFrozen);
    }

    void anExitEndsHeldWhileTheHolderStillHasTheMessage()
    {
        MessageListTracker t;
        const QList<MessagePtr> w = texts({"b", "a"});
        const ChatState s = stateWith(w);
        t.applyChatSwitch(s, t.analyze(s));
        QVERIFY(t.stageExit("b", *w[0], false));
        QVERIFY(!t.stageExit("b", *w[0], false)); // once
        QVERIFY(!t.exitAnimationCompleted("b", true)); // held at its end
        QVERIFY(t.exitsDone.contains("b"));
        // When the message then leaves the window, the clone goes with that state.
        const auto out = t.applySameChat(t.analyze(stateWith({w[1]}, 2)), true, false, {});
        QCOMPARE(out.finished, QStringList {"b"});
        QVERIFY(t.exitClones.isEmpty());
    }

    void reducedMotionStagesNoExit()
    {
        MessageListTracker t;
        const QList<MessagePtr> w = texts({"b", "a"});
        const ChatState s = stateWith(w);
        t.applyChatSwitch(s, t.analyze(s));
        const auto out = t.applySameChat(t.analyze(stateWith({w[1]}, 2)), true, true, {});
        QVERIFY(out.staged.isEmpty());
        QVERIFY(t.exitClones.isEmpty());
    }

    void clonesKeepTheirPlaceWhenOlderPagesArrive()
    {
        MessageListTracker t;
        ListDayCache days;
        const QList<MessagePtr> w = texts({"d", "c", "b"});
        const ChatState s = stateWith(w);
        t.applyChatSwitch(s, t.analyze(s));
        QVERIFY(t.stageExit("c", *w[1], false));
        QList<MessagePtr> w1 {w[0], w[2]};
        QList<MessagePtr> page = {partsMsg("a", 1, false, "a"), partsMsg("0", 0, true, "0")};
        w1.append(page);
        QStringList order;
        for (const auto &r : t.buildRows(w1, 0, days).rows)
            order.append(r.localId);
        QCOMPARE(order, (QStringList {"d", "c", "b", "a", "0"}));
    }

    // ---- Extent index -----------------------------------------------------------------------

    void extentIndexMatchesPlainSums()
    {
        std::mt19937 rng(7);
        std::vector<int> h(2000);
        for (int &x : h)
            x = int(rng() % 200);
        h[10] = 0;
        h[11] = 0;
        ExtentIndex idx;
        idx.reset(h);
        for (int round = 0; round < 200; ++round) {
            const int i = int(rng() % h.size());
            const int v = int(rng() % 300);
            QCOMPARE(idx.set(i, v), v - h[size_t(i)]);
            h[size_t(i)] = v;
        }
        std::int64_t sum = 0;
        for (int i = 0; i < int(h.size()); ++i) {
            QCOMPARE(idx.prefix(i), sum);
            if (h[size_t(i)] > 0) {
                QCOMPARE(idx.rowAt(sum), i);
                QCOMPARE(idx.rowAt(sum + h[size_t(i)] - 1), i);
            }
            sum += h[size_t(i)];
        }
        QCOMPARE(idx.total(), sum);
        QCOMPARE(idx.rowAt(sum), int(h.size()));
        QCOMPARE(idx.rowAt(-5), 0);
    }

    // ---- Scroll-time holds ------------------------------------------------------------------

    void smileyClockPausesAndResumes()
    {
        ManualScheduler clock;
        SmileyClock &c = SmileyClock::instance();
        c.setScheduler(clock);
        QSignalSpy ticks(&c, &SmileyClock::ticked);
        c.acquire();
        clock.advance(100);
        QCOMPARE(ticks.count(), 3);
        const qint64 at = c.elapsedMs();
        c.pause();
        c.pause();
        clock.advance(1000);
        QCOMPARE(c.elapsedMs(), at); // a paused smiley keeps its frame
        QVERIFY(!c.running());
        c.resume();
        QVERIFY(c.running());
        c.resume();
        clock.advance(33);
        QCOMPARE(c.elapsedMs(), at + 33);
        c.release();
        QVERIFY(!c.running());
        // Resuming without holders starts nothing.
        c.pause();
        c.resume();
        QVERIFY(!c.running());
        c.setScheduler(Scheduler::system());
    }

    void decodeGateHoldsWhilePaused()
    {
        int ran = 0;
        UlvoImageDecodeGate::setPaused(true);
        for (int i = 0; i < 5; ++i)
            UlvoImageDecodeGate::schedule([&] { ++ran; });
        QCoreApplication::processEvents();
        QCOMPARE(ran, 0);
        QCOMPARE(UlvoImageDecodeGate::queued(), 5);
        UlvoImageDecodeGate::resume();
        QCOMPARE(UlvoImageDecodeGate::inFlight(), 2); // two per frame
        QTRY_COMPARE(ran, 5);
        UlvoImageDecodeGate::resume(); // not paused: nothing
        QCOMPARE(UlvoImageDecodeGate::inFlight(), 0);
    }

    // ---- Viewport ---------------------------------------------------------------------------

    void composerOverlayGeometry_data()
    {
        QTest::addColumn<int>("composer");
        QTest::addColumn<int>("listHeight");
        QTest::addColumn<int>("handoffHeight");
        QTest::newRow("60 in 500") << 60 << 440 << 60;
        QTest::newRow("taller than the viewport") << 600 << 0 << 500;
        QTest::newRow("none") << 0 << 500 << 0;
    }
    void composerOverlayGeometry()
    {
        QFETCH(int, composer);
        QFETCH(int, listHeight);
        QFETCH(int, handoffHeight);
        const ComposerOverlayGeometry g = morvex::composerOverlayGeometry(400, 500, composer);
        QCOMPARE(g.list.height(), listHeight);
        QCOMPARE(g.composerHeight, handoffHeight);

        // The same on the widget: a 500 px box inside the frame's 1 px border.
        SendHandoff handoff;
        QWidget host;
        host.resize(402, 502);
        auto *vp = new UlvoMsgViewport(UlvoMsgViewport::Inputs {}, &host);
        vp->setOnComposerHeight([&](int h) { handoff.setComposerHeight(h); });
        auto *list = new QWidget;
        auto *strip = new HintWidget(composer);
        vp->setList(list);
        vp->setComposerStrip(strip);
        vp->setGeometry(0, 0, 402, 502);
        host.show();
        QCoreApplication::processEvents();
        QCOMPARE(list->height(), listHeight);
        QCOMPARE(list->width(), 400);
        QCOMPARE(int(handoff.composerHeight()), handoffHeight);
        QCOMPARE(strip->geometry().bottom(), 499);
        // The composer asks for more: the list gives way at the next layout.
        if (composer == 60) {
            strip->setHint(90);
            QTRY_COMPARE(list->height(), 410);
            QCOMPARE(int(handoff.composerHeight()), 90);
        }
    }

    void insetPanelsKeepTheComposerOut()
    {
        QWidget host;
        host.resize(400, 500);
        UlvoMsgViewport::Inputs in;
        in.insetPanels = true;
        auto *vp = new UlvoMsgViewport(in, &host);
        auto *list = new QWidget;
        auto *strip = new QWidget;
        strip->setMinimumHeight(60);
        vp->setList(list);
        vp->setComposerStrip(strip);
        vp->setGeometry(0, 0, 402, 502);
        host.show();
        QCoreApplication::processEvents();
        QCOMPARE(list->height(), 500);
        QVERIFY(!strip->isVisible());
        QCOMPARE(vp->frame(), MsgViewportFrame::InsetPanel);
        in.insetPanels = false;
        in.phoneFlat = true;
        vp->setInputs(in);
        QCOMPARE(vp->frame(), MsgViewportFrame::PhoneFlat);
        QCOMPARE(vp->cornerRadius(), 0.0);
        QVERIFY(!vp->frameShadow());
    }

    void aDropZoneKeepsTheListAlive()
    {
        // The zone takes the viewport's stack from the nudge shake; the stack must outlive that.
        class Zone final : public ChatDropZoneSlot {
        public:
            using ChatDropZoneSlot::ChatDropZoneSlot;
            void setContent(QWidget *content) override
            {
                content->setParent(this);
                content_ = content;
            }
            void setDropEnabled(bool) override { }
            void setOnDrop(std::function<void(const QList<QUrl> &)>) override { }
            QPointer<QWidget> content_;
        };
        QWidget host;
        host.resize(400, 500);
        auto *vp = new UlvoMsgViewport(UlvoMsgViewport::Inputs {}, &host);
        QPointer<QWidget> list = new QWidget;
        vp->setList(list);
        auto *zone = new Zone(vp);
        vp->setDropZone(zone);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(zone->content_);
        QVERIFY(list);
        vp->setGeometry(0, 0, 400, 500);
        host.show();
        vp->setInputs(UlvoMsgViewport::Inputs {});
        QVERIFY(list);
    }

    void nudgeModel_data()
    {
        QTest::addColumn<qint64>("initial");
        QTest::addColumn<QList<qint64>>("raisesBeforeFrame");
        QTest::addColumn<bool>("shakes");
        QTest::newRow("one raise") << qint64(0) << QList<qint64> {1} << true;
        QTest::newRow("two raises, one shake") << qint64(0) << QList<qint64> {1, 2} << true;
        QTest::newRow("already raised on open") << qint64(4) << QList<qint64> {4} << false;
        QTest::newRow("goes down") << qint64(4) << QList<qint64> {3} << false;
        QTest::newRow("zero") << qint64(0) << QList<qint64> {0} << false;
    }
    void nudgeModel()
    {
        QFETCH(qint64, initial);
        QFETCH(QList<qint64>, raisesBeforeFrame);
        QFETCH(bool, shakes);
        NudgeShakeModel m(initial);
        int arms = 0;
        for (qint64 e : raisesBeforeFrame)
            arms += m.onEpoch(e) ? 1 : 0;
        QVERIFY(arms <= 1);
        QCOMPARE(m.frameEnded(raisesBeforeFrame.last()), shakes);
        if (shakes)
            QCOMPARE(m.lastShaken(), raisesBeforeFrame.last());
    }

    void nudgeShakeAndSoundOncePerFrame()
    {
        QStringList played;
        UlvoNudgeSound::setPlayerFactory([&] { return std::make_unique<FakeSound>(&played); });
        UlvoNudgeShake shake(3);
        shake.resize(200, 100);
        auto *content = new QWidget;
        shake.setContent(content);
        shake.show();
        // Opening with the counter at 3 shakes nothing.
        QCoreApplication::processEvents();
        QCOMPARE(shake.shakeCount(), 0);
        shake.setNudgeEpoch(4);
        shake.setNudgeEpoch(5);
        QTRY_COMPARE(shake.shakeCount(), 1);
        QCOMPARE(played, QStringList {UlvoNudgeSound::assetSource()});
        QVERIFY(shake.shaking());
        // The content moves only sideways and returns to rest.
        QTRY_VERIFY(content->x() != 0);
        QCOMPARE(content->y(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!shake.shaking(), 2000);
        QCOMPARE(content->x(), 0);
        // Going down and back up to an already shaken value does nothing.
        shake.setNudgeEpoch(2);
        shake.setNudgeEpoch(5);
        QTest::qWait(20);
        QCOMPARE(shake.shakeCount(), 1);
        shake.setNudgeEpoch(6);
        QTRY_COMPARE(shake.shakeCount(), 2);
        QCOMPARE(played.size(), 2);
        // With sounds off the shake stays and the sound goes.
        UlvoNudgeSound::setEnabled(false);
        shake.setNudgeEpoch(7);
        QTRY_COMPARE(shake.shakeCount(), 3);
        QCOMPARE(played.size(), 2);
    }

    void packagedNudgeSoundPlaysFromAnOwnFile()
    {
        // Packaged with the program, and an AIFF.
        QFile packaged(QStringLiteral(":/morvex/sounds/Glass.aiff"));
        QVERIFY(packaged.open(QIODevice::ReadOnly));
        const QByteArray head = packaged.read(12);
        QCOMPARE(head.left(4), QByteArray("FORM"));
        QCOMPARE(head.mid(8, 4), QByteArray("AIFF"));
        // The player gets a file of the client's own with the same bytes.
        const auto copy = UlvoNudgeSound::playableCopy(UlvoNudgeSound::assetSource());
        QVERIFY(copy.has_value());
        QCOMPARE(copy->kind(), PlayableSource::Kind::LocalFile);
        QFile file(copy->uri());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.size(), packaged.size());
        // A copy left short (an interrupted write) is made again.
        file.close();
        QVERIFY(file.resize(10));
        const auto again = UlvoNudgeSound::playableCopy(UlvoNudgeSound::assetSource());
        QVERIFY(again.has_value());
        QCOMPARE(QFileInfo(again->uri()).size(), packaged.size());
        // Only packaged sounds are copied: a path or a URL from elsewhere is not.
        QVERIFY(!UlvoNudgeSound::playableCopy(QStringLiteral("/etc/passwd")).has_value());
        QVERIFY(!UlvoNudgeSound::playableCopy(QStringLiteral("https://example.org/a.aiff"))
                     .has_value());
    }

    void shakeOffsets()
    {
        QCOMPARE(UlvoNudgeShake::offsetAt(0), 0.0);
        QCOMPARE(UlvoNudgeShake::offsetAt(1), 0.0);
        // The curve passes the peaks in order: left, right, left, right.
        QList<qreal> peaks;
        qreal prev = 0, prevDelta = 0;
        for (int i = 1; i <= 1000; ++i) {
            const qreal v = UlvoNudgeShake::offsetAt(i / 1000.0);
            const qreal d = v - prev;
            if (prevDelta != 0 && ((d > 0) != (prevDelta > 0)) && d != 0)
                peaks.append(std::round(prev));
            if (d != 0)
                prevDelta = d;
            prev = v;
        }
        QCOMPARE(peaks, (QList<qreal> {-4, 4, -3, 3}));
    }

    // ---- Visibility gate and anchor ---------------------------------------------------------

    void gateMargins_data()
    {
        QTest::addColumn<int>("belowBottom"); // px between the window's bottom and the child
        QTest::addColumn<qreal>("margin");
        QTest::addColumn<bool>("fires");
        QTest::newRow("150 below, body margin") << 150 << UlvoWhenVisible::bodyMargin << true;
        QTest::newRow("150 below, image margin") << 150 << UlvoWhenVisible::imageMargin << false;
        QTest::newRow("on screen") << -100 << UlvoWhenVisible::imageMargin << true;
    }
    void gateMargins()
    {
        QFETCH(int, belowBottom);
        QFETCH(qreal, margin);
        QFETCH(bool, fires);
        QWidget window;
        window.resize(300, 400);
        auto *child = new QWidget(&window);
        child->setGeometry(0, 400 + belowBottom, 100, 40);
        window.show();
        int calls = 0;
        new UlvoWhenVisible(child, margin, [&] { ++calls; });
        QTest::qWait(10);
        QCOMPARE(calls, fires ? 1 : 0);
        // Rechecks and rebuilds never call it twice.
        for (int i = 0; i < 3; ++i)
            UlvoWhenVisible::scheduleRecheck();
        QTest::qWait(10);
        QCOMPARE(calls, fires ? 1 : 0);
        QCOMPARE(UlvoWhenVisible::intersectsScreen(400 + belowBottom, 40, margin, 400), fires);
    }

    void gateWaitsForTheScrollToEnd()
    {
        ListHarnessLite h;
        int calls = 0;
        QWidget *child = new QWidget(h.list->scrollViewport());
        child->setGeometry(10, 100, 50, 20);
        child->show();
        h.list->beginUserScroll();
        new UlvoWhenVisible(child, UlvoWhenVisible::bodyMargin, [&] { ++calls; });
        QTest::qWait(10);
        QCOMPARE(calls, 0);
        h.list->endUserScroll(); // the list rechecks every gate at the scroll end
        QTRY_COMPARE(calls, 1);
    }

    void gateDestroyedBeforeItsFrameNeverFires()
    {
        QWidget window;
        window.resize(300, 400);
        auto *child = new QWidget(&window);
        child->setGeometry(0, 10, 100, 40);
        window.show();
        int calls = 0;
        new UlvoWhenVisible(child, 160, [&] { ++calls; });
        delete child;
        QTest::qWait(10);
        UlvoWhenVisible::scheduleRecheck();
        QTest::qWait(10);
        QCOMPARE(calls, 0);
        QCOMPARE(UlvoWhenVisible::waitingCount(), 0);
    }

    void anchorReportsGrowthOnly()
    {
        QWidget window;
        window.resize(300, 400);
        auto *card = new QWidget(&window);
        card->setGeometry(0, 0, 200, 100);
        window.show();
        QList<qreal> grown;
        QList<bool> below;
        new UlvoScrollAnchor(card, [&](qreal d, bool b) {
            grown.append(d);
            below.append(b);
        });
        card->resize(200, 120); // the first change records only
        QTest::qWait(10);
        QVERIFY(grown.isEmpty());
        card->resize(200, 160);
        QTest::qWait(10);
        QCOMPARE(grown, QList<qreal> {40});
        QCOMPARE(below, QList<bool> {false}); // no enclosing list
        card->resize(200, 100); // a shrink is recorded, not reported
        QTest::qWait(10);
        card->resize(200, 130);
        QTest::qWait(10);
        QCOMPARE(grown, (QList<qreal> {40, 30}));
    }

    // ---- Phone chat stack -------------------------------------------------------------------

    void phoneStackRelease_data()
    {
        QTest::addColumn<qreal>("value");
        QTest::addColumn<qreal>("velocity");
        QTest::addColumn<bool>("closes");
        QTest::newRow("60 %, slowly") << 0.6 << 0.0 << false;
        QTest::newRow("50 %") << 0.5 << 0.0 << true;
        QTest::newRow("fast fling from 90 %") << 0.9 << 900.0 << true;
        QTest::newRow("fling to the left") << 0.6 << -900.0 << false;
        QTest::newRow("just above the speed") << 0.95 << 701.0 << true;
    }
    void phoneStackRelease()
    {
        QFETCH(qreal, value);
        QFETCH(qreal, velocity);
        QFETCH(bool, closes);
        QCOMPARE(phoneStackReleaseCloses(value, velocity), closes);

        Motion::setReducedSetting(true);
        int closed = 0;
        UlvoPhoneChatStack stack(true, new QWidget, new QWidget, [&] { ++closed; });
        stack.resize(400, 800);
        stack.show();
        QCOMPARE(stack.value(), 1.0); // already open when built: no slide
        stack.dragStart();
        stack.dragUpdate((1 - value) * 400);
        QCOMPARE(stack.value(), value);
        stack.dragEnd(velocity);
        QCOMPARE(closed, closes ? 1 : 0);
        QCOMPARE(stack.value(), closes ? 0.0 : 1.0);
        Motion::setReducedSetting(false);
    }

    void phoneStackTransitions()
    {
        int closed = 0;
        auto *chat = new QWidget;
        UlvoPhoneChatStack stack(false, chat, new QWidget, [&] { ++closed; });
        stack.resize(400, 800);
        stack.show();
        // A drag while nothing is open moves nothing.
        stack.dragStart();
        stack.dragUpdate(-200);
        stack.dragEnd(0);
        QCOMPARE(stack.value(), 0.0);
        // close() with the panel out runs onClose at once.
        stack.close();
        QCOMPARE(closed, 1);
        // Opening slides in over 200 ms, the panel from the right edge.
        stack.setOpen(true);
        QVERIFY(stack.animating());
        QTRY_COMPARE_WITH_TIMEOUT(stack.value(), 1.0, 2000);
        QCOMPARE(chat->x(), 0);
        // A tap on the dimmed roster closes it (backdrop at the left where the panel is out of
        // the way while it slides out).
        stack.close();
        QVERIFY(stack.animating());
        QTRY_COMPARE_WITH_TIMEOUT(closed, 2, 2000);
        QCOMPARE(stack.value(), 0.0);
        QVERIFY(stack.canClose() == false);
    }

    void phoneStackEdgeSwipeByPointer()
    {
        Motion::setReducedSetting(true);
        int closed = 0;
        int clicked = 0;
        auto *chat = new QWidget;
        auto *button = new QPushButtonLike(chat, &clicked);
        button->setGeometry(0, 100, 40, 40);
        UlvoPhoneChatStack stack(true, chat, new QWidget, [&] { ++closed; });
        stack.resize(400, 800);
        stack.show();
        QVERIFY(QTest::qWaitForWindowExposed(&stack));
        // A tap in the edge strip reaches the button under it.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(clicked, 1);
        // A slow drag to the middle closes on release; the button takes no click from it.
        QTest::mousePress(button, Qt::LeftButton, {}, QPoint(10, 10));
        for (int x = 20; x <= 250; x += 23) {
            QMouseEvent move(QEvent::MouseMove, QPointF(x, 10), button->mapToGlobal(QPointF(x, 10)),
                             Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(button, &move);
        }
        QTest::qWait(120);
        QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(250, 10));
        QCOMPARE(clicked, 1);
        QCOMPARE(closed, 1);
        Motion::setReducedSetting(false);
    }

private:
    // A list over a scripted holder with a few rows, for the gate test.
    struct ListHarnessLite {
        ScriptedBackend backend;
        MessageListScrollController scroll;
        std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
        UlvoChatMessageList *list;
        ListHarnessLite()
        {
            backend.publish([](ChatState &s) {
                s.activeChatJid = peerJid();
                s.activeMessages = historyWindow(0, 30);
                s.messagesEpoch = 1;
            });
            list = new UlvoChatMessageList(&backend, &scroll, std::make_shared<StandInRowFactory>(),
                                           window.get());
            window->resize(400, 500);
            list->setGeometry(0, 0, 400, 500);
            window->show();
            QTest::qWait(20);
        }
    };

    // A click counter that behaves like a button for the swipe test.
    class QPushButtonLike : public QWidget {
    public:
        QPushButtonLike(QWidget *parent, int *clicks) : QWidget(parent), clicks_(clicks) { }

    protected:
        void mousePressEvent(QMouseEvent *) override { down_ = true; }
        void mouseReleaseEvent(QMouseEvent *e) override
        {
            if (down_ && rect().contains(e->position().toPoint()))
                ++*clicks_;
            down_ = false;
        }

    private:
        int *clicks_;
        bool down_ = false;
    };
};

QTEST_MAIN(TestChatListParts)
#include "tst_chat_list_parts.moc"
