// The pictures mode of message_list_bench: a long chat with photos served by a plain HTTP server
// on 127.0.0.1, scrolled with the program's own list, rows and image pipeline.

#include "bench_figures.h"
#include "data/services/image_cache.h"
#include "message_list_bench.h"
#include "presentation/chat/list/message_list_scroll_controller.h"
#include "presentation/chat/list/ulvo_chat_message_list.h"
#include "presentation/chat/media/ulvo_cached_image.h"
#include "presentation/chat/media/ulvo_media_album.h"
#include "presentation/chat/rows/send_handoff.h"
#include "presentation/widgets/image_memory_cache.h"
#include "stall_probe.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QPainter>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>

#include <atomic>
#include <cstdio>

namespace morvex::bench {

namespace {

constexpr int kDistinctPhotos = 48; // generated once, served under every picture's own URL

QByteArray photo(int n)
{
    QImage image(1600, 1200, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 1200);
    sky.setColorAt(0, QColor::fromHsv((n * 37) % 360, 110, 245));
    sky.setColorAt(1, QColor::fromHsv((n * 37 + 40) % 360, 60, 200));
    p.fillRect(image.rect(), sky);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 12; ++i) {
        p.setBrush(QColor::fromHsv((n * 53 + i * 29) % 360, 150, 80 + (i * 13) % 150));
        p.drawEllipse(QPointF((n * 97 + i * 131) % 1600, 500 + (i * 71) % 700), 90 + i * 17,
                      60 + i * 11);
    }
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 82);
    return bytes;
}

// HTTP/1.1 on 127.0.0.1: GET /p/<n>.jpg answers photo n % kDistinctPhotos, one request per
// connection.
class PhotoServer : public QTcpServer {
public:
    QList<QByteArray> photos;
    int gets = 0;

    bool start()
    {
        for (int n = 0; n < kDistinctPhotos; ++n)
            photos << photo(n);
        return listen(QHostAddress::LocalHost);
    }
    QString url(int n) const
    {
        return QStringLiteral("http://127.0.0.1:%1/p/%2.jpg").arg(serverPort()).arg(n);
    }

protected:
    void incomingConnection(qintptr handle) override
    {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(handle);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            const QByteArray head = socket->readAll();
            const QByteArray path = head.left(head.indexOf('\n')).split(' ').value(1);
            ++gets;
            const int n = path.mid(3, path.indexOf('.') - 3).toInt();
            const QByteArray &body = photos.at(n % kDistinctPhotos);
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n");
            socket->write(body);
            socket->disconnectFromHost();
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
};

// Message i of the chat (0 the oldest): texts of a few lengths from both sides, and every
// (messages / pictures)-th a photo from the peer or an own one.
MessagePtr chatMessage(int i, int total, int every, const PhotoServer &server)
{
    static const QStringList words =
        QStringLiteral("the ferry leaves at noon so we should be at the pier before half past "
                       "eleven with the tickets and the bags, the rest can wait until evening")
            .split(QLatin1Char(' '));
    auto m = std::make_shared<ChatMessage>();
    m->chatJid = QStringLiteral("alice@morvex.test");
    m->localId = QStringLiteral("m%1").arg(i, 6, 10, QLatin1Char('0'));
    m->stanzaId = QStringLiteral("s%1").arg(i);
    m->timestamp = 1'772'706'000'000 - qint64(total - i) * 5 * 60 * 1000;
    m->deliveryStatus = 2;
    m->isOutgoing = i % 3 == 1;
    m->fromJid = m->isOutgoing ? QStringLiteral("me@morvex.test") : m->chatJid;
    m->toJid = m->isOutgoing ? m->chatJid : QStringLiteral("me@morvex.test");
    if (every > 0 && i % every == every / 2) {
        m->attachmentUrl = server.url(i);
        m->attachmentMime = QStringLiteral("image/jpeg");
        m->attachmentWidth = 1600;
        m->attachmentHeight = 1200;
        return m;
    }
    QStringList body;
    for (int w = 0, n = 2 + (i * 7) % 24; w < n; ++w)
        body << words[(i + w * 5) % words.size()];
    m->body = body.join(QLatin1Char(' '));
    return m;
}

std::atomic<int> g_decodes {0};
std::atomic<int> g_uiDecodes {0};
QThread *g_uiThread = nullptr;

void countDecode(const QString &)
{
    ++g_decodes;
    if (QThread::currentThread() == g_uiThread)
        ++g_uiDecodes;
}

double peakRssMb()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;
}

double currentRssMb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toDouble() * 4096 / (1024.0 * 1024.0);
}

} // namespace

