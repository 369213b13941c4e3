/*
 * Holds the plain rules for a video's time text, seek target, strip and veil, and the small
 * widgets that draw the controls and report pointer input. The widgets know nothing of playback:
 * their owner pushes icon, colour, value and fade in through setters and hears back through
 * callbacks. The seek bar does not even move its own knob during a drag; it reports the place, and
 * the owner has to answer with setValue().
 */
#include "presentation/chat/media/ulvo_video_controls.h"

#include "presentation/theme/ulvo_colors.h"
#include "presentation/theme/ulvo_icons.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace morvex {

QString formatMediaTime(double seconds)
{
    // Negative times count as zero. Rounding to milliseconds comes first and the rest of the
    // second is then dropped: 59.9996 becomes 60000 ms and reads 01:00, while 59.9994 becomes
    // 59999 ms and reads 00:59.
    const qint64 ms = std::llround(std::max(0.0, seconds) * 1000);
    const qint64 total = ms / 1000;
    const qint64 h = total / 3600;
    const qint64 m = (total / 60) % 60;
    const qint64 s = total % 60;
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    if (h > 0)
        return QString::number(h) + u':' + two(m) + u':' + two(s);
    return two(m) + u':' + two(s);
}

QString videoTimeText(double position, double duration)
{
    QString text = formatMediaTime(position);
    if (duration > 0)
        text += QStringLiteral(" / ") + formatMediaTime(duration);
    return text;
}

qint64 videoSeekTargetMs(double value, double duration)
{
    // Half of a 90.5 second video gives 45250.
    return std::llround(value * duration * 1000);
}

double videoSliderValue(std::optional<double> held, double position, double duration)
{
    // The held value wins over the position, so the knob stays with the pointer while playback
    // moves on.
    if (held)
        return *held;
    // Without a length the division below has no meaning, so the bar rests at its start.
    if (duration <= 0)
        return 0;
    return std::clamp(position / duration, 0.0, 1.0);
}

bool videoStripVisible(bool hasController, bool hovering, bool playing, bool dragging)
{
    return hasController && (hovering || playing || dragging);
}

double videoVeilAlpha(bool hasController, bool hasThumbnail, bool playing)
{
    if (hasController)
        return playing ? 0.0 : 0.28;
    return hasThumbnail ? 0.22 : 1.0;
}

// --- Mini control ----------------------------------------------------------------------------

MiniControl::MiniControl(const QString &icon, std::function<void()> onTap, QColor color,
                         QWidget *parent)
    : QWidget(parent), icon_(icon), onTap_(std::move(onTap)), color_(color)
{
    setFixedSize(kSize, kSize);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_TranslucentBackground);
}

void MiniControl::setIcon(const QString &icon)
{
    if (icon == icon_)
        return;
    icon_ = icon;
    update();
}

void MiniControl::setColor(const QColor &color)
{
    if (color == color_)
        return;
    color_ = color;
    update();
}

void MiniControl::setFade(qreal fade)
{
    // qFuzzyCompare is relative to the smaller value, so nothing but 0 equals 0 and the last step
    // of a fade-out still gets through.
    if (qFuzzyCompare(fade, fade_))
        return;
    fade_ = fade;
    update();
}

void MiniControl::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(fade_);
    // White at 14 %, a little more under the pointer and while pressed (the ink).
    const qreal fill = pressed_ ? 0.30 : hovered_ ? 0.22 : 0.14;
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(Qt::white, fill));
    p.drawRoundedRect(QRectF(rect()), 6, 6);
    UlvoIcons::paint(p, QRectF((kSize - 14) / 2.0, (kSize - 14) / 2.0, 14, 14), icon_, color_, 2);
}

void MiniControl::mousePressEvent(QMouseEvent *e)
{
    // A press of another button clears the mark, so it also cancels a left press that is still
    // held.
    pressed_ = e->button() == Qt::LeftButton;
    update();
    // Accepting keeps the press from going on to the parent, where the video frame would take it
    // for a tap of its own.
    e->accept();
}

