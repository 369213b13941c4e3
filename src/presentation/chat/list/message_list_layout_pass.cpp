#include "presentation/chat/list/message_list_layout_pass.h"

#include "presentation/chat/list/chat_row_extent.h"
#include "presentation/chat/list/message_list_host.h"
#include "presentation/chat/list/message_list_scroll_controller.h"
#include "presentation/chat/list/ulvo_raw_scrollbar.h"
#include "presentation/chat/list/ulvo_scroll_to_bottom_button.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace morvex {

MessageListLayoutPass::MessageListLayoutPass(MessageListHost &list) : list_(list)
{
    continueTimer_.setSingleShot(true);
    continueTimer_.setInterval(0);
    QObject::connect(&continueTimer_, &QTimer::timeout, list_.view_, [this] { relayout(); });
    refineTimer_.setSingleShot(true);
    refineTimer_.setInterval(0);
    QObject::connect(&refineTimer_, &QTimer::timeout, list_.view_, [this] { refineEstimates(); });
}

int MessageListLayoutPass::contentWidth() const
{
    const QMarginsF pad = list_.padding();
    return std::max(0, int(std::floor(list_.view_->width() - pad.left() - pad.right())));
}

bool MessageListLayoutPass::stickNow() const
{
    StickBottomScrollPhysics physics;
    physics.stickToBottom = [this] { return !list_.scroll_ || list_.scroll_->atBottom(); };
    const bool moving = list_.isAnimating();
    return physics
        .adjustPositionForNewDimensions(list_.offset_, 0, list_.isUserScrolling(),
                                        moving ? 1.0 : 0.0)
        .has_value();
}

void MessageListLayoutPass::cacheHeight(const MessageListRow &row, int listWidth, int height,
                                        bool measured)
{
    if (heightCache_.size() > 2 * list_.rows_.size() + 1000) {
        // Drop the heights of messages that left the window.
        for (auto it = heightCache_.begin(); it != heightCache_.end();)
            it = it->message.use_count() <= 1 ? heightCache_.erase(it) : std::next(it);
    }
    heightCache_.insert(
        row.item.message.get(),
        CachedHeight {row.item.message, layoutKey(row, listWidth), height, measured});
}

size_t MessageListLayoutPass::layoutKey(const MessageListRow &row, int width) const
{
    // The holder hands out the same message object while its content stays the same, so the
    // object stands for its content here.
    return qHashMulti(0, width, row.flags.groupStart, row.flags.grouped, row.dayDivider,
                      row.newDivider, row.exiting, row.item.albumUrls.size(),
                      quintptr(row.item.message.get()));
}

int MessageListLayoutPass::rowHeightFor(const MessageListRow &row, int index, bool allowEstimate)
{
    const int listWidth = std::max(1, list_.view_->width());
    const size_t key = layoutKey(row, listWidth);
    auto it = heightCache_.find(row.item.message.get());
    if (it != heightCache_.end() && it->key == key)
        return it->height;
    // Estimating every row of a very long window at once would stall the first frame: beyond a
    // few milliseconds the rest take a placeholder and are estimated while the list is idle.
    // The clock is read every few rows: over 20,000 rows its reads alone cost milliseconds.
    if (allowEstimate && estimateClock_.isValid() && !estimateBudgetSpent_ &&
        ++estimatesSinceCheck_ >= 16) {
        estimatesSinceCheck_ = 0;
        estimateBudgetSpent_ = estimateClock_.elapsed() > MessageListLimits::estimateBudgetMs;
    }
    if (allowEstimate && estimateClock_.isValid() && estimateBudgetSpent_) {
        list_.provisional_.push_back(index);
        return it != heightCache_.end() ? it->height : int(std::lround(meanEstimate_));
    }
    const ChatMessage &m = *row.item.message;
    const int h = estimateChatRowExtent(row.flags.groupStart, row.flags.grouped, row.item.albumUrls,
                                        m, row.dayDivider, listWidth);
    meanEstimate_ += (h - meanEstimate_) / std::min(++estimateCount_, 500.0);
    cacheHeight(row, listWidth, h, false);
    return h;
}

void MessageListLayoutPass::scheduleRefine()
{
    if (!refineTimer_.isActive())
        refineTimer_.start();
}

