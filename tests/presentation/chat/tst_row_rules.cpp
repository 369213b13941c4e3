// The pure rules of message rows: sender colours, day labels, the reveal of row motion, the
// highlight fades, the send hand-off, the media clock, durations and attachment kinds.

#include "manual_scheduler.h"
#include "presentation/chat/media/throttled_media_clock.h"
#include "presentation/chat/media/ulvo_attachment_preview.h"
#include "presentation/chat/media/ulvo_video_controls.h"
#include "presentation/chat/rows/msg_tail_reveal.h"
#include "presentation/chat/rows/send_handoff.h"
#include "presentation/chat/rows/sender_colors.h"
#include "presentation/chat/rows/message_highlights.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/ulvo_colors.h"

#include <QtTest>

using namespace morvex;
using namespace morvex::test;

namespace {

// The zone is given explicitly, so the result is the same whatever zone the process runs in. The
// host's time zone database must know this id.
qint64 kyiv(int y, int m, int d, int h, int min)
{
    return QDateTime(QDate(y, m, d), QTime(h, min), QTimeZone("Europe/Kyiv")).toMSecsSinceEpoch();
}

// fromMSecsSinceEpoch() gives a QDateTime in local time, so it shows Kyiv wall time only once
// initTestCase() has set TZ. The instant is right either way.
QDateTime kyivNow(int y, int m, int d, int h, int min)
{
    return QDateTime::fromMSecsSinceEpoch(kyiv(y, m, d, h, min));
}

} // namespace

