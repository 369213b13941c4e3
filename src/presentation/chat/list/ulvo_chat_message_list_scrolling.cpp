#include "presentation/chat/list/ulvo_chat_message_list.h"

#include "presentation/chat/list/message_list_backend.h"
#include "presentation/chat/list/ulvo_raw_scrollbar.h"
#include "presentation/chat/media/ulvo_cached_image.h"
#include "presentation/smileys/smiley_clock.h"
#include "presentation/theme/motion.h"

#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace morvex {

// The message list's input and motion: wheel and drag scrolling, animations, paging older
// messages in at the top and jumps to a message or the latest one.

// ---- Scrolling ---------------------------------------------------------------------------------

void UlvoChatMessageList::onOffsetChanged()
{
    notifiedOffset_ = offset_;
    if (scroll_)
        scroll_->onScroll();
    if (userScrolling_) {
        UlvoImageDecodeGate::setPaused(true);
        SmileyClock::instance().pause();
        if (backend_)
            backend_->setListScrolling(true);
    }
    scrollbar_->sync();
    maybeLoadOlder();
}

void UlvoChatMessageList::scrollStarted()
{
    if (userScrolling_)
        return;
    userScrolling_ = true;
    UlvoImageDecodeGate::setPaused(true);
    SmileyClock::instance().pause();
    if (backend_)
        backend_->setListScrolling(true);
}

void UlvoChatMessageList::scrollEnded()
{
    if (!userScrolling_)
        return;
    userScrolling_ = false;
    UlvoImageDecodeGate::resume();
    SmileyClock::instance().resume();
    if (backend_)
        backend_->setListScrolling(false);
    UlvoWhenVisible::scheduleRecheck();
    maybeLoadOlder();
    if (refineAfterScroll_) {
        refineAfterScroll_ = false;
        scheduleRefine();
    }
}

void UlvoChatMessageList::beginUserScroll()
{
    ++scrollHolds_;
    stopAnimation();
    scrollStarted();
}

void UlvoChatMessageList::endUserScroll()
{
    if (scrollHolds_ > 0)
        --scrollHolds_;
    if (scrollHolds_ == 0 && !animating_ && !burstEnd_.isActive())
        scrollEnded();
}

void UlvoChatMessageList::userScrollBy(double dy)
{
    if (!hasPosition())
        return;
    if (animating_ && !wheelAnimating_)
        stopAnimation();
    scrollStarted();
    // A scroll that nears the far end of a chat's newest rows goes on into the whole window.
    if (headOnly_ && nearOldestEdge(1800 + std::max(0.0, dy)))
        ensureFullRows();
    const double before = offset_;
    setOffsetInternal(offset_ + dy, true);
    if (offset_ != before)
        relayout();
    burstEnd_.start();
}

void UlvoChatMessageList::wheelEvent(QWheelEvent *event)
{
    event->accept();
    if (!hasPosition())
        return;
    // Upwards (positive) goes towards older messages, that is a larger offset.
    if (!event->pixelDelta().isNull()) {
        userScrollBy(event->pixelDelta().y());
        if (event->phase() == Qt::ScrollEnd || event->phase() == Qt::ScrollMomentum)
            burstEnd_.start();
        return;
    }
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0)
        return;
    const double step = notches * wheelStepPx;
    if (Motion::reduced()) {
        userScrollBy(step);
        return;
    }
    // A notch glides over a short time instead of jumping a whole step at once.
    scrollStarted();
    const double base = wheelAnimating_ ? wheelTarget_ : offset_;
    wheelTarget_ = clampOffset(base + step, maxOffset());
    wheelAnimating_ = true;
    startAnimation(wheelTarget_, wheelGlideMs, QEasingCurve(QEasingCurve::OutCubic));
    burstEnd_.start();
}

void UlvoChatMessageList::jumpTo(double offset)
{
    stopAnimation();
    const double before = offset_;
    setOffsetInternal(offset, false);
    if (offset_ != before || !hasPosition())
        relayout();
}

void UlvoChatMessageList::animateTo(double offset, int durationMs, const QEasingCurve &curve)
{
    if (durationMs <= 0 || Motion::reduced() || !hasPosition()) {
        jumpTo(offset);
        return;
    }
    wheelAnimating_ = false;
    scrollStarted();
    startAnimation(clampOffset(offset, maxOffset()), durationMs, curve);
}

void UlvoChatMessageList::startAnimation(double to, int ms, const QEasingCurve &curve)
{
    animFrom_ = offset_;
    animTo_ = to;
    animMs_ = ms;
    animCurve_ = curve;
    animating_ = true;
    animClock_.start();
    if (!animTick_.isActive())
        animTick_.start();
}

void UlvoChatMessageList::tickAnimation()
{
    if (!animating_) {
        animTick_.stop();
        return;
    }
    const double t = std::clamp(double(animClock_.elapsed()) / std::max(1, animMs_), 0.0, 1.0);
    const double v = animFrom_ + (animTo_ - animFrom_) * animCurve_.valueForProgress(t);
    const double before = offset_;
    setOffsetInternal(v, true);
    if (offset_ != before)
        relayout();
    if (t >= 1.0) {
        const bool wheel = wheelAnimating_;
        stopAnimation();
        if (!wheel && scrollHolds_ == 0)
            scrollEnded();
        else if (wheel && !burstEnd_.isActive() && scrollHolds_ == 0)
            scrollEnded();
    }
}

void UlvoChatMessageList::stopAnimation()
{
    animating_ = false;
    wheelAnimating_ = false;
    animTick_.stop();
}

