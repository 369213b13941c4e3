// The list's scroll controller against a port with a scripted position, the stick-to-bottom
// rule, the row height estimate and the jump button.

#include "presentation/chat/list/chat_row_extent.h"
#include "presentation/chat/list/message_list_scroll_controller.h"
#include "presentation/chat/rows/message_row_chrome.h"
#include "presentation/chat/list/ulvo_scroll_to_bottom_button.h"
#include "presentation/theme/motion.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>

using namespace morvex;

namespace {

// A scroll position the test moves by hand; "after the frame" work waits for frame().
class FakePort final : public MessageListScrollPort {
public:
    // Tests switch this off to play a list without a position, where scrollToBottom() must do
    // nothing.
    bool hasPosition() const override { return positioned; }
    double offset() const override { return off; }
    double maxOffset() const override { return max; }
    bool isUserScrolling() const override { return scrolling; }
    // Records the target and takes it as the new offset at once. It does not call the controller's
    // onScroll(), so a jump changes the controller's state only through what the controller does
    // itself.
    void jumpTo(double o) override
    {
        jumps.append(o);
        off = o;
    }
    // The curve is dropped and the end position is reached immediately. The duration is widened to
    // double so that target and duration fit one comparable pair.
    void animateTo(double o, int ms, const QEasingCurve &) override
    {
        animations.append({o, double(ms)});
        off = o;
    }
    void afterLayout(std::function<void()> fn) override { pending.push_back(std::move(fn)); }
    void frame()
    {
        // The queue is moved out before it runs: a callback may call afterLayout() again, and
        // growing the vector being iterated would invalidate the loop. Such work waits for the
        // next frame(). The clear() is there because a moved-from vector has no guaranteed
        // content.
        auto fns = std::move(pending);
        pending.clear();
        for (auto &f : fns)
            f();
    }

