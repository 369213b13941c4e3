#include "presentation/chat/rows/ulvo_message_row.h"

#include "presentation/chat/rows/message_highlights.h"
#include "presentation/chat/rows/ulvo_message_row_impl.h"
#include "presentation/theme/ulvo_theme.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace morvex {

void UlvoMessageRow::Impl::invalidate()
{
    layout.forget();
    motion.snapshotValid = false;
    q->updateGeometry();
    layout.placeChildren();
    q->update();
}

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
    d->actions.longPress = std::make_unique<OneShotTimer>(d->scheduler(), this);
    // The bodies lay their text out in the theme's colour: they take the new one with the rest.
    connect(&ThemeController::instance(), &ThemeController::colorsChanged, this, [this] {
        if (d->in.message)
            d->children.syncChildren();
        d->invalidate();
    });
}

UlvoMessageRow::~UlvoMessageRow()
{
    if (d->actions.outsideFilter)
        qApp->removeEventFilter(this);
    if (d->actions.pinned)
        delete d->actions.pinned.data();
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
        d->motion.dropEnter();
        d->actions.hidePinned();
        d->actions.hovered = false;
        d->actions.actionsOpen = false;
        d->actions.deleteArmed = false;
        d->actions.watchOutside(false);
    }
    if (!d->in.editFlash && d->motion.flashAnim) {
        d->motion.flashAnim->deleteLater();
        d->motion.flashAnim = nullptr;
    }
    if (!d->in.spotlight && d->motion.spotAnim) {
        d->motion.spotAnim->deleteLater();
        d->motion.spotAnim = nullptr;
    }
    d->children.syncChildren();
    if (flashOn)
        d->motion.startHighlight(d->motion.flashAnim, d->motion.flashT, UlvoEditFlash::durationMs,
                                 true);
    if (spotOn)
        d->motion.startHighlight(d->motion.spotAnim, d->motion.spotT,
                                 UlvoSearchSpotlight::durationMs, false);
    if (becameEnter)
        d->motion.maybeStartEnter();
    d->motion.bindExit();
    d->motion.inMotion = d->motion.moving();
    d->motion.setChildrenShownForMotion(!d->motion.inMotion);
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
    return static_cast<int>(d->layout.layoutFor(width).height);
}

int UlvoMessageRow::heightForWidth(int width) const
{
    const qreal full = fullHeightForWidth(width);
    const MsgTailReveal r = d->motion.reveal();
    return static_cast<int>(std::ceil(r.geometry(full).height));
}

QSize UlvoMessageRow::sizeHint() const
{
    const int w = width() > 0 ? width() : 600;
    return QSize(w, heightForWidth(w));
}

QRectF UlvoMessageRow::lineRect() const
{
    return d->layout.layoutFor(width()).line;
}

QRectF UlvoMessageRow::hoverBackgroundRect() const
{
    return lineRect().adjusted(0, -4, 0, 4);
}

QRectF UlvoMessageRow::bubbleRect() const
{
    return d->layout.layoutFor(width()).bubble;
}

QRectF UlvoMessageRow::avatarRect() const
{
    return d->layout.layoutFor(width()).avatar;
}

QRectF UlvoMessageRow::contentRect() const
{
    return d->layout.layoutFor(width()).contentBox;
}

QRectF UlvoMessageRow::retryRect() const
{
    return d->layout.layoutFor(width()).retry;
}

bool UlvoMessageRow::hovered() const
{
    return d->actions.hovered;
}

bool UlvoMessageRow::actionsOpen() const
{
    return d->actions.actionsOpen;
}

bool UlvoMessageRow::deleteArmed() const
{
    return d->actions.deleteArmed;
}

qreal UlvoMessageRow::stripDy() const
{
    return d->actions.stripDy;
}

UlvoHoverActions *UlvoMessageRow::inlineStrip() const
{
    return d->actions.strip;
}

UlvoHoverActions *UlvoMessageRow::pinnedStrip() const
{
    return d->actions.pinned;
}

void UlvoMessageRow::toggleActions()
{
    d->actions.toggleActions();
}

void UlvoMessageRow::closeActions(bool fromOutside)
{
    d->actions.closeActions(fromOutside);
}

void UlvoMessageRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (!d->motion.inMotion) {
        d->painter.paintContent(p, false);
        return;
    }
    const qreal full = d->layout.layoutFor(width()).height;
    const MsgTailReveal::Geometry g = d->motion.reveal().geometry(full);
    if (!g.paints)
        return;
    d->motion.ensureSnapshot();
    if (g.clipToBox)
        p.setClipRect(QRectF(0, 0, width(), g.height));
    if (g.alpha < 255)
        p.setOpacity(g.alpha / 255.0);
    p.drawPixmap(QPointF(0, g.childOffsetY), d->motion.snapshot);
}

void UlvoMessageRow::resizeEvent(QResizeEvent *e)
{
    // The snapshot holds the whole row at its width: a motion that only changes the row's
    // height each frame draws the same snapshot clipped, without painting the row again.
    if (e->oldSize().width() != width())
        d->motion.snapshotValid = false;
    d->layout.placeChildren();
}

void UlvoMessageRow::enterEvent(QEnterEvent *)
{
    if (!d->touch())
        d->actions.setHovered(true);
}

void UlvoMessageRow::leaveEvent(QEvent *)
{
    if (!d->touch())
        d->actions.setHovered(false);
}

void UlvoMessageRow::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    if (retryRect().contains(e->position()))
        d->retryPressed = true;
    d->actions.pressPos = e->position();
    d->actions.longPressFired = false;
    if (!d->in.exiting) {
        d->actions.longPress->start(std::chrono::milliseconds(Impl::kLongPressMs), [this] {
            d->actions.longPressFired = true;
            if (!d->in.exiting)
                d->actions.toggleActions();
        });
    }
}

void UlvoMessageRow::mouseMoveEvent(QMouseEvent *e)
{
    if (d->actions.longPress->isActive() &&
        (e->position() - d->actions.pressPos).manhattanLength() > QApplication::startDragDistance())
        d->actions.longPress->cancel();
}

void UlvoMessageRow::mouseReleaseEvent(QMouseEvent *e)
{
    d->actions.longPress->cancel();
    if (e->button() != Qt::LeftButton)
        return;
    const bool retry = d->retryPressed && retryRect().contains(e->position());
    d->retryPressed = false;
    if (retry) {
        if (d->in.onRetry)
            d->in.onRetry();
        return;
    }
    if (d->touch() && !d->actions.longPressFired && !d->in.exiting)
        d->actions.toggleActions();
}

void UlvoMessageRow::moveEvent(QMoveEvent *)
{
    d->actions.placePinned();
}

void UlvoMessageRow::hideEvent(QHideEvent *)
{
    if (d->actions.pinned)
        d->actions.pinned->hide();
}

void UlvoMessageRow::showEvent(QShowEvent *)
{
    d->actions.placePinned();
}

bool UlvoMessageRow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == d->actions.pinned.data()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            d->actions.pointerOnStrip = true;
            break;
        case QEvent::MouseButtonRelease:
            d->actions.pointerOnStrip = false;
            break;
        default:
            break;
        }
        return false;
    }
    if (event->type() == QEvent::MouseButtonPress && d->actions.outsideFilter) {
        // A press anywhere but on this row or its strips closes the actions.
        auto *w = qobject_cast<QWidget *>(watched);
        if (w) {
            const bool inside = w == this || isAncestorOf(w) || w == d->actions.pinned.data() ||
                (d->actions.pinned && d->actions.pinned->isAncestorOf(w));
            if (!inside)
                d->actions.closeActions(true);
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