// ---- Paging ------------------------------------------------------------------------------------

bool UlvoChatMessageList::nearOldestEdge(double distance) const
{
    if (!hasPosition())
        return false;
    const double max = maxOffset();
    return max > 0 && offset_ >= max - distance;
}

void UlvoChatMessageList::maybeLoadOlder()
{
    if (!backend_)
        return;
    // The far end of a chat's newest rows is not the end of its window.
    if (headOnly_ && nearOldestEdge(1800))
        ensureFullRows();
    const bool canLoad = backend_->canLoadOlderHistory();
    if (!nearOldestEdge(canLoad ? 1800 : 600))
        return;
    if (canLoad) {
        requestOlder();
        return;
    }
    if (olderTimer_.isActive())
        return;
    armOlderTimer();
}

void UlvoChatMessageList::armOlderTimer()
{
    olderTimer_.start(std::chrono::milliseconds(olderRetryMs), [this] {
        if (userScrolling_) {
            armOlderTimer();
            return;
        }
        if (nearOldestEdge(600))
            requestOlder();
    });
}

void UlvoChatMessageList::requestOlder()
{
    if (!backend_)
        return;
    if (!backend_->canLoadOlderHistory() && !backend_->canFetchOlderFromServer())
        return;
    ++olderRequests_;
    tasks_.spawn("[MessageList] older history", backend_->loadOlderMessages());
}

void UlvoChatMessageList::fillViewportIfNeeded()
{
    // Newest rows alone fill the viewport; the whole window's rows ask again when they come.
    if (headOnly_ || tracker_.fillAttempts >= maxFillAttempts || !hasPosition() || userScrolling_ ||
        !backend_)
        return;
    if (maxOffset() <= 48 && backend_->canRequestOlderHistory()) {
        ++tracker_.fillAttempts;
        requestOlder();
    }
}

// ---- Jumps -------------------------------------------------------------------------------------

double UlvoChatMessageList::revealOffsetFor(int index) const
{
    // The row's top edge at 0.38 of the viewport's height from its top.
    const QMarginsF pad = padding();
    const double vh = height();
    const double top = double(extents_.prefix(index + 1)) + pad.bottom();
    return clampOffset(top - vh + jumpAlignment * vh, maxOffset());
}

void UlvoChatMessageList::scrollToLocalId(const QString &localId)
{
    ensureFullRows();
    if (scroll_)
        scroll_->setAtBottom(false);
    const quint64 generation = ++jumpGeneration_;
    jumpActive_ = true;
    jumpRounds_ = 0;
    jumpRound(generation, localId, 0);
}

void UlvoChatMessageList::jumpRound(quint64 generation, QString localId, int round)
{
    if (generation != jumpGeneration_)
        return;
    if (round >= maxJumpRounds) {
        jumpActive_ = false;
        // Out of rounds (slow rows): the rows there are measured by now, so place the target
        // where it belongs once more instead of leaving it where the estimates put it.
        const int index = rowIndexOf(localId);
        keepFirst_ = keepLast_ = -1;
        if (index >= 0 && live_.contains(rows_[index].localId))
            jumpTo(revealOffsetFor(index));
        return;
    }
    jumpRounds_ = round + 1;
    // A local id inside a folded album finds the album's row.
    const int index = rowIndexOf(localId);
    if (index >= 0 && live_.contains(rows_[index].localId) &&
        (keepFirst_ < 0 || destinationReady())) {
        jumpActive_ = false;
        const double target = revealOffsetFor(index);
        // Only the last stretch slides: a glide across the history would build every page on
        // the way and drop the rows made ahead at the destination.
        if (std::abs(target - offset_) > height())
            jumpTo(target);
        else
            animateTo(target, jumpMs, Motion::easeOutCubic());
        keepFirst_ = keepLast_ = -1;
        return;
    }
    if (index >= 0 && hasPosition()) {
        const QMarginsF pad = padding();
        const double target = revealOffsetFor(index);
        keepFirst_ = extents_.rowAt(std::int64_t(std::floor(target - pad.bottom())));
        keepLast_ =
            std::min(int(rows_.size()) - 1,
                     extents_.rowAt(std::int64_t(std::floor(target + height() - pad.bottom()))));
        relayout();
        // Jump once the destination stands, or when the rounds run out.
        if (destinationReady() || round + 2 >= maxJumpRounds) {
            const double ready = revealOffsetFor(index);
            if (std::abs(ready - offset_) >= 4)
                jumpTo(ready);
        }
    }
    QPointer<UlvoChatMessageList> self(this);
    afterLayout([self, generation, localId, round] {
        if (self)
            self->jumpRound(generation, localId, round + 1);
    });
}

bool UlvoChatMessageList::destinationReady() const
{
    for (int i = std::max(0, keepFirst_); i <= keepLast_ && i < rows_.size(); ++i)
        if (!live_.contains(rows_[i].localId))
            return false;
    return true;
}

void UlvoChatMessageList::jumpToLatest()
{
    if (!scroll_)
        return;
    if (backend_ && backend_->detachedWindow()) {
        scroll_->setHistoryAnchoredFlag(false);
        scroll_->setAtBottom(true);
        tasks_.spawn("[MessageList] return to latest", returnAndScroll());
        return;
    }
    scroll_->scrollToBottom(true);
}

QCoro::Task<void> UlvoChatMessageList::returnAndScroll()
{
    if (!backend_)
        co_return;
    co_await guarded(tasks_, backend_->returnToLatest());
    if (!scroll_)
        co_return;
    scroll_->scrollToBottom(true);
}

} // namespace morvex
