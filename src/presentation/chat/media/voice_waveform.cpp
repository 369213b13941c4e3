#include "presentation/chat/media/voice_waveform.h"

#include "async/off_thread.h"
#include "data/services/audio_waveform_decoder.h"
#include "data/services/capped_file_sink.h"
#include "data/services/guarded_get.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QTemporaryFile>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace morvex {

QList<qreal> fallbackVoiceBars(const QString &text)
{
    constexpr quint64 kModulus = 1ULL << 31;
    quint64 seed = 0;
    for (const QChar unit : text)
        seed = (seed * 31 + unit.unicode()) % kModulus;
    QList<qreal> bars;
    bars.reserve(16);
    for (quint64 j = 0; j < 16; ++j) {
        seed = (seed * 1103515245ULL + 12345 + j) % kModulus;
        bars.append(std::clamp(double(seed % 1000) / 1000.0 * 0.85 + 0.15, 0.1, 1.0));
    }
    return bars;
}

VoiceWaveformLoader::VoiceWaveformLoader(std::shared_ptr<const AudioWaveformDecoder> decoder,
                                         FetchPolicy policy, Scheduler &scheduler)
    : decoder_(decoder ? std::move(decoder) : std::make_shared<FfmpegWaveformDecoder>()),
      policy_(policy), scheduler_(scheduler)
{ }

VoiceWaveformLoader::~VoiceWaveformLoader() = default;

std::optional<QString> VoiceWaveformLoader::hintFromMime(const std::optional<QString> &mime)
{
    if (!mime)
        return std::nullopt;
    const QString m = mime->toLower();
    static const std::pair<const char *, const char *> kOrder[] = {
        {"mpeg", "mp3"}, {"mp4", "m4a"}, {"m4a", "m4a"},   {"aac", "aac"},   {"ogg", "ogg"},
        {"opus", "ogg"}, {"wav", "wav"}, {"webm", "webm"}, {"flac", "flac"},
    };
    for (const auto &[part, hint] : kOrder) {
        if (m.contains(QLatin1String(part)))
            return QString::fromLatin1(hint);
    }
    return std::nullopt;
}

QString VoiceWaveformLoader::formatHint(const QString &source, const std::optional<QString> &mime)
{
    if (const std::optional<QString> fromMime = hintFromMime(mime))
        return *fromMime;
    const QString path = source.section(u'?', 0, 0).toLower();
    static const std::pair<const char *, const char *> kByExtension[] = {
        {".mp3", "mp3"},  {".m4a", "m4a"}, {".mp4", "m4a"},   {".aac", "m4a"},   {".ogg", "ogg"},
        {".opus", "ogg"}, {".wav", "wav"}, {".webm", "webm"}, {".flac", "flac"},
    };
    for (const auto &[extension, hint] : kByExtension) {
        if (path.endsWith(QLatin1String(extension)))
            return QString::fromLatin1(hint);
    }
    return QStringLiteral("m4a");
}

namespace {

QThreadPool &waveformPool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool; // lives until the process ends
        p->setMaxThreadCount(1);
        return p;
    }();
    return *pool;
}

} // namespace

QList<qreal> VoiceWaveformLoader::normalize(const QList<qreal> &values)
{
    if (values.isEmpty())
        return fallbackVoiceBars(QString());
    QList<qreal> bars;
    bars.reserve(values.size());
    for (const qreal v : values)
        bars.append(std::clamp<qreal>(std::isfinite(v) ? v : 0.1, 0.1, 1.0));
    return bars;
}

