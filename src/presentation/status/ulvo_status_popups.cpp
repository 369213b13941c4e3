#include "presentation/status/ulvo_status_popups.h"

#include "presentation/i18n/app_localizations.h"
#include "presentation/status/status_popup_drawing.h"
#include "presentation/status/status_popup_route.h"
#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_layout.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"
#include "presentation/widgets/status_pictures.h"
#include "presentation/widgets/ulvo_controls.h"

#include <QEnterEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace morvex {

// ---- Placements ----

AnchoredPopupPlacement anchoredStatusPopupPlacement(qreal anchorX, qreal anchorY, qreal screenW,
                                                    qreal screenH)
{
    AnchoredPopupPlacement p;
    const qreal maxLeft = screenW - (kAnchoredStatusPopupWidth + 8);
    p.left = maxLeft >= 8 ? std::clamp(anchorX, 8.0, maxLeft) : 8.0;
    p.bottom = screenH - anchorY + 8;
    p.maxHeight = std::max(anchorY - 16, 120.0);
    return p;
}

qreal ulvoXStatusPopupWidth(const QSizeF &screen, qreal horizontalSafeArea)
{
    const qreal w = screen.width();
    const qreal shortest = std::min(screen.width(), screen.height());
    const qreal a = std::max(w - horizontalSafeArea - 24, 0.0);
    if (a <= 0)
        return 0;
    qreal b;
    if (shortest >= 840)
        b = std::min(0.42 * a, 520.0);
    else if (shortest >= 600)
        b = std::min(0.58 * a, 560.0);
    else if (w >= 600)
        b = std::min(0.64 * a, 560.0);
    else
        b = a;
    return std::clamp(b, std::min(a, 280.0), a);
}

CenteredPopupPlacement centeredStatusPopupPlacement(const QSizeF &screen, const QMarginsF &padding,
                                                    const QMarginsF &keyboardInsets,
                                                    qreal touchBottom)
{
    CenteredPopupPlacement p;
    p.width = ulvoXStatusPopupWidth(screen, padding.left() + padding.right());
    p.maxHeight = std::max(screen.height() - padding.top() - padding.bottom() -
                               keyboardInsets.top() - keyboardInsets.bottom() - 24,
                           200.0);
    p.area = QRectF(padding.left() + 12, padding.top() + 12,
                    screen.width() - padding.left() - padding.right() - 24,
                    screen.height() - padding.top() - 12 - touchBottom - 12);
    return p;
}

using namespace statusparts;

// ---- Showing ----

namespace {

QRect outerRect(const QRectF &card)
{
    return card.marginsAdded(statusPopupShadowMargins()).toAlignedRect();
}

qreal cardHeightFor(QWidget *content, qreal cardWidth)
{
    const QMarginsF m = statusPopupShadowMargins();
    const int outerW = int(std::lround(cardWidth + m.left() + m.right()));
    const int outerH = content->hasHeightForWidth() ? content->heightForWidth(outerW)
                                                    : content->sizeHint().height();
    return std::max(0.0, outerH - m.top() - m.bottom());
}

} // namespace

StatusPopupRoute *showUlvoAnchoredStatusPopup(QWidget *anchor,
                                              const std::function<QWidget *()> &builder)
{
    if (!anchor || !anchor->isVisible() || anchor->width() <= 0 || anchor->height() <= 0)
        return nullptr;
    QWidget *window = anchor->window();
    if (!window || !builder)
        return nullptr;
    QWidget *content = builder();
    if (!content)
        return nullptr;
    QPointer<QWidget> anchorRef(anchor);
    QPoint lastAnchor = anchor->mapTo(window, QPoint(0, 0));
    auto placement = [anchorRef, lastAnchor](const QSize &screen, QWidget *w) mutable {
        if (anchorRef && anchorRef->isVisible())
            lastAnchor = anchorRef->mapTo(anchorRef->window(), QPoint(0, 0));
        const AnchoredPopupPlacement pl = anchoredStatusPopupPlacement(
            lastAnchor.x(), lastAnchor.y(), screen.width(), screen.height());
        const qreal h = std::min(cardHeightFor(w, kAnchoredStatusPopupWidth), pl.maxHeight);
        const qreal bottomEdge = screen.height() - pl.bottom;
        const QRectF card(pl.left, bottomEdge - h, kAnchoredStatusPopupWidth, h);
        w->setGeometry(outerRect(card));
        return card.toAlignedRect();
    };
    StatusPopupRoute::Options o;
    o.barrier = Qt::transparent;
    o.dismissible = true;
    o.barrierLabel = AppLocalizations::of(anchor).statusHintDismiss();
    return StatusPopupRoute::open(window, content, placement, o);
}

