// Uploads through the test server's file share (upload.localhost, https slot URLs, 1 MiB limit).
#include "live_rig.h"
#include "loopback_https.h"

#include "data/services/media_files.h"
#include "data/services/image_cache.h"
#include "data/services/media_upload_progress.h"
#include "prosody_fixture.h"

#include <QBuffer>
#include <QCoroNetworkReply>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QUuid>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;

namespace {

// The shifted index is mixed in so that the pattern does not repeat every 256 bytes: byte 0 is 0,
// while byte 256 is 2. The product stays within int for the sizes used here, about one million at
// the most.
QByteArray patternBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 131) ^ (i >> 7));
    return bytes;
}

// A PNG of noise, about 200 KB.
QByteArray noisePng()
{
    // Noise hardly compresses, so the file stays near the raw colour data: 260 x 260 pixels at 3
    // bytes are 202800 bytes. The fixed seed gives the same picture in each run.
    QImage image(260, 260, QImage::Format_RGB32);
    QRandomGenerator random(42);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, random.generate() | 0xff000000u);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// Reads the row from the database on each call, which is what lets the QTRY macros poll it.
// Callers use the result without a check, so the row must already be stored.
std::optional<ChatMessage> uploadedRow(Account &account, const QString &localId)
{
    return waitTask(account.db->getByLocalId(localId));
}

// Message events on the spy that carry a media URL.
QStringList mediaUrls(QSignalSpy &spy)
{
    // Reads the spy without emptying it, so repeated polls see the full history in order and a
    // message that arrived twice is listed twice.
    QStringList urls;
    for (const QList<QVariant> &args : spy) {
        const auto e = args.at(0).value<XmppEvent>();
        if (e.type == XmppEventType::message && e.mediaUrl)
            urls << *e.mediaUrl;
    }
    return urls;
}

} // namespace

class TstUploadLive : public QObject {
    Q_OBJECT

    struct LocalMediaCopy {
        QString path;
    };
    // Passing no existing path forces a fresh temporary copy. Its name ends in notes.txt, which
    // the resend test looks for again in the download URL.
    static LocalMediaCopy writeCopy(const QByteArray &bytes)
    {
        return {ensureLocalMediaPath(bytes, QStringLiteral("notes.txt"), std::nullopt).path};
    }
    TempDir m_cache;

    using Peer = LivePeer;

private Q_SLOTS:
    // Without the test server none of the tests below can work, and a failure here makes Qt Test
    // skip them.
    void initTestCase() { QVERIFY(useTestServer()); }

    void init()
    {
        // Both caches are reached through static functions, so their state would carry over
        // between tests. The first is pointed at a temporary folder to keep test pictures out of
        // the real one, and the second is reset so that its contains() checks see entries from the
        // current test.
        MorvexImageCache::setFolderForTesting(m_cache.filePath(QStringLiteral("morvex_images")));
        UlvoArmedImageCache::resetForTesting();
    }

