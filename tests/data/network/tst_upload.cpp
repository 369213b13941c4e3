// The upload slot, the streamed PUT over a loopback HTTPS server, the temporary copies, image
// sizes and the voice recorder behind a fake platform recorder.
#include "data/network/http_upload.h"
#include "data/services/media_files.h"
#include "data/services/voice_recorder.h"
#include "live_rig.h"
#include "loopback_https.h"
#include "manual_scheduler.h"
#include "prosody_fixture.h"

#include <QBuffer>
#include <QImage>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QTest>

using namespace morvex;
using morvex::test::LogLines;
using morvex::test::TempDir;
using morvex::test::waitTask;

namespace {

// Takes one PUT per connection and answers with a fixed status (or drops the connection when the
// status is 0).
struct PutServer : morvex::test::LoopbackHttpsServer {
    // Read by the handler when a request arrives, so a test can change it on the running server;
    // init() puts it back to 201.
    int status = 201;

    PutServer()
    {
        // The handler captures this, so the object must keep its address once built. The test
        // class holds it through a unique_ptr for that reason's sake.
        answer = [this](QSslSocket &socket, const morvex::test::HttpRequest &) {
            if (status == 0) {
                // abort() closes the socket with nothing written, so the client sees a broken
                // connection instead of an HTTP status.
                socket.abort();
                return;
            }
            // The empty length and the close header end the reply at once and rule out connection
            // reuse, so the next PUT has to open a new connection.
            reply(socket,
                  "HTTP/1.1 " + QByteArray::number(status) +
                      " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        };
    }
};

// inner goes in as raw XML, while type and from land in single-quoted attributes and so must not
// hold an apostrophe. The three-argument arg() fills all places in one pass, so a percent sign
// followed by a digit inside inner stays as it is.
xmpp::Iq slotReply(const QString &from, const QString &inner, const QString &type = "result")
{
    const QString xml = QStringLiteral("<iq xmlns='jabber:client' type='%1' id='s1' from='%2' "
                                       "to='a@localhost/r'>%3</iq>")
                            .arg(type, from, inner);
    const auto iq = xmpp::Iq::fromXml(xml);
    // Stops the whole test program. Returning some empty stanza instead would let a typing error
    // in a row pass as one of the expected refusals.
    if (!iq)
        qFatal("bad test stanza");
    return *iq;
}

// Encodes a plain red image with Qt's own PNG writer, so the rows get real PNG bytes of a known
// size without a file on disk.
QByteArray pngBytes(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    // The format must be named because a buffer has no file suffix to take it from.
    image.save(&buffer, "PNG");
    return out;
}

// A file that cannot be opened reads as empty, so comparing the result with non-empty content also
// proves that the file exists.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Stands in for the platform recorder and writes down each call in order. VoiceRecorder takes
// ownership of the backend, so everything a test wants to set or inspect sits in a Log that both
// sides share.
class FakeRecorder : public AudioRecorderBackend {
public:
    struct Log {
        QStringList calls;
        // Holds the path from start() until stop() or cancel(); no value means that nothing is
        // being recorded.
        std::optional<QString> recording;
        bool permission = true;
        VoiceRecordingSettings settings;
    };
    explicit FakeRecorder(std::shared_ptr<Log> log) : m_log(std::move(log)) { }

    // Creates a three-byte file at the path, so that the test can tell stop(), which leaves the
    // file, from cancel(), which removes it.
    void start(const QString &path, const VoiceRecordingSettings &settings) override
    {
        m_log->calls << QStringLiteral("start");
        m_log->settings = settings;
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write("m4a");
        m_log->recording = path;
    }
    // With nothing recording this returns a null string instead of throwing. The test relies on
    // VoiceRecorder turning that into its own error. The call is logged first, so a failing stop
    // still shows up in the list.
    QString stop() override
    {
        m_log->calls << QStringLiteral("stop");
        // The path is copied out before the reset, which would otherwise destroy it.
        const QString path = m_log->recording.value_or(QString());
        m_log->recording.reset();
        return path;
    }
    void cancel() override
    {
        m_log->calls << QStringLiteral("cancel");
        // The file goes before the reset because the optional is the one place that knows its
        // path. Cancelling with nothing recorded just logs the call.
        if (m_log->recording)
            QFile::remove(*m_log->recording);
        m_log->recording.reset();
    }
    // Logs every query and reads the flag afresh, which lets the test see whether VoiceRecorder
    // asks again or keeps an old answer.
    bool hasPermission() override
    {
        m_log->calls << QStringLiteral("permission");
        return m_log->permission;
    }
    void dispose() override { m_log->calls << QStringLiteral("dispose"); }

private:
    // Shared with the test, so the log can still be read after the recorder and this backend are
    // destroyed.
    std::shared_ptr<Log> m_log;
};

} // namespace

class TstUpload : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // One server serves the whole run. If it does not start, the failed check here makes Qt Test
    // skip the test functions instead of letting each one fail on its own.
    void initTestCase()
    {
        m_server = std::make_unique<PutServer>();
        QVERIFY(m_server->start(m_dir.path()));
    }

