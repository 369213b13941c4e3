/*
 * Chooses the view for a message attachment and runs the inline audio player.
 * UlvoAttachmentPreview settles the kind in its constructor, builds one child for it and forwards
 * sizes to that child. UlvoMediaPreview owns the playback, waveform and length state; refresh()
 * turns that state into a whole Look for the pill, and the pill's tap comes back through toggle().
 * A failed open or playback ends in fail(), which replaces the pill with a file chip for good, so
 * later code must expect pill_ to be null.
 */
#include "presentation/chat/media/ulvo_attachment_preview.h"

#include "data/services/media_source.h"
#include "domain/attachment_predicates.h"
#include "presentation/chat/media/ulvo_file_attachment.h"
#include "presentation/chat/media/ulvo_video_message.h"
#include "presentation/chat/media/ulvo_video_controls.h"
#include "presentation/chat/media/voice_waveform.h"
#include "presentation/chat/message_row_context.h"
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"
#include "presentation/widgets/media_player.h"
#include "presentation/widgets/ulvo_controls.h"

#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QVariantAnimation>

#include <cmath>

namespace morvex {

AttachmentKind attachmentKindFor(const QString &url, const std::optional<QString> &mime,
                                 bool outgoing, const QStringList &ownFolders)
{
    // Comes before the type checks, so an image or video MIME type cannot give an inert source a
    // view that opens it.
    if (classifyMediaSource(url, outgoing, ownFolders) == MediaSourceKind::Inert)
        return AttachmentKind::Inert;
    if (isImageAttachment(url, mime))
        return AttachmentKind::Image;
    if (isVideoAttachment(url, mime))
        return AttachmentKind::Video;
    // The extension must end the URL: "note.OGG" matches, while "note.ogg?x=1" does not and needs
    // an audio/ MIME type.
    static const QRegularExpression audioExt(QStringLiteral("\\.(mp3|m4a|aac|ogg|opus|wav|flac)$"),
                                             QRegularExpression::CaseInsensitiveOption);
    if ((mime && mime->startsWith(QLatin1String("audio/"))) || audioExt.match(url).hasMatch())
        return AttachmentKind::Audio;
    return AttachmentKind::File;
}

QList<qreal> placeholderVoiceBars()
{
    QList<qreal> bars;
    // Steps of 7 modulo 18 give an uneven but fixed pattern: i = 0, 1, 2, 3 give 2/18, 9/18,
    // 16/18, 5/18, and i = 5 gives 19/18, which the clamp cuts to 1.
    for (int i = 0; i < 16; ++i)
        bars.append(std::clamp(((7 * i) % 18 + 2) / 18.0, 0.1, 1.0));
    return bars;
}

// --- Voice pill ------------------------------------------------------------------------------

namespace {

// Left, top, right, bottom. In a pill 48 high, the 6 above and below leave exactly the 36 of the
// orb.
constexpr QMarginsF kPillPad {6, 6, 16, 6};
constexpr qreal kOrb = 36;

// labelRect() measures with this style and paintEvent() draws with it. They must agree, because
// the bars end where the measured label begins.
TextStyle pillLabelStyle(const QColor &color)
{
    return UlvoType::sansStyle({.color = color, .size = 12, .tabular = true});
}

} // namespace

UlvoVoicePill::UlvoVoicePill(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Takes a whole look and finds out what has to move. An equal look returns early, so repeated
// refreshes cost no repaint.
void UlvoVoicePill::setLook(const Look &look)
{
    if (look_ == look)
        return;
    // Compared before look_ is overwritten, or the change to loading would be lost.
    const bool spin = look.loading && !look_.loading;
    look_ = look;
    if (spin && !spinner_) {
        auto *a = new QVariantAnimation(this);
        a->setStartValue(0.0);
        a->setEndValue(360.0);
        a->setDuration(900);
        a->setLoopCount(-1);
        connect(a, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            spinAngle_ = v.toReal();
            update();
        });
        spinner_ = a;
        // Stopping the animation also deletes it. The QPointer then becomes null by itself, where
        // a plain pointer would dangle.
        a->start(QAbstractAnimation::DeleteWhenStopped);
    } else if (!look_.loading && spinner_) {
        spinner_->stop();
    }
    // Compared with the target, not with what is shown: a new label or glyph during a motion
    // leaves that motion running instead of starting it again.
    if (QList<Bar> target = targetBars(); target != to_)
        moveBars(std::move(target));
    update();
}

// The colour is part of a bar, so progress that passes a bar gives a new target and fades the
// colour just as a new height would move.
QList<UlvoVoicePill::Bar> UlvoVoicePill::targetBars() const
{
    const int played = playedBars();
    QList<Bar> bars;
    bars.reserve(look_.bars.size());
    for (int i = 0; i < look_.bars.size(); ++i)
        bars.append({look_.bars[i], i < played ? look_.played : withAlpha(look_.unplayed, 0.75)});
    return bars;
}

UlvoVoicePill::Bar UlvoVoicePill::shownBar(int i) const
{
    const Bar &to = to_.at(i);
    if (motion_ >= 1 || i >= from_.size())
        return to;
    const Bar &from = from_.at(i);
    const qreal t = Motion::easeOut().valueForProgress(motion_);
    const auto mix = [t](qreal a, qreal b) { return a + (b - a) * t; };
    return {mix(from.height, to.height),
            QColor::fromRgbF(float(mix(from.color.redF(), to.color.redF())),
                             float(mix(from.color.greenF(), to.color.greenF())),
                             float(mix(from.color.blueF(), to.color.blueF())),
                             float(mix(from.color.alphaF(), to.color.alphaF())))};
}

// New heights or a new played share: each bar moves from where it is shown now; bars that were
// not there before appear at their place.
void UlvoVoicePill::moveBars(QList<Bar> target)
{
    // Taken before from_ and to_ change, since shownBar() reads both. This is what lets a motion
    // be redirected halfway without a jump.
    QList<Bar> shown;
    shown.reserve(to_.size());
    for (int i = 0; i < to_.size(); ++i)
        shown.append(shownBar(i));
    from_ = std::move(shown);
    to_ = std::move(target);
    const int ms = Motion::duration(kBarMotionMs);
    // The first bars have nothing to move from, and a zero duration means no motion. A motion
    // still running is stopped, or its next step would overwrite the 1 set here.
    if (ms <= 0 || from_.isEmpty()) {
        if (barMotion_)
            barMotion_->stop();
        motion_ = 1;
        return;
    }
    if (!barMotion_) {
        barMotion_ = new QVariantAnimation(this);
        barMotion_->setStartValue(0.0);
        barMotion_->setEndValue(1.0);
        connect(barMotion_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            motion_ = v.toReal();
            // Repaints just the bars; the extra pixel on each side covers antialiased edges.
            update(barsArea().toAlignedRect().adjusted(-1, -1, 1, 1));
        });
    }
    // start() does nothing on a running animation, so it has to be stopped to begin again from 0.
    barMotion_->stop();
    barMotion_->setDuration(ms);
    motion_ = 0;
    barMotion_->start();
}

