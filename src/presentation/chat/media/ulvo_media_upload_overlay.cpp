/*
 * Dims a media bubble while its message is pending and shows the upload as a ring: an arc drawn
 * here when a fraction is known, the child spinner otherwise. A change reported by the shared
 * MediaUploadProgress and a call to setPending() both lead to refresh(), which works out the mode
 * and fraction afresh. Painting reads only those two stored values.
 */
#include "presentation/chat/media/ulvo_media_upload_overlay.h"

#include "data/services/media_upload_progress.h"
#include "presentation/widgets/ulvo_spinner.h"

#include <QPainter>

namespace morvex {

namespace {
constexpr qreal kCircle = 40;
constexpr qreal kInset = 8;
constexpr qreal kStroke = 2.2;
} // namespace

UploadRingMode uploadRingMode(bool pending, const QString &uploadKey,
                              std::optional<double> progress)
{
    if (!pending || uploadKey.isEmpty())
        return UploadRingMode::None;
    if (progress && *progress > 0 && *progress < 1)
        return UploadRingMode::Determinate;
    return UploadRingMode::Spinning;
}

UlvoMediaUploadOverlay::UlvoMediaUploadOverlay(const QString &uploadKey, bool pending,
                                               QWidget *parent)
    : QWidget(parent), key_(uploadKey), pending_(pending),
      spinner_(new UlvoSpinner(kCircle - 2 * kInset, kStroke, Qt::white, this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    spinner_->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&MediaUploadProgress::instance(), &MediaUploadProgress::changed, this,
            &UlvoMediaUploadOverlay::refresh);
    refresh();
}

void UlvoMediaUploadOverlay::setPending(bool pending)
{
    if (pending_ == pending)
        return;
    pending_ = pending;
    refresh();
}

void UlvoMediaUploadOverlay::refresh()
{
    const std::optional<double> progress = MediaUploadProgress::instance().of(key_);
    const UploadRingMode mode = uploadRingMode(pending_, key_, progress);
    // Determinate is returned only when progress holds a value, so the dereference has one to
    // read.
    const double fraction = mode == UploadRingMode::Determinate ? *progress : 0;
    spinner_->setVisible(mode == UploadRingMode::Spinning);
    // The signal is not filtered by upload here, so a change that leaves this mode and fraction as
    // they were stops before the repaint.
    if (mode == mode_ && fraction == fraction_)
        return;
    mode_ = mode;
    fraction_ = fraction;
    update();
}

void UlvoMediaUploadOverlay::resizeEvent(QResizeEvent *)
{
    // 40 - 2 * 8 = 24, the same box as the arc in paintEvent(), so the ring keeps its place when
    // the mode changes.
    const qreal side = kCircle - 2 * kInset;
    spinner_->setGeometry(
        QRectF((width() - side) / 2, (height() - side) / 2, side, side).toAlignedRect());
}

void UlvoMediaUploadOverlay::paintEvent(QPaintEvent *)
{
    if (mode_ == UploadRingMode::None)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(0, 0, 0, qRound(255 * 0.22)));
    const QRectF circle((width() - kCircle) / 2, (height() - kCircle) / 2, kCircle, kCircle);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, qRound(255 * 0.5)));
    p.drawEllipse(circle);
    if (mode_ == UploadRingMode::Determinate) {
        const QRectF ring = circle.adjusted(kInset, kInset, -kInset, -kInset);
        p.setPen(QPen(Qt::white, kStroke, Qt::SolidLine, Qt::FlatCap));
        p.setBrush(Qt::NoBrush);
        // Qt counts arcs in sixteenths of a degree, counterclockwise from three o'clock. The arc
        // therefore starts at the top and its negative span runs clockwise: a fraction of 0.25
        // gives -1440, a quarter turn.
        p.drawArc(ring, 90 * 16, -qRound(fraction_ * 360 * 16));
    }
}

} // namespace morvex
