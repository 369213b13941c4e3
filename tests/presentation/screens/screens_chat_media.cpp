// Video and voice messages in the chat: a video under its still picture, one playing with its
// control strip, one that cannot play (a chip), voice pills with the waveform of a real
// recording and with the fallback bars, and the full-window video.

#include "screen_registry.h"

#include "data/services/video_thumbnails.h"
#include "presentation/chat/media/ulvo_video_message.h"
#include "presentation/chat/media/ulvo_video_popup.h"
#include "presentation/chat/media/video_controller.h"
#include "presentation/chat/media/video_thumbnail_capture.h"
#include "presentation/chat/media/voice_waveform.h"
#include "presentation/chat/rows/message_id_index.h"
#include "presentation/chat/rows/send_handoff.h"
#include "presentation/chat/rows/ulvo_message_row.h"
#include "presentation/chat_bloc/message_predicates.h"
#include "presentation/media/media_test_support.h"
#include "presentation/theme/ulvo_layout.h"
#include "presentation/theme/ulvo_theme.h"
#include "wait_task.h"

#include <QBuffer>
#include <QDateTime>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>

#include <cmath>

namespace morvex::screens {

namespace {

using test::FakePlayer;

// A still of a sunset over the sea, standing in for a frame of a video.
QImage videoStill(QSize size, int hue)
{
    // Paints sky, sun and sea in that order, each over the last. The first colour takes hue as it
    // is, so callers must pass 0 to 359; the derived hues wrap round. With hue 200 the stops are
    // 200, 225 and 40.
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor::fromHsv(hue, 160, 120));
    sky.setColorAt(0.6, QColor::fromHsv((hue + 25) % 360, 200, 250));
    sky.setColorAt(1, QColor::fromHsv((hue + 200) % 360, 180, 90));
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 220, 140));
    // For a 640x360 still the radius is 50.4 and the centre lies at y 198, so the sun reaches down
    // to 248.4. The sea starts at 223.2 and is painted afterwards, which makes the sun look half
    // sunk.
    const qreal r = size.height() * 0.14;
    p.drawEllipse(QPointF(size.width() * 0.35, size.height() * 0.55), r, r);
    p.setBrush(QColor::fromHsv((hue + 200) % 360, 170, 70));
    p.drawRect(QRectF(0, size.height() * 0.62, size.width(), size.height()));
    return image;
}