int UlvoVoicePill::playedBars() const
{
    const int n = static_cast<int>(look_.bars.size());
    return static_cast<int>(std::clamp<qreal>(std::round(look_.progress * n), 0, n));
}

int UlvoVoicePill::preferredWidth(int maxWidth) const
{
    return std::min(maxWidth, kMaxWidth);
}

QSize UlvoVoicePill::sizeHint() const
{
    return QSize(kMaxWidth, kHeight);
}

QRectF UlvoVoicePill::labelRect() const
{
    // The same capped box as in paintEvent(): in a widget wider than kMaxWidth the pill stays at
    // the left and the label keeps to its edge.
    const QRectF box(0, 0, std::min(width(), kMaxWidth), kHeight);
    const TextStyle st = pillLabelStyle(look_.labelColor);
    const qreal w = std::ceil(UlvoText::lineWidth(look_.label, st));
    return QRectF(box.right() - kPillPad.right() - w, box.top() + kPillPad.top(), w,
                  kHeight - kPillPad.top() - kPillPad.bottom());
}

// The space between orb and label. In a pill 280 wide with a label 30 wide, it runs from 6 + 36 +
// 10 = 52 to 280 - 16 - 30 - 10 = 224. A long label in a narrow pill gives width 0, not a negative
// one.
QRectF UlvoVoicePill::barsArea() const
{
    const qreal left = kPillPad.left() + kOrb + 10;
    const qreal right = labelRect().left() - 10;
    return QRectF(left, kPillPad.top(), std::max<qreal>(0, right - left),
                  kHeight - kPillPad.top() - kPillPad.bottom());
}

