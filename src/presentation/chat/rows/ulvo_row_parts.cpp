/*
 * Draws the small parts of a chat row and works out their geometry: dividers, a round avatar, two
 * timed highlight colours and a strip of action buttons. The dividers and highlights hold no
 * state; callers pass in the painter, rectangle, colours or elapsed time. The avatar and the strip
 * are widgets that keep their own fields and repaint when the theme colours change. In the strip,
 * the config decides the list of actions, and a button's position in that list is the index shared
 * by layout, hit testing, hover fades and clicks. A completed click is handed to a callback, and
 * the strip leaves its own config unchanged.
 */
#include "presentation/chat/rows/ulvo_row_parts.h"

#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace morvex {

namespace { } // namespace

// The last dash is cut at the width: 12 gives 0-2, 5-7 and 10-12, while 11 ends with 10-11. A zero
// or negative width gives an empty list.
QList<QLineF> dottedRuleDashes(qreal width)
{
    QList<QLineF> dashes;
    for (qreal x = 0; x < width; x += 5)
        dashes.append(QLineF(x, 0, std::min(x + 2, width), 0));
    return dashes;
}

// Only the left, top and width of rect matter; its height is ignored because the rule is always 1
// px thick.
void paintDottedRule(QPainter &p, const QRectF &rect, const QColor &color)
{
    p.save();
    // Dashes are filled rectangles, so an outline from the caller's pen would make them larger
    // than 2 by 1 px.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    for (const QLineF &d : dottedRuleDashes(rect.width()))
        p.drawRect(QRectF(rect.left() + d.x1(), rect.top(), d.x2() - d.x1(), 1));
    p.restore();
}

// --- Day divider -------------------------------------------------------------------------------

namespace {

// Measuring and painting both take their style from here, so the box from labelRect() fits the
// text that is drawn. The colour does not affect the width, which is why labelRect() can pass
// black.
TextStyle dividerLabelStyle(const QColor &color)
{
    return UlvoType::sansStyle({.color = color, .size = 11});
}

} // namespace

QRectF UlvoDayDivider::labelRect(const QRectF &rect, const QString &label)
{
    const qreal textWidth = UlvoText::lineWidth(label, dividerLabelStyle(Qt::black));
    // The 16 px are 8 px of padding on each side, which paint() takes off again. A label 50.3 px
    // wide in a 400 px rect gives a 67 px box starting 166.5 px in; a label that is too long is
    // held to the rect's width.
    const qreal w = std::min(rect.width(), std::ceil(textWidth) + 16);
    return QRectF(rect.left() + (rect.width() - w) / 2, rect.top() + bandTop, w, bandHeight);
}

void UlvoDayDivider::paint(QPainter &p, const QRectF &rect, const QString &label,
                           const UlvoColors &c)
{
    const QRectF band(rect.left(), rect.top() + bandTop, rect.width(), bandHeight);
    // The rule lies 12 + 9 = 21 px below the top of rect, inside the label box that spans 12 to 28
    // px.
    paintDottedRule(p, QRectF(band.left(), band.top() + ruleOffset, band.width(), 1),
                    c.borderStrong);
    const QRectF box = labelRect(rect, label);
    // This must come after the rule and before the text: it covers the dots behind the label.
    p.fillRect(box, c.surface);
    UlvoText::paint(p, box.adjusted(8, 0, -8, 0), label, dividerLabelStyle(c.textMuted),
                    Qt::AlignCenter);
}

// --- New-messages divider ----------------------------------------------------------------------

void UlvoNewMessagesDivider::paint(QPainter &p, const QRectF &rect, const QString &text,
                                   const UlvoColors &c)
{
    const QRectF inner = rect.adjusted(16, 8, -16, -8);
    const TextStyle style = UlvoType::sansStyle({.color = c.teal, .size = 11});
    const qreal textWidth = std::min(inner.width(), std::ceil(UlvoText::lineWidth(text, style)));
    // What remains after the text and an 8 px gap on each side is split between the two rules.
    // With a 400 px rect, inner is 368 px wide, so an 80 px text leaves (368 - 80 - 16) / 2 = 136
    // px each. When the text takes all the room the result is held at 0, and no dashes are drawn.
    const qreal ruleWidth = std::max<qreal>(0, (inner.width() - textWidth - 16) / 2);
    const qreal ruleY = inner.top() + std::floor(inner.height() / 2);
    paintDottedRule(p, QRectF(inner.left(), ruleY, ruleWidth, 1), c.borderStrong);
    paintDottedRule(p, QRectF(inner.right() - ruleWidth, ruleY, ruleWidth, 1), c.borderStrong);
    UlvoText::paint(p, QRectF(inner.left() + ruleWidth + 8, inner.top(), textWidth, inner.height()),
                    text, style, Qt::AlignCenter);
}

