#include "presentation/chat/rows/ulvo_message_row_impl.h"

#include "presentation/chat/rows/send_handoff.h"
#include "presentation/theme/motion.h"

#include <algorithm>

namespace morvex {

// The row's motion: the enter reveal, the exit, the edit flash and the spotlight.

MsgTailReveal UlvoMessageRow::Impl::reveal() const
{
    if (in.exiting && in.exitAnimation) {
        const qreal v = in.exitAnimation->currentValue().toReal();
        return wrapMsgTailExit(1 - Motion::easeOutCubic().valueForProgress(v));
    }
    if (enterAnim) {
        const qreal v = enterAnim->currentValue().toReal();
        return wrapMsgTailEnter(Motion::easeOutCubic().valueForProgress(v),
                                ctx ? ctx->handoff : nullptr);
    }
    return {};
}

bool UlvoMessageRow::Impl::moving() const
{
    const MsgTailReveal r = reveal();
    return r.shown < 1 || r.heldStart;
}

void UlvoMessageRow::Impl::onMotionTick()
{
    const bool now = moving();
    if (now != inMotion) {
        inMotion = now;
        snapshotValid = false;
        setChildrenShownForMotion(!now);
    }
    const MsgTailReveal r = reveal();
    q->setAttribute(Qt::WA_TransparentForMouseEvents, !r.geometry(1).hittable);
    q->updateGeometry();
    emit q->extentChanged();
    q->update();
}

QList<QWidget *> UlvoMessageRow::Impl::contentChildren() const
{
    QList<QWidget *> list;
    for (QWidget *w : {static_cast<QWidget *>(commentBody), static_cast<QWidget *>(mainBody), media,
                       static_cast<QWidget *>(caption)}) {
        if (w)
            list.append(w);
    }
    return list;
}

void UlvoMessageRow::Impl::setChildrenShownForMotion(bool shown)
{
    for (QWidget *w : contentChildren())
        w->setVisible(shown);
    if (strip && !shown)
        strip->hide();
    if (shown)
        syncStrip();
}

void UlvoMessageRow::Impl::maybeStartEnter()
{
    if (!in.enter)
        return;
    SendHandoff *handoff = ctx ? ctx->handoff : nullptr;
    if (Motion::reduced()) {
        if (handoff)
            handoff->releaseHold();
        return;
    }
    if (enterAnim)
        return;
    auto *anim = new QVariantAnimation(q);
    anim->setStartValue(0.0);
    anim->setEndValue(1.0);
    anim->setDuration(kEnterMs);
    enterAnim = anim;
    enterReleased = enterResetting = enterRestarted = false;
    QObject::connect(anim, &QVariantAnimation::valueChanged, q, [this, anim](const QVariant &v) {
        if (anim != enterAnim)
            return;
        onMotionTick();
        if (enterResetting || enterReleased)
            return;
        SendHandoff *h = ctx ? ctx->handoff : nullptr;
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
    QObject::connect(anim, &QVariantAnimation::finished, q, [this, anim] {
        if (anim != enterAnim)
            return;
        if (enterReleased && ctx && ctx->handoff)
            ctx->handoff->end();
        onMotionTick();
    });
    inMotion = true;
    snapshotValid = false;
    setChildrenShownForMotion(false);
    q->updateGeometry();
    emit q->extentChanged();
    // Start after the current frame, unless the row turned into an exit clone meanwhile.
    QPointer<QVariantAnimation> guard(anim);
    QMetaObject::invokeMethod(
        q,
        [this, guard] {
            if (!guard || guard != enterAnim || in.exiting)
                return;
            if (ctx && ctx->handoff)
                ctx->handoff->armFallback();
            guard->start();
        },
        Qt::QueuedConnection);
}

void UlvoMessageRow::Impl::dropEnter()
{
    if (enterAnim) {
        enterAnim->stop();
        enterAnim->deleteLater();
    }
    enterAnim = nullptr;
}

void UlvoMessageRow::Impl::bindExit()
{
    if (!in.exiting || !in.exitAnimation)
        return;
    QObject::connect(
        in.exitAnimation, &QVariantAnimation::valueChanged, q, [this] { onMotionTick(); },
        Qt::UniqueConnection);
    onMotionTick();
}

void UlvoMessageRow::Impl::startHighlight(QPointer<QVariantAnimation> &anim, qreal &t, int ms,
                                          bool flash)
{
    if (anim)
        return;
    auto *a = new QVariantAnimation(q);
    a->setStartValue(0.0);
    a->setEndValue(1.0);
    a->setDuration(std::max(1, Motion::duration(ms)));
    QObject::connect(a, &QVariantAnimation::valueChanged, q, [this, &t, a, flash] {
        const qreal ms = a->currentTime();
        t = flash
            ? UlvoEditFlash::timeAt(ms * UlvoEditFlash::durationMs / a->duration())
            : UlvoSearchSpotlight::timeAt(ms * UlvoSearchSpotlight::durationMs / a->duration());
        q->update();
    });
    anim = a;
    t = 0;
    a->start();
}

} // namespace morvex
