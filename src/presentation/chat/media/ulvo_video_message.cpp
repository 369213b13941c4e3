/*
 * Runs a video bubble from still picture to inline playback, with a control strip, a full-window
 * popup and a file chip when playback fails. Taps spawn coroutines in tasks_ that open media_ and
 * build controller_ on its player; playback_ then follows that player and calls refresh(), which
 * passes the state on to the child widgets. Teardown keeps one order: close tasks_, stop
 * playback_, drop controller_, dispose of media_, because each may still use what comes after it.
 * loading_ and failed_ hold back further taps.
 */
#include "presentation/chat/media/ulvo_video_message.h"

#include "async/off_thread.h"
#include "data/services/remote_media_cache.h"
#include "data/services/video_thumbnails.h"
#include "presentation/chat/media/ulvo_cached_image.h"
#include "presentation/chat/media/ulvo_chat_media_frame.h"
#include "presentation/chat/media/ulvo_file_attachment.h"
#include "presentation/chat/media/ulvo_media_album.h"
#include "presentation/chat/media/ulvo_media_upload_overlay.h"
#include "presentation/chat/media/ulvo_video_controls.h"
#include "presentation/chat/media/ulvo_video_popup.h"
#include "presentation/chat/media/video_controller.h"
#include "presentation/chat/media/video_thumbnail_capture.h"
#include "presentation/chat/message_row_context.h"
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_layout.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"
#include "presentation/widgets/media_player.h"
#include "presentation/widgets/ulvo_spinner.h"

#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <cmath>

namespace morvex {

namespace {

constexpr qreal kVideoRadius = 12;
constexpr int kStripPadX = 10;
constexpr int kStripPadTop = 20;
constexpr int kStripPadBottom = 8;
// 20 + 14 + 6 + 28 + 8 = 76. layoutChildren() places the seek bar from the top and the buttons
// from the bottom, so the gap of 6 exists only in this sum.
constexpr int kStripHeight =
    kStripPadTop + VideoSeekBar::kHeight + 6 + MiniControl::kSize + kStripPadBottom;

TextStyle timeStyle()
{
    return UlvoType::sansStyle({.color = withAlpha(Qt::white, 0.92), .size = 11, .tabular = true});
}

bool isRemote(const QString &url)
{
    return url.startsWith(QLatin1String("http://")) || url.startsWith(QLatin1String("https://"));
}

// The still picture decoded at the size it is shown (cropped to fill), off the UI thread.
QImage decodeThumbnail(const QString &file, QSize target)
{
    QImageReader reader(file);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // When the size can't be read beforehand, the picture is decoded whole.
    if (size.isValid() && target.width() > 0 && target.height() > 0) {
        // The larger ratio makes the picture cover the target on both sides, and the cap at 1
        // keeps a small one from being enlarged. 1920 by 1080 for a 560 by 400 target has ratios
        // of about 0.292 and 0.370, so it is decoded at 711 by 400; paintEvent() crops the excess.
        const double scale = std::min(1.0,
                                      std::max(double(target.width()) / size.width(),
                                               double(target.height()) / size.height()));
        reader.setScaledSize(QSize(std::max(1, int(std::lround(size.width() * scale))),
                                   std::max(1, int(std::lround(size.height() * scale)))));
    }
    return reader.read();
}

} // namespace

// The strip along the bottom edge: the seek bar over a row of controls and the time, on a
// gradient from black to clear. Taps on its background go on to the frame.
class UlvoVideoMessage::Strip : public QWidget {
public:
    explicit Strip(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TranslucentBackground);
    }
    void setFade(qreal fade)
    {
        fade_ = fade;
        // The painter's opacity covers only what the strip itself draws. Child widgets paint on
        // their own, so each control must be handed the fade or it would stay solid while the
        // gradient vanishes.
        for (QObject *child : children()) {
            if (auto *c = qobject_cast<MiniControl *>(child))
                c->setFade(fade);
            else if (auto *bar = qobject_cast<VideoSeekBar *>(child))
                bar->setFade(fade);
        }
        update();
    }
    void setTimeText(const QString &text)
    {
        if (text == time_)
            return;
        time_ = text;
        // Only the text's box is repainted, since a new time changes nothing else on the strip.
        update(timeRect().toAlignedRect());
    }
    QRectF timeRect() const
    {
        const qreal top = height() - kStripPadBottom - MiniControl::kSize;
        const qreal left = kStripPadX + MiniControl::kSize + 8;
        // Room is kept for two buttons on the right even when only one is offered. On a 300 wide
        // strip the text runs from 46 to 222.
        const qreal right = width() - kStripPadX - 2 * MiniControl::kSize - 4 - 8;
        return QRectF(left, top, std::max<qreal>(0, right - left), MiniControl::kSize);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setOpacity(fade_);
        QLinearGradient g(0, height(), 0, 0);
        g.setColorAt(0, withAlpha(Qt::black, 0.72));
        g.setColorAt(1, Qt::transparent);
        p.fillRect(rect(), g);
        UlvoText::paint(p, timeRect(), time_, timeStyle(), Qt::AlignLeft | Qt::AlignVCenter);
    }

private:
    qreal fade_ = 0;
    QString time_;
};

