/*
 * Runs the row's enter, exit and highlight animations and switches the row between live child
 * widgets and a painted snapshot. Animation values are not copied: reveal() reads them on demand,
 * and each tick compares moving() with inMotion to find where a motion starts or ends. The enter
 * motion also releases and ends the send handoff, so its callbacks depend on the order of the
 * three enter flags. Highlights are independent of this and only advance a time value that the
 * painter reads.
 */
#include "presentation/chat/rows/message_row_motion.h"

#include "presentation/chat/rows/message_highlights.h"
#include "presentation/chat/rows/send_handoff.h"
#include "presentation/theme/motion.h"

#include <QPainter>

#include <algorithm>

namespace morvex {

// An exit takes precedence over an enter still under way. Its progress is inverted: value 0 gives
// 1, the whole row, and falls towards 0.
MsgTailReveal MessageRowMotion::reveal() const
{
    if (d.in.exiting && d.in.exitAnimation) {
        const qreal v = d.in.exitAnimation->currentValue().toReal();
        return wrapMsgTailExit(1 - Motion::easeOutCubic().valueForProgress(v));
    }
    if (enterAnim) {
        const qreal v = enterAnim->currentValue().toReal();
        return wrapMsgTailEnter(Motion::easeOutCubic().valueForProgress(v),
                                d.ctx ? d.ctx->handoff : nullptr);
    }
    return {};
}

bool MessageRowMotion::moving() const
{
    const MsgTailReveal r = reveal();
    return r.shown < 1 || r.heldStart;
}

void MessageRowMotion::onMotionTick()
{
    const bool now = moving();
    // The swap happens only when the state flips. Dropping the snapshot here makes the next motion
    // draw the row as it is by then.
    if (now != inMotion) {
        inMotion = now;
        snapshotValid = false;
        setChildrenShownForMotion(!now);
    }
    const MsgTailReveal r = reveal();
    d.q->setAttribute(Qt::WA_TransparentForMouseEvents, !r.geometry(1).hittable);
    d.q->updateGeometry();
    d.notifyExtentChanged();
    d.q->update();
}

void MessageRowMotion::setChildrenShownForMotion(bool shown)
{
    for (QWidget *w : children.contentChildren())
        w->setVisible(shown);
    if (actions.strip && !shown)
        actions.strip->hide();
    // The strip is not simply shown again; syncStrip() settles its state.
    if (shown)
        actions.syncStrip();
}

void MessageRowMotion::maybeStartEnter()
{
    if (!d.in.enter)
        return;
    SendHandoff *handoff = d.ctx ? d.ctx->handoff : nullptr;
    // No animation will run to release the handoff's hold, so it is released here.
    if (Motion::reduced()) {
        if (handoff)
            handoff->releaseHold();
        return;
    }
    // enterAnim is not cleared when the animation finishes, so the enter plays once until
    // dropEnter() is called.
    if (enterAnim)
        return;
    auto *anim = new QVariantAnimation(d.q);
    anim->setStartValue(0.0);
    anim->setEndValue(1.0);
    anim->setDuration(kEnterMs);
    enterAnim = anim;
    enterReleased = enterResetting = enterRestarted = false;
    QObject::connect(anim, &QVariantAnimation::valueChanged, d.q, [this, anim](const QVariant &v) {
        if (anim != enterAnim)
            return;
        onMotionTick();
        // setCurrentTime(0) below can emit valueChanged from within this handler. enterResetting
        // makes that nested call return before it releases the hold or restarts again.
        if (enterResetting || enterReleased)
            return;
        SendHandoff *h = d.ctx ? d.ctx->handoff : nullptr;
        if (!enterRestarted && v.toReal() > 0.34) {
            // The first frame came late: start over so that the row is seen
            // moving.
            enterRestarted = true;
            enterResetting = true;
            anim->stop();
            anim->setCurrentTime(0);
            enterResetting = false;
            if (h) {
                h->releaseHold();
                h->armFallback();
            }
            anim->start();
            return;
        }
        enterReleased = true;
        if (h) {
            h->releaseHold();
            h->armFallback();
        }
    });
    QObject::connect(anim, &QVariantAnimation::finished, d.q, [this, anim] {
        if (anim != enterAnim)
            return;
        if (enterReleased && d.ctx && d.ctx->handoff)
            d.ctx->handoff->end();
        onMotionTick();
    });
    // The row counts as moving before the animation starts, so its children do not show at full
    // size while the start is still queued.
    inMotion = true;
    snapshotValid = false;
    setChildrenShownForMotion(false);
    d.q->updateGeometry();
    d.notifyExtentChanged();
    // Start after the current frame, unless the row turned into an exit clone meanwhile.
    QPointer<QVariantAnimation> guard(anim);
    // The guard covers an animation already deleted, and the comparison covers one that was
    // dropped but still awaits deletion.
    QMetaObject::invokeMethod(
        d.q,
        [this, guard] {
            if (!guard || guard != enterAnim || d.in.exiting)
                return;
            if (d.ctx && d.ctx->handoff)
                d.ctx->handoff->armFallback();
            guard->start();
        },
        Qt::QueuedConnection);
}

void MessageRowMotion::dropEnter()
{
    if (enterAnim) {
        enterAnim->stop();
        enterAnim->deleteLater();
    }
    // Clearing the pointer also silences the handlers, which compare their animation with it.
    enterAnim = nullptr;
}

void MessageRowMotion::bindExit()
{
    if (!d.in.exiting || !d.in.exitAnimation)
        return;
    QObject::connect(
        d.in.exitAnimation, &QVariantAnimation::valueChanged, d.q, [this] { onMotionTick(); },
        Qt::UniqueConnection);
    // Applies the exit's current value at once instead of waiting for its next change.
    onMotionTick();
}

void MessageRowMotion::startHighlight(QPointer<QVariantAnimation> &anim, qreal &t, int ms,
                                      bool flash)
{
    if (anim)
        return;
    auto *a = new QVariantAnimation(d.q);
    a->setStartValue(0.0);
    a->setEndValue(1.0);
    // At least 1 ms, because the handler below divides by the duration.
    a->setDuration(std::max(1, Motion::duration(ms)));
    // t is captured by reference and must outlive the animation. The elapsed time is scaled to the
    // nominal duration, so a run of half the length still passes through the whole curve.
    QObject::connect(a, &QVariantAnimation::valueChanged, d.q, [this, &t, a, flash] {
        const qreal ms = a->currentTime();
        t = flash
            ? UlvoEditFlash::timeAt(ms * UlvoEditFlash::durationMs / a->duration())
            : UlvoSearchSpotlight::timeAt(ms * UlvoSearchSpotlight::durationMs / a->duration());
        d.q->update();
    });
    anim = a;
    t = 0;
    a->start();
}

void MessageRowMotion::ensureSnapshot()
{
    if (snapshotValid)
        return;
    const int w = d.q->width();
    const int h = static_cast<int>(layout.layoutFor(w).height);
    const qreal dpr = d.q->devicePixelRatioF();
    // Sized in device pixels: 300 by 40 at a ratio of 2 gives 600 by 80. The minimum of 1 avoids a
    // null pixmap, which cannot be painted on.
    snapshot = QPixmap(QSize(std::max(1, w), std::max(1, h)) * dpr);
    snapshot.setDevicePixelRatio(dpr);
    snapshot.fill(Qt::transparent);
    QPainter p(&snapshot);
    d.paintContent(p, true);
    snapshotValid = true;
}

} // namespace morvex
