/*
 * Keeps the reader's place while the message list changes under it. Scrolling sets atBottom_,
 * where offset 0 is the newest end, and later changes read it to either follow the newest message
 * or count unseen ones. Position corrections wait in afterLayout callbacks, since the new extents
 * are known only then, and each callback checks the state again before it moves anything. onScroll
 * does nothing until bind is called.
 */
#include "presentation/chat/list/message_list_scroll_controller.h"

#include "presentation/theme/motion.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace morvex {

MessageListScrollController::MessageListScrollController(QObject *parent)
    : QObject(parent)
{
}

MessageListScrollController::~MessageListScrollController() = default;

void MessageListScrollController::setPort(MessageListScrollPort *port)
{
    port_ = port;
}

void MessageListScrollController::bind()
{
    bound_ = true;
}

void MessageListScrollController::onScroll()
{
    if (!bound_ || !live() || !port_->hasPosition())
        return;
    // While anchored to history, even offset 0 does not count as the bottom, so the unseen count
    // is not cleared here.
    if (historyAnchored_) {
        atBottom_ = false;
        setShowJump(true);
        return;
    }
    atBottom_ = port_->offset() <= bottomThreshold;
    setShowJump(!atBottom_);
    if (atBottom_)
        setUnseen(0);
}

void MessageListScrollController::onMessagesChanged(int arrivals, bool newestChanged)
{
    if (!newestChanged || arrivals <= 0 || !live())
        return;
    if (atBottom_) {
        // The controller may be destroyed before the layout ends; the QPointer then reads null.
        QPointer<MessageListScrollController> self(this);
        port_->afterLayout([self] {
            if (!self || !self->live())
                return;
            MessageListScrollPort *p = self->port_;
            if (p->hasPosition() && !p->isUserScrolling() && self->atBottom_)
                p->jumpTo(0);
        });
        return;
    }
    setUnseen(unseen_ + arrivals);
}

void MessageListScrollController::compensatePaginationInsert(std::optional<double> oldMaxOffset,
                                                             std::optional<double> oldOffset)
{
    if (!oldMaxOffset || !oldOffset || !live())
        return;
    QPointer<MessageListScrollController> self(this);
    const double oldMax = *oldMaxOffset;
    const double old = *oldOffset;
    port_->afterLayout([self, oldMax, old] {
        if (!self || !self->live())
            return;
        MessageListScrollPort *p = self->port_;
        if (!p->hasPosition() || self->atBottom_ || old <= bottomThreshold || p->isUserScrolling())
            return;
        const double max = p->maxOffset();
        const double growth = max - oldMax;
        if (growth <= 0)
            return;
        if (std::abs(p->offset() - old) < 1)
            return;
        // The target comes from the old values: an old offset of 1500 and a maximum that went from
        // 2000 to 2600 give 2100.
        p->jumpTo(std::clamp(old + growth, 0.0, max));
    });
}

void MessageListScrollController::onBlockResize(double growth, bool belowViewport)
{
    if (growth <= 0 || !live())
        return;
    QPointer<MessageListScrollController> self(this);
    port_->afterLayout([self, growth, belowViewport] {
        if (!self || !self->live())
            return;
        MessageListScrollPort *p = self->port_;
        if (!p->hasPosition() || p->isUserScrolling())
            return;
        if (self->atBottom_) {
            self->scrollToBottom();
            return;
        }
        // Offsets count from the newest end, so 40 more below the viewport needs an offset 40
        // larger to keep the visible rows still.
        if (belowViewport)
            p->jumpTo(p->offset() + growth);
    });
}

void MessageListScrollController::setHistoryAnchored(bool anchored)
{
    // Releasing the anchor leaves atBottom_ false until the next onScroll or scrollToBottom.
    historyAnchored_ = anchored;
    if (anchored) {
        atBottom_ = false;
        setShowJump(true);
    }
}

void MessageListScrollController::scrollToBottom(bool animate)
{
    if (!live() || !port_->hasPosition())
        return;
    // Set before the move, so the state is right even if the port reports no scroll.
    atBottom_ = true;
    setShowJump(false);
    setUnseen(0);
    if (animate && !Motion::reduced())
        port_->animateTo(0, scrollToBottomMs, Motion::easeOutCubic());
    else
        port_->jumpTo(0);
}

void MessageListScrollController::dispose()
{
    disposed_ = true;
    bound_ = false;
    port_ = nullptr;
}

void MessageListScrollController::setShowJump(bool shown)
{
    // Scrolling calls this repeatedly; the signal goes out only on a real change.
    if (showJump_ == shown)
        return;
    showJump_ = shown;
    emit showJumpChanged(shown);
}

void MessageListScrollController::setUnseen(int unseen)
{
    if (unseen_ == unseen)
        return;
    unseen_ = unseen;
    emit unseenChanged(unseen);
}

std::optional<double> StickBottomScrollPhysics::adjustPositionForNewDimensions(
    double oldOffset, double newMinOffset, bool isScrolling, double velocity) const
{
    // Sticks only at rest and close to the newest end; otherwise nullopt proposes no new position.
    if (!isScrolling && velocity == 0 && stickToBottom && stickToBottom() && oldOffset <= threshold)
        return newMinOffset;
    return std::nullopt;
}

} // namespace morvex
