// Pictures through the real server and the program's message list: a peer's pictures are fetched
// once each while the chat is scrolled through and not at all on a second start (nor do they wait
// for the screen then); the sender never downloads its own photos; oversized pictures fail
// quietly with the error picture; and a peer's local paths stay inert chips that nothing reads.

#include "data/network/stanza_builder.h"
#include "data/services/image_cache.h"
#include "data/services/video_thumbnails.h"
#include "live_bloc.h"
#include "picked_photos.h"
#include "loopback_https.h"
#include "open_spy.h"
#include "presentation/chat/attach/ulvo_attach_controller.h"
#include "presentation/chat/chat_send_port.h"
#include "presentation/chat/list/message_list_backend.h"
#include "presentation/chat/list/message_list_scroll_controller.h"
#include "presentation/chat/list/ulvo_chat_message_list.h"
#include "presentation/chat/media/ulvo_cached_image.h"
#include "presentation/chat/media/ulvo_file_attachment.h"
#include "presentation/chat/media/ulvo_media_album.h"
#include "presentation/chat/media/ulvo_media_album_group.h"
#include "presentation/chat/media/ulvo_media_upload_overlay.h"
#include "presentation/chat/media/ulvo_video_message.h"
#include "presentation/chat/rows/send_handoff.h"
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_theme.h"

#include <QBuffer>
#include <QDir>
#include <QMutex>
#include <QPainter>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;

namespace {

QByteArray jpegOf(int hue)
{
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(hue, 160, 220));
    QPainter(&image).fillRect(QRect(100, 100, 200, 150),
                              QColor::fromHsv((hue + 180) % 360, 200, 90));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 85);
    return bytes;
}

QByteArray livePngOf(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Every file handed to the image decoder, from whichever thread decodes.
QMutex g_decodedLock;
QStringList g_decoded;
void noteDecode(const QString &path)
{
    QMutexLocker lock(&g_decodedLock);
    g_decoded << path;
}
QStringList decoded()
{
    QMutexLocker lock(&g_decodedLock);
    return g_decoded;
}

// The open chat as the program shows it: the message list over the holder, with the program's
// rows.
struct ChatView {
    QWidget window;
    ChatBlocListBackend backend;
    MessageListScrollController scroll;
    SendHandoff handoff;
    UlvoMessageRowContext rows;
    QStringList opened;
    UlvoChatMessageList *list = nullptr;

    ChatView(ChatBloc *bloc, const QStringList &ownFolders) : backend(bloc)
    {
        rows.handoff = &handoff;
        rows.ownMediaFolders = ownFolders;
        rows.openAttachmentUrl = [this](const QString &url, const std::optional<QString> &, bool) {
            opened << url;
        };
        rows.openUrl = [this](const QUrl &url) { opened << url.toString(); };
        scroll.bind();
        window.resize(1000, 640);
        list = new UlvoChatMessageList(&backend, &scroll,
                                       std::make_shared<UlvoMessageRowFactory>(&rows), &window);
        list->setGeometry(window.rect());
        window.show();
    }

    QList<UlvoMediaAlbum *> albums() const { return list->findChildren<UlvoMediaAlbum *>(); }

    // The album of the row of the message with that attachment, when its row is built.
    UlvoMediaAlbum *albumOf(const QString &url) const
    {
        for (const MessagePtr &m : backend.state().activeMessages) {
            if (m->attachmentUrl == url)
                return albumOfMessage(m->localId);
        }
        return nullptr;
    }
    UlvoMediaAlbum *albumOfMessage(const QString &localId) const
    {
        QWidget *row = list->rowWidget(localId);
        return row ? row->findChild<UlvoMediaAlbum *>() : nullptr;
    }

    // Built albums wholly above the screen and the visibility gate's margin (rows off the screen
    // are built a few at a time after the first frame).
    QList<UlvoMediaAlbum *> offScreenAlbums() const
    {
        QList<UlvoMediaAlbum *> out;
        for (UlvoMediaAlbum *album : albums()) {
            if (album->mapTo(list, QPoint(0, album->height())).y() <
                -UlvoCachedImageView::kGateMargin - 10)
                out << album;
        }
        return out;
    }

    // A page of wheel notches (towards older messages for a positive step), then the scroll's
    // end and a moment at rest: the gate starts what came into view.
    void page(int notches, double step)
    {
        for (int i = 0; i < notches; ++i) {
            list->userScrollBy(step);
            QTest::qWait(16);
        }
        list->endUserScroll();
        QTRY_VERIFY(!list->isUserScrolling());
        QTest::qWait(100);
    }
    void pageUp() { page(5, UlvoChatMessageList::wheelStepPx); }
    void pageDown() { page(5, -UlvoChatMessageList::wheelStepPx); }
    bool atTop() const { return list->offset() >= list->maxOffset() - 1; }
};

} // namespace

