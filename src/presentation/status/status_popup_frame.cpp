#include "presentation/status/status_popup_frame.h"

#include "presentation/status/status_popup_drawing.h"
#include "presentation/status/status_popup_route.h"
#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"
#include "presentation/widgets/ulvo_controls.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace morvex {

using namespace statusparts;

QMarginsF statusPopupShadowMargins()
{
    QList<UlvoShadow> all = UlvoStatusPopupChrome::shadows(true);
    all.append(UlvoStatusPopupChrome::shadows(false));
    const QMarginsF m = UlvoPaint::shadowReach(all);
    return QMarginsF(std::ceil(m.left()), std::ceil(m.top()), std::ceil(m.right()),
                     std::ceil(m.bottom()));
}

// ---- UlvoStatusPopupChrome ----

UlvoStatusPopupChrome::UlvoStatusPopupChrome(QWidget *child, bool noScroll, QWidget *parent)
    : QWidget(parent), child_(child), noScroll_(noScroll)
{
    auto *layout = new QVBoxLayout(this);
    const QMarginsF m = statusPopupShadowMargins();
    layout->setSpacing(0);
    if (noScroll_) {
        layout->setContentsMargins((m + QMarginsF(8, 8, 8, 8)).toMargins());
        if (child)
            layout->addWidget(child);
    } else {
        // The inner margin scrolls with the column.
        layout->setContentsMargins((m + QMarginsF(1, 1, 1, 1)).toMargins());
        auto *inner = new QWidget;
        inner->setAttribute(Qt::WA_TranslucentBackground);
        auto *innerLayout = new QVBoxLayout(inner);
        innerLayout->setContentsMargins(7, 7, 7, 7);
        innerLayout->setSpacing(0);
        if (child)
            innerLayout->addWidget(child);
        scroll_ = ulvoClearScrollArea(
            this, {.translucent = true, .clearSheet = true, .bars = UlvoScrollBehavior {}});
        ulvoSetClearWidget(scroll_, inner);
        layout->addWidget(scroll_);
    }
    followTheme(this);
}

QList<UlvoShadow> UlvoStatusPopupChrome::shadows(bool dark)
{
    if (dark)
        return {UlvoShadow {withAlpha(Qt::black, 0.6), QPointF(0, 8), 24, 0}};
    return {UlvoShadow {QColor::fromRgba(0x24405A46), QPointF(0, 4), 14, 0},
            UlvoShadow {withAlpha(QColor::fromRgba(0xFFA8D4CC), 0.55), QPointF(0, 0), 0, 1}};
}

QRectF UlvoStatusPopupChrome::cardRect() const
{
    const QMarginsF m = statusPopupShadowMargins();
    return QRectF(rect()).adjusted(m.left(), m.top(), -m.right(), -m.bottom());
}

QSize UlvoStatusPopupChrome::sizeHint() const
{
    const QMarginsF m = statusPopupShadowMargins();
    const QSize c = child_ ? child_->sizeHint() : QSize();
    return QSizeF(c.width() + 16 + m.left() + m.right(), c.height() + 16 + m.top() + m.bottom())
        .toSize();
}

QSize UlvoStatusPopupChrome::minimumSizeHint() const
{
    if (noScroll_)
        return sizeHint();
    const QMarginsF m = statusPopupShadowMargins();
    return QSizeF(16 + m.left() + m.right(), 60 + m.top() + m.bottom()).toSize();
}

void UlvoStatusPopupChrome::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    if (scroll_ && child_) {
        // Only the room beyond the column scrolls; the bar shows when it does.
        const int w = scroll_->width() - 14;
        const int need =
            child_->hasHeightForWidth() ? child_->heightForWidth(w) : child_->sizeHint().height();
        const bool over = need + 14 > scroll_->height();
        scroll_->setVerticalScrollBarPolicy(over ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    }
}

void UlvoStatusPopupChrome::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    UlvoPaint::paintBox(p, cardRect(),
                        {c.panel, c.border, 1, 12, shadows(UlvoContext::isDark(this))});
}

// ---- UlvoStatusPopupHead ----

namespace {

class HeadCloseButton : public InkButton {
public:
    explicit HeadCloseButton(QWidget *parent) : InkButton(parent)
    {
        setFixedSize(26, 18);
        setToolTip({});
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (isDown()) {
            p.setPen(Qt::NoPen);
            p.setBrush(c.hoverTint);
            p.drawRoundedRect(QRectF(rect()), 6, 6);
        }
        UlvoIcons::paint(p, QRectF(6, 2, 14, 14), QStringLiteral("x"), c.textSecondary, 1.5);
    }
};

TextStyle headTitleStyle(const UlvoColors &c)
{
    return UlvoType::sansStyle(
        {.color = c.textSecondary, .letterSpacing = 0.4, .size = 11, .weight = 700});
}

} // namespace

UlvoStatusPopupHead::UlvoStatusPopupHead(const QString &title, std::function<void()> onClose,
                                         QWidget *parent)
    : QWidget(parent), title_(title), close_(new HeadCloseButton(this))
{
    setAccessibleName(title);
    close_->setAccessibleName(QStringLiteral("Close"));
    if (onClose)
        connect(close_, &QAbstractButton::clicked, this, [onClose] { onClose(); });
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 0, 8);
    row->setSpacing(0);
    row->addStretch(1);
    row->addWidget(close_, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    followTheme(this);
}

QSize UlvoStatusPopupHead::sizeHint() const
{
    const qreal line = headTitleStyle(UlvoContext::ulvo(this)).lineHeightPx();
    return QSizeF(120, std::max<qreal>(line, 18) + 10).toSize();
}

void UlvoStatusPopupHead::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRectF area(4, 2, width() - 4 - close_->width(), height() - 10);
    paintElided(p, area, title_, headTitleStyle(UlvoContext::ulvo(this)),
                Qt::AlignLeft | Qt::AlignVCenter);
}

void closeUlvoStatusPopup(QWidget *w)
{
    if (StatusPopupRoute *route = StatusPopupRoute::of(w))
        route->close();
}

} // namespace morvex
