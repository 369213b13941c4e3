/*
 * Draws the application's glossy buttons, round orbs, bevelled sections, logo and step card by
 * hand through UlvoPaint and UlvoText, and sets up scroll areas with themed bars. The painted
 * controls look their palette up while painting and keep no colours of their own, apart from the
 * glyph, which is given one. Where shadows need room, sizeHint() adds a margin that the box
 * calculation takes off again, so the two must change together. The step card parses its text once
 * when built. After that cardHeight() measures and paintEvent() draws the same sequence of blocks,
 * so their gaps have to match.
 */
#include "presentation/widgets/ulvo_controls.h"

#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QScroller>
#include <QVBoxLayout>

#include <cmath>

// Q_INIT_RESOURCE declares an external function, so it must be used outside any namespace. That is
// why this helper stands before morvex opens.
static void initBrandResources()
{
    Q_INIT_RESOURCE(morvex_brand);
}

namespace morvex {

namespace {

// Repaints a widget on every palette change of a theme switch.

QRectF inset(const QRectF &r, const QMarginsF &m)
{
    // With margins 3, 2, 3, 5, a 94 x 39 rectangle becomes an 88 x 32 box at (3, 2).
    return r.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
}

// The guide's own button: 32 high, at least 88 wide, radius 8, white bold label.
class GuideButton : public QAbstractButton {
public:
    static constexpr QMarginsF margin {3, 2, 3, 5};

    GuideButton(const QString &label, QWidget *parent) : QAbstractButton(parent)
    {
        setText(label);
        setCursor(Qt::PointingHandCursor);
        followTheme(this);
    }

    QSize sizeHint() const override
    {
        const TextStyle st = labelStyle();
        // 16 px on each side of the label, but never under 88: a 40 px label gives 88, a 70 px
        // label gives 102.
        const qreal w = std::max<qreal>(88, UlvoText::lineWidth(text(), st) + 32);
        return QSizeF(w + margin.left() + margin.right(), 32 + margin.top() + margin.bottom())
            .toSize();
    }

    // Used for both measuring and painting, so the label drawn is as wide as the one sizeHint()
    // allowed for.
    static TextStyle labelStyle()
    {
        return UlvoType::sansStyle({.color = QColor(Qt::white), .size = 13, .weight = 700});
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        const QRectF box = inset(QRectF(rect()), margin);
        QList<UlvoShadow> shadows = c.glossyHighlight();
        shadows.append({argb(0x24000000), QPointF(0, -1), 0, 0});
        // This shadow is shifted 2 px down, which is why the margin is larger at the bottom (5)
        // than at the top (2).
        shadows.append({argb(0x14285A32), QPointF(0, 2), 6, 0});
        QPainter p(this);
        UlvoPaint::paintBox(p, box, {c.gradient(box), c.glossBorder, 1, 8, shadows});
        UlvoText::paint(p, box, text(), labelStyle(), Qt::AlignCenter);
    }
};

} // namespace

// ---- UlvoGlossyButton ----

UlvoGlossyButton::UlvoGlossyButton(const QString &label, std::function<void()> onTap, qreal height,
                                   QWidget *parent)
    : QAbstractButton(parent), height_(height)
{
    setText(label);
    setCursor(Qt::PointingHandCursor);
    // Calling an empty std::function throws, so without a callback nothing is connected. The
    // button can still be clicked and emits its signal.
    if (onTap)
        connect(this, &QAbstractButton::clicked, this, [onTap] { onTap(); });
    followTheme(this);
}

QList<UlvoShadow> UlvoGlossyButton::shadows(const UlvoColors &c)
{
    QList<UlvoShadow> s = c.glossyHighlight();
    s.append({argb(0x24000000), QPointF(0, -1), 0, 0});
    s.append({argb(0x38285A32), QPointF(0, 2), 6, 0});
    return s;
}

// A height above 28 enlarges the widget, not the painted box. With height 40 the inner area runs
// from y 2 to 42 and the box from 8 to 36. The rest still takes clicks, because QAbstractButton
// accepts presses on its whole rectangle.
QRectF UlvoGlossyButton::boxRect() const
{
    const QRectF inner = inset(QRectF(rect()), shadowMargin);
    // The ink box is 28 high, centred in at least 28.
    const qreal h = std::min<qreal>(28, inner.height());
    return QRectF(inner.left(), inner.center().y() - h / 2.0, inner.width(), h);
}

QSize UlvoGlossyButton::sizeHint() const
{
    // Must keep the size, weight and line height used in paintEvent(), or the label no longer fits
    // the measured width. The 28 added is 14 px per side, the same as the corner radius.
    const TextStyle st = UlvoType::sansStyle({.height = 1.0, .size = 12, .weight = 700});
    const qreal w = UlvoText::lineWidth(text(), st) + 28;
    const qreal h = std::max<qreal>(28, height_);
    return QSizeF(w + shadowMargin.left() + shadowMargin.right(),
                  h + shadowMargin.top() + shadowMargin.bottom())
        .toSize();
}

void UlvoGlossyButton::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    const QRectF box = boxRect();
    QPainter p(this);
    // Radius 14 is half of the 28 px box, which makes the ends fully round. Changing the box
    // height in boxRect() calls for a new radius here.
    UlvoPaint::paintBox(p, box, {c.gradient(box), c.glossBorder, 1, 14, shadows(c)});
    const TextStyle st =
        UlvoType::sansStyle({.color = c.heading, .height = 1.0, .size = 12, .weight = 700});
    UlvoText::paint(p, box, text(), st, Qt::AlignCenter);
}

