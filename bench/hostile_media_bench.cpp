// What crafted media from a peer costs the program: a small file whose video is 16000 × 16000
// (its thumbnail, and the inline player), a two-hour FLAC voice message (its waveform), and a
// remote "video" of endless bytes on a loopback server (its thumbnail: the player, then the
// media cache's download). For each: the longest stall of the UI thread (goal ≤ 16 ms), the peak
// memory added (goal ≤ 64 MiB) and the bytes left on disk (goal: within the media cache's
// budget). Offscreen, with libmpv's null audio output; only loopback is contacted.
//
//   hostile_media_bench [--json FILE]

#include "stall_probe.h"

#include "data/services/remote_media_cache.h"
#include "data/services/video_thumbnails.h"
#include "presentation/chat/media/video_thumbnail_capture.h"
#include "presentation/chat/media/voice_waveform.h"
#include "presentation/widgets/mpv_player.h"

#include <QApplication>
#include <QCoroTask>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <functional>

using namespace morvex;
using namespace morvex::bench;

namespace {

bool ffmpeg(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            QStringList {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"} + args);
    return p.waitForFinished(180000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

qint64 statusKb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// The peak resident size starts again from the current one.
void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

qint64 bytesUnder(const QString &dir)
{
    qint64 sum = 0;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        sum += it.fileInfo().size();
    }
    return sum;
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

// Answers every request with a video header and then filler for as long as it is read. It runs
// on a thread of its own, so that its sending is not counted as the program's UI-thread work.
class EndlessServer : public QObject {
public:
    EndlessServer()
    {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = server_.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [s] {
                    if (!s->readAll().contains("\r\n\r\n") || s->property("answered").toBool())
                        return;
                    s->setProperty("answered", true);
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: "
                             "314572800\r\nConnection: close\r\n\r\n");
                });
                connect(s, &QTcpSocket::bytesWritten, s, [s] {
                    if (s->bytesToWrite() < 256 * 1024)
                        s->write(QByteArray(64 * 1024, 'x'));
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QString url() const
    {
        return QStringLiteral("http://127.0.0.1:%1/endless.mp4").arg(server_.serverPort());
    }

private:
    QTcpServer server_;
};

struct Figure {
    QString input;
    double stallMs = 0;
    // The UI thread's own CPU time within that stall, and its longest busy stretch.
    double stallCpuMs = 0;
    double busyMs = 0;
    double peakMiB = 0;
    qint64 diskBytes = 0;
    QString outcome;
};

Figure measure(const QString &input, const QString &diskDir, const std::function<QString()> &run)
{
    const qint64 before = bytesUnder(diskDir);
    const qint64 rss = statusKb("VmRSS:");
    resetPeak();
    StallProbe probe;
    probe.start();
    const QString outcome = run();
    Figure f;
    f.input = input;
    f.stallMs = probe.stop();
    f.stallCpuMs = probe.stallCpuMs();
    f.busyMs = probe.longestBusyMs();
    f.peakMiB = double(std::max<qint64>(0, statusKb("VmHWM:") - rss)) / 1024.0;
    f.diskBytes = bytesUnder(diskDir) - before;
    f.outcome = outcome;
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    MpvPlayer::initializeLibrary();
    MpvPlayer::setAudioOutputOverride(QStringLiteral("null"));
    QString jsonPath;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--json" && i + 1 < argc)
            jsonPath = QString::fromLocal8Bit(argv[++i]);
    }
    BenchFigures load;
    load.load("start");
    QTemporaryDir dir;
    const QString huge = dir.filePath("huge.mkv");
    const QString voice = dir.filePath("long.flac");
    // 16000 × 16000 in a file of some 70 KB: one-bit pictures compress to almost nothing.
    if (!ffmpeg({"-f", "lavfi", "-i", "color=c=white:s=16000x16000:d=1:r=1", "-frames:v", "1",
                 "-pix_fmt", "monob", "-c:v", "png", huge}) ||
        !ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono:d=3600", "-f", "lavfi", "-i",
                 "sine=frequency=300:sample_rate=8000:duration=3600", "-filter_complex",
                 "[0][1]concat=n=2:v=0:a=1", "-c:a", "flac", "-compression_level", "0", voice})) {
        std::fprintf(stderr, "hostile_media_bench: ffmpeg could not make the media\n");
        return 1;
    }
    const QString thumbs = dir.filePath("thumbs");
    const QString cacheDir = dir.filePath("media_playback");
    VideoThumbnailService::setFolderForTesting(thumbs);
    const QStringList own {dir.path()};
    QList<Figure> figures;

    figures << measure(QStringLiteral("video 16000x16000, thumbnail"), dir.path(), [&] {
        const auto file = wait(VideoThumbnails::get(huge));
        return file ? QStringLiteral("picture") : QStringLiteral("no picture");
    });
    figures << measure(QStringLiteral("video 16000x16000, inline player"), dir.path(), [&] {
        MediaPlayerOptions options;
        options.muted = true;
        options.videoOutput = true;
        LazyMkPlayer lazy(options);
        const auto source = PlayableSource::classify(huge, true, own);
        QString outcome;
        wait([&]() -> QCoro::Task<int> {
            try {
                co_await lazy.open(*source);
                outcome = QStringLiteral("plays");
            } catch (const MediaRefusedError &) {
                outcome = QStringLiteral("refused");
            } catch (const MediaPlayerError &) {
                outcome = QStringLiteral("failed");
            }
            co_return 0;
        }());
        return outcome;
    });
    figures << measure(QStringLiteral("voice 2 h FLAC, waveform"), dir.path(), [&] {
        VoiceWaveformLoader loader;
        const auto source = PlayableSource::classify(voice, true, own);
        const QList<qreal> bars =
            wait(loader.loadVoiceWaveform(*source, QStringLiteral("audio/flac")));
        return QStringLiteral("%1 bars").arg(bars.size());
    });
    QThread serverThread;
    serverThread.start();
    QObject serverHome;
    serverHome.moveToThread(&serverThread);
    EndlessServer *endless = nullptr;
    QMetaObject::invokeMethod(
        &serverHome, [&] { endless = new EndlessServer; }, Qt::BlockingQueuedConnection);
    const QString endlessUrl = endless->url();
    RemoteMediaCache cache(FetchPolicy::allowingLoopback());
    cache.setFolderForTest(cacheDir);
    figures << measure(QStringLiteral("remote endless video, thumbnail"), dir.path(), [&] {
        const QString url = endlessUrl;
        const auto file =
            wait(VideoThumbnails::get(url, PlayableSource::classify(url, false, {}), &cache));
        // What the download it started leaves once it has stopped.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return file ? QStringLiteral("picture") : QStringLiteral("no picture");
    });

    load.load("end");
    QMetaObject::invokeMethod(
        &serverHome, [&] { delete endless; }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();

    std::printf("%-36s %9s %8s %8s %10s %14s  %s\n", "input", "stall ms", "cpu ms", "busy ms",
                "peak MiB", "disk bytes", "outcome");
    QJsonArray rows;
    bool met = true;
    for (const Figure &f : std::as_const(figures)) {
        const bool ok = f.stallMs <= kFrameGoalMs && f.peakMiB <= 64 &&
            f.diskBytes <= RemoteMediaCache::kDefaultBudgetBytes;
        met = met && ok;
        std::printf("%-36s %9.1f %8.1f %8.1f %10.1f %14lld  %s, %s\n", qPrintable(f.input),
                    f.stallMs, f.stallCpuMs, f.busyMs, f.peakMiB,
                    static_cast<long long>(f.diskBytes), qPrintable(f.outcome),
                    ok ? "met" : "MISSED");
        rows.append(QJsonObject {{"input", f.input},
                                 {"stall_ms", f.stallMs},
                                 {"stall_cpu_ms", f.stallCpuMs},
                                 {"busy_ms", f.busyMs},
                                 {"peak_mib", f.peakMiB},
                                 {"disk_bytes", double(f.diskBytes)},
                                 {"outcome", f.outcome}});
    }
    std::printf("goals: stall <= 16 ms, peak <= 64 MiB, disk <= %lld bytes (media cache budget): "
                "%s\n",
                static_cast<long long>(RemoteMediaCache::kDefaultBudgetBytes),
                met ? "all met" : "MISSED");
    if (!jsonPath.isEmpty()) {
        QFile out(jsonPath);
        if (out.open(QIODevice::WriteOnly))
            out.write(QJsonDocument(QJsonObject {{"inputs", rows}}).toJson());
    }
    return 0;
}
