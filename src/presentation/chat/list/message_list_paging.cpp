/*
 * Asks for older history in two cases: when the viewport comes near the oldest rows, and when the
 * rows are too short to scroll by more than a sliver. Both paths end in requestOlder, which spawns
 * the backend's load as a task of the list. While the backend cannot load at once, a one-shot
 * timer tries again later.
 */
#include "presentation/chat/list/message_list_paging.h"

#include "presentation/chat/list/message_list_backend.h"
#include "presentation/chat/list/message_list_host.h"
#include "presentation/chat/list/message_list_scroll_controller.h"

namespace morvex {

MessageListPaging::MessageListPaging(MessageListHost &list)
    : list_(list), olderTimer_(*list.scheduler_, list.view_)
{ }

bool MessageListPaging::nearOldestEdge(double distance) const
{
    if (!list_.hasPosition())
        return false;
    const double max = list_.maxOffset();
    // Offsets grow towards older rows: with a maximum of 5000 and a distance of 1800, this holds
    // from 3200 on. A list that cannot scroll has no far edge.
    return max > 0 && list_.offset_ >= max - distance;
}

void MessageListPaging::maybeLoadOlder()
{
    if (!list_.backend_)
        return;
    // The far end of a chat's newest rows is not the end of its window.
    if (list_.headOnly() && nearOldestEdge(1800))
        list_.ensureFullRows();
    const bool canLoad = list_.backend_->canLoadOlderHistory();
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

void MessageListPaging::armOlderTimer()
{
    olderTimer_.start(std::chrono::milliseconds(MessageListLimits::olderRetryMs), [this] {
        // A moving list postpones the request by another full delay; once still, its distance is
        // measured afresh.
        if (list_.isUserScrolling()) {
            armOlderTimer();
            return;
        }
        if (nearOldestEdge(600))
            requestOlder();
    });
}

void MessageListPaging::requestOlder()
{
    if (!list_.backend_)
        return;
    if (!list_.backend_->canLoadOlderHistory() && !list_.backend_->canFetchOlderFromServer())
        return;
    ++olderRequests_;
    list_.tasks_.spawn("[MessageList] older history", list_.backend_->loadOlderMessages());
}

void MessageListPaging::fillViewportIfNeeded()
{
    // Newest rows alone fill the viewport; the whole window's rows ask again when they come.
    if (list_.headOnly() || list_.tracker_.fillAttempts >= MessageListLimits::maxFillAttempts ||
        !list_.hasPosition() || list_.isUserScrolling() || !list_.backend_)
        return;
    if (list_.maxOffset() <= 48 && list_.backend_->canRequestOlderHistory()) {
        // Counted before the request, so a load that brings nothing still uses up an attempt.
        ++list_.tracker_.fillAttempts;
        requestOlder();
    }
}

} // namespace morvex
