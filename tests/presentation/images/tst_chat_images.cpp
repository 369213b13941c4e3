// The image handle and its loader: decode widths and limits, downloads into the disk cache over
// real HTTPS on loopback, the decode gate, failures and the error picture, lazy arming; the
// album bubble and the viewer opened from it.

#include "loopback_https.h"
#include "temp_dir.h"

#include "data/services/image_cache.h"
#include "presentation/chat/media/ulvo_cached_image.h"
#include "presentation/chat/media/ulvo_media_album.h"
#include "presentation/chat/media/ulvo_media_album_group.h"
#include "presentation/chat/media/ulvo_media_lightbox.h"
#include "presentation/chat/media/ulvo_media_upload_overlay.h"
#include "presentation/widgets/image_memory_cache.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

using namespace morvex;

namespace {

// Encodes in memory: the save goes through the buffer into the byte array. The format has to be
// named because a buffer has no file suffix to derive it from. A width or height of 0 gives a null
// image, so the save fails and the result is empty.
QByteArray pngOf(int w, int h, QColor color)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Bitwise CRC-32 in the form PNG chunks use: the register starts at all ones, takes eight shifts
// per byte and is complemented at the end. Empty input gives 0.
quint32 crc32Of(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char ch : data) {
        // The cast keeps a byte of 0x80 or more from being sign-extended, which would flip the
        // upper 24 bits of the register wherever char is signed.
        crc ^= quint8(ch);
        // The expression 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise,
        // so the polynomial is mixed in only when a one is shifted out.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A valid PNG whose header announces w × h: enough to reach the size check without a bitmap.
QByteArray pngClaiming(quint32 w, quint32 h)
{
    // Starts from a real 1 × 1 file, so all the other chunks stay well formed and only the header
    // has to be patched.
    QByteArray png = pngOf(1, 1, Qt::red);
    // Signature (8), length (4), "IHDR" (4), then width and height.
    for (int i = 0; i < 4; ++i) {
        // PNG numbers are big-endian. 20000 is 0x4E20, so i = 0 to 3 writes 00, 00, 4E, 20.
        png[16 + i] = char((w >> (24 - 8 * i)) & 0xFF);
        png[20 + i] = char((h >> (24 - 8 * i)) & 0xFF);
    }
    // The checksum covers the chunk's type and its data, 4 + 13 = 17 bytes from offset 12, and is
    // stored right behind them at 12 + 17 = 29. Left as it was, the patched header would no longer
    // match it, and a decoder could refuse the file for that instead of its size.
    const quint32 crc = crc32Of(png.mid(12, 17));
    for (int i = 0; i < 4; ++i)
        png[29 + i] = char((crc >> (24 - 8 * i)) & 0xFF);
    return png;
}

// The length is taken from the body itself, so the two always agree; an empty body is announced as
// 0.
QByteArray httpOk(const QByteArray &body, const QByteArray &type = "image/png")
{
    return "HTTP/1.1 200 OK\r\nContent-Type: " + type +
        "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" +
        body;
}

} // namespace

// The tests share one HTTPS server, one temporary folder and the process-wide loader, gate and
// caches. A test puts bytes into m_bodies, loads the address through a handle and then reads
// m_gets to see whether the network was used. init() resets the loader, the gate and the counts
// before every test and data row, but it leaves m_bodies, the memory limits and the decode
// observer alone, so a test that changes the latter two puts them back itself.
class TestChatImages : public QObject {
    Q_OBJECT

    test::LoopbackHttpsServer m_server;
    QTemporaryDir m_dir;
    // Entries outlive the test that added them, so tests that need different bytes must use
    // different paths.
    QHash<QByteArray, QByteArray> m_bodies; // path → body
    // Counts every request that reaches the answer callback, including those that end in a 404.
    QHash<QByteArray, int> m_gets;

    // value() gives 0 for a path that was never requested and adds no entry.
    int getsOf(const QByteArray &path) const { return m_gets.value(path); }