// --- Avatar ------------------------------------------------------------------------------------

UlvoMsgAvatar::UlvoMsgAvatar(const QString &initial, bool gradient, bool savedMessages, bool group,
                             qreal size, QWidget *parent)
    : QWidget(parent), initial_(initial), gradient_(gradient), saved_(savedMessages), group_(group),
      size_(size)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    // sizeHint() reads size_, which the initialiser list has already set. A fractional size is
    // rounded up for the widget, so 27.5 gives 28 px, while paintEvent() still draws a 27.5 px
    // circle.
    setFixedSize(sizeHint());
    connect(&ThemeController::instance(), &ThemeController::colorsChanged, this,
            [this] { update(); });
}

void UlvoMsgAvatar::setInitial(const QString &initial)
{
    if (initial_ == initial)
        return;
    initial_ = initial;
    update();
}

void UlvoMsgAvatar::setFlags(bool gradient, bool savedMessages, bool group)
{
    gradient_ = gradient;
    saved_ = savedMessages;
    group_ = group;
    update();
}

QSize UlvoMsgAvatar::sizeHint() const
{
    const int s = static_cast<int>(std::ceil(size_));
    return QSize(s, s);
}

// Static, so the avatar can also be drawn without a widget; paintEvent() calls it with the
// widget's own fields. The gradient flag picks the disc's fill whichever symbol goes on top.
void UlvoMsgAvatar::paint(QPainter &p, const QRectF &circle, const QString &initial, bool gradient,
                          bool savedMessages, bool group, const UlvoColors &c)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    if (gradient)
        p.setBrush(c.gradient(circle));
    else
        p.setBrush(c.surfaceHigh);
    p.drawEllipse(circle);
    const QPointF centre = circle.center();
    // The saved-messages bookmark wins over the group sign, and the initial is drawn only when
    // neither flag is set.
    if (savedMessages) {
        UlvoIcons::paint(p, QRectF(centre.x() - 7, centre.y() - 7, 14, 14),
                         QStringLiteral("bookmark"), Qt::white, 1.75);
    } else if (group) {
        UlvoIcons::paint(p, QRectF(centre.x() - 8, centre.y() - 8, 16, 16), QStringLiteral("hash"),
                         c.textSecondary, 2);
    } else {
        const qreal size = circle.width() > 32 ? 13 : 12;
        const TextStyle style =
            UlvoType::sansStyle({.color = gradient ? c.surfaceLowest : c.textSecondary,
                                 .height = 1.0,
                                 .size = size,
                                 .weight = 600});
        UlvoText::paint(p, circle, initial, style, Qt::AlignCenter);
    }
    p.restore();
}

void UlvoMsgAvatar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRectF circle(0, 0, size_, size_);
    paint(p, circle, initial_, gradient_, saved_, group_, UlvoContext::ulvo(this));
}

// --- Highlights --------------------------------------------------------------------------------

qreal UlvoEditFlash::intensity(qreal t)
{
    // Both branches give 1 at t = 0.25, so there is no jump at the peak. For example, 0.1 gives
    // 0.4 and 0.625 gives 0.5; the clamp covers a t outside 0..1.
    const qreal v = t < 0.25 ? t / 0.25 : (1 - t) / 0.75;
    return std::clamp(v, 0.0, 1.0);
}

qreal UlvoEditFlash::timeAt(qreal elapsedMs)
{
    // Elapsed time is clamped before easing, so a late frame stays at the end of the curve.
    // intensity() takes the eased value, so the peak comes when the curve reaches 0.25, not at a
    // quarter of the elapsed time.
    const qreal linear = std::clamp(elapsedMs / durationMs, 0.0, 1.0);
    return Motion::easeOut().valueForProgress(linear);
}

QColor UlvoEditFlash::fill(const UlvoColors &c, qreal intensity)
{
    return withAlpha(c.accent, 0.22 * intensity);
}

qreal UlvoSearchSpotlight::intensity(qreal t)
{
    // Full strength up to 0.72, then a straight fall: 0.86 gives 0.14 / 0.28 = 0.5.
    const qreal v = t < 0.72 ? 1.0 : (1 - t) / 0.28;
    return std::clamp(v, 0.0, 1.0);
}

qreal UlvoSearchSpotlight::timeAt(qreal elapsedMs)
{
    // Time is linear here, unlike the edit flash: the hold lasts 1440 ms and the fade the
    // remaining 560 ms.
    return std::clamp(elapsedMs / durationMs, 0.0, 1.0);
}

QColor UlvoSearchSpotlight::fill(const UlvoColors &c, qreal intensity)
{
    return withAlpha(c.accent, 0.32 * intensity);
}

// --- Action strip ------------------------------------------------------------------------------