QByteArray jpeg(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

// Three seconds of a voice: syllables of a tone that swell and fade, with pauses.
QByteArray voiceWav()
{
    // 8000 samples a second for three seconds makes 24000 samples, or 48000 bytes of 16-bit mono.
    const int rate = 8000;
    const int samples = 3 * rate;
    QByteArray pcm(samples * 2, '\0');
    for (int i = 0; i < samples; ++i) {
        const double t = double(i) / rate;
        // Clipping the negative half of the sine to zero makes the pauses: at 1.7 cycles a second
        // each syllable lasts about 0.29 s and is followed by an equal silence.
        const double syllable = std::max(0.0, std::sin(2 * M_PI * 1.7 * t));
        // A slower swell between 0.35 and 1.0, so that the syllables differ in height and the
        // waveform bars are not all alike.
        const double phrase = 0.35 + 0.65 * std::abs(std::sin(2 * M_PI * 0.23 * t + 0.4));
        const double v = std::sin(2 * M_PI * 220 * t) * syllable * phrase;
        // v stays within -1 to 1, so the product is at most 14000 in size and fits a qint16. Each
        // sample takes two bytes, hence the offset 2 * i.
        qToLittleEndian(qint16(v * 14000), pcm.data() + 2 * i);
    }
    // The length is given explicitly because the literal holds zero bytes, at which a plain C
    // string would end. It covers the RIFF tag, a size left at zero for now, and the format chunk
    // up to one channel of PCM.
    QByteArray wav("RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0", 24);
    char field[4];
    const auto u32 = [&](quint32 v) {
        qToLittleEndian(v, field);
        wav.append(field, 4);
    };
    // The order of these appends is the WAV layout: sample rate 8000, byte rate 16000, then two
    // bytes per frame, 16 bits per sample and the data tag, then the data size 48000.
    u32(rate);
    u32(rate * 2);
    wav.append("\x02\0\x10\0data", 8);
    u32(quint32(pcm.size()));
    // Fills in the size left open at offset 4. It counts everything after the first eight bytes:
    // 36 header bytes plus 48000 of sound give 48036 for a file of 48044.
    qToLittleEndian(quint32(36 + pcm.size()), wav.data() + 4);
    return wav + pcm;
}

// No still picture is taken while screens are drawn.
class NoCapture final : public VideoFrameCapturer {
public:
    // Finishes at once with empty bytes, so a still can only come from the files that mediaChat()
    // writes.
    QCoro::Task<QByteArray> capture(PlayableSource, GuardedPtr<RemoteMediaCache>,
                                    QObject *) override
    {
        co_return QByteArray();
    }
};

// Rows from the bottom up, laid out again when one changes its height.
class MediaColumn : public QWidget {
public:
    // Does not place the row itself: that happens on the next resize, or when a row reports a new
    // height. The caller has already made the column the row's parent, so the list holds plain
    // pointers.
    void addRow(UlvoMessageRow *row)
    {
        rows_.append(row);
        connect(row, &UlvoMessageRow::extentChanged, this, [this] { relayout(); });
    }
    void relayout()
    {
        const QMarginsF pad = UlvoLayout::msgListPadding(ScreenMetrics::of(this));
        const int w = static_cast<int>(width() - pad.left() - pad.right());
        int bottom = static_cast<int>(height() - pad.bottom());
        // Goes from the last row added to the first and puts each one on top of the one below.
        // With bottom at 1000 and heights of 60 and then 40, the rows land at 940 and 900. Rows
        // that do not fit run off the top edge, so the newest stay in view.
        for (qsizetype i = rows_.size() - 1; i >= 0; --i) {
            const int h = rows_[i]->heightForWidth(w);
            rows_[i]->setGeometry(static_cast<int>(pad.left()), bottom - h, w, h);
            bottom -= h;
        }
    }

protected:
    void resizeEvent(QResizeEvent *) override { relayout(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), UlvoContext::ulvo(this).surface);
    }

private:
    QList<UlvoMessageRow *> rows_;
};

// The context points at handoff and waveforms in this same struct, and the thumbnail code is given
// the address of capture. The struct is therefore created once on the heap, never copied, and held
// by Screen::keep.
struct MediaKeep {
    UlvoMessageRowContext context;
    SendHandoff handoff;
    std::shared_ptr<FakePlayer::Script> script = std::make_shared<FakePlayer::Script>();
    std::unique_ptr<VoiceWaveformLoader> waveforms;
    NoCapture capture;
    // The picture that the ready check hands to the player as its current frame.
    QImage frame;
};

// Selects the attachment address and MIME type in mediaChat(). The address then decides the rest,
// since the player script, afterShow and ready tell the videos apart by it.
enum class Kind { Video, PlayingVideo, BrokenVideo, Voice, VoiceFallback };

struct Item {
    Kind kind;
    bool outgoing;
    QString caption;
};

const QString kThumbUrl = QStringLiteral("https://media.example.org/v/harbour.mp4");
const QString kBrokenUrl = QStringLiteral("https://media.example.org/v/broken.mkv");
const QString kFallbackVoice =
    QStringLiteral("https://media.example.org/a/voice_1700000000000.m4a");