std::optional<QList<qreal>> VoiceWaveformLoader::cached(const PlayableSource &source) const
{
    const auto it = cache_.constFind(source.uri());
    if (it == cache_.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<double> VoiceWaveformLoader::knownDuration(const PlayableSource &source) const
{
    const auto it = durations_.constFind(source.uri());
    if (it == durations_.constEnd())
        return std::nullopt;
    return *it;
}

void VoiceWaveformLoader::rememberDuration(const PlayableSource &source, double seconds)
{
    if (!(seconds > 0) || !std::isfinite(seconds))
        return;
    const QString &key = source.uri();
    if (!durations_.contains(key)) {
        if (int(durationOrder_.size()) >= kCacheSize) {
            durations_.remove(durationOrder_.front());
            durationOrder_.pop_front();
        }
        durationOrder_.push_back(key);
    }
    durations_.insert(key, seconds);
}

QCoro::Task<std::optional<double>> VoiceWaveformLoader::probeDuration(PlayableSource source)
{
    if (const std::optional<double> known = knownDuration(source))
        co_return known;
    if (source.kind() != PlayableSource::Kind::LocalFile)
        co_return std::nullopt;
    const QString path = source.uri();
    const auto probe = [path] { return audioDurationSeconds(path); };
    const std::optional<double> seconds = co_await guarded(tasks_, runOffThread(probe));
    if (seconds)
        rememberDuration(source, *seconds);
    co_return seconds;
}

void VoiceWaveformLoader::remember(const QString &key, const QList<qreal> &bars)
{
    if (cache_.contains(key)) {
        cache_.insert(key, bars);
        return;
    }
    if (int(order_.size()) >= kCacheSize) {
        cache_.remove(order_.front());
        order_.pop_front();
    }
    cache_.insert(key, bars);
    order_.push_back(key);
}

QCoro::Task<QList<qreal>> VoiceWaveformLoader::loadVoiceWaveform(PlayableSource source,
                                                                 std::optional<QString> mime)
{
    const QString key = source.uri();
    if (const auto it = cache_.constFind(key); it != cache_.constEnd())
        co_return *it;
    QList<qreal> bars;
    try {
        bars = co_await guarded(tasks_, extract(source, mime));
    } catch (const std::exception &) {
        bars = fallbackVoiceBars(key);
    }
    remember(key, bars);
    co_return bars;
}

QCoro::Task<QList<qreal>> VoiceWaveformLoader::extract(PlayableSource source,
                                                       std::optional<QString> mime)
{
    QString path;
    QString hint;
    QTemporaryFile download(QDir::tempPath() + QStringLiteral("/morvex-voice-XXXXXX"));
    if (source.kind() == PlayableSource::Kind::Remote) {
        // Streamed to a private temporary file, never past the cap: nothing of it is held in
        // memory, and an endless answer ends at the cap.
        if (!download.open())
            throw WaveformDecodeError("cannot write a temporary file");
        CappedFileSink sink(download, kMaxDownloadBytes);
        GuardedGetOptions options;
        options.limit = kDownloadLimit;
        QNetworkAccessManager nam;
        const GuardedGetResult result = co_await guarded(
            tasks_,
            guardedGet(nam, QUrl(source.uri()), policy_, options, std::ref(sink), scheduler_));
        if (sink.tooLarge() || sink.writeFailed() ||
            result.outcome != GuardedGetResult::Outcome::Completed)
            throw WaveformDecodeError("voice message not fetched");
        if (result.status != 200)
            throw WaveformDecodeError("HTTP " + std::to_string(result.status));
        if (!download.flush())
            throw WaveformDecodeError("cannot write a temporary file");
        path = download.fileName();
        hint = formatHint(source.uri(), mime);
    } else {
        path = source.uri();
        if (!QFileInfo(path).isFile())
            throw WaveformDecodeError("missing file");
    }
    std::shared_ptr<const AudioWaveformDecoder> decoder = decoder_;
    auto decode = [decoder, path, hint] { return decoder->decodeFile(path, hint, kSamples); };
    // One thread of its own: a long decode never holds up pictures, the player or OpenPGP work.
    const QList<qreal> values =
        co_await guarded(tasks_, runOffThreadOn(waveformPool(), std::move(decode)));
    if (source.kind() == PlayableSource::Kind::Remote && !knownDuration(source)) {
        // The download is here now: its length comes with it.
        auto probe = [path] { return audioDurationSeconds(path); };
        if (const auto seconds = co_await guarded(tasks_, runOffThread(std::move(probe))))
            rememberDuration(source, *seconds);
    }
    co_return normalize(values);
}

} // namespace morvex