UlvoHoverActions::UlvoHoverActions(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    // Without tracking, move events would arrive only while a button is held, and hovering would
    // not highlight anything.
    setMouseTracking(true);
    resize(sizeHint());
    connect(&ThemeController::instance(), &ThemeController::colorsChanged, this,
            [this] { update(); });
}

UlvoHoverActions::~UlvoHoverActions() = default;

void UlvoHoverActions::setConfig(const Config &config)
{
    if (config_ == config)
        return;
    config_ = config;
    // Hover is stored as a position in actions(), and a new config can shift positions: Delete is
    // at 3 when everything is allowed but at 1 when it only follows Reply. The next mouse move
    // finds the hovered button again.
    hoverIndex_ = -1;
    hoverBlend_.fill(0);
    resize(sizeHint());
    updateGeometry();
    update();
}

void UlvoHoverActions::setOpacity(qreal opacity)
{
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (qFuzzyCompare(opacity_, opacity))
        return;
    opacity_ = opacity;
    update();
}

// The order here is the order on screen and the meaning of every button index. At most four
// entries can result, matching the size of hoverBlend_ and blendAnim_.
QList<UlvoHoverActions::Action> UlvoHoverActions::actions() const
{
    QList<Action> list {Action::Reply};
    if (config_.canForward)
        list.append(Action::Forward);
    if (config_.canEdit)
        list.append(Action::Edit);
    if (config_.canDelete)
        list.append(Action::Delete);
    return list;
}

QRectF UlvoHoverActions::boxRect() const
{
    const int n = static_cast<int>(actions().size());
    const qreal s = buttonSize();
    // Padding is 2 px on the left and 4 px on the right, with 2 px between buttons. Four small
    // buttons give 2 + 104 + 6 + 4 = 116 px by 30 px; with the shadow margins sizeHint() becomes
    // 136 by 46.
    const qreal w = 2 + n * s + (n - 1) * 2 + 4;
    const qreal h = 2 + s + 2;
    return QRectF(shadowMargin.left(), shadowMargin.top(), w, h);
}

QSize UlvoHoverActions::sizeHint() const
{
    const QRectF box = boxRect();
    return QSizeF(box.width() + shadowMargin.left() + shadowMargin.right(),
                  box.height() + shadowMargin.top() + shadowMargin.bottom())
        .toSize();
}

// An action the config does not offer gets an empty rectangle. For the third small button, left is
// 10 + 2 + 2 * 28 = 68 and top is 4 + 2 = 6, in widget coordinates.
QRectF UlvoHoverActions::buttonRect(Action action) const
{
    const QList<Action> list = actions();
    const int i = static_cast<int>(list.indexOf(action));
    if (i < 0)
        return {};
    const QRectF box = boxRect();
    const qreal s = buttonSize();
    return QRectF(box.left() + 2 + i * (s + 2), box.top() + 2, s, s);
}

QString UlvoHoverActions::tooltipOf(Action action) const
{
    // An empty text makes event() hide the tooltip, so large buttons show none.
    if (config_.large)
        return {};
    const AppLocalizations &t = AppLocalizations::of(this);
    switch (action) {
    case Action::Reply:
        return t.rowActionReply();
    case Action::Forward:
        return t.rowActionForward();
    case Action::Edit:
        return t.rowActionEdit();
    case Action::Delete:
        return config_.deleteArmed ? t.rowActionDeleteConfirm() : t.rowActionDelete();
    }
    return {};
}

QString UlvoHoverActions::iconOf(Action action) const
{
    switch (action) {
    case Action::Reply:
        return QStringLiteral("corner-up-left");
    case Action::Forward:
        return QStringLiteral("forward");
    case Action::Edit:
        return QStringLiteral("pencil");
    case Action::Delete:
        return config_.deleteArmed ? QStringLiteral("x") : QStringLiteral("trash-2");
    }
    return {};
}

// The armed state comes only from the config. A click on Delete just reports the action, so
// whoever handles it has to set deleteArmed for the second step.
bool UlvoHoverActions::dangerLook(Action action) const
{
    return action == Action::Delete && config_.deleteArmed;
}

// Gives -1 over the gaps between buttons, the padding and the shadow margin as well as outside the
// widget.
int UlvoHoverActions::indexAt(const QPointF &pos) const
{
    const QList<Action> list = actions();
    for (int i = 0; i < list.size(); ++i) {
        if (buttonRect(list[i]).contains(pos))
            return i;
    }
    return -1;
}

