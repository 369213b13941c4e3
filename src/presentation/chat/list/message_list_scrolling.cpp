/*
 * Moves the list's offset for wheel steps, scrollbar drags and scripted scrolls, and pauses
 * picture decoding and smiley animation while such a scroll runs. scrollStarted() opens that state
 * and scrollEnded() closes it. A running animation, a begin/end hold and the burst timer can each
 * keep it open, so the code that finishes one of them looks for others before closing. Offsets
 * grow towards older messages, and a step that leaves the offset unchanged costs no layout pass.
 */
#include "presentation/chat/list/message_list_scrolling.h"

#include "presentation/chat/list/message_list_backend.h"
#include "presentation/chat/list/message_list_host.h"
#include "presentation/chat/list/message_list_scroll_controller.h"
#include "presentation/chat/list/ulvo_when_visible.h"
#include "presentation/chat/media/ulvo_cached_image.h"
#include "presentation/smileys/smiley_clock.h"
#include "presentation/theme/motion.h"

#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace morvex {

MessageListScrolling::MessageListScrolling(MessageListHost &list) : list_(list)
{
    // Each start() restarts this single shot, so it fires only after a pause in the steps. If a
    // glide or a drag is still running then, its own end closes the scroll instead.
    burstEnd_.setSingleShot(true);
    burstEnd_.setInterval(MessageListLimits::wheelBurstEndMs);
    QObject::connect(&burstEnd_, &QTimer::timeout, list_.view_, [this] {
        if (!animating_ && scrollHolds_ == 0)
            scrollEnded();
    });
    // Ticks only pace the motion: tickAnimation() works out the position from elapsed time, so
    // late ticks do not lengthen it.
    animTick_.setInterval(8);
    animTick_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&animTick_, &QTimer::timeout, list_.view_, [this] { tickAnimation(); });
}

void MessageListScrolling::scrollStarted()
{
    if (userScrolling_)
        return;
    userScrolling_ = true;
    UlvoImageDecodeGate::setPaused(true);
    SmileyClock::instance().pause();
    if (list_.backend_)
        list_.backend_->setListScrolling(true);
}

void MessageListScrolling::scrollEnded()
{
    if (!userScrolling_)
        return;
    userScrolling_ = false;
    UlvoImageDecodeGate::resume();
    SmileyClock::instance().resume();
    if (list_.backend_)
        list_.backend_->setListScrolling(false);
    UlvoWhenVisible::scheduleRecheck();
    list_.maybeLoadOlder();
    list_.resumeRefine();
}

void MessageListScrolling::beginUserScroll()
{
    ++scrollHolds_;
    stopAnimation();
    scrollStarted();
}

void MessageListScrolling::endUserScroll()
{
    if (scrollHolds_ > 0)
        --scrollHolds_;
    if (scrollHolds_ == 0 && !animating_ && !burstEnd_.isActive())
        scrollEnded();
}

void MessageListScrolling::userScrollBy(double dy)
{
    if (!list_.hasPosition())
        return;
    // A scripted scroll gives way to the user; left running, its next tick would overwrite this
    // step.
    if (animating_ && !wheelAnimating_)
        stopAnimation();
    scrollStarted();
    // A scroll that nears the far end of a chat's newest rows goes on into the whole window.
    if (list_.headOnly() && list_.nearOldestEdge(1800 + std::max(0.0, dy)))
        list_.ensureFullRows();
    const double before = list_.offset_;
    list_.setOffsetInternal(list_.offset_ + dy, true);
    if (list_.offset_ != before)
        list_.relayout();
    burstEnd_.start();
}

void MessageListScrolling::wheel(QWheelEvent *event)
{
    event->accept();
    if (!list_.hasPosition())
        return;
    // Upwards (positive) goes towards older messages, that is a larger offset.
    if (!event->pixelDelta().isNull()) {
        userScrollBy(event->pixelDelta().y());
        if (event->phase() == Qt::ScrollEnd || event->phase() == Qt::ScrollMomentum)
            burstEnd_.start();
        return;
    }
    // 120 units make one notch, so a fine wheel that sends 30 moves a quarter of wheelStepPx.
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0)
        return;
    const double step = notches * MessageListLimits::wheelStepPx;
    if (Motion::reduced()) {
        userScrollBy(step);
        return;
    }
    // A notch glides over a short time instead of jumping a whole step at once.
    scrollStarted();
    // Quick notches add up on the target, not on the offset reached so far. With a step of 100, a
    // second notch at offset 60 of a glide from 0 to 100 aims at 200 rather than 160.
    const double base = wheelAnimating_ ? wheelTarget_ : list_.offset_;
    wheelTarget_ = MessageListHost::clampOffset(base + step, list_.maxOffset());
    wheelAnimating_ = true;
    startAnimation(wheelTarget_, MessageListLimits::wheelGlideMs,
                   QEasingCurve(QEasingCurve::OutCubic));
    burstEnd_.start();
}

void MessageListScrolling::jumpTo(double offset)
{
    stopAnimation();
    const double before = list_.offset_;
    list_.setOffsetInternal(offset, false);
    if (list_.offset_ != before || !list_.hasPosition())
        list_.relayout();
}

void MessageListScrolling::animateTo(double offset, int durationMs, const QEasingCurve &curve)
{
    if (durationMs <= 0 || Motion::reduced() || !list_.hasPosition()) {
        jumpTo(offset);
        return;
    }
    wheelAnimating_ = false;
    scrollStarted();
    startAnimation(MessageListHost::clampOffset(offset, list_.maxOffset()), durationMs, curve);
}

void MessageListScrolling::startAnimation(double to, int ms, const QEasingCurve &curve)
{
    animFrom_ = list_.offset_;
    animTo_ = to;
    animMs_ = ms;
    animCurve_ = curve;
    animating_ = true;
    animClock_.start();
    if (!animTick_.isActive())
        animTick_.start();
}

void MessageListScrolling::tickAnimation()
{
    if (!animating_) {
        animTick_.stop();
        return;
    }
    // The divisor is at least 1, so a zero duration cannot divide by zero. With OutCubic, half the
    // time covers 0.875 of the way: from 0 to 200 the offset is then 175.
    const double t = std::clamp(double(animClock_.elapsed()) / std::max(1, animMs_), 0.0, 1.0);
    const double v = animFrom_ + (animTo_ - animFrom_) * animCurve_.valueForProgress(t);
    const double before = list_.offset_;
    list_.setOffsetInternal(v, true);
    if (list_.offset_ != before)
        list_.relayout();
    if (t >= 1.0) {
        // Read before stopAnimation() clears it. A glide that ends while the burst timer still
        // runs leaves the closing to that timer.
        const bool wheel = wheelAnimating_;
        stopAnimation();
        if (!wheel && scrollHolds_ == 0)
            scrollEnded();
        else if (wheel && !burstEnd_.isActive() && scrollHolds_ == 0)
            scrollEnded();
    }
}

void MessageListScrolling::stopAnimation()
{
    animating_ = false;
    wheelAnimating_ = false;
    animTick_.stop();
}

// With d = 50, a glide from 100 to 200 becomes one from 150 to 250, with the same way left to go.
void MessageListScrolling::shiftOffsetBy(double d)
{
    if (d == 0)
        return;
    list_.offset_ += d;
    if (animating_) {
        // An animated scroll keeps its course relative to the content.
        animFrom_ += d;
        animTo_ += d;
    }
    if (wheelAnimating_)
        wheelTarget_ += d;
}

} // namespace morvex