// ---- UlvoLimeOrb ----

UlvoLimeOrb::UlvoLimeOrb(qreal size, QWidget *child, std::function<void()> onTap, bool enabled,
                         QWidget *parent)
    : QWidget(parent), size_(size), child_(child), onTap_(std::move(onTap)), enabled_(enabled)
{
    // Rounded up so that a fractional size isn't cut off: 33.5 gives 34 + 12 = 46 px. sizeHint()
    // repeats this sum.
    const int side = static_cast<int>(std::ceil(size)) + 2 * glowMargin;
    setFixedSize(side, side);
    if (child_) {
        // Reparenting makes the orb the owner of the child. child_ is a QPointer, so it turns null
        // if the child is deleted elsewhere, and the methods that use it check for that.
        child_->setParent(this);
        // Without this the child would take presses on the middle of the orb and they would not
        // reach inCircle().
        child_->setAttribute(Qt::WA_TransparentForMouseEvents);
        // A hidden widget gets its resize event only once it is shown, so the child is placed here
        // as well.
        placeChild();
    }
    if (onTap_)
        setCursor(Qt::PointingHandCursor);
    updateChildOpacity();
    followTheme(this);
}

QList<UlvoShadow> UlvoLimeOrb::orbShadows(const UlvoColors &c)
{
    return {UlvoShadow {withAlpha(c.accent, 0.35), QPointF(0, 2), 8, 0}};
}

// The flag is the orb's own and leaves QWidget::setEnabled() alone, so a disabled orb still gets
// mouse events and can swallow them.
void UlvoLimeOrb::setOrbEnabled(bool enabled)
{
    if (enabled_ == enabled)
        return;
    // Must be set before updateChildOpacity(), which reads it.
    enabled_ = enabled;
    updateChildOpacity();
    update();
}

