#include "presentation/chat/media/ulvo_media_lightbox.h"

#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_type.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace morvex {

namespace {
constexpr qreal kSwipeSpeed = 400;
constexpr qreal kTapSlop = 8;
constexpr int kInkMs = 200;
} // namespace

int lightboxStartIndex(int count, int index)
{
    return count <= 0 ? 0 : std::clamp(index, 0, count - 1);
}

int lightboxStep(int index, int count, int step)
{
    const int next = index + step;
    return next < 0 || next >= count ? index : next;
}

int lightboxSwipeStep(double velocity)
{
    if (velocity > kSwipeSpeed)
        return -1;
    if (velocity < -kSwipeSpeed)
        return 1;
    return 0;
}

UlvoMediaLightbox *UlvoMediaLightbox::show(QWidget *anchor, const QStringList &urls, int index)
{
    if (urls.isEmpty() || !anchor)
        return nullptr;
    auto *box =
        new UlvoMediaLightbox(urls, lightboxStartIndex(int(urls.size()), index), anchor->window());
    box->bindLayerOwner(box, anchor);
    box->QWidget::show();
    box->raise();
    box->setFocus(Qt::OtherFocusReason);
    return box;
}

UlvoMediaLightbox::UlvoMediaLightbox(const QStringList &urls, int index, QWidget *window)
    : QWidget(window), m_urls(urls), m_index(lightboxStartIndex(int(urls.size()), index))
{
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(AppLocalizations::of(this).lightbox_closeViewer());
    setAttribute(Qt::WA_DeleteOnClose);
    if (window) {
        setGeometry(window->rect());
        window->installEventFilter(this);
    }
    m_inkAnim.setEasingCurve(Motion::linear());
    connect(&m_inkAnim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_ink = v.toReal();
        update();
    });
    load();
}

UlvoMediaLightbox::Button UlvoMediaLightbox::buttonAt(const QPointF &pos) const
{
    if (closeRect().contains(pos))
        return Button::Close;
    if (hasPrevious() && previousRect().contains(pos))
        return Button::Previous;
    if (hasNext() && nextRect().contains(pos))
        return Button::Next;
    return Button::None;
}

void UlvoMediaLightbox::runInk(Button button, qreal to)
{
    m_inkAnim.stop();
    if (button != Button::None)
        m_inkButton = button;
    const int ms = Motion::duration(kInkMs);
    if (ms <= 0) {
        m_ink = to;
        update();
        return;
    }
    m_inkAnim.setDuration(ms);
    m_inkAnim.setStartValue(m_ink);
    m_inkAnim.setEndValue(to);
    m_inkAnim.start();
}

QString UlvoMediaLightbox::counterText() const
{
    return QString::number(m_index + 1) + QStringLiteral(" / ") + QString::number(count());
}

void UlvoMediaLightbox::load()
{
    delete m_picture;
    UlvoCachedImage::Options o;
    o.source = m_urls.value(m_index);
    o.fit = UlvoImageFit::contain;
    o.lazy = false;
    // Decoded for the area it fills, so that it stays sharp (the cap of 1280 still holds).
    o.widthHint = std::max(1.0, pictureArea().width());
    o.devicePixelRatio = devicePixelRatioF();
    m_picture = new UlvoCachedImage(std::move(o), this);
    connect(m_picture, &UlvoCachedImage::changed, this, qOverload<>(&QWidget::update));
    update();
}

void UlvoMediaLightbox::page(int step)
{
    const int next = lightboxStep(m_index, count(), step);
    if (next == m_index)
        return;
    m_index = next;
    load();
}

void UlvoMediaLightbox::close()
{
    if (closed_)
        return;
    closed_ = true;
    emit closed();
    QWidget::close();
}

QRectF UlvoMediaLightbox::closeRect() const
{
    return QRectF(width() - 12 - 40, 12, 40, 40);
}

QRectF UlvoMediaLightbox::previousRect() const
{
    return QRectF(12, height() / 2.0 - 22, 44, 44);
}

QRectF UlvoMediaLightbox::nextRect() const
{
    return QRectF(width() - 12 - 44, height() / 2.0 - 22, 44, 44);
}

