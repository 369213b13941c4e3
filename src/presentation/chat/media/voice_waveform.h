#pragma once

// The bars of a voice message: its real waveform when the recording can be decoded, else a
// pattern derived from its URL that is the same every time. Both are kept in a small cache, so
// a voice message scrolled back into view is drawn without decoding, and a failure is not tried
// again while it stays there.

#include "async/scheduler.h"
#include "async/task_scope.h"
#include "data/services/fetch_policy.h"
#include "presentation/widgets/media_player.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>

#include <deque>
#include <memory>
#include <optional>

namespace morvex {

class AudioWaveformDecoder;

// 16 bars in 0.15..0.99915 that depend only on the text.
QList<qreal> fallbackVoiceBars(const QString &text);

class VoiceWaveformLoader {
public:
    static constexpr int kSamples = 32;
    static constexpr int kCacheSize = 64;
    // A remote recording is read into a temporary file, and no further than this.
    static constexpr qint64 kMaxDownloadBytes = 20LL * 1024 * 1024;
    static constexpr auto kDownloadLimit = std::chrono::seconds(60);

    // Without a decoder, FFmpeg's.
    explicit VoiceWaveformLoader(std::shared_ptr<const AudioWaveformDecoder> decoder = nullptr,
                                 FetchPolicy policy = FetchPolicy::standard(),
                                 Scheduler &scheduler = Scheduler::system());
    ~VoiceWaveformLoader();

    // Bar heights 0.1..1 of the recording: cached, decoded, or the fallback. Never fails.
    QCoro::Task<QList<qreal>> loadVoiceWaveform(PlayableSource source, std::optional<QString> mime);
    // The cached bars of a source, without any work.
    std::optional<QList<qreal>> cached(const PlayableSource &source) const;

    // The length of a recording once known: told by a player that played it, or read from the
    // header of a file on this machine (probeDuration). Kept like the bars.
    std::optional<double> knownDuration(const PlayableSource &source) const;
    void rememberDuration(const PlayableSource &source, double seconds);
    // A local file's length from its header, off the UI thread; nothing for a remote source (its
    // file is not here before it is played) or an unreadable one.
    QCoro::Task<std::optional<double>> probeDuration(PlayableSource source);
    int cachedCount() const { return int(order_.size()); }

    // The container to try first for a remote recording: by MIME type, else by the extension of
    // the URL's path (before any "?"), else "m4a".
    static QString formatHint(const QString &source, const std::optional<QString> &mime);
    static std::optional<QString> hintFromMime(const std::optional<QString> &mime);
    // Every value clamped to 0.1..1; no values give the fallback of the empty text.
    static QList<qreal> normalize(const QList<qreal> &values);

private:
    QCoro::Task<QList<qreal>> extract(PlayableSource source, std::optional<QString> mime);
    void remember(const QString &key, const QList<qreal> &bars);

    std::shared_ptr<const AudioWaveformDecoder> decoder_;
    FetchPolicy policy_;
    Scheduler &scheduler_;
    QHash<QString, QList<qreal>> cache_;
    std::deque<QString> order_; // oldest first
    QHash<QString, double> durations_;
    std::deque<QString> durationOrder_; // oldest first
    TaskScope tasks_;
};

} // namespace morvex
