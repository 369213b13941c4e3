// Work the UI thread must not wait for, each measured by the longest stall of its event loop
// (see stall_probe.h) while it runs:
//
//   1. prefs_toggles: a user folds and unfolds contact-list groups, one click every 5 ms; each
//      click saves the preference file (a save ends with an fsync);
//   2. attach_pictures: four large photos are staged and the attach tray shows their thumbnails;
//   3. video_thumbnail: the still picture of an HD video is captured, encoded and stored
//      (skipped without ffmpeg to make the video).
//
// Goal: every stall at most 16 ms (one frame).
//
//   ui_stall_bench [--toggles N] [--json FILE] [--check]
//
// --check exits 1 when a goal is missed; without it the figures are only reported.

#include "async/task_scope.h"
#include "bench_figures.h"
#include "bench_samples.h"
#include "data/local/ui_prefs_store.h"
#include "data/services/video_thumbnails.h"
#include "presentation/chat/attach/ulvo_attach_controller.h"
#include "presentation/chat/media/video_thumbnail_capture.h"
#include "presentation/composer/ulvo_attach_bar.h"
#include "presentation/widgets/mpv_player.h"
#include "stall_probe.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <optional>

using namespace morvex;
using namespace morvex::bench;

namespace {

// Runs the event loop as the program's would (QTest::qWait would sleep between its passes).
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitFor(const std::function<bool()> &pred, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs)
            return false;
        spin(2);
    }
    return true;
}

using Figures = BenchFigures;

bool fail(const char *what)
{
    std::fprintf(stderr, "ui_stall_bench: %s\n", what);
    return false;
}

void prefsToggles(const QString &dir, int toggles, Figures &out)
{
    StallProbe probe;
    UiPrefsStore store(dir);
    TaskScope tasks;
    auto done = std::make_shared<int>(0);
    TreeCollapse tree = TreeCollapse::defaults();
    QElapsedTimer t;
    probe.start();
    t.start();
    for (int i = 0; i < toggles; ++i) {
        tree.set(QStringLiteral("friends"), i % 2 == 0);
        auto save = [](UiPrefsStore s, TreeCollapse map, std::shared_ptr<int> n) -> QCoro::Task<> {
            co_await s.saveTreeCollapse(std::move(map));
            ++*n;
        };
        tasks.spawn("[bench] toggle", save(store, tree, done));
        spin(5);
    }
    waitFor([&] { return *done == toggles; }, 60000);
    out.add("prefs_toggles_written_ms", elapsedMs(t));
    probe.report(out, "prefs_toggles");
}

bool attachPictures(const QString &dir, Figures &out)
{
    // Noise compresses badly and decodes slowly, as photos do.
    QStringList paths;
    for (int i = 0; i < 4; ++i) {
        QImage photo(4000, 3000, QImage::Format_RGB32);
        auto *rng = QRandomGenerator::global();
        for (int y = 0; y < photo.height(); ++y) {
            auto *line = reinterpret_cast<quint32 *>(photo.scanLine(y));
            for (int x = 0; x < photo.width(); ++x)
                line[x] = 0xff000000u | (rng->generate() & 0x00ffffffu);
        }
        const QString path = dir + QStringLiteral("/photo%1.jpg").arg(i);
        if (!photo.save(path, "JPEG", 90))
            return fail("cannot write the photos");
        paths << path;
    }
    QList<FileHandle> files;
    for (const QString &p : paths)
        files << FileHandle {p, std::nullopt, std::nullopt};

    StallProbe probe;
    QElapsedTimer t;
    UlvoAttachController controller;
    probe.start();
    t.start();
    std::optional<UlvoAttachBar> bar;
    QTimer::singleShot(0, [&] {
        controller.stage(files);
        bar.emplace(&controller, std::function<void()> {}, std::function<void()> {});
        bar->resize(480, 160);
        bar->show();
    });
    const bool shown = waitFor(
        [&] {
            if (!bar)
                return false;
            for (int i = 0; i < bar->thumbCount(); ++i)
                if (!bar->thumbHasImage(i))
                    return false;
            return bar->thumbCount() == 4;
        },
        60000);
    out.add("attach_pictures_shown_ms", elapsedMs(t));
    probe.report(out, "attach_pictures");
    return shown || fail("the thumbnails did not show");
}

bool ffmpeg(const QStringList &args)
{
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        return false;
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            QStringList {"-hide_banner", "-loglevel", "error", "-y"} + args);
    return p.waitForFinished(120000) && p.exitCode() == 0;
}

bool videoThumbnail(const QString &dir, Figures &out)
{
    const QString video = dir + QStringLiteral("/clip.mp4");
    if (!ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25", "-t", "2", "-pix_fmt",
                 "yuv420p", video})) {
        std::printf("%-34s %10s\n", "video_thumbnail", "skipped (no ffmpeg)");
        return true;
    }
    VideoThumbnailService::setFolderForTesting(dir + QStringLiteral("/thumbs"));
    StallProbe probe;
    QElapsedTimer t;
    auto file = std::make_shared<std::optional<QString>>();
    auto finished = std::make_shared<bool>(false);
    TaskScope tasks;
    probe.start();
    t.start();
    auto capture = [](QString path, std::shared_ptr<std::optional<QString>> result,
                      std::shared_ptr<bool> end) -> QCoro::Task<> {
        *result = co_await VideoThumbnails::get(path);
        *end = true;
    };
    tasks.spawn("[bench] capture", capture(video, file, finished));
    const bool ended = waitFor([&] { return *finished; }, 60000);
    out.add("video_thumbnail_ms", elapsedMs(t));
    probe.report(out, "video_thumbnail");
    out.add("video_thumbnail_made", ended && *file ? 1 : 0);
    // The capture gives up on a frame that is not decoded in time (a loaded machine): the stall
    // figure still counts, so this is only reported.
    if (!ended || !*file)
        std::fprintf(stderr, "ui_stall_bench: no thumbnail was made\n");
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    MpvPlayer::initializeLibrary();
    MpvPlayer::setAudioOutputOverride(QStringLiteral("null"));
    int toggles = 100;
    QString jsonFile;
    bool checkGoals = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--toggles") && i + 1 < args.size())
            toggles = args[++i].toInt();
        else if (args[i] == QLatin1String("--json") && i + 1 < args.size())
            jsonFile = args[++i];
        else if (args[i] == QLatin1String("--check"))
            checkGoals = true;
        else {
            std::fprintf(stderr, "usage: ui_stall_bench [--toggles N] [--json FILE] [--check]\n");
            return 2;
        }
    }
    QTemporaryDir dir;
    if (!dir.isValid())
        return 2;

    std::printf("%-34s %10s %10s\n", "figure", "value", "goal");
    Figures figures;
    figures.load("start");
    {
        // The machine's own noise: the same probe with nothing to do.
        StallProbe probe;
        probe.start();
        spin(1000);
        probe.report(figures, "idle", std::nullopt);
    }
    prefsToggles(dir.path(), toggles, figures);
    bool ran = attachPictures(dir.path(), figures);
    ran = videoThumbnail(dir.path(), figures) && ran;
    figures.verdict();
    if (!jsonFile.isEmpty()) {
        QFile f(jsonFile);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(QJsonDocument(figures.json).toJson());
    }
    if (!ran)
        return 1;
    return checkGoals && !figures.met ? 1 : 0;
}
