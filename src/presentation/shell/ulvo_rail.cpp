/*
 * Builds and paints the navigation rail, and slides it over the layout as a drawer. A flat list of
 * entries decides what is shown; the rail turns it into widgets once and rebuilds only when the
 * demo flag changes, while other input changes just refresh the existing buttons. Clicks go back
 * through the callbacks held in the current inputs. In the drawer, one animated left edge drives
 * the geometry, and a single placement routine derives position, visibility and stacking from it
 * and the open flag.
 */
#include "presentation/shell/ulvo_rail.h"

#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_layout.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"
#include "presentation/widgets/ulvo_controls.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace morvex {

namespace {

// Divider is relative to the item: Top puts a line before its button, Bottom one after it.
struct RailItem {
    UlvoShellView view;
    enum class Divider { None, Top, Bottom } divider;
};

// The order here is the order on screen. Contacts, the theme toggle and settings are absent
// because railEntries() adds them as fixed entries below the scrolling part.
const QList<RailItem> &railItems()
{
    using D = RailItem::Divider;
    static const QList<RailItem> items {
        {UlvoShellView::messages, D::None},    {UlvoShellView::rooms, D::None},
        {UlvoShellView::mail, D::Top},         {UlvoShellView::notes, D::None},
        {UlvoShellView::calendar, D::None},    {UlvoShellView::reminders, D::Bottom},
        {UlvoShellView::agentmail, D::Bottom}, {UlvoShellView::search, D::None},
    };
    return items;
}


// Used both to measure the badge and to paint it; if the two styles differed, the digits would no
// longer fit the pill.
TextStyle badgeStyle()
{
    SansArgs a;
    a.size = 10;
    a.weight = 700;
    a.height = 1.0;
    return UlvoType::sansStyle(a);
}

// A 24 x 1 line of border with 4 px above and below.
class RailDivider : public QWidget {
public:
    explicit RailDivider(QWidget *parent) : QWidget(parent)
    {
        setFixedHeight(9);
        followTheme(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(QRectF((width() - 24) / 2.0, 4, 24, 1), UlvoContext::ulvo(this).border);
    }
};

// The drawer's backdrop: catches presses only while it is shown, and draws the shadow of the
// rail's surface (elevation 12) at the rail's current place.
class DrawerBackdrop : public QWidget {
public:
    DrawerBackdrop(QWidget *parent, std::function<QRectF()> railRect, std::function<void()> onTap)
        : QWidget(parent), railRect_(std::move(railRect)), onTap_(std::move(onTap))
    { }

protected:
    // The rail's rectangle is asked for on each paint, so the shadow follows the slide. It comes
    // in the overlay's coordinates, which match this widget's because place() gives the backdrop
    // the overlay's whole area.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), QColor::fromRgba(UlvoRailDrawerOverlay::kBackdrop));
        UlvoShadow s;
        s.color = QColor(0, 0, 0, qRound(0.54 * 255));
        s.offset = QPointF(0, 6);
        s.blurRadius = 18;
        s.spread = -4;
        UlvoPaint::paintShadow(p, railRect_(), 0, s);
    }
    void mousePressEvent(QMouseEvent *e) override
    {
        // Accepting keeps the press from travelling on to the parent widget.
        e->accept();
        if (onTap_)
            onTap_();
    }

private:
    std::function<QRectF()> railRect_;
    std::function<void()> onTap_;
};

} // namespace

// With the demo chrome the result is mark, messages, rooms, line, mail, notes, calendar,
// reminders, line, agentmail, line, search, contacts, theme toggle, settings. Everything marked as
// scrolling must stay in one run before the first fixed button, because UlvoRail::rebuild() closes
// the scroll area when it meets that button or the theme toggle.
QList<RailEntry> railEntries(bool showDemoChrome)
{
    QList<RailEntry> out;
    if (showDemoChrome)
        out.append({RailEntry::Kind::Mark, UlvoShellView::messages, false});
    for (const RailItem &item : railItems()) {
        // Skipping the item also skips its divider, so no line is left without its button.
        if (!showDemoChrome && isDemoChrome(item.view))
            continue;
        if (item.divider == RailItem::Divider::Top)
            out.append({RailEntry::Kind::Divider, item.view, true});
        out.append({RailEntry::Kind::Button, item.view, true});
        if (item.divider == RailItem::Divider::Bottom)
            out.append({RailEntry::Kind::Divider, item.view, true});
    }
    if (showDemoChrome)
        out.append({RailEntry::Kind::Button, UlvoShellView::contacts, false});
    out.append({RailEntry::Kind::ThemeToggle, UlvoShellView::messages, false});
    out.append({RailEntry::Kind::Button, UlvoShellView::settings, false});
    return out;
}