// Most checks here are table-driven: a slot ending in _data fills rows, and QtTest runs the slot
// of the same name once for each row. Timed objects get a ManualScheduler and day labels get an
// explicit "now", so those results do not depend on the real clock.
class TstRowRules : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Day labels are taken in local time; the tests run in a zone with summer time.
        qputenv("TZ", "Europe/Kyiv");
        // qputenv() only changes the environment; tzset() makes the C library read TZ again.
        tzset();
        // Stops the run if the zone did not take effect: when initTestCase() fails, QtTest runs
        // none of the other test functions, so the day tests cannot report misleading errors.
        QCOMPARE(QDateTime::currentDateTime().timeZone().id(), QByteArray("Europe/Kyiv"));
    }

    // Pins the colour chosen for given addresses. The expected value is the name of a palette
    // field, not an RGB value, so a retuned palette keeps these rows valid while a change to the
    // hash or to the order of candidates breaks them.
    void memberColours_data()
    {
        QTest::addColumn<QString>("jid");
        QTest::addColumn<QString>("field");
        QTest::newRow("test") << "test@morvex.test"
                              << "memberTeal";
        QTest::newRow("team") << "team@morvex.test/phone"
                              << "memberBlue";
        QTest::newRow("user2") << "user2@morvex.test"
                               << "memberOrange";
        // Same colour as the lower-case row above: letter case must not change a member's colour.
        QTest::newRow("case") << "USER2@morvex.test"
                              << "memberOrange";
        // An empty address still has to yield a colour from the palette.
        QTest::newRow("empty") << ""
                               << "memberBlue";
        QTest::newRow("sample member") << "frank@morvex.test"
                                       << "memberOrange";
        // The candidates are not limited to the fields named member*: this address lands on
        // accentSoft.
        QTest::newRow("sample in soft accent") << "grace@morvex.test"
                                               << "accentSoft";
        // A long name exercises the 31-bit wrap of the hash.
        QTest::newRow("long") << QString(200, u'z') + "@x"
                              << "memberOrange";
    }
    void memberColours()
    {
        QFETCH(QString, jid);
        QFETCH(QString, field);
        const UlvoColors &c = UlvoColors::light();
        // The position in colorFieldNames() is passed to colorField(), so both must list the
        // fields in the same order. An unknown name gives -1, which the next check catches before
        // it is used as an index.
        const int index = int(UlvoColors::colorFieldNames().indexOf(field.toLatin1()));
        QVERIFY(index >= 0);
        QCOMPARE(memberColorForSender(jid, c), c.colorField(index));
    }

    // An own message takes senderName whatever the flag says. For a peer the flag decides: true
    // gives the per-sender colour, the same memberOrange that the table above expects for user2,
    // and false gives the plain heading colour.
    void nameColours()
    {
        const UlvoColors &c = UlvoColors::dark();
        ChatMessage own;
        own.isOutgoing = true;
        ChatMessage peer;
        peer.fromJid = QStringLiteral("user2@morvex.test");
        QCOMPARE(incomingSenderNameColor(true, own, c), c.senderName);
        QCOMPARE(incomingSenderNameColor(false, own, c), c.senderName);
        QCOMPARE(incomingSenderNameColor(true, peer, c), c.memberOrange);
        QCOMPARE(incomingSenderNameColor(false, peer, c), c.heading);
    }

    void dayKeys()
    {
        // Month and day carry no leading zero. Code that compares or stores keys relies on this
        // exact form.
        QCOMPARE(dayKey(kyiv(2026, 3, 5, 0, 1)), QStringLiteral("2026-3-5"));
        // The first and the last minute of a local day share one key.
        QCOMPARE(dayKey(kyiv(2026, 3, 5, 23, 59)), dayKey(kyiv(2026, 3, 5, 0, 0)));
        // The 5th and the 15th must not collide, although their digits overlap.
        QVERIFY(dayKey(kyiv(2026, 3, 15, 12, 0)) != dayKey(kyiv(2026, 3, 5, 12, 0)));
        QCOMPARE(dayKey(kyiv(2026, 12, 31, 23, 30)), QStringLiteral("2026-12-31"));
    }

    // Labels follow calendar dates, not elapsed hours. The rows sit close to midnight and to clock
    // changes, where counting in blocks of 24 hours would give another answer.
    void dayLabels_data()
    {
        QTest::addColumn<qint64>("time");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("label");
        const QDateTime justAfterMidnight = kyivNow(2026, 3, 6, 0, 5);
        QTest::newRow("earlier today") << kyiv(2026, 3, 6, 0, 1) << justAfterMidnight << "en"
                                       << "Today";
        // Only 35 minutes lie between the message and "now", but midnight is between them, so the
        // label is already "Yesterday".
        QTest::newRow("yesterday evening") << kyiv(2026, 3, 5, 23, 30) << justAfterMidnight << "en"
                                           << "Yesterday";
        // 24 hours and 35 minutes have passed, yet the date is two days back, so the label is a
        // date and not "Yesterday".
        QTest::newRow("two days later")
            << kyiv(2026, 3, 5, 23, 30) << kyivNow(2026, 3, 7, 0, 5) << "en"
            << "5 March";
        QTest::newRow("russian month") << kyiv(2026, 3, 4, 9, 0) << justAfterMidnight << "ru"
                                       << "4 марта";
        QTest::newRow("ukrainian month") << kyiv(2026, 3, 4, 9, 0) << justAfterMidnight << "uk"
                                         << "4 березня";
        QTest::newRow("russian yesterday") << kyiv(2026, 3, 5, 9, 0) << justAfterMidnight << "ru"
                                           << "Вчера";
        // The year is added when it differs from the year of "now", even though only two days
        // separate them here.
        QTest::newRow("last year") << kyiv(2025, 12, 31, 22, 0) << kyivNow(2026, 1, 2, 9, 0) << "en"
                                   << "31 December 2025";
        QTest::newRow("last year ukrainian")
            << kyiv(2025, 3, 5, 22, 0) << kyivNow(2026, 1, 2, 9, 0) << "uk"
            << "5 березня 2025";
        // A time ahead of "now", for example from a peer whose clock runs fast, falls through to
        // the plain date.
        QTest::newRow("in the future") << kyiv(2026, 3, 8, 9, 0) << justAfterMidnight << "en"
                                       << "8 March";
        // Summer time begins on 29 March 2026 at 03:00: that day has 23 hours, and the days
        // around it still count by the calendar.
        QTest::newRow("day after the change")
            << kyiv(2026, 3, 29, 12, 0) << kyivNow(2026, 3, 30, 0, 30) << "en"
            << "Yesterday";
        // From 00:30 to 23:30 on the day of the change only 22 hours pass; both ends are still the
        // same date.
        QTest::newRow("change day itself")
            << kyiv(2026, 3, 29, 0, 30) << kyivNow(2026, 3, 29, 23, 30) << "en"
            << "Today";
        // The lost hour leaves 23 hours and 40 minutes between the two times. Dividing by 24 hours
        // would give 0 days, while the calendar gives two.
        QTest::newRow("two days over the change")
            << kyiv(2026, 3, 28, 23, 30) << kyivNow(2026, 3, 30, 0, 10) << "en"
            << "28 March";
        // The clocks go back on 25 October 2026, so 25 hours and 20 minutes separate these times,
        // and the label is still "Yesterday".
        QTest::newRow("autumn change")
            << kyiv(2026, 10, 24, 23, 30) << kyivNow(2026, 10, 25, 23, 50) << "en"
            << "Yesterday";
    }
    void dayLabels()
    {
        QFETCH(qint64, time);
        QFETCH(QDateTime, now);
        QFETCH(QString, lang);
        QFETCH(QString, label);
        QCOMPARE(dayLabel(time, lookupAppLocalizations(lang), now), label);
    }

    // Checks each month name as it stands after a day number, which in Russian and Ukrainian is
    // the genitive: "5 марта", not "5 март".
    void monthNames()
    {
        // With "now" at the end of December, the 5th of each earlier month lies in the same year
        // and more than a day back, so those labels are a day and a month without a year.
        const QDateTime now = kyivNow(2026, 12, 31, 12, 0);
        const QStringList en = {"January",   "February", "March",    "April",
                                "May",       "June",     "July",     "August",
                                "September", "October",  "November", "December"};
        const QStringList ru = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                                "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
        const QStringList uk = {"січня", "лютого", "березня", "квітня", "травня",    "червня",
                                "липня", "серпня", "вересня", "жовтня", "листопада", "грудня"};
        for (int m = 1; m <= 12; ++m) {
            const qint64 t = kyiv(2026, m, 5, 12, 0);
            if (m == 12)
                continue; // that is "Today"-adjacent; December is checked in the year form below
            QCOMPARE(dayLabel(t, lookupAppLocalizations("en"), now), "5 " + en[m - 1]);
            QCOMPARE(dayLabel(t, lookupAppLocalizations("ru"), now), "5 " + ru[m - 1]);
            QCOMPARE(dayLabel(t, lookupAppLocalizations("uk"), now), "5 " + uk[m - 1]);
        }
        // December is taken from the year before, so its label also carries the year.
        const qint64 dec = kyiv(2025, 12, 5, 12, 0);
        QCOMPARE(dayLabel(dec, lookupAppLocalizations("ru"), now), "5 декабря 2025");
        QCOMPARE(dayLabel(dec, lookupAppLocalizations("uk"), now), "5 грудня 2025");
    }

    // Pins the geometry of a row at a given shown fraction. Entering rows grow, slide up from 14
    // px and fade in linearly; exiting rows shrink without sliding and fade with the square of the
    // fraction.
    void reveal_data()
    {
        QTest::addColumn<bool>("exit");
        QTest::addColumn<qreal>("shown");
        QTest::addColumn<qreal>("height");
        QTest::addColumn<qreal>("offset");
        QTest::addColumn<int>("alpha");
        QTest::addColumn<bool>("paints");
        QTest::addColumn<bool>("hittable");
        // Rows 100 px tall.
        QTest::newRow("enter 0") << false << 0.0 << 0.0 << 14.0 << 0 << false << false;
        // 14 * (1 - 0.5) = 7 px of offset, and 0.5 * 255 = 127.5, rounded to 128. A row halfway in
        // is painted but does not take the mouse yet.
        QTest::newRow("enter half") << false << 0.5 << 50.0 << 7.0 << 128 << true << false;
        // Mouse input is accepted shortly before the motion ends, not only at exactly 1.
        QTest::newRow("enter 0.99") << false << 0.99 << 99.0 << 0.14 << 252 << true << true;
        QTest::newRow("enter 1") << false << 1.0 << 100.0 << 0.0 << 255 << true << true;
        // Fractions outside 0..1, as an overshooting curve may produce, are clamped: this row
        // equals "enter 1" and the next equals "enter 0".
        QTest::newRow("enter above 1") << false << 1.5 << 100.0 << 0.0 << 255 << true << true;
        QTest::newRow("enter below 0") << false << -0.5 << 0.0 << 14.0 << 0 << false << false;
        // 0.5 squared times 255 is 63.75, rounded to 64, so an exiting row fades faster than it
        // shrinks.
        QTest::newRow("exit half") << true << 0.5 << 50.0 << 0.0 << 64 << true << false;
        // The height is 0 here, not the 1 px that 0.01 * 100 would give, while 0.02 keeps its 2
        // px. Both rows still report paints as true although their alpha is 0.
        QTest::newRow("exit 0.01") << true << 0.01 << 0.0 << 0.0 << 0 << true << false;
        QTest::newRow("exit 0.02") << true << 0.02 << 2.0 << 0.0 << 0 << true << false;
        QTest::newRow("exit 1") << true << 1.0 << 100.0 << 0.0 << 255 << true << true;
    }
    void reveal()
    {
        QFETCH(bool, exit);
        QFETCH(qreal, shown);
        QFETCH(qreal, height);
        QFETCH(qreal, offset);
        QFETCH(int, alpha);
        QFETCH(bool, paints);
        QFETCH(bool, hittable);
        // Only the entering form takes a hand-off. Null means that no hold can raise the height.
        const MsgTailReveal r = exit ? wrapMsgTailExit(shown) : wrapMsgTailEnter(shown, nullptr);
        const MsgTailReveal::Geometry g = r.geometry(100);
        QCOMPARE(g.height, height);
        // Values such as 14 * (1 - 0.99) are not exact in binary, and a relative comparison is of
        // no use around 0, hence the absolute tolerance.
        QVERIFY(qAbs(g.childOffsetY - offset) < 1e-9);
        QCOMPARE(g.alpha, alpha);
        QCOMPARE(g.paints, paints);
        QCOMPARE(g.hittable, hittable);
        // Exiting rows are clipped to their shrinking box; entering rows are not.
        QCOMPARE(g.clipToBox, exit);
    }

    // While a send hand-off holds, an entering row keeps the height the composer lost.
    void revealFloorOfTheHandoff()
    {
        ManualScheduler clock;
        SendHandoff handoff(clock);
        handoff.setComposerHeight(90);
        // The height known when begin() is called is the reference, so setComposerHeight(90) has
        // to come first.
        handoff.begin([] {});
        handoff.setComposerHeight(60);
        // The composer went from 90 to 60, so the floor is 30 px although nothing of the row is
        // shown yet.
        QCOMPARE(wrapMsgTailEnter(0, &handoff).geometry(100).height, 30.0);
        // The larger value wins: half of the row is 50 px, which is above the floor of 30.
        QCOMPARE(wrapMsgTailEnter(0.5, &handoff).geometry(100).height, 50.0);
        // A loss of only half a pixel gives no floor.
        handoff.setComposerHeight(89.5);
        QCOMPARE(wrapMsgTailEnter(0, &handoff).geometry(100).height, 0.0);
        handoff.end();
        // After end() the composer may shrink by any amount without affecting entering rows.
        handoff.setComposerHeight(10);
        QCOMPARE(wrapMsgTailEnter(0, &handoff).geometry(100).height, 0.0);
    }

    // The flash rises to its peak at a quarter of its time and then falls: at 0.625 it is (1 -
    // 0.625) / 0.75 = 0.5. The spotlight stays full up to 0.72 and then falls: at 0.86 it is (1 -
    // 0.86) / 0.28 = 0.5.
    void highlights_data()
    {
        QTest::addColumn<bool>("flash");
        QTest::addColumn<qreal>("t");
        QTest::addColumn<qreal>("intensity");
        QTest::newRow("flash start") << true << 0.0 << 0.0;
        QTest::newRow("flash rising") << true << 0.125 << 0.5;
        QTest::newRow("flash peak") << true << 0.25 << 1.0;
        QTest::newRow("flash fading") << true << 0.625 << 0.5;
        QTest::newRow("flash end") << true << 1.0 << 0.0;
        QTest::newRow("spotlight start") << false << 0.0 << 1.0;
        QTest::newRow("spotlight holds") << false << 0.7 << 1.0;
        QTest::newRow("spotlight fading") << false << 0.86 << 0.5;
        QTest::newRow("spotlight end") << false << 1.0 << 0.0;
        QTest::newRow("spotlight past end") << false << 1.2 << 0.0;
    }
    void highlights()
    {
        QFETCH(bool, flash);
        QFETCH(qreal, t);
        QFETCH(qreal, intensity);
        const qreal v = flash ? UlvoEditFlash::intensity(t) : UlvoSearchSpotlight::intensity(t);
        QVERIFY2(qAbs(v - intensity) < 1e-9, qPrintable(QString::number(v)));
    }

    void highlightFills()
    {
        const UlvoColors &c = UlvoColors::light();
        // The alpha at full intensity is a fixed share of 255: 56 for the flash and 82 for the
        // spotlight.
        QCOMPARE(UlvoEditFlash::fill(c, 1).alpha(), qRound(0.22 * 255));
        QCOMPARE(UlvoSearchSpotlight::fill(c, 1).alpha(), qRound(0.32 * 255));
        // rgb() ignores the alpha, so this checks that a lower intensity changes only the opacity
        // and leaves the accent colour alone.
        QCOMPARE(UlvoSearchSpotlight::fill(c, 0.5).rgb(), c.accent.rgb());
        // The spotlight holds 1.44 s of its 2 s, then fades.
        QCOMPARE(UlvoSearchSpotlight::intensity(UlvoSearchSpotlight::timeAt(1440)), 1.0);
        // 1720 ms of 2000 is 0.86, where the intensity is 0.5; the bound leaves a little room for
        // rounding.
        QVERIFY(UlvoSearchSpotlight::intensity(UlvoSearchSpotlight::timeAt(1720)) < 0.51);
        // The flash peaks within its first quarter of eased time.
        QVERIFY(UlvoEditFlash::intensity(UlvoEditFlash::timeAt(60)) > 0.5);
        QCOMPARE(UlvoEditFlash::intensity(UlvoEditFlash::timeAt(420)), 0.0);
    }

    // If no row ever appears, the fallback has to run the callback and end the hold by itself. It
    // fires at 500 ms: still silent at 499, done one millisecond later.
    void handoffWithoutARow()
    {
        ManualScheduler clock;
        SendHandoff handoff(clock);
        int cleared = 0;
        handoff.begin([&] { ++cleared; });
        QVERIFY(handoff.heldStart());
        clock.advance(499);
        QCOMPARE(cleared, 0);
        clock.advance(1);
        QCOMPARE(cleared, 1);
        QVERIFY(!handoff.heldStart());
        QVERIFY(!handoff.fallbackArmed());
    }

    // The row's first frame releases the text and restarts the fallback; its end ends the hold.
    void handoffReleasedByTheRow()
    {
        ManualScheduler clock;
        SendHandoff handoff(clock);
        int cleared = 0;
        handoff.setComposerHeight(84);
        handoff.begin([&] { ++cleared; });
        clock.advance(300);
        // The release runs the callback at once, but it does not end the hold: heldStart() still
        // returns the 84 px from begin().
        handoff.releaseHold();
        handoff.armFallback();
        QCOMPARE(cleared, 1);
        QCOMPARE(handoff.heldStart(), std::optional<qreal>(84));
        // This is 580 ms after begin(), past the first deadline of 500 ms but within the one that
        // armFallback() started at 300 ms.
        clock.advance(280);
        handoff.end();
        QCOMPARE(cleared, 1);
        QVERIFY(!handoff.heldStart());
        // Passes every deadline armed so far, to show that end() leaves no timer that could run
        // the callback again.
        clock.advance(1000);
        QCOMPARE(cleared, 1);
        // Idle: arming does nothing.
        handoff.armFallback();
        QVERIFY(!handoff.fallbackArmed());
    }

    void handoffBeginTwice()
    {
        ManualScheduler clock;
        SendHandoff handoff(clock);
        int first = 0, second = 0;
        handoff.begin([&] { ++first; });
        clock.advance(400);
        // A second begin() replaces the first callback and drops it without running it, and the
        // 500 ms start again from here, so the deadline moves from 500 to 900 ms.
        handoff.begin([&] { ++second; });
        clock.advance(400);
        QCOMPARE(first + second, 0); // the timer was restarted
        clock.advance(100);
        QCOMPARE(first, 0);
        QCOMPARE(second, 1);
        handoff.releaseHold();
        QCOMPARE(second, 1); // a release runs at most once
    }

    // Calling end() before any release throws the callback away unrun and stops the fallback.
    // After a failed send this is what keeps the callback from running.
    void handoffFailedSend()
    {
        ManualScheduler clock;
        SendHandoff handoff(clock);
        int cleared = 0;
        handoff.begin([&] { ++cleared; });
        handoff.end();
        clock.advance(1000);
        QCOMPARE(cleared, 0);
        QVERIFY(!handoff.heldStart());
        QVERIFY(!handoff.holdsRelease());
    }

    void handoffScope()
    {
        // Declared before the widgets, so it is destroyed after the pane that has been given a
        // pointer to it.
        SendHandoff handoff;
        QWidget pane;
        auto *list = new QWidget(&pane);
        auto *row = new QWidget(list);
        QWidget stranger;
        QCOMPARE(SendHandoffScope::maybeOf(row), nullptr);
        // The lookup starts at the widget itself and goes up through its parents: row, list, pane.
        // A widget outside that tree finds nothing.
        SendHandoffScope::provide(&pane, &handoff);
        QCOMPARE(SendHandoffScope::maybeOf(row), &handoff);
        QCOMPARE(SendHandoffScope::maybeOf(&pane), &handoff);
        QCOMPARE(SendHandoffScope::maybeOf(&stranger), nullptr);
    }

    // Ticks are let through at most once per 250 ms. Refused ticks do not restart the interval:
    // those at 100 and 249 ms leave the one at 250 ms free to pass.
    void mediaClock()
    {
        ManualScheduler clock;
        ThrottledMediaClock media(clock);
        QVERIFY(media.tick()); // the first one
        clock.advance(100);
        QVERIFY(!media.tick());
        clock.advance(149);
        QVERIFY(!media.tick());
        clock.advance(1);
        QVERIFY(media.tick()); // 250 ms after the last one let through
        clock.advance(10);
        QVERIFY(!media.tick());
        // After a reset the next tick passes at once, and it starts a new interval, so another one
        // at the same instant is refused.
        media.reset();
        QVERIFY(media.tick());
        QVERIFY(!media.tick());
    }

    // Minutes and seconds have two digits, and the hour appears only from 3600 seconds on, without
    // padding: 3723 = 3600 + 2 * 60 + 3 gives "1:02:03".
    void durations_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0.0 << "00:00";
        QTest::newRow("7") << 7.0 << "00:07";
        QTest::newRow("205") << 205.0 << "03:25";
        QTest::newRow("3599") << 3599.0 << "59:59";
        QTest::newRow("3600") << 3600.0 << "1:00:00";
        QTest::newRow("3723") << 3723.0 << "1:02:03";
        // The rows fit rounding to milliseconds first and cutting to whole seconds after: 59.9996
        // becomes 60.000 and so "01:00", while 59.9994 becomes 59.999 and stays "00:59".
        QTest::newRow("59.9996 rounds to a minute") << 59.9996 << "01:00";
        QTest::newRow("59.9994") << 59.9994 << "00:59";
        QTest::newRow("36000") << 36000.0 << "10:00:00";
    }
    void durations()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(formatMediaTime(seconds), text);
    }

    void placeholderBars()
    {
        const QList<qreal> bars = placeholderVoiceBars();
        // A wrong size ends the test here, before the loop indexes the list.
        QCOMPARE(bars.size(), 16);
        const double expected[] = {0.111, 0.5,   0.889, 0.278, 0.667, 1.0,   0.444, 0.833,
                                   0.222, 0.611, 1.0,   0.389, 0.778, 0.167, 0.556, 0.944};
        for (int i = 0; i < 16; ++i)
            QVERIFY(qAbs(bars[i] - expected[i]) < 0.001);
    }

    // The kind comes from the MIME type, the extension in the URL, the direction, and, for local
    // paths, the list of own directories. It is stored as int so that the table and the comparison
    // need no support for the enum.
    void attachmentKinds_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<std::optional<QString>>("mime");
        QTest::addColumn<bool>("outgoing");
        QTest::addColumn<int>("kind");
        const auto none = std::optional<QString>();
        const auto m = [](const char *s) { return std::optional<QString>(QString::fromLatin1(s)); };
        // A generic MIME type does not hide the extension, and the extension is matched without
        // regard to case.
        QTest::newRow("upper-case mp3")
            << "https://m.example/a.MP3" << m("application/octet-stream") << false
            << int(AttachmentKind::Audio);
        QTest::newRow("voice") << "https://m.example/v" << m("audio/mp4") << false
                               << int(AttachmentKind::Audio);
        QTest::newRow("ogg capital")
            << "https://m.example/a.OGG" << none << false << int(AttachmentKind::Audio);
        QTest::newRow("image by mime")
            << "https://m.example/p" << m("image/png") << false << int(AttachmentKind::Image);
        QTest::newRow("video by url")
            << "https://m.example/c.webm" << none << false << int(AttachmentKind::Video);
        QTest::newRow("pdf") << "https://m.example/r.pdf?x=1" << m("application/pdf") << false
                             << int(AttachmentKind::File);
        // A local path in an incoming message stays inert, whether written as a plain path, a file
        // URL or a network share. An audio MIME type or extension does not change that.
        QTest::newRow("peer path")
            << "/etc/hostname" << none << false << int(AttachmentKind::Inert);
        QTest::newRow("peer file url")
            << "file:///etc/hostname" << none << false << int(AttachmentKind::Inert);
        QTest::newRow("peer audio path")
            << "/tmp/x.mp3" << m("audio/mpeg") << false << int(AttachmentKind::Inert);
        QTest::newRow("peer unc") << "\\\\host\\share\\a.mp3" << none << false
                                  << int(AttachmentKind::Inert);
        // Being outgoing is not enough: a local path must also lie in one of the own directories.
        QTest::newRow("own file elsewhere")
            << "/etc/x.mp3" << none << true << int(AttachmentKind::Inert);
        // "OWN" is a placeholder that the test replaces with a directory under the system's
        // temporary path, which is known only at run time.
        QTest::newRow("own file") << "OWN/voice_1.m4a" << m("audio/mp4") << true
                                  << int(AttachmentKind::Audio);
    }
    void attachmentKinds()
    {
        QFETCH(QString, url);
        QFETCH(std::optional<QString>, mime);
        QFETCH(bool, outgoing);
        QFETCH(int, kind);
        const QString own = QDir::tempPath() + QStringLiteral("/morvex-own");
        url.replace(QStringLiteral("OWN"), own);
        QCOMPARE(int(attachmentKindFor(url, mime, outgoing, {own})), kind);
    }
};

// The application object this macro creates must exist before the QWidgets in handoffScope() are
// built.
QTEST_MAIN(TstRowRules)
#include "tst_row_rules.moc"