UlvoVideoMessage::UlvoVideoMessage(Inputs inputs, const UlvoMessageRowContext *context,
                                   QWidget *parent)
    : QWidget(parent), in_(std::move(inputs)), context_(context),
      playback_(context && context->scheduler ? *context->scheduler : Scheduler::system())
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    freshPlayer();

    // In the order they lie over the frame.
    orb_ = new PlayOverlay(this);
    spinner_ = new UlvoSpinner(22, 2, Qt::white, this);
    spinner_->setAttribute(Qt::WA_TransparentForMouseEvents);
    overlay_ = new UlvoMediaUploadOverlay(in_.uploadKey, in_.pending, this);
    strip_ = new Strip(this);
    seekBar_ = new VideoSeekBar(strip_);
    seekBar_->setOnChanged([this](double v) {
        // The value goes back to the seek bar through refresh(); this is what moves the knob
        // during a drag.
        dragValue_ = v;
        refresh();
    });
    seekBar_->setOnChangeEnd([this](double v) { seekTo(v); });
    // The colour is left unset here because refresh() gives the button the theme's accent.
    playButton_ = new MiniControl(
        QStringLiteral("play"), [this] { toggle(); }, QColor(), strip_);
    enlargeButton_ = new MiniControl(
        QStringLiteral("maximize-2"), [this] { openPopup(); }, withAlpha(Qt::white, 0.9), strip_);
    externalButton_ = new MiniControl(
        QStringLiteral("external-link"), [this] { openExternal(); }, withAlpha(Qt::white, 0.9),
        strip_);
    // Opening outside needs the row's opener; without one the control is not offered.
    externalButton_->setVisible(context_ && context_->openAttachmentUrl);
    strip_->hide();
    fade_ = new QVariantAnimation(this);
    fade_->setEasingCurve(Motion::easeOut());
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        stripFade_ = v.toReal();
        strip_->setFade(stripFade_);
    });
    // This also comes at the end of a fade-in, so the target decides whether the strip is hidden.
    connect(fade_, &QVariantAnimation::finished, this, [this] {
        if (!stripTarget_)
            strip_->hide();
    });
    armThumbnailGate();
    refresh();
}

UlvoVideoMessage::~UlvoVideoMessage()
{
    // The coroutines use this object's members, so they are ended before any of those is torn
    // down.
    tasks_.close();
    playback_.stop();
    // The controller was built on the player that media_ owns, so it has to go first.
    controller_.reset();
    media_->dispose();
}

MediaPlayer *UlvoVideoMessage::player() const
{
    return media_->player();
}

VideoPopup *UlvoVideoMessage::popup() const
{
    return popup_;
}