// Builds both media screens. Files, thumbnail settings and waveforms come first, then the messages
// and their rows, and last the callbacks that start the videos and wait for them to settle.
Screen mediaChat(const ScreenEnv &env, const QList<Item> &items, bool fullWindow)
{
    auto keep = std::make_shared<MediaKeep>();
    keep->context.handoff = &keep->handoff;
    keep->context.ownMediaFolders = {env.dataDir};
    keep->context.openAttachmentUrl = [](const QString &, const std::optional<QString> &, bool) {};
    // Opens fail for the broken video; the others play the still as their frame.
    keep->script->fails = [](const QString &uri) { return uri == kBrokenUrl; };
    keep->context.makePlayer = FakePlayer::factory(keep->script);
    keep->frame = videoStill({640, 360}, 15);

    // Still pictures are files of the render's own folder; nothing is captured.
    VideoThumbnails::resetForTesting();
    VideoThumbnails::setCapturerForTesting(&keep->capture);
    const QString thumbs = env.dataDir + QStringLiteral("/video_thumbs");
    // The folder has to exist before the stills are written into it below.
    QDir().mkpath(thumbs);
    VideoThumbnailService::setFolderForTesting(thumbs);
    const QString own = env.dataDir + QStringLiteral("/clip.mp4");
    // The file holds just a word, not a real clip. That is enough because FakePlayer stands in for
    // the player and the frame comes from keep.
    test::writeAll(own, "video");
    // Each still is stored under the key of its source, which is how the service finds it. The
    // broken video gets none. The own clip uses hue 15 like keep->frame, so its still and its
    // playing frame are the same picture.
    for (const auto &[source, hue] : {std::pair {kThumbUrl, 200}, std::pair {own, 15}})
        test::writeAll(thumbs + u'/' + VideoThumbnailService::key(source) + QStringLiteral(".jpg"),
                       jpeg(videoStill({640, 360}, hue)));

    // The waveform of a real recording (decoded by FFmpeg), and a remote one whose fetch is
    // refused without a lookup: its bars are the fallback.
    const QString voice = env.dataDir + QStringLiteral("/voice_1.wav");
    test::writeAll(voice, voiceWav());
    const auto refuse = [](const QString &, std::function<void(QList<QHostAddress>)> done) {
        done({});
    };
    keep->waveforms = std::make_unique<VoiceWaveformLoader>(
        nullptr, FetchPolicy::standard().withResolver(refuse));
    keep->context.waveforms = keep->waveforms.get();
    // Both loads are finished before any row is built, which is why the ready check looks only at
    // videos. Dereferencing the result needs classify() to accept the source: the recording lies
    // in env.dataDir, the folder passed along with it.
    test::waitTask(keep->waveforms->loadVoiceWaveform(
        *PlayableSource::classify(voice, true, {env.dataDir}), QStringLiteral("audio/wav")));
    test::waitTask(keep->waveforms->loadVoiceWaveform(
        *PlayableSource::classify(kFallbackVoice, false, {}), QStringLiteral("audio/mp4")));

    auto *column = new MediaColumn;
    // A day back, so that the message times, set at five-minute steps from here, are in the past.
    const qint64 base = QDateTime::currentDateTime().addDays(-1).toMSecsSinceEpoch();
    QList<ChatMessage> messages;
    int n = 0;
    for (const Item &item : items) {
        ChatMessage m;
        // The counter goes up here and is reused on the next line, so the ids pair up as m1 with
        // s1, m2 with s2.
        m.localId = QStringLiteral("m%1").arg(++n);
        m.stanzaId = QStringLiteral("s%1").arg(n);
        m.chatJid = QStringLiteral("bob@example.org");
        m.fromJid = item.outgoing ? QStringLiteral("alice@example.org") : m.chatJid;
        m.toJid = item.outgoing ? m.chatJid : QStringLiteral("alice@example.org");
        m.isOutgoing = item.outgoing;
        m.deliveryStatus = item.outgoing ? 2 : 1;
        m.timestamp = base + n * 5 * 60'000LL;
        m.body = item.caption;
        // There is no default case: a new Kind needs its own entry here, or its message would have
        // no attachment.
        switch (item.kind) {
        case Kind::Video:
            m.attachmentUrl = kThumbUrl;
            m.attachmentMime = QStringLiteral("video/mp4");
            break;
        case Kind::PlayingVideo:
            m.attachmentUrl = own;
            m.attachmentMime = QStringLiteral("video/mp4");
            break;
        case Kind::BrokenVideo:
            m.attachmentUrl = kBrokenUrl;
            m.attachmentMime = QStringLiteral("video/x-matroska");
            break;
        case Kind::Voice:
            m.attachmentUrl = voice;
            m.attachmentMime = QStringLiteral("audio/wav");
            break;
        case Kind::VoiceFallback:
            m.attachmentUrl = kFallbackVoice;
            m.attachmentMime = QStringLiteral("audio/mp4");
            break;
        }
        messages << m;
    }
    // messages runs oldest first, the index is built from a newest-first window, so every message
    // is prepended.
    QList<std::shared_ptr<const ChatMessage>> window;
    for (const ChatMessage &m : messages)
        window.prepend(std::make_shared<const ChatMessage>(m));
    const auto index = MessageIdIndex::of(window);
    for (int i = 0; i < messages.size(); ++i) {
        auto *row = new UlvoMessageRow(&keep->context, column);
        UlvoMessageRowInputs in;
        in.message = std::make_shared<const ChatMessage>(messages[i]);
        in.chatTitle = QStringLiteral("Bob");
        in.ownInitial = QStringLiteral("A");
        // The element before i is the older neighbour. The first row has none, so it always starts
        // a group.
        const bool grouped = i > 0 && messageSameGroup(messages[i - 1], messages[i]);
        in.grouped = grouped;
        in.groupStart = !grouped;
        in.showDayDivider = i == 0;
        in.isNewest = i == messages.size() - 1;
        in.messageIndex = index;
        row->setInputs(in);
        column->addRow(row);
    }
    Screen s;
    s.widget = column;
    s.keep = keep;
    const MediaKeep *k = keep.get();
    // Toggles every video except the one meant to stay under its still: the own clip starts to
    // play, and the broken one runs into its scripted failure.
    s.afterShow = [](QWidget *w) {
        for (UlvoVideoMessage *video : w->findChildren<UlvoVideoMessage *>()) {
            if (video->inputs().url != kThumbUrl)
                video->toggle();
        }
    };
    // This check also moves the scene forward, so it is meant to be called repeatedly. It returns
    // false while any video is short of its target state and true once a whole pass finds nothing
    // left to wait for.
    s.ready = [column, k, fullWindow] {
        for (UlvoVideoMessage *video : column->findChildren<UlvoVideoMessage *>()) {
            const QString url = video->inputs().url;
            if (url == kBrokenUrl && !video->failed())
                return false;
            if (url == kThumbUrl && !video->hasThumbnail())
                return false;
            if (url != kThumbUrl && url != kBrokenUrl) {
                // Has to come before the playing check: the video was paused when its popup
                // opened, so that check would keep the screen from ever being ready.
                if (fullWindow && video->popup())
                    continue;
                // The cast holds because the context's makePlayer is the FakePlayer factory.
                auto *player = static_cast<FakePlayer *>(video->player());
                if (!player || !video->playing())
                    return false;
                // Only the first pass finds a null frame, so the frame and the position are sent
                // once and not on every poll.
                if (player->frame().isNull()) {
                    player->showFrame(k->frame);
                    player->report(1.2);
                }
                // Returns false although the popup has just been opened; the next pass sees the
                // popup and lets this video through.
                if (fullWindow) {
                    video->toggle(); // the full-window view of a paused video
                    video->openPopup();
                    return false;
                }
                // Waits for the control strip to fade in completely, so that it is not drawn half
                // transparent.
                if (!fullWindow && video->stripFade() < 1.0)
                    return false;
            }
        }
        return true;
    };
    return s;
}

// One message of each Kind, on alternating sides, so both bubble directions appear.
Screen videos(const ScreenEnv &env)
{
    return mediaChat(env,
                     {{Kind::Video, false, QStringLiteral("The harbour at dusk")},
                      {Kind::PlayingVideo, true, {}},
                      {Kind::BrokenVideo, false, {}},
                      {Kind::Voice, true, {}},
                      {Kind::VoiceFallback, false, {}}},
                     false);
}

// The single video plays first and is then paused and opened by the ready check, so the popup has
// a frame to show.
Screen fullWindow(const ScreenEnv &env)
{
    return mediaChat(env, {{Kind::PlayingVideo, true, {}}}, true);
}

} // namespace

MORVEX_SCREEN("chat-media-video-voice", (QList<QSize> {{390, 1100}, {1280, 1100}}), videos);
MORVEX_SCREEN("chat-media-video-fullwindow", (QList<QSize> {{390, 844}, {1280, 800}}), fullWindow);

} // namespace morvex::screens
