// The message list on real widgets, offscreen, over a 20,000-message history: it opens with its
// newest rows and takes the whole window's rows from a worker, stays at the bottom for arrivals
// there, keeps every visible row still for arrivals, pages and growth while
// scrolled up, jumps deep into the history, builds rows only near the viewport, fills short
// chats, and releases the scroll-time holds when it goes.

#include "list_test_support.h"

#include "presentation/chat/list/chat_row_extent.h"
#include "presentation/chat/list/message_list_scroll_controller.h"
#include "presentation/chat/rows/message_row_model.h"
#include "presentation/smileys/smiley_clock.h"
#include "presentation/chat/media/ulvo_cached_image.h"
#include "presentation/chat/media/ulvo_media_album.h"
#include "presentation/chat/media/ulvo_media_upload_overlay.h"
#include "presentation/chat/rows/ulvo_message_row.h"
#include "presentation/chat/list/ulvo_scroll_to_bottom_button.h"
#include "presentation/theme/motion.h"

#include <QDir>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <algorithm>

using namespace morvex;
using namespace morvex::test;

namespace {

constexpr int kHistory = 20'000;
constexpr int kViewportW = 800;
constexpr int kViewportH = 600;

enum class Rows { real, standIn };

struct ListHarness {
    ScriptedBackend backend;
    MessageListScrollController scroll;
    UlvoMessageRowContext rowContext;
    std::shared_ptr<MessageListRowFactory> factory;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    UlvoChatMessageList *list = nullptr;

    explicit ListHarness(QList<MessagePtr> window_ = historyWindow(0, kHistory),
                         Rows rows = Rows::real, qint64 unreadBanner = 0)
    {
        if (rows == Rows::real)
            factory = std::make_shared<UlvoMessageRowFactory>(&rowContext);
        else
            factory = std::make_shared<StandInRowFactory>();
        backend.publish([&](ChatState &s) {
            s.ownJid = ownJid();
            s.activeChatJid = peerJid();
            s.activeMessages = window_;
            s.messagesEpoch = 1;
            s.contentEpoch = 1;
            s.unreadBannerCount = unreadBanner;
        });
        scroll.bind();
        list = new UlvoChatMessageList(&backend, &scroll, factory, window.get());
        window->resize(kViewportW, kViewportH);
        list->setGeometry(0, 0, kViewportW, kViewportH);
        window->show();
        settle();
    }

    // Lets queued layouts, post-layout work and animations finish.
    void settle(int ms = 30)
    {
        QTest::qWait(ms);
        QCoreApplication::processEvents();
    }

    // Scrolls as a user does, in wheel-sized steps, and lets the scroll end.
    void userScrollTo(double target)
    {
        while (std::abs(list->offset() - target) > 0.5) {
            const double step = std::clamp(target - list->offset(), -100.0, 100.0);
            const double before = list->offset();
            list->userScrollBy(step);
            if (list->offset() == before)
                break;
        }
        list->endUserScroll();
        QTRY_VERIFY_WITH_TIMEOUT(!list->isUserScrolling(), 2000);
        settle();
    }

    // The top (or bottom) edges of the visible rows, by local id. A row's message line sits at
    // its bottom; a day divider that comes or goes above it changes only its top.
    QHash<QString, int> visibleEdges(bool bottoms) const
    {
        QHash<QString, int> edges;
        for (const MessageListRow &r : list->rows()) {
            const auto top = list->rowTop(r.localId);
            if (!top)
                continue;
            QWidget *w = list->rowWidget(r.localId);
            if (*top + w->height() > 0 && *top < list->height())
                edges.insert(r.localId, bottoms ? *top + w->height() : *top);
        }
        return edges;
    }
    QHash<QString, int> visibleTops() const { return visibleEdges(false); }
    QHash<QString, int> visibleBottoms() const { return visibleEdges(true); }