void UlvoVideoMessage::freshPlayer()
{
    MediaPlayerOptions options;
    options.videoOutput = true;
    // This sets up the holder only. The rest of the code reads a null player() as not opened yet,
    // and opens one on the first tap.
    media_ = std::make_unique<LazyMkPlayer>(options, context_ ? context_->mediaCache : nullptr,
                                            context_ ? context_->makePlayer : MediaPlayerFactory());
}

void UlvoVideoMessage::setInputs(Inputs inputs)
{
    if (inputs == in_)
        return;
    // in_ takes the new values before anything below runs, because the coroutines and refresh()
    // read it.
    const Inputs old = std::exchange(in_, std::move(inputs));
    if (old.uploadKey != in_.uploadKey) {
        // An overlay gets its key when it is built and has no setter for it, so a new key takes a
        // new overlay.
        delete overlay_;
        overlay_ = new UlvoMediaUploadOverlay(in_.uploadKey, in_.pending, this);
        // A new child lies on top of its siblings, so it would cover the strip. It also starts
        // hidden under a parent that is already shown, hence the show() that follows.
        overlay_->stackUnder(strip_);
        overlay_->show();
    } else {
        overlay_->setPending(in_.pending);
    }
    if (old.url != in_.url) {
        // Work for the old URL ends where it waits; the uploaded file keeps its picture.
        tasks_.close();
        // The new URL's work runs in the same scope, so it must be open again before the alias is
        // spawned.
        tasks_.reopen();
        tasks_.spawn("[UlvoVideoMessage] alias", aliasThumbnail(old.url, in_.url));
        playback_.stop();
        controller_.reset();
        media_->dispose();
        freshPlayer();
        failed_ = false;
        loading_ = false;
        dragValue_.reset();
        playback_.reset();
        // The old picture stays until the new URL's arrives: it is the same video. The new one
        // is asked for once the alias is in place.
        thumbRequested_ = true;
        delete gate_.data();
        // Undoes fail(). chip_ must be null before refresh() below, which returns early while it
        // is set. The orb and spinner are set again there; the overlay is not, so it is shown
        // here.
        if (chip_) {
            delete chip_;
            chip_ = nullptr;
            thumb_ = QImage();
            overlay_->show();
            setCursor(Qt::PointingHandCursor);
        }
        updateGeometry();
    }
    refresh();
    emit stateChanged();
}

// --- Layout and paint ------------------------------------------------------------------------

bool UlvoVideoMessage::desktopFrame() const
{
    return !UlvoLayout::phoneChatInsetPanels(ScreenMetrics::of(this));
}

int UlvoVideoMessage::preferredWidth(int maxWidth) const
{
    // chip_ is given a widget only in fail(), and there it is an UlvoFileAttachmentChip, so the
    // cast holds.
    if (chip_)
        return static_cast<UlvoFileAttachmentChip *>(chip_)->preferredWidth(maxWidth);
    const double widest =
        chatMediaMaxWidth(desktopFrame(), UlvoLayout::phoneMediaMaxWidth(ScreenMetrics::of(this)));
    return std::min(maxWidth, int(widest));
}

int UlvoVideoMessage::heightForWidth(int) const
{
    if (chip_)
        return UlvoFileAttachmentChip::kHeight;
    return int(chatVideoFrameHeight(desktopFrame()));
}

QSize UlvoVideoMessage::sizeHint() const
{
    return QSize(preferredWidth(400), heightForWidth(400));
}

QRectF UlvoVideoMessage::frameRect() const
{
    return QRectF(0, 0, width(), std::min<qreal>(height(), chatVideoFrameHeight(desktopFrame())));
}