void UlvoLimeOrb::setOnTap(std::function<void()> onTap)
{
    // An empty function is allowed: presses then pass to the base class and the cursor goes back
    // to the arrow.
    onTap_ = std::move(onTap);
    setCursor(onTap_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

QRectF UlvoLimeOrb::circleRect() const
{
    return QRectF(glowMargin, glowMargin, size_, size_);
}

QSize UlvoLimeOrb::sizeHint() const
{
    const int side = static_cast<int>(std::ceil(size_)) + 2 * glowMargin;
    return QSize(side, side);
}

void UlvoLimeOrb::placeChild()
{
    if (!child_)
        return;
    // A plain widget without a layout has an invalid size hint, so its present size is used
    // instead.
    const QSize hint = child_->sizeHint().isValid() ? child_->sizeHint() : child_->size();
    const QPointF c = circleRect().center();
    child_->setGeometry(
        QRectF(c.x() - hint.width() / 2.0, c.y() - hint.height() / 2.0, hint.width(), hint.height())
            .toRect());
}

// The child is a widget of its own, so the painter opacity set in paintEvent() doesn't reach it
// and it needs an effect to fade by the same 0.35.
void UlvoLimeOrb::updateChildOpacity()
{
    if (!child_)
        return;
    if (enabled_) {
        // Setting null also deletes the installed effect, as the child owns it. Likewise, setting
        // a new effect deletes the one before.
        child_->setGraphicsEffect(nullptr);
        return;
    }
    auto *effect = new QGraphicsOpacityEffect(child_);
    effect->setOpacity(0.35);
    child_->setGraphicsEffect(effect);
}

void UlvoLimeOrb::resizeEvent(QResizeEvent *)
{
    placeChild();
}

bool UlvoLimeOrb::inCircle(const QPointF &p) const
{
    // Tests the round shape, not the square widget. For size 40 the centre is (26, 26) and the
    // radius 20, so a press at (8, 8) is about 25.5 away and misses.
    const QPointF d = p - circleRect().center();
    return std::hypot(d.x(), d.y()) <= size_ / 2.0;
}

void UlvoLimeOrb::mousePressEvent(QMouseEvent *e)
{
    if (onTap_ && e->button() == Qt::LeftButton && inCircle(e->position())) {
        pressed_ = true;
        // Accepting the press makes this widget the mouse grabber, so the release arrives here
        // even if the pointer has left the orb.
        e->accept();
        return;
    }
    QWidget::mousePressEvent(e);
}

void UlvoLimeOrb::mouseReleaseEvent(QMouseEvent *e)
{
    // Cleared before any test, so a release outside the circle or of another button ends the press
    // and can't leave it pending for a later release.
    const bool wasPressed = pressed_;
    pressed_ = false;
    if (wasPressed && e->button() == Qt::LeftButton && inCircle(e->position())) {
        e->accept();
        // A disabled orb swallows the tap.
        if (enabled_ && onTap_)
            onTap_();
        return;
    }
    QWidget::mouseReleaseEvent(e);
}

void UlvoLimeOrb::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    const QRectF circle = circleRect();
    QPainter p(this);
    // Fades the glow together with the disc when the orb is disabled.
    p.setOpacity(paintOpacity());
    p.setRenderHint(QPainter::Antialiasing);
    UlvoPaint::paintBox(p, circle, {c.gradient(circle), QColor(), 0, size_ / 2.0, orbShadows(c)});
}

// ---- UlvoOrbGlyph ----

UlvoOrbGlyph::UlvoOrbGlyph(const QString &icon, qreal size, const QColor &color, qreal strokeWidth,
                           QWidget *parent)
    : QWidget(parent), icon_(icon), size_(size), color_(color), stroke_(strokeWidth)
{
    // Lets presses through to whatever holds the glyph.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const int side = static_cast<int>(std::ceil(size));
    setFixedSize(side, side);
}

// The shift grows with the icon: at size 20, "play" moves 2 px right, and "send" 1.6 px left and
// 1.2 px down. Other icons stay where they are.
QPointF UlvoOrbGlyph::nudge(const QString &icon, qreal size)
{
    if (icon == QLatin1String("play"))
        return QPointF(0.1 * size, 0);
    if (icon == QLatin1String("send"))
        return QPointF(-0.08 * size, 0.06 * size);
    return QPointF(0, 0);
}

QSize UlvoOrbGlyph::sizeHint() const
{
    const int side = static_cast<int>(std::ceil(size_));
    return QSize(side, side);
}

void UlvoOrbGlyph::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF r = QRectF(0, 0, size_, size_).translated(nudge(icon_, size_));
    UlvoIcons::paint(p, r, icon_, color_, stroke_);
}

// ---- UlvoSection ----

