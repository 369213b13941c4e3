// The open chat's message list over a 20,000-message window of mixed rows, offscreen, with the
// program's own rows: time from opening to the first painted frame, the work of each frame
// (layout and paint) while scrolling 20,000 px at wheel speed, during a jump 15,000 rows deep and
// while messages arrive at the newest end, the most row widgets alive at once, and the peak
// memory of the process.
//
//   message_list_bench [--messages N] [--width W] [--height H] [--json FILE] [--check]
//   message_list_bench --pictures N [--messages N] [--width W] [--height H] [--json FILE] [--check]
//     (the pictures mode: see message_list_bench.h)

#include "message_list_bench.h"
#include "bench_figures.h"
#include "bench_samples.h"
#include "data/services/image_cache.h"
#include "presentation/chat/list/message_list_backend.h"
#include "presentation/chat/list/message_list_scroll_controller.h"
#include "presentation/chat/list/ulvo_chat_message_list.h"
#include "presentation/chat/rows/ulvo_message_row.h"
#include "presentation/theme/motion.h"
#include "stall_probe.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QTextStream>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

using namespace morvex;

using namespace morvex::bench;

namespace {

using Backend = ScriptedListBackend;

const QString kPeer = QStringLiteral("alice@morvex.test");
// The open chat's first painted frame, for a window of 20,000 messages.
constexpr double kFirstFrameGoalMs = 50;
const QString kOwn = QStringLiteral("me@morvex.test");

// Message i (0 the oldest) of a history that cycles through the kinds of a real chat.
MessagePtr historyMessage(int i, int total)
{
    static const QStringList words =
        QStringLiteral(
            "sure, see you at the station tomorrow around nine; bring the charger and the blue "
            "folder, I left the notes about the budget there and we still need to agree on it")
            .split(QLatin1Char(' '));
    auto m = std::make_shared<ChatMessage>();
    m->chatJid = kPeer;
    m->localId = QStringLiteral("m%1").arg(i, 6, 10, QLatin1Char('0'));
    m->stanzaId = QStringLiteral("s%1").arg(i);
    m->timestamp = 1'772'706'000'000 - qint64(total - i) * 7 * 60 * 1000;
    m->deliveryStatus = 2;
    const int kind = i % 12;
    m->isOutgoing = kind == 2 || kind == 3 || kind == 6 || kind == 8 || kind == 10;
    m->fromJid = m->isOutgoing ? kOwn : kPeer + QStringLiteral("/phone");
    m->toJid = m->isOutgoing ? kPeer : kOwn;
    const int n = 3 + (i * 7) % 28;
    QStringList body;
    for (int w = 0; w < n; ++w)
        body.append(words[(i + w * 3) % words.size()]);
    m->body = body.join(QLatin1Char(' '));
    switch (kind) {
    case 3:
        m->replyToStanzaId = QStringLiteral("s%1").arg(i - 1);
        break;
    case 4:
        m->isEdited = true;
        break;
    case 5:
        m->attachmentUrl = QStringLiteral("https://files.morvex.test/p/%1.jpg").arg(i);
        m->attachmentMime = QStringLiteral("image/jpeg");
        m->attachmentWidth = 1200;
        m->attachmentHeight = 900;
        m->body.clear();
        break;
    case 7:
        m->body = QStringLiteral("*nudge*");
        break;
    case 8:
        m->attachmentUrl = QStringLiteral("https://files.morvex.test/v/%1.mp4").arg(i);
        m->attachmentMime = QStringLiteral("video/mp4");
        m->body.clear();
        break;
    case 9:
        m->attachmentUrl = QStringLiteral("https://files.morvex.test/a/%1.m4a").arg(i);
        m->attachmentMime = QStringLiteral("audio/mp4");
        m->body.clear();
        break;
    case 10:
        m->forwardFromName = QStringLiteral("Bob");
        m->forwardBody = QStringLiteral("the meeting moved to Thursday, room 4");
        m->body.clear();
        break;
    case 11:
        m->attachmentUrl = QStringLiteral("https://files.morvex.test/f/report-%1.pdf").arg(i);
        m->attachmentMime = QStringLiteral("application/pdf");
        m->body = QStringLiteral("report-%1.pdf").arg(i);
        break;
    default:
        break;
    }
    return m;
}

// Counts paints of the window's widgets, so a step knows it drew a frame.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Paint && o->isWidgetType())
            ++paints;
        return QObject::eventFilter(o, e);
    }
};