int runPictureBench(const PictureBenchOptions &o)
{
    g_uiThread = QThread::currentThread();
    QTemporaryDir dir;
    PhotoServer server;
    if (!dir.isValid() || !server.start()) {
        std::fprintf(stderr, "no temporary folder or loopback server\n");
        return 2;
    }
    // As start-up sets them; the disk cache and the already-shown list of a fresh instance.
    ImageMemoryCache::setLimits(2000, 209'715'200);
    MorvexImageCache::setFolderForTesting(dir.filePath(QStringLiteral("morvex_images")));
    MorvexImageCache::manager().setFetchPolicy(FetchPolicy::allowingLoopback());
    UlvoArmedImageCache::resetForTesting();
    QCoro::waitFor(UlvoArmedImageCache::load(dir.path()));
    UlvoImageLoader::setDecodeObserver(countDecode);

    const int pictures = std::min(o.pictures, o.messages);
    const int every = pictures > 0 ? std::max(1, o.messages / pictures) : 0;
    QList<MessagePtr> window;
    window.reserve(o.messages);
    for (int i = o.messages - 1; i >= 0; --i)
        window.append(chatMessage(i, o.messages, every, server));
    int shownPictures = 0;
    for (const MessagePtr &m : window)
        shownPictures += m->attachmentUrl ? 1 : 0;

    ScriptedListBackend backend;
    backend.publish([&](ChatState &s) {
        s.ownJid = QStringLiteral("me@morvex.test");
        s.activeChatJid = QStringLiteral("alice@morvex.test");
        s.activeMessages = window;
        s.messagesEpoch = 1;
        s.contentEpoch = 1;
    });
    QWidget top;
    top.resize(o.width, o.height);
    MessageListScrollController scroll;
    scroll.bind();
    SendHandoff handoff;
    UlvoMessageRowContext rows;
    rows.handoff = &handoff;
    auto *list = new UlvoChatMessageList(&backend, &scroll,
                                         std::make_shared<UlvoMessageRowFactory>(&rows), &top);
    list->setGeometry(0, 0, o.width, o.height);
    top.show();
    for (int i = 0; i < 30; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(2);
    }

    // Pages of twelve wheel notches, one per 16 ms tick; once the scroll has ended, a rest of at
    // least 80 ms until the pictures on the screen have come (at most 400 ms), as a reader looks
    // at them.
    constexpr int kNotchesPerPage = 12;
    int notch = 0;
    bool resting = false;
    QElapsedTimer rest;
    int pages = 0;
    double restWaitMs = 0;
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(16);
    tick.setTimerType(Qt::PreciseTimer);
    const auto visibleSettled = [list] {
        for (UlvoMediaAlbum *album : list->findChildren<UlvoMediaAlbum *>()) {
            const QRect place(album->mapTo(list, QPoint(0, 0)), album->size());
            if (!place.intersects(list->rect()))
                continue;
            for (UlvoCachedImage *cell : album->cells())
                if (cell->state() != UlvoCachedImage::State::Ready &&
                    cell->state() != UlvoCachedImage::State::Failed)
                    return false;
        }
        return true;
    };
    bool restStarted = false;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (resting) {
            // A wheel burst ends 150 ms after its last notch; the rest starts then.
            if (list->isUserScrolling())
                return;
            if (!restStarted) {
                restStarted = true;
                rest.start();
            }
            const qint64 waited = rest.elapsed();
            if (waited < 80 || (waited < 400 && !visibleSettled()))
                return;
            restWaitMs += double(waited);
            resting = false;
            restStarted = false;
            if (list->offset() >= list->maxOffset() - 1) {
                loop.quit();
                return;
            }
        }
        list->userScrollBy(UlvoChatMessageList::wheelStepPx);
        if (++notch % kNotchesPerPage == 0) {
            list->endUserScroll();
            ++pages;
            resting = true;
        }
    });
    StallProbe probe;
    QElapsedTimer total;
    total.start();
    probe.start();
    tick.start();
    loop.exec();
    tick.stop();
    const double stallMs = probe.stop();
    const double busyMs = probe.longestBusyMs();
    const double scrollSeconds = total.elapsed() / 1000.0;
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }

    const int diskEntries = int(QDir(dir.filePath(QStringLiteral("morvex_images")))
                                    .entryList({QStringLiteral("*.jpg")}, QDir::Files)
                                    .size());
    BenchFigures f;
    f.load("start");
    std::printf("%d messages, %d pictures, %dx%d, %d pages in %.1f s\n", o.messages, shownPictures,
                o.width, o.height, pages, scrollSeconds);
    std::printf("%-34s %10s %10s\n", "figure", "value", "goal");
    f.add("longest_ui_stall_ms", stallMs, 16);
    f.add("longest_ui_busy_ms", busyMs);
    f.add("longest_ui_stall_cpu_ms", probe.stallCpuMs());
    f.add("ui_span_cpu_ms", probe.spanCpuMs());
    f.add("ui_span_ms", probe.spanMs());
    f.add("ui_stalls_over_16ms", probe.stallsOver16());
    f.add("decodes_on_ui_thread", g_uiDecodes.load(), 0);
    f.add("decodes", g_decodes.load());
    f.add("downloads", server.gets);
    f.add("memory_cache_pictures", ImageMemoryCache::count());
    f.add("memory_cache_mb", ImageMemoryCache::bytes() / (1024.0 * 1024.0));
    f.add("disk_cache_entries", diskEntries);
    const double decodedMb = ImageMemoryCache::bytes() / (1024.0 * 1024.0);
    f.add("rss_end_mb", currentRssMb());
    f.add("peak_rss_mb", peakRssMb(), 250);
    // What the process holds besides the decoded pictures the start-up limits allow (200 MiB).
    f.add("rss_end_beyond_decoded_mb", currentRssMb() - decodedMb);
    f.add("mean_rest_ms", pages > 0 ? restWaitMs / pages : 0);
    f.json.insert(QStringLiteral("messages"), o.messages);
    f.json.insert(QStringLiteral("pictures"), shownPictures);
    f.json.insert(QStringLiteral("window"), QStringLiteral("%1x%2").arg(o.width).arg(o.height));
    f.json.insert(QStringLiteral("pages"), pages);
    f.json.insert(QStringLiteral("scroll_seconds"), scrollSeconds);
    f.verdict();
    if (!o.jsonPath.isEmpty()) {
        QFile out(o.jsonPath);
        if (out.open(QIODevice::WriteOnly))
            out.write(QJsonDocument(f.json).toJson(QJsonDocument::Indented));
    }
    UlvoImageLoader::setDecodeObserver(nullptr);
    delete list;
    return o.check && !f.met ? 1 : 0;
}

} // namespace morvex::bench
