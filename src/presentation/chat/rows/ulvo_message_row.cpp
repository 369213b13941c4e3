#include "presentation/chat/rows/ulvo_message_row.h"

#include "presentation/chat/rows/ulvo_message_row_impl.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace morvex {

UlvoMessageRow::UlvoMessageRow(const UlvoMessageRowContext *context, QWidget *parent)
    : QWidget(parent), d(std::make_unique<Impl>(this, context))
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Fixed);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
    d->longPress = std::make_unique<OneShotTimer>(d->scheduler(), this);
    // The bodies lay their text out in the theme's colour: they take the new one with the rest.
    connect(&ThemeController::instance(), &ThemeController::colorsChanged, this, [this] {
        if (d->in.message)
            d->syncChildren();
        d->invalidate();
    });
}

UlvoMessageRow::~UlvoMessageRow()
{
    if (d->outsideFilter)
        qApp->removeEventFilter(this);
    if (d->pinned)
        delete d->pinned.data();
}

void UlvoMessageRow::setInputs(UlvoMessageRowInputs inputs)
{
    const bool becameExiting = inputs.exiting && !d->in.exiting;
    const bool becameEnter = inputs.enter && !d->in.enter;
    const bool flashOn = inputs.editFlash && !d->in.editFlash;
    const bool spotOn = inputs.spotlight && !d->in.spotlight;
    d->in = std::move(inputs);
    d->derive();
    if (becameExiting) {
        d->dropEnter();
        d->hidePinned();
        d->hovered = false;
        d->actionsOpen = false;
        d->deleteArmed = false;
        d->watchOutside(false);
    }
    if (!d->in.editFlash && d->flashAnim) {
        d->flashAnim->deleteLater();
        d->flashAnim = nullptr;
    }
    if (!d->in.spotlight && d->spotAnim) {
        d->spotAnim->deleteLater();
        d->spotAnim = nullptr;
    }
    d->syncChildren();
    if (flashOn)
        d->startHighlight(d->flashAnim, d->flashT, UlvoEditFlash::durationMs, true);
    if (spotOn)
        d->startHighlight(d->spotAnim, d->spotT, UlvoSearchSpotlight::durationMs, false);
    if (becameEnter)
        d->maybeStartEnter();
    d->bindExit();
    d->inMotion = d->moving();
    d->setChildrenShownForMotion(!d->inMotion);
    d->invalidate();
}

const UlvoMessageRowInputs &UlvoMessageRow::inputs() const
{
    return d->in;
}

const MessageRowContent &UlvoMessageRow::content() const
{
    return d->content;
}

int UlvoMessageRow::fullHeightForWidth(int width) const
{
    return static_cast<int>(d->layoutFor(width).height);
}

int UlvoMessageRow::heightForWidth(int width) const
{
    const qreal full = fullHeightForWidth(width);
    const MsgTailReveal r = d->reveal();
    return static_cast<int>(std::ceil(r.geometry(full).height));
}

QSize UlvoMessageRow::sizeHint() const
{
    const int w = width() > 0 ? width() : 600;
    return QSize(w, heightForWidth(w));
}

QRectF UlvoMessageRow::lineRect() const
{
    return d->layoutFor(width()).line;
}

QRectF UlvoMessageRow::hoverBackgroundRect() const
{
    return lineRect().adjusted(0, -4, 0, 4);
}

QRectF UlvoMessageRow::bubbleRect() const
{
    return d->layoutFor(width()).bubble;
}

QRectF UlvoMessageRow::avatarRect() const
{
    return d->layoutFor(width()).avatar;
}

QRectF UlvoMessageRow::contentRect() const
{
    return d->layoutFor(width()).contentBox;
}

QRectF UlvoMessageRow::retryRect() const
{
    return d->layoutFor(width()).retry;
}

bool UlvoMessageRow::hovered() const
{
    return d->hovered;
}

bool UlvoMessageRow::actionsOpen() const
{
    return d->actionsOpen;
}

