#include "prosody_fixture.h"
#include "temp_dir.h"
#include "xmpp/whole_frames.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>
#include <QtTest>

#include <functional>
#include <memory>
#include <optional>

using namespace morvex;

// Where the TLS records a client writes end, read by a server after each record: a connection
// that dies there (the program killed, the link gone) leaves the server exactly that much. A
// record that ends inside a frame leaves it half a frame, and a server that resumes the session
// reads the next connection's bytes into that frame.
//
// The rig: client -> cutting proxy -> TLS server on loopback. Once the WebSocket is up the proxy
// holds what the client writes, then hands it to the server one record at a time and reads the
// plain bytes each record carried.

namespace {

struct Frame {
    qsizetype size = 0; // header and payload
    QByteArray payload;
};

// The whole frames at the start of bytes (client frames: masked); nullopt for a partial one.
std::optional<Frame> nextFrame(const QByteArray &bytes, qsizetype at)
{
    const qsizetype left = bytes.size() - at;
    if (left < 2)
        return std::nullopt;
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData() + at);
    qsizetype header = 2;
    quint64 length = p[1] & 0x7f;
    if (length == 126) {
        header += 2;
        if (left < header)
            return std::nullopt;
        length = (quint64(p[2]) << 8) | p[3];
    } else if (length == 127) {
        header += 8;
        if (left < header)
            return std::nullopt;
        length = 0;
        for (int i = 0; i < 8; ++i)
            length = (length << 8) | p[2 + i];
    }
    const bool masked = p[1] & 0x80;
    const qsizetype keyAt = header;
    if (masked)
        header += 4;
    if (left < header + qsizetype(length))
        return std::nullopt;
    Frame f;
    f.size = header + qsizetype(length);
    f.payload = bytes.mid(at + header, qsizetype(length));
    if (masked)
        for (qsizetype i = 0; i < f.payload.size(); ++i)
            f.payload[i] = char(f.payload[i] ^ p[keyAt + (i % 4)]);
    return f;
}

// A frame's text: a stanza-like body of exactly size bytes, numbered.
QString textOfSize(int n, int size)
{
    QString s = QStringLiteral("<message xmlns='jabber:client' id='m%1'><body>").arg(n);
    const QString end = QStringLiteral("</body></message>");
    while (s.size() + end.size() < size)
        s += QLatin1Char('a' + (s.size() % 26));
    return s + end;
}

class TlsListener : public QTcpServer {
public:
    std::function<void(qintptr)> onIncoming;

protected:
    void incomingConnection(qintptr handle) override { onIncoming(handle); }
};

} // namespace

class TestXmppFrameRecords : public QObject {
    Q_OBJECT