void UlvoVideoMessage::layoutChildren()
{
    const QRect frame = frameRect().toAlignedRect();
    if (chip_)
        chip_->setGeometry(rect());
    // One pixel is left on each side for the border, as with the inner rectangle in paintEvent().
    if (controller_)
        controller_->setBox(QRectF(frame).adjusted(1, 1, -1, -1));
    orb_->move(frame.center().x() - orb_->width() / 2, frame.center().y() - orb_->height() / 2);
    spinner_->setGeometry(frame.center().x() - 11, frame.center().y() - 11, 22, 22);
    overlay_->setGeometry(frame);
    // QRect::bottom() is the last row inside the rectangle, so the strip ends one row above it and
    // leaves the border free. In a frame 300 high at the top, the strip covers rows 223 to 298.
    strip_->setGeometry(frame.left() + 1, frame.bottom() - kStripHeight, frame.width() - 2,
                        kStripHeight);
    const int w = strip_->width();
    const int rowTop = kStripHeight - kStripPadBottom - MiniControl::kSize;
    seekBar_->setGeometry(kStripPadX, kStripPadTop, std::max(0, w - 2 * kStripPadX),
                          VideoSeekBar::kHeight);
    playButton_->move(kStripPadX, rowTop);
    const int external = w - kStripPadX - MiniControl::kSize;
    externalButton_->move(external, rowTop);
    // isVisibleTo() asks whether the button would show if the strip did; isVisible() would say no
    // whenever the strip is hidden. On a 300 wide strip the external button sits at 262 and the
    // enlarge button at 230, or at 262 when it is alone.
    const int enlarge =
        externalButton_->isVisibleTo(strip_) ? external - 4 - MiniControl::kSize : external;
    enlargeButton_->move(enlarge, rowTop);
}

void UlvoVideoMessage::resizeEvent(QResizeEvent *)
{
    layoutChildren();
}