    bool positioned = true;
    double off = 0;
    // The same 5000 is passed as the old maximum in paginationCompensation().
    double max = 5000;
    bool scrolling = false;
    QList<double> jumps;
    // Target offset first, then the duration in milliseconds.
    QList<QPair<double, double>> animations;
    std::vector<std::function<void()>> pending;
};

// A controller already bound to its fake port. The port is declared first, so it is destroyed
// after the controller that was given its address. For the same reason a rig must stay where it
// was built.
struct ScrollRig {
    FakePort port;
    MessageListScrollController c;
    ScrollRig()
    {
        c.setPort(&port);
        c.bind();
    }
    // Plays a scroll made by the user: the offset is written directly, which leaves the jump log
    // untouched, and then the controller is told.
    void scrollTo(double o)
    {
        port.off = o;
        c.onScroll();
    }
};

// Builds a message in one fixed chat with a fixed id, so that tests differ only in the body, the
// direction and whatever they set afterwards.
ChatMessage message(const QString &body, bool outgoing = false)
{
    ChatMessage m;
    m.localId = QStringLiteral("x");
    m.chatJid = QStringLiteral("bob@morvex.test");
    m.fromJid = outgoing ? QStringLiteral("me@morvex.test") : QStringLiteral("bob@morvex.test");
    m.isOutgoing = outgoing;
    m.body = body;
    return m;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// one named without it. The offset counts from the newest message, so 0 is the bottom. Because the
// Q_OBJECT class lives in a .cpp file, its .moc has to be included at the end.
class TestMessageListScroll : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test and each data row. The reduced-motion setting is static and outlives a
    // test, so without this reset the tests that turn it on would change the ones after them.
    void init() { Motion::setReducedSetting(false); }

    void atBottomWithinEightyPixels_data()
    {
        QTest::addColumn<double>("offset");
        QTest::addColumn<bool>("atBottom");
        QTest::newRow("0") << 0.0 << true;
        QTest::newRow("60") << 60.0 << true;
        // The limit is inclusive: 80 still counts as the bottom, 81 does not.
        QTest::newRow("80") << 80.0 << true;
        QTest::newRow("81") << 81.0 << false;
        QTest::newRow("2000") << 2000.0 << false;
    }
    void atBottomWithinEightyPixels()
    {
        QFETCH(double, offset);
        QFETCH(bool, atBottom);
        ScrollRig r;
        r.scrollTo(offset);
        QCOMPARE(r.c.atBottom(), atBottom);
        QCOMPARE(r.c.showJump(), !atBottom);
    }

    void arrivalsFollowTheBottomOrCountUnseen()
    {
        ScrollRig r;
        r.scrollTo(60);
        // At 60 the list is within the 80 px limit, so the arrival is followed and not counted.
        // The jump is only queued here and shows up after frame().
        r.c.onMessagesChanged(1, true);
        QCOMPARE(r.c.unseen(), 0);
        r.port.frame();
        QCOMPARE(r.port.jumps, QList<double> {0.0});

        // Away from the bottom: counted, never jumped.
        r.scrollTo(900);
        // Drops the jump to 0 from the first half, so that the later isEmpty() speaks only of the
        // arrivals at 900.
        r.port.jumps.clear();
        r.c.onMessagesChanged(3, true);
        r.port.frame();
        QCOMPARE(r.c.unseen(), 3);
        QVERIFY(r.port.jumps.isEmpty());
        // Nothing without a new newest message, or without arrivals.
        r.c.onMessagesChanged(2, false);
        // Both conditions must hold for counting: the call before has arrivals but no new newest
        // message, this one the reverse. The count stays 3.
        r.c.onMessagesChanged(0, true);
        QCOMPARE(r.c.unseen(), 3);
        // Back at the bottom the count goes.
        r.scrollTo(10);
        QCOMPARE(r.c.unseen(), 0);
    }

    void noFollowWhileTheUserScrollsOrAfterLeavingTheBottom()
    {
        ScrollRig r;
        r.c.onMessagesChanged(1, true);
        // Set after the arrival has queued its follow, so the flag has to be read when the
        // callback runs, not when it is queued.
        r.port.scrolling = true;
        r.port.frame();
        QVERIFY(r.port.jumps.isEmpty());
        r.port.scrolling = false;
        r.c.onMessagesChanged(1, true);
        r.c.setAtBottom(false); // left the bottom before the frame
        r.port.frame();
        QVERIFY(r.port.jumps.isEmpty());
    }

    void historyAnchoredShowsTheJumpEvenAtZero()
    {
        ScrollRig r;
        // Attached after the rig has bound the controller, so only changes from here on are
        // counted.
        QSignalSpy shown(&r.c, &MessageListScrollController::showJumpChanged);
        r.c.setHistoryAnchored(true);
        QVERIFY(!r.c.atBottom());
        QVERIFY(r.c.showJump());
        // Offset 0 would normally be the bottom and hide the button. While anchored, neither state
        // changes, hence a single signal for both steps.
        r.scrollTo(0);
        QVERIFY(!r.c.atBottom());
        QVERIFY(r.c.showJump());
        QCOMPARE(shown.count(), 1);
    }

    void paginationCompensation_data()
    {
        QTest::addColumn<double>("oldOffset");
        QTest::addColumn<double>("offsetAfter"); // where the list stands after the rebuild
        QTest::addColumn<double>("newMax");
        QTest::addColumn<bool>("scrolling");
        QTest::addColumn<double>("expectJump"); // -1: none
        QTest::newRow("offset did not move") << 500.0 << 500.0 << 5600.0 << false << -1.0;
        QTest::newRow("moved half a pixel") << 500.0 << 500.5 << 5600.0 << false << -1.0;
        // The target is the old offset plus the growth: 500 + (5600 - 5000) = 1100. It starts from
        // the 500 before the rebuild, not from the 501 found afterwards.
        QTest::newRow("moved a pixel") << 500.0 << 501.0 << 5600.0 << false << 1100.0;
        // An old offset of 80 counts as the bottom, so nothing is corrected although the offset
        // moved by 60 and the range grew by 600.
        QTest::newRow("near the bottom") << 80.0 << 20.0 << 5600.0 << false << -1.0;
        QTest::newRow("no growth") << 500.0 << 300.0 << 5000.0 << false << -1.0;
        QTest::newRow("user scrolling") << 500.0 << 300.0 << 5600.0 << true << -1.0;
        QTest::newRow("clamped to the range") << 4900.0 << 10.0 << 5050.0 << false << 4950.0;
    }
    void paginationCompensation()
    {
        QFETCH(double, oldOffset);
        QFETCH(double, offsetAfter);
        QFETCH(double, newMax);
        QFETCH(bool, scrolling);
        QFETCH(double, expectJump);
        ScrollRig r;
        r.scrollTo(oldOffset);
        // Called with the values from before the insert; it only queues the check. The port is
        // then changed without onScroll(), as a rebuild would leave it, and frame() makes the
        // controller compare old and new.
        r.c.compensatePaginationInsert(5000.0, oldOffset);
        r.port.off = offsetAfter;
        r.port.max = newMax;
        r.port.scrolling = scrolling;
        r.port.frame();
        if (expectJump < 0)
            QVERIFY(r.port.jumps.isEmpty());
        else
            QCOMPARE(r.port.jumps, QList<double> {expectJump});
    }

    void paginationNeedsBothValues()
    {
        ScrollRig r;
        r.scrollTo(500);
        r.c.compensatePaginationInsert(std::nullopt, 500.0);
        r.c.compensatePaginationInsert(5000.0, std::nullopt);
        // With either value missing there is nothing to compare, so no work may even be queued.
        QVERIFY(r.port.pending.empty());
    }

    void blockGrowth_data()
    {
        QTest::addColumn<double>("offset");
        QTest::addColumn<bool>("below");
        QTest::addColumn<double>("growth");
        QTest::addColumn<QList<double>>("jumps");
        // Content growing between the viewport and the bottom pushes the visible rows away by its
        // growth, so the offset follows: 900 + 90 = 990.
        QTest::newRow("below the viewport, scrolled up") << 900.0 << true << 90.0 << QList<double> {990.0};
        QTest::newRow("inside the viewport") << 900.0 << false << 90.0 << QList<double> {};
        // Within 80 px the bottom wins over the below flag: the target is 0, not 40 + 90.
        QTest::newRow("at the bottom returns there") << 40.0 << false << 90.0 << QList<double> {0.0};
        QTest::newRow("a shrink does nothing") << 900.0 << true << -30.0 << QList<double> {};
    }
    void blockGrowth()
    {
        QFETCH(double, offset);
        QFETCH(bool, below);
        QFETCH(double, growth);
        QFETCH(QList<double>, jumps);
        ScrollRig r;
        r.scrollTo(offset);
        r.c.onBlockResize(growth, below);
        r.port.frame();
        QCOMPARE(r.port.jumps, jumps);
    }

    void scrollToBottomAnimatesOrJumps()
    {
        ScrollRig r;
        r.scrollTo(3000);
        r.c.onMessagesChanged(4, true);
        QCOMPARE(r.c.unseen(), 4);
        r.c.scrollToBottom(true);
        // No onScroll() has been sent since the call, so the bottom state, the hidden button and
        // the cleared count come from scrollToBottom() itself.
        QVERIFY(r.c.atBottom());
        QVERIFY(!r.c.showJump());
        QCOMPARE(r.c.unseen(), 0);
        QCOMPARE(r.port.animations.size(), 1);
        QCOMPARE(r.port.animations.first(), qMakePair(0.0, 280.0));
        // With reduced motion the same request becomes a jump. The list below holds exactly one
        // entry, which also shows that the animated call made no jump.
        Motion::setReducedSetting(true);
        r.scrollTo(3000);
        r.c.scrollToBottom(true);
        QCOMPARE(r.port.jumps, QList<double> {0.0});
        // Without a position nothing happens.
        r.port.positioned = false;
        r.scrollTo(3000);
        r.c.scrollToBottom();
        QCOMPARE(r.port.jumps.size(), 1);
    }

    void disposedControllerIgnoresEverything()
    {
        ScrollRig r;
        r.c.onMessagesChanged(1, true);
        r.c.dispose();
        r.port.frame(); // work queued before the release does nothing
        QVERIFY(r.port.jumps.isEmpty());
        r.c.onBlockResize(50, true);
        r.c.scrollToBottom();
        // frame() has already emptied the queue, so an entry here could only come from the two
        // calls after dispose().
        QVERIFY(r.port.pending.empty());
    }

    void stickToBottomRule_data()
    {
        QTest::addColumn<double>("oldOffset");
        QTest::addColumn<bool>("scrolling");
        QTest::addColumn<double>("velocity");
        QTest::addColumn<bool>("atBottom");
        QTest::addColumn<bool>("pins");
        // Pinning needs four things together: an offset of at most 80, no scrolling, no velocity
        // and a true callback. Each row below breaks one of them.
        QTest::newRow("resting at 60") << 60.0 << false << 0.0 << true << true;
        // The callback still says bottom, so the physics must check the offset on its own.
        QTest::newRow("at 81") << 81.0 << false << 0.0 << true << false;
        QTest::newRow("while scrolling") << 10.0 << true << 0.0 << true << false;
        QTest::newRow("while moving") << 10.0 << false << 200.0 << true << false;
        QTest::newRow("not at the bottom") << 10.0 << false << 0.0 << false << false;
    }
    void stickToBottomRule()
    {
        QFETCH(double, oldOffset);
        QFETCH(bool, scrolling);
        QFETCH(double, velocity);
        QFETCH(bool, atBottom);
        QFETCH(bool, pins);
        StickBottomScrollPhysics physics;
        physics.stickToBottom = [atBottom] { return atBottom; };
        const auto r = physics.adjustPositionForNewDimensions(oldOffset, 0, scrolling, velocity);
        // An empty result means the position is left alone; a pinned one is exactly 0, not the old
        // offset.
        QCOMPARE(r.has_value(), pins);
        if (pins)
            QCOMPARE(*r, 0.0);
    }

    void chrome_data()
    {
        QTest::addColumn<bool>("retracted");
        QTest::addColumn<bool>("nudge");
        QTest::addColumn<bool>("smileyOnly");
        QTest::addColumn<bool>("outgoing");
        QTest::addColumn<bool>("bubble");
        QTest::newRow("own text") << false << false << false << true << true;
        QTest::newRow("incoming text") << false << false << false << false << true;
        QTest::newRow("retracted") << true << false << false << true << false;
        QTest::newRow("nudge") << false << true << false << false << false;
        QTest::newRow("smiley") << false << false << true << true << false;
    }
    void chrome()
    {
        QFETCH(bool, retracted);
        QFETCH(bool, nudge);
        QFETCH(bool, smileyOnly);
        QFETCH(bool, outgoing);
        QFETCH(bool, bubble);
        ChatMessage m = message(QStringLiteral("hi"), outgoing);
        m.isRetracted = retracted;
        // Retraction is read from the message, while the nudge and smiley flags are passed in. Any
        // of the three removes the bubble.
        const MessageRowChrome c = MessageRowChrome::forMessage(outgoing, nudge, m, smileyOnly);
        QCOMPARE(c.bubble, bubble);
        // With a bubble exactly one side is set, without one neither is.
        QCOMPARE(c.outgoingBubble, bubble && outgoing);
        QCOMPARE(c.incomingBubble, bubble && !outgoing);
    }

    void estimate_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("groupStart");
        QTest::addColumn<bool>("dayDivider");
        QTest::addColumn<int>("expected");
        // Outer: divider 40, group start 18 or continued 3, bubble +2 (+2 more unless grouped);
        // then inner, at least 38; plus 12.
        QTest::newRow("own nudge") << "nudgeOut" << 800.0 << true << false << 18 + 38 + 12;
        // The inner part is 40 here against 38 for one's own nudge: 18 + 40 + 12 = 70. Nudges have
        // no bubble, so its extra pixels are missing from the sum.
        QTest::newRow("incoming nudge") << "nudgeIn" << 800.0 << true << false << 18 + 40 + 12;
        QTest::newRow("nudge continuing, divider") << "nudgeIn" << 800.0 << false << true
                                                   << 40 + 3 + 40 + 12;
        // A single image without size in a 500 px list: the frame is 320 wide, 4:3 gives 240.
        QTest::newRow("image 500 px") << "image" << 500.0 << true << false
                                      << 18 + 4 + (24 + 240 + 2 + 8) + 12;
        // The frame stays 320 px wide in wider lists too, so this row and the next expect the same
        // 308 px as at 500.
        QTest::newRow("image 600 px") << "image" << 600.0 << true << false
                                      << 18 + 4 + (24 + 240 + 2 + 8) + 12;
        QTest::newRow("image 1280 px") << "image" << 1280.0 << true << false
                                       << 18 + 4 + (24 + 240 + 2 + 8) + 12;
        QTest::newRow("voice") << "voice" << 800.0 << true << false << 18 + 4 + (24 + 50 + 14) + 12;
        QTest::newRow("video narrow") << "video" << 500.0 << true << false
                                      << 18 + 4 + (24 + 184 + 14) + 12;
        QTest::newRow("video wide") << "video" << 800.0 << true << false
                                    << 18 + 4 + (24 + 244 + 14) + 12;
        QTest::newRow("link only") << "link" << 800.0 << true << false
                                   << 18 + 4 + (24 + 280 + 14) + 12;
        // The value -1 marks a row checked against a second estimate, because its text height is
        // not a fixed number.
        QTest::newRow("reply") << "reply" << 800.0 << true << false << -1;
    }
    void estimate()
    {
        QFETCH(QString, kind);
        QFETCH(double, width);
        QFETCH(bool, groupStart);
        QFETCH(bool, dayDivider);
        QFETCH(int, expected);
        ChatMessage m = message(QString());
        if (kind == "nudgeOut" || kind == "nudgeIn") {
            // No nudge flag is passed to the estimate, so it has to recognise the nudge from the
            // body, even with spaces around it.
            m = message(QStringLiteral(" *NUDGE* "), kind == "nudgeOut");
        } else if (kind == "image") {
            m.attachmentUrl = QStringLiteral("https://files.example/a.jpg");
            m.attachmentMime = QStringLiteral("image/jpeg");
        } else if (kind == "voice") {
            m.attachmentUrl = QStringLiteral("https://files.example/a.m4a");
            m.attachmentMime = QStringLiteral("audio/mp4");
        } else if (kind == "video") {
            m.attachmentUrl = QStringLiteral("https://files.example/a.mp4");
            m.attachmentMime = QStringLiteral("video/mp4");
        } else if (kind == "link") {
            m.body = QStringLiteral("https://example.org/page");
        } else if (kind == "reply") {
            m.body = QStringLiteral("yes");
        }
        // The second argument says that the row continues a group, so it is the opposite of the
        // first.
        const int h = estimateChatRowExtent(groupStart, !groupStart, {}, m, dayDivider, width);
        if (expected >= 0) {
            QCOMPARE(h, expected);
            return;
        }
        // A reply adds the quote's 38 px to the same row without one.
        ChatMessage reply = m;
        // The id points to no existing message; having one is enough for the quote's height to be
        // added.
        reply.replyToStanzaId = QStringLiteral("s1");
        QCOMPARE(estimateChatRowExtent(true, false, {}, reply, false, width), h + 38);
    }