void MessageListLayoutPass::refineEstimates()
{
    if (list_.provisional_.empty())
        return;
    if (list_.isUserScrolling()) {
        // Scrolling has the frame budget; the estimates wait for its end.
        refineAfterScroll_ = true;
        return;
    }
    const QMarginsF pad = list_.padding();
    std::optional<int> anchor;
    double anchorGap = 0;
    if (list_.hasPosition() && !list_.rows_.isEmpty()) {
        const int a = list_.extents_.rowAt(std::int64_t(std::floor(list_.offset_ - pad.bottom())));
        if (a < list_.rows_.size()) {
            anchor = a;
            anchorGap = double(list_.extents_.prefix(a + 1)) + pad.bottom() - list_.offset_;
        }
    }
    const bool stick = stickNow();
    QElapsedTimer clock;
    clock.start();
    const int listWidth = std::max(1, list_.view_->width());
    size_t done = 0;
    while (done < list_.provisional_.size() && clock.elapsed() < MessageListLimits::refineSliceMs) {
        const int i = list_.provisional_[done++];
        if (i >= list_.rows_.size() || list_.live_.contains(list_.rows_[i].localId))
            continue;
        const MessageListRow &row = list_.rows_[i];
        const int h =
            estimateChatRowExtent(row.flags.groupStart, row.flags.grouped, row.item.albumUrls,
                                  *row.item.message, row.dayDivider, listWidth);
        cacheHeight(row, listWidth, h, false);
        list_.extents_.set(i, h);
    }
    list_.provisional_.erase(list_.provisional_.begin(), list_.provisional_.begin() + long(done));
    if (stick)
        list_.offset_ = 0;
    else if (anchor)
        list_.shiftOffsetBy(double(list_.extents_.prefix(*anchor + 1)) + pad.bottom() - anchorGap -
                            list_.offset_);
    list_.offset_ = MessageListHost::clampOffset(list_.offset_, list_.maxOffset());
    positionRows();
    list_.onOffsetChanged();
    if (!list_.provisional_.empty())
        scheduleRefine();
}

void MessageListLayoutPass::resumeRefine()
{
    if (refineAfterScroll_) {
        refineAfterScroll_ = false;
        scheduleRefine();
    }
}

void MessageListLayoutPass::startEstimates(bool withinBudget)
{
    estimateClock_.start();
    estimatesSinceCheck_ = 0;
    estimateBudgetSpent_ = !withinBudget;
}

int MessageListLayoutPass::measure(QWidget *w) const
{
    const int width = contentWidth();
    const int h = w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
    return std::max(0, h);
}

void MessageListLayoutPass::scheduleLayout()
{
    if (layoutPending_)
        return;
    layoutPending_ = true;
    QMetaObject::invokeMethod(
        list_.view_,
        [this] {
            if (layoutPending_)
                relayout();
        },
        Qt::QueuedConnection);
}

