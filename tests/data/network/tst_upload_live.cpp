// Uploads through the test server's file share (upload.localhost, https slot URLs, 1 MiB limit).
#include "service_fixture.h"

#include "data/services/image_cache.h"
#include "data/services/media_upload_progress.h"
#include "prosody_fixture.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;

namespace {

bool waitConnected(XmppService &svc, QSignalSpy &states)
{
    for (int i = 0; i < 40; ++i) {
        for (const QList<QVariant> &args : states)
            if (args.at(0).value<XmppEvent>().type == XmppEventType::connected)
                return true;
        states.wait(500);
    }
    return svc.sessionReady();
}

QByteArray patternBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 131) ^ (i >> 7));
    return bytes;
}

QCoro::Task<QByteArray> httpGet(QNetworkAccessManager &network, QUrl url)
{
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
    QNetworkReply *raw = reply.get();
    co_await raw;
    co_return reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
}

} // namespace

class TstUploadLive : public QObject {
    Q_OBJECT

    struct Peer {
        ProsodyFixture fixture = ProsodyFixture::fromEnvironment();
        QString jid;
        Account account;
        std::unique_ptr<QSignalSpy> events;

        explicit Peer(const QString &prefix) : jid(fixture.createUser(prefix)) { }
        bool start()
        {
            XmppService &s = account.make(jid, ProsodyFixture::passwordFor(jid), fixture.wssUrl());
            events = std::make_unique<QSignalSpy>(&s, &XmppService::events);
            QSignalSpy states(&s, &XmppService::state);
            waitTask(s.connect());
            return waitConnected(s, states);
        }
        XmppService &service() { return *account.service; }
    };

private Q_SLOTS:
    void initTestCase()
    {
        qRegisterMetaType<XmppEvent>();
        QVERIFY(ProsodyFixture::available());
        QVERIFY(addTestCaToDefaultSslConfiguration(ProsodyFixture::fromEnvironment().caFile()));
    }

    void findsTheUploadServiceAndItsLimit()
    {
        Peer a(QStringLiteral("upa"));
        QVERIFY(a.start());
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
        const auto url = waitTask(a.service().uploadFile(
            bytes, QStringLiteral("a picture & more.png"), QStringLiteral("image/png"),
            [&](double f) { fractions.append(f); }));
        QVERIFY(url);
        QVERIFY2(url->startsWith(QStringLiteral("https://localhost:")), qPrintable(*url));
        QCOMPARE(fractions.size(), 4);
        QCOMPARE(fractions.last(), 1.0);
        QNetworkAccessManager network;
        QCOMPARE(waitTask(httpGet(network, QUrl(*url))), bytes);
    }

    void fileAboveTheLimitIsRefused()
    {
        Peer a(QStringLiteral("upc"));
        QVERIFY(a.start());
        bool progressed = false;
        const auto url = waitTask(a.service().uploadFile(
            patternBytes(1024 * 1024 + 1), QStringLiteral("big.bin"),
            QStringLiteral("application/octet-stream"), [&](double) { progressed = true; }));
        QVERIFY(!url);
        QVERIFY(!progressed);
        const QStringList upload = a.account.log.lines->filter(QStringLiteral("[upload] "));
        QCOMPARE(upload.size(), 1);
        QVERIFY2(upload.first().contains(QStringLiteral("slot refused")),
                 qPrintable(upload.first()));
    }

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
        QFile f(*m.attachmentUrl);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("m4a");
        f.close();
        QVERIFY(!waitTask(a.service().retryUpload(m)));
    }
};

QTEST_GUILESS_MAIN(TstUploadLive)
#include "tst_upload_live.moc"
