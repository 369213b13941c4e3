/*
 * Gives the media tests files, a network source and a player they control fully. The file helpers
 * block until their tool ends and return a bool for the test to check. The server answers from a
 * table filled with set() and counts requests and bytes per path; it works through socket signals,
 * so it replies only while an event loop runs in its thread. FakePlayer takes its behaviour from a
 * Script shared by the test and the players of a factory, so the test can steer an open and see
 * afterwards what was asked for.
 */
#pragma once

// What the media tests share: media files made by ffmpeg and sox at test time, an HTTP/1.1
// server on 127.0.0.1 (byte ranges on or off, endless answers that count what they sent), and
// a scripted player that stands in for libmpv.

#include "presentation/widgets/media_player.h"

#include <QByteArray>
#include <QCoroFuture>
#include <QFile>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QProcess>
#include <QPromise>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>

namespace morvex::test {

// Runs a tool of the test dependencies; false when it is missing or fails.
inline bool runTool(const QString &tool, const QStringList &args, int timeoutMs = 60000)
{
    // Looked up first so that a missing tool is told at once, without starting a process.
    if (QStandardPaths::findExecutable(tool).isEmpty())
        return false;
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(tool, args);
    // False on a failed start, a timeout, a crash or a non-zero exit code. A process still running
    // after the timeout is killed when p is destroyed.
    return p.waitForFinished(timeoutMs) && p.exitStatus() == QProcess::NormalExit &&
        p.exitCode() == 0;
}

inline bool ffmpeg(const QStringList &args)
{
    // With -nostdin and -y the tool cannot stop to ask a question: an existing output file is
    // overwritten.
    return runTool(QStringLiteral("ffmpeg"),
                   QStringList {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"} + args);
}

// A test-pattern video with a tone. faststart: the index before the data (streamable without
// seeking); otherwise at the end, as ffmpeg writes it by default. noisy: grain over the
// pattern, which makes the file about a megabyte for three seconds.
inline bool makeTestVideo(const QString &path, double seconds, bool faststart,
                          const QString &size = QStringLiteral("160x120"), bool noisy = false)
{
    // The same duration goes to the picture and the tone, so both streams end at about the same
    // time.
    const QString d = QString::number(seconds);
    QString video = "testsrc=size=" + size + ":rate=15:duration=" + d;
    if (noisy)
        video += QStringLiteral(",noise=alls=40:allf=t");
    QStringList args {"-f", "lavfi", "-i", video,
                      "-f", "lavfi", "-i", "sine=frequency=440:duration=" + d};
    args << "-c:v"
         << "libx264"
         << "-preset"
         << "ultrafast";
    // At 15 frames a second, -g 15 puts key frames at most one second apart, which gives seeks
    // nearby points to land on.
    args << "-pix_fmt"
         << "yuv420p"
         << "-g"
         << "15";
    args << "-c:a"
         << "aac"
         << "-b:a"
         << "32k"
         << "-shortest";
    if (faststart)
        args << "-movflags"
             << "+faststart";
    args << path;
    return ffmpeg(args);
}

// A file that cannot be opened gives the same empty result as an empty file.
inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

class MediaHttpServer : public QObject {
public:
    // respond() checks these in a fixed order: endless first, then a status other than 200, then
    // ranges. An endless entry therefore ignores its body, type, status and headers.
    struct Entry {
        QByteArray body;
        QByteArray type = "application/octet-stream";
        bool ranges = true; // answer byte ranges (206); else always the whole body (200)
        qint64 endless = 0; // > 0: no length, filler while read, at most this many bytes
        int status = 200;
        QByteArray headers = {}; // more header lines, each ending in CRLF
    };

    MediaHttpServer()
    {
        // Port 0 lets the system pick a free port, so tests running side by side do not collide.
        // url() reads the chosen port back.
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = server_.nextPendingConnection())
                accept(s);
        });
    }