void MiniControl::mouseReleaseEvent(QMouseEvent *e)
{
    // Only a release still inside the button counts, so a press can be called off by sliding away.
    const bool tap = pressed_ && rect().contains(e->position().toPoint());
    pressed_ = false;
    update();
    e->accept();
    if (tap && onTap_)
        onTap_();
}

void MiniControl::enterEvent(QEnterEvent *)
{
    hovered_ = true;
    update();
}

void MiniControl::leaveEvent(QEvent *)
{
    hovered_ = false;
    update();
}

// --- Seek bar --------------------------------------------------------------------------------

VideoSeekBar::VideoSeekBar(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(kHeight);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void VideoSeekBar::setValue(double value)
{
    value = std::clamp(value, 0.0, 1.0);
    if (value == value_)
        return;
    value_ = value;
    update();
}

void VideoSeekBar::setColors(const QColor &active, const QColor &track)
{
    active_ = active;
    track_ = track;
    update();
}

void VideoSeekBar::setSeekEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    // Ends a drag in progress: later moves and the release find held_ empty and report nothing.
    if (!enabled)
        held_.reset();
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void VideoSeekBar::setFade(qreal fade)
{
    if (qFuzzyCompare(fade, fade_))
        return;
    fade_ = fade;
    update();
}

double VideoSeekBar::valueAt(qreal x) const
{
    // Needs a width above zero, which the callers check first. A pointer dragged past either end
    // gives 0 or 1.
    return std::clamp(x / width(), 0.0, 1.0);
}

QRectF VideoSeekBar::knobRect() const
{
    if (!enabled_)
        return {};
    // The knob is centred on the value: at 0.5 of a 200 wide bar it spans 95 to 105, with its top
    // at 2.
    return QRectF(value_ * width() - 5, (kHeight - 10) / 2.0, 10, 10);
}

void VideoSeekBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(fade_);
    const QRectF bar(0, (kHeight - 4) / 2.0, width(), 4);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(track_, enabled_ ? 0.85 : 0.35));
    p.drawRoundedRect(bar, 2, 2);
    const QRectF fill(bar.left(), bar.top(), bar.width() * value_, bar.height());
    if (fill.width() > 0) {
        p.setBrush(withAlpha(active_, enabled_ ? 1.0 : 0.40));
        p.drawRoundedRect(fill, 2, 2);
    }
    if (enabled_) {
        p.setBrush(active_);
        p.setPen(QPen(withAlpha(Qt::white, 0.9), 1.5));
        // Drawn in by half the 1.5 pen, so the outline stays within the knob's rectangle.
        p.drawEllipse(knobRect().adjusted(0.75, 0.75, -0.75, -0.75));
    }
}

void VideoSeekBar::mousePressEvent(QMouseEvent *e)
{
    e->accept();
    if (!enabled_ || e->button() != Qt::LeftButton || width() <= 0)
        return;
    held_ = valueAt(e->position().x());
    if (onChanged_)
        onChanged_(*held_);
}

void VideoSeekBar::mouseMoveEvent(QMouseEvent *e)
{
    e->accept();
    // held_ is set only by a left press on an enabled bar, so it also tells whether a drag is
    // under way.
    if (!held_ || width() <= 0)
        return;
    held_ = valueAt(e->position().x());
    if (onChanged_)
        onChanged_(*held_);
}

void VideoSeekBar::mouseReleaseEvent(QMouseEvent *e)
{
    e->accept();
    // The value is copied and held_ cleared before the callback, so held() is already false when
    // the owner handles the seek.
    const std::optional<double> last = held_;
    held_.reset();
    if (last && width() > 0 && onChangeEnd_)
        onChangeEnd_(*last);
}

// --- Play orb --------------------------------------------------------------------------------

PlayOverlay::PlayOverlay(QWidget *parent)
    : UlvoLimeOrb(52, new UlvoOrbGlyph(QStringLiteral("play"), 22, Qt::white, 2), {}, true, parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setCursor(Qt::ArrowCursor);
}

} // namespace morvex
