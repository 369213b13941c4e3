#include "data/services/remote_media_cache.h"
#include "presentation/chat/media/ulvo_attachment_preview.h"
#include "presentation/chat/media/ulvo_file_attachment.h"
#include "presentation/chat/rows/ulvo_message_row.h"
#include "presentation/widgets/mpv_player.h"
#include "temp_dir.h"
#include "test_audio.h"
#include "wait_task.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;

namespace {

// Serves one body over plain HTTP on loopback, for every request.
class TinyHttpServer : public QObject {
public:
    explicit TinyHttpServer(QByteArray body, QByteArray type) : body_(body), type_(type)
    {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = server_.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    request_ += s->readAll();
                    if (!request_.contains("\r\n\r\n"))
                        return;
                    for (const QByteArray &line : request_.split('\n')) {
                        if (line.toLower().startsWith("host:"))
                            hosts_ << line.mid(5).trimmed();
                    }
                    request_.clear();
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: " + type_ + "\r\nContent-Length: " +
                             QByteArray::number(body_.size()) + "\r\nConnection: close\r\n\r\n");
                    s->write(body_);
                    s->disconnectFromHost();
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
    }
    quint16 port() const { return server_.serverPort(); }
    // The Host header of every request so far.
    const QList<QByteArray> &hosts() const { return hosts_; }

private:
    QList<QByteArray> hosts_;
    QTcpServer server_;
    QByteArray body_;
    QByteArray type_;
    QByteArray request_;
};

// Counts opens and plays nothing.
class CountingPlayer final : public MediaPlayer {
public:
    explicit CountingPlayer(int *opened) : opened_(opened) { }
    QCoro::Task<void> open(PlayableSource) override
    {
        ++*opened_;
        co_return;
    }
    void play() override { }
    void pause() override { }
    void stop() override { }
    void seek(double) override { }
    void setMuted(bool) override { }

private:
    int *opened_;
};

} // namespace

