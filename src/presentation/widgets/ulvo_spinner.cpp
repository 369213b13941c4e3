#include "presentation/widgets/ulvo_spinner.h"

#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_theme.h"

#include <QPainter>

#include <cmath>

namespace morvex {

UlvoSpinner::UlvoSpinner(qreal size, qreal stroke, QColor color, QWidget *parent)
    : QWidget(parent), size_(size), stroke_(stroke), color_(color)
{
    const int side = int(std::ceil(size));
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    spin_.setStartValue(0.0);
    spin_.setEndValue(1.0);
    spin_.setDuration(1000);
    spin_.setLoopCount(-1);
    connect(&spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        phase_ = v.toReal();
        update();
    });
    connect(&ThemeController::instance(), &ThemeController::colorsChanged, this,
            [this] { update(); });
}

void UlvoSpinner::setColor(const QColor &color)
{
    color_ = color;
    update();
}

void UlvoSpinner::setTrackColor(QColor (*track)(const UlvoColors &))
{
    track_ = track;
    update();
}

void UlvoSpinner::setMetrics(qreal size, qreal stroke)
{
    size_ = size;
    stroke_ = stroke;
    const int side = int(std::ceil(size));
    setFixedSize(side, side);
    update();
}

QSize UlvoSpinner::sizeHint() const
{
    const int side = int(std::ceil(size_));
    return {side, side};
}

void UlvoSpinner::paintArc(QPainter &p, const QRectF &box, qreal stroke, const QColor &color,
                           qreal phase)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, stroke);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QRectF r = box.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    // The arc breathes between a quarter and three quarters of the circle while it turns.
    const qreal span = 90 + 180 * (0.5 - 0.5 * std::cos(phase * 2 * M_PI));
    const qreal start = -phase * 360 * 2;
    p.drawArc(r, int(start * 16), int(-span * 16));
    p.restore();
}

void UlvoSpinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (track_) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(track_(UlvoContext::ulvo(this)), stroke_));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(stroke_ / 2, stroke_ / 2, size_ - stroke_, size_ - stroke_));
    }
    const QColor c = color_.isValid() ? color_ : UlvoContext::ulvo(this).accent;
    paintArc(p, QRectF(0, 0, size_, size_), stroke_, c, Motion::reduced() ? 0.3 : phase_);
}

void UlvoSpinner::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    if (!Motion::reduced())
        spin_.start();
}

void UlvoSpinner::hideEvent(QHideEvent *e)
{
    QWidget::hideEvent(e);
    spin_.stop();
}

} // namespace morvex
