#include "data/services/audio_waveform_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

namespace morvex {

namespace {

// The containers a voice message comes in; nothing else is probed.
constexpr const char *kFormats = "mp3,mp4,aac,ogg,wav,webm,flac";

// A whole decode takes at most this many samples (10 minutes at 48 kHz); a longer file is read
// at kSparsePoints spread-out points of kSparseSpan each, by seeking.
constexpr qint64 kMaxDecodedSamples = 48'000LL * 600;
constexpr int kSparsePoints = 128;
constexpr double kSparseSpan = 0.25; // seconds
constexpr int kMaxPacketsPerPoint = 256;

const AVInputFormat *demuxerFor(const QString &hint)
{
    const QString h = hint.toLower();
    const char *name = nullptr;
    if (h == u"mp3")
        name = "mp3";
    else if (h == u"m4a")
        name = "mp4";
    else if (h == u"aac")
        name = "aac";
    else if (h == u"ogg")
        name = "ogg";
    else if (h == u"wav")
        name = "wav";
    else if (h == u"webm")
        name = "webm";
    else if (h == u"flac")
        name = "flac";
    return name ? av_find_input_format(name) : nullptr;
}

struct InputCloser {
    void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
};
struct CodecCloser {
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct PacketFree {
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct ResamplerFree {
    void operator()(SwrContext *s) const { swr_free(&s); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

// A damaged recording is an everyday case here, not something for the terminal.
void quietLibraries()
{
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
}

Input openInput(const QString &path, const AVInputFormat *format)
{
    quietLibraries();
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", kFormats, 0);
    AVFormatContext *ctx = nullptr;
    const QByteArray url = "file:" + path.toUtf8();
    const int r = avformat_open_input(&ctx, url.constData(), format, &options);
    av_dict_free(&options);
    if (r < 0)
        return nullptr;
    Input input(ctx);
    if (avformat_find_stream_info(ctx, nullptr) < 0)
        return nullptr;
    return input;
}

// Loudness (RMS) of 10 ms windows. A long file halves the resolution instead of growing without
// end: neighbouring windows merge into the louder one.
class Envelope {
public:
    static constexpr size_t kMaxWindows = 8192;

    void setRate(int rate)
    {
        window_ = std::max(1, rate / 100);
        if (filled_ >= window_)
            close();
    }

    void add(const float *samples, int count)
    {
        while (count > 0) {
            const int take = std::min(count, window_ - filled_);
            sum_ += sumOfSquares(samples, take);
            filled_ += take;
            samples += take;
            count -= take;
            if (filled_ == window_)
                close();
        }
    }

    std::vector<double> finish()
    {
        if (filled_ > 0)
            close();
        return levels_;
    }

private:
    // Four running sums, so that the loop does not wait on one addition after another.
    static double sumOfSquares(const float *s, int n)
    {
        double a = 0, b = 0, c = 0, d = 0;
        int i = 0;
        for (; i + 4 <= n; i += 4) {
            a += double(s[i]) * s[i];
            b += double(s[i + 1]) * s[i + 1];
            c += double(s[i + 2]) * s[i + 2];
            d += double(s[i + 3]) * s[i + 3];
        }
        for (; i < n; ++i)
            a += double(s[i]) * s[i];
        return (a + b) + (c + d);
    }

    void close()
    {
        // An infinite or NaN sample (a float file may hold them) makes no bar.
        const double level = std::sqrt(sum_ / filled_);
        levels_.push_back(std::isfinite(level) ? level : 0.0);
        sum_ = 0;
        filled_ = 0;
        if (levels_.size() < kMaxWindows)
            return;
        for (size_t i = 0; i < levels_.size() / 2; ++i)
            levels_[i] = std::max(levels_[2 * i], levels_[2 * i + 1]);
        levels_.resize(levels_.size() / 2);
        window_ *= 2;
    }

    std::vector<double> levels_;
    int window_ = 480;
    int filled_ = 0;
    double sum_ = 0;
};

// Every frame the decoder gives, down-mixed to mono floats.
class MonoFeed {
public:
    explicit MonoFeed(Envelope &envelope) : envelope_(envelope) { }

    bool add(const AVFrame *frame)
    {
        // What the voice codecs (Opus, AAC, Vorbis) give: floats, mixed down here.
        if (frame->format == AV_SAMPLE_FMT_FLTP || frame->format == AV_SAMPLE_FMT_FLT)
            return addFloats(frame);
        if (!resampler_ || frame->format != format_ || frame->sample_rate != rate_ ||
            av_channel_layout_compare(&frame->ch_layout, &layout_) != 0) {
            if (!configure(frame))
                return false;
        }
        const int room = swr_get_out_samples(resampler_.get(), frame->nb_samples);
        if (room <= 0)
            return true;
        buffer_.resize(size_t(room));
        auto *out = reinterpret_cast<uint8_t *>(buffer_.data());
        const int got =
            swr_convert(resampler_.get(), &out, room,
                        const_cast<const uint8_t **>(frame->extended_data), frame->nb_samples);
        if (got < 0)
            return false;
        envelope_.add(buffer_.data(), got);
        decoded_ += got;
        return true;
    }

    qint64 decoded() const { return decoded_; }

    ~MonoFeed() { av_channel_layout_uninit(&layout_); }

private:
    bool addFloats(const AVFrame *frame)
    {
        const int channels = frame->ch_layout.nb_channels;
        const int n = frame->nb_samples;
        if (channels < 1 || frame->sample_rate < 1)
            return false;
        if (frame->sample_rate != floatRate_) {
            floatRate_ = frame->sample_rate;
            envelope_.setRate(floatRate_);
        }
        if (n <= 0)
            return true;
        const auto plane = [frame](int c) {
            return reinterpret_cast<const float *>(frame->extended_data[c]);
        };
        const bool planar = frame->format == AV_SAMPLE_FMT_FLTP;
        if (channels == 1) {
            envelope_.add(plane(0), n);
        } else {
            buffer_.assign(size_t(n), 0.0f);
            const float scale = 1.0f / float(channels);
            for (int c = 0; c < channels; ++c) {
                for (int i = 0; i < n; ++i)
                    buffer_[size_t(i)] += planar ? plane(c)[i] : plane(0)[i * channels + c];
            }
            for (float &v : buffer_)
                v *= scale;
            envelope_.add(buffer_.data(), n);
        }
        decoded_ += n;
        return true;
    }

    bool configure(const AVFrame *frame)
    {
        av_channel_layout_uninit(&layout_);
        if (av_channel_layout_copy(&layout_, &frame->ch_layout) < 0)
            return false;
        format_ = frame->format;
        rate_ = frame->sample_rate;
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        SwrContext *swr = nullptr;
        if (swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_FLT, rate_, &layout_,
                                AVSampleFormat(format_), rate_, 0, nullptr) < 0)
            return false;
        resampler_.reset(swr);
        if (swr_init(swr) < 0)
            return false;
        envelope_.setRate(rate_);
        return true;
    }

    Envelope &envelope_;
    std::unique_ptr<SwrContext, ResamplerFree> resampler_;
    AVChannelLayout layout_ {};
    int format_ = -1;
    int rate_ = 0;
    int floatRate_ = 0;
    std::vector<float> buffer_;
    qint64 decoded_ = 0;
};

QList<qreal> reduce(const std::vector<double> &levels, int samples)
{

    const size_t n = levels.size();
    QList<qreal> bars;
    bars.reserve(samples);
    double loudest = 0;
    for (int b = 0; b < samples; ++b) {
        const size_t from = size_t(b) * n / size_t(samples);
        const size_t to = std::max(from + 1, size_t(b + 1) * n / size_t(samples));
        double peak = 0;
        for (size_t i = from; i < std::min(to, n); ++i)
            peak = std::max(peak, levels[i]);
        bars.append(peak);
        loudest = std::max(loudest, peak);
    }
    if (loudest > 0 && std::isfinite(loudest)) {
        for (qreal &v : bars)
            v /= loudest;
    }
    for (qreal &v : bars) {
        if (!std::isfinite(v))
            v = 0;
    }
    return bars;
}

} // namespace

QList<qreal> FfmpegWaveformDecoder::decodeFile(const QString &path, const QString &formatHint,
                                               int samples) const
{
    if (samples < 1)
        throw WaveformDecodeError("no samples asked for");
    Input input;
    if (const AVInputFormat *hinted = demuxerFor(formatHint))
        input = openInput(path, hinted);
    // A wrong hint (a name's extension is only a guess) still lets the file say what it is.
    if (!input)
        input = openInput(path, nullptr);
    if (!input)
        throw WaveformDecodeError("not an audio file");
    const AVCodec *codec = nullptr;
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (index < 0 || !codec)
        throw WaveformDecodeError("no audio stream");
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        if (int(i) != index)
            input->streams[i]->discard = AVDISCARD_ALL;
    }
    std::unique_ptr<AVCodecContext, CodecCloser> decoder(avcodec_alloc_context3(codec));
    if (!decoder ||
        avcodec_parameters_to_context(decoder.get(), input->streams[index]->codecpar) < 0)
        throw WaveformDecodeError("cannot set up the decoder");
    decoder->thread_count = 1;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        throw WaveformDecodeError("cannot open the decoder");

    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    if (!packet || !frame)
        throw WaveformDecodeError("out of memory");
    const auto started = std::chrono::steady_clock::now();
    const auto outOfTime = [&] {
        return std::chrono::steady_clock::now() - started > maxDecodeTime_;
    };
    const int rate = std::max(1, decoder->sample_rate);
    // The length the container states, when it is a sane one.
    const double seconds = input->duration > 0 && input->duration != AV_NOPTS_VALUE
        ? double(input->duration) / AV_TIME_BASE
        : 0.0;
    const bool seekable = input->pb && (input->pb->seekable & AVIO_SEEKABLE_NORMAL);
    const bool sparse = seekable && std::isfinite(seconds) && seconds > 0 &&
        seconds * rate > double(kMaxDecodedSamples) && seconds < 1e7;

    qint64 decodedTotal = 0;
    bool broken = false;
    // Decodes packets into feed until it holds `want` samples (0: to the end) or the packets
    // end; false when the file was out of time.
    const auto decodeInto = [&](MonoFeed &feed, qint64 want, int maxPackets) {
        int packets = 0;
        const auto drain = [&] {
            while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
                broken = !feed.add(frame.get()) || broken;
                av_frame_unref(frame.get());
            }
        };
        while (!broken && av_read_frame(input.get(), packet.get()) >= 0) {
            // A damaged packet is skipped; what decodes still counts.
            if (packet->stream_index == index &&
                avcodec_send_packet(decoder.get(), packet.get()) >= 0)
                drain();
            av_packet_unref(packet.get());
            if ((want > 0 && feed.decoded() >= want) || (maxPackets > 0 && ++packets >= maxPackets))
                return true;
            if (feed.decoded() >= kMaxDecodedSamples)
                return true;
            if (outOfTime())
                return false;
        }
        avcodec_send_packet(decoder.get(), nullptr);
        drain();
        return true;
    };

