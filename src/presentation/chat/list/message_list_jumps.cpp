#include "presentation/chat/list/message_list_jumps.h"

#include "presentation/chat/list/message_list_backend.h"
#include "presentation/chat/list/message_list_host.h"
#include "presentation/chat/list/message_list_scroll_controller.h"
#include "presentation/theme/motion.h"

#include <algorithm>
#include <cmath>

namespace morvex {

double MessageListJumps::revealOffsetFor(int index) const
{
    // The row's top edge at 0.38 of the viewport's height from its top.
    const QMarginsF pad = list_.padding();
    const double vh = list_.view_->height();
    const double top = double(list_.extents_.prefix(index + 1)) + pad.bottom();
    return MessageListHost::clampOffset(top - vh + MessageListLimits::jumpAlignment * vh,
                                        list_.maxOffset());
}

void MessageListJumps::scrollToLocalId(const QString &localId)
{
    list_.ensureFullRows();
    if (list_.scroll_)
        list_.scroll_->setAtBottom(false);
    const quint64 generation = ++jumpGeneration_;
    jumpActive_ = true;
    jumpRounds_ = 0;
    jumpRound(generation, localId, 0);
}

void MessageListJumps::jumpRound(quint64 generation, QString localId, int round)
{
    if (generation != jumpGeneration_)
        return;
    if (round >= MessageListLimits::maxJumpRounds) {
        jumpActive_ = false;
        // Out of rounds (slow rows): the rows there are measured by now, so place the target
        // where it belongs once more instead of leaving it where the estimates put it.
        const int index = list_.rowIndexOf(localId);
        list_.keepFirst_ = list_.keepLast_ = -1;
        if (index >= 0 && list_.live_.contains(list_.rows_[index].localId))
            list_.jumpTo(revealOffsetFor(index));
        return;
    }
    jumpRounds_ = round + 1;
    // A local id inside a folded album finds the album's row.
    const int index = list_.rowIndexOf(localId);
    if (index >= 0 && list_.live_.contains(list_.rows_[index].localId) &&
        (list_.keepFirst_ < 0 || destinationReady())) {
        jumpActive_ = false;
        const double target = revealOffsetFor(index);
        // Only the last stretch slides: a glide across the history would build every page on
        // the way and drop the rows made ahead at the destination.
        if (std::abs(target - list_.offset_) > list_.view_->height()) {
            // The rows there are made already: the ones around them wait for later turns.
            list_.visibleRowsFirst_ = true;
            list_.jumpTo(target);
            list_.visibleRowsFirst_ = false;
        } else {
            list_.animateTo(target, MessageListLimits::jumpMs, Motion::easeOutCubic());
        }
        list_.keepFirst_ = list_.keepLast_ = -1;
        return;
    }
    if (index >= 0 && list_.hasPosition()) {
        const QMarginsF pad = list_.padding();
        const double target = revealOffsetFor(index);
        list_.keepFirst_ = list_.extents_.rowAt(std::int64_t(std::floor(target - pad.bottom())));
        list_.keepLast_ = std::min(int(list_.rows_.size()) - 1,
                                   list_.extents_.rowAt(std::int64_t(
                                       std::floor(target + list_.view_->height() - pad.bottom()))));
        // The next pass makes the rows, in a turn of its own: a pass here as well would make
        // two budgets' worth of rows in one turn.
        // Jump once the destination stands, or when the rounds run out.
        if (destinationReady() || round + 2 >= MessageListLimits::maxJumpRounds) {
            const double ready = revealOffsetFor(index);
            if (std::abs(ready - list_.offset_) >= 4)
                list_.jumpTo(ready);
        }
    }
    QPointer<QWidget> self(list_.view_);
    list_.afterLayout([self, this, generation, localId, round] {
        if (self)
            jumpRound(generation, localId, round + 1);
    });
}

bool MessageListJumps::destinationReady() const
{
    for (int i = std::max(0, list_.keepFirst_); i <= list_.keepLast_ && i < list_.rows_.size(); ++i)
        if (!list_.live_.contains(list_.rows_[i].localId))
            return false;
    return true;
}

void MessageListJumps::jumpToLatest()
{
    if (!list_.scroll_)
        return;
    if (list_.backend_ && list_.backend_->detachedWindow()) {
        list_.scroll_->setHistoryAnchoredFlag(false);
        list_.scroll_->setAtBottom(true);
        list_.tasks_.spawn("[MessageList] return to latest", returnAndScroll());
        return;
    }
    list_.scroll_->scrollToBottom(true);
}

QCoro::Task<void> MessageListJumps::returnAndScroll()
{
    if (!list_.backend_)
        co_return;
    co_await guarded(list_.tasks_, list_.backend_->returnToLatest());
    if (!list_.scroll_)
        co_return;
    list_.scroll_->scrollToBottom(true);
}

} // namespace morvex
