// Voice waveforms: the fallback bars, the format hints, the 64-entry cache, remote recordings
// read under their cap, the FFmpeg decoder on recordings made by sox and ffmpeg, and the voice
// pill drawing the bars it is given and the length it knows before anything plays.
#include "data/services/audio_waveform_decoder.h"
#include "presentation/chat/media/ulvo_attachment_preview.h"
#include "presentation/chat/media/voice_waveform.h"
#include "presentation/chat/message_row_context.h"
#include "presentation/media/media_test_support.h"
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_colors.h"
#include "temp_dir.h"
#include "wait_task.h"

#include <QDir>
#include <QMutex>
#include <QStandardPaths>
#include <QtTest>

#include <cmath>
#include <limits>

#include <numeric>

using namespace morvex;
using namespace morvex::test;

namespace {

// Counts its calls and answers from a table; what it was given is kept for the test.
class CountingDecoder final : public AudioWaveformDecoder {
public:
    QList<qreal> decodeFile(const QString &path, const QString &hint, int samples) const override
    {
        QMutexLocker lock(&mutex);
        ++calls;
        hints << hint;
        bytes << readAll(path);
        if (failing.contains(QFileInfo(path).fileName()))
            throw WaveformDecodeError("cannot decode");
        QList<qreal> bars;
        for (int i = 0; i < samples; ++i)
            bars << (i % 2 ? 1.5 : 0.01); // normalised by the loader to 1 and 0.1
        return bars;
    }
    mutable QMutex mutex;
    mutable int calls = 0;
    mutable QStringList hints;
    mutable QList<QByteArray> bytes;
    QStringList failing;
};

double mean(const QList<qreal> &v, int from, int to)
{
    return std::accumulate(v.begin() + from, v.begin() + to, 0.0) / (to - from);
}

} // namespace

class TstVoiceWaveform : public QObject {
    Q_OBJECT

    TempDir dir_;
    MediaHttpServer server_;
    QString tone_; // 1 s of silence, then 1 s of a 440 Hz tone

