// The voice waveform decoder's input, for libFuzzer and the corpus runner. The first byte picks
// the container hint, the rest is the file. Every bar is finite and within 0..1.
#include "data/services/audio_waveform_decoder.h"

#include <QTemporaryFile>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace morvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4 * 1024 * 1024)
        return 0;
    static const char *const kHints[] = {"", "wav", "mp3", "ogg", "flac", "m4a", "webm", "aac"};
    const QString hint = QString::fromLatin1(kHints[data[0] % 8]);
    QTemporaryFile file;
    if (!file.open())
        std::abort();
    file.write(reinterpret_cast<const char *>(data + 1), qint64(size - 1));
    file.flush();
    (void)audioDurationSeconds(file.fileName());
    try {
        const QList<qreal> bars = FfmpegWaveformDecoder().decodeFile(file.fileName(), hint, 48);
        for (const qreal b : bars)
            if (!std::isfinite(b) || b < 0 || b > 1)
                std::abort();
    } catch (const WaveformDecodeError &) { }
    return 0;
}