    // Qt Test runs this before each test function and before each data row. Without the clearing,
    // requests from earlier rows would break the check in putChunks() for exactly one request.
    void init()
    {
        m_server->status = 201;
        m_server->requests.clear();
    }

    void slotRequestText()
    {
        const QString xml =
            buildUploadSlotRequest(QStringLiteral("id1"), QStringLiteral("upload.localhost"),
                                   QStringLiteral("a b&\"<x>.png"), 5, QStringLiteral("image/png"));
        // Pins the exact text, including attribute order and line breaks. The name holds an
        // ampersand, a quote and both angle brackets, so each escape is seen once.
        QCOMPARE(xml,
                 QStringLiteral("<iq type=\"get\" id=\"id1\" to=\"upload.localhost\">\n"
                                "  <request xmlns=\"urn:xmpp:http:upload:0\" "
                                "filename=\"a b&amp;&quot;&lt;x&gt;.png\" size=\"5\" "
                                "content-type=\"image/png\"/>\n</iq>"));
        // Parsing the text back shows that the escaping can be undone: the file name comes out
        // with its original characters.
        const auto iq = xmpp::Iq::fromXml(xml);
        QVERIFY(iq);
        const xmpp::XmlElement request = iq->payload();
        QCOMPARE(request.namespaceUri(), kHttpUploadNs);
        QCOMPARE(request.attribute(QStringLiteral("filename")), QStringLiteral("a b&\"<x>.png"));
        // A MIME type cannot break out of its attribute either.
        const auto hostile = xmpp::Iq::fromXml(
            buildUploadSlotRequest("i", "upload.localhost", "f", 1, "image/png\" evil=\"1"));
        QVERIFY(hostile);
        QVERIFY(!hostile->payload().hasAttribute(QStringLiteral("evil")));
    }