class TstMediaPlayer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        MpvPlayer::initializeLibrary();
        MpvPlayer::setAudioOutputOverride(QStringLiteral("null"));
        QVERIFY(dir_.isValid());
        ownFile_ = dir_.filePath(QStringLiteral("voice_1.wav"));
        QVERIFY(writeBytes(ownFile_, sineWav(0.6)));
    }

    // Only own files of own messages and http(s) URLs are playable.
    void sources_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("ownOutgoing");
        QTest::addColumn<int>("kind"); // -1: refused
        const int local = int(PlayableSource::Kind::LocalFile);
        const int remote = int(PlayableSource::Kind::Remote);
        QTest::newRow("peer path") << "/etc/hostname" << false << -1;
        QTest::newRow("peer file url") << "file:///etc/hostname" << false << -1;
        QTest::newRow("peer unc") << "\\\\server\\share\\x.wav" << false << -1;
        QTest::newRow("peer relative") << "../x" << false << -1;
        QTest::newRow("own path outside") << "/etc/hostname" << true << -1;
        QTest::newRow("own file url") << "file:///etc/hostname" << true << -1;
        QTest::newRow("own network share") << "//server/share/x.wav" << true << -1;
        QTest::newRow("own escaping") << "OWN/../../etc/hostname" << true << -1;
        QTest::newRow("own file") << "OWN/voice_1.wav" << true << local;
        QTest::newRow("peer own-looking file") << "OWN/voice_1.wav" << false << -1;
        QTest::newRow("http") << "http://media.example/a.m4a" << false << remote;
        QTest::newRow("https capitals") << "HTTPS://media.example/a.m4a" << false << remote;
        QTest::newRow("other scheme") << "rtsp://media.example/a" << false << -1;
        QTest::newRow("ytdl") << "ytdl://x" << false << -1;
        QTest::newRow("empty") << "" << true << -1;
    }
    void sources()
    {
        QFETCH(QString, source);
        QFETCH(bool, ownOutgoing);
        QFETCH(int, kind);
        source.replace(QStringLiteral("OWN"), dir_.path());
        const auto s = PlayableSource::classify(source, ownOutgoing, {dir_.path()});
        QCOMPARE(s.has_value(), kind >= 0);
        if (s)
            QCOMPARE(int(s->kind()), kind);
    }

    void playsAnOwnFile()
    {
        MpvPlayer player;
        QVERIFY(player.isValid());
        QSignalSpy playing(&player, &MediaPlayer::playingChanged);
        QSignalSpy ended(&player, &MediaPlayer::endReached);
        const auto source = PlayableSource::classify(ownFile_, true, {dir_.path()});
        QVERIFY(source);
        QVERIFY(opens(player, *source));
        QVERIFY(player.isLoaded());
        QTRY_VERIFY_WITH_TIMEOUT(player.duration() > 0.5, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty(), 10000);
        QVERIFY(!player.isPlaying());
        QVERIFY(!playing.isEmpty());
        // Play after the end starts over.
        player.play();
        QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying(), 5000);
        player.pause();
        QTRY_VERIFY_WITH_TIMEOUT(!player.isPlaying(), 5000);
    }

    // Calls in a row reach the player in the order made: the last one decides, also when none
    // waits for the one before.
    void quickCallsEndInTheLastOnesState()
    {
        const QString longFile = dir_.filePath(QStringLiteral("voice_long.wav"));
        QVERIFY(writeBytes(longFile, sineWav(20)));
        MpvPlayer player;
        QVERIFY(opens(player, *PlayableSource::classify(longFile, true, {dir_.path()})));
        QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying(), 5000);
        player.setMuted(true);
        player.pause();
        player.play();
        player.pause();
        QTRY_VERIFY_WITH_TIMEOUT(!player.isPlaying(), 5000);
        player.play();
        player.pause();
        player.setMuted(false);
        player.play();
        QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying(), 5000);
        const double from = player.position();
        QTRY_VERIFY_WITH_TIMEOUT(player.position() > from, 5000);
    }

    void aBrokenFileFailsToOpen()
    {
        const QString broken = dir_.filePath(QStringLiteral("broken.m4a"));
        QVERIFY(writeBytes(broken, QByteArray(4096, 'x')));
        MpvPlayer player;
        QVERIFY(!opens(player, *PlayableSource::classify(broken, true, {dir_.path()})));
        QVERIFY(!player.isPlaying());
    }

    // A remote source streams over http; the lazy player is made once and then only plays.
    void lazyPlayerStreamsOverHttp()
    {
        TinyHttpServer server(sineWav(0.4), "audio/wav");
        LazyMkPlayer lazy;
        QVERIFY(!lazy.player());
        const auto source = PlayableSource::classify(server.url("/voice.wav"), false, {});
        QVERIFY(source && source->kind() == PlayableSource::Kind::Remote);
        MediaPlayer *first = nullptr;
        MediaPlayer *second = nullptr;
        waitTask([&]() -> QCoro::Task<void> {
            first = co_await lazy.open(*source);
            second = co_await lazy.open(*source);
        }());
        QVERIFY(first);
        QCOMPARE(second, first);
        QTRY_VERIFY_WITH_TIMEOUT(first->duration() > 0.3, 5000);
        lazy.dispose();
        QVERIFY(!lazy.player());
    }

    // What the player is handed for a source bound to its checked address.
    void pinnedSources_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("address"); // empty: not pinned
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("tlsName");
        QTest::newRow("http name") << "http://media.test:8080/v.mp4?x=1"
                                   << "127.0.0.1"
                                   << "http://127.0.0.1:8080/v.mp4?x=1"
                                   << "media.test:8080"
                                   << "";
        QTest::newRow("https name, v6") << "https://Media.Test/v.mp4"
                                        << "::1"
                                        << "https://[::1]/v.mp4"
                                        << "media.test"
                                        << "media.test";
        QTest::newRow("mapped v4") << "https://media.test/v.mp4"
                                   << "::ffff:93.184.216.34"
                                   << "https://93.184.216.34/v.mp4"
                                   << "media.test"
                                   << "media.test";
        QTest::newRow("literal host") << "http://127.0.0.1:9/v.mp4"
                                      << "127.0.0.1"
                                      << "http://127.0.0.1:9/v.mp4"
                                      << ""
                                      << "";
        QTest::newRow("not pinned") << "https://media.test/v.mp4"
                                    << ""
                                    << "https://media.test/v.mp4"
                                    << ""
                                    << "";
    }
    void pinnedSources()
    {
        QFETCH(QString, url);
        QFETCH(QString, address);
        QFETCH(QString, uri);
        QFETCH(QString, host);
        QFETCH(QString, tlsName);
        auto source = PlayableSource::classify(url, false, {});
        QVERIFY(source);
        if (!address.isEmpty())
            source = source->pinnedTo(QHostAddress(address));
        QCOMPARE(mediaSourceUri(*source), uri);
        QCOMPARE(pinnedHostHeader(*source), host);
        QCOMPARE(pinnedTlsName(*source), tlsName);
    }

    // A peer's URL plays from the address the fetch policy checked, with the name kept for the
    // server, and streams (nothing is downloaded): the player never looks the name up itself,
    // so a second answer of the peer's name server cannot send it elsewhere.
    void remotePlaybackGoesToTheCheckedAddress()
    {
        TinyHttpServer server(sineWav(0.4), "audio/wav");
        QStringList asked;
        RemoteMediaCache cache(FetchPolicy::allowingLoopback().withResolver(
            [&asked](const QString &host, std::function<void(QList<QHostAddress>)> done) {
                asked << host;
                done({QHostAddress(QHostAddress::LocalHost)});
            }));
        TempDir cacheDir;
        cache.setFolderForTest(cacheDir.path());
        LazyMkPlayer lazy({}, &cache);
        const QString url = QStringLiteral("http://media.test:%1/voice.wav").arg(server.port());
        const auto source = PlayableSource::classify(url, false, {});
        QVERIFY(source);
        MediaPlayer *player = nullptr;
        waitTask([&]() -> QCoro::Task<void> { player = co_await lazy.open(*source); }());
        QVERIFY(player);
        QTRY_VERIFY_WITH_TIMEOUT(player->duration() > 0.3, 5000);
        QCOMPARE(asked, QStringList {"media.test"});
        QVERIFY(!server.hosts().isEmpty());
        for (const QByteArray &host : server.hosts())
            QCOMPARE(host, QByteArray("media.test:") + QByteArray::number(server.port()));
        QCOMPARE(QDir(cacheDir.path()).entryList(QDir::Files), QStringList());
    }

    // No way around the check: the player itself opens no remote source that is not pinned.
    void thePlayerRefusesAnUncheckedRemoteSource()
    {
        TinyHttpServer server(sineWav(0.2), "audio/wav");
        const auto source = PlayableSource::classify(server.url("/voice.wav"), false, {});
        QVERIFY(source);
        MpvPlayer player;
        bool refused = false;
        waitTask([&]() -> QCoro::Task<void> {
            try {
                co_await player.open(*source);
            } catch (const MediaPlayerError &) {
                refused = true;
            }
        }());
        QVERIFY(refused);
        QVERIFY(server.hosts().isEmpty());
    }

    void disposeWhileOpeningFailsTheOpen()
    {
        LazyMkPlayer lazy;
        const auto source = PlayableSource::classify(ownFile_, true, {dir_.path()});
        bool failed = false;
        // The coroutine's closure must outlive its suspension.
        auto opening = [&]() -> QCoro::Task<void> {
            try {
                co_await lazy.open(*source);
            } catch (const MediaPlayerError &) {
                failed = true;
            }
        };
        auto task = opening();
        lazy.dispose();
        waitTask(std::move(task));
        QVERIFY(failed);
    }

    // The address check of a peer's URL waits on the resolver; a dispose() meanwhile frees the
    // player, and the open must not go on with it.
    void disposeDuringTheAddressCheckOpensNothing()
    {
        std::function<void(QList<QHostAddress>)> answer;
        RemoteMediaCache cache(FetchPolicy::allowingLoopback().withResolver(
            [&answer](const QString &, std::function<void(QList<QHostAddress>)> done) {
                answer = std::move(done);
            }));
        int opened = 0;
        QPointer<MediaPlayer> made;
        LazyMkPlayer lazy({}, &cache, [&](const MediaPlayerOptions &) {
            auto p = std::make_unique<CountingPlayer>(&opened);
            made = p.get();
            return p;
        });
        const auto source =
            PlayableSource::classify(QStringLiteral("http://media.test/v.mp4"), false, {});
        QVERIFY(source);
        bool failed = false;
        auto opening = [&]() -> QCoro::Task<void> {
            try {
                co_await lazy.open(*source);
            } catch (const MediaPlayerError &) {
                failed = true;
            }
        };
        auto task = opening();
        QTRY_VERIFY(bool(answer));
        QVERIFY(made);
        lazy.dispose();
        QVERIFY(!made);
        answer({QHostAddress(QHostAddress::LocalHost)});
        waitTask(std::move(task));
        QVERIFY(failed);
        QCOMPARE(opened, 0);
    }

    // A voice message the player cannot play becomes a file chip that still opens it; the
    // placeholder bars and "--:--" show until then.
    void playbackErrorTurnsThePillIntoAChip()
    {
        TinyHttpServer server("this is not a sound", "audio/ogg");
        const QString url = server.url("/voice.ogg");
        QList<QString> opened;
        UlvoMessageRowContext ctx;
        ctx.openAttachmentUrl = [&](const QString &u, const std::optional<QString> &, bool) {
            opened << u;
        };
        QWidget host;
        host.resize(320, 80);
        auto *preview = new UlvoMediaPreview(url, QStringLiteral("audio/ogg"), false, &ctx, &host);
        preview->setGeometry(0, 0, 280, UlvoVoicePill::kHeight);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QVERIFY(preview->pill());
        QCOMPARE(preview->pill()->look().label, QStringLiteral("--:--"));
        QCOMPARE(preview->pill()->playedBars(), 0);
        QVERIFY(!preview->player());

        QTest::mouseClick(preview->pill(), Qt::LeftButton, {}, QPoint(20, 24));
        QTRY_VERIFY_WITH_TIMEOUT(preview->failed(), 10000);
        QVERIFY(!preview->loading());
        auto *chip = qobject_cast<UlvoFileAttachmentChip *>(preview->fallbackChip());
        QVERIFY(chip && chip->isVisible() && !chip->inert());
        QTRY_VERIFY(!preview->findChild<UlvoVoicePill *>());
        QTest::mouseClick(chip, Qt::LeftButton, {}, chip->rect().center());
        QCOMPARE(opened, QList<QString> {url});
        // The chip is final: taps on the view do not try the player again.
        preview->toggle();
        QVERIFY(!preview->loading());
        QVERIFY(!preview->player());
    }

private:
    // Whether the player opened the source (it plays it then).
    static bool opens(MpvPlayer &player, const PlayableSource &source)
    {
        bool opened = true;
        waitTask([&]() -> QCoro::Task<void> {
            try {
                co_await player.open(source);
            } catch (const MediaPlayerError &) {
                opened = false;
            }
        }());
        return opened;
    }

    QTemporaryDir dir_;
    QString ownFile_;
};

QTEST_MAIN(TstMediaPlayer)
#include "tst_media_player.moc"
