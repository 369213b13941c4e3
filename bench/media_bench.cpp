// Video and voice messages: the waveform of a 60 s OGG voice message (read, decoded and reduced
// to its 32 bars), the time from a tap on a local 10 s MP4's bubble to its first frame on
// screen, and the longest stall of the UI thread while that video plays inline in a chat that
// scrolls up and down. Medians over --runs runs; offscreen, with libmpv's null audio output.
//
//   media_bench [--runs N] [--scroll-seconds S] [--json FILE] [--check]

#include "bench_figures.h"
#include "bench_samples.h"
#include "message_list_bench.h"
#include "stall_probe.h"

#include "data/services/video_thumbnails.h"
#include "presentation/chat/list/message_list_scroll_controller.h"
#include "presentation/chat/list/ulvo_chat_message_list.h"
#include "presentation/chat/media/ulvo_video_message.h"
#include "presentation/chat/media/video_controller.h"
#include "presentation/chat/media/video_thumbnail_capture.h"
#include "presentation/chat/media/voice_waveform.h"
#include "presentation/chat/rows/ulvo_message_row.h"
#include "presentation/widgets/mpv_player.h"

#include <QApplication>
#include <QCoroTask>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

#include <time.h>

using namespace morvex;
using namespace morvex::bench;

namespace {

double processCpuMs()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

bool ffmpeg(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            QStringList {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"} + args);
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Runs the event loop until done() holds or ms pass; false on the time limit. It sleeps while
// nothing happens (a timer wakes it to look at the clock), so that it takes no CPU from what
// it waits for.
bool spinUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    QTimer wake;
    wake.start(10);
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

template<typename T> T wait(QCoro::Task<T> task)
{
    std::optional<T> out;
    QEventLoop loop;
    auto run = [&]() -> QCoro::Task<void> {
        out = co_await std::move(task);
        loop.quit();
    };
    auto running = run();
    if (!out)
        loop.exec();
    return std::move(*out);
}

// A chat of 300 messages, every 25th an own video (the same file), the newest one too.
QList<MessagePtr> chatWith(const QString &video)
{
    QList<MessagePtr> window;
    const int total = 300;
    for (int i = total - 1; i >= 0; --i) {
        auto m = std::make_shared<ChatMessage>();
        m->chatJid = QStringLiteral("alice@morvex.test");
        m->localId = QStringLiteral("m%1").arg(i, 4, 10, QLatin1Char('0'));
        m->stanzaId = QStringLiteral("s%1").arg(i);
        m->timestamp = 1'772'706'000'000 - qint64(total - i) * 3 * 60 * 1000;
        m->deliveryStatus = 2;
        m->isOutgoing = i % 3 == 0;
        m->fromJid = m->isOutgoing ? QStringLiteral("me@morvex.test") : m->chatJid;
        m->toJid = m->isOutgoing ? m->chatJid : QStringLiteral("me@morvex.test");
        if (i % 25 == 0 || i == total - 1) {
            m->isOutgoing = true;
            m->fromJid = QStringLiteral("me@morvex.test");
            m->attachmentUrl = video;
            m->attachmentMime = QStringLiteral("video/mp4");
        } else {
            m->body = QStringLiteral("message %1: see you at the station tomorrow around nine, "
                                     "bring the charger and the blue folder")
                          .arg(i);
        }
        window.append(m);
    }
    return window;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    MpvPlayer::setAudioOutputOverride(QStringLiteral("null"));
    int runs = 10;
    double scrollSeconds = 4;
    QString json;
    bool checkGoals = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs") && i + 1 < args.size())
            runs = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--scroll-seconds") && i + 1 < args.size())
            scrollSeconds = args[++i].toDouble();
        else if (args[i] == QLatin1String("--json") && i + 1 < args.size())
            json = args[++i];
        else if (args[i] == QLatin1String("--check"))
            checkGoals = true;
        else {
            std::printf("usage: media_bench [--runs N] [--scroll-seconds S] [--json FILE] "
                        "[--check]\n");
            return args[i] == QLatin1String("--help") ? 0 : 2;
        }
    }

    QTemporaryDir dir;
    const QString voice = dir.filePath("voice.ogg");
    const QString video = dir.filePath("clip.mp4");
    if (!ffmpeg({"-f", "lavfi", "-i", "sine=frequency=220:duration=60", "-af",
                 "volume='0.2+0.8*abs(sin(t*2))':eval=frame", "-ac", "1", "-c:a", "libopus", "-b:a",
                 "24k", voice}) ||
        !ffmpeg({"-f",        "lavfi",     "-i",         "testsrc=size=640x360:rate=25:duration=10",
                 "-f",        "lavfi",     "-i",         "sine=frequency=440:duration=10",
                 "-c:v",      "libx264",   "-preset",    "veryfast",
                 "-pix_fmt",  "yuv420p",   "-c:a",       "aac",
                 "-shortest", "-movflags", "+faststart", video})) {
        std::fprintf(stderr, "media_bench: ffmpeg could not make the media\n");
        return 2;
    }
    VideoThumbnailService::setFolderForTesting(dir.filePath("video_thumbs"));

    // The waveform: a fresh loader each run, so that nothing comes from its cache. Beside the
    // wall time, the process's CPU time: what the decode costs when the machine is busy.
    Samples waveform;
    Samples waveformCpu;
    const PlayableSource voiceSource = *PlayableSource::classify(voice, true, {dir.path()});
    for (int i = 0; i < runs; ++i) {
        VoiceWaveformLoader loader;
        QElapsedTimer t;
        t.start();
        const double cpu = processCpuMs();
        const QList<qreal> bars = wait(loader.loadVoiceWaveform(voiceSource, std::nullopt));
        waveform.add(elapsedMs(t));
        waveformCpu.add(processCpuMs() - cpu);
        if (bars.size() != VoiceWaveformLoader::kSamples) {
            std::fprintf(stderr, "media_bench: the voice message did not decode\n");
            return 2;
        }
    }

    UlvoMessageRowContext context;
    context.ownMediaFolders = {dir.path()};
    // The still picture is made once up front, as a chat that was open before has it.
    wait(VideoThumbnails::get(video));

    // From the tap on a bubble to its first frame, and the UI thread's longest stall meanwhile
    // (the player starts, opens and renders while the window must stay responsive).
    Samples firstFrame;
    Samples tapStall;
    Samples tapBusy;
    Samples tapStallCpu;
    QWidget host;
    host.resize(440, 300);
    host.show();
    for (int i = 0; i < runs; ++i) {
        auto *bubble = new UlvoVideoMessage({video, QStringLiteral("video/mp4"), true, false, {}},
                                            &context, &host);
        bubble->setGeometry(10, 10, 400, 240);
        bubble->show();
        spinUntil([&] { return bubble->hasThumbnail(); }, 5000);
        StallProbe tap;
        tap.start();
        QElapsedTimer t;
        t.start();
        bubble->toggle();
        if (!spinUntil([&] { return bubble->controller() && bubble->controller()->hasFrame(); },
                       10000)) {
            std::fprintf(stderr, "media_bench: no frame within 10 s\n");
            return 2;
        }
        firstFrame.add(elapsedMs(t));
        tapStall.add(tap.stop());
        tapBusy.add(tap.longestBusyMs());
        tapStallCpu.add(tap.stallCpuMs());
        delete bubble;
        QElapsedTimer settle;
        settle.start();
        spinUntil([&] { return settle.elapsed() >= 50; }, 100);
    }

    // A video playing inline while the chat scrolls up and down around it.
    QWidget top;
    top.resize(1280, 800);
    MessageListScrollController scroll;
    scroll.bind();
    ScriptedListBackend backend;
    ChatState state;
    state.ownJid = QStringLiteral("me@morvex.test");
    state.activeChatJid = QStringLiteral("alice@morvex.test");
    state.activeMessages = chatWith(video);
    state.messagesEpoch = 1;
    state.contentEpoch = 1;
    backend.publish([&](ChatState &s) { s = state; });
    auto *list = new UlvoChatMessageList(&backend, &scroll,
                                         std::make_shared<UlvoMessageRowFactory>(&context), &top);
    list->setGeometry(0, 0, 1280, 800);
    top.show();
    list->show();
    UlvoVideoMessage *playing = nullptr;
    spinUntil(
        [&] {
            for (UlvoVideoMessage *v : list->findChildren<UlvoVideoMessage *>()) {
                if (v->isVisible() &&
                    (!playing || v->mapTo(list, QPoint()).y() > playing->mapTo(list, QPoint()).y()))
                    playing = v;
            }
            return playing != nullptr;
        },
        5000);
    if (!playing) {
        std::fprintf(stderr, "media_bench: no video in view\n");
        return 2;
    }
    QPointer<UlvoVideoMessage> guard(playing);
    playing->toggle();
    spinUntil([&] { return guard && guard->controller() && guard->controller()->hasFrame(); },
              10000);
    StallProbe probe;
    int frames = 0;
    const int framesBefore =
        guard && guard->player() ? static_cast<MpvPlayer *>(guard->player())->framesRendered() : 0;
    probe.start();
    QElapsedTimer scrolling;
    scrolling.start();
    int step = 0;
    QTimer wheel;
    wheel.setInterval(16);
    QObject::connect(&wheel, &QTimer::timeout, [&] {
        // Eight notches up, eight down: the video stays near the view.
        list->userScrollBy((step++ / 8) % 2 == 0 ? 40 : -40);
        ++frames;
    });
    wheel.start();
    spinUntil([&] { return scrolling.elapsed() > scrollSeconds * 1000; }, 600000);
    wheel.stop();
    list->endUserScroll();
    const double stall = probe.stop();
    const double busy = probe.longestBusyMs();
    const int videoFrames = guard && guard->player()
        ? static_cast<MpvPlayer *>(guard->player())->framesRendered() - framesBefore
        : 0;

    BenchFigures f;
    f.load("start");
    f.add("waveform_60s_ogg_median_ms", waveform.at(0.5), 100);
    f.add("waveform_60s_ogg_cpu_median_ms", waveformCpu.at(0.5));
    f.add("first_frame_10s_mp4_median_ms", firstFrame.at(0.5), 300);
    f.add("ui_stall_tap_to_frame_median_ms", tapStall.at(0.5), 16);
    f.add("ui_busy_tap_to_frame_median_ms", tapBusy.at(0.5));
    f.add("ui_stall_cpu_tap_to_frame_median_ms", tapStallCpu.at(0.5));
    f.add("ui_stall_playing_scrolling_ms", stall, 16);
    f.add("ui_busy_playing_scrolling_ms", busy);
    f.add("ui_stall_cpu_playing_scrolling_ms", probe.stallCpuMs());
    f.add("ui_span_cpu_playing_scrolling_ms", probe.spanCpuMs());
    f.add("ui_span_playing_scrolling_ms", probe.spanMs());
    f.add("video_frames_while_scrolling", videoFrames);
    f.add("scroll_steps", frames);
    f.json.insert("waveform", waveform.json());
    f.json.insert("first_frame", firstFrame.json());
    f.verdict();
    if (!json.isEmpty()) {
        QDir().mkpath(QFileInfo(json).absolutePath());
        QFile out(json);
        if (out.open(QIODevice::WriteOnly))
            out.write(QJsonDocument(f.json).toJson());
    }
    delete list;
    return checkGoals && !f.met ? 1 : 0;
}