    void parseSlot_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("inner");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("headers"); // "Name: value"
        const QString ns = QStringLiteral("xmlns='urn:xmpp:http:upload:0'");
        // Builds a slot element from its parts. A null string leaves the put or get element out
        // altogether, whereas an empty one would still write it with an empty URL. The headers go
        // inside the put element as raw XML.
        const auto slot = [&](const QString &put, const QString &get, const QString &headers = {}) {
            QString s = QStringLiteral("<slot %1>").arg(ns);
            if (!put.isNull())
                s += QStringLiteral("<put url='%1'>%2</put>").arg(put, headers);
            if (!get.isNull())
                s += QStringLiteral("<get url='%1'/>").arg(get);
            return s + QStringLiteral("</slot>");
        };
        const QString put = QStringLiteral("https://localhost/share/x/a.png");
        const QString get = QStringLiteral("https://localhost/share/x/a.png");
        QTest::newRow("granted") << "upload.localhost"
                                 << "result" << slot(put, get) << true << QStringList();
        // The slot itself is valid here; the reply is refused just because it comes from a host
        // other than the one that was asked.
        QTest::newRow("other sender") << "evil.localhost"
                                      << "result" << slot(put, get) << false << QStringList();
        QTest::newRow("error reply") << "upload.localhost"
                                     << "error"
                                     << "<error type='modify'><not-acceptable "
                                        "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>"
                                     << false << QStringList();
        // The null inner text leaves the iq without any child, though its type still says result.
        QTest::newRow("no slot") << "upload.localhost"
                                 << "result" << QString() << false << QStringList();
        QTest::newRow("no get") << "upload.localhost"
                                << "result" << slot(put, QString()) << false << QStringList();
        QTest::newRow("no put") << "upload.localhost"
                                << "result" << slot(QString(), get) << false << QStringList();
        // The scheme rows change one URL at a time and keep the other valid, so each refusal can
        // be put down to that URL.
        QTest::newRow("http put") << "upload.localhost"
                                  << "result" << slot("http://localhost/a", get) << false
                                  << QStringList();
        QTest::newRow("file put") << "upload.localhost"
                                  << "result" << slot("file:///home/u/.bashrc", get) << false
                                  << QStringList();
        QTest::newRow("ftp get") << "upload.localhost"
                                 << "result" << slot(put, "ftp://h/a") << false << QStringList();
        // Seven headers go in and two come out. Host and Content-Type are dropped, as are the
        // empty Expires and the nameless one. The lower-case cookie is accepted and spelled
        // Cookie, and its value loses the CR and LF, so a=1 and X-Injected: 1 run together in one
        // value. Of the two Authorization headers the later one counts, and it stands after
        // Cookie.
        QTest::newRow("headers") << "upload.localhost"
                                 << "result"
                                 << slot(put, get,
                                         "<header name='Authorization'>Bearer one</header>"
                                         "<header name='Host'>evil</header>"
                                         "<header name='Content-Type'>text/html</header>"
                                         "<header name='cookie'>a=1&#13;&#10;X-Injected: 1</header>"
                                         "<header name='Expires'></header>"
                                         "<header>nameless</header>"
                                         "<header name='Authorization'>Bearer two</header>")
                                 << true
                                 << QStringList {"Cookie: a=1X-Injected: 1",
                                                 "Authorization: Bearer two"};
    }
    // The service address passed to the parser is the same for each row, so the from column alone
    // decides whether the sender matches.
    void parseSlot()
    {
        QFETCH(QString, from);
        QFETCH(QString, type);
        QFETCH(QString, inner);
        QFETCH(bool, ok);
        QFETCH(QStringList, headers);
        QString why;
        const auto slot =
            parseUploadSlot(slotReply(from, inner, type), QStringLiteral("upload.localhost"), &why);
        QCOMPARE(bool(slot), ok);
        // A refusal must also give a reason, and the slot must not be read past this point.
        if (!slot) {
            QVERIFY(!why.isEmpty());
            return;
        }
        QCOMPARE(slot->putUrl.scheme(), QStringLiteral("https"));
        QStringList got;
        // Joined to the same form as the expected column. The list comparison also checks the
        // order of the headers.
        for (const auto &[name, value] : slot->headers)
            got << QString::fromUtf8(name + ": " + value);
        QCOMPARE(got, headers);
    }