    void arrive(const QList<MessagePtr> &newest)
    {
        backend.publish([&](ChatState &s) {
            QList<MessagePtr> w = newest;
            w.append(s.activeMessages);
            s.activeMessages = w;
            ++s.messagesEpoch;
            ++s.contentEpoch;
        });
    }
};

// Every worker of the shared pool waits until let go: work handed to the pool waits with them.
class HeldPool {
public:
    HeldPool() : n_(QThreadPool::globalInstance()->maxThreadCount())
    {
        for (int i = 0; i < n_; ++i)
            QThreadPool::globalInstance()->start([this] {
                held_.release();
                release_.acquire();
                done_.release();
            });
        held_.acquire(n_);
    }
    // Waits for its workers to leave: one still on its way out would take the next holder's
    // semaphores (same stack address) and keep a worker from it, which then waits forever.
    ~HeldPool()
    {
        letGo();
        done_.acquire(total_);
    }
    void letGo()
    {
        release_.release(n_);
        n_ = 0;
    }

private:
    QSemaphore held_, release_, done_;
    int n_;
    const int total_ = n_;
};

// The rows a whole build of the list's current state gives.
QList<MessageListRow> wholeRows(const ChatState &s)
{
    MessageListTracker tracker;
    ListDayCache days;
    return tracker.buildRows(MessageListTracker::liveMessages(s), s.unreadBannerCount, days).rows;
}

// The first n rows of a and b show the same: message, pictures, flags and dividers.
bool sameRows(const QList<MessageListRow> &a, const QList<MessageListRow> &b, qsizetype n)
{
    if (a.size() < n || b.size() < n)
        return false;
    for (qsizetype i = 0; i < n; ++i) {
        const MessageListRow &x = a[i];
        const MessageListRow &y = b[i];
        if (x.localId != y.localId || x.item.albumUrls != y.item.albumUrls ||
            !(x.flags == y.flags) || x.dayDivider != y.dayDivider || x.newDivider != y.newDivider) {
            qWarning("row %lld differs: %s / %s", qlonglong(i), qPrintable(x.localId),
                     qPrintable(y.localId));
            return false;
        }
    }
    return true;
}

// The window of 2,000 messages, with own pictures sent a minute apart (one album row) at
// [from, from + count) counted from the newest, and a day change among them when asked.
QList<MessagePtr> windowWithPictures(int from, int count)
{
    QList<MessagePtr> w = historyWindow(0, 2000);
    for (int k = from; k >= 0 && k < from + count; ++k) {
        auto c = std::make_shared<ChatMessage>(*w[k]);
        c->isOutgoing = true;
        c->fromJid = ownJid();
        c->toJid = peerJid();
        c->body.clear();
        c->attachmentUrl = QStringLiteral("https://files.morvex.test/p/%1.jpg").arg(k);
        c->attachmentMime = QStringLiteral("image/jpeg");
        c->attachmentWidth = 1200;
        c->attachmentHeight = 900;
        w[k] = c;
    }
    return w;
}

MessagePtr arrival(int i, bool outgoing = false)
{
    MessagePtr m = historyMessage(kHistory + i);
    auto c = std::make_shared<ChatMessage>(*m);
    c->isOutgoing = outgoing;
    c->fromJid = outgoing ? ownJid() : peerJid() + QStringLiteral("/phone");
    return c;
}

} // namespace