    std::vector<double> levels;
    if (sparse) {
        levels.reserve(kSparsePoints);
        const qint64 span = std::max<qint64>(1, qint64(kSparseSpan * rate));
        for (int p = 0; p < kSparsePoints; ++p) {
            const double at = seconds * (p + 0.5) / kSparsePoints;
            if (av_seek_frame(input.get(), -1, int64_t(at * AV_TIME_BASE), AVSEEK_FLAG_BACKWARD) <
                0) {
                levels.push_back(0);
                continue;
            }
            avcodec_flush_buffers(decoder.get());
            Envelope envelope;
            MonoFeed feed(envelope);
            if (!decodeInto(feed, span, kMaxPacketsPerPoint))
                throw WaveformDecodeError("audio takes too long to decode");
            decodedTotal += feed.decoded();
            const std::vector<double> part = envelope.finish();
            levels.push_back(part.empty() ? 0.0 : *std::max_element(part.begin(), part.end()));
            if (broken)
                break;
        }
    } else {
        Envelope envelope;
        MonoFeed feed(envelope);
        if (!decodeInto(feed, 0, 0))
            throw WaveformDecodeError("audio takes too long to decode");
        decodedTotal = feed.decoded();
        levels = envelope.finish();
    }
    lastDecodedSamples_ = decodedTotal;
    if (broken || decodedTotal == 0)
        throw WaveformDecodeError("no audio decoded");
    return reduce(levels, samples);
}

std::optional<double> audioDurationSeconds(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    const Input input = openInput(path, nullptr);
    if (!input || input->duration == AV_NOPTS_VALUE || input->duration <= 0)
        return std::nullopt;
    const double seconds = double(input->duration) / AV_TIME_BASE;
    if (!std::isfinite(seconds))
        return std::nullopt;
    return seconds;
}

} // namespace morvex