    // Loads through a short-lived eager handle and returns the state it ends in. The ratio is
    // fixed at 1 so that the width is also the pixel width, which lets tests look the picture up
    // in the loader with the same number. The handle dies on return, so the picture then counts as
    // let go.
    UlvoCachedImage::State loadOnce(const QString &source, double width)
    {
        UlvoCachedImage::Options o;
        o.source = source;
        o.lazy = false;
        o.width = width;
        o.devicePixelRatio = 1;
        UlvoCachedImage image(o);
        // A picture already decoded, or one that has already failed, can have its final state
        // straight from the constructor. Waiting for a signal would then run into the time-out.
        if (image.state() == UlvoCachedImage::State::Ready ||
            image.state() == UlvoCachedImage::State::Failed)
            return image.state();
        QSignalSpy changed(&image, &UlvoCachedImage::changed);
        // QVERIFY leaves its function with a bare return, which would not compile in one that
        // returns a state. Inside the lambda a failed wait is recorded, and the state reached so
        // far is still returned.
        [&] { QVERIFY(changed.wait(60000)); }();
        return image.state();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(m_server.start(m_dir.path()));
        // The three special paths are matched first, then the bodies set by the tests; anything
        // else is a 404.
        m_server.answer = [this](QSslSocket &socket, const test::HttpRequest &r) {
            // "GET /a.png HTTP/1.1" split at the spaces has the path at index 1. value() gives an
            // empty path for a malformed line, where a plain index would be out of range.
            const QByteArray path = r.requestLine.split(' ').value(1);
            // Counted before the answer is chosen, so refused and missing pictures are counted
            // too. The first request for a path starts from 0.
            ++m_gets[path];
            if (path == "/huge.png") {
                // 30 MB announced and sent: the reader must stop at its cap.
                const qint64 size = 30LL * 1024 * 1024;
                socket.write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                             QByteArray::number(size) + "\r\n\r\n");
                socket.write(QByteArray(size, 'x'));
                // Closes only after the queued bytes are written, so the close does not cut the
                // body short.
                socket.disconnectFromHost();
                return;
            }
            if (path == "/endless.png") {
                // No length: read until the reader's own count passes the cap.
                socket.write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n\r\n");
                socket.write(QByteArray(30LL * 1024 * 1024, 'x'));
                // With no length in the headers, closing the connection is what marks the end of
                // the body.
                socket.disconnectFromHost();
                return;
            }
            if (path == "/announced.png") {
                // The headers alone must end it: the body never comes.
                socket.write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                             QByteArray::number(30LL * 1024 * 1024) + "\r\n\r\n");
                // The connection is left open on purpose: a close would end the download by itself
                // and hide whether the announced length was enough.
                return;
            }
            if (!m_bodies.contains(path)) {
                test::LoopbackHttpsServer::reply(
                    socket, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
                return;
            }
            test::LoopbackHttpsServer::reply(socket, httpOk(m_bodies.value(path)));
        };
        // The policy is set once for the whole run; init() does not repeat it.
        MorvexImageCache::manager().setFetchPolicy(FetchPolicy::allowingLoopback());
    }

    // Qt Test calls this before each data row as well as each test, so a count of 1 holds per row,
    // and a failure remembered for /missing.png does not carry over to the next row that asks for
    // it.
    void init()
    {
        MorvexImageCache::setFolderForTesting(m_dir.filePath(QStringLiteral("morvex_images")));
        UlvoImageLoader::instance().resetForTesting();
        UlvoImageDecodeGate::resetForTest();
        m_gets.clear();
    }