void UlvoVideoMessage::paintEvent(QPaintEvent *)
{
    if (chip_)
        return;
    // No visibility gate (outside a message list): the picture is asked for when first drawn.
    if (!thumbRequested_ && gate_.isNull()) {
        // Set before the spawn, so repaints during the load don't start another one.
        thumbRequested_ = true;
        tasks_.spawn("[UlvoVideoMessage] thumbnail", loadThumb());
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const UlvoColors &c = UlvoContext::ulvo(this);
    const QRectF frame = frameRect();
    // With a caption the bubble reaches down over its strip; the frame's lower corners are
    // then square.
    const QRectF box =
        captionStrip_ > 0 ? QRectF(0, 0, width(), frame.height() + captionStrip_) : frame;
    const QRectF inner = frame.adjusted(1, 1, -1, -1);
    QPainterPath outer;
    outer.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kVideoRadius, kVideoRadius);
    if (captionStrip_ > 0) {
        p.fillPath(outer, c.panel);
        QPainterPath top;
        top.addRect(frame);
        p.fillPath(outer.intersected(top), Qt::black);
    } else {
        p.fillPath(outer, Qt::black);
    }
    p.save();
    QPainterPath clip;
    // One pixel further in with a radius one smaller, so the picture follows the inner edge of the
    // border.
    clip.addRoundedRect(box.adjusted(1, 1, -1, -1), kVideoRadius - 1, kVideoRadius - 1);
    QPainterPath innerRect;
    innerRect.addRect(inner);
    // With a caption the rounded box reaches below the frame, and the second rectangle stops the
    // picture at the frame's lower edge.
    p.setClipPath(clip.intersected(innerRect));
    if (controller_) {
        controller_->paint(p);
    } else if (!thumb_.isNull()) {
        const VideoFrameRects r = videoFrameRects(thumb_.size(), inner, VideoFit::Cover);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.drawImage(r.target, thumb_, r.source);
    }
    const double veil = veilAlpha();
    if (veil > 0)
        p.fillRect(inner, withAlpha(Qt::black, veil));
    p.restore();
    const QColor border =
        in_.outgoing ? c.mediaFrame : (UlvoContext::isDark(this) ? c.cardBorder : c.border);
    // The outline runs around frame and caption together, so the line between them is drawn
    // separately.
    if (captionStrip_ > 0)
        p.fillRect(QRectF(1, frame.bottom() - 1, width() - 2, 1), border);
    p.setPen(QPen(border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(outer);
}

void UlvoVideoMessage::setCaptionStrip(qreal height)
{
    height = std::max<qreal>(0, height);
    // Near zero qFuzzyCompare accepts only equal values. Adding 1 to both sides makes the
    // tolerance work from a height of 0 up.
    if (qFuzzyCompare(height + 1, captionStrip_ + 1))
        return;
    captionStrip_ = height;
    update();
}

// --- State -----------------------------------------------------------------------------------

bool UlvoVideoMessage::stripShown() const
{
    return videoStripVisible(bool(controller_), hovering_, playback_.playing(),
                             dragValue_.has_value());
}

double UlvoVideoMessage::veilAlpha() const
{
    return videoVeilAlpha(bool(controller_), !thumb_.isNull(), playback_.playing());
}

QString UlvoVideoMessage::timeText() const
{
    return videoTimeText(playback_.position(), playback_.duration());
}

void UlvoVideoMessage::refresh()
{
    // The chip has taken the frame's place; going on would bring the orb back over it.
    if (chip_)
        return;
    const UlvoColors &c = UlvoContext::ulvo(this);
    const bool playing = playback_.playing();
    orb_->setVisible(!playing && !loading_);
    spinner_->setVisible(loading_);
    seekBar_->setColors(c.accent, c.track);
    // A seek needs both an open video and a known length, since the target is a share of that
    // length.
    seekBar_->setSeekEnabled(controller_ && playback_.duration() > 0);
    seekBar_->setValue(videoSliderValue(dragValue_, playback_.position(), playback_.duration()));
    playButton_->setIcon(playing ? QStringLiteral("pause") : QStringLiteral("play"));
    playButton_->setColor(c.accent);
    strip_->setTimeText(timeText());
    fadeStrip(stripShown());
    update();
}

void UlvoVideoMessage::fadeStrip(bool shown)
{
    // Compared with the target, not the present opacity, so the many calls from refresh() don't
    // restart a fade that is already running.
    if (shown == stripTarget_)
        return;
    stripTarget_ = shown;
    fade_->stop();
    const int ms = Motion::duration(kStripFadeMs);
    // Shown before the fade-in starts, while a fade-out hides the strip only once it has finished.
    if (shown)
        strip_->show();
    // With no time to animate, the end state is set at once, including the hiding that the
    // finished handler would have done.
    if (ms <= 0) {
        stripFade_ = shown ? 1.0 : 0.0;
        strip_->setFade(stripFade_);
        strip_->setVisible(shown);
        return;
    }
    fade_->setStartValue(stripFade_);
    fade_->setEndValue(shown ? 1.0 : 0.0);
    // A fade turned around halfway starts from the opacity it had and takes only its share of the
    // time. With 200 ms in full, going from 0.25 to 0 takes 50 + 1 ms; the 1 keeps the duration
    // above zero.
    fade_->setDuration(int(ms * std::abs((shown ? 1.0 : 0.0) - stripFade_)) + 1);
    fade_->start();
}

void UlvoVideoMessage::enterEvent(QEnterEvent *)
{
    hovering_ = true;
    refresh();
}

void UlvoVideoMessage::leaveEvent(QEvent *)
{
    hovering_ = false;
    refresh();
}

void UlvoVideoMessage::mousePressEvent(QMouseEvent *e)
{
    pressed_ = e->button() == Qt::LeftButton && frameRect().contains(e->position());
    e->accept();
}

void UlvoVideoMessage::mouseReleaseEvent(QMouseEvent *e)
{
    const bool tap = pressed_ && frameRect().contains(e->position());
    pressed_ = false;
    e->accept();
    if (tap && !chip_)
        toggle();
}

// --- Playback --------------------------------------------------------------------------------

void UlvoVideoMessage::toggle()
{
    // loading_ keeps a second tap from starting another open while the first still waits.
    if (loading_ || failed_)
        return;
    if (media_->player() && playback_.playing()) {
        media_->player()->pause();
        return;
    }
    tasks_.spawn("[UlvoVideoMessage] play", toggleNow());
}

QCoro::Task<bool> UlvoVideoMessage::openLoading()
{
    // Raised here but lowered by the callers, so the spinner stays up while toggleNow() makes its
    // second try.
    loading_ = true;
    refresh();
    try {
        co_await guarded(tasks_, ensureOpen());
    } catch (const std::exception &) {
        // The failure becomes a result because C++ allows no co_await inside a catch block, and
        // toggleNow() has to await its retry.
        co_return false;
    }
    co_return true;
}

QCoro::Task<void> UlvoVideoMessage::toggleNow()
{
    const bool opened = co_await guarded(tasks_, openLoading());
    if (!opened)
        co_await guarded(tasks_, retryOpenFromCache());
    // If the retry failed too, fail() has already put up the chip and this refresh() does nothing.
    loading_ = false;
    refresh();
}

QCoro::Task<void> UlvoVideoMessage::ensureOpen()
{
    // This is also the way back from a pause: toggle() comes here when a player exists but is not
    // playing.
    if (MediaPlayer *existing = media_->player()) {
        existing->play();
        if (!controller_)
            makeController(existing);
        co_return;
    }
    const QStringList folders = context_ ? context_->ownMediaFolders : QStringList();
    const std::optional<PlayableSource> source =
        PlayableSource::classify(in_.url, in_.outgoing, folders);
    // Thrown so that a source that can't be classified takes the same road as a failed open: false
    // from openLoading(), then the cache.
    if (!source)
        throw MediaPlayerError("not playable");
    MediaPlayer *player = co_await guarded(tasks_, media_->open(*source));
    makeController(player);
}

QCoro::Task<void> UlvoVideoMessage::retryOpenFromCache()
{
    RemoteMediaCache *cache = context_ ? context_->mediaCache : nullptr;
    // Only an http or https URL can have a cached copy to turn to, so other sources fail right
    // away.
    if (!isRemote(in_.url) || !cache) {
        fail();
        co_return;
    }
    // The player that failed is dropped completely, and the local copy is opened in a new one.
    playback_.stop();
    controller_.reset();
    media_->dispose();
    freshPlayer();
    try {
        const QString local =
            co_await guarded(tasks_, cache->ensureLocal(in_.url, cache->automaticMaxBytes()));
        const std::optional<PlayableSource> copy = PlayableSource::fromMediaCache(local);
        // Caught just below, so a missing copy ends in fail() like a failed download or open.
        if (!copy)
            throw MediaPlayerError("no local copy");
        MediaPlayer *player = co_await guarded(tasks_, media_->open(*copy));
        makeController(player);
    } catch (const std::exception &) {
        fail();
    }
}

void UlvoVideoMessage::makeController(MediaPlayer *player)
{
    if (!controller_) {
        controller_ = std::make_unique<VideoController>(player, this, VideoFit::Cover);
        // The new controller has no box yet, and the layout gives it one.
        layoutChildren();
    }
    follow(player);
}

void UlvoVideoMessage::follow(MediaPlayer *player)
{
    // The first callback redraws the controls from playback_, the second gives the video up for
    // the chip.
    playback_.follow(
        player, this, [this] { refresh(); }, [this] { fail(); });
    refresh();
}

void UlvoVideoMessage::seekTo(double value)
{
    // The target is rounded to whole milliseconds and handed over in seconds: 0.25 of a 120 second
    // video gives 30000 ms, so 30.0.
    if (MediaPlayer *p = media_->player())
        p->seek(double(videoSeekTargetMs(value, playback_.duration())) / 1000.0);
    // Ends the drag for the bubble. While dragValue_ is set, the slider ignores the position and
    // the strip stays visible.
    dragValue_.reset();
    refresh();
}

void UlvoVideoMessage::fail()
{
    // The playback callback and the coroutines can both arrive here, but only the first call
    // builds a chip. setInputs() lifts the state when the URL changes.
    if (failed_)
        return;
    failed_ = true;
    playback_.stop();
    // The popup shows the bubble's own player, so it is closed before media_ is disposed of.
    if (popup_)
        popup_->close();
    controller_.reset();
    media_->dispose();
    playback_.setPlaying(false);
    loading_ = false;
    // The file can still be opened from its chip in the default application.
    std::function<void()> open;
    if (context_ && context_->openAttachmentUrl)
        open = [this] { openExternal(); };
    chip_ = new UlvoFileAttachmentChip(in_.url, in_.mime, std::move(open), in_.outgoing, this);
    chip_->setGeometry(rect());
    chip_->show();
    // Hidden by hand, because refresh() leaves these widgets alone from now on.
    for (QWidget *w : std::initializer_list<QWidget *> {orb_, spinner_, overlay_, strip_})
        w->hide();
    setCursor(Qt::ArrowCursor);
    // The size hints now come from the chip, so the layout has to ask for them again.
    updateGeometry();
    emit stateChanged();
}

void UlvoVideoMessage::openExternal()
{
    if (context_ && context_->openAttachmentUrl)
        context_->openAttachmentUrl(in_.url, in_.mime, in_.outgoing);
}

void UlvoVideoMessage::openPopup()
{
    if (loading_ || failed_)
        return;
    tasks_.spawn("[UlvoVideoMessage] full window", openPopupNow());
}

QCoro::Task<void> UlvoVideoMessage::openPopupNow()
{
    // The popup takes the bubble's player rather than one of its own, so that player has to be
    // opened first.
    if (!media_->player()) {
        const bool opened = co_await guarded(tasks_, openLoading());
        loading_ = false;
        // No second try from the media cache on this road.
        if (!opened) {
            fail();
            co_return;
        }
        refresh();
    }
    if (controller_ && !popup_)
        popup_ = VideoPopup::show(this, media_->player());
}

// --- Still picture ---------------------------------------------------------------------------

QCoro::Task<void> UlvoVideoMessage::aliasThumbnail(QString oldUrl, QString newUrl)
{
    // Both URLs are taken by value: the old inputs are local to setInputs() and are gone when this
    // resumes.
    co_await guarded(tasks_, VideoThumbnailService::alias(oldUrl, newUrl));
    // setInputs() had raised the flag to hold back the old gate and paintEvent(). Lowering it
    // allows one load for the new URL.
    thumbRequested_ = false;
    armThumbnailGate();
    update();
}

void UlvoVideoMessage::armThumbnailGate()
{
    delete gate_.data();
    const UlvoCachedImageView::GateFactory &gate = UlvoCachedImageView::gateFactoryForViews();
    // Without a factory gate_ stays empty, and paintEvent() asks for the picture instead.
    if (!gate)
        return;
    gate_ = gate(this, kThumbnailMargin, [this] {
        if (thumbRequested_)
            return;
        thumbRequested_ = true;
        tasks_.spawn("[UlvoVideoMessage] thumbnail", loadThumb());
    });
}

QCoro::Task<void> UlvoVideoMessage::loadThumb()
{
    const QString url = in_.url;
    const QStringList folders = context_ ? context_->ownMediaFolders : QStringList();
    const std::optional<PlayableSource> playable =
        PlayableSource::classify(url, in_.outgoing, folders);
    RemoteMediaCache *cache = context_ ? context_->mediaCache : nullptr;
    const std::optional<QString> file =
        co_await guarded(tasks_, VideoThumbnails::get(url, playable, cache));
    // With no picture and no controller the veil turns opaque, so the frame is plain black.
    if (!file) {
        thumb_ = QImage();
        update();
        co_return;
    }
    // Sized in device pixels and rounded up: a 401 wide frame at a ratio of 1.5 asks for 602.
    const qreal dpr = devicePixelRatioF();
    const QSize target(int(std::ceil(frameRect().width() * dpr)),
                       int(std::ceil(frameRect().height() * dpr)));
    // The lambda holds copies of the path and size and not this, since it runs on another thread
    // and may outlast the bubble.
    auto decode = [path = *file, target] { return decodeThumbnail(path, target); };
    const QImage image = co_await guarded(tasks_, runOffThread(std::move(decode)));
    // A file that can't be decoded leaves the picture as it was, unlike a missing file, which
    // clears it.
    if (image.isNull())
        co_return;
    thumb_ = image;
    update();
}

} // namespace morvex
