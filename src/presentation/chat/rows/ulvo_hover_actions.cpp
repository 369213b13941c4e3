#include "presentation/chat/rows/ulvo_hover_actions.h"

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

UlvoHoverActions::UlvoHoverActions(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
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

bool UlvoHoverActions::dangerLook(Action action) const
{
    return action == Action::Delete && config_.deleteArmed;
}

int UlvoHoverActions::indexAt(const QPointF &pos) const
{
    const QList<Action> list = actions();
    for (int i = 0; i < list.size(); ++i) {
        if (buttonRect(list[i]).contains(pos))
            return i;
    }
    return -1;
}

void UlvoHoverActions::setHoverIndex(int index)
{
    if (hoverIndex_ == index)
        return;
    const int old = hoverIndex_;
    hoverIndex_ = index;
    for (int i : {old, index}) {
        if (i < 0 || i >= static_cast<int>(hoverBlend_.size()))
            continue;
        if (blendAnim_[i])
            blendAnim_[i]->stop();
        const qreal target = i == hoverIndex_ ? 1.0 : 0.0;
        const int ms = Motion::duration(200);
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
        if (dangerLook(a)) {
            fill = argb(0x33C13A3A);
            border = argb(0x80C13A3A);
            icon = c.danger;
        } else {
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
    if (!boxRect().contains(e->position()))
        e->ignore();
}

void UlvoHoverActions::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton || !boxRect().contains(e->position())) {
        e->ignore();
        return;
    }
    pressIndex_ = indexAt(e->position());
}

void UlvoHoverActions::mouseReleaseEvent(QMouseEvent *e)
{
    const int i = indexAt(e->position());
    const int pressed = pressIndex_;
    pressIndex_ = -1;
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
    setHoverIndex(-1);
    QWidget::leaveEvent(e);
}

} // namespace morvex
