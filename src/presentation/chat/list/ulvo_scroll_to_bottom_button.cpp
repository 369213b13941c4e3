#include "presentation/chat/list/ulvo_scroll_to_bottom_button.h"

#include "presentation/chat/list/message_list_scroll_controller.h"
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace morvex {

namespace {
TextStyle badgeStyle()
{
    SansArgs a;
    a.size = 10;
    a.height = 1.0;
    a.weight = 700;
    a.color = Qt::white;
    return UlvoType::sansStyle(a);
}
} // namespace

UlvoScrollToBottomButton::UlvoScrollToBottomButton(MessageListScrollController *scroll,
                                                   std::function<void()> onJump, QWidget *parent)
    : QWidget(parent)
    , scroll_(scroll)
    , onJump_(std::move(onJump))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    resize(sizeHint());
    anim_.setEasingCurve(Motion::easeOut());
    connect(&anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        t_ = v.toReal();
        update();
    });
    if (scroll) {
        connect(scroll, &MessageListScrollController::showJumpChanged, this,
                &UlvoScrollToBottomButton::setShown);
        connect(scroll, &MessageListScrollController::unseenChanged, this,
                &UlvoScrollToBottomButton::setUnseen);
        unseen_ = scroll->unseen();
        shown_ = scroll->showJump();
        t_ = shown_ ? 1 : 0;
        setAttribute(Qt::WA_TransparentForMouseEvents, !shown_);
    }
}

QSize UlvoScrollToBottomButton::sizeHint() const
{
    return QSize(circle + 2 * margin, circle + 2 * margin);
}

QString UlvoScrollToBottomButton::badgeText(int unseen)
{
    if (unseen < 1)
        return {};
    if (unseen >= 100)
        return QStringLiteral("99+");
    return QString::number(unseen);
}

QRectF UlvoScrollToBottomButton::badgeRect(const QString &text) const
{
    const qreal w = std::max<qreal>(18, UlvoText::lineWidth(text, badgeStyle()) + 10);
    const QRect c = circleRect();
    // Four pixels beyond the circle's top right corner.
    return QRectF(c.right() + 1 + 4 - w, c.top() - 4, w, 18);
}

void UlvoScrollToBottomButton::setShown(bool shown)
{
    if (shown_ == shown)
        return;
    shown_ = shown;
    setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
    if (!shown) {
        pressed_ = false;
        hovered_ = false;
    }
    anim_.stop();
    const int ms = Motion::duration(showMs);
    if (ms == 0) {
        t_ = shown ? 1 : 0;
        update();
        return;
    }
    anim_.setDuration(ms);
    anim_.setStartValue(t_);
    anim_.setEndValue(shown ? 1.0 : 0.0);
    anim_.start();
}

void UlvoScrollToBottomButton::setUnseen(int unseen)
{
    if (unseen_ == unseen)
        return;
    unseen_ = unseen;
    update();
}

void UlvoScrollToBottomButton::paintEvent(QPaintEvent *)
{
    if (t_ <= 0.001)
        return;
    const UlvoColors &c = UlvoContext::ulvo(this);
    const bool dark = UlvoContext::isDark(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(t_);
    const QRectF circ = circleRect();
    const QPointF centre = circ.center();
    const qreal scale = 0.6 + 0.4 * t_;
    p.translate(centre);
    p.scale(scale, scale);
    p.translate(-centre);

    const QColor fill = dark ? c.surfaceHigh : c.surface;
    UlvoPaint::paintShadow(p, circ, circle / 2.0,
                           UlvoShadow {QColor(0, 0, 0, dark ? 102 : 36), QPointF(0, 3), 10, 0});
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(circ);
    if (pressed_ || hovered_) {
        p.setBrush(withAlpha(c.accent, pressed_ ? 0.16 : 0.08));
        p.drawEllipse(circ);
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(c.border, 1));
    p.drawEllipse(circ.adjusted(0.5, 0.5, -0.5, -0.5));
    UlvoIcons::paint(p, QRectF(centre.x() - 10, centre.y() - 10, 20, 20),
                     QStringLiteral("chevron-down"), c.accent, 2.4);

    const QString text = badgeText(unseen_);
    if (!text.isEmpty()) {
        const QRectF b = badgeRect(text);
        QPainterPath pill;
        pill.addRoundedRect(b, 9, 9);
        p.setPen(QPen(fill, 1.5));
        p.setBrush(c.danger);
        p.drawPath(pill);
        UlvoText::paint(p, b, text, badgeStyle(), Qt::AlignCenter);
    }
}

void UlvoScrollToBottomButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !shown_)
        return;
    const QPointF d = event->position() - QRectF(circleRect()).center();
    if (d.x() * d.x() + d.y() * d.y() > (circle / 2.0) * (circle / 2.0))
        return;
    pressed_ = true;
    update();
}

void UlvoScrollToBottomButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (!pressed_)
        return;
    pressed_ = false;
    update();
    if (event->button() == Qt::LeftButton && shown_ && rect().contains(event->position().toPoint())
        && onJump_)
        onJump_();
}

void UlvoScrollToBottomButton::enterEvent(QEnterEvent *)
{
    hovered_ = true;
    update();
}

void UlvoScrollToBottomButton::leaveEvent(QEvent *)
{
    hovered_ = false;
    update();
}

} // namespace morvex
