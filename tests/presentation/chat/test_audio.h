/*
 * Builds a mono 16-bit PCM WAV in memory, samples before header because the header carries their
 * byte count, and writes byte arrays to disk.
 */
#pragma once

// A short sine tone as a WAV file, for the player tests.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

#include <cmath>

namespace morvex::test {

inline QByteArray sineWav(double seconds, int rate = 8000, double hz = 440)
{
    const int samples = int(seconds * rate);
    QByteArray pcm(samples * 2, '\0');
    for (int i = 0; i < samples; ++i) {
        const qint16 v = qint16(std::sin(2 * M_PI * hz * i / rate) * 12000);
        qToLittleEndian(v, pcm.data() + 2 * i);
    }
    QByteArray wav;
    auto u32 = [&](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        wav.append(b, 4);
    };
    auto u16 = [&](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        wav.append(b, 2);
    };
    wav.append("RIFF");
    // The RIFF size counts what follows this field: 36 header bytes plus the samples. One second
    // at 8000 Hz is 16000 sample bytes, giving 16036.
    u32(36 + pcm.size());
    wav.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    wav.append("data");
    u32(pcm.size());
    wav.append(pcm);
    return wav;
}

inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // A short write counts as failure too.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace morvex::test