class TstChatImagesLive : public QObject {
    Q_OBJECT

    LiveBlocCase m_case;
    LoopbackHttpsServer m_web;
    TempDir m_webDir;
    TempDir m_data; // the viewer's instance folder: armed list and disk cache
    TempDir m_bait;
    QHash<QByteArray, QByteArray> m_bodies;
    QHash<QByteArray, int> m_gets;
    std::unique_ptr<BlocSide> m_viewer;
    std::unique_ptr<Account> m_peer;
    QString m_peerJid;
    int m_sent = 0;

    QStringList ownFolders() const { return {m_viewer->acc.dir.path(), QDir::tempPath()}; }

    QString pictureUrl(int n) const { return m_web.url(QStringLiteral("/p/%1.jpg").arg(n)); }

    // The peer sends a message to the viewer: a text, or an attachment of that type.
    void peerSends(const QString &body, const std::optional<QString> &url = {},
                   const std::optional<QString> &mime = {})
    {
        StanzaBuilder builder {StanzaCrypto {}};
        MessageOptions o;
        o.attachmentUrl = url;
        o.attachmentMime = mime;
        const QString to = m_viewer->acc.service->clientForTesting()->boundJid();
        QVERIFY(m_peer->service->clientForTesting()->sendRaw(
            builder.plainMessage(to, body, QStringLiteral("pic-%1").arg(++m_sent), o)));
    }

    // Until the viewer's open chat holds n messages.
    bool viewerHas(int n)
    {
        return m_viewer->waitFor([n](const ChatState &s) { return s.activeMessages.size() >= n; },
                                 30000);
    }

    // The already-shown list on disk names the five pictures.
    bool armedListHoldsThePictures() const
    {
        QFile file(m_data.filePath(UlvoArmedImageCache::kFileName));
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (int n = 1; n <= 5; ++n) {
            if (!lines.contains(pictureUrl(n).toUtf8()))
                return false;
        }
        return true;
    }

