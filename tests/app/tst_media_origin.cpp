// What peers' media may be fetched from under the run command's connection settings: the
// server is on this machine, and only its upload origin may be reached there. Only literal
// addresses are classified and answered here; the one connection made goes to a server of the
// test on 127.0.0.1.

#include "app/connection_settings.h"
#include "data/services/fetch_policy.h"
#include "data/services/loopback_http_server.h"
#include "data/services/remote_media_cache.h"
#include "temp_dir.h"
#include "wait_task.h"

#include <QTest>

using namespace morvex;
using morvex::test::waitTask;

namespace {

// localhost is this machine, under both families; every other name answers with the address
// written as its first label ("10-1-2-3.example" is 10.1.2.3), so nothing is looked up.
HostResolver fixedResolver()
{
    return [](const QString &host, std::function<void(QList<QHostAddress>)> done) {
        if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
            done({QHostAddress::LocalHost, QHostAddress::LocalHostIPv6});
            return;
        }
        QString first = host.section(u'.', 0, 0);
        done({QHostAddress(first.replace(u'-', u'.'))});
    };
}

ConnectionSettings endpoint(const QString &url)
{
    ConnectionSettings s;
    s.endpoint = QUrl(url);
    return s;
}

} // namespace

class TestMediaOrigin : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void origins_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        const QString local = QStringLiteral("wss://localhost:5281/xmpp-websocket");
        QTest::newRow("upload origin")
            << local << "https://localhost:5281/file_share/a.jpg" << true;
        QTest::newRow("upload origin, host in capitals")
            << local << "https://LOCALHOST:5281/file_share/a.jpg" << true;
        QTest::newRow("other port") << local << "https://localhost:5282/a.jpg" << false;
        QTest::newRow("default port") << local << "https://localhost/a.jpg" << false;
        QTest::newRow("plain http, same port") << local << "http://localhost:5281/a.jpg" << false;
        QTest::newRow("loopback literal, same port")
            << local << "https://127.0.0.1:5281/a.jpg" << false;
        QTest::newRow("ipv6 loopback, same port") << local << "https://[::1]:5281/a.jpg" << false;
        QTest::newRow("loopback literal, other port") << local << "http://127.0.0.1:8080/" << false;
        QTest::newRow("name leading to loopback")
            << local << "https://127-0-0-1.example:5281/a.jpg" << false;
        QTest::newRow("private literal") << local << "https://10.0.0.1:5281/a.jpg" << false;
        QTest::newRow("public name") << local << "https://93-184-216-34.example/a.jpg" << true;
        QTest::newRow("file url") << local << "file:///etc/hostname" << false;
        QTest::newRow("plain ws endpoint") << "ws://localhost:5280/xmpp-websocket"
                                           << "http://localhost:5280/a.jpg" << true;
        QTest::newRow("plain ws endpoint, tls origin") << "ws://localhost:5280/xmpp-websocket"
                                                       << "https://localhost:5280/a.jpg" << false;
        QTest::newRow("literal endpoint") << "wss://127.0.0.1:5281/xmpp-websocket"
                                          << "https://127.0.0.1:5281/a.jpg" << true;
        QTest::newRow("literal endpoint, name") << "wss://127.0.0.1:5281/xmpp-websocket"
                                                << "https://localhost:5281/a.jpg" << false;
        QTest::newRow("public endpoint") << "wss://chat.example/xmpp-websocket"
                                         << "https://localhost:443/a.jpg" << false;
        QTest::newRow("public endpoint, loopback literal") << "wss://chat.example/xmpp-websocket"
                                                           << "https://127.0.0.1/a.jpg" << false;
    }

    void origins()
    {
        QFETCH(QString, endpoint);
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        const FetchPolicy policy =
            mediaFetchPolicy(::endpoint(endpoint)).withResolver(fixedResolver());
        QCOMPARE(waitTask(checkFetchTarget(QUrl(url), policy)), allowed);
    }

    void noEndpointIsTheStandardRule()
    {
        const FetchPolicy policy = mediaFetchPolicy({}).withResolver(fixedResolver());
        QVERIFY(!policy.allowLoopback);
        QVERIFY(!policy.loopbackOrigin);
        QVERIFY(!waitTask(checkFetchTarget(QUrl("https://localhost/a.jpg"), policy)));
    }

    // A peer's picture pointing at another port, or at the server under another spelling of its
    // host, is never requested; one at the upload origin is.
    void onlyTheUploadOriginIsRequested()
    {
        morvex::test::LoopbackHttpServer upload, other;
        upload.set("/file_share/a.jpg", {200, QByteArray("jpeg"), {}});
        other.set("/a.jpg", {200, QByteArray("secret"), {}});
        const int port = QUrl(upload.url("/")).port();
        const int otherPort = QUrl(other.url("/")).port();
        const FetchPolicy policy =
            mediaFetchPolicy(endpoint(QStringLiteral("ws://localhost:%1/xmpp-websocket").arg(port)))
                .withResolver(fixedResolver());
        morvex::test::TempDir dir;
        RemoteMediaCache cache(policy);
        cache.setFolderForTest(dir.path());
        const QStringList refused {
            QStringLiteral("http://localhost:%1/a.jpg").arg(otherPort),
            QStringLiteral("http://127.0.0.1:%1/file_share/a.jpg").arg(port),
            QStringLiteral("http://[::1]:%1/file_share/a.jpg").arg(port),
            QStringLiteral("http://127-0-0-1.example:%1/file_share/a.jpg").arg(port),
        };
        for (const QString &url : refused)
            QVERIFY_THROWS_EXCEPTION(MediaDownloadError, waitTask(cache.ensureLocal(url)));
        QCOMPARE(upload.requests(), 0);
        QCOMPARE(other.requests(), 0);
        const QString path = waitTask(
            cache.ensureLocal(QStringLiteral("http://localhost:%1/file_share/a.jpg").arg(port)));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("jpeg"));
        QCOMPARE(upload.requests(), 1);
        QCOMPARE(other.requests(), 0);
    }
};

QTEST_GUILESS_MAIN(TestMediaOrigin)
#include "tst_media_origin.moc"