class TestMessageList : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        Motion::setReducedSetting(false);
        UlvoImageDecodeGate::resetForTest();
    }

    void opensAtTheBottomWithRowsOnlyNearTheViewport()
    {
        ListHarness h;
        QCOMPARE(h.list->offset(), 0.0);
        QVERIFY(h.scroll.atBottom());
        QVERIFY(!h.scroll.showJump());
        // The newest row sits at the bottom, inside the list's padding.
        const auto top = h.list->rowTop(historyMessage(kHistory - 1)->localId);
        QVERIFY(top.has_value());
        const int bottom =
            *top + h.list->rowWidget(historyMessage(kHistory - 1)->localId)->height();
        QCOMPARE(bottom, kViewportH - int(h.list->padding().bottom()));
        QVERIFY(h.list->liveRowCount() > 0);
        QVERIFY(h.list->liveRowCount() < 60);
    }

    // A long chat opens with the rows of its newest messages; the whole window's rows come from
    // a worker, the same rows a whole build gives, with those shown first unchanged and still.
    void opensWithItsNewestRowsThenTheWholeWindow_data()
    {
        QTest::addColumn<int>("picturesFrom"); // newest-first index of an album's newest picture
        QTest::addColumn<qint64>("unread");
        const int head = UlvoChatMessageList::openHeadMessages;
        QTest::newRow("text") << -1 << qint64(0);
        QTest::newRow("album across the newest rows' end") << head - 6 << qint64(0);
        QTest::newRow("album ending at the newest rows' end") << head - 12 << qint64(0);
        QTest::newRow("unread divider among the newest rows") << -1 << qint64(9);
        QTest::newRow("unread divider beyond them") << -1 << qint64(700);
    }
    void opensWithItsNewestRowsThenTheWholeWindow()
    {
        QFETCH(int, picturesFrom);
        QFETCH(qint64, unread);
        HeldPool pool;
        ListHarness h(windowWithPictures(picturesFrom, 12), Rows::standIn, unread);
        QVERIFY(h.list->liveRowCount() > 0);
        QVERIFY(h.list->headOnly());
        const QList<MessageListRow> head = h.list->rows();
        QVERIFY(head.size() < UlvoChatMessageList::openHeadMessages);
        const QList<MessageListRow> whole = wholeRows(h.backend.state());
        if (picturesFrom >= 0)
            QVERIFY(std::any_of(whole.cbegin(), whole.cend(), [](const MessageListRow &r) {
                return r.item.albumUrls.size() == 12;
            }));
        QVERIFY(sameRows(head, whole, head.size()));
        const auto tops = h.visibleTops();
        QVERIFY(!tops.isEmpty());

        pool.letGo();
        QTRY_VERIFY_WITH_TIMEOUT(!h.list->headOnly(), 5000);
        h.settle();
        QCOMPARE(h.list->rows().size(), whole.size());
        QVERIFY(sameRows(h.list->rows(), whole, whole.size()));
        QCOMPARE(h.list->offset(), 0.0);
        QCOMPARE(h.visibleTops(), tops);
        // The divider takes the rows of the whole window into account.
        const qsizetype dividers = std::count_if(h.list->rows().cbegin(), h.list->rows().cend(),
                                                 [](const MessageListRow &r) { return r.newDivider; });
        QCOMPARE(dividers, qsizetype(unread > 0 ? 1 : 0));
    }

    // What needs the whole window before the worker brings it builds it at once; the worker's
    // rows that come later are dropped.
    void theWholeWindowComesAtOnceWhenNeeded_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("an arrival") << QStringLiteral("arrival");
        QTest::newRow("a jump deep into the window") << QStringLiteral("jump");
        QTest::newRow("a scroll to the newest rows' far end") << QStringLiteral("scroll");
    }
    void theWholeWindowComesAtOnceWhenNeeded()
    {
        QFETCH(QString, what);
        HeldPool pool;
        ListHarness h(historyWindow(0, 2000), Rows::standIn);
        QVERIFY(h.list->headOnly());
        h.backend.canLoad = true; // the store holds older pages: none may be asked for
        const QString deep = historyMessage(300)->localId;
        if (what == QLatin1String("arrival")) {
            h.arrive({arrival(1)});
        } else if (what == QLatin1String("jump")) {
            h.backend.publish([&](ChatState &s) {
                s.scrollToLocalId = deep;
                ++s.scrollToEpoch;
            });
        } else {
            while (h.list->headOnly() && h.list->offset() < h.list->maxOffset())
                h.list->userScrollBy(100);
            h.list->endUserScroll();
        }
        QVERIFY(!h.list->headOnly());
        const QList<MessageListRow> whole = wholeRows(h.backend.state());
        QVERIFY(sameRows(h.list->rows(), whole, whole.size()));
        // The worker's rows come now; the painter needs the pool too (large fills), so it is
        // let go before anything more is drawn.
        pool.letGo();
        if (what == QLatin1String("jump")) {
            QTRY_VERIFY_WITH_TIMEOUT(!h.list->jumpRunning() && !h.list->isAnimating(), 3000);
            QVERIFY(h.list->rowTop(deep).has_value());
        }
        QThreadPool::globalInstance()->waitForDone(10000);
        h.settle(60);
        QCOMPARE(h.list->rows().size(), whole.size());
        QVERIFY(sameRows(h.list->rows(), whole, whole.size()));
        QCOMPARE(h.backend.olderCalls, 0);
    }

    // A state change in a long open chat folds only the rows around it; the rows shown and
    // their order are those of a whole build, and the rows on screen stay where they were.
    void aChangeKeepsTheRowsOfAWholeBuild_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("scrolledUp");
        QTest::newRow("an arrival at the bottom") << QStringLiteral("arrive") << false;
        QTest::newRow("an arrival while scrolled up") << QStringLiteral("arrive") << true;
        QTest::newRow("an own picture joins the newest album") << QStringLiteral("album") << false;
        QTest::newRow("an edit on screen") << QStringLiteral("edit") << true;
        QTest::newRow("a message deep in the window goes") << QStringLiteral("remove") << false;
        QTest::newRow("a message deep in the window goes while scrolled up")
            << QStringLiteral("remove") << true;
    }
    void aChangeKeepsTheRowsOfAWholeBuild()
    {
        QFETCH(QString, change);
        QFETCH(bool, scrolledUp);
        ListHarness h(windowWithPictures(0, 3), Rows::real, 4);
        QTRY_VERIFY_WITH_TIMEOUT(!h.list->headOnly(), 5000);
        h.settle();
        if (scrolledUp)
            h.userScrollTo(1500);
        const QHash<QString, int> tops = h.visibleTops();
        QVERIFY(!tops.isEmpty());
        const ChatState s = h.backend.state();
        if (change == QLatin1String("arrive")) {
            h.arrive({arrival(1)});
        } else if (change == QLatin1String("album")) {
            auto c = std::make_shared<ChatMessage>(*s.activeMessages.constFirst());
            c->localId = QStringLiteral("album-arrival");
            c->timestamp += 20'000;
            c->attachmentUrl = QStringLiteral("https://files.morvex.test/p/new.jpg");
            h.arrive({c});
        } else if (change == QLatin1String("edit")) {
            const QString id = tops.constBegin().key();
            h.backend.publish([&](ChatState &st) {
                for (MessagePtr &m : st.activeMessages) {
                    if (m->localId != id)
                        continue;
                    auto e = std::make_shared<ChatMessage>(*m);
                    e->body += QStringLiteral(" edited");
                    e->isEdited = true;
                    m = e;
                }
                ++st.contentEpoch;
            });
        } else {
            h.backend.publish([&](ChatState &st) {
                st.activeMessages.removeAt(1500);
                ++st.messagesEpoch;
            });
        }
        // Enter, flash and exit motions end.
        QTRY_VERIFY_WITH_TIMEOUT(h.list->tracker().exitClones.isEmpty(), 3000);
        h.settle(100);
        // Arrivals while scrolled up count for the divider in place of the unread count.
        MessageListTracker tracker;
        tracker.bannerCount = h.list->tracker().bannerCount;
        ListDayCache days;
        const ChatState after = h.backend.state();
        const QList<MessageListRow> whole =
            tracker.buildRows(MessageListTracker::liveMessages(after), after.unreadBannerCount, days)
                .rows;
        QCOMPARE(h.list->rows().size(), whole.size());
        QVERIFY(sameRows(h.list->rows(), whole, whole.size()));
        if (change == QLatin1String("album"))
            QCOMPARE(h.list->rows().constFirst().item.albumUrls.size(), 4);
        if (scrolledUp) {
            // The rows on screen did not move (the edited one may grow at its top).
            for (auto it = tops.cbegin(); it != tops.cend(); ++it) {
                const auto top = h.list->rowTop(it.key());
                QVERIFY2(top.has_value(), qPrintable(it.key()));
                if (change != QLatin1String("edit"))
                    QCOMPARE(*top, it.value());
            }
        } else {
            QCOMPARE(h.list->offset(), 0.0);
        }
    }

    void arrivalAtTheBottomStaysAtTheBottom()
    {
        ListHarness h;
        QSignalSpy unseen(&h.scroll, &MessageListScrollController::unseenChanged);
        const MessagePtr m = arrival(1);
        h.arrive({m});
        // Marked at once: the mark's own 280 ms may be over by the time a slow build settles.
        QCOMPARE(h.list->tracker().enteringId, std::optional<QString>(m->localId));
        h.settle();
        QCOMPARE(h.list->offset(), 0.0);
        QCOMPARE(h.scroll.unseen(), 0);
        QCOMPARE(unseen.count(), 0);
        QCOMPARE(h.list->tracker().bannerCount, 0);
        const auto top = h.list->rowTop(m->localId);
        QVERIFY(top.has_value());
        QCOMPARE(*top + h.list->rowWidget(m->localId)->height(),
                 kViewportH - int(h.list->padding().bottom()));
        // The enter mark lasts 280 ms.
        QTRY_VERIFY_WITH_TIMEOUT(!h.list->tracker().enteringId.has_value(), 1000);
    }

    // Pictures sent together fold into one row whose veil and cells come from its older
    // pictures; their upload and delivery (the window's ids unchanged) reach that row.
    void burstRowFollowsItsOlderPictures()
    {
        ListHarness h;
        h.rowContext.ownMediaFolders = {QDir::tempPath()};
        QList<MessagePtr> sent;
        for (int i = 1; i <= 3; ++i) {
            auto m = std::make_shared<ChatMessage>(*arrival(i, true));
            m->body.clear();
            m->timestamp = historyMessage(kHistory)->timestamp + i * 1000;
            m->attachmentUrl = QDir::tempPath() + QStringLiteral("/own-%1.png").arg(i);
            m->attachmentMime = QStringLiteral("image/png");
            m->deliveryStatus = 0;
            sent.prepend(m);
        }
        h.arrive(sent);
        h.settle();
        const QString rowId = sent.first()->localId;
        const auto inputs = [&] {
            return static_cast<UlvoMessageRow *>(h.list->rowWidget(rowId))->inputs();
        };
        const auto veil = [&] {
            auto *album = h.list->rowWidget(rowId)->findChild<UlvoMediaAlbum *>();
            return album ? album->overlay()->mode() : UploadRingMode::None;
        };
        QVERIFY(h.list->rowWidget(rowId));
        QCOMPARE(inputs().albumUrls.size(), 3);
        QVERIFY(inputs().burstPending);
        QVERIFY(veil() != UploadRingMode::None);

        // Uploaded and out, one after the other, the newest last.
        for (int k = sent.size() - 1; k >= 0; --k) {
            h.backend.publish([&](ChatState &s) {
                for (MessagePtr &m : s.activeMessages) {
                    if (m->localId != sent[k]->localId)
                        continue;
                    auto c = std::make_shared<ChatMessage>(*m);
                    c->attachmentUrl = QStringLiteral("https://up.morvex.test/%1.png").arg(k);
                    c->deliveryStatus = 2;
                    m = c;
                }
                ++s.contentEpoch;
            });
            h.settle();
        }
        QVERIFY(!inputs().burstPending);
        QCOMPARE(veil(), UploadRingMode::None);
        QCOMPARE(inputs().albumUrls,
                 QStringList({QStringLiteral("https://up.morvex.test/2.png"),
                              QStringLiteral("https://up.morvex.test/1.png"),
                              QStringLiteral("https://up.morvex.test/0.png")}));
    }

    // A very long message arriving at the bottom gets a row that fits in the list, drawn from
    // its clamped start; the estimate of its height is that of the same clamped text.
    void longArrivalStaysWithinTheList_data()
    {
        QTest::addColumn<QString>("body");
        QTest::newRow("200,000 in words")
            << QStringLiteral("lorem ipsum dolor sit amet ").repeated(7500).left(200000);
        QTest::newRow("200,000 without a blank") << QString(200000, u'z');
        QTest::newRow("2,000 lines") << QStringLiteral("row\n").repeated(2000);
    }
    void longArrivalStaysWithinTheList()
    {
        QFETCH(QString, body);
        ListHarness h;
        auto m = std::make_shared<ChatMessage>(*arrival(1));
        m->body = body;
        h.arrive({m});
        h.settle(400);
        QCOMPARE(h.list->offset(), 0.0);
        QWidget *row = h.list->rowWidget(m->localId);
        QVERIFY(row);
        QVERIFY2(row->height() < kViewportH - 100, qPrintable(QString::number(row->height())));
        const auto top = h.list->rowTop(m->localId);
        QVERIFY(top && *top > 0);
        const int estimate = estimateChatRowExtent(true, false, {}, *m, false, kViewportW);
        QVERIFY2(estimate < kViewportH, qPrintable(QString::number(estimate)));
        QCOMPARE(chatTextHeight(body, 400),
                 chatTextHeight(*clampedListText(body), 400) + kShowMoreExtent);
        QCOMPARE(h.backend.state().activeMessages.first()->body, body);
    }

    void arrivalsWhileScrolledUpKeepEveryVisibleRowStill()
    {
        ListHarness h;
        h.userScrollTo(3000);
        QVERIFY(!h.scroll.atBottom());
        const QHash<QString, int> before = h.visibleBottoms();
        QVERIFY(before.size() > 3);
        const double offsetBefore = h.list->offset();

        // Two incoming and one own: the divider counts incoming rows.
        h.arrive({arrival(3), arrival(2, true), arrival(1)});
        h.settle();
        const QHash<QString, int> after = h.visibleBottoms();
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            QVERIFY2(after.contains(it.key()), qPrintable(it.key()));
            QVERIFY2(std::abs(after.value(it.key()) - it.value()) <= 0.5, qPrintable(it.key()));
        }
        QVERIFY(h.list->offset() > offsetBefore); // the offset absorbed the new rows below
        QCOMPARE(h.scroll.unseen(), 3);
        QCOMPARE(h.list->tracker().bannerCount, 3);
        QCOMPARE(h.list->jumpButton()->unseen(), 3);
        QVERIFY(h.scroll.showJump());
        // The third newest incoming row: arrival(1) and arrival(3) are the two newest incoming,
        // the third is the newest incoming of the old history.
        int divider = -1;
        for (int i = 0; i < h.list->rows().size(); ++i)
            if (h.list->rows()[i].newDivider)
                divider = i;
        QVERIFY(divider >= 0);
        int incoming = 0;
        for (int i = 0; i <= divider; ++i)
            incoming += h.list->rows()[i].item.message->isOutgoing ? 0 : 1;
        QCOMPARE(incoming, 3);
        QVERIFY(!h.list->rows()[divider].item.message->isOutgoing);
    }

    void olderPageWhileScrolledUpKeepsRowsStill()
    {
        // The newest 5,000 of the history, then a page of 50 older ones.
        ListHarness h(historyWindow(kHistory - 5000, kHistory));
        // Reading the oldest rows, where older pages arrive.
        h.userScrollTo(h.list->maxOffset());
        // Rows below the viewport whose heights were still placeholders (a slow first build)
        // are estimated while idle, and the offset follows them so that the rows shown stay
        // put: the page is measured against an offset they no longer move.
        double settled = -1;
        for (int i = 0; i < 200 && settled != h.list->offset(); ++i) {
            settled = h.list->offset();
            h.settle(20);
        }
        const QHash<QString, int> before = h.visibleBottoms();

        QVERIFY(!before.isEmpty());
        const double offsetBefore = h.list->offset();
        h.backend.publish([](ChatState &s) {
            s.activeMessages.append(historyWindow(kHistory - 5050, kHistory - 5000));
            ++s.messagesEpoch;
            ++s.contentEpoch;
        });
        h.settle();
        QCOMPARE(h.list->rowCount(), 5050);
        const QHash<QString, int> after = h.visibleBottoms();

        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QVERIFY2(std::abs(after.value(it.key(), -99999) - it.value()) <= 0.5,
                     qPrintable(it.key()));
        QCOMPARE(h.list->offset(), offsetBefore);
        QCOMPARE(h.scroll.unseen(), 0);
        QVERIFY(!h.list->tracker().enteringId.has_value());
    }

    void growthBelowTheViewportKeepsRowsStill()
    {
        // Rows that can be told to grow, as a link card does when its picture arrives.
        ListHarness h(historyWindow(0, kHistory), Rows::standIn);
        h.userScrollTo(700);
        // A row that straddles the bottom edge grows, as a link card that loaded.
        QString straddling;
        for (const MessageListRow &r : h.list->rows()) {
            const auto top = h.list->rowTop(r.localId);
            if (top &&
                *top<kViewportH && * top + h.list->rowWidget(r.localId)->height()> kViewportH) {
                straddling = r.localId;
                break;
            }
        }
        QVERIFY(!straddling.isEmpty());
        const QHash<QString, int> before = h.visibleTops();
        static_cast<StandInRow *>(h.list->rowWidget(straddling))->grow(90);
        h.settle();
        const QHash<QString, int> after = h.visibleTops();
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QVERIFY2(std::abs(after.value(it.key(), -99999) - it.value()) <= 0.5,
                     qPrintable(it.key()));
    }

    void jumpDeepIntoTheHistory()
    {
        ListHarness h;
        const QString target = historyMessage(kHistory - 1 - 15'000)->localId;
        const int createdBefore = h.list->rowsCreated();
        h.backend.publish([&](ChatState &s) {
            s.scrollToLocalId = target;
            ++s.scrollToEpoch;
        });
        QTRY_VERIFY_WITH_TIMEOUT(
            !h.list->jumpRunning() && !h.list->isUserScrolling() && !h.list->isAnimating(), 3000);
        h.settle(60);
        // The view gets there at once: the rows of the destination are made, not the pages on
        // the way.
        const int created = h.list->rowsCreated() - createdBefore;
        QVERIFY2(created <= 3 * std::max(1, h.list->liveRowCount()),
                 qPrintable(QStringLiteral("%1 rows made").arg(created)));
        QVERIFY(h.list->jumpRoundsUsed() <= UlvoChatMessageList::maxJumpRounds);
        const auto top = h.list->rowTop(target);
        QVERIFY(top.has_value());
        QVERIFY2(std::abs(*top - 0.38 * kViewportH) <= 2,
                 qPrintable(QStringLiteral("top %1").arg(*top)));
        QCOMPARE(h.list->tracker().spotlightId, std::optional<QString>(target));
        QVERIFY(!h.scroll.atBottom());
        // The spotlight ends after 2 s.
        QTRY_VERIFY_WITH_TIMEOUT(!h.list->tracker().spotlightId.has_value(), 3000);
    }

    // A jump's work comes in turns of the event loop: the request only finds the target, the
    // rows there are made in the passes after it, and the landing makes only what shows; the
    // rows around follow. The second jump to the same place is watched: its rows' heights are
    // known, so the rows made ahead are exactly those that show. Only posted work runs while it
    // is watched (no timers), one turn at a time.
    void aJumpMakesItsRowsInTurnsOfTheirOwn()
    {
        ListHarness h;
        const QString target = historyMessage(kHistory - 1 - 15'000)->localId;
        const QString newest = historyMessage(kHistory - 1)->localId;
        auto jump = [&](const QString &id) {
            h.backend.publish([&](ChatState &s) {
                s.scrollToLocalId = id;
                ++s.scrollToEpoch;
            });
        };
        // Until no more rows are made around the place shown.
        auto rest = [&] {
            QTRY_VERIFY_WITH_TIMEOUT(!h.list->jumpRunning() && !h.list->isUserScrolling() &&
                                         !h.list->isAnimating(),
                                     3000);
            int made = -1;
            for (int i = 0; i < 50 && made != h.list->rowsCreated(); ++i) {
                made = h.list->rowsCreated();
                h.settle(20);
            }
        };
        const QRect view(0, 0, kViewportW, kViewportH);
        auto offScreen = [&] {
            int n = 0;
            for (const MessageListRow &r : h.list->rows())
                if (QWidget *w = h.list->rowWidget(r.localId); w && !w->geometry().intersects(view))
                    ++n;
            return n;
        };
        jump(target);
        rest();
        const auto landed = h.list->rowTop(target);
        jump(newest);
        rest();
        QVERIFY(!h.list->rowTop(target).has_value());

        const int before = h.list->rowsCreated();
        jump(target);
        QVERIFY(h.list->jumpRunning());
        QCOMPARE(h.list->rowsCreated(), before);
        for (int turn = 0; turn < 40 && h.list->jumpRunning(); ++turn)
            QCoreApplication::sendPostedEvents();
        QVERIFY(!h.list->jumpRunning());
        QCOMPARE(h.list->rowTop(target), landed);
        QVERIFY2(std::abs(*landed - 0.38 * kViewportH) <= 2, qPrintable(QString::number(*landed)));
        QCOMPARE(offScreen(), 0);
        rest();
        QVERIFY(offScreen() > 0);
        QCOMPARE(h.list->rowTop(target), landed);
    }

    void rowWidgetsStayNearTheViewport()
    {
        ListHarness h;
        int minHeight = INT_MAX;
        int most = 0;
        for (int step = 0; step < 200; ++step) {
            h.list->userScrollBy(97);
            most = std::max(most, h.list->liveRowCount());
            for (const MessageListRow &r : h.list->rows())
                if (QWidget *w = h.list->rowWidget(r.localId))
                    minHeight = std::min(minHeight, w->height());
        }
        h.list->endUserScroll();
        QVERIFY(minHeight > 0 && minHeight < INT_MAX);
        const int bound = (kViewportH + 2 * UlvoChatMessageList::cacheExtent) / minHeight;
        QVERIFY2(most <= bound, qPrintable(QStringLiteral("%1 > %2").arg(most).arg(bound)));
        QVERIFY(most > 0);
    }

    void shortChatAsksForAtMostSixOlderPages()
    {
        ListHarness h(historyWindow(kHistory - 3, kHistory));
        h.backend.canFetch = true; // the archive may hold more, but nothing comes
        h.backend.publish([](ChatState &s) { ++s.contentEpoch; }); // after the first request
        for (int i = 0; i < 10; ++i) {
            h.backend.publish([](ChatState &s) { ++s.contentEpoch; });
            h.settle(5);
        }
        QCOMPARE(h.backend.olderCalls, UlvoChatMessageList::maxFillAttempts);
        QCOMPARE(h.list->tracker().fillAttempts, UlvoChatMessageList::maxFillAttempts);
    }

    void failedDeleteBringsTheRowBack_data()
    {
        QTest::addColumn<bool>("reduced");
        QTest::newRow("exit motion") << false;
        QTest::newRow("reduced motion") << true;
    }
    void failedDeleteBringsTheRowBack()
    {
        QFETCH(bool, reduced);
        Motion::setReducedSetting(reduced);
        ListHarness h(historyWindow(0, 12), Rows::standIn);
        const MessagePtr victim = h.backend.state().activeMessages[3];
        auto *row = static_cast<StandInRow *>(h.list->rowWidget(victim->localId));
        QVERIFY(row);
        const int fullHeight = row->height();
        row->inputs.onDelete();
        QCOMPARE(h.backend.events.size(), 1);
        QVERIFY(std::holds_alternative<DeleteMessage>(h.backend.events.first()));
        h.settle(60);
        // The holder keeps the message and reports the failure: a notice, and the row stands
        // again at its full height.
        h.backend.failDelete(victim->localId);
        QCOMPARE(h.list->noticeText(), h.backend.deleteFailedText());
        QTRY_VERIFY_WITH_TIMEOUT(!h.list->exitRunning(victim->localId), 2000);
        h.settle(60);
        QWidget *back = h.list->rowWidget(victim->localId);
        QVERIFY(back);
        QCOMPARE(back->height(), fullHeight);
        QCOMPARE(h.list->rowCount(), 12);
    }

    void closingMidScrollReleasesTheHolds()
    {
        ListHarness h;
        SmileyClock::instance().acquire();
        h.list->beginUserScroll();
        h.list->userScrollBy(300);
        QVERIFY(SmileyClock::instance().paused());
        QVERIFY(UlvoImageDecodeGate::paused());
        QVERIFY(h.backend.listScrolling);
        delete h.list;
        h.list = nullptr;
        QVERIFY(!SmileyClock::instance().paused());
        QVERIFY(!UlvoImageDecodeGate::paused());
        QVERIFY(!h.backend.listScrolling);
        SmileyClock::instance().release();
    }
};

QTEST_MAIN(TestMessageList)
#include "tst_message_list.moc"