    test::TempDir m_dir;
    QSslCertificate m_cert;
    QSslKey m_key;

private Q_SLOTS:
    void initTestCase()
    {
        const QString certFile = m_dir.filePath(QStringLiteral("cert.pem"));
        const QString keyFile = m_dir.filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                       "subjectAltName=IP:127.0.0.1", "-keyout", keyFile, "-out", certFile});
        QVERIFY(openssl.waitForFinished(30000));
        QCOMPARE(openssl.exitCode(), 0);
        QVERIFY(test::addTestCaToDefaultSslConfiguration(certFile));
        QFile keyIn(keyFile);
        QVERIFY(keyIn.open(QIODevice::ReadOnly));
        m_key = QSslKey(keyIn.readAll(), QSsl::Ec);
        m_cert = QSslCertificate::fromPath(certFile).value(0);
        QVERIFY(!m_key.isNull() && !m_cert.isNull());
    }

    void everyRecordEndsBetweenFrames_data()
    {
        QTest::addColumn<QList<int>>("sizes"); // frame texts sent in one turn, in bytes
        QTest::newRow("one stanza") << QList<int> {251};
        QList<int> burst;
        for (int i = 0; i < 40; ++i)
            burst << 251;
        QTest::newRow("a burst of 40 like a killed sender's") << burst;
        QList<int> long_burst;
        for (int i = 0; i < 300; ++i)
            long_burst << 180 + (i * 37) % 400;
        QTest::newRow("300 of mixed sizes, many buffers' worth") << long_burst;
        QTest::newRow("frames around a buffer's size")
            << QList<int> {9000, 7000, 16000, 16300, 120, 16370, 5};
        QTest::newRow("a frame of nearly a record among small ones") << QList<int> {300, 15000, 300};
    }

    void everyRecordEndsBetweenFrames()
    {
        QFETCH(QList<int>, sizes);

        TlsListener backendListener;
        QVERIFY(backendListener.listen(QHostAddress::LocalHost));
        QTcpServer front;
        QVERIFY(front.listen(QHostAddress::LocalHost));

        std::unique_ptr<QSslSocket> backend;
        QByteArray httpIn;
        backendListener.onIncoming = [&](qintptr handle) {
            backend = std::make_unique<QSslSocket>();
            backend->setSocketDescriptor(handle);
            backend->setLocalCertificate(m_cert);
            backend->setPrivateKey(m_key);
            connect(backend.get(), &QSslSocket::readyRead, this, [&]() {
                httpIn += backend->readAll();
                const qsizetype end = httpIn.indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                QByteArray key;
                for (const QByteArray &line : httpIn.left(end).split('\n'))
                    if (line.toLower().startsWith("sec-websocket-key:"))
                        key = line.mid(line.indexOf(':') + 1).trimmed();
                const QByteArray accept =
                    QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                             QCryptographicHash::Sha1)
                        .toBase64();
                QObject::disconnect(backend.get(), &QSslSocket::readyRead, this, nullptr);
                backend->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                               "Connection: Upgrade\r\nSec-WebSocket-Protocol: xmpp\r\n"
                               "Sec-WebSocket-Accept: " +
                               accept + "\r\n\r\n");
            });
            backend->startServerEncryption();
        };

        // The proxy: both ways at once until the WebSocket is up; then what the client writes is
        // held.
        std::unique_ptr<QTcpSocket> fromClient;
        QTcpSocket toBackend;
        bool holding = false;
        QByteArray held;
        connect(&front, &QTcpServer::newConnection, this, [&]() {
            fromClient.reset(front.nextPendingConnection());
            fromClient->setParent(nullptr);
            toBackend.connectToHost(QHostAddress::LocalHost, backendListener.serverPort());
            connect(fromClient.get(), &QTcpSocket::readyRead, this, [&]() {
                const QByteArray bytes = fromClient->readAll();
                if (holding)
                    held += bytes;
                else
                    toBackend.write(bytes);
            });
        });
        connect(&toBackend, &QTcpSocket::connected, this, [&]() {
            if (fromClient && fromClient->bytesAvailable())
                toBackend.write(fromClient->readAll());
        });
        connect(&toBackend, &QTcpSocket::readyRead, this, [&]() {
            if (fromClient)
                fromClient->write(toBackend.readAll());
        });

        QWebSocket client;
        QSignalSpy connected(&client, &QWebSocket::connected);
        QWebSocketHandshakeOptions options;
        options.setSubprotocols({QStringLiteral("xmpp")});
        client.open(QNetworkRequest(QUrl(
                        QStringLiteral("wss://127.0.0.1:%1/xmpp-websocket").arg(front.serverPort()))),
                    options);
        QVERIFY(connected.wait(10000) || connected.size() == 1);
        holding = true;

        QStringList sent;
        qsizetype frameBytes = 0;
        for (int i = 0; i < sizes.size(); ++i) {
            sent << textOfSize(i + 1, sizes.at(i));
            xmpp::sendWholeFrame(client, sent.last());
            const qsizetype n = sent.last().toUtf8().size();
            frameBytes += n + 2 + 4 + (n > 125 ? 2 : 0) + (n > 0xffff ? 6 : 0);
        }
        // Everything written: the records carry at least the frames.
        QVERIFY2(QTest::qWaitFor([&]() { return held.size() >= frameBytes; }, 10000),
                 qPrintable(QStringLiteral("%1 of %2").arg(held.size()).arg(frameBytes)));
        QTest::qWait(50);

        // One record at a time, as far as a connection cut there would have carried it.
        QByteArray plain;
        qsizetype at = 0;
        int records = 0;
        QStringList cutInside;
        QStringList received;
        while (held.size() >= at + 5) {
            const auto *h = reinterpret_cast<const uchar *>(held.constData() + at);
            const qsizetype length = (qsizetype(h[3]) << 8) | h[4];
            QVERIFY(held.size() >= at + 5 + length);
            toBackend.write(held.mid(at, 5 + length));
            at += 5 + length;
            ++records;
            QVERIFY(toBackend.waitForBytesWritten(5000) || toBackend.bytesToWrite() == 0);
            const qint64 before = backend->bytesAvailable();
            // A record with nothing for the reader (none is expected) only takes the wait.
            (void)QTest::qWaitFor([&]() { return backend->bytesAvailable() > before; }, 2000);
            plain += backend->readAll();
            qsizetype used = 0;
            while (const auto f = nextFrame(plain, used)) {
                received << QString::fromUtf8(f->payload);
                used += f->size;
            }
            plain.remove(0, used);
            if (!plain.isEmpty())
                cutInside << QStringLiteral("record %1 leaves %2 bytes of a frame")
                                 .arg(records)
                                 .arg(plain.size());
        }
        QCOMPARE(at, held.size());
        QVERIFY2(cutInside.isEmpty(), qPrintable(cutInside.join(QLatin1String("; "))));
        QCOMPARE(received, sent);
    }
};

QTEST_GUILESS_MAIN(TestXmppFrameRecords)
#include "tst_xmpp_frame_records.moc"