// A view without an entry in the map counts as 0, which the button shows as no badge.
qint64 railBadgeFor(const UlvoRailInputs &inputs, UlvoShellView view)
{
    if (view == UlvoShellView::messages)
        return inputs.messagesBadge;
    if (view == UlvoShellView::contacts)
        return inputs.contactsBadge;
    return inputs.badges.value(view, 0);
}

// --- UlvoRailIconButton -------------------------------------------------------------------------

UlvoRailIconButton::UlvoRailIconButton(const QString &icon, const QString &label, QWidget *parent)
    : QAbstractButton(parent), icon_(icon), label_(label)
{
    setToolTip(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    // A click on the rail leaves the keyboard focus where it was, for instance in a text field,
    // and Tab passes the button by.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setFixedSize(sizeHint());
    followTheme(this);
}

void UlvoRailIconButton::setIcon(const QString &icon)
{
    if (icon_ != icon) {
        icon_ = icon;
        update();
    }
}

// The tooltip and the accessible name carry the same text and have to change together with the
// label.
void UlvoRailIconButton::setLabel(const QString &label)
{
    if (label_ != label) {
        label_ = label;
        setToolTip(label);
        setAccessibleName(label);
    }
}

void UlvoRailIconButton::setActive(bool active)
{
    if (active_ != active) {
        active_ = active;
        update();
    }
}

void UlvoRailIconButton::setBadge(qint64 badge)
{
    if (badge_ != badge) {
        badge_ = badge;
        update();
    }
}

// The square plus the room the badge needs: 36 + 2 * 4 = 44 wide and 4 + 36 = 40 high. The
// overhang is on both sides so that the square stays centred in the rail.
QSize UlvoRailIconButton::sizeHint() const
{
    return QSize(kSquare + 2 * kOverhang, kTopGap + kSquare);
}

QRectF UlvoRailIconButton::squareRect() const
{
    return QRectF(kOverhang, kTopGap, kSquare, kSquare);
}

// Digits 5 px wide give 13, which is raised to 16 so that the pill is never narrower than it is
// high; digits 13.2 px wide give 14 + 8 = 22.
qreal UlvoRailIconButton::badgeWidth(qint64 count)
{
    return std::max<qreal>(16, std::ceil(UlvoText::lineWidth(badgeText(count), badgeStyle())) + 8);
}

// The right edge is fixed and a longer count grows to the left. The square spans 4 to 40 both
// ways, so a 16 px badge runs from x = 28 to 44 and from y = 0 to 16, touching the widget's top
// right corner without being clipped.
QRectF UlvoRailIconButton::badgeRect() const
{
    if (badge_ <= 0)
        return {};
    const QRectF sq = squareRect();
    const qreal w = badgeWidth(badge_);
    return QRectF(sq.right() + kOverhang - w, sq.top() - kOverhang, w, 16);
}

void UlvoRailIconButton::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    const bool dark = UlvoContext::isDark(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF sq = squareRect();
    QPainterPath shape;
    shape.addRoundedRect(sq, 8, 8);
    // Active wins over hover, so hovering the current view does not change its fill. The pressed
    // tint is painted over whichever fill is there.
    if (active_)
        p.fillPath(shape, c.rowSelected);
    else if (hovered_)
        p.fillPath(shape, c.rowHover);
    if (isDown())
        p.fillPath(shape, c.hoverTint);
    // Light theme only. A 1 px pen straddles its path, so the rectangle moves in by half a pixel
    // and the radius drops from 8 to 7.5; the outline then lies just inside the fill's edge.
    if (active_ && !dark) {
        p.setPen(QPen(QColor::fromRgba(0x26589008), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(sq.adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
    }
    QColor iconColor;
    if (active_)
        iconColor = dark ? c.accent : c.railActive;
    else if (hovered_)
        iconColor = dark ? c.accentSoft : c.text;
    else
        iconColor = c.textSecondary;
    const QRectF iconRect(sq.center().x() - 9, sq.center().y() - 9, 18, 18);
    UlvoIcons::paint(p, iconRect, icon_, iconColor, 1.75);

    // Two pills make one badge: the outer one in the rail's colour reads as a 2 px gap between the
    // badge and the square under it, the inner one is 12 px high and carries the colour. The
    // number is centred in the outer pill, which shares its centre with the inner.
    if (badge_ > 0) {
        const QRectF pill = badgeRect();
        QPainterPath outer;
        outer.addRoundedRect(pill, 8, 8);
        p.fillPath(outer, c.rail);
        QPainterPath inner;
        inner.addRoundedRect(pill.adjusted(2, 2, -2, -2), 6, 6);
        p.fillPath(inner, c.danger);
        const TextStyle st = badgeStyle();
        p.setFont(st.font());
        p.setPen(Qt::white);
        p.drawText(pill, Qt::AlignCenter, badgeText(badge_));
    }
}

// Hover is tracked here because the fill and the icon colour depend on it; a repaint is asked for
// only when the state really changes.
void UlvoRailIconButton::enterEvent(QEnterEvent *e)
{
    if (!hovered_) {
        hovered_ = true;
        update();
    }
    QAbstractButton::enterEvent(e);
}

void UlvoRailIconButton::leaveEvent(QEvent *e)
{
    if (hovered_) {
        hovered_ = false;
        update();
    }
    QAbstractButton::leaveEvent(e);
}

// --- UlvoWorkspaceMark --------------------------------------------------------------------------

UlvoWorkspaceMark::UlvoWorkspaceMark(QWidget *parent) : QWidget(parent)
{
    setFixedSize(36, 36);
    setToolTip(AppLocalizations::of(this).shell_workspaceMark());
}

void UlvoWorkspaceMark::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 26 px disc sits 5 px in from each side of the 36 px widget. The gradient is centred
    // towards the upper left, with a radius of 0.85 * 26 = 22.1, to give a lit ball.
    const QRectF circle(5, 5, 26, 26);
    QRadialGradient g(alignmentPoint(circle, -0.3, -0.36), 0.85 * circle.width());
    g.setColorAt(0, QColor::fromRgba(0xFFC8FF98));
    g.setColorAt(0.52, QColor::fromRgba(0xFF00CC00));
    g.setColorAt(1, QColor::fromRgba(0xFF008800));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(circle);
    SansArgs a;
    a.size = 10;
    a.weight = 700;
    a.height = 1.0;
    p.setFont(UlvoType::sansStyle(a).font());
    p.setPen(Qt::white);
    p.drawText(circle, Qt::AlignCenter, QStringLiteral("Morvex").left(2));
}

// --- UlvoRail -----------------------------------------------------------------------------------

UlvoRail::UlvoRail(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_StyledBackground, false);
    outer_ = new QVBoxLayout(this);
    outer_->setContentsMargins(0, 0, 1, 0); // the right-most column is the border line
    outer_->setSpacing(0);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    followTheme(this);
}

QSize UlvoRail::sizeHint() const
{
    return QSize(int(std::ceil(railWidth())), 400);
}

// Widens the rail by the inset and pushes the content right by the same amount. With 20.4 the
// margin rounds to 20 and the width goes up to 73, so 52 px remain between the margin and the
// border line.
void UlvoRail::setLeftInset(qreal inset)
{
    // Both sides are shifted by 1 because qFuzzyCompare is unreliable when one value is 0, which
    // is the inset's starting value.
    if (qFuzzyCompare(leftInset_ + 1, inset + 1))
        return;
    leftInset_ = inset;
    outer_->setContentsMargins(int(std::round(inset)), 0, 1, 0);
    setFixedWidth(int(std::ceil(railWidth())));
    updateGeometry();
}

// The comparison has to come before inputs_ is overwritten, and the assignment before rebuild(),
// which reads the new flag. Keeping the widgets on ordinary changes preserves the scroll position
// and the hover state.
void UlvoRail::setInputs(const UlvoRailInputs &inputs)
{
    const bool structure = !built_ || inputs.showDemoChrome != inputs_.showDemoChrome;
    inputs_ = inputs;
    if (structure)
        rebuild();
    else
        refresh();
}

// Null before the first setInputs() and for a view that has no button in the current entries. The
// pointer should not be kept, since a rebuild replaces the buttons.
UlvoRailIconButton *UlvoRail::buttonFor(UlvoShellView view) const
{
    return buttons_.value(view, nullptr);
}

void UlvoRail::rebuild()
{
    built_ = true;
    setFixedWidth(int(std::ceil(railWidth())));
    // Deleting a layout item does not delete its widget, so both are disposed of. The widgets go
    // through deleteLater() because a rebuild may be set off by a click on one of them, whose
    // signal is still being delivered. The scroll area takes its content with it.
    while (QLayoutItem *item = outer_->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    // These pointers would otherwise refer to widgets already on their way out; mark_ clears
    // itself only once the deletion has actually run.
    buttons_.clear();
    themeToggle_ = nullptr;
    mark_ = nullptr;
    shown_ = railEntries(inputs_.showDemoChrome);

    const ScreenMetrics m = ScreenMetrics::of(this);
    const AppLocalizations &t = AppLocalizations::of(this);
    outer_->addSpacing(int(std::round(UlvoLayout::railTopInset(m))));

    // The scrolling column is filled first and put into the scroll area later, when the first
    // fixed button turns up. A non-null middle means that this has not happened yet.
    auto *middle = new QWidget;
    auto *middleCol = new QVBoxLayout(middle);
    middleCol->setContentsMargins(0, 0, 0, 0);
    middleCol->setSpacing(0);
    auto *scroll =
        ulvoClearScrollArea(nullptr, {.translucent = true, .bars = UlvoScrollBehavior {true}});

    auto addButton = [&](QVBoxLayout *col, UlvoShellView view) {
        auto *b = new UlvoRailIconButton(railIcon(view), railLabel(t, view));
        // The callback is looked up at the time of the click, so a refresh that brings a new onGo
        // needs no reconnecting.
        connect(b, &QAbstractButton::clicked, this, [this, view] {
            if (inputs_.onGo)
                inputs_.onGo(view);
        });
        buttons_.insert(view, b);
        col->addWidget(b, 0, Qt::AlignHCenter);
    };

    for (const RailEntry &e : shown_) {
        QVBoxLayout *col = e.scrolls ? middleCol : outer_;
        switch (e.kind) {
        case RailEntry::Kind::Mark: {
            auto *mark = new UlvoWorkspaceMark;
            mark_ = mark;
            outer_->addWidget(mark, 0, Qt::AlignHCenter);
            outer_->addSpacing(8);
            break;
        }
        case RailEntry::Kind::Divider:
            col->addWidget(new RailDivider(nullptr));
            break;
        case RailEntry::Kind::Button:
            // With the demo chrome, contacts is the first fixed button and closes the scrolling
            // part here. The stretch keeps the items at the top when there is room to spare, and
            // the scroll area's stretch factor of 1 pushes the fixed buttons to the bottom.
            if (!e.scrolls && middle) {
                // The scrolling part ends before the first fixed button.
                middleCol->addStretch(1);
                scroll->setWidget(middle);
                middle->setAutoFillBackground(false); // setWidget turns it on
                outer_->addWidget(scroll, 1);
                middle = nullptr;
            }
            addButton(col, e.view);
            break;
        case RailEntry::Kind::ThemeToggle: {
            // Without the demo chrome no fixed button comes before the toggle, so the scrolling
            // part is closed here instead. Otherwise middle is already null and this is skipped.
            if (middle) {
                middleCol->addStretch(1);
                scroll->setWidget(middle);
                middle->setAutoFillBackground(false); // setWidget turns it on
                outer_->addWidget(scroll, 1);
                middle = nullptr;
            }
            themeToggle_ = new UlvoRailIconButton({}, {});
            connect(themeToggle_, &QAbstractButton::clicked, this, [this] {
                if (inputs_.onToggleTheme)
                    inputs_.onToggleTheme();
            });
            outer_->addWidget(themeToggle_, 0, Qt::AlignHCenter);
            break;
        }
        }
    }
    outer_->addSpacing(int(std::round(UlvoLayout::railBottomInset(m))));
    // New buttons start inactive and without badges, and the toggle has neither icon nor label
    // yet; refresh() fills these in.
    refresh();
}

// Brings the existing widgets in line with inputs_ without touching the layout. The labels are
// read again each time, which is what makes a language change take effect.
void UlvoRail::refresh()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    for (auto it = buttons_.begin(); it != buttons_.end(); ++it) {
        it.value()->setActive(it.key() == inputs_.view);
        it.value()->setBadge(railBadgeFor(inputs_, it.key()));
        it.value()->setLabel(railLabel(t, it.key()));
    }
    // Icon and label name the mode a click leads to, not the current one: in the dark theme a sun
    // and the light mode text.
    if (themeToggle_) {
        themeToggle_->setIcon(inputs_.dark ? QStringLiteral("sun") : QStringLiteral("moon"));
        themeToggle_->setLabel(inputs_.dark ? t.shell_lightMode() : t.shell_darkMode());
        themeToggle_->setActive(false);
        themeToggle_->setBadge(0);
    }
    if (mark_)
        mark_->setToolTip(t.shell_workspaceMark());
}

void UlvoRail::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    QPainter p(this);
    p.fillRect(QRect(0, 0, width() - 1, height()), c.rail);
    p.fillRect(QRect(width() - 1, 0, 1, height()), c.border);
}

// The entries do not depend on the language, so new texts are enough and no rebuild is needed.
void UlvoRail::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::LanguageChange && built_)
        refresh();
    QWidget::changeEvent(e);
}