    PlayableSource own(const QString &name)
    {
        return *PlayableSource::classify(dir_.filePath(name), true, {dir_.path()});
    }
    PlayableSource remote(const QString &path)
    {
        return *PlayableSource::classify(server_.url(path), false, {});
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(dir_.isValid());
        tone_ = dir_.filePath("tone.wav");
        // Made once for the whole run.
        QVERIFY2(runTool("sox",
                         {"-n", "-r", "16000", "-c", "1", tone_, "synth", "1", "sine", "440", "pad",
                          "1", "0"}),
                 "sox (a test dependency) is needed");
        QVERIFY(ffmpeg({"-i", tone_, "-c:a", "libopus", "-b:a", "24k", dir_.filePath("tone.ogg")}));
        QVERIFY(ffmpeg({"-i", tone_, "-c:a", "aac", "-b:a", "32k", dir_.filePath("tone.m4a")}));
        // Two channels, the sound in the second one only: planar (Opus) and interleaved (float
        // PCM).
        const QStringList right {"-i", tone_, "-af", "pan=stereo|c0=0*c0|c1=c0"};
        QVERIFY(ffmpeg(
            right +
            QStringList {"-c:a", "libopus", "-b:a", "32k", dir_.filePath("tone-stereo.ogg")}));
        QVERIFY(ffmpeg(right +
                       QStringList {"-c:a", "pcm_f32le", dir_.filePath("tone-stereo-float.wav")}));
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=1", "-pix_fmt",
                        "yuv420p", dir_.filePath("silent-film.mp4")}));
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(Qt::green);
        QVERIFY(picture.save(dir_.filePath("picture.png")));
        QByteArray garbage(8192, '\0');
        for (int i = 0; i < garbage.size(); ++i)
            garbage[i] = char((i * 31 + 7) % 253);
        QVERIFY(writeAll(dir_.filePath("garbage.m4a"), garbage));
        QVERIFY(QFile::copy(dir_.filePath("tone.ogg"), dir_.filePath("downloaded")));
        server_.set("/tone.ogg", {readAll(dir_.filePath("tone.ogg")), "audio/ogg", true});
        server_.set("/voice.opus?x=1", {"opus bytes", "audio/ogg", true});
        server_.set("/voice.bin", {"mpeg bytes", "audio/mpeg", true});
        server_.set("/gone.ogg", {{}, "audio/ogg", true, 0, 404});
        MediaHttpServer::Entry endless;
        endless.endless = 300LL * 1024 * 1024;
        server_.set("/endless.ogg", endless);
    }

    void fallbackBars()
    {
        const QList<qreal> empty = fallbackVoiceBars(QString());
        QCOMPARE(empty.size(), 16);
        QVERIFY(qAbs(empty.first() - 0.44325) < 1e-12);
        const QString url = QStringLiteral("https://media.example/voice_1700000000000.m4a");
        const QList<qreal> bars = fallbackVoiceBars(url);
        QCOMPARE(bars.size(), 16);
        for (const qreal b : bars)
            QVERIFY(b >= 0.15 && b <= 0.99915);
        QCOMPARE(fallbackVoiceBars(url), bars);
        QVERIFY(fallbackVoiceBars(url + QStringLiteral("x")) != bars);
    }

    void formatHints_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("mime"); // empty: none
        QTest::addColumn<QString>("hint");
        QTest::newRow("mpeg type wins") << "https://x/a.ogg"
                                        << "audio/mpeg"
                                        << "mp3";
        QTest::newRow("opus before a query") << "https://x/a.opus?x"
                                             << ""
                                             << "ogg";
        QTest::newRow(".aac file") << "https://x/a.aac"
                                   << ""
                                   << "m4a";
        QTest::newRow("aac type") << "https://x/a.ogg"
                                  << "audio/aac"
                                  << "aac";
        QTest::newRow("ogg type") << "https://x/voice"
                                  << "audio/ogg"
                                  << "ogg";
        QTest::newRow("mp4 type") << "https://x/a"
                                  << "audio/mp4"
                                  << "m4a";
        QTest::newRow("opus first in the order") << "https://x/a"
                                                 << "audio/webm;codecs=opus"
                                                 << "ogg";
        QTest::newRow("capitals") << "https://x/A.MP3"
                                  << ""
                                  << "mp3";
        QTest::newRow("unknown type, by name") << "https://x/a.flac"
                                               << "text/plain"
                                               << "flac";
        QTest::newRow("unknown") << "https://x/a.xyz"
                                 << ""
                                 << "m4a";
    }
    void formatHints()
    {
        QFETCH(QString, source);
        QFETCH(QString, mime);
        QFETCH(QString, hint);
        const std::optional<QString> m = mime.isEmpty() ? std::nullopt : std::optional(mime);
        QCOMPARE(VoiceWaveformLoader::formatHint(source, m), hint);
    }

    void normalizing()
    {
        QCOMPARE(VoiceWaveformLoader::normalize({}), fallbackVoiceBars(QString()));
        QCOMPARE(VoiceWaveformLoader::normalize({0.05, 0.5, 1.5}), (QList<qreal> {0.1, 0.5, 1.0}));
    }

    // The 65th source pushes out the first; a failure is cached like a result.
    void theCache()
    {
        auto decoder = std::make_shared<CountingDecoder>();
        decoder->failing = {QStringLiteral("bad.m4a")};
        VoiceWaveformLoader loader(decoder);
        for (int i = 0; i < 65; ++i)
            QVERIFY(writeAll(dir_.filePath(QStringLiteral("c%1.m4a").arg(i)), "x"));
        for (int i = 0; i < 65; ++i) {
            const QList<qreal> bars = waitTask(
                loader.loadVoiceWaveform(own(QStringLiteral("c%1.m4a").arg(i)), std::nullopt));
            QCOMPARE(bars.size(), VoiceWaveformLoader::kSamples);
            QCOMPARE(bars.first(), 0.1);
            QCOMPARE(bars.at(1), 1.0);
        }
        QCOMPARE(decoder->calls, 65);
        QCOMPARE(loader.cachedCount(), 64);
        QVERIFY(!loader.cached(own("c0.m4a")));
        QVERIFY(loader.cached(own("c64.m4a")));
        waitTask(loader.loadVoiceWaveform(own("c64.m4a"), std::nullopt));
        QCOMPARE(decoder->calls, 65);
        waitTask(loader.loadVoiceWaveform(own("c0.m4a"), std::nullopt));
        QCOMPARE(decoder->calls, 66);
        QVERIFY(!loader.cached(own("c1.m4a")));

        QVERIFY(writeAll(dir_.filePath("bad.m4a"), "x"));
        const PlayableSource bad = own("bad.m4a");
        const QList<qreal> fallback = waitTask(loader.loadVoiceWaveform(bad, std::nullopt));
        QCOMPARE(fallback, fallbackVoiceBars(bad.uri()));
        QCOMPARE(waitTask(loader.loadVoiceWaveform(bad, std::nullopt)), fallback);
        QCOMPARE(decoder->calls, 67);
        // A file that is not there is not decoded at all.
        const PlayableSource missing = own("missing.m4a");
        QCOMPARE(waitTask(loader.loadVoiceWaveform(missing, std::nullopt)),
                 fallbackVoiceBars(missing.uri()));
        QCOMPARE(decoder->calls, 67);
    }

    // A remote recording is read into a temporary file; the hint names its container.
    void remoteRecordings()
    {
        auto decoder = std::make_shared<CountingDecoder>();
        VoiceWaveformLoader loader(decoder, FetchPolicy::allowingLoopback());
        waitTask(loader.loadVoiceWaveform(remote("/voice.opus?x=1"), std::nullopt));
        waitTask(loader.loadVoiceWaveform(remote("/voice.bin"), QStringLiteral("audio/mpeg")));
        QCOMPARE(decoder->hints, (QStringList {"ogg", "mp3"}));
        QCOMPARE(decoder->bytes, (QList<QByteArray> {"opus bytes", "mpeg bytes"}));
        QCOMPARE(QDir(QDir::tempPath()).entryList({"morvex-voice-*"}), QStringList());
        // A status other than 200: the fallback, not asked for again.
        const PlayableSource gone = remote("/gone.ogg");
        QCOMPARE(waitTask(loader.loadVoiceWaveform(gone, std::nullopt)),
                 fallbackVoiceBars(gone.uri()));
        waitTask(loader.loadVoiceWaveform(gone, std::nullopt));
        QCOMPARE(server_.requestsFor("/gone.ogg"), 1);
        QCOMPARE(decoder->calls, 2);
        // Without the loopback exception the fetch policy refuses the server.
        VoiceWaveformLoader strict(decoder);
        waitTask(strict.loadVoiceWaveform(remote("/voice.bin"), std::nullopt));
        QCOMPARE(server_.requestsFor("/voice.bin"), 1);
    }

    // An answer that never ends stops at the cap, and nothing of it is decoded.
    void theDownloadStopsAtTheCap()
    {
        auto decoder = std::make_shared<CountingDecoder>();
        VoiceWaveformLoader loader(decoder, FetchPolicy::allowingLoopback());
        const PlayableSource endless = remote("/endless.ogg");
        QCOMPARE(waitTask(loader.loadVoiceWaveform(endless, std::nullopt)),
                 fallbackVoiceBars(endless.uri()));
        QCOMPARE(decoder->calls, 0);
        const qint64 sent = server_.sentFor("/endless.ogg");
        QVERIFY2(sent > VoiceWaveformLoader::kMaxDownloadBytes, qPrintable(QString::number(sent)));
        // Beyond the cap only what the loopback socket's buffers took before the abort (the
        // kernel grows a receive buffer to tens of MB: net.ipv4.tcp_rmem); never the whole
        // 300 MB answer.
        QVERIFY2(sent < VoiceWaveformLoader::kMaxDownloadBytes + 48LL * 1024 * 1024,
                 qPrintable(QString::number(sent)));
        QCOMPARE(QDir(QDir::tempPath()).entryList({"morvex-voice-*"}), QStringList());
    }

    // 1 s of silence and 1 s of tone: the second half of the bars stands well above the first.
    void realRecordings_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("hint");
        QTest::newRow("wav") << "tone.wav"
                             << "";
        QTest::newRow("ogg") << "tone.ogg"
                             << "ogg";
        QTest::newRow("m4a") << "tone.m4a"
                             << "m4a";
        QTest::newRow("ogg under a wrong hint") << "tone.ogg"
                                                << "mp3";
        QTest::newRow("stereo ogg") << "tone-stereo.ogg"
                                    << "ogg";
        QTest::newRow("stereo float wav") << "tone-stereo-float.wav"
                                          << "wav";
    }
    void realRecordings()
    {
        QFETCH(QString, file);
        QFETCH(QString, hint);
        const QList<qreal> raw = FfmpegWaveformDecoder().decodeFile(dir_.filePath(file), hint, 32);
        QCOMPARE(raw.size(), 32);
        const QList<qreal> bars = VoiceWaveformLoader::normalize(raw);
        for (const qreal b : bars)
            QVERIFY(b >= 0.1 && b <= 1.0);
        QVERIFY2(
            mean(bars, 16, 32) - mean(bars, 0, 16) >= 0.3,
            qPrintable(QStringLiteral("%1 %2").arg(mean(bars, 0, 16)).arg(mean(bars, 16, 32))));
        // Deterministic.
        QCOMPARE(FfmpegWaveformDecoder().decodeFile(dir_.filePath(file), hint, 32), raw);
    }

    // Files without audio, and containers that are no voice message, are refused.
    void whatTheDecoderRefuses_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("garbage") << "garbage.m4a";
        QTest::newRow("video without sound") << "silent-film.mp4";
        QTest::newRow("a picture") << "picture.png";
        QTest::newRow("missing") << "nothing-here.ogg";
    }
    void whatTheDecoderRefuses()
    {
        QFETCH(QString, file);
        QVERIFY_THROWS_EXCEPTION(WaveformDecodeError,
                                 FfmpegWaveformDecoder().decodeFile(dir_.filePath(file), "", 32));
    }

    // Float samples that are infinite or NaN give finite bars, never a NaN one.
    void nonFiniteSamplesGiveFiniteBars_data()
    {
        QTest::addColumn<float>("odd");
        QTest::newRow("infinity") << std::numeric_limits<float>::infinity();
        QTest::newRow("minus infinity") << -std::numeric_limits<float>::infinity();
        QTest::newRow("nan") << std::numeric_limits<float>::quiet_NaN();
        QTest::newRow("largest float") << std::numeric_limits<float>::max();
    }
    void nonFiniteSamplesGiveFiniteBars()
    {
        QFETCH(float, odd);
        // A mono float WAV of 1 s at 8 kHz: a quiet tone with one odd sample in the middle.
        constexpr int kRate = 8000;
        QByteArray samples;
        for (int i = 0; i < kRate; ++i) {
            float v = i == kRate / 2 ? odd : 0.2f * float(std::sin(i * 0.3));
            samples.append(reinterpret_cast<const char *>(&v), 4);
        }
        const auto le32 = [](quint32 v) {
            return QByteArray(reinterpret_cast<const char *>(&v), 4);
        };
        const auto le16 = [](quint16 v) {
            return QByteArray(reinterpret_cast<const char *>(&v), 2);
        };
        QByteArray wav = "RIFF" + le32(quint32(36 + samples.size())) + "WAVEfmt " + le32(16) +
            le16(3) + le16(1) + le32(kRate) + le32(kRate * 4) + le16(4) + le16(32) + "data" +
            le32(quint32(samples.size())) + samples;
        const QString file =
            dir_.filePath(QStringLiteral("odd-%1.wav").arg(QTest::currentDataTag()));
        QVERIFY(writeAll(file, wav));
        const QList<qreal> raw = FfmpegWaveformDecoder().decodeFile(file, "wav", 32);
        QCOMPARE(raw.size(), 32);
        for (const qreal v : raw)
            QVERIFY2(std::isfinite(v) && v >= 0 && v <= 1, qPrintable(QString::number(v)));
        for (const qreal b : VoiceWaveformLoader::normalize(raw))
            QVERIFY(std::isfinite(b) && b >= 0.1 && b <= 1.0);
        QVERIFY(VoiceWaveformLoader::normalize({qQNaN(), qInf(), -qInf(), 0.5}) ==
                QList<qreal>({0.1, 0.1, 0.1, 0.5}));
    }

    // A long recording in a small file is not decoded whole: it is read at spread-out points,
    // and its loud second half still shows.
    void aLongRecordingIsSampledSparsely()
    {
        const QString file = dir_.filePath("long.flac");
        // Two hours at 8 kHz: silence, then a tone for the second hour.
        if (!ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono:d=3600", "-f", "lavfi", "-i",
                     "sine=frequency=300:sample_rate=8000:duration=3600", "-filter_complex",
                     "[0][1]concat=n=2:v=0:a=1", "-c:a", "flac", "-compression_level", "0", file}))
            QSKIP("ffmpeg could not make the file");
        // The sampling is checked here, not the clock: a loaded sanitizer build may take longer
        // than the program's bound to read the spread-out points.
        FfmpegWaveformDecoder decoder(std::chrono::minutes(2));
        const QList<qreal> raw = decoder.decodeFile(file, "flac", 32);
        QCOMPARE(raw.size(), 32);
        QVERIFY2(decoder.lastDecodedSamples() <= 48'000LL * 600,
                 qPrintable(QString::number(decoder.lastDecodedSamples())));
        QVERIFY(decoder.lastDecodedSamples() > 0);
        const QList<qreal> bars = VoiceWaveformLoader::normalize(raw);
        QVERIFY(mean(bars, 16, 32) - mean(bars, 0, 16) >= 0.3);
    }

    // A decode that runs past its bound ends with an error instead of holding its thread.
    void aDecodePastItsBoundIsRefused()
    {
        const QString file = dir_.filePath("bounded.flac");
        if (!ffmpeg({"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=8000:duration=600",
                     "-c:a", "flac", "-compression_level", "0", file}))
            QSKIP("ffmpeg could not make the file");
        FfmpegWaveformDecoder decoder(std::chrono::milliseconds(0));
        QVERIFY_THROWS_EXCEPTION(WaveformDecodeError, decoder.decodeFile(file, "flac", 32));
    }

    // The whole road on the real decoder: a recording on the server and an own one.
    void theLoaderOnTheRealDecoder()
    {
        VoiceWaveformLoader loader(nullptr, FetchPolicy::allowingLoopback());
        for (const PlayableSource &source : {remote("/tone.ogg"), own("tone.m4a")}) {
            const QList<qreal> bars =
                waitTask(loader.loadVoiceWaveform(source, QStringLiteral("audio/ogg")));
            QCOMPARE(bars.size(), 32);
            QVERIFY(mean(bars, 16, 32) - mean(bars, 0, 16) >= 0.3);
        }
    }

    // The pill shows the waveform after the first play, and fills it with the position.
    void thePillDrawsTheWaveform()
    {
        auto script = std::make_shared<FakePlayer::Script>();
        auto decoder = std::make_shared<CountingDecoder>();
        VoiceWaveformLoader loader(decoder);
        UlvoMessageRowContext ctx;
        ctx.waveforms = &loader;
        ctx.makePlayer = FakePlayer::factory(script);
        ctx.ownMediaFolders = {dir_.path()};
        QWidget host;
        host.resize(320, 80);
        const QString file = dir_.filePath("tone.m4a");
        auto *preview = new UlvoMediaPreview(file, QStringLiteral("audio/mp4"), true, &ctx, &host);
        preview->setGeometry(0, 0, 280, UlvoVoicePill::kHeight);
        host.show();
        QCOMPARE(preview->bars(), placeholderVoiceBars());
        QCOMPARE(decoder->calls, 0);
        preview->toggle();
        QTRY_COMPARE(preview->bars().size(), 32);
        QCOMPARE(decoder->calls, 1);
        QTRY_VERIFY(preview->playing());
        UlvoVoicePill *pill = preview->pill();
        QCOMPARE(pill->look().bars, preview->bars());
        QCOMPARE(pill->look().label, QStringLiteral("00:03"));
        // All 32 bars fit in the pill.
        QVERIFY(pill->barRect(31).right() <= pill->width() - 16);
        QVERIFY(pill->barRect(31).width() > 0);
        auto *player = static_cast<FakePlayer *>(script->made.first().data());
        player->report(1.5);
        QCOMPARE(pill->playedBars(), 16);
        // Played again after a pause: no second decode.
        preview->toggle();
        preview->toggle();
        QTRY_VERIFY(preview->playing());
        QCOMPARE(decoder->calls, 1);
        // A new pill of the same message starts from the cache.
        auto *again = new UlvoMediaPreview(file, QStringLiteral("audio/mp4"), true, &ctx, &host);
        QCOMPARE(again->bars(), preview->bars());
        QCOMPARE(decoder->calls, 1);
    }

    // The length from the container's header, without decoding; nothing for what is no voice
    // recording.
    void theLengthFromTheHeader_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<double>("seconds"); // 0: none
        QTest::newRow("wav") << "tone.wav" << 2.0;
        QTest::newRow("ogg opus") << "tone.ogg" << 2.0;
        QTest::newRow("m4a aac") << "tone.m4a" << 2.0;
        QTest::newRow("ogg under a name without extension") << "downloaded" << 2.0;
        QTest::newRow("garbage") << "garbage.m4a" << 0.0;
        QTest::newRow("a picture") << "picture.png" << 0.0;
        QTest::newRow("missing") << "nothing-here.ogg" << 0.0;
    }
    void theLengthFromTheHeader()
    {
        QFETCH(QString, file);
        QFETCH(double, seconds);
        const std::optional<double> got = audioDurationSeconds(dir_.filePath(file));
        if (seconds == 0) {
            QVERIFY2(!got, qPrintable(QString::number(got.value_or(0))));
            return;
        }
        QVERIFY(got);
        QVERIFY2(std::abs(*got - seconds) < 0.1, qPrintable(QString::number(*got)));
    }

    // The pill shows the length before anything plays: an own recording's from its file, a
    // peer's once its file is here (fetched for the bars) or a player told it, and a new pill of
    // the same message at once.
    void theLengthShowsBeforePlaying()
    {
        auto script = std::make_shared<FakePlayer::Script>();
        VoiceWaveformLoader loader(nullptr, FetchPolicy::allowingLoopback());
        UlvoMessageRowContext ctx;
        ctx.waveforms = &loader;
        ctx.makePlayer = FakePlayer::factory(script);
        ctx.ownMediaFolders = {dir_.path()};
        QWidget host;
        const auto label = [](UlvoMediaPreview *p) { return p->pill()->look().label; };
        const auto pill = [&](const QString &url, bool outgoing) {
            return new UlvoMediaPreview(url, QStringLiteral("audio/ogg"), outgoing, &ctx, &host);
        };

        UlvoMediaPreview *own = pill(dir_.filePath("tone.m4a"), true);
        QTRY_COMPARE(label(own), QStringLiteral("00:02"));
        QVERIFY(script->opened.isEmpty());

        const QString peerUrl = server_.url("/tone.ogg");
        UlvoMediaPreview *peer = pill(peerUrl, false);
        QTest::qWait(50);
        QCOMPARE(label(peer), QStringLiteral("--:--"));
        waitTask(loader.loadVoiceWaveform(remote("/tone.ogg"), QStringLiteral("audio/ogg")));
        QCOMPARE(label(pill(peerUrl, false)), QStringLiteral("00:02"));

        // Undecodable bytes: only the player knows the length (3 s for the fake one).
        const QString playedUrl = server_.url("/voice.bin");
        UlvoMediaPreview *played = pill(playedUrl, false);
        QCOMPARE(label(played), QStringLiteral("--:--"));
        played->toggle();
        QTRY_VERIFY(played->playing());
        QCOMPARE(label(played), QStringLiteral("00:03"));
        played->toggle();
        QTRY_VERIFY(!played->playing());
        QCOMPARE(label(played), QStringLiteral("00:03"));
        QCOMPARE(label(pill(playedUrl, false)), QStringLiteral("00:03"));
        // What one pill was told stays with that message.
        QCOMPARE(label(pill(server_.url("/voice.opus?x=1"), false)), QStringLiteral("--:--"));
    }

    // New bars and a new played share move there over a tenth of a second, from where they
    // were shown; under reduced motion, at once.
    void theBarsMoveToTheirHeights()
    {
        UlvoVoicePill pill;
        pill.resize(280, UlvoVoicePill::kHeight);
        UlvoVoicePill::Look look;
        look.bars = {0.2, 0.2};
        look.played = Qt::green;
        look.unplayed = Qt::gray;
        pill.setLook(look);
        const auto height = [&pill](int i) { return pill.barRect(i).height(); };
        QCOMPARE(height(0), 0.2 * 18 + 4); // the first look shows at once
        QCOMPARE(pill.barColor(0), withAlpha(Qt::gray, 0.75));

        look.bars = {1.0, 1.0};
        look.progress = 0.5;
        pill.setLook(look);
        QCOMPARE(height(0), 0.2 * 18 + 4);
        QTRY_COMPARE(height(0), 22.0);
        QCOMPARE(height(1), 22.0);
        QCOMPARE(pill.barColor(0), QColor(Qt::green));
        QCOMPARE(pill.barColor(1), withAlpha(Qt::gray, 0.75));

        Motion::setReducedSetting(true);
        look.bars = {0.5, 0.5, 0.5};
        pill.setLook(look);
        Motion::setReducedSetting(false);
        QCOMPARE(height(0), 0.5 * 18 + 4);
        QCOMPARE(height(2), 0.5 * 18 + 4);
    }
};

QTEST_MAIN(TstVoiceWaveform)
#include "tst_voice_waveform.moc"
