/*
 * Decides when a row's action strips show, places them and runs the chosen action. Hover, toggle,
 * close and the first press of delete all change flags and then call syncStrip(), which rebuilds
 * both strips' settings from those flags and fades and places the hover strip. The pinned strip
 * belongs to the window rather than to the row, so it is positioned in window coordinates.
 * actionsOpen and deleteArmed also decide whether the row filters the application's events, so
 * they must be cleared before watchOutside(false) can take the filter off.
 */
#include "presentation/chat/rows/message_row_actions.h"

#include "presentation/theme/motion.h"

#include <QApplication>

namespace morvex {

void MessageRowActions::syncStrip()
{
    if (!strip) {
        strip = new UlvoHoverActions(d.q);
        strip->setOnAction([this](UlvoHoverActions::Action a) { onAction(a); });
        strip->setOpacity(0);
        strip->hide();
    }
    UlvoHoverActions::Config cfg;
    cfg.canForward = bool(d.in.onForward);
    cfg.canEdit = d.content.outgoing;
    cfg.canDelete = d.content.outgoing;
    cfg.deleteArmed = deleteArmed;
    cfg.large = d.touch() || actionsOpen;
    strip->setConfig(cfg);
    // Both strips share deleteArmed, so a delete armed on one shows on the other; only the size
    // differs.
    if (pinned) {
        UlvoHoverActions::Config pc = cfg;
        pc.large = true;
        pinned->setConfig(pc);
    }
    // The hover strip gives way while the pinned strip is open and while the row is drawn from its
    // motion snapshot.
    const bool show = hovered && mayShowActions() && !actionsOpen && !d.inMotion();
    fadeStrip(show);
    placeStrip();
}

void MessageRowActions::fadeStrip(bool show)
{
    const qreal target = show ? 1.0 : 0.0;
    // Takes effect before the fade, so a strip that is still fading out no longer catches clicks.
    strip->setAttribute(Qt::WA_TransparentForMouseEvents, !show);
    if (stripFade)
        stripFade->stop();
    // qFuzzyCompare() is relative and does not work next to 0, so both sides are shifted by 1:
    // opacity 0 against target 0 compares 1 with 1.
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
    auto *a = new QVariantAnimation(d.q);
    a->setStartValue(strip->opacity());
    a->setEndValue(target);
    a->setDuration(ms);
    QObject::connect(a, &QVariantAnimation::valueChanged, strip,
                     [s = strip](const QVariant &v) { s->setOpacity(v.toReal()); });
    // Stopping an unfinished fade does not emit finished, so a fade-out cut short by a new fade-in
    // cannot hide the strip.
    QObject::connect(a, &QVariantAnimation::finished, strip, [s = strip, show] {
        if (!show)
            s->hide();
    });
    stripFade = a;
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

void MessageRowActions::placeStrip()
{
    if (!strip || d.q->width() <= 0)
        return;
    const MessageRowLayout::Boxes &l = layout.layoutFor(d.q->width());
    const QRectF box = strip->boxRect();
    // Aligns boxRect(), not the widget's own corner: a line top of 20 and a box top of 6 give y =
    // 20 + 4 - 6 = 18.
    strip->move(QPointF(l.line.right() - box.right(), l.line.top() + 4 - box.top()).toPoint());
    placePinned();
}

void MessageRowActions::onAction(UlvoHoverActions::Action a)
{
    switch (a) {
    case UlvoHoverActions::Action::Reply:
        closeActions(false);
        if (d.in.onReply)
            d.in.onReply();
        return;
    case UlvoHoverActions::Action::Forward:
        closeActions(false);
        if (d.in.onForward)
            d.in.onForward();
        return;
    case UlvoHoverActions::Action::Edit:
        closeActions(false);
        if (d.in.onEdit)
            d.in.onEdit();
        return;
    case UlvoHoverActions::Action::Delete:
        if (deleteArmed) {
            closeActions(false);
            if (d.in.onDelete)
                d.in.onDelete();
            return;
        }
        // The first press only arms; the second one, if nothing disarmed it in between, reaches
        // onDelete above.
        deleteArmed = true;
        watchOutside(true);
        syncStrip();
        return;
    }
}

void MessageRowActions::toggleActions()
{
    if (d.content.retracted)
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

void MessageRowActions::closeActions(bool fromOutside)
{
    if (fromOutside && pointerOnStrip)
        return;
    if (!actionsOpen && !deleteArmed)
        return;
    hidePinned();
    actionsOpen = false;
    deleteArmed = false;
    stripDy = 4;
    // Both flags are already false here; with either still set, watchOutside() would keep the
    // filter.
    watchOutside(false);
    syncStrip();
}

qreal MessageRowActions::computeStripDy() const
{
    const bool laidOut = d.q->isVisible() && d.q->width() > 0 && d.q->window();
    if (!laidOut)
        return stripDyForOpen(d.in.isNewest, false, 0, 0);
    const MessageRowLayout::Boxes &l = layout.layoutFor(d.q->width());
    // The line's top and the list's bottom are both mapped to the window so that they can be
    // compared.
    const qreal rowTop = d.q->mapTo(d.q->window(), l.line.topLeft().toPoint()).y();
    qreal bottom = d.q->window()->height();
    if (QWidget *scrollable = enclosingScrollable())
        bottom = scrollable->mapTo(d.q->window(), QPoint(0, scrollable->height())).y();
    return stripDyForOpen(d.in.isNewest, true, rowTop, bottom);
}

QWidget *MessageRowActions::enclosingScrollable() const
{
    // The list's viewport is the row's parent; its bottom edge is the list's.
    return d.q->parentWidget();
}

void MessageRowActions::showPinned()
{
    QWidget *top = d.q->window();
    if (!top || top == d.q)
        return;
    if (!pinned) {
        pinned = new UlvoHoverActions(top);
        pinned->setOnAction([this](UlvoHoverActions::Action a) { onAction(a); });
        pinned->installEventFilter(d.q);
    }
    pinned->show();
    pinned->raise();
    placePinned();
}

void MessageRowActions::hidePinned()
{
    // The choice may come from this strip's own callback, so the strip is deleted later and not
    // while its code is still running.
    if (pinned)
        pinned->deleteLater();
    pinned = nullptr;
    pointerOnStrip = false;
}

void MessageRowActions::placePinned()
{
    if (!pinned || d.q->width() <= 0)
        return;
    QWidget *top = d.q->window();
    const MessageRowLayout::Boxes &l = layout.layoutFor(d.q->width());
    const QPoint corner = d.q->mapTo(top, l.line.topRight().toPoint());
    const QRectF box = pinned->boxRect();
    pinned->move(QPointF(corner.x() - box.right(), corner.y() + stripDy - box.top()).toPoint());
    pinned->setVisible(d.q->isVisible());
}

void MessageRowActions::watchOutside(bool on)
{
    const bool want = on || actionsOpen || deleteArmed;
    if (want == outsideFilter)
        return;
    outsideFilter = want;
    if (want)
        qApp->installEventFilter(d.q);
    else
        qApp->removeEventFilter(d.q);
}

void MessageRowActions::setHovered(bool h)
{
    if (hovered == h)
        return;
    hovered = h;
    // Leaving the row disarms delete. If the pinned strip is open the filter stays, because
    // actionsOpen still holds.
    if (!h && deleteArmed) {
        deleteArmed = false;
        watchOutside(false);
    }
    syncStrip();
    d.notifyHoveredChanged(h);
    d.q->update();
}

} // namespace morvex