QRectF UlvoVoicePill::barRect(int i) const
{
    const int n = static_cast<int>(to_.size());
    if (i < 0 || i >= n)
        return {};
    const QRectF area = barsArea();
    // Each bar has a gap of 2, and its width is capped at 3. In an area 172 wide, 16 bars could be
    // (172 - 32) / 16 = 8.75 wide and get 3; 100 bars leave no room and get 0, which paintEvent()
    // skips. The index check above also keeps n = 0 from the division.
    const qreal barW = std::min(std::max<qreal>(area.width() - 2 * n, 0) / n, 3.0);
    // Heights of 0 to 1 become 4 to 22, so a silent bar still shows.
    const qreal h = shownBar(i).height * 18 + 4;
    const qreal x = area.left() + i * (barW + 2) + 1;
    return QRectF(x, area.center().y() - h / 2, barW, h);
}

QColor UlvoVoicePill::barColor(int i) const
{
    return i >= 0 && i < to_.size() ? shownBar(i).color : QColor();
}

void UlvoVoicePill::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, std::min(width(), kMaxWidth), kHeight);
    UlvoPaint::paintBox(p, box, {look_.fill, look_.border, 1, 8, {}});
    const UlvoColors &c = UlvoContext::ulvo(this);
    // The orb of the play button (UlvoLimeOrb's look, drawn here: the pill takes the taps).
    const QRectF orb(kPillPad.left(), (kHeight - kOrb) / 2, kOrb, kOrb);
    for (const UlvoShadow &s : UlvoLimeOrb::orbShadows(c))
        UlvoPaint::paintShadow(p, orb, kOrb / 2, s);
    p.setPen(QPen(c.glossBorder, 1));
    p.setBrush(c.gradient(orb));
    // Inset by half the pen's width, so that the border stays inside the orb's rectangle.
    p.drawEllipse(orb.adjusted(0.5, 0.5, -0.5, -0.5));
    if (look_.loading) {
        const QRectF ring(orb.center().x() - 8, orb.center().y() - 8, 16, 16);
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, counterclockwise. The minus sign makes
        // the growing angle turn clockwise, and 270 * 16 draws three quarters of the ring.
        p.drawArc(ring.adjusted(1, 1, -1, -1), int(-spinAngle_ * 16), 270 * 16);
    } else {
        const QString icon = look_.playing ? QStringLiteral("pause") : QStringLiteral("play");
        const QPointF nudge = UlvoOrbGlyph::nudge(icon, 18);
        UlvoIcons::paint(
            p, QRectF(orb.center().x() - 9 + nudge.x(), orb.center().y() - 9 + nudge.y(), 18, 18),
            icon, Qt::white, 2);
    }
    p.setPen(Qt::NoPen);
    for (int i = 0; i < to_.size(); ++i) {
        const QRectF r = barRect(i);
        if (r.width() <= 0)
            continue;
        p.setBrush(barColor(i));
        p.drawRoundedRect(r, r.width() / 2, r.width() / 2);
    }
    UlvoText::paint(p, labelRect(), look_.label, pillLabelStyle(look_.labelColor),
                    Qt::AlignLeft | Qt::AlignVCenter);
}

void UlvoVoicePill::mousePressEvent(QMouseEvent *e)
{
    // The base class is not called, so the press stays accepted: the release comes here too and
    // the parent does not get the click.
    pressed_ = e->button() == Qt::LeftButton;
}

void UlvoVoicePill::mouseReleaseEvent(QMouseEvent *e)
{
    // A press that is dragged off the pill before the release does not count as a tap.
    const bool tap = pressed_ && rect().contains(e->position().toPoint());
    pressed_ = false;
    if (tap && onTap_)
        onTap_();
}

// --- Media preview ---------------------------------------------------------------------------