bool UlvoMessageRow::deleteArmed() const
{
    return d->deleteArmed;
}

qreal UlvoMessageRow::stripDy() const
{
    return d->stripDy;
}

UlvoHoverActions *UlvoMessageRow::inlineStrip() const
{
    return d->strip;
}

UlvoHoverActions *UlvoMessageRow::pinnedStrip() const
{
    return d->pinned;
}

void UlvoMessageRow::toggleActions()
{
    d->toggleActions();
}

void UlvoMessageRow::closeActions(bool fromOutside)
{
    d->closeActions(fromOutside);
}

void UlvoMessageRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (!d->inMotion) {
        d->paintContent(p, false);
        return;
    }
    const qreal full = d->layoutFor(width()).height;
    const MsgTailReveal::Geometry g = d->reveal().geometry(full);
    if (!g.paints)
        return;
    d->ensureSnapshot();
    if (g.clipToBox)
        p.setClipRect(QRectF(0, 0, width(), g.height));
    if (g.alpha < 255)
        p.setOpacity(g.alpha / 255.0);
    p.drawPixmap(QPointF(0, g.childOffsetY), d->snapshot);
}

void UlvoMessageRow::resizeEvent(QResizeEvent *e)
{
    // The snapshot holds the whole row at its width: a motion that only changes the row's
    // height each frame draws the same snapshot clipped, without painting the row again.
    if (e->oldSize().width() != width())
        d->snapshotValid = false;
    d->placeChildren();
}

void UlvoMessageRow::enterEvent(QEnterEvent *)
{
    if (!d->touch())
        d->setHovered(true);
}

void UlvoMessageRow::leaveEvent(QEvent *)
{
    if (!d->touch())
        d->setHovered(false);
}

void UlvoMessageRow::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    if (retryRect().contains(e->position()))
        d->retryPressed = true;
    d->pressPos = e->position();
    d->longPressFired = false;
    if (!d->in.exiting) {
        d->longPress->start(std::chrono::milliseconds(Impl::kLongPressMs), [this] {
            d->longPressFired = true;
            if (!d->in.exiting)
                d->toggleActions();
        });
    }
}

void UlvoMessageRow::mouseMoveEvent(QMouseEvent *e)
{
    if (d->longPress->isActive() &&
        (e->position() - d->pressPos).manhattanLength() > QApplication::startDragDistance())
        d->longPress->cancel();
}

void UlvoMessageRow::mouseReleaseEvent(QMouseEvent *e)
{
    d->longPress->cancel();
    if (e->button() != Qt::LeftButton)
        return;
    const bool retry = d->retryPressed && retryRect().contains(e->position());
    d->retryPressed = false;
    if (retry) {
        if (d->in.onRetry)
            d->in.onRetry();
        return;
    }
    if (d->touch() && !d->longPressFired && !d->in.exiting)
        d->toggleActions();
}

void UlvoMessageRow::moveEvent(QMoveEvent *)
{
    d->placePinned();
}

void UlvoMessageRow::hideEvent(QHideEvent *)
{
    if (d->pinned)
        d->pinned->hide();
}

void UlvoMessageRow::showEvent(QShowEvent *)
{
    d->placePinned();
}

bool UlvoMessageRow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == d->pinned.data()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            d->pointerOnStrip = true;
            break;
        case QEvent::MouseButtonRelease:
            d->pointerOnStrip = false;
            break;
        default:
            break;
        }
        return false;
    }
    if (event->type() == QEvent::MouseButtonPress && d->outsideFilter) {
        // A press anywhere but on this row or its strips closes the actions.
        auto *w = qobject_cast<QWidget *>(watched);
        if (w) {
            const bool inside = w == this || isAncestorOf(w) || w == d->pinned.data() ||
                (d->pinned && d->pinned->isAncestorOf(w));
            if (!inside)
                d->closeActions(true);
        }
    }
    return false;
}

void UlvoMessageRow::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::LanguageChange)
        d->invalidate();
    QWidget::changeEvent(e);
}

} // namespace morvex