    QString url(const QString &path) const
    {
        // The path is appended as it stands, so it must begin with a slash and match the key given
        // to set().
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
    }
    // Setting a path again replaces its entry for later requests but keeps the counts.
    void set(const QByteArray &path, Entry entry) { entries_.insert(path, std::move(entry)); }
    // Counts requests of all kinds for the path, including those answered with 404.
    int requestsFor(const QByteArray &path) const { return int(log_.count(path)); }
    int rangeRequestsFor(const QByteArray &path) const { return int(ranged_.count(path)); }
    // Counts body bytes handed to the socket, which can run ahead of what the client has read.
    qint64 sentFor(const QByteArray &path) const { return sent_.value(path); }

private:
    void accept(QTcpSocket *socket)
    {
        // A request head may arrive in several pieces, so they are gathered until the blank line.
        // The buffer is shared with the lambda, which keeps it for as long as the connection
        // lasts.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = buffer->left(end);
            buffer->clear();
            respond(socket, head);
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    void respond(QTcpSocket *socket, const QByteArray &head)
    {
        const QList<QByteArray> lines = head.split('\n');
        // For "GET /a HTTP/1.1" this is "/a". A malformed first line gives an empty path, because
        // value() does not fail on a missing part.
        const QByteArray path = lines.value(0).trimmed().split(' ').value(1);
        log_.append(path);
        std::optional<QPair<qint64, qint64>> range;
        // "bytes=100-" gives (100, -1), where -1 means up to the end. A suffix form such as
        // "bytes=-500" does not match and counts as no range.
        static const QRegularExpression rangeRe(QStringLiteral("^range:\\s*bytes=(\\d+)-(\\d*)"),
                                                QRegularExpression::CaseInsensitiveOption);
        for (const QByteArray &line : lines) {
            const auto m = rangeRe.match(QString::fromLatin1(line.trimmed()));
            if (m.hasMatch())
                range = qMakePair(m.captured(1).toLongLong(),
                                  m.captured(2).isEmpty() ? -1 : m.captured(2).toLongLong());
        }
        // Logged before the entry is looked up, so a range request counts even if it is answered
        // with the whole body.
        if (range)
            ranged_.append(path);
        const auto it = entries_.constFind(path);
        if (it == entries_.constEnd()) {
            socket->write(
                "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            return;
        }
        const Entry &e = *it;
        if (e.endless > 0) {
            streamEndless(socket, path, e.endless);
            return;
        }
        QByteArray body = e.body;
        QByteArray out;
        if (e.status != 200) {
            out = "HTTP/1.1 " + QByteArray::number(e.status) + " X\r\n";
        } else if (e.ranges && range && range->first < body.size()) {
            // Both ends are inclusive and the end is cut to the body. For 1000 bytes, "bytes=900-"
            // and "bytes=900-5000" both give last = 999, and 999 - 900 + 1 = 100 bytes are sent.
            const qint64 last = range->second < 0
                ? body.size() - 1
                : std::min<qint64>(range->second, body.size() - 1);
            out = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                QByteArray::number(range->first) + '-' + QByteArray::number(last) + '/' +
                QByteArray::number(body.size()) + "\r\n";
            body = body.mid(range->first, last - range->first + 1);
        } else {
            // Also used for a range that starts at or past the end of the body.
            out = "HTTP/1.1 200 OK\r\n";
        }
        if (e.ranges)
            out += "Accept-Ranges: bytes\r\n";
        out += e.headers;
        out += "Content-Type: " + e.type +
            "\r\nContent-Length: " + QByteArray::number(body.size()) +
            "\r\nConnection: close\r\n\r\n";
        socket->write(out);
        socket->write(body);
        sent_[path] += body.size();
        // Closes only after the queued bytes are written, so the answer is not cut off.
        socket->disconnectFromHost();
    }

    // Filler for as long as the client reads, with no length announced.
    void streamEndless(QTcpSocket *socket, const QByteArray &path, qint64 total)
    {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: audio/ogg\r\nConnection: close\r\n\r\n");
        // Shared because the lambda is copied into the connection and also called directly; both
        // copies must advance one count.
        auto written = std::make_shared<qint64>(0);
        auto more = [this, socket, path, written, total] {
            // Refills only while less than 256 KiB is waiting, so the amount sent follows the
            // client's reading. A total of 100000 goes out as chunks of 65536 and 34464 bytes.
            while (socket->bytesToWrite() < 256 * 1024 && *written < total) {
                const QByteArray chunk(int(std::min<qint64>(64 * 1024, total - *written)), '\0');
                *written += chunk.size();
                sent_[path] += chunk.size();
                socket->write(chunk);
            }
            // Waits for the queue to drain as well, so the last chunk has left before the
            // connection closes.
            if (*written >= total && socket->bytesToWrite() == 0)
                socket->disconnectFromHost();
        };
        connect(socket, &QTcpSocket::bytesWritten, this, more);
        // The first call starts the flow; after that, each bytesWritten signal asks for more.
        more();
    }

    QTcpServer server_;
    QHash<QByteArray, Entry> entries_;
    QList<QByteArray> log_;
    QList<QByteArray> ranged_;
    QHash<QByteArray, qint64> sent_;
};

// A player whose opens succeed or fail by the source's URI, scripted by the test.
class FakePlayer : public MediaPlayer {
public:
    struct Script {
        // Opens of these URIs fail; every other one succeeds.
        std::function<bool(const QString &uri)> fails = [](const QString &) { return false; };
        // Opens wait until the test releases them.
        bool hold = false;
        QStringList opened; // URIs asked for, in order
        // Guarded pointers, as the players belong to whoever called the factory and may be
        // destroyed before the test looks.
        QList<QPointer<FakePlayer>> made;
        QList<std::shared_ptr<QPromise<void>>> held;
        void releaseAll()
        {
            // Finishing a gate lets the open() waiting on it go on. Gates already finished are
            // skipped, and the list is emptied for the next round.
            for (auto &p : held) {
                if (!p->future().isFinished())
                    p->finish();
            }
            held.clear();
        }
    };

    explicit FakePlayer(std::shared_ptr<Script> script) : script_(std::move(script)) { }

    static MediaPlayerFactory factory(std::shared_ptr<Script> script)
    {
        return [script](const MediaPlayerOptions &) -> std::unique_ptr<MediaPlayer> {
            auto p = std::make_unique<FakePlayer>(script);
            script->made.append(p.get());
            return p;
        };
    }

    QCoro::Task<void> open(PlayableSource source) override
    {
        const QString uri = mediaSourceUri(source);
        script_->opened.append(uri);
        // The player may be destroyed while open() waits. After the wait no member may be touched
        // until this pointer proves that the object still exists.
        QPointer<FakePlayer> self(this);
        if (script_->hold) {
            auto gate = std::make_shared<QPromise<void>>();
            gate->start();
            script_->held.append(gate);
            co_await gate->future();
            if (!self)
                throw MediaPlayerError("player closed");
        }
        // Asked after the wait, so a test can change the outcome of an open that is still held.
        if (script_->fails(uri))
            throw MediaPlayerError("cannot open");
        // A successful open is already playing, with a fixed length of 3 seconds and the default
        // size of makeTestVideo().
        setLoaded(true);
        setDuration(3.0);
        setVideoSize(160, 120);
        setPlayingState(true);
    }
    // Has no effect before a successful open, because the playing state then stays false.
    void play() override { setPlayingState(isLoaded()); }
    void pause() override { setPlayingState(false); }
    void stop() override { setPlayingState(false); }
    void seek(double seconds) override
    {
        seeks.append(seconds);
        setPosition(seconds);
    }
    void setMuted(bool) override { }

    // Drives the player as libmpv would.
    void report(double position) { setPosition(position); }
    void reportDuration(double seconds) { setDuration(seconds); }
    void fail(const QString &message) { emit errorOccurred(message); }
    void showFrame(const QImage &frame) { setFrame(frame); }

    // Targets of the seek() calls in order, as passed in and without limiting them to the
    // duration.
    QList<double> seeks;

private:
    std::shared_ptr<Script> script_;
};

} // namespace morvex::test