UlvoMediaPreview::UlvoMediaPreview(const QString &url, const std::optional<QString> &mime,
                                   bool outgoing, const UlvoMessageRowContext *context,
                                   QWidget *parent)
    : QWidget(parent), url_(url), mime_(mime), outgoing_(outgoing), context_(context),
      playback_(context && context->scheduler ? *context->scheduler : Scheduler::system()),
      bars_(placeholderVoiceBars())
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The source goes to the player in openAndPlay(), after a tap. Without a context there is no
    // cache and the factory is empty.
    player_ = std::make_unique<LazyMkPlayer>(MediaPlayerOptions {},
                                             context ? context->mediaCache : nullptr,
                                             context ? context->makePlayer : MediaPlayerFactory());
    // A waveform already at hand shows at once (a voice message scrolled back into view).
    if (context && context->waveforms) {
        if (const auto source = PlayableSource::classify(url, outgoing, context->ownMediaFolders)) {
            if (const auto bars = context->waveforms->cached(*source)) {
                bars_ = *bars;
                // Makes ensureWaveform() return at once, as the real bars are already here.
                waveformRequested_ = true;
            }
            // 0 stands for an unknown length throughout this class.
            knownDuration_ = context->waveforms->knownDuration(*source).value_or(0);
        }
    }
    pill_ = new UlvoVoicePill(this);
    pill_->setOnTap([this] { toggle(); });
    refresh();
    if (knownDuration_ <= 0)
        tasks_.spawn("[UlvoMediaPreview] duration", readDuration());
}

UlvoMediaPreview::~UlvoMediaPreview()
{
    // The follower is stopped before the player it follows is disposed of; fail() keeps the same
    // order.
    playback_.stop();
    player_->dispose();
}

MediaPlayer *UlvoMediaPreview::player() const
{
    return player_->player();
}

int UlvoMediaPreview::preferredWidth(int maxWidth) const
{
    // The cast holds because fail() is the one place that sets chip_, and it creates this type.
    if (chip_)
        return static_cast<UlvoFileAttachmentChip *>(chip_)->preferredWidth(maxWidth);
    return pill_->preferredWidth(maxWidth);
}

QSize UlvoMediaPreview::sizeHint() const
{
    return QSize(preferredWidth(UlvoVoicePill::kMaxWidth),
                 chip_ ? UlvoFileAttachmentChip::kHeight : UlvoVoicePill::kHeight);
}

void UlvoMediaPreview::resizeEvent(QResizeEvent *)
{
    if (pill_)
        pill_->setGeometry(rect());
    if (chip_)
        chip_->setGeometry(rect());
}

// Builds the look from the current state. After fail() there is no pill, and the call does
// nothing.
void UlvoMediaPreview::refresh()
{
    if (!pill_)
        return;
    const UlvoColors &c = UlvoContext::ulvo(this);
    UlvoVoicePill::Look look;
    look.loading = loading_;
    const double duration = playback_.duration();
    // A length from the player replaces the one known so far and is remembered for other previews
    // of this source. The comparison keeps position updates from storing it again.
    if (duration > 0 && duration != knownDuration_) {
        knownDuration_ = duration;
        if (context_ && context_->waveforms) {
            if (const auto source =
                    PlayableSource::classify(url_, outgoing_, context_->ownMediaFolders))
                context_->waveforms->rememberDuration(*source, duration);
        }
    }
    // Uses the player's own length, not knownDuration_: before the player reports one, the label
    // may show a time while no bar is played. At 15 of 60 seconds this is 0.25, or 4 of 16 bars.
    look.progress = duration > 0 ? std::clamp(playback_.position() / duration, 0.0, 1.0) : 0.0;
    look.label = knownDuration_ > 0 ? formatMediaTime(knownDuration_) : QStringLiteral("--:--");
    look.bars = bars_;
    look.played = c.accent;
    look.fill = c.surfaceLow;
    look.border = c.border;
    look.unplayed = c.track;
    look.labelColor = c.textMuted;
    look.playing = playback_.playing();
    pill_->setLook(look);
    // Sent even when the look stayed the same, so listeners also run on position updates.
    emit stateChanged();
}