    void estimateTextWidths()
    {
        // 500 px list: the text runs 404 px wide, minus 32 for the bubble's insets.
        const QString line = QString(30, QLatin1Char('w'));
        ChatMessage m = message(line);
        // Everything but the text, 72 px in all: group start 18, bubble 4, inner parts 24 and 14,
        // and the closing 12.
        const int base = 18 + 4 + 24 + 14 + 12;
        QCOMPARE(estimateChatRowExtent(true, false, {}, m, false, 500),
                 base + chatTextHeight(line, 404 - 32));
        // Wide lists cap the text at 520 px.
        QCOMPARE(estimateChatRowExtent(true, false, {}, m, false, 1600),
                 base + chatTextHeight(line, 520 - 32));
        // A smiley token in the text adds room for the smiley.
        ChatMessage smiley = message(QStringLiteral("look :smile: here"));
        // A list of 800 px already reaches the 520 px cap, so the text is measured at 488 and the
        // smiley adds 28.
        QCOMPARE(estimateChatRowExtent(true, false, {}, smiley, false, 800),
                 base + chatTextHeight(smiley.body, 520 - 32) + 28);
        // Retracted rows measure the English text in every language.
        ChatMessage gone = message(QStringLiteral("secret"));
        gone.isRetracted = true;
        // A retracted row has no bubble: the 4, 24 and 14 px drop out, the text gets the full 520
        // px without insets, and the minimum of 38 applies. The original body plays no part.
        QCOMPARE(estimateChatRowExtent(true, false, {}, gone, false, 800),
                 18 + std::max(38, chatTextHeight(QStringLiteral("Message deleted"), 520)) + 12);
    }