// Measures the main thread's work per drawn frame: the time spent delivering events since the
// previous frame, closed by the delivery that paints (the window's update request).
class BenchApp : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject *o, QEvent *e) override
    {
        if (depth_ > 0)
            return QApplication::notify(o, e);
        ++depth_;
        QElapsedTimer t;
        t.start();
        const int type = e->type();
        // Read before delivery: the receiver may be gone after it (a single-shot timer).
        const char *receiver = split ? o->metaObject()->className() : nullptr;
        const bool r = QApplication::notify(o, e);
        --depth_;
        const double ms = t.nsecsElapsed() / 1e6;
        busyMs += ms;
        if (split && ms >= 0.2)
            std::fprintf(stderr, "  split: %6.2f ms  event %d to %s\n", ms, type, receiver);
        return r;
    }
    // With MORVEX_BENCH_SPLIT set, each delivery of the open, the jump and the arrivals that takes
    // 0.2 ms or more is printed.
    bool split = false;
    // Work done outside event delivery (a scripted scroll step) counts for the next frame.
    void addWork(double ms) { busyMs += ms; }
    void startFrames()
    {
        frames.clear();
        busyMs = 0;
        recording = true;
    }
    // Ends one pass of the loop: its work, if any, is one frame.
    void endPass()
    {
        if (recording && busyMs > 0.05)
            frames.append(busyMs);
        busyMs = 0;
    }
    QList<double> frames;
    double busyMs = 0;
    bool recording = false;

private:
    int depth_ = 0;
};

double frame()
{
    QElapsedTimer t;
    t.start();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    static_cast<BenchApp *>(qApp)->endPass();
    return t.nsecsElapsed() / 1e6;
}

double peakRssMb()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;
}