StatusPopupRoute *showUlvoCenteredStatusPopup(QWidget *context,
                                              const std::function<QWidget *()> &builder)
{
    QWidget *window = context ? context->window() : nullptr;
    if (!window || !builder)
        return nullptr;
    QWidget *content = builder();
    if (!content)
        return nullptr;
    QPointer<QWidget> windowRef(window);
    auto placement = [windowRef](const QSize &screen, QWidget *w) {
        const ScreenMetrics m = windowRef ? ScreenMetrics::of(windowRef)
                                          : ScreenMetrics::ofSize(screen.width(), screen.height());
        const CenteredPopupPlacement pl = centeredStatusPopupPlacement(
            QSizeF(screen), m.viewPadding, QMarginsF(0, 0, 0, m.keyboardInset),
            UlvoLayout::touchBottom(m));
        if (auto *x = qobject_cast<UlvoXStatusPopup *>(w))
            x->setScreenHeight(screen.height());
        const qreal h = std::min(cardHeightFor(w, pl.width), pl.maxHeight);
        const QRectF card(pl.area.center().x() - pl.width / 2, pl.area.center().y() - h / 2,
                          pl.width, h);
        w->setGeometry(outerRect(card));
        return card.toAlignedRect();
    };
    StatusPopupRoute::Options o;
    o.barrier = withAlpha(Qt::black, 0.28);
    o.dismissible = true;
    o.barrierLabel = AppLocalizations::of(context).statusHintDismiss();
    return StatusPopupRoute::open(window, content, placement, o);
}

// ---- Standard-status menu ----

namespace {

class StdStatusRow : public InkButton {
public:
    StdStatusRow(const StandardStatus &status, const QString &label, bool selected, QWidget *parent)
        : InkButton(parent), status_(status), label_(label), selected_(selected)
    {
        setText(label);
        setAccessibleName(label);
        setCheckable(false);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    bool selected() const { return selected_; }
    const StandardStatus &status() const { return status_; }

    static TextStyle labelStyle() { return UlvoType::sansStyle({.size = 13}); }

    QSize sizeHint() const override
    {
        return QSizeF(180, 12 + std::max<qreal>(20, labelStyle().lineHeightPx())).toSize();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor fill = selected_ ? c.rowSelected : hovered() ? c.hoverTint : QColor();
        if (fill.isValid()) {
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawRoundedRect(QRectF(rect()), 8, 8);
        }
        const QRectF pic(8, (height() - 20) / 2.0, 20, 20);
        if (!paintPicture(p, pic, standardIconById(status_.id), devicePixelRatioF()))
            UlvoIcons::paint(p, pic, QStringLiteral("circle"), c.textMuted, 1.5);
        const QRectF text(36, 6, width() - 44, height() - 12);
        paintElided(p, text, label_, labelStyle().withColor(selected_ ? c.accent : c.text),
                    Qt::AlignLeft | Qt::AlignVCenter);
    }

private:
    StandardStatus status_;
    QString label_;
    bool selected_;
};

} // namespace

UlvoStdStatusPopup::UlvoStdStatusPopup(std::optional<StandardStatus> current,
                                       std::function<void(const StandardStatus &)> onSelected,
                                       QWidget *parent)
    : QWidget(parent)
{
    const AppLocalizations &t = AppLocalizations::of(this);
    auto *column = new QWidget;
    auto *col = new QVBoxLayout(column);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    head_ = new UlvoStatusPopupHead(t.statusMenuTitle().toUpper(),
                                    [this] { closeUlvoStatusPopup(this); });
    col->addWidget(head_);
    for (const StandardStatus &s : standardStatuses()) {
        const bool selected = current && current->id == s.id;
        if (selected)
            selected_ = int(rows_.size());
        auto *row = new StdStatusRow(s, stdStatusLabel(t, s.id), selected, column);
        connect(row, &QAbstractButton::clicked, this, [onSelected, s] {
            if (onSelected)
                onSelected(s);
        });
        rows_.append(row);
        col->addWidget(row);
    }
    chrome_ = new UlvoStatusPopupChrome(column, false, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(chrome_);
}

QSize UlvoStdStatusPopup::sizeHint() const
{
    return chrome_->sizeHint();
}

} // namespace morvex