    void imageGoesToThePeerThroughTheFileShare()
    {
        Peer a(QStringLiteral("ima"));
        Peer b(QStringLiteral("imb"));
        QVERIFY(a.start());
        QVERIFY(b.start());
        const QByteArray png = noisePng();
        // Guards the premise of the test: the picture must be well above one 65536-byte chunk yet
        // below the 1 MiB limit.
        QVERIFY(png.size() > 190 * 1000);
        XmppService::SendMediaOptions options;
        options.body = QStringLiteral("  look  ");
        // The task ends when the row is stored, not when the upload is done. The checks that
        // follow therefore look at the row while it still names a local file.
        const ChatMessage sent =
            waitTask(a.service().sendMedia(b.jid, png, QStringLiteral("photo 1&2.png"),
                                           std::nullopt, QStringLiteral("image/png"), options));
        // Stored at once, shown from the temporary copy.
        const QString local = sent.attachmentUrl.value_or(QString());
        QVERIFY2(QFileInfo(local).fileName().startsWith(QStringLiteral("morvex_up_")),
                 qPrintable(local));
        // The blank and the ampersand in the given name each became an underscore.
        QVERIFY(local.endsWith(QStringLiteral("_photo_1_2.png")));
        QVERIFY(QFile::exists(local));
        // The blanks around the text were trimmed.
        QCOMPARE(sent.body, QStringLiteral("look"));
        // The caller gave no dimensions; they match the 260 x 260 picture that was encoded.
        QCOMPARE(sent.attachmentWidth, std::optional<qint64>(260));
        QCOMPARE(sent.attachmentHeight, std::optional<qint64>(260));
        QVERIFY(UlvoArmedImageCache::contains(local));
        QVERIFY(MediaUploadProgress::instance().of(sent.localId));

        // The row reaches status 1 once the message has gone out; 3 stands for failure in the
        // tests below. Everything after this line relies on the upload being over.
        QTRY_COMPARE_WITH_TIMEOUT(uploadedRow(a.account, sent.localId)->deliveryStatus, qint64(1),
                                  15000);
        // The row now has the download URL in place of the local path, and the temporary copy it
        // named is deleted.
        const QString url = uploadedRow(a.account, sent.localId)->attachmentUrl.value_or(QString());
        QVERIFY2(url.startsWith(QStringLiteral("https://")), qPrintable(url));
        QVERIFY(!QFile::exists(local));
        // The entry stays at 1 until the delivery that raised the status has returned.
        QTRY_VERIFY(!MediaUploadProgress::instance().of(sent.localId));
        // The sent bytes are filed under the download URL, so the sender can show the picture from
        // its cache.
        const auto cached = MorvexImageCache::cachedFile(url);
        QVERIFY(cached);
        QFile cachedFile(*cached);
        QVERIFY(cachedFile.open(QIODevice::ReadOnly));
        QCOMPARE(cachedFile.readAll(), png);
        QVERIFY(UlvoArmedImageCache::contains(url));

        // Comparing with a one-element list checks both the URL and that no other media message
        // has come in by then.
        QTRY_COMPARE_WITH_TIMEOUT(mediaUrls(*b.events), QStringList {url}, 10000);
        QNetworkAccessManager network;
        // Fetching the URL proves that the server holds the same bytes, which the sender's cache
        // alone could not show.
        QCOMPARE(waitTask(httpGet(network, QUrl(url))), png);
    }

    void fileAboveTheLimitFailsAndKeepsItsFile()
    {
        Peer a(QStringLiteral("lima"));
        QVERIFY(a.start());
        const QString path = a.account.dir.filePath(QStringLiteral("big.bin"));
        // 1048577 bytes, one more than the server accepts, so this is the smallest file that has
        // to fail.
        const QByteArray bytes = patternBytes(1024 * 1024 + 1);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        // Closing writes out buffered data, so the file is complete on disk before it is handed
        // over.
        f.close();
        const ChatMessage sent = waitTask(a.service().sendMedia(
            QStringLiteral("nobody@localhost"), bytes, QStringLiteral("big.bin"), path,
            QStringLiteral("application/octet-stream"), {}));
        QCOMPARE(sent.attachmentUrl, std::optional<QString>(path)); // our own folder: no copy
        QTRY_COMPARE_WITH_TIMEOUT(uploadedRow(a.account, sent.localId)->deliveryStatus, qint64(3),
                                  15000);
        // The row keeps its local path after the failure, and the file stays as well; both are
        // needed for another attempt.
        QCOMPARE(uploadedRow(a.account, sent.localId)->attachmentUrl, std::optional<QString>(path));
        QVERIFY(QFile::exists(path));
        // A failed upload must also clear its progress entry and its uploading mark, or the row
        // would look busy for good.
        QTRY_VERIFY(!MediaUploadProgress::instance().of(sent.localId));
        QVERIFY(!a.service().isUploading(sent.localId));
    }

    void flushDuringTheUploadSendsNoLocalPath()
    {
        Peer a(QStringLiteral("fla"));
        Peer b(QStringLiteral("flb"));
        QVERIFY(a.start());
        QVERIFY(b.start());
        // Below the limit of 1048576 bytes, so it is accepted, but large enough for the upload to
        // be still running when the flush starts.
        const QByteArray bytes = patternBytes(900 * 1000);
        const ChatMessage sent =
            waitTask(a.service().sendMedia(b.jid, bytes, QStringLiteral("clip.bin"), std::nullopt,
                                           QStringLiteral("application/octet-stream"), {}));
        // Proves that the flush really falls into the upload; without this the test could pass
        // after a quick upload and show nothing.
        QVERIFY(a.service().isUploading(sent.localId));
        // At this moment the row is unsent and its attachment is still a local path, which the
        // flush must not send to the peer.
        waitTask(a.service().flushPendingOutbound(std::chrono::seconds(2)));
        QTRY_COMPARE_WITH_TIMEOUT(uploadedRow(a.account, sent.localId)->deliveryStatus, qint64(1),
                                  15000);
        const QString url = uploadedRow(a.account, sent.localId)->attachmentUrl.value_or(QString());
        QVERIFY(url.startsWith(QStringLiteral("https://")));
        QTRY_COMPARE_WITH_TIMEOUT(mediaUrls(*b.events), QStringList {url}, 10000);
        // The QTRY check above stops at the first match, so a second message arriving a little
        // later would go unnoticed without this pause.
        QTest::qWait(300);
        QCOMPARE(mediaUrls(*b.events), QStringList {url}); // once, and never a local path
        // One slot, one upload: the flush did not start another.
        QCOMPARE(a.account.log.lines->filter(QStringLiteral("[upload]")).size(), 0);
    }