    // Each fraction is the running total of bytes over the size, reported once per chunk of 65536
    // bytes, and the last report is exactly 1.0.
    void putChunks_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QList<double>>("fractions");
        QTest::newRow("1 byte") << 1 << QList<double> {1.0};
        QTest::newRow("one chunk") << 65536 << QList<double> {1.0};
        // The smallest size that needs a second chunk: 65536 bytes go first, then a single byte,
        // which makes two reports.
        QTest::newRow("one byte more") << 65537 << QList<double> {65536.0 / 65537.0, 1.0};
        // Three full chunks make 196608 bytes and the remaining 3392 form the fourth, so there are
        // four reports.
        QTest::newRow("200000") << 200000
                                << QList<double> {65536.0 / 200000, 131072.0 / 200000,
                                                  196608.0 / 200000, 1.0};
    }
    void putChunks()
    {
        QFETCH(int, size);
        QFETCH(QList<double>, fractions);
        QByteArray bytes(size, Qt::Uninitialized);
        // Multiplying by an odd number walks through all 256 byte values, so in rows of 256 bytes
        // or more zeros and high bytes must also arrive unchanged.
        for (int i = 0; i < size; ++i)
            bytes[i] = char(i * 31 + 7);
        UploadSlot slot;
        slot.putUrl = QUrl(m_server->url(QStringLiteral("/put/a")));
        slot.getUrl = QUrl(m_server->url(QStringLiteral("/get/a")));
        slot.headers = {{"Authorization", "Bearer t"}};
        QList<double> seen;
        LogLines log;
        // The callback holds a reference to seen. That works because waitTask() hands back the
        // finished result before the function goes on.
        const auto url = waitTask(uploadToSlot(
            m_network, slot, bytes, QStringLiteral("image/png"), [&](double f) { seen.append(f); },
            log.logger()));
        // The result is the download URL of the slot, not the address the bytes were put to.
        QCOMPARE(url, std::optional<QString>(m_server->url(QStringLiteral("/get/a"))));
        QCOMPARE(seen, fractions);
        // Must come before first(), which may not be called on an empty list. A failing QCOMPARE
        // leaves the function, so the next line is not reached.
        QCOMPARE(m_server->requests.size(), 1);
        const morvex::test::HttpRequest &r = m_server->requests.first();
        QVERIFY(r.requestLine.startsWith("PUT /put/a HTTP/1.1"));
        QCOMPARE(r.header("Content-Length"), QByteArray::number(size));
        QCOMPARE(r.header("Content-Type"), QByteArray("image/png"));
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer t"));
        QCOMPARE(r.body, bytes);
        QVERIFY(log.lines->isEmpty());
    }

    // 200 and 201 count as success. Even 204, which is in the 2xx range, is a failure, and a 307
    // is reported as a failed PUT like the error codes.
    void putStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("line");
        QTest::newRow("201") << 201 << true << QString();
        QTest::newRow("200") << 200 << true << QString();
        QTest::newRow("204") << 204 << false << "[upload] PUT failed: 204";
        QTest::newRow("413") << 413 << false << "[upload] PUT failed: 413";
        QTest::newRow("500") << 500 << false << "[upload] PUT failed: 500";
        QTest::newRow("307") << 307 << false << "[upload] PUT failed: 307";
        // Status 0 makes the server drop the connection, so there is no code to report and the
        // line differs from the others.
        QTest::newRow("dropped") << 0 << false << "[upload] PUT transport error";
    }
    void putStatus()
    {
        QFETCH(int, status);
        QFETCH(bool, ok);
        QFETCH(QString, line);
        m_server->status = status;
        UploadSlot slot;
        slot.putUrl = QUrl(m_server->url(QStringLiteral("/put/b")));
        slot.getUrl = QUrl(QStringLiteral("https://localhost/get/b"));
        LogLines log;
        // The progress callback is null here, so these rows also cover an upload that nobody
        // watches.
        const auto url =
            waitTask(uploadToSlot(m_network, slot, QByteArray(1000, 'z'),
                                  QStringLiteral("text/plain"), nullptr, log.logger()));
        QCOMPARE(url.has_value(), ok);
        if (ok) {
            QVERIFY(log.lines->isEmpty());
            return;
        }
        // One failure gives one line. The size is checked first because first() needs an entry.
        QCOMPARE(log.lines->size(), 1);
        QVERIFY2(log.lines->first().contains(line), qPrintable(log.lines->first()));
        // The PUT URL (a capability) never reaches the log.
        QVERIFY(!log.lines->first().contains(QStringLiteral("/put/b")));
    }

    // QNetworkAccessManager can write local files through a PUT to a file URL. The missing file
    // therefore shows that the scheme was refused before the request was made, and not just that
    // an error came back.
    void putRefusesNonHttps()
    {
        UploadSlot slot;
        slot.putUrl = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("victim")));
        slot.getUrl = QUrl(QStringLiteral("https://localhost/get"));
        LogLines log;
        QVERIFY(
            !waitTask(uploadToSlot(m_network, slot, "data", "text/plain", nullptr, log.logger())));
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("victim"))));
        QCOMPARE(log.lines->size(), 1);
    }

    // Each character outside the accepted set becomes one underscore, while ASCII letters, digits,
    // dot, underscore and hyphen stay. For "a b&c.png" the blank and the ampersand are replaced,
    // giving a_b_c.png. An empty name gets a fixed default.
    void temporaryCopyNames_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("safe");
        QTest::newRow("blank and ampersand") << "a b&c.png"
                                             << "a_b_c.png";
        QTest::newRow("empty") << ""
                               << "attach.bin";
        // Dots are kept, so the leading two remain, but with both slashes replaced the name can no
        // longer point to another folder.
        QTest::newRow("path separators") << "../x/y.txt"
                                         << ".._x_y.txt";
        QTest::newRow("non-ascii") << QStringLiteral("\u00fcn\u00ef-1.txt") << "_n_-1.txt";
        QTest::newRow("kept") << "Photo_01-a.JPG"
                              << "Photo_01-a.JPG";
    }
    void temporaryCopyNames()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, safe);
        QCOMPARE(safeUploadFileName(fileName), safe);
        // Without an existing path there is nothing to reuse, so the bytes have to be written to a
        // new file.
        const LocalMediaPath local = ensureLocalMediaPath("bytes", fileName, std::nullopt);
        QVERIFY(local.copied);
        const QFileInfo info(local.path);
        QCOMPARE(info.absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
        // The whole name must match: the prefix, at least 16 digits, then the cleaned name. That
        // name is escaped because its dot would otherwise match any character.
        QVERIFY2(QRegularExpression(QStringLiteral("^morvex_up_\\d{16,}_") +
                                    QRegularExpression::escape(safe) + QLatin1Char('$'))
                     .match(info.fileName())
                     .hasMatch(),
                 qPrintable(info.fileName()));
        QCOMPARE(readAll(local.path), QByteArray("bytes"));
        // Neither group nor others may read the copy, which lies in the shared temporary folder.
        QCOMPARE(info.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
        // The copy belongs to the caller, so the test has to delete it.
        QFile::remove(local.path);
    }

    void existingPathKeptOnlyInOwnFolders()
    {
        TempDir own;
        TempDir foreign;
        const QString inside = own.filePath(QStringLiteral("voice_1.m4a"));
        const QString outside = foreign.filePath(QStringLiteral("picked.png"));
        // Opening for writing creates an empty file, and the temporary QFile closes it at once.
        // Only the paths are compared below, so the content does not matter.
        QFile(inside).open(QIODevice::WriteOnly);
        QFile(outside).open(QIODevice::WriteOnly);

        QCOMPARE(ensureLocalMediaPath("x", "voice_1.m4a", inside, {own.path()}).path, inside);
        // With the folder list left out the default applies, and the same path is still kept.
        QCOMPARE(ensureLocalMediaPath("x", "voice_1.m4a", inside).path, inside);
        // The file exists, but its folder is not in the list, so the bytes are copied and the
        // picked file is not used in place.
        const LocalMediaPath copied =
            ensureLocalMediaPath("x", "picked.png", outside, {own.path()});
        QVERIFY(copied.copied);
        QVERIFY(copied.path != outside);
        QFile::remove(copied.path);
        // A path without a file behind it cannot be reused, so the bytes are written to a copy
        // instead.
        const LocalMediaPath missing =
            ensureLocalMediaPath("x", "gone.png", own.filePath(QStringLiteral("gone.png")));
        QVERIFY(missing.copied);
        QFile::remove(missing.path);
    }

    void imageSize_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("size"); // invalid: none
        QTest::newRow("png") << pngBytes(3, 2) << QSize(3, 2);
        QTest::newRow("garbage") << QByteArray("not an image at all") << QSize();
        QTest::newRow("empty") << QByteArray() << QSize();
        // The PNG signature, chunk length, type and the 13 header bytes take 29 bytes, so 30 bytes
        // include the width and height but cut the checksum after one byte. No size may be
        // reported from that.
        QTest::newRow("truncated png") << pngBytes(40, 40).left(30) << QSize();
    }
    void imageSize()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, size);
        const auto got = imageSizeFromBytes(bytes);
        // A missing result is turned into an invalid QSize, which lets one comparison serve both
        // kinds of rows.
        QCOMPARE(got.value_or(QSize()), size);
    }

    void voiceRecorderNamesAndPassesThrough()
    {
        TempDir dir;
        auto log = std::make_shared<FakeRecorder::Log>();
        // The file names are built from this clock, so a fixed start in milliseconds makes them
        // predictable.
        morvex::test::ManualScheduler clock(1'765'000'000'123);
        {
            VoiceRecorder recorder(std::make_unique<FakeRecorder>(log), dir.path(), clock);
            QVERIFY(recorder.hasPermission());
            // Flipped between two queries: the second answer must follow the backend, so a
            // remembered one would fail.
            log->permission = false;
            QVERIFY(!recorder.hasPermission());

            const QString path = waitTask(recorder.start());
            QCOMPARE(path, dir.filePath(QStringLiteral("voice_1765000000123.m4a")));
            QCOMPARE(log->settings.bitRate, 64000);
            QCOMPARE(log->settings.sampleRate, 44100);
            QCOMPARE(log->settings.channels, 1);
            QCOMPARE(recorder.stop(), path);
            QVERIFY(QFile::exists(path));

            // Nothing recording: stop fails with its message.
            try {
                // This call still reaches the backend, whose null path becomes the exception. The
                // call list below therefore has two stops in a row.
                recorder.stop();
                QFAIL("stop without a recording must fail");
            } catch (const VoiceRecorderStateError &e) {
                QCOMPARE(QString::fromUtf8(e.what()),
                         QStringLiteral("No active recording to stop."));
            }

            // Five milliseconds turn the ending 123 into 128, so the second recording gets a name
            // of its own.
            clock.advance(5);
            const QString second = waitTask(recorder.start());
            QCOMPARE(QFileInfo(second).fileName(), QStringLiteral("voice_1765000000128.m4a"));
            recorder.cancel();
            QVERIFY(!QFile::exists(second));
            recorder.dispose();
        }
        // Compared after the scope has ended, so a call made by the recorder's destructor would
        // show here too. dispose appears once.
        QCOMPARE(log->calls,
                 QStringList({"permission", "permission", "start", "stop", "stop", "start",
                              "cancel", "dispose"}));
    }

    // Tries an empty file, a missing file and a folder. Each must be refused without leaving a row
    // in the database that a later flush could try to send.
    void voiceMessageNeedsAFileWithBytes()
    {
        // Declared before the account and so destroyed after it, which keeps the URL served for as
        // long as the account exists.
        morvex::test::SilentServer silent;
        morvex::test::Account a;
        XmppService &service =
            a.make(QStringLiteral("a@localhost"), QStringLiteral("pw"), silent.url());
        const QString empty = a.dir.filePath(QStringLiteral("voice_1.m4a"));
        QFile(empty).open(QIODevice::WriteOnly);
        QVERIFY(!waitTask(service.sendVoiceMessage(QStringLiteral("b@localhost"), empty)));
        QVERIFY(!waitTask(service.sendVoiceMessage(QStringLiteral("b@localhost"),
                                                   a.dir.filePath(QStringLiteral("none.m4a")))));
        QVERIFY(!waitTask(service.sendVoiceMessage(QStringLiteral("b@localhost"), a.dir.path())));
        QVERIFY(waitTask(a.db->getSendingMessages()).isEmpty());
    }

private:
    // Declared before the server, so it is removed after the server that was started with its path
    // is gone.
    TempDir m_dir;
    std::unique_ptr<PutServer> m_server;
    QNetworkAccessManager m_network;
};

// Runs with a QCoreApplication, which gives the network code its event loop. QImage needs no GUI
// application.
QTEST_GUILESS_MAIN(TstUpload)
#include "tst_upload.moc"