UlvoSection::UlvoSection(QWidget *child, QMarginsF padding, QMarginsF margin, QWidget *parent)
    : QWidget(parent), padding_(padding), margin_(margin), layout_(new QVBoxLayout(this))
{
    // The extra 1 px on each side keeps the content off the border that decoration() asks for. A
    // margin of 4 and a padding of 10 put the content 15 px in.
    const QMarginsF m = margin + padding + QMarginsF(1, 1, 1, 1);
    layout_->setContentsMargins(m.toMargins());
    layout_->setSpacing(0);
    // Without a child the section starts empty and can be filled through contentLayout().
    if (child)
        layout_->addWidget(child);
    followTheme(this);
}

// Both ends of the section's gradient are mixed from this tone, so a change here shifts top and
// bottom together.
QColor UlvoSection::baseTone(const UlvoColors &c)
{
    return lerpColor(c.sidebarTop, c.sidebarBottom, 0.72);
}

QColor UlvoSection::topColor(const UlvoColors &c)
{
    return lerpColor(baseTone(c), c.sectionTop, 0.92);
}

QColor UlvoSection::bottomColor(const UlvoColors &c)
{
    return lerpColor(baseTone(c), c.sectionBottom, 0.88);
}

UlvoBoxDecoration UlvoSection::decoration(const UlvoColors &c, bool dark, const QRectF &box)
{
    // The gradient runs in the coordinates of box, so a decoration suits only the box it was made
    // for and is rebuilt at each paint.
    QLinearGradient g(QPointF(box.center().x(), box.top()),
                      QPointF(box.center().x(), box.bottom()));
    g.setColorAt(0, topColor(c));
    g.setColorAt(1, bottomColor(c));
    return {g,
            c.sectionBorder,
            1,
            10,
            {UlvoShadow {withAlpha(Qt::white, dark ? 0.04 : 0.75), QPointF(0, 1), 0, 0}}};
}

QRectF UlvoSection::boxRect() const
{
    return inset(QRectF(rect()), margin_);
}

void UlvoSection::paintEvent(QPaintEvent *)
{
    const QRectF box = boxRect();
    QPainter p(this);
    UlvoPaint::paintBox(p, box,
                        decoration(UlvoContext::ulvo(this), UlvoContext::isDark(this), box));
}

// ---- UlvoScrollBehavior ----