// --- UlvoRailDrawerOverlay ----------------------------------------------------------------------

UlvoRailDrawerOverlay::UlvoRailDrawerOverlay(QWidget *parent) : QWidget(parent)
{
    // The first callback reads surface_ when the backdrop paints, not here, so it may be created
    // before the surface. The second looks up onClose_ at the press, so setOnClose() can be called
    // at any time.
    backdrop_ = new DrawerBackdrop(
        this, [this] { return QRectF(surface_->geometry()); },
        [this] {
            if (onClose_)
                onClose_();
        });
    backdrop_->hide();
    surface_ = new QWidget(this);
    slide_ = new QVariantAnimation(this);
    slide_->setDuration(kSlideMs);
    slide_->setEasingCurve(Motion::easeOut());
    connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        left_ = v.toReal();
        place();
    });
    // Starts closed. With no rail yet this is -(0 + 52 + 8) = -60.
    left_ = drawerLeft(false);
}

void UlvoRailDrawerOverlay::setChild(QWidget *child)
{
    if (child_ == child)
        return;
    child_ = child;
    if (child_) {
        child_->setParent(this);
        child_->show();
        // New children are stacked on top, so the layout is sent below the backdrop and the
        // surface.
        child_->lower();
    }
    place();
}

void UlvoRailDrawerOverlay::setRail(UlvoRail *rail)
{
    if (rail_ == rail)
        return;
    rail_ = rail;
    if (rail_) {
        rail_->setParent(surface_);
        rail_->show();
    }
    // The closed position depends on the rail's width and is worked out again for the new rail.
    // During a slide the animation owns left_, and setting it here would make the drawer jump.
    if (slide_->state() != QAbstractAnimation::Running)
        left_ = drawerLeft(open_);
    place();
}