void UlvoMediaPreview::toggle()
{
    // loading_ keeps a second tap from starting another open while the first is under way; after a
    // failure the player is already disposed of.
    if (loading_ || failed_)
        return;
    MediaPlayer *p = player_->player();
    // Resuming after a pause takes the same way as the first play, through open().
    if (!p || !p->isPlaying()) {
        tasks_.spawn("[UlvoMediaPreview] play", openAndPlay());
        return;
    }
    p->pause();
}

QCoro::Task<void> UlvoMediaPreview::openAndPlay()
{
    // The coroutine runs up to its first wait inside toggle(), so the flag is set before another
    // tap can arrive.
    loading_ = true;
    refresh();
    // A task of its own, so that sound does not wait for the waveform.
    tasks_.spawn("[UlvoMediaPreview] waveform", ensureWaveform());
    const QStringList folders = context_ ? context_->ownMediaFolders : QStringList();
    const auto source = PlayableSource::classify(url_, outgoing_, folders);
    bool ok = false;
    MediaPlayer *player = nullptr;
    if (source) {
        try {
            player = co_await guarded(tasks_, player_->open(*source));
            ok = player != nullptr;
        } catch (const std::exception &) {
            ok = false;
        }
    }
    if (ok)
        playback_.follow(
            player, this, [this] { refresh(); }, [this] { fail(); });
    else
        fail();
    // After fail() the pill is gone and this refresh() does nothing, but the flag still has to be
    // cleared.
    loading_ = false;
    refresh();
}

QCoro::Task<void> UlvoMediaPreview::ensureWaveform()
{
    if (waveformRequested_ || !context_ || !context_->waveforms)
        co_return;
    // Set before the wait, so a second play during the load does not start another one. It stays
    // set after an empty result, which leaves the placeholder bars in place.
    waveformRequested_ = true;
    const auto source = PlayableSource::classify(url_, outgoing_, context_->ownMediaFolders);
    if (!source)
        co_return;
    VoiceWaveformLoader *waveforms = context_->waveforms;
    QList<qreal> bars = co_await guarded(tasks_, waveforms->loadVoiceWaveform(*source, mime_));
    if (bars.isEmpty())
        co_return;
    bars_ = bars;
    // Asks the loader again, as it may know the length after the load; a length already known is
    // kept.
    if (knownDuration_ <= 0)
        knownDuration_ = waveforms->knownDuration(*source).value_or(0);
    refresh();
}

QCoro::Task<void> UlvoMediaPreview::readDuration()
{
    if (!context_ || !context_->waveforms)
        co_return;
    const auto source = PlayableSource::classify(url_, outgoing_, context_->ownMediaFolders);
    if (!source)
        co_return;
    const std::optional<double> seconds =
        co_await guarded(tasks_, context_->waveforms->probeDuration(*source));
    // The player or the waveform load may have set the length during the wait, and that one wins.
    if (!seconds || knownDuration_ > 0)
        co_return;
    knownDuration_ = *seconds;
    refresh();
}

// Can be reached from a failed open and from the follower; the first call does the work and the
// flag turns away the rest.
void UlvoMediaPreview::fail()
{
    if (failed_)
        return;
    failed_ = true;
    playback_.stop();
    player_->dispose();
    playback_.setPlaying(false);
    // The file can still be opened from its chip, drawn as incoming.
    std::function<void()> open;
    if (context_ && context_->openAttachmentUrl) {
        const auto opener = context_->openAttachmentUrl;
        // Captures copies, so the handler depends on neither this widget nor the context.
        open = [opener, url = url_, mime = mime_, outgoing = outgoing_] {
            opener(url, mime, outgoing);
        };
    }
    chip_ = new UlvoFileAttachmentChip(url_, mime_, std::move(open), false, this);
    chip_->setGeometry(rect());
    // A child added to a widget that is already visible stays hidden until it is shown. The
    // geometry is set by hand for a similar reason: no resize event need follow.
    chip_->show();
    // Not deleted at once, because a source that cannot be classified fails while the pill's own
    // tap handler is still running.
    pill_->deleteLater();
    pill_ = nullptr;
    updateGeometry();
    emit stateChanged();
}