    // A fresh process as far as pictures go: nothing decoded in memory, the disk cache's index
    // read again, the already-shown list read from its file.
    void restartPictures()
    {
        UlvoImageLoader::instance().resetForTesting();
        MorvexImageCache::resetForTesting();
        UlvoArmedImageCache::resetForTesting();
        waitTask(UlvoArmedImageCache::load(m_data.path()));
    }

private slots:
    void initTestCase()
    {
        Motion::setReducedSetting(true);
        QVERIFY(m_case.begin());
        QVERIFY(m_web.start(m_webDir.path()));
        m_web.answer = [this](QSslSocket &socket, const HttpRequest &r) {
            const QByteArray path = r.requestLine.split(' ').value(1);
            ++m_gets[path];
            if (path == "/huge.jpg") {
                const qint64 size = 30LL * 1024 * 1024;
                socket.write("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n\r\n");
                socket.write(QByteArray(size, 'x'));
                socket.disconnectFromHost();
                return;
            }
            const QByteArray body = m_bodies.value(path);
            LoopbackHttpsServer::reply(
                socket,
                body.isEmpty() ? QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
                               : "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                        QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        };
        MorvexImageCache::manager().setFetchPolicy(FetchPolicy::allowingLoopback());
        MorvexImageCache::setFolderForTesting(
            m_data.filePath(QStringLiteral("cache/morvex_images")));
        UlvoImageLoader::instance().resetForTesting();
        UlvoArmedImageCache::resetForTesting();
        waitTask(UlvoArmedImageCache::load(m_data.path()));
        UlvoImageLoader::setDecodeObserver(noteDecode);

        const QString viewer = m_case.fx.createUser(QStringLiteral("imgv"));
        m_peerJid = m_case.fx.createUser(QStringLiteral("imgp"));
        m_peer = std::make_unique<Account>();
        QVERIFY(connectAccount(*m_peer, m_peerJid, ProsodyFixture::passwordFor(m_peerJid),
                               m_case.fx.wssUrl()));
        m_viewer = std::make_unique<BlocSide>();
        m_viewer->start(viewer, m_case.fx, true);

        // Five pictures, each between texts, so that none folds with another and they span
        // several screens.
        for (int n = 1; n <= 5; ++n) {
            m_bodies.insert(QStringLiteral("/p/%1.jpg").arg(n).toLatin1(), jpegOf(n * 60));
            for (int t = 0; t < 5; ++t)
                peerSends(QStringLiteral("text %1.%2 before the next picture").arg(n).arg(t));
            peerSends(QString(), pictureUrl(n), QStringLiteral("image/jpeg"));
        }
        QVERIFY(m_viewer->waitFor(
            [this](const ChatState &s) {
                for (const SessionPtr &c : s.sessions)
                    if (c->remoteJid == m_peerJid)
                        return true;
                return false;
            },
            30000));
        waitTask(m_viewer->bloc->selectChat(m_peerJid));
        QCOMPARE(m_viewer->bloc->state().activeChatJid, m_peerJid);
        QVERIFY(viewerHas(30));
    }

    void cleanupTestCase()
    {
        UlvoImageLoader::setDecodeObserver(nullptr);
        m_viewer.reset();
        m_peer.reset();
        m_case.end();
    }

    // Lazy pictures start near the screen only; scrolled through and back, each URL is asked for
    // once.
    void peerPicturesLoadOncePerUrlWhileScrolling()
    {
        ChatView view(m_viewer->bloc.get(), ownFolders());
        QVERIFY(QTest::qWaitForWindowExposed(&view.window));
        QTRY_VERIFY_WITH_TIMEOUT(view.albumOf(pictureUrl(5)), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(view.albumOf(pictureUrl(5))->cells().first()->state(),
                                  UlvoCachedImage::State::Ready, 20000);
        QCOMPARE(m_gets.value("/p/1.jpg"), 0); // far above the screen
        // A built row off the screen (beyond the gate's margin) waits.
        QTRY_VERIFY_WITH_TIMEOUT(!view.offScreenAlbums().isEmpty(), 10000);
        for (UlvoMediaAlbum *album : view.offScreenAlbums())
            QVERIFY(!album->cells().first()->armed());

        for (int i = 0; i < 60 && !view.atTop(); ++i)
            view.pageUp();
        QVERIFY(view.atTop());
        for (int n = 1; n <= 5; ++n) {
            const QByteArray path = QStringLiteral("/p/%1.jpg").arg(n).toLatin1();
            QTRY_VERIFY2_WITH_TIMEOUT(m_gets.value(path) == 1,
                                      path + " asked for " + QByteArray::number(m_gets.value(path)),
                                      10000);
        }
        for (int i = 0; i < 60 && view.list->offset() > 0; ++i)
            view.pageDown();
        QTest::qWait(200);
        for (int n = 1; n <= 5; ++n)
            QCOMPARE(m_gets.value(QStringLiteral("/p/%1.jpg").arg(n).toLatin1()), 1);
        for (UlvoMediaAlbum *album : view.albums())
            QCOMPARE(album->cells().first()->state(), UlvoCachedImage::State::Ready);
        // What has been shown is remembered for the next start, 800 ms after the last change (an
        // earlier save may hold fewer of them while the scroll went on).
        QTRY_VERIFY_WITH_TIMEOUT(armedListHoldsThePictures(), 5000);
    }

    // The next start finds the pictures on disk and already shown: no download, and rows off the
    // screen have theirs before they come into view.
    void secondStartNeedsNoDownloadAndNoWait()
    {
        QTRY_VERIFY_WITH_TIMEOUT(armedListHoldsThePictures(), 5000);
        restartPictures();
        const QHash<QByteArray, int> before = m_gets;
        ChatView view(m_viewer->bloc.get(), ownFolders());
        QVERIFY(QTest::qWaitForWindowExposed(&view.window));
        QTRY_VERIFY_WITH_TIMEOUT(view.albumOf(pictureUrl(5)), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!view.offScreenAlbums().isEmpty(), 10000);
        for (UlvoMediaAlbum *album : view.albums())
            QVERIFY(album->cells().first()->armed());
        for (UlvoMediaAlbum *album : view.offScreenAlbums())
            QTRY_COMPARE_WITH_TIMEOUT(album->cells().first()->state(),
                                      UlvoCachedImage::State::Ready, 10000);
        for (int i = 0; i < 60 && !view.atTop(); ++i) {
            view.pageUp();
            for (UlvoMediaAlbum *album : view.albums())
                QVERIFY(album->cells().first()->armed());
        }
        QVERIFY(view.atTop());
        QTRY_VERIFY_WITH_TIMEOUT(view.albumOf(pictureUrl(1)), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(view.albumOf(pictureUrl(1))->cells().first()->state(),
                                  UlvoCachedImage::State::Ready, 10000);
        QCOMPARE(m_gets, before);
    }

    // Photos the viewer sends go up to the server's file share and are shown from the own file
    // and then from the disk cache the upload seeded: the sender never downloads them.
    void ownPhotosAreNeverDownloadedBySender()
    {
        ChatView view(m_viewer->bloc.get(), ownFolders());
        QVERIFY(QTest::qWaitForWindowExposed(&view.window));
        QSignalSpy downloads(&MorvexImageCache::manager(),
                             &MorvexImageCacheManager::downloadStarted);
        const int before = int(decoded().size());
        QList<ChatMessage> sent;
        for (int i = 0; i < 3; ++i) {
            QImage photo(900, 600, QImage::Format_RGB32);
            photo.fill(QColor::fromHsv(i * 110, 150, 200));
            sent << waitTask(m_viewer->acc.service->sendMedia(
                m_peerJid, livePngOf(photo), QStringLiteral("photo%1.png").arg(i), std::nullopt,
                QStringLiteral("image/png"), {}));
        }
        // The three fold into one album; it stays the same bubble while its files turn into URLs.
        QPointer<UlvoMediaAlbum> album;
        QTRY_VERIFY_WITH_TIMEOUT((album = view.albumOfMessage(sent.last().localId)) &&
                                     album->cells().size() == 3,
                                 10000);
        QVERIFY(m_viewer->waitFor(
            [&sent](const ChatState &s) {
                int uploaded = 0;
                for (const MessagePtr &m : s.activeMessages)
                    for (const ChatMessage &own : sent)
                        if (m->localId == own.localId && m->deliveryStatus >= 1 &&
                            m->attachmentUrl.value_or(QString()).startsWith(u"https://"))
                            ++uploaded;
                return uploaded == 3;
            },
            30000));
        QTRY_VERIFY_WITH_TIMEOUT(album && isRemoteImageSource(album->cells().at(0)->source()) &&
                                     isRemoteImageSource(album->cells().at(2)->source()),
                                 10000);
        for (UlvoCachedImage *cell : album->cells())
            QTRY_COMPARE_WITH_TIMEOUT(cell->state(), UlvoCachedImage::State::Ready, 10000);
        QCOMPARE(downloads.count(), 0);
        // Decoded from the own files and then from the seeded copies; nothing else.
        const QStringList now = decoded().mid(before);
        for (const QString &path : now)
            QVERIFY2(path.startsWith(QDir::tempPath()) || path.startsWith(m_data.path()) ||
                         path.startsWith(m_viewer->acc.dir.path()),
                     qPrintable(path));
    }

    // A picture too large to download or to decode fails without harm: its cell stays a quiet
    // tile, and nothing of it stays in the disk cache.
    void refusedPicturesFailQuietly()
    {
        const QImage giantHeader(1, 1, QImage::Format_RGB32);
        QByteArray giant = livePngOf(giantHeader);
        // 20,000 × 20,000 in the header: refused before a bitmap is made.
        const auto put32 = [&giant](int at, quint32 v) {
            for (int i = 0; i < 4; ++i)
                giant[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
        };
        put32(16, 20000);
        put32(20, 20000);
        quint32 crc = 0xFFFFFFFFu;
        for (const char ch : giant.mid(12, 17)) {
            crc ^= quint8(ch);
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        put32(29, ~crc);
        m_bodies.insert("/giant.png", giant);
        const int had = int(m_viewer->bloc->state().activeMessages.size());
        peerSends(QString(), m_web.url(QStringLiteral("/huge.jpg")), QStringLiteral("image/jpeg"));
        peerSends(QStringLiteral("and"));
        peerSends(QString(), m_web.url(QStringLiteral("/giant.png")), QStringLiteral("image/png"));
        QVERIFY(viewerHas(had + 3));

        ChatView view(m_viewer->bloc.get(), ownFolders());
        QVERIFY(QTest::qWaitForWindowExposed(&view.window));
        for (const char *path : {"/huge.jpg", "/giant.png"}) {
            const QString url = m_web.url(QString::fromLatin1(path));
            QTRY_VERIFY_WITH_TIMEOUT(view.albumOf(url), 10000);
            UlvoMediaAlbum *album = view.albumOf(url);
            QTRY_COMPARE_WITH_TIMEOUT(album->cells().first()->state(),
                                      UlvoCachedImage::State::Failed, 60000);
            QCOMPARE(m_gets.value(path), 1);
            // Only the quiet tile: an album cell draws no error picture.
            const QImage shot = album->grab().toImage();
            const QRect cell =
                album->cellRects().first().toAlignedRect().adjusted(14, 14, -14, -14);
            const QColor tile = UlvoContext::ulvo(album).surfaceLow;
            int drawn = 0;
            for (int y = cell.top(); y <= cell.bottom(); ++y)
                for (int x = cell.left(); x <= cell.right(); ++x)
                    drawn += QColor(shot.pixel(x, y)) != tile ? 1 : 0;
            QCOMPARE(drawn, 0);
        }
        QVERIFY(!MorvexImageCache::cachedFile(m_web.url(QStringLiteral("/huge.jpg"))));
    }

    // A peer's picture that names a local file (a path, a file URL, a share path, an album of
    // them) is an inert chip: nothing is decoded, opened or read, whatever the row is clicked
    // with.
    void peerPathsAreInertChips()
    {
        const QString bait = m_bait.filePath(QStringLiteral("secret.png"));
        QVERIFY(QImage(QSize(64, 64), QImage::Format_RGB32).save(bait));
        const QList<QPair<QString, QString>> named {
            {QStringLiteral("/etc/hostname"), QStringLiteral("image/png")},
            {QStringLiteral("file:///etc/hostname"), QStringLiteral("image/jpeg")},
            {QStringLiteral("\\\\fileserver\\share\\x.png"), QStringLiteral("image/png")},
            {bait, QStringLiteral("image/png")},
            {QStringLiteral("file://") + bait, QString()},
            {QStringLiteral("[\"%1\",\"file://%1\"]").arg(bait),
             QStringLiteral("application/x-morvex-album+json")},
        };
        const int had = int(m_viewer->bloc->state().activeMessages.size());
        for (int i = 0; i < named.size(); ++i) {
            peerSends(QStringLiteral("look %1").arg(i));
            peerSends(QString(), named[i].first,
                      named[i].second.isEmpty() ? std::nullopt : std::optional(named[i].second));
        }
        QVERIFY(viewerHas(had + 2 * int(named.size())));

        OpenSpy spy(m_bait.path());
        QVERIFY(spy.valid());
        const int decodedBefore = int(decoded().size());
        ChatView view(m_viewer->bloc.get(), ownFolders());
        QVERIFY(QTest::qWaitForWindowExposed(&view.window));
        for (const auto &[url, mime] : named) {
            MessagePtr message;
            for (const MessagePtr &m : m_viewer->bloc->state().activeMessages)
                if (m->attachmentUrl == url)
                    message = m;
            QVERIFY2(message, qPrintable(url));
            QWidget *row = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((row = view.list->rowWidget(message->localId)), 10000);
            QVERIFY2(!row->findChild<UlvoMediaAlbum *>(), qPrintable(url));
            auto *chip = row->findChild<UlvoFileAttachmentChip *>();
            QVERIFY2(chip && chip->inert(), qPrintable(url));
            QTest::mouseClick(chip, Qt::LeftButton, {}, chip->rect().center());
            QTest::mouseDClick(chip, Qt::LeftButton, {}, chip->rect().center());
            QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
        }
        QTest::qWait(300);
        QCOMPARE(view.opened, QStringList {});
        QCOMPARE(decoded().mid(decodedBefore), QStringList {});
        QCOMPARE(spy.take(), QStringList {});
    }

    void picturesSentTogetherKeepThePickedOrder_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("caption");
        QTest::newRow("seven with a caption") << 7 << QStringLiteral("seven, in order");
        QTest::newRow("four") << 4 << QString();
    }

    // Pictures picked together go out as one album: the sender, the receiver and the viewer
    // see them in the order they were picked, the caption on the album, and the sender's veil
    // goes once they are out.
    void picturesSentTogetherKeepThePickedOrder()
    {
        QFETCH(int, count);
        QFETCH(QString, caption);
        ChatView view(m_viewer->bloc.get(), ownFolders());
        QVERIFY(QTest::qWaitForWindowExposed(&view.window));
        // A text first, so that this album folds with nothing sent before.
        const QString separator = QStringLiteral("album of %1 follows").arg(count);
        waitTask(m_viewer->bloc->submitMessage(separator));

        // The first picked is the largest: its upload ends last.
        TempDir picked;
        QList<FileHandle> files;
        for (int i = 1; i <= count; ++i) {
            const int side = i == 1 ? 520 : 120; // under the server's 1 MiB
            const std::optional<FileHandle> photo =
                savePickedPhoto(picked, i, QSize(side, side * 3 / 4));
            QVERIFY(photo);
            files << *photo;
        }
        UlvoAttachController attach;
        attach.stage(files);
        attach.setCaptionText(caption);
        ChatBlocSendPort port(m_viewer->bloc.get());
        const AttachSendResult result = waitTask(attach.send(port));
        QCOMPARE(result.dispatched, count);

        QList<int> inOrder;
        for (int i = 1; i <= count; ++i)
            inOrder << i;
        // The newest row of a conversation, folded as the message list folds it.
        const auto newestRow = [](const QList<std::shared_ptr<const ChatMessage>> &messages) {
            const QList<ChatRowItem> rows = collapseImageAlbums(messages);
            return rows.isEmpty() ? ChatRowItem {} : rows.first();
        };
        const auto picksOf = [](const ChatRowItem &row) {
            QList<int> out;
            for (const QString &url : row.albumUrls)
                out << pickOf(url);
            return out;
        };

        // The sender: all uploaded and sent, one row in the picked order.
        QVERIFY(m_viewer->waitFor(
            [&](const ChatState &s) {
                int out = 0;
                for (const MessagePtr &m : s.activeMessages) {
                    if (m->body == separator)
                        break;
                    out += m->deliveryStatus >= 1 &&
                            m->attachmentUrl.value_or(QString()).startsWith(u"https://")
                        ? 1
                        : 0;
                }
                return out == count;
            },
            60000));
        const ChatRowItem own = newestRow(m_viewer->bloc->state().activeMessages);
        QCOMPARE(picksOf(own), inOrder);
        QCOMPARE(own.message->body, caption);
        QVERIFY(!own.burstPending);
        // Its bubble: the cells in the picked order, no veil once the pictures are out.
        UlvoMediaAlbum *album = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((album = view.albumOfMessage(own.message->localId)), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(album->overlay()->mode(), UploadRingMode::None, 5000);
        QList<int> cells;
        for (UlvoCachedImage *cell : album->cells())
            cells << pickOf(cell->source());
        QCOMPARE(cells, inOrder.mid(0, 4));
        QCOMPARE(album->overflowLabel(),
                 count > 4 ? QStringLiteral("+%1").arg(count - 4) : QString());

        // The receiver: the same album, in the same order, with the caption.
        const QString from = m_viewer->jid;
        ChatRowItem got;
        QVERIFY(QTest::qWaitFor(
            [&] {
                QList<std::shared_ptr<const ChatMessage>> messages;
                for (const ChatMessage &m : waitTask(m_peer->db->getMessages(from, 40)))
                    messages << std::make_shared<const ChatMessage>(m);
                got = newestRow(messages);
                return got.message && got.albumUrls.size() == count;
            },
            30000));
        QCOMPARE(picksOf(got), inOrder);
        QCOMPARE(got.message->body, caption);
        QCOMPARE(got.albumUrls, own.albumUrls);
    }

    // What arrives while the chat is open moves in at the bottom, its parts hidden while it
    // moves: once it has landed, the picture (already in the disk cache) and the video's
    // still (its file already made) are drawn without the list moving.
    void arrivingMediaPaintsWithoutScrolling()
    {
        const bool reduced = Motion::reducedSetting();
        Motion::setReducedSetting(false);
        const auto restore = qScopeGuard([reduced] { Motion::setReducedSetting(reduced); });
        TempDir thumbs;
        VideoThumbnailService::setFolderForTesting(thumbs.path());
        const auto dropThumbs = qScopeGuard([] { VideoThumbnailService::resetForTesting(); });

        const QString pictureUrl = m_web.url(QStringLiteral("/arriving.jpg"));
        m_bodies.insert("/arriving.jpg", jpegOf(200));
        // In the disk cache already, as a picture is once the app has fetched it before.
        waitTask(MorvexImageCache::seed(pictureUrl, jpegOf(200), QStringLiteral("image/jpeg")));
        QVERIFY(MorvexImageCache::cachedFile(pictureUrl));
        // Seeding marks it shown; a peer's picture that was fetched but never shown is not.
        UlvoArmedImageCache::resetForTesting();
        const QString videoUrl = m_web.url(QStringLiteral("/arriving.mp4"));
        QImage still(320, 180, QImage::Format_RGB32);
        still.fill(QColor(250, 40, 40));
        QVERIFY(still.save(waitTask(VideoThumbnailService::fileFor(videoUrl)), "JPG"));

        ChatView view(m_viewer->bloc.get(), ownFolders());
        QVERIFY(QTest::qWaitForWindowExposed(&view.window));
        QTRY_VERIFY_WITH_TIMEOUT(
            view.list->rowWidget(m_viewer->bloc->state().activeMessages.first()->localId), 10000);
        QTest::qWait(300);
        const double offset = view.list->offset();
        const int had = int(m_viewer->bloc->state().activeMessages.size());

        peerSends(QStringLiteral("a picture comes"));
        QVERIFY(viewerHas(had + 1));
        peerSends(QString(), pictureUrl, QStringLiteral("image/jpeg"));
        QVERIFY(viewerHas(had + 2));
        UlvoMediaAlbum *album = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((album = view.albumOf(pictureUrl)), 5000);
        // The enter motion lasts well under a second; then a frame or two.
        QTRY_COMPARE_WITH_TIMEOUT(album->cells().first()->state(), UlvoCachedImage::State::Ready,
                                  2500);
        QVERIFY(album->isVisible());
        {
            const QImage shot = album->grab().toImage();
            const QRect cell = album->cellRects().first().toAlignedRect().adjusted(4, 4, -4, -4);
            const QColor tile = UlvoContext::ulvo(album).surfaceLow;
            int painted = 0;
            for (int y = cell.top(); y <= cell.bottom(); y += 3)
                for (int x = cell.left(); x <= cell.right(); x += 3)
                    painted += QColor(shot.pixel(x, y)) != tile ? 1 : 0;
            QVERIFY2(painted > 100, "the cell still shows its tile");
        }

        peerSends(QStringLiteral("and a video"));
        QVERIFY(viewerHas(had + 3));
        peerSends(QString(), videoUrl, QStringLiteral("video/mp4"));
        QVERIFY(viewerHas(had + 4));
        UlvoVideoMessage *video = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((video = view.list->findChild<UlvoVideoMessage *>()), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(video->hasThumbnail(), 2500);
        QVERIFY(video->isVisible());
        // Nothing scrolled meanwhile: the list stayed at the latest message.
        QCOMPARE(view.list->offset(), offset);
        QVERIFY(!view.list->isUserScrolling());
    }
};

QTEST_MAIN(TstChatImagesLive)
#include "tst_chat_images_live.moc"