// Closed means a full rail width plus 8 px to the left of the window: -60 without an inset, -80
// with an inset of 20.
qreal UlvoRailDrawerOverlay::drawerLeft(bool open) const
{
    if (open)
        return 0;
    const qreal inset = rail_ ? rail_->railWidth() - UlvoRail::kWidth : 0;
    return -(inset + UlvoRail::kWidth + 8);
}

// The backdrop appears or vanishes at once, so the layout takes presses again as soon as closing
// begins; only the surface slides.
void UlvoRailDrawerOverlay::setOpen(bool open)
{
    if (open_ == open)
        return;
    open_ = open;
    backdrop_->setVisible(open_);
    // The slide starts from wherever the drawer is now, so reversing it midway causes no jump:
    // reopened at -20, it runs from -20 to 0.
    slide_->stop();
    // The platform's reduced-motion request does not shorten this slide.
    slide_->setStartValue(left_);
    slide_->setEndValue(drawerLeft(open_));
    slide_->start();
    place();
}

void UlvoRailDrawerOverlay::resizeEvent(QResizeEvent *)
{
    place();
}

// Called on every animation step, resize and change of child or rail, so it must work from left_
// and open_ alone. The stacking from bottom to top is the layout, the backdrop, the surface.
void UlvoRailDrawerOverlay::place()
{
    if (child_)
        child_->setGeometry(rect());
    backdrop_->setGeometry(rect());
    if (open_)
        backdrop_->raise();
    // Rounded up like the rail's own fixed width, so the surface does not cut off its border line.
    // At rest without an inset, left_ is -60 and the limit below is -52 - 8 + 0.5 = -59.5, so the
    // surface is hidden; at -30 on the way out it still shows.
    const int railW = rail_ ? int(std::ceil(rail_->railWidth())) : UlvoRail::kWidth;
    surface_->setGeometry(int(std::round(left_)), 0, railW, height());
    if (open_)
        backdrop_->update();
    if (rail_)
        rail_->setGeometry(0, 0, railW, height());
    // Fully outside the window while closed, so that it never takes a press.
    surface_->setVisible(left_ > -railW - 8 + 0.5 || open_);
    // Must come after the backdrop was raised, or the backdrop would cover the rail and take its
    // presses.
    surface_->raise();
}

} // namespace morvex
