#pragma once

// The waveform of an audio file: its loudness in a given number of equal slices of its length.

#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>

namespace morvex {

class WaveformDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class AudioWaveformDecoder {
public:
    virtual ~AudioWaveformDecoder() = default;

    // The loudness of `samples` equal slices of the file's audio, the loudest slice 1 (all 0
    // for silence). formatHint ("mp3", "m4a", "aac", "ogg", "wav", "webm" or "flac") names the
    // container to try first; empty: probe. Blocks: call it off the UI thread; it may run on
    // several threads at once. Throws WaveformDecodeError.
    virtual QList<qreal> decodeFile(const QString &path, const QString &formatHint,
                                    int samples) const = 0;
};

// On FFmpeg's libraries: deterministic, and only the audio containers of the hints are probed.
// Each file is bounded: at most 10 minutes of samples at 48 kHz are decoded (a longer file is
// read at spread-out points by seeking) and at most 3 s are spent; an infinite or NaN sample
// adds nothing.
class FfmpegWaveformDecoder final : public AudioWaveformDecoder {
public:
    static constexpr std::chrono::milliseconds kMaxDecodeTime {3000};

    // maxDecodeTime bounds one file's decode by the wall clock.
    explicit FfmpegWaveformDecoder(std::chrono::milliseconds maxDecodeTime = kMaxDecodeTime)
        : maxDecodeTime_(maxDecodeTime)
    { }

    QList<qreal> decodeFile(const QString &path, const QString &formatHint,
                            int samples) const override;
    // Samples the last decode on this object went through (tests and benchmarks).
    qint64 lastDecodedSamples() const { return lastDecodedSamples_; }

private:
    std::chrono::milliseconds maxDecodeTime_;
    mutable std::atomic<qint64> lastDecodedSamples_ {0};
};

// The length of an audio file in seconds as its container states it, read without decoding the
// sound; none when the file is not in one of the containers above or states no length. Blocks:
// call it off the UI thread.
std::optional<double> audioDurationSeconds(const QString &path);

} // namespace morvex
