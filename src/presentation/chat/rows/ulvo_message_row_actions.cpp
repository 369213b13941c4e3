#include "presentation/chat/rows/ulvo_message_row_impl.h"

#include "presentation/theme/motion.h"

#include <QApplication>

namespace morvex {

// The row's actions: the hover strip, the pinned strip of a touch screen and their choices.

void UlvoMessageRow::Impl::syncStrip()
{
    if (!strip) {
        strip = new UlvoHoverActions(q);
        strip->setOnAction([this](UlvoHoverActions::Action a) { onAction(a); });
        strip->setOpacity(0);
        strip->hide();
    }
    UlvoHoverActions::Config cfg;
    cfg.canForward = bool(in.onForward);
    cfg.canEdit = content.outgoing;
    cfg.canDelete = content.outgoing;
    cfg.deleteArmed = deleteArmed;
    cfg.large = touch() || actionsOpen;
    strip->setConfig(cfg);
    if (pinned) {
        UlvoHoverActions::Config pc = cfg;
        pc.large = true;
        pinned->setConfig(pc);
    }
    const bool show = hovered && mayShowActions() && !actionsOpen && !inMotion;
    fadeStrip(show);
    placeStrip();
}

void UlvoMessageRow::Impl::fadeStrip(bool show)
{
    const qreal target = show ? 1.0 : 0.0;
    strip->setAttribute(Qt::WA_TransparentForMouseEvents, !show);
    if (stripFade)
        stripFade->stop();
    if (qFuzzyCompare(strip->opacity() + 1, target + 1)) {
        strip->setVisible(show);
        return;
    }
    strip->show();
    strip->raise();
    const int ms = Motion::duration(120);
    if (ms == 0) {
        strip->setOpacity(target);
        strip->setVisible(show);
        return;
    }
    auto *a = new QVariantAnimation(q);
    a->setStartValue(strip->opacity());
    a->setEndValue(target);
    a->setDuration(ms);
    QObject::connect(a, &QVariantAnimation::valueChanged, strip,
                     [s = strip](const QVariant &v) { s->setOpacity(v.toReal()); });
    QObject::connect(a, &QVariantAnimation::finished, strip, [s = strip, show] {
        if (!show)
            s->hide();
    });
    stripFade = a;
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

void UlvoMessageRow::Impl::placeStrip()
{
    if (!strip || q->width() <= 0)
        return;
    const Layout &l = layoutFor(q->width());
    const QRectF box = strip->boxRect();
    strip->move(QPointF(l.line.right() - box.right(), l.line.top() + 4 - box.top()).toPoint());
    placePinned();
}

void UlvoMessageRow::Impl::onAction(UlvoHoverActions::Action a)
{
    switch (a) {
    case UlvoHoverActions::Action::Reply:
        closeActions(false);
        if (in.onReply)
            in.onReply();
        return;
    case UlvoHoverActions::Action::Forward:
        closeActions(false);
        if (in.onForward)
            in.onForward();
        return;
    case UlvoHoverActions::Action::Edit:
        closeActions(false);
        if (in.onEdit)
            in.onEdit();
        return;
    case UlvoHoverActions::Action::Delete:
        if (deleteArmed) {
            closeActions(false);
            if (in.onDelete)
                in.onDelete();
            return;
        }
        deleteArmed = true;
        watchOutside(true);
        syncStrip();
        return;
    }
}

void UlvoMessageRow::Impl::toggleActions()
{
    if (content.retracted)
        return;
    if (actionsOpen) {
        closeActions(false);
        return;
    }
    stripDy = computeStripDy();
    actionsOpen = true;
    showPinned();
    watchOutside(true);
    syncStrip();
}

void UlvoMessageRow::Impl::closeActions(bool fromOutside)
{
    if (fromOutside && pointerOnStrip)
        return;
    if (!actionsOpen && !deleteArmed)
        return;
    hidePinned();
    actionsOpen = false;
    deleteArmed = false;
    stripDy = 4;
    watchOutside(false);
    syncStrip();
}

qreal UlvoMessageRow::Impl::computeStripDy() const
{
    const bool laidOut = q->isVisible() && q->width() > 0 && q->window();
    if (!laidOut)
        return stripDyForOpen(in.isNewest, false, 0, 0);
    const Layout &l = layoutFor(q->width());
    const qreal rowTop = q->mapTo(q->window(), l.line.topLeft().toPoint()).y();
    qreal bottom = q->window()->height();
    if (QWidget *scrollable = enclosingScrollable())
        bottom = scrollable->mapTo(q->window(), QPoint(0, scrollable->height())).y();
    return stripDyForOpen(in.isNewest, true, rowTop, bottom);
}

QWidget *UlvoMessageRow::Impl::enclosingScrollable() const
{
    // The list's viewport is the row's parent; its bottom edge is the list's.
    return q->parentWidget();
}

void UlvoMessageRow::Impl::showPinned()
{
    QWidget *top = q->window();
    if (!top || top == q)
        return;
    if (!pinned) {
        pinned = new UlvoHoverActions(top);
        pinned->setOnAction([this](UlvoHoverActions::Action a) { onAction(a); });
        pinned->installEventFilter(q);
    }
    pinned->show();
    pinned->raise();
    placePinned();
}

void UlvoMessageRow::Impl::hidePinned()
{
    if (pinned)
        pinned->deleteLater();
    pinned = nullptr;
    pointerOnStrip = false;
}

void UlvoMessageRow::Impl::placePinned()
{
    if (!pinned || q->width() <= 0)
        return;
    QWidget *top = q->window();
    const Layout &l = layoutFor(q->width());
    const QPoint corner = q->mapTo(top, l.line.topRight().toPoint());
    const QRectF box = pinned->boxRect();
    pinned->move(QPointF(corner.x() - box.right(), corner.y() + stripDy - box.top()).toPoint());
    pinned->setVisible(q->isVisible());
}

void UlvoMessageRow::Impl::watchOutside(bool on)
{
    const bool want = on || actionsOpen || deleteArmed;
    if (want == outsideFilter)
        return;
    outsideFilter = want;
    if (want)
        qApp->installEventFilter(q);
    else
        qApp->removeEventFilter(q);
}

void UlvoMessageRow::Impl::setHovered(bool h)
{
    if (hovered == h)
        return;
    hovered = h;
    if (!h && deleteArmed) {
        deleteArmed = false;
        watchOutside(false);
    }
    syncStrip();
    emit q->hoveredChanged(h);
    q->update();
}

} // namespace morvex