void MessageListLayoutPass::relayout()
{
    if (inLayout_) {
        layoutAgain_ = true;
        return;
    }
    inLayout_ = true;
    layoutPending_ = false;
    ++layoutPasses_;
    const double before = list_.offset_;
    const QMarginsF pad = list_.padding();
    const int vh = list_.view_->height();
    const int listWidth = list_.view_->width();
    if (listWidth != list_.lastWidth_) {
        // Built rows are measured again; the others keep their heights until refined.
        list_.lastWidth_ = listWidth;
        for (auto &row : list_.live_)
            row.dirty = true;
        list_.provisional_.clear();
        for (int i = 0; i < list_.rows_.size(); ++i)
            list_.provisional_.push_back(i);
        if (!list_.rows_.isEmpty())
            scheduleRefine();
    }
    if (listWidth <= 0 || vh <= 0) {
        inLayout_ = false;
        return;
    }
    const int w = contentWidth();
    QElapsedTimer passClock;
    passClock.start();
    bool cacheIncomplete = false;
    // A chat just opened, or a jump's destination, draws its visible rows first; those around
    // them follow.
    const bool opened = list_.takeOpenLayout();
    const bool visibleFirst = std::exchange(list_.visibleRowsFirst_, false) || opened;
    const int cacheBudgetMs = visibleFirst ? 0 : MessageListLimits::cacheBuildBudgetMs;

    for (int pass = 0; pass < 8; ++pass) {
        // The anchor: the row at the viewport's bottom edge keeps its top still.
        std::optional<int> anchor;
        double anchorGap = 0;
        if (!list_.rows_.isEmpty()) {
            const int a =
                list_.extents_.rowAt(std::int64_t(std::floor(list_.offset_ - pad.bottom())));
            if (a < list_.rows_.size()) {
                anchor = a;
                anchorGap = double(list_.extents_.prefix(a + 1)) + pad.bottom() - list_.offset_;
            }
        }
        const bool stick = stickNow();
        bool changed = false;

        for (auto it = list_.live_.begin(); it != list_.live_.end(); ++it) {
            if (!it->dirty)
                continue;
            it->dirty = false;
            const int h = measure(it->widget);
            if (list_.extents_.set(it->index, h) != 0)
                changed = true;
            const MessageListRow &row = list_.rows_[it->index];
            if (!it->inputs.enter && !it->inputs.exiting)
                cacheHeight(row, listWidth, h, true);
        }

        // Rows within the cache extent of the visible area exist; the others do not.
        const double lo = list_.offset_ - MessageListLimits::cacheExtent - pad.bottom();
        const double hi = list_.offset_ + vh + MessageListLimits::cacheExtent - pad.bottom();
        int first = list_.rows_.isEmpty() ? 0 : list_.extents_.rowAt(std::int64_t(std::floor(lo)));
        int last = list_.rows_.isEmpty()
            ? -1
            : std::min(int(list_.rows_.size()) - 1,
                       list_.extents_.rowAt(std::int64_t(std::floor(hi))));
        for (auto it = list_.live_.begin(); it != list_.live_.end();) {
            if ((it->index < first || it->index > last) &&
                !(it->index >= list_.keepFirst_ && it->index <= list_.keepLast_)) {
                delete it->widget;
                it = list_.live_.erase(it);
                changed = true;
            } else {
                ++it;
            }
        }
        // Visible rows are made now; those of the cache extent around them, nearest first,
        // only while this pass has time left. The rest follow in the next passes.
        const int vFirst = list_.rows_.isEmpty()
            ? 0
            : list_.extents_.rowAt(std::int64_t(std::floor(list_.offset_ - pad.bottom())));
        const int vLast = list_.rows_.isEmpty()
            ? -1
            : std::min(int(list_.rows_.size()) - 1,
                       list_.extents_.rowAt(
                           std::int64_t(std::floor(list_.offset_ + vh - pad.bottom()))));
        auto make = [&](int i) {
            const MessageListRow &row = list_.rows_[i];
            if (list_.live_.contains(row.localId))
                return;
            MessageListHost::LiveRow lr;
            lr.index = i;
            lr.inputs = list_.inputsFor(i);
            lr.widget = list_.factory_->create(lr.inputs, list_.viewport_);
            lr.widget->setFocusPolicy(Qt::NoFocus);
            // Made out of sight: a row that appears in view for a moment would make the next
            // scroll paint everything again.
            lr.widget->setGeometry(0, -100'000, w, list_.extents_.height(i));
            lr.widget->stackUnder(list_.scrollbar_);
            lr.widget->show();
            ++rowsCreated_;
            const int h = measure(lr.widget);
            if (list_.extents_.set(i, h) != 0)
                changed = true;
            if (!lr.inputs.enter && !lr.inputs.exiting)
                cacheHeight(row, listWidth, h, true);
            lr.rowMessage = row.item.message;
            list_.live_.insert(row.localId, lr);
        };
        for (int i = vFirst; i <= vLast; ++i)
            make(i);
        for (int d = 1;; ++d) {
            const int below = vFirst - d, above = vLast + d;
            if (below < first && above > last)
                break;
            if (passClock.elapsed() >= cacheBudgetMs) {
                cacheIncomplete = true;
                break;
            }
            if (below >= first)
                make(below);
            if (above <= last)
                make(above);
        }
        // The rows of a jump's destination are made ahead, a few per frame, while the view
        // still shows where it is; the jump then only moves.
        for (int i = std::max(0, list_.keepFirst_); i <= list_.keepLast_ && i < list_.rows_.size();
             ++i) {
            if (list_.live_.contains(list_.rows_[i].localId))
                continue;
            if (passClock.elapsed() >= MessageListLimits::cacheBuildBudgetMs) {
                cacheIncomplete = true;
                break;
            }
            make(i);
        }

        if (stick) {
            list_.offset_ = 0;
        } else if (anchor && changed) {
            list_.shiftOffsetBy(double(list_.extents_.prefix(*anchor + 1)) + pad.bottom() -
                                anchorGap - list_.offset_);
        }
        list_.offset_ = MessageListHost::clampOffset(list_.offset_, list_.maxOffset());
        if (!changed)
            break;
    }
    firstLive_ = list_.live_.isEmpty() ? 0 : INT_MAX;
    lastLive_ = -1;
    for (const auto &row : std::as_const(list_.live_)) {
        firstLive_ = std::min(firstLive_, row.index);
        lastLive_ = std::max(lastLive_, row.index);
    }
    positionRows();
    inLayout_ = false;
    if (list_.offset_ != before || list_.offset_ != list_.notifiedOffset_ ||
        !firstLayoutNotified_) {
        firstLayoutNotified_ = true;
        list_.onOffsetChanged();
    }
    // Only the empty list paints something of its own.
    if (list_.rows_.isEmpty() != paintedEmpty_) {
        paintedEmpty_ = list_.rows_.isEmpty();
        list_.view_->update();
    }

    // What waited for this layout runs now; what it adds waits for the next one.
    std::vector<std::function<void()>> hooks;
    hooks.swap(postLayout_);
    for (auto &fn : hooks)
        fn();
    if (layoutAgain_) {
        layoutAgain_ = false;
        scheduleLayout();
    }
    // Rows still to make off screen: in a later turn of the event loop, after input and paint.
    if (cacheIncomplete && !continueTimer_.isActive())
        continueTimer_.start();
}

void MessageListLayoutPass::positionRows()
{
    const QMarginsF pad = list_.padding();
    const int vh = list_.view_->height();
    const int w = contentWidth();
    const int x = int(std::lround(pad.left()));
    const int oy = int(std::lround(list_.offset_));
    list_.viewport_->setGeometry(list_.view_->rect());

    // When every row that was placed before only moves by the same amount (a scroll), the
    // canvas moves its pixels and only the strip that comes into view is painted.
    const int dy = oy - placedOffset_;
    bool uniform = dy != 0 && placedValid_ && std::abs(dy) < vh;
    QList<QPair<QWidget *, QRect>> placement;
    placement.reserve(list_.live_.size());
    for (auto &row : list_.live_) {
        const int h = list_.extents_.height(row.index);
        const int bottom = int(vh - pad.bottom()) - int(list_.extents_.prefix(row.index)) + oy;
        const QRect g(x, bottom - h, w, h);
        placement.append({row.widget, g});
        if (uniform && row.placed && row.widget->geometry().translated(0, dy) != g)
            uniform = false;
    }
    if (uniform) {
        list_.viewport_->scroll(0, dy);
        // The backdrop stays where it is: its old and new places are painted again.
        for (const QRect &r : std::as_const(list_.backdropRects_))
            list_.viewport_->update(QRegion(r).united(r.translated(0, dy)));
    }
    for (const auto &[widget, g] : std::as_const(placement)) {
        if (widget->geometry() != g)
            widget->setGeometry(g);
    }
    for (auto &row : list_.live_)
        row.placed = true;
    placedOffset_ = oy;
    placedValid_ = true;

    // The overlays stand above the canvas since they were made after it; raising them again
    // would repaint everything under them.
    const QRect bar(list_.view_->width() - UlvoRawScrollbar::thickness - 4, 0,
                    UlvoRawScrollbar::thickness + 2, list_.view_->height());
    if (list_.scrollbar_->geometry() != bar)
        list_.scrollbar_->setGeometry(bar);
    list_.scrollbar_->sync();
    const QRect c = UlvoScrollToBottomButton::circleRect();
    const QPoint jump(list_.view_->width() - 16 - c.right() - 1,
                      list_.view_->height() - 16 - c.bottom() - 1);
    if (list_.jumpButton_->pos() != jump)
        list_.jumpButton_->move(jump);
    if (auto *n = list_.viewport_->findChild<QWidget *>(QStringLiteral("listNotice"))) {
        const QPoint at((list_.view_->width() - n->width()) / 2,
                        list_.view_->height() - n->height() - 20);
        if (n->pos() != at)
            n->move(at);
    }
}

void MessageListLayoutPass::afterLayout(std::function<void()> fn)
{
    postLayout_.push_back(std::move(fn));
    scheduleLayout();
}

} // namespace morvex