QRectF UlvoMediaLightbox::pictureArea() const
{
    const qreal w = width() * 0.96;
    const qreal h = height() * 0.86;
    return QRectF((width() - w) / 2, (height() - h) / 2, w, h);
}

void UlvoMediaLightbox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(0, 0, 0, 235));

    // The picture at its aspect inside the area, corners of radius 8.
    QRectF area = pictureArea();
    const QPixmap &image = m_picture->pixmap();
    if (m_picture->state() == UlvoCachedImage::State::Failed)
        paintImageError(p, area, QColor(255, 255, 255, 150));
    if (!image.isNull()) {
        const QSizeF s = QSizeF(image.size()).scaled(area.size(), Qt::KeepAspectRatio);
        area = QRectF(area.center().x() - s.width() / 2, area.center().y() - s.height() / 2,
                      s.width(), s.height());
        QPainterPath clip;
        clip.addRoundedRect(area, 8, 8);
        p.save();
        p.setClipPath(clip);
        m_picture->paint(p, area, QColor(255, 255, 255, 10));
        p.restore();
    }

    // White at 10 %, lighter under the ink of a press.
    const auto button = [&](const QRectF &r, bool circular, Button which, const QString &icon) {
        const qreal ink = which == m_inkButton ? m_ink : 0;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, int(std::lround(255 * (0.10 + 0.14 * ink)))));
        if (circular)
            p.drawEllipse(r);
        else
            p.drawRoundedRect(r, 10, 10);
        const qreal size = circular ? 28 : 18;
        UlvoIcons::paint(p, QRectF(r.center() - QPointF(size / 2, size / 2), QSizeF(size, size)),
                         icon, Qt::white, 2);
    };
    button(closeRect(), false, Button::Close, QStringLiteral("x"));
    if (hasPrevious())
        button(previousRect(), true, Button::Previous, QStringLiteral("chevron-left"));
    if (hasNext())
        button(nextRect(), true, Button::Next, QStringLiteral("chevron-right"));
    if (count() > 1) {
        const QFont f = UlvoType::sansStyle({.size = 11, .tabular = true}).font();
        p.setFont(f);
        const QString text = counterText();
        const qreal tw = QFontMetricsF(f).horizontalAdvance(text);
        const qreal th = QFontMetricsF(f).height();
        const QRectF pill((width() - tw) / 2 - 12, height() - 16 - th - 8, tw + 24, th + 8);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 140));
        p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
        p.setPen(Qt::white);
        p.drawText(pill, Qt::AlignCenter, text);
    }
}

void UlvoMediaLightbox::keyPressEvent(QKeyEvent *e)
{
    if (e->isAutoRepeat()) {
        e->accept();
        return;
    }
    switch (e->key()) {
    case Qt::Key_Escape:
        close();
        break;
    case Qt::Key_Left:
        page(-1);
        break;
    case Qt::Key_Right:
        page(1);
        break;
    default:
        QWidget::keyPressEvent(e);
        return;
    }
    e->accept();
}

void UlvoMediaLightbox::mousePressEvent(QMouseEvent *e)
{
    m_dragStart = e->position();
    m_dragClock.start();
    e->accept();
    if (const Button b = buttonAt(e->position()); b != Button::None)
        runInk(b, 1);
}

void UlvoMediaLightbox::mouseReleaseEvent(QMouseEvent *e)
{
    const std::optional<QPointF> start = m_dragStart;
    m_dragStart.reset();
    e->accept();
    if (m_ink > 0 || m_inkAnim.state() == QAbstractAnimation::Running)
        runInk(Button::None, 0);
    if (!start)
        return;
    const QPointF pos = e->position();
    const QPointF moved = pos - *start;
    if (std::abs(moved.x()) > kTapSlop) {
        const double seconds = std::max<qint64>(1, m_dragClock.elapsed()) / 1000.0;
        page(lightboxSwipeStep(moved.x() / seconds));
        return;
    }
    if (hasPrevious() && previousRect().contains(pos))
        page(-1);
    else if (hasNext() && nextRect().contains(pos))
        page(1);
    else
        close(); // the close button, the picture and the veil all close
}

bool UlvoMediaLightbox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

} // namespace morvex