    void voiceMessageIsDeletedOnceSent()
    {
        Peer a(QStringLiteral("voa"));
        Peer b(QStringLiteral("vob"));
        QVERIFY(a.start());
        QVERIFY(b.start());
        // Lies in the account's folder and is named the way VoiceRecorder names its files, so it
        // is sent from where it is, without a copy.
        const QString path = a.account.dir.filePath(QStringLiteral("voice_1765000000000.m4a"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(patternBytes(3000));
        f.close();
        const auto sent = waitTask(a.service().sendVoiceMessage(b.jid, path));
        QVERIFY(sent);
        // The caller passes no MIME type; the service sets it for the recording.
        QCOMPARE(sent->attachmentMime, std::optional<QString>(QStringLiteral("audio/mp4")));
        QCOMPARE(sent->attachmentUrl, std::optional<QString>(path));
        QTRY_COMPARE_WITH_TIMEOUT(uploadedRow(a.account, sent->localId)->deliveryStatus, qint64(1),
                                  15000);
        // Here the original file itself is removed after success, whereas a failed upload leaves
        // its file in place.
        QVERIFY(!QFile::exists(path));
        const QString url =
            uploadedRow(a.account, sent->localId)->attachmentUrl.value_or(QString());
        // The file's own name is carried into the download URL.
        QVERIFY2(url.endsWith(QStringLiteral("/voice_1765000000000.m4a")), qPrintable(url));
        QTRY_COMPARE_WITH_TIMEOUT(mediaUrls(*b.events), QStringList {url}, 10000);
    }

    // The row is built by hand in the failed state, so the test does not depend on first making a
    // real upload fail. The file behind it exists, as it would after a failure.
    void resendOfAFailedUploadUploadsAgain()
    {
        Peer a(QStringLiteral("rea"));
        Peer b(QStringLiteral("reb"));
        QVERIFY(a.start());
        QVERIFY(b.start());
        const QByteArray bytes = patternBytes(5000);
        const LocalMediaCopy copy = writeCopy(bytes);
        ChatMessage m;
        m.localId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        m.chatJid = b.jid;
        m.toJid = b.jid;
        m.fromJid = a.jid;
        m.isOutgoing = true;
        m.timestamp = QDateTime::currentMSecsSinceEpoch();
        m.deliveryStatus = 3;
        m.attachmentUrl = copy.path;
        m.attachmentMime = QStringLiteral("text/plain");
        waitTask(a.account.db->upsertMessage(m));

        // Nothing is awaited here, so the outcome has to be polled from the database.
        a.service().resendMessage(m);
        QTRY_COMPARE_WITH_TIMEOUT(uploadedRow(a.account, m.localId)->deliveryStatus, qint64(1),
                                  15000);
        const QString url = uploadedRow(a.account, m.localId)->attachmentUrl.value_or(QString());
        // On disk the copy has the morvex_up_ prefix and digits in front, yet the URL ends in the
        // plain name, so the prefix is taken off before the upload.
        QVERIFY2(url.endsWith(QStringLiteral("/notes.txt")), qPrintable(url));
        // As with a first send, the temporary copy goes once the upload has succeeded.
        QVERIFY(!QFile::exists(copy.path));
        QTRY_COMPARE_WITH_TIMEOUT(mediaUrls(*b.events), QStringList {url}, 10000);
        QNetworkAccessManager network;
        QCOMPARE(waitTask(httpGet(network, QUrl(url))), bytes);
    }

    void queuedRowWhoseFileIsGoneFails()
    {
        Peer a(QStringLiteral("gna"));
        QVERIFY(a.start());
        ChatMessage m;
        m.localId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        m.chatJid = QStringLiteral("nobody@localhost");
        m.toJid = m.chatJid;
        m.fromJid = a.jid;
        m.isOutgoing = true;
        m.timestamp = QDateTime::currentMSecsSinceEpoch();
        // The path looks like one of the temporary copies, but nothing creates the file.
        m.attachmentUrl = a.account.dir.filePath(QStringLiteral("morvex_up_1_gone.png"));
        m.attachmentMime = QStringLiteral("image/png");
        waitTask(a.account.db->upsertMessage(m));
        // A flush hands the queued row to the upload, which finds no file.
        waitTask(a.service().flushPendingOutbound(std::chrono::seconds(2)));
        // The row must end as failed; if it stayed queued, later flushes would pick it up again.
        // Its path is left unchanged.
        QTRY_COMPARE_WITH_TIMEOUT(uploadedRow(a.account, m.localId)->deliveryStatus, qint64(3),
                                  5000);
        QCOMPARE(uploadedRow(a.account, m.localId)->attachmentUrl, m.attachmentUrl);
    }

    void findsTheUploadServiceAndItsLimit()
    {
        Peer a(QStringLiteral("upa"));
        QVERIFY(a.start());
        // The lookup is awaited before the limit is read, so keep this order.
        QCOMPARE(waitTask(a.service().uploadService()),
                 std::optional<QString>(QStringLiteral("upload.localhost")));
        QCOMPARE(a.service().uploadMaxFileSize(), std::optional<qint64>(1024 * 1024));
    }

    void uploadedBytesComeBackFromTheDownloadUrl()
    {
        Peer a(QStringLiteral("upb"));
        QVERIFY(a.start());
        const QByteArray bytes = patternBytes(200 * 1000);
        QList<double> fractions;
        // Calls the upload directly, without a message row, so the returned URL is the only result
        // to check.
        const auto url = waitTask(a.service().uploadFile(
            bytes, QStringLiteral("a picture & more.png"), QStringLiteral("image/png"),
            [&](double f) { fractions.append(f); }));
        QVERIFY(url);
        QVERIFY2(url->startsWith(QStringLiteral("https://localhost:")), qPrintable(*url));
        // The exact chunk grid is checked on the loopback server; a request the network layer
        // sends again reports its chunks again.
        QVERIFY(fractions.size() >= 4);
        QCOMPARE(fractions.last(), 1.0);
        QNetworkAccessManager network;
        QCOMPARE(waitTask(httpGet(network, QUrl(*url))), bytes);
    }

    void fileAboveTheLimitIsRefused()
    {
        Peer a(QStringLiteral("upc"));
        QVERIFY(a.start());
        // Must stay false: the refusal comes with the slot request, before any of the file is
        // sent.
        bool progressed = false;
        const auto url = waitTask(a.service().uploadFile(
            patternBytes(1024 * 1024 + 1), QStringLiteral("big.bin"),
            QStringLiteral("application/octet-stream"), [&](double) { progressed = true; }));
        QVERIFY(!url);
        QVERIFY(!progressed);
        // The refusal is logged once, and as a slot failure rather than as a failed PUT.
        const QStringList upload = a.account.log.lines->filter(QStringLiteral("[upload] "));
        QCOMPARE(upload.size(), 1);
        QVERIFY2(upload.first().contains(QStringLiteral("slot refused")),
                 qPrintable(upload.first()));
    }

    // Goes through three rows that must not be uploaded, changing the same message step by step:
    // an address that is already remote, a local file outside the app's folders, and a row that is
    // not outgoing.
    void retryRefusesRowsThatAreNotOwnLocalFiles()
    {
        Peer a(QStringLiteral("upd"));
        QVERIFY(a.start());
        ChatMessage m;
        m.localId = QStringLiteral("r1");
        m.chatJid = QStringLiteral("b@localhost");
        m.isOutgoing = true;
        m.attachmentUrl = QStringLiteral("https://localhost/share/x.png");
        QVERIFY(!waitTask(a.service().retryUpload(m)));
        m.attachmentUrl = QStringLiteral("/etc/hostname"); // not one of our folders
        QVERIFY(!waitTask(a.service().retryUpload(m)));
        m.attachmentUrl = a.account.dir.filePath(QStringLiteral("voice_1.m4a"));
        m.isOutgoing = false; // a peer's row
        // The file is real and lies in the account's folder, so neither a missing file nor a
        // foreign folder can explain the last refusal.
        QFile f(*m.attachmentUrl);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("m4a");
        f.close();
        QVERIFY(!waitTask(a.service().retryUpload(m)));
    }
};

// The tests need an event loop for the network and the timed waits, but no window system.
QTEST_GUILESS_MAIN(TstUploadLive)
#include "tst_upload_live.moc"