    // The columns are plain doubles, so NaN stands for an absent width or hint and a negative
    // ratio for an absent ratio.
    void cachePxRows_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("hint");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<int>("px"); // -1: none
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("200 at 1.5") << 200.0 << nan << 1.5 << 300;
        QTest::newRow("10 at 1 clamps up") << 10.0 << nan << 1.0 << 32;
        // 2000 × 2 is 4000, cut to the upper limit of 1280; in the row above, 10 × 1 is raised to
        // the lower limit of 32.
        QTest::newRow("2000 at 2 clamps down") << 2000.0 << nan << 2.0 << 1280;
        QTest::newRow("nothing at 2") << nan << nan << 2.0 << 640;
        // An infinite width is passed on as a real value and must be skipped in favour of the
        // hint: 150 × 2 = 300.
        QTest::newRow("infinite width, hint 150") << inf << 150.0 << 2.0 << 300;
        // A hint of zero or less gives no value at all; it is neither raised to 32 nor replaced by
        // the 640 of the row without any size.
        QTest::newRow("zero hint") << nan << 0.0 << 2.0 << -1;
        QTest::newRow("negative hint") << nan << -5.0 << 2.0 << -1;
        // Without a ratio the result is 200 for a width of 100, so a factor of 2 is assumed.
        QTest::newRow("no ratio") << 100.0 << nan << -1.0 << 200;
    }

    void cachePxRows()
    {
        QFETCH(double, width);
        QFETCH(double, hint);
        QFETCH(double, ratio);
        QFETCH(int, px);
        // isnan() is needed because NaN compares unequal even to itself. Infinity passes through
        // as a value.
        const auto opt = [](double v) {
            return std::isnan(v) ? std::optional<double>() : std::optional<double>(v);
        };
        const std::optional<int> got =
            cachePx(opt(width), opt(hint), ratio < 0 ? std::nullopt : std::optional(ratio));
        QCOMPARE(got.value_or(-1), px);
    }

    // Decoded pictures live among the process's decoded pictures, under its limits: one pushed
    // out is decoded again when it is asked for once more.
    void decodedPicturesShareTheProcessLimits()
    {
        // Two pictures at most, with a byte limit far out of reach, so only the count can push a
        // picture out.
        ImageMemoryCache::setLimits(2, 1LL << 40);
        static QAtomicInt decodes;
        // The counter is static and keeps its value between runs of the function, so it starts
        // from zero here.
        decodes = 0;
        UlvoImageLoader::setDecodeObserver([](const QString &) { decodes.ref(); });
        QStringList files;
        for (int i = 0; i < 3; ++i) {
            files << m_dir.filePath(QStringLiteral("mem%1.png").arg(i));
            QVERIFY(QImage(QSize(30, 20), QImage::Format_RGB32).save(files.last()));
            QCOMPARE(loadOnce(files.last(), 50), UlvoCachedImage::State::Ready);
        }
        // The third picture pushed out the first, the one used longest ago.
        QCOMPARE(ImageMemoryCache::count(), 2);
        QVERIFY(!UlvoImageLoader::instance().cached(files.first(), 50));
        QVERIFY(UlvoImageLoader::instance().cached(files.last(), 50));
        QCOMPARE(loadOnce(files.last(), 50), UlvoCachedImage::State::Ready); // from memory
        QCOMPARE(decodes.loadRelaxed(), 3);
        QCOMPARE(loadOnce(files.first(), 50), UlvoCachedImage::State::Ready);
        QCOMPARE(decodes.loadRelaxed(), 4);
        // Both settings belong to the process and init() does not restore them, so later tests
        // would otherwise run with room for two pictures.
        UlvoImageLoader::setDecodeObserver(nullptr);
        ImageMemoryCache::setLimits(2000, 209'715'200);
    }

    // Pictures that no handle shows any more (their rows scrolled away) stay decoded only within
    // the margin, the most recently let go kept; a picture on screen is never dropped for it,
    // and one whose handle went while it decoded counts as let go.
    void releasedPicturesStayWithinTheMargin()
    {
        static QAtomicInt decodes;
        decodes = 0;
        UlvoImageLoader::setDecodeObserver([](const QString &) { decodes.ref(); });
        UlvoImageLoader &loader = UlvoImageLoader::instance();
        const auto file = [this](const QString &name) {
            const QString path = m_dir.filePath(name + QStringLiteral(".png"));
            QFile out(path);
            // The inner lambda gives QVERIFY a function without a result to return from. The file
            // is flushed and closed when the outer lambda ends, before any caller loads it.
            [&] {
                QVERIFY(out.open(QIODevice::WriteOnly));
                QVERIFY(out.write(pngOf(1024, 768, QColor(name.size() * 9, 90, 140))) > 0);
            }();
            return path;
        };
        // Four bytes a pixel at full width: 1024 × 768 × 4 = 3,145,728 bytes, or 3 MiB a picture.
        const qint64 one = 1024LL * 768 * 4;
        UlvoCachedImage::Options o;
        o.source = file(QStringLiteral("onscreen"));
        o.lazy = false;
        o.width = 1024;
        o.devicePixelRatio = 1;
        // This handle lives to the end of the test, which is what keeps its picture out of the
        // released ones.
        UlvoCachedImage shown(o);
        QSignalSpy shownChanged(&shown, &UlvoCachedImage::changed);
        QVERIFY(shownChanged.wait(60000));
        QCOMPARE(shown.state(), UlvoCachedImage::State::Ready);

        QStringList gone;
        // Each pass lets go of one more picture, 48 MiB in all, so gone is ordered from the
        // longest released to the latest.
        for (int i = 0; i < 16; ++i) {
            gone << file(QStringLiteral("gone%1").arg(i));
            QCOMPARE(loadOnce(gone.last(), 1024), UlvoCachedImage::State::Ready);
        }
        // Only whole pictures fit, so the division rounds down; a margin of 20 MiB would keep 6 of
        // 3 MiB each.
        const int kept = int(UlvoImageLoader::kReleasedMarginBytes / one);
        // Guards the test's own assumption: the margin must hold some of the 16 pictures but not
        // all, or nothing would be dropped.
        QVERIFY(kept >= 2 && kept < gone.size());
        QCOMPARE(loader.releasedBytes(), kept * one);
        QVERIFY(loader.cached(o.source, 1024));
        for (int i = 0; i < gone.size(); ++i)
            QCOMPARE(bool(loader.cached(gone.at(i), 1024)), i >= gone.size() - kept);
        // The picture on screen is held on top of the margin, hence one more than kept.
        QCOMPARE(ImageMemoryCache::bytes(), (kept + 1) * one);

        // Scrolling back a little finds the picture decoded; further back decodes it again.
        const int before = decodes.loadRelaxed();
        QCOMPARE(loadOnce(gone.last(), 1024), UlvoCachedImage::State::Ready);
        QCOMPARE(decodes.loadRelaxed(), before);
        QCOMPARE(loadOnce(gone.first(), 1024), UlvoCachedImage::State::Ready);
        QCOMPARE(decodes.loadRelaxed(), before + 1);
        // The picture decoded again was released in turn and pushed another out, so the total is
        // unchanged.
        QCOMPARE(loader.releasedBytes(), kept * one);

        // A handle that goes before its picture is decoded.
        const QString late = file(QStringLiteral("late"));
        {
            UlvoCachedImage::Options l = o;
            l.source = late;
            UlvoCachedImage handle(l);
            // Makes sure the decode is still under way when the handle goes at the end of this
            // block; otherwise the case would not be exercised.
            QCOMPARE(handle.state(), UlvoCachedImage::State::Loading);
        }
        // No handle is left to signal the end, so the loader itself is polled.
        QTRY_VERIFY_WITH_TIMEOUT(loader.cached(late, 1024), 60000);
        QCOMPARE(loader.releasedBytes(), kept * one);
        QVERIFY(loader.cached(o.source, 1024));
        UlvoImageLoader::setDecodeObserver(nullptr);
    }

    // Drives the gate by hand: jobs wait in a queue, up to two are handed out, and those run from
    // the event loop after a frame has been drawn. Five jobs therefore take three frames, 2 + 2 +
    // 1.
    void gateRunsTwoPerDrawnFrame()
    {
        QObject canvas;
        int frameRequests = 0;
        UlvoImageDecodeGate::setFrameSource(&canvas, [&] { ++frameRequests; });
        int ran = 0;
        // Paused first, so that all five jobs are still queued when resume() hands out the first
        // two.
        UlvoImageDecodeGate::setPaused(true);
        for (int i = 0; i < 5; ++i)
            UlvoImageDecodeGate::schedule([&] { ++ran; });
        QCOMPARE(frameRequests, 0); // paused: nothing handed out, no frame asked for
        UlvoImageDecodeGate::resume();
        QCOMPARE(UlvoImageDecodeGate::inFlight(), 2);
        QCOMPARE(frameRequests, 1);
        QCoreApplication::processEvents();
        QCOMPARE(ran, 0); // no frame drawn yet

        UlvoImageDecodeGate::frameDrawn();
        QCOMPARE(ran, 0); // never inside the paint
        QCoreApplication::processEvents();
        QCOMPARE(ran, 2);
        QCOMPARE(UlvoImageDecodeGate::inFlight(), 2); // the next two, waiting for a frame
        QCOMPARE(frameRequests, 2);

        // A scroll starting now keeps the handed jobs but hands out no more.
        UlvoImageDecodeGate::setPaused(true);
        UlvoImageDecodeGate::frameDrawn();
        QCoreApplication::processEvents();
        QCOMPARE(ran, 4);
        QCOMPARE(UlvoImageDecodeGate::queued(), 1);
        QCOMPARE(UlvoImageDecodeGate::inFlight(), 0);
        UlvoImageDecodeGate::resume();
        UlvoImageDecodeGate::frameDrawn();
        QCoreApplication::processEvents();
        QCOMPARE(ran, 5);

        // Not paused, two handed and one waiting: resume starts nothing more.
        for (int i = 0; i < 3; ++i)
            UlvoImageDecodeGate::schedule([&] { ++ran; });
        // Read after the scheduling, since handing out those jobs may itself ask for a frame; only
        // what resume() adds is compared.
        const int asked = frameRequests;
        UlvoImageDecodeGate::resume();
        QCOMPARE(UlvoImageDecodeGate::inFlight(), 2);
        QCOMPARE(UlvoImageDecodeGate::queued(), 1);
        QCOMPARE(frameRequests, asked);
        // The callback refers to a local counter, so it must be detached before this function
        // returns.
        UlvoImageDecodeGate::clearFrameSource(&canvas);
    }

    void decodeFollowsWidthAndRefusesGiants()
    {
        const QString big = m_dir.filePath(QStringLiteral("wide.png"));
        QVERIFY(QImage(QSize(2000, 1000), QImage::Format_RGB32).save(big));
        // The height follows the width: 400 of 2000 is a fifth, and a fifth of 1000 is 200.
        QCOMPARE(decodeImageFile(big, 400).size(), QSize(400, 200));
        // A width of 0 means full size.
        QCOMPARE(decodeImageFile(big, 0).size(), QSize(2000, 1000));
        const QString tiny = m_dir.filePath(QStringLiteral("tiny.png"));
        QVERIFY(QImage(QSize(8, 8), QImage::Format_RGB32).save(tiny));
        QCOMPARE(decodeImageFile(tiny, 400).size(), QSize(8, 8)); // never scaled up

        QFile giant(m_dir.filePath(QStringLiteral("giant.png")));
        QVERIFY(giant.open(QIODevice::WriteOnly));
        // Only the header claims 20000 × 20000; the file holds a single pixel, so the test needs
        // no large bitmap.
        giant.write(pngClaiming(20000, 20000));
        giant.close();
        QVERIFY(decodeImageFile(giant.fileName(), 400).isNull());
        // Plain text, or no such file on some systems: either way the result is a null image.
        QVERIFY(decodeImageFile(QStringLiteral("/etc/hostname"), 400).isNull());
    }

    void remotePictureDownloadsOnceThenComesFromDisk()
    {
        m_bodies.insert("/a.png", pngOf(300, 200, Qt::blue));
        const QString url = m_server.url(QStringLiteral("/a.png"));
        QCOMPARE(loadOnce(url, 150), UlvoCachedImage::State::Ready);
        QCOMPARE(getsOf("/a.png"), 1);
        QVERIFY(MorvexImageCache::cachedFile(url));
        // Another width, then a fresh start of the loader: the disk cache answers.
        QCOMPARE(loadOnce(url, 60), UlvoCachedImage::State::Ready);
        UlvoImageLoader::instance().resetForTesting();
        // With the loader and the image cache both reset, the next load has to find the stored
        // file again, and the request count must still be 1.
        MorvexImageCache::resetForTesting();
        QCOMPARE(loadOnce(url, 150), UlvoCachedImage::State::Ready);
        QCOMPARE(getsOf("/a.png"), 1);
    }

    void concurrentHandlesShareOneDownload()
    {
        m_bodies.insert("/b.png", pngOf(64, 64, Qt::green));
        const QString url = m_server.url(QStringLiteral("/b.png"));
        // Shared pointers, because a QObject cannot be copied into a list.
        QList<std::shared_ptr<UlvoCachedImage>> handles;
        for (double w : {40.0, 50.0, 60.0}) {
            UlvoCachedImage::Options o;
            o.source = url;
            o.lazy = false;
            o.width = w;
            // All three handles exist before the event loop runs again, so their requests overlap.
            // The widths differ, so the download has to be shared by address and not by size.
            handles.append(std::make_shared<UlvoCachedImage>(o));
        }
        for (const auto &h : handles)
            QTRY_COMPARE_WITH_TIMEOUT(h->state(), UlvoCachedImage::State::Ready, 60000);
        QCOMPARE(getsOf("/b.png"), 1);
    }

    void ownSeededUploadIsNeverFetched()
    {
        const QString url = m_server.url(QStringLiteral("/mine.png"));
        QTemporaryDir data;
        // The server has no body for this path, so a request would end in a 404 and a failed
        // picture. Ready can only come from the stored bytes.
        QVERIFY(MorvexImageCache::store(url, pngOf(40, 30, Qt::yellow), QStringLiteral("png")));
        QCOMPARE(loadOnce(url, 100), UlvoCachedImage::State::Ready);
        QCOMPARE(getsOf("/mine.png"), 0);
    }

    void refusedPicturesFail_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("30 MB body") << QByteArray("/huge.png");
        QTest::newRow("30 MB without a length") << QByteArray("/endless.png");
        QTest::newRow("30 MB announced, nothing sent") << QByteArray("/announced.png");
        QTest::newRow("20000 x 20000") << QByteArray("/giant.png");
        QTest::newRow("not a picture") << QByteArray("/text.png");
        QTest::newRow("404") << QByteArray("/missing.png");
    }

    void refusedPicturesFail()
    {
        QFETCH(QByteArray, path);
        m_bodies.insert("/giant.png", pngClaiming(20000, 20000));
        m_bodies.insert("/text.png", "hello");
        const QString url = m_server.url(QString::fromLatin1(path));
        QElapsedTimer clock;
        clock.start();
        // loadOnce() itself waits up to 60 seconds, so the 30 second limit below is what tells a
        // prompt refusal from a slow one.
        QCOMPARE(loadOnce(url, 100), UlvoCachedImage::State::Failed);
        // A body announced too large is refused on its headers, not after a time-out.
        QVERIFY(clock.elapsed() < 30000);
        // Exactly one request: a refused picture is not retried on its own.
        QCOMPARE(getsOf(path), 1);
        if (path.contains("huge") || path.contains("endless") || path.contains("announced"))
            QVERIFY(!MorvexImageCache::cachedFile(url)); // nothing of it kept
        // Failed once: not asked for again in this run.
        QCOMPARE(loadOnce(url, 60), UlvoCachedImage::State::Failed);
        QCOMPARE(getsOf(path), 1);
    }

    // The error picture on the tile of a failed picture; a card's band has none.
    void failedPictureShowsTheErrorPicture_data()
    {
        QTest::addColumn<bool>("errorPicture");
        QTest::newRow("cell") << true;
        QTest::newRow("band") << false;
    }

    void failedPictureShowsTheErrorPicture()
    {
        QFETCH(bool, errorPicture);
        UlvoCachedImage::Options o;
        o.source = m_server.url(QStringLiteral("/missing.png"));
        o.lazy = false;
        o.errorPicture = errorPicture;
        UlvoCachedImage image(o);
        QTRY_COMPARE_WITH_TIMEOUT(image.state(), UlvoCachedImage::State::Failed, 30000);
        QImage canvas(80, 80, QImage::Format_RGB32);
        QPainter p(&canvas);
        image.paint(p, QRectF(0, 0, 80, 80), Qt::white, Qt::black);
        // Ends the painting before the pixels are read.
        p.end();
        // Counts pixels darker than mid grey. More than 20 of the 6400 means that something dark
        // was drawn, and the one comparison covers both rows: expected for the cell, ruled out for
        // the band.
        int dark = 0;
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 80; ++x)
                dark += qGray(canvas.pixel(x, y)) < 128 ? 1 : 0;
        QCOMPARE(dark > 20, errorPicture);
    }

    void lazyPictureWaitsForTheGate()
    {
        m_bodies.insert("/c.png", pngOf(20, 20, Qt::black));
        UlvoCachedImage::Options o;
        o.source = m_server.url(QStringLiteral("/c.png"));
        o.lazy = true;
        UlvoCachedImage image(o);
        QVERIFY(!image.armed());
        // Gives a download started too early the chance to show up before the count is checked.
        QCoreApplication::processEvents();
        QCOMPARE(getsOf("/c.png"), 0);
        image.arm();
        // Arming is awaited and not checked at once, since it need not happen inside arm().
        QTRY_VERIFY(image.armed());
        QTRY_COMPARE_WITH_TIMEOUT(image.state(), UlvoCachedImage::State::Ready, 60000);
        QVERIFY(UlvoArmedImageCache::contains(o.source));
        // Armed once: a new handle of it starts at once.
        UlvoCachedImage again(o);
        QVERIFY(again.armed());

        // The options still say lazy; only the source changes, so the local file alone makes the
        // handle start armed.
        o.source = m_dir.filePath(QStringLiteral("local.png"));
        QVERIFY(QImage(QSize(10, 10), QImage::Format_RGB32).save(o.source));
        UlvoCachedImage local(o);
        QVERIFY(local.armed()); // an own file is never lazy
    }
    void albumOfSevenShowsFourCellsAndOpensTheViewer()
    {
        QWidget window;
        window.resize(900, 700);
        QList<QString> files;
        for (int i = 0; i < 7; ++i) {
            const QString f = m_dir.filePath(QStringLiteral("alb%1.png").arg(i));
            QImage img(QSize(60, 40), QImage::Format_RGB32);
            img.fill(QColor::fromHsv(i * 40, 200, 200));
            QVERIFY(img.save(f));
            files.append(f);
        }
        static QAtomicInt decodes;
        decodes = 0;
        UlvoImageLoader::setDecodeObserver([](const QString &path) {
            // Counts only this test's files, so a decode of any other picture cannot disturb the
            // total.
            if (QFileInfo(path).fileName().startsWith(u"alb"))
                decodes.ref();
        });
        // Becomes null when the viewer is deleted, which is how the test sees it close.
        QPointer<UlvoMediaLightbox> opened;
        UlvoMediaAlbum::Inputs in;
        in.urls = files;
        in.onTap = [&](int index) { opened = UlvoMediaLightbox::show(&window, files, index); };
        auto *album = new UlvoMediaAlbum(in, &window);
        // The height is asked from the album for the same width, so the cells get the shape its
        // layout is made for.
        album->setGeometry(10, 10, 400, album->heightForWidth(400));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(album->cells().size(), 4);
        for (UlvoCachedImage *cell : album->cells())
            QTRY_COMPARE(cell->state(), UlvoCachedImage::State::Ready);
        // One decode a cell, at the width of the screen it is on.
        QCOMPARE(decodes.loadRelaxed(), 4);
        UlvoImageLoader::setDecodeObserver(nullptr);
        // Seven pictures less four cells leaves three.
        QCOMPARE(album->overflowLabel(), QStringLiteral("+3"));
        QCOMPARE(album->layoutKind(), UlvoMediaLayout::quad);

        // Index 2 is the third cell; the viewer's index counts from zero and its counter from one,
        // hence 2 and "3 / 7".
        const QPoint third = album->cellRects().at(2).center().toPoint();
        QTest::mouseClick(album, Qt::LeftButton, {}, third);
        QVERIFY(opened);
        QCOMPARE(opened->index(), 2);
        QCOMPARE(opened->counterText(), QStringLiteral("3 / 7"));
        QTRY_COMPARE_WITH_TIMEOUT(opened->picture()->state(), UlvoCachedImage::State::Ready, 30000);
        QTest::keyClick(opened, Qt::Key_Right);
        QCOMPARE(opened->index(), 3);
        QTest::keyClick(opened, Qt::Key_Escape);
        // Polled, because the viewer may be deleted only once the event loop runs.
        QTRY_VERIFY(!opened);

        UlvoMediaAlbum::Inputs four = in;
        // Exactly as many pictures as cells: nothing is left over, so the label is empty, not
        // "+0".
        four.urls = files.mid(0, 4);
        QCOMPARE(UlvoMediaAlbum(four).overflowLabel(), QString());
    }

    void uploadingAlbumShowsTheVeil()
    {
        UlvoMediaAlbum::Inputs in;
        // The files need not exist, since only the overlay's mode is examined.
        in.urls = {QStringLiteral("/own/a.png"), QStringLiteral("/own/b.png")};
        in.pending = true;
        in.uploadKey = QStringLiteral("local-1");
        UlvoMediaAlbum album(in);
        QVERIFY(album.overlay()->mode() != UploadRingMode::None);
        // The veil must go within this call: no event is processed before the check.
        album.setPending(false);
        QCOMPARE(album.overlay()->mode(), UploadRingMode::None);
    }
};

// Supplies main() with the application object and runs the private slots as tests. The moc output
// is included below because a class with Q_OBJECT defined in a source file needs its generated
// code in the same unit.
QTEST_MAIN(TestChatImages)
#include "tst_chat_images.moc"