QString UlvoScrollBehavior::styleSheet(const UlvoColors &c) const
{
    const int t = thickness();
    // The alpha is written as a fraction with three decimals, so 128 becomes 0.502. QString::arg()
    // uses a decimal point in every locale unless %L is given, which keeps the sheet valid.
    const QString thumb = QStringLiteral("rgba(%1, %2, %3, %4)")
                              .arg(c.scrollThumb.red())
                              .arg(c.scrollThumb.green())
                              .arg(c.scrollThumb.blue())
                              .arg(c.scrollThumb.alphaF(), 0, 'f', 3);
    // Each arg() call fills every place with the lowest number left, so the calls must stay in the
    // order thickness, thumb, radius. The minimum of 20 px keeps the thumb easy to grab in very
    // long content.
    return QStringLiteral(
               "QScrollBar:vertical { background: transparent; width: %1px; margin: 0; "
               "border: none; }"
               "QScrollBar:horizontal { background: transparent; height: %1px; margin: 0; "
               "border: none; }"
               "QScrollBar::handle { background: %2; border-radius: %3px; min-height: 20px; "
               "min-width: 20px; }"
               "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; "
               "background: transparent; }"
               "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
        .arg(t)
        .arg(thumb)
        .arg(thumbRadius());
}

void UlvoScrollBehavior::apply(QAbstractScrollArea *area) const
{
    // The lambda outlives this object, which may be a temporary as in ulvoScrollArea(), so it
    // holds a copy instead of this.
    const UlvoScrollBehavior self = *this;
    auto restyle = [area, self] {
        const QString css = self.styleSheet(UlvoContext::ulvo(area));
        // The sheet goes on the bars themselves, which leaves a sheet set on the area, as
        // ulvoClearScrollArea() may do, untouched.
        area->verticalScrollBar()->setStyleSheet(css);
        area->horizontalScrollBar()->setStyleSheet(css);
    };
    restyle();
    // With area as the context the connection ends when the area is destroyed. Each call of
    // apply() adds another connection, so call it once per area.
    QObject::connect(&ThemeController::instance(), &ThemeController::themeApplied, area, restyle);
    // Content can be dragged with the mouse, as with a finger.
    QScroller::grabGesture(area->viewport(), QScroller::LeftMouseButtonGesture);
}

QScrollArea *ulvoScrollArea(QWidget *child, QWidget *parent)
{
    auto *area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The area takes ownership of the child.
    if (child)
        area->setWidget(child);
    UlvoScrollBehavior {false}.apply(area);
    return area;
}

QScrollArea *ulvoClearScrollArea(QWidget *parent, UlvoClearScroll how)
{
    auto *area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(how.resizable);
    area->setHorizontalScrollBarPolicy(how.horizontal);
    area->setVerticalScrollBarPolicy(how.vertical);
    area->viewport()->setAutoFillBackground(false);
    if (how.translucent)
        area->setAttribute(Qt::WA_TranslucentBackground);
    // A sheet on the area also reaches its descendants. The type selector limits the rule to
    // scroll areas, so the rows keep their own backgrounds.
    if (how.clearSheet)
        area->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // Without bars the area gets neither themed scrollbars nor dragging with the mouse, since
    // apply() sets up both.
    if (how.bars)
        how.bars->apply(area);
    return area;
}

void ulvoSetClearWidget(QScrollArea *area, QWidget *child)
{
    // The order matters: setWidget() turns the child's background fill on, so it can only be
    // turned off afterwards. The child must not be null.
    area->setWidget(child);
    child->setAutoFillBackground(false);
}

void ulvoDropFocusOnDrag(QAbstractScrollArea *area)
{
    // Creates the viewport's scroller if there is none yet, so this can be called before or after
    // apply(). Drags are reported only once a gesture has been grabbed on the viewport.
    QScroller *scroller = QScroller::scroller(area->viewport());
    if (!scroller)
        return;
    QObject::connect(scroller, &QScroller::stateChanged, area, [](QScroller::State state) {
        // A plain tap never reaches the Dragging state, so it leaves the focus alone.
        if (state != QScroller::Dragging)
            return;
        if (auto *edit = qobject_cast<QLineEdit *>(QApplication::focusWidget()))
            edit->clearFocus();
    });
}

// ---- UlvoPhoneFloating ----

UlvoBoxDecoration UlvoPhoneFloating::decoration(const UlvoColors &c, bool dark, qreal radius)
{
    return {c.floatingFill,
            c.fieldBorder,
            1,
            radius,
            {UlvoShadow {withAlpha(Qt::black, dark ? 0.38 : 0.1), QPointF(0, 4), 18, 0}}};
}

// Reads the theme at the moment of the call, so a caller that keeps the result won't follow a
// theme switch.
UlvoBoxDecoration UlvoPhoneFloating::decoration(const QWidget *context, qreal radius)
{
    return decoration(UlvoContext::ulvo(context), UlvoContext::isDark(context), radius);
}

// ---- MorvexLogo ----

MorvexLogo::MorvexLogo(qreal size, qreal radius, QWidget *parent)
    : QWidget(parent), size_(size), radius_(radius)
{
    const int side = static_cast<int>(std::ceil(size));
    setFixedSize(side, side);
    setAccessibleName(AppLocalizations::of(this).logoSemanticLabel());
}

QImage MorvexLogo::brandImage()
{
    // A local static is initialised once even when several threads call at the same time, so the
    // resource is registered before the first load on whichever thread comes first.
    static const bool once = (initBrandResources(), true);
    Q_UNUSED(once);
    return QImage(QStringLiteral(":/morvex/brand/app_icon_512.png"));
}

QPixmap MorvexLogo::brandPixmap()
{
    // Kept for the life of the process, so the image is decoded for it only once. A failed load is
    // kept too, and paintEvent() then draws nothing. Unlike brandImage(), this belongs on the GUI
    // thread because it makes a QPixmap.
    static const QPixmap pm = QPixmap::fromImage(brandImage());
    return pm;
}

QSize MorvexLogo::sizeHint() const
{
    const int side = static_cast<int>(std::ceil(size_));
    return QSize(side, side);
}

void MorvexLogo::paintEvent(QPaintEvent *)
{
    const QPixmap pm = brandPixmap();
    if (pm.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(0, 0, size_, size_);
    QPainterPath clip;
    clip.addRoundedRect(box, radius_, radius_);
    p.setClipPath(clip);
    // Cover: scale to fill the box, centred, cropping the excess.
    const qreal scale = std::max(box.width() / pm.width(), box.height() / pm.height());
    const QSizeF drawn(pm.width() * scale, pm.height() * scale);
    const QRectF target(box.center().x() - drawn.width() / 2, box.center().y() - drawn.height() / 2,
                        drawn.width(), drawn.height());
    const qreal dpr = devicePixelRatioF();
    // Scaled to device pixels first, so the logo stays sharp on dense screens: 34 px at a ratio of
    // 2 gives a 68 px pixmap drawn into 34 logical pixels.
    const QPixmap scaled =
        pm.scaled((drawn * dpr).toSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    p.drawPixmap(target, scaled, QRectF(0, 0, scaled.width(), scaled.height()));
}

// ---- UlvoFeedbackGuide ----

namespace {

// The three guide styles serve both cardHeight() and paintEvent(), so text wraps the same way when
// measured and when drawn.
TextStyle guideTitleStyle(const UlvoColors &c)
{
    return UlvoType::sansStyle({.color = c.heading, .height = 1.2, .size = 13, .weight = 700});
}

TextStyle guideStepStyle(const UlvoColors &c)
{
    return UlvoType::sansStyle({.color = c.text, .height = 1.35, .size = 13});
}

TextStyle guideFootStyle(const UlvoColors &c)
{
    return UlvoType::sansStyle({.color = c.textSecondary, .height = 1.4, .size = 12});
}

// The step indent of 14 is the 6 px dot plus a gap of 8.
constexpr qreal kPadX = 14, kPadY = 12, kStepIndent = 14;

} // namespace

// The first non-blank line becomes the title if it has no bullet, less one trailing colon. Later
// lines become steps, bulleted or not: "To do:", "- A", "C" gives the title "To do" and the steps
// "A" and "C".
ParsedSteps UlvoFeedbackGuide::parseSteps(const QString &text)
{
    static const QStringList marks = {QStringLiteral("•"), QStringLiteral("·"), QStringLiteral("-"),
                                      QStringLiteral("–"), QStringLiteral("*")};
    ParsedSteps out;
    bool titleTaken = false;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        bool bullet = false;
        QString rest = line;
        for (const QString &m : marks) {
            // No space is needed after the mark, so "-5" becomes the step "5". Only one mark is
            // removed: "-- a" leaves "- a".
            if (line.startsWith(m)) {
                bullet = true;
                rest = line.mid(m.size()).trimmed();
                break;
            }
        }
        // Once a step exists no title is taken. A bullet without text adds no step, so a title may
        // still follow it.
        if (!bullet && !titleTaken && out.steps.isEmpty()) {
            titleTaken = true;
            out.title = rest.endsWith(QLatin1Char(':')) ? rest.chopped(1) : rest;
            continue;
        }
        if (!rest.isEmpty())
            out.steps.append(rest);
    }
    return out;
}

UlvoFeedbackGuide::UlvoFeedbackGuide(const QString &text, const QString &footnote,
                                     const QString &buttonLabel, std::function<void()> onPressed,
                                     QWidget *parent)
    : QWidget(parent), parsed_(parseSteps(text)), footnote_(footnote.trimmed())
{
    // The button needs both a label and a callback. Otherwise button() returns null and no room is
    // kept for it.
    if (!buttonLabel.isEmpty() && onPressed) {
        button_ = new GuideButton(buttonLabel, this);
        connect(button_, &QAbstractButton::clicked, this, [onPressed] { onPressed(); });
    }
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The text wraps, so the height depends on the width, and layouts should ask heightForWidth()
    // for it.
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
    followTheme(this);
}

qreal UlvoFeedbackGuide::cardWidthFor(qreal width) const
{
    return std::min<qreal>(maxCardWidth, width);
}

qreal UlvoFeedbackGuide::cardHeight(qreal cardWidth) const
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    // Keeps the wrap width positive when the card is no wider than its 28 px of padding.
    const qreal cw = std::max<qreal>(1, cardWidth - 2 * kPadX);
    // From here on the gaps mirror paintEvent(). A title 16 high and two steps 18 high, with no
    // footnote, give 12 + 16 + 8 + 18 + 6 + 18 + 12 = 90.
    qreal y = kPadY;
    if (!parsed_.title.isEmpty())
        y += UlvoText::paragraphHeight(parsed_.title, guideTitleStyle(c), cw);
    if (!parsed_.steps.isEmpty()) {
        y += 8;
        for (int i = 0; i < parsed_.steps.size(); ++i) {
            if (i > 0)
                y += 6;
            y += UlvoText::paragraphHeight(parsed_.steps.at(i), guideStepStyle(c),
                                           std::max<qreal>(1, cw - kStepIndent));
        }
    }
    if (!footnote_.isEmpty())
        y += 10 + 1 + 8 + UlvoText::paragraphHeight(footnote_, guideFootStyle(c), cw);
    return y + kPadY;
}

int UlvoFeedbackGuide::heightForWidth(int width) const
{
    qreal h = cardHeight(cardWidthFor(width));
    if (button_)
        h += 12 + button_->sizeHint().height();
    // Rounded up so that fractional text heights don't cut off the last pixel row.
    return static_cast<int>(std::ceil(h));
}

QSize UlvoFeedbackGuide::sizeHint() const
{
    return QSize(maxCardWidth, heightForWidth(maxCardWidth));
}

QRectF UlvoFeedbackGuide::cardRect() const
{
    const qreal w = cardWidthFor(width());
    // Centred across the widget and flush with its top: at a width of 500 the card is 360 wide and
    // starts at x 70.
    return QRectF((width() - w) / 2.0, 0, w, cardHeight(w));
}

void UlvoFeedbackGuide::resizeEvent(QResizeEvent *)
{
    if (!button_)
        return;
    // The card's height follows from its width, so the button's place has to be worked out again
    // on every resize.
    const QRectF card = cardRect();
    const QSize hint = button_->sizeHint();
    button_->setGeometry(QRectF(card.center().x() - hint.width() / 2.0, card.bottom() + 12,
                                hint.width(), hint.height())
                             .toRect());
}

void UlvoFeedbackGuide::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    const QRectF card = cardRect();
    QPainter p(this);
    QLinearGradient g(QPointF(card.center().x(), card.top()),
                      QPointF(card.center().x(), card.bottom()));
    g.setColorAt(0, c.sectionTop);
    g.setColorAt(1, c.sectionBottom);
    // The card has no shadow, so unlike the buttons it needs no margin and may reach the widget's
    // edges.
    UlvoPaint::paintBox(p, card, {g, c.sectionBorder, 1, 8, {}});

    const qreal x = card.left() + kPadX;
    const qreal cw = card.width() - 2 * kPadX;
    qreal y = card.top() + kPadY;
    if (!parsed_.title.isEmpty())
        y += UlvoText::paint(p, QRectF(x, y, cw, 1e4), parsed_.title, guideTitleStyle(c));
    if (!parsed_.steps.isEmpty()) {
        y += 8;
        p.setRenderHint(QPainter::Antialiasing);
        for (int i = 0; i < parsed_.steps.size(); ++i) {
            if (i > 0)
                y += 6;
            p.setPen(Qt::NoPen);
            p.setBrush(c.accent);
            // Placed from the top of the step, so the dot stays beside the first line when the
            // text wraps.
            p.drawEllipse(QRectF(x, y + 5, 6, 6));
            y += UlvoText::paint(p, QRectF(x + kStepIndent, y, cw - kStepIndent, 1e4),
                                 parsed_.steps.at(i), guideStepStyle(c));
        }
    }
    if (!footnote_.isEmpty()) {
        y += 10;
        p.fillRect(QRectF(x, y, cw, 1), c.border);
        y += 1 + 8;
        UlvoText::paint(p, QRectF(x, y, cw, 1e4), footnote_, guideFootStyle(c));
    }
}

} // namespace morvex