// One pass of the event loop: what runs before the loop can take input or draw again.
double frame();

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    BenchApp app(argc, argv);
    int total = 20'000;
    int width = 1280;
    int height = 800;
    QString jsonPath;
    int pictures = 0;
    bool check = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--messages") && i + 1 < args.size())
            total = args[++i].toInt();
        else if (args[i] == QLatin1String("--width") && i + 1 < args.size())
            width = args[++i].toInt();
        else if (args[i] == QLatin1String("--height") && i + 1 < args.size())
            height = args[++i].toInt();
        else if (args[i] == QLatin1String("--json") && i + 1 < args.size())
            jsonPath = args[++i];
        else if (args[i] == QLatin1String("--pictures") && i + 1 < args.size())
            pictures = args[++i].toInt();
        else if (args[i] == QLatin1String("--check"))
            check = true;
        else if (args[i] == QLatin1String("--help")) {
            std::puts("message_list_bench [--messages N] [--width W] [--height H] [--json FILE] "
                      "[--check]\n"
                      "  [--pictures N [--check]]");
            return 0;
        }
    }
    if (pictures > 0)
        return runPictureBench({total, pictures, width, height, jsonPath, check});
    BenchFigures f;
    f.load("start");
    // The history's pictures point at a test domain: nothing is looked up or fetched.
    MorvexImageCache::manager().setFetchPolicy(FetchPolicy::standard().withResolver(
        [](const QString &, std::function<void(QList<QHostAddress>)> done) { done({}); }));
    Motion::setReducedSetting(false);

    QList<MessagePtr> window;
    window.reserve(total);
    for (int i = total - 1; i >= 0; --i)
        window.append(historyMessage(i, total));
    const double rssBeforeOpen = peakRssMb();

    Backend backend;
    backend.publish([&](ChatState &s) {
        s.ownJid = kOwn;
        s.activeChatJid = kPeer;
        s.activeMessages = window;
        s.messagesEpoch = 1;
        s.contentEpoch = 1;
    });

    PaintCounter paints;
    app.installEventFilter(&paints);
    QWidget top;
    top.resize(width, height);
    MessageListScrollController scroll;
    scroll.bind();
    UlvoMessageRowContext rows;

    // The program has drawn rows before this chat opens (another chat, the contact list): fonts,
    // icons and text shaping caches are warm, as in the program. A short chat of the same kinds
    // of rows is opened and closed first.
    {
        Backend warmBackend;
        warmBackend.publish([&](ChatState &s) {
            s.ownJid = kOwn;
            s.activeChatJid = kPeer;
            s.activeMessages = window.mid(0, 60);
            s.messagesEpoch = 1;
        });
        MessageListScrollController warmScroll;
        auto *warm = new UlvoChatMessageList(&warmBackend, &warmScroll,
                                             std::make_shared<UlvoMessageRowFactory>(&rows), &top);
        warm->setGeometry(0, 0, width, height);
        top.show();
        warm->show();
        for (int i = 0; i < 20; ++i)
            frame();
        delete warm;
        for (int i = 0; i < 5; ++i)
            frame();
        paints.paints = 0;
    }

    // Open: the list is made and shown; the first frame is drawn.
    const bool split = qEnvironmentVariableIsSet("MORVEX_BENCH_SPLIT");
    const auto monotonicS = [] {
        timespec ts {};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
    };
    if (split)
        std::fprintf(stderr, "open starts at %.6f (CLOCK_MONOTONIC)\n", monotonicS());
    app.split = split;
    const qint64 openCpu = StallProbe::threadCpuNs();
    QElapsedTimer open;
    open.start();
    auto *list = new UlvoChatMessageList(&backend, &scroll,
                                         std::make_shared<UlvoMessageRowFactory>(&rows), &top);
    if (split)
        std::fprintf(stderr, "  split: %6.2f ms  made\n", open.nsecsElapsed() / 1e6);
    list->setGeometry(0, 0, width, height);
    list->show();
    if (split)
        std::fprintf(stderr, "  split: %6.2f ms  shown\n", open.nsecsElapsed() / 1e6);
    while (paints.paints == 0 || list->liveRowCount() == 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    const double firstFrameMs = open.nsecsElapsed() / 1e6;
    const double firstFrameCpuMs = double(StallProbe::threadCpuNs() - openCpu) / 1e6;
    if (split)
        std::fprintf(stderr, "first frame at %.6f (CLOCK_MONOTONIC), %.2f ms\n", monotonicS(),
                     firstFrameMs);
    // The open's own follow-up (the first state taken after the first frame).
    for (int i = 0; i < 5; ++i)
        frame();
    app.split = false;
    if (split)
        std::fprintf(stderr, "follow-up ends at %.6f (CLOCK_MONOTONIC), %.2f ms\n", monotonicS(),
                     open.nsecsElapsed() / 1e6);

    int mostRows = list->liveRowCount();
    // Scrolling 20,000 px at wheel speed: a notch of 100 px per frame.
    Samples scrolling;
    double scrolled = 0;
    StallProbe scrollProbe;
    scrollProbe.start();
    app.startFrames();
    while (scrolled < 20'000) {
        QElapsedTimer t;
        t.start();
        const double before = list->offset();
        list->userScrollBy(100);
        app.addWork(t.nsecsElapsed() / 1e6);
        frame();
        mostRows = std::max(mostRows, list->liveRowCount());
        scrolled += list->offset() - before;
        if (list->offset() == before)
            break;
    }
    list->endUserScroll();
    for (int i = 0; i < 20; ++i)
        frame();
    scrolling.ms.assign(app.frames.begin(), app.frames.end());
    app.recording = false;
    scrollProbe.stop();

    // A jump 15,000 rows deep, as a search hit asks for it, until its motion ends.
    Samples jump;
    const QString target = historyMessage(total - 1 - 15'000, total)->localId;

    StallProbe jumpProbe;
    jumpProbe.start();
    app.split = split;
    QElapsedTimer jt;
    jt.start();
    app.startFrames();
    {
        QElapsedTimer t;
        t.start();
        backend.publish([&](ChatState &s) {
            s.scrollToLocalId = target;
            ++s.scrollToEpoch;
        });
        app.addWork(t.nsecsElapsed() / 1e6);
        if (split)
            std::fprintf(stderr, "  split: %6.2f ms  jump asked\n", t.nsecsElapsed() / 1e6);
    }
    while ((list->jumpRunning() || list->isUserScrolling() || list->isAnimating()) &&
           jt.elapsed() < 5000) {
        frame();
        mostRows = std::max(mostRows, list->liveRowCount());
    }
    for (int i = 0; i < 5; ++i)
        frame();
    const double jumpTotalMs = jt.nsecsElapsed() / 1e6;
    app.split = false;
    jump.ms.assign(app.frames.begin(), app.frames.end());
    app.recording = false;
    jumpProbe.stop();

    // Messages arriving one by one into the open chat, resting at its newest end: each one is
    // a state change of the whole 20,000-message window.
    scroll.scrollToBottom();
    for (int i = 0; i < 30; ++i)
        frame();
    constexpr int kArrivals = 20;
    StallProbe arriveProbe;
    arriveProbe.start();
    app.split = split;
    for (int k = 0; k < kArrivals; ++k) {
        QElapsedTimer t;
        t.start();
        backend.publish([&](ChatState &s) {
            QList<MessagePtr> w;
            w.reserve(s.activeMessages.size() + 1);
            w.append(historyMessage(total + k, total));
            w.append(s.activeMessages);
            s.activeMessages = std::move(w);
            ++s.messagesEpoch;
            ++s.contentEpoch;
        });
        if (split)
            std::fprintf(stderr, "  split: %6.2f ms  arrival %d\n", t.nsecsElapsed() / 1e6, k);
        // A message every 50 ms: the loop waits for work between them, as the program's does.
        QEventLoop gap;
        QTimer::singleShot(50, &gap, &QEventLoop::quit);
        gap.exec();
    }
    app.split = false;
    arriveProbe.stop();

    std::printf("%d messages, %dx%d\n", total, width, height);
    std::printf("%-34s %10s %10s\n", "figure", "value", "goal");
    // The goal holds for a window of 20,000 messages; smaller runs only report.
    f.add("first_frame_ms", firstFrameMs,
          total >= 20'000 ? std::optional<double>(kFirstFrameGoalMs) : std::nullopt);
    f.add("first_frame_cpu_ms", firstFrameCpuMs);
    f.add("scroll_frame_p95_ms", scrolling.at(0.95));
    f.add("scroll_frame_max_ms", scrolling.max());
    scrollProbe.report(f, "scroll");
    f.add("jump_frame_p95_ms", jump.at(0.95));
    f.add("jump_frame_max_ms", jump.max());
    jumpProbe.report(f, "jump");
    f.add("jump_total_ms", jumpTotalMs);
    arriveProbe.report(f, "arrival");
    f.add("most_live_rows", mostRows);
    f.add("peak_rss_mb", peakRssMb());
    f.verdict();

    const auto top38 = list->rowTop(target);
    QJsonObject out = f.json;
    out.insert("messages", total);
    out.insert("window", QStringLiteral("%1x%2").arg(width).arg(height));
    out.insert("goal_first_frame_ms", kFirstFrameGoalMs);
    out.insert("scroll_20000px", scrolling.json("frames"));
    out.insert("jump_15000_rows", jump.json("frames"));
    out.insert("jump_rounds", list->jumpRoundsUsed());
    out.insert("jump_target_top_px", top38 ? *top38 : -1);
    out.insert("jump_target_expected_px", 0.38 * height);
    out.insert("rows_created", list->rowsCreated());
    out.insert("rss_before_open_mb", rssBeforeOpen);
    const QByteArray json = QJsonDocument(out).toJson(QJsonDocument::Indented);
    if (!jsonPath.isEmpty()) {
        QFile f(jsonPath);
        if (f.open(QIODevice::WriteOnly))
            f.write(json);
    }
    delete list;
    return check && !f.met ? 1 : 0;
}