    void badgeText_data()
    {
        QTest::addColumn<int>("unseen");
        QTest::addColumn<QString>("text");
        // Zero gives an empty text, and 99 is the last count shown exactly.
        QTest::newRow("0") << 0 << QString();
        QTest::newRow("1") << 1 << "1";
        QTest::newRow("99") << 99 << "99";
        QTest::newRow("100") << 100 << "99+";
        QTest::newRow("5000") << 5000 << "99+";
    }
    void badgeText()
    {
        QFETCH(int, unseen);
        QFETCH(QString, text);
        QCOMPARE(UlvoScrollToBottomButton::badgeText(unseen), text);
    }

    void hiddenJumpButtonLetsClicksThrough()
    {
        // Lets visibility() be checked as 1.0 right after the scroll, without waiting for a fade.
        Motion::setReducedSetting(true);
        // Port and controller are declared before the host, so they outlive the button, which the
        // host deletes as its child.
        FakePort port;
        MessageListScrollController c;
        c.setPort(&port);
        c.bind();
        QWidget host;
        host.resize(300, 300);
        int jumps = 0;
        auto *button = new UlvoScrollToBottomButton(&c, [&] { ++jumps; }, &host);
        button->move(100, 100);
        host.show();
        const QPoint centre = button->mapTo(&host, UlvoScrollToBottomButton::circleRect().center());
        QTest::mouseClick(&host, Qt::LeftButton, {}, centre);
        QCOMPARE(jumps, 0);
        // With this attribute Qt passes mouse events to whatever lies beneath, as if the button
        // were not there.
        QVERIFY(button->testAttribute(Qt::WA_TransparentForMouseEvents));
        // 500 is beyond the 80 px limit, so onScroll() makes the controller ask for the button.
        port.off = 500;
        c.onScroll();
        QVERIFY(button->shown());
        QCOMPARE(button->visibility(), 1.0);
        QTest::mouseClick(button, Qt::LeftButton, {}, UlvoScrollToBottomButton::circleRect().center());
        QCOMPARE(jumps, 1);
        // The badge's pill is at least 18 px wide and sticks out beyond the circle's corner.
        const QRectF badge = button->badgeRect(QStringLiteral("99+"));
        QVERIFY(badge.width() >= 18);
        QCOMPARE(badge.height(), 18.0);
        QCOMPARE(badge.top(), UlvoScrollToBottomButton::circleRect().top() - 4.0);
        // QRect::right() is the last pixel inside, one less than left plus width, while
        // QRectF::right() is the true edge. The 1 bridges that difference; the 4 is the overhang,
        // the same as at the top.
        QCOMPARE(badge.right(), UlvoScrollToBottomButton::circleRect().right() + 1 + 4.0);
    }
};

// With Qt Widgets in the build this macro creates a QApplication, which the host and button
// widgets need.
QTEST_MAIN(TestMessageListScroll)
#include "tst_message_list_scroll.moc"