// Fades the button being left towards 0 and the one being entered towards 1. Each fade starts from
// the current blend, so reversing halfway does not jump.
void UlvoHoverActions::setHoverIndex(int index)
{
    if (hoverIndex_ == index)
        return;
    const int old = hoverIndex_;
    hoverIndex_ = index;
    for (int i : {old, index}) {
        if (i < 0 || i >= static_cast<int>(hoverBlend_.size()))
            continue;
        // The earlier fade must stop first, or two animations would write to the same slot. It was
        // started with DeleteWhenStopped, so stopping also disposes of it, and the QPointer does
        // not keep a dangling address.
        if (blendAnim_[i])
            blendAnim_[i]->stop();
        const qreal target = i == hoverIndex_ ? 1.0 : 0.0;
        const int ms = Motion::duration(200);
        // With a zero duration the blend is set at once, and the update() at the end of the method
        // shows it.
        if (ms == 0) {
            hoverBlend_[i] = target;
            continue;
        }
        auto *anim = new QVariantAnimation(this);
        anim->setStartValue(hoverBlend_[i]);
        anim->setEndValue(target);
        anim->setDuration(ms);
        connect(anim, &QVariantAnimation::valueChanged, this, [this, i](const QVariant &v) {
            hoverBlend_[i] = v.toReal();
            update();
        });
        blendAnim_[i] = anim;
        anim->start(QAbstractAnimation::DeleteWhenStopped);
    }
    update();
}

void UlvoHoverActions::paintEvent(QPaintEvent *)
{
    if (opacity_ <= 0)
        return;
    const UlvoColors &c = UlvoContext::ulvo(this);
    const bool dark = UlvoContext::isDark(this);
    QPainter p(this);
    p.setOpacity(opacity_);
    const QRectF box = boxRect();
    const UlvoShadow shadow = dark ? UlvoShadow {argb(0x99000000), QPointF(0, 8), 24, 0}
                                   : UlvoShadow {argb(0x24405A46), QPointF(0, 4), 14, 0};
    UlvoPaint::paintBox(p, box, {c.surface, c.border, 1, 8, {shadow}});
    const QList<Action> list = actions();
    const qreal iconSize = config_.large ? 18 : 14;
    for (int i = 0; i < list.size(); ++i) {
        const Action a = list[i];
        const QRectF r = buttonRect(a);
        QColor fill, border, icon;
        // An armed Delete keeps its fixed danger colours and ignores the hover blend.
        if (dangerLook(a)) {
            fill = argb(0x33C13A3A);
            border = argb(0x80C13A3A);
            icon = c.danger;
        } else {
            // The fill blends gradually, but the icon colour switches in one step at the halfway
            // point.
            const qreal t = hoverBlend_[i];
            fill = lerpColor(c.hoverTint, c.rowSelected, t);
            border = c.border;
            icon = t >= 0.5 ? c.text : c.textSecondary;
        }
        UlvoPaint::paintBox(p, r, {fill, border, 1, 7, {}});
        const QRectF ir(r.center().x() - iconSize / 2, r.center().y() - iconSize / 2, iconSize,
                        iconSize);
        UlvoIcons::paint(p, ir, iconOf(a), icon, 2);
    }
}

bool UlvoHoverActions::event(QEvent *e)
{
    // The buttons are not widgets of their own, so the tooltip is chosen here by position. Passing
    // the button's rectangle makes Qt hide the tip once the cursor leaves that button.
    if (e->type() == QEvent::ToolTip) {
        auto *he = static_cast<QHelpEvent *>(e);
        const int i = indexAt(he->pos());
        const QString tip = i >= 0 ? tooltipOf(actions()[i]) : QString();
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(he->globalPos(), tip, this, buttonRect(actions()[i]).toRect());
        return true;
    }
    return QWidget::event(e);
}

void UlvoHoverActions::mouseMoveEvent(QMouseEvent *e)
{
    setHoverIndex(indexAt(e->position()));
    // An ignored event goes on to the parent, so the shadow margin does not swallow mouse moves
    // meant for what lies around the box.
    if (!boxRect().contains(e->position()))
        e->ignore();
}

void UlvoHoverActions::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton || !boxRect().contains(e->position())) {
        e->ignore();
        return;
    }
    // A left press on the padding or a gap is still accepted but stores -1, so no action can
    // follow from it.
    pressIndex_ = indexAt(e->position());
}

void UlvoHoverActions::mouseReleaseEvent(QMouseEvent *e)
{
    const int i = indexAt(e->position());
    // The stored press is cleared before any check, so each release ends it, even one that
    // triggers nothing.
    const int pressed = pressIndex_;
    pressIndex_ = -1;
    // Press and release must hit the same button: pressing Reply and letting go over Edit does
    // nothing.
    if (e->button() != Qt::LeftButton || i < 0 || i != pressed) {
        e->ignore();
        return;
    }
    const Action a = actions()[i];
    if (onAction_)
        onAction_(a);
}

void UlvoHoverActions::leaveEvent(QEvent *e)
{
    // No move event arrives once the cursor is outside, so the last highlight has to be faded out
    // here.
    setHoverIndex(-1);
    QWidget::leaveEvent(e);
}

} // namespace morvex