// --- Attachment preview ----------------------------------------------------------------------

namespace {

// onOpen and the caption are left out: the video view gets neither from here.
UlvoVideoMessage::Inputs videoInputs(const UlvoAttachmentPreview::Inputs &in)
{
    return {in.url, in.mime, in.outgoing, in.pending, in.uploadKey};
}

} // namespace

UlvoAttachmentPreview::UlvoAttachmentPreview(Inputs inputs, const UlvoMessageRowContext *context,
                                             QWidget *parent)
    : QWidget(parent), inputs_(std::move(inputs)), context_(context)
{
    setAttribute(Qt::WA_TranslucentBackground);
    const QStringList folders = context ? context->ownMediaFolders : QStringList();
    kind_ = attachmentKindFor(inputs_.url, inputs_.mime, inputs_.outgoing, folders);
    switch (kind_) {
    case AttachmentKind::Audio:
        content_ = new UlvoMediaPreview(inputs_.url, inputs_.mime, inputs_.outgoing, context, this);
        break;
    case AttachmentKind::Inert:
        // A peer's attachment that is neither http(s) nor ours: shown, never opened.
        content_ =
            new UlvoFileAttachmentChip(inputs_.url, inputs_.mime, {}, inputs_.outgoing, this);
        break;
    case AttachmentKind::Video:
        content_ = new UlvoVideoMessage(videoInputs(inputs_), context, this);
        break;
    case AttachmentKind::Image:
    case AttachmentKind::File:
        // Message rows draw pictures as albums; a picture that reaches here is opened outside.
        content_ = new UlvoFileAttachmentChip(inputs_.url, inputs_.mime, inputs_.onOpen,
                                              inputs_.outgoing, this);
        break;
    }
    // The size hint may differ now, as after a pill became a chip, so the layout is told before
    // the row is.
    const auto changed = [this] {
        updateGeometry();
        emit contentChanged();
    };
    if (auto *preview = qobject_cast<UlvoMediaPreview *>(content_))
        connect(preview, &UlvoMediaPreview::stateChanged, this, changed);
    if (auto *video = qobject_cast<UlvoVideoMessage *>(content_))
        connect(video, &UlvoVideoMessage::stateChanged, this, changed);
}

UlvoVideoMessage *UlvoAttachmentPreview::video() const
{
    return qobject_cast<UlvoVideoMessage *>(content_);
}

// Both the present view and the new inputs must be a video. On false nothing has changed, since
// inputs_ is replaced after both checks.
bool UlvoAttachmentPreview::updateInPlace(const Inputs &inputs)
{
    UlvoVideoMessage *bubble = video();
    if (!bubble)
        return false;
    const QStringList folders = context_ ? context_->ownMediaFolders : QStringList();
    if (attachmentKindFor(inputs.url, inputs.mime, inputs.outgoing, folders) !=
        AttachmentKind::Video)
        return false;
    inputs_ = inputs;
    bubble->setInputs(videoInputs(inputs_));
    return true;
}

int UlvoAttachmentPreview::preferredWidth(int maxWidth) const
{
    if (auto *chip = qobject_cast<UlvoFileAttachmentChip *>(content_))
        return chip->preferredWidth(maxWidth);
    if (auto *bubble = video())
        return bubble->preferredWidth(maxWidth);
    if (auto *media = qobject_cast<UlvoMediaPreview *>(content_))
        return media->preferredWidth(maxWidth);
    return maxWidth;
}

// Just the video's height depends on the width; pill and chip report a fixed one through their
// size hint.
int UlvoAttachmentPreview::heightForWidth(int width) const
{
    if (auto *bubble = video())
        return bubble->heightForWidth(width);
    return content_ ? content_->sizeHint().height() : 0;
}

void UlvoAttachmentPreview::setCaptionStrip(qreal height)
{
    if (UlvoVideoMessage *bubble = video())
        bubble->setCaptionStrip(height);
}

QSize UlvoAttachmentPreview::sizeHint() const
{
    return QSize(preferredWidth(400), heightForWidth(400));
}

void UlvoAttachmentPreview::resizeEvent(QResizeEvent *)
{
    if (content_)
        content_->setGeometry(rect());
}

} // namespace morvex
