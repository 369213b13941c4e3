#include "presentation/chat/list/ulvo_chat_message_list.h"

#include "presentation/chat/list/chat_row_extent.h"
#include "presentation/chat/list/ulvo_raw_scrollbar.h"
#include "presentation/chat/list/ulvo_scroll_to_bottom_button.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/ulvo_layout.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace morvex {

// The message list's layout: row heights, estimates and their refinement, placing the rows.

// ---- Layout ------------------------------------------------------------------------------------

QMarginsF UlvoChatMessageList::padding() const
{
    return UlvoLayout::msgListPadding(ScreenMetrics::of(this));
}

int UlvoChatMessageList::contentWidth() const
{
    const QMarginsF pad = padding();
    return std::max(0, int(std::floor(width() - pad.left() - pad.right())));
}

bool UlvoChatMessageList::hasPosition() const
{
    return lastWidth_ > 0 && height() > 0;
}

double UlvoChatMessageList::maxOffset() const
{
    const QMarginsF pad = padding();
    return std::max(0.0, double(extents_.total()) + pad.top() + pad.bottom() - height());
}

bool UlvoChatMessageList::isUserScrolling() const
{
    return userScrolling_;
}

bool UlvoChatMessageList::stickNow() const
{
    StickBottomScrollPhysics physics;
    physics.stickToBottom = [this] { return !scroll_ || scroll_->atBottom(); };
    const bool moving = animating_;
    return physics.adjustPositionForNewDimensions(offset_, 0, isUserScrolling(), moving ? 1.0 : 0.0)
        .has_value();
}

void UlvoChatMessageList::cacheHeight(const MessageListRow &row, int listWidth, int height,
                                      bool measured)
{
    if (heightCache_.size() > 2 * rows_.size() + 1000) {
        // Drop the heights of messages that left the window.
        for (auto it = heightCache_.begin(); it != heightCache_.end();)
            it = it->message.use_count() <= 1 ? heightCache_.erase(it) : std::next(it);
    }
    heightCache_.insert(
        row.item.message.get(),
        CachedHeight {row.item.message, layoutKey(row, listWidth), height, measured});
}

int UlvoChatMessageList::rowOfMessage(const MessagePtr &m) const
{
    return m ? built_.rowOf(m->localId, m->timestamp) : -1;
}

int UlvoChatMessageList::rowIndexOf(const QString &localId) const
{
    if (MessagePtr m = currentMessage(localId))
        return built_.rowOf(localId, m->timestamp);
    if (MessagePtr c = tracker_.exitClones.value(localId))
        return built_.rowOf(localId, c->timestamp);
    return -1;
}

size_t UlvoChatMessageList::layoutKey(const MessageListRow &row, int width) const
{
    // The holder hands out the same message object while its content stays the same, so the
    // object stands for its content here.
    return qHashMulti(0, width, row.flags.groupStart, row.flags.grouped, row.dayDivider,
                      row.newDivider, row.exiting, row.item.albumUrls.size(),
                      quintptr(row.item.message.get()));
}

int UlvoChatMessageList::rowHeightFor(const MessageListRow &row, int index, bool allowEstimate)
{
    const int listWidth = std::max(1, width());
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
        estimateBudgetSpent_ = estimateClock_.elapsed() > estimateBudgetMs;
    }
    if (allowEstimate && estimateClock_.isValid() && estimateBudgetSpent_) {
        provisional_.push_back(index);
        return it != heightCache_.end() ? it->height : int(std::lround(meanEstimate_));
    }
    const ChatMessage &m = *row.item.message;
    const int h = estimateChatRowExtent(row.flags.groupStart, row.flags.grouped, row.item.albumUrls,
                                        m, row.dayDivider, listWidth);
    meanEstimate_ += (h - meanEstimate_) / std::min(++estimateCount_, 500.0);
    cacheHeight(row, listWidth, h, false);
    return h;
}

void UlvoChatMessageList::scheduleRefine()
{
    if (!refineTimer_.isActive())
        refineTimer_.start();
}

void UlvoChatMessageList::refineEstimates()
{
    if (provisional_.empty())
        return;
    if (userScrolling_) {
        // Scrolling has the frame budget; the estimates wait for its end.
        refineAfterScroll_ = true;
        return;
    }
    const QMarginsF pad = padding();
    std::optional<int> anchor;
    double anchorGap = 0;
    if (hasPosition() && !rows_.isEmpty()) {
        const int a = extents_.rowAt(std::int64_t(std::floor(offset_ - pad.bottom())));
        if (a < rows_.size()) {
            anchor = a;
            anchorGap = double(extents_.prefix(a + 1)) + pad.bottom() - offset_;
        }
    }
    const bool stick = stickNow();
    QElapsedTimer clock;
    clock.start();
    const int listWidth = std::max(1, width());
    size_t done = 0;
    while (done < provisional_.size() && clock.elapsed() < refineSliceMs) {
        const int i = provisional_[done++];
        if (i >= rows_.size() || live_.contains(rows_[i].localId))
            continue;
        const MessageListRow &row = rows_[i];
        const int h =
            estimateChatRowExtent(row.flags.groupStart, row.flags.grouped, row.item.albumUrls,
                                  *row.item.message, row.dayDivider, listWidth);
        cacheHeight(row, listWidth, h, false);
        extents_.set(i, h);
    }
    provisional_.erase(provisional_.begin(), provisional_.begin() + long(done));
    if (stick)
        offset_ = 0;
    else if (anchor)
        shiftOffsetBy(double(extents_.prefix(*anchor + 1)) + pad.bottom() - anchorGap - offset_);
    offset_ = clampOffset(offset_, maxOffset());
    positionRows();
    onOffsetChanged();
    if (!provisional_.empty())
        scheduleRefine();
}

int UlvoChatMessageList::measure(QWidget *w) const
{
    const int width = contentWidth();
    const int h = w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
    return std::max(0, h);
}

void UlvoChatMessageList::scheduleLayout()
{
    if (layoutPending_)
        return;
    layoutPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (layoutPending_)
                relayout();
        },
        Qt::QueuedConnection);
}

void UlvoChatMessageList::shiftOffsetBy(double d)
{
    if (d == 0)
        return;
    offset_ += d;
    if (animating_) {
        // An animated scroll keeps its course relative to the content.
        animFrom_ += d;
        animTo_ += d;
    }
    if (wheelAnimating_)
        wheelTarget_ += d;
}

void UlvoChatMessageList::relayout()
{
    if (inLayout_) {
        layoutAgain_ = true;
        return;
    }
    inLayout_ = true;
    layoutPending_ = false;
    ++layoutPasses_;
    const double before = offset_;
    const QMarginsF pad = padding();
    const int vh = height();
    const int listWidth = width();
    if (listWidth != lastWidth_) {
        // Built rows are measured again; the others keep their heights until refined.
        lastWidth_ = listWidth;
        for (auto &row : live_)
            row.dirty = true;
        provisional_.clear();
        for (int i = 0; i < rows_.size(); ++i)
            provisional_.push_back(i);
        if (!rows_.isEmpty())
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
    // A chat just opened draws its visible rows first; those around them follow.
    const int cacheBudgetMs = openLayout_ ? 0 : cacheBuildBudgetMs;
    openLayout_ = false;

    for (int pass = 0; pass < 8; ++pass) {
        // The anchor: the row at the viewport's bottom edge keeps its top still.
        std::optional<int> anchor;
        double anchorGap = 0;
        if (!rows_.isEmpty()) {
            const int a = extents_.rowAt(std::int64_t(std::floor(offset_ - pad.bottom())));
            if (a < rows_.size()) {
                anchor = a;
                anchorGap = double(extents_.prefix(a + 1)) + pad.bottom() - offset_;
            }
        }
        const bool stick = stickNow();
        bool changed = false;

        for (auto it = live_.begin(); it != live_.end(); ++it) {
            if (!it->dirty)
                continue;
            it->dirty = false;
            const int h = measure(it->widget);
            if (extents_.set(it->index, h) != 0)
                changed = true;
            const MessageListRow &row = rows_[it->index];
            if (!it->inputs.enter && !it->inputs.exiting)
                cacheHeight(row, listWidth, h, true);
        }

        // Rows within the cache extent of the visible area exist; the others do not.
        const double lo = offset_ - cacheExtent - pad.bottom();
        const double hi = offset_ + vh + cacheExtent - pad.bottom();
        int first = rows_.isEmpty() ? 0 : extents_.rowAt(std::int64_t(std::floor(lo)));
        int last = rows_.isEmpty()
            ? -1
            : std::min(int(rows_.size()) - 1, extents_.rowAt(std::int64_t(std::floor(hi))));
        const auto kept = [this](int i) { return i >= keepFirst_ && i <= keepLast_; };
        for (auto it = live_.begin(); it != live_.end();) {
            if ((it->index < first || it->index > last) && !kept(it->index)) {
                delete it->widget;
                it = live_.erase(it);
                changed = true;
            } else {
                ++it;
            }
        }
        // Visible rows are made now; those of the cache extent around them, nearest first,
        // only while this pass has time left. The rest follow in the next passes.
        const int vFirst =
            rows_.isEmpty() ? 0 : extents_.rowAt(std::int64_t(std::floor(offset_ - pad.bottom())));
        const int vLast = rows_.isEmpty()
            ? -1
            : std::min(int(rows_.size()) - 1,
                       extents_.rowAt(std::int64_t(std::floor(offset_ + vh - pad.bottom()))));
        auto make = [&](int i) {
            const MessageListRow &row = rows_[i];
            if (live_.contains(row.localId))
                return;
            LiveRow lr;
            lr.index = i;
            lr.inputs = inputsFor(i);
            lr.widget = factory_->create(lr.inputs, viewport_);
            lr.widget->setFocusPolicy(Qt::NoFocus);
            // Made out of sight: a row that appears in view for a moment would make the next
            // scroll paint everything again.
            lr.widget->setGeometry(0, -100'000, w, extents_.height(i));
            lr.widget->stackUnder(scrollbar_);
            lr.widget->show();
            ++rowsCreated_;
            const int h = measure(lr.widget);
            if (extents_.set(i, h) != 0)
                changed = true;
            if (!lr.inputs.enter && !lr.inputs.exiting)
                cacheHeight(row, listWidth, h, true);
            lr.rowMessage = row.item.message;
            live_.insert(row.localId, lr);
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
        for (int i = std::max(0, keepFirst_); i <= keepLast_ && i < rows_.size(); ++i) {
            if (live_.contains(rows_[i].localId))
                continue;
            if (passClock.elapsed() >= cacheBuildBudgetMs) {
                cacheIncomplete = true;
                break;
            }
            make(i);
        }

        if (stick) {
            offset_ = 0;
        } else if (anchor && changed) {
            shiftOffsetBy(double(extents_.prefix(*anchor + 1)) + pad.bottom() - anchorGap -
                          offset_);
        }
        offset_ = clampOffset(offset_, maxOffset());
        if (!changed)
            break;
    }
    firstLive_ = live_.isEmpty() ? 0 : INT_MAX;
    lastLive_ = -1;
    for (const auto &row : std::as_const(live_)) {
        firstLive_ = std::min(firstLive_, row.index);
        lastLive_ = std::max(lastLive_, row.index);
    }
    positionRows();
    inLayout_ = false;
    if (offset_ != before || offset_ != notifiedOffset_ || !firstLayoutNotified_) {
        firstLayoutNotified_ = true;
        onOffsetChanged();
    }
    // Only the empty list paints something of its own.
    if (rows_.isEmpty() != paintedEmpty_) {
        paintedEmpty_ = rows_.isEmpty();
        update();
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

void UlvoChatMessageList::positionRows()
{
    const QMarginsF pad = padding();
    const int vh = height();
    const int w = contentWidth();
    const int x = int(std::lround(pad.left()));
    const int oy = int(std::lround(offset_));
    viewport_->setGeometry(rect());

    // When every row that was placed before only moves by the same amount (a scroll), the
    // canvas moves its pixels and only the strip that comes into view is painted.
    const int dy = oy - placedOffset_;
    bool uniform = dy != 0 && placedValid_ && std::abs(dy) < vh;
    QList<QPair<QWidget *, QRect>> placement;
    placement.reserve(live_.size());
    for (auto &row : live_) {
        const int h = extents_.height(row.index);
        const int bottom = int(vh - pad.bottom()) - int(extents_.prefix(row.index)) + oy;
        const QRect g(x, bottom - h, w, h);
        placement.append({row.widget, g});
        if (uniform && row.placed && row.widget->geometry().translated(0, dy) != g)
            uniform = false;
    }
    if (uniform) {
        viewport_->scroll(0, dy);
        // The backdrop stays where it is: its old and new places are painted again.
        for (const QRect &r : std::as_const(backdropRects_))
            viewport_->update(QRegion(r).united(r.translated(0, dy)));
    }
    for (const auto &[widget, g] : std::as_const(placement)) {
        if (widget->geometry() != g)
            widget->setGeometry(g);
    }
    for (auto &row : live_)
        row.placed = true;
    placedOffset_ = oy;
    placedValid_ = true;

    // The overlays stand above the canvas since they were made after it; raising them again
    // would repaint everything under them.
    const QRect bar(width() - UlvoRawScrollbar::thickness - 4, 0, UlvoRawScrollbar::thickness + 2,
                    height());
    if (scrollbar_->geometry() != bar)
        scrollbar_->setGeometry(bar);
    scrollbar_->sync();
    const QRect c = UlvoScrollToBottomButton::circleRect();
    const QPoint jump(width() - 16 - c.right() - 1, height() - 16 - c.bottom() - 1);
    if (jumpButton_->pos() != jump)
        jumpButton_->move(jump);
    if (auto *n = viewport_->findChild<QWidget *>(QStringLiteral("listNotice"))) {
        const QPoint at((width() - n->width()) / 2, height() - n->height() - 20);
        if (n->pos() != at)
            n->move(at);
    }
}

void UlvoChatMessageList::setOffsetInternal(double offset, bool)
{
    offset_ = clampOffset(offset, maxOffset());
}

void UlvoChatMessageList::afterLayout(std::function<void()> fn)
{
    postLayout_.push_back(std::move(fn));
    scheduleLayout();
}

QWidget *UlvoChatMessageList::scrollViewport() const
{
    return viewport_;
}

std::optional<int> UlvoChatMessageList::rowTop(const QString &localId) const
{
    auto it = live_.constFind(localId);
    if (it == live_.cend())
        return std::nullopt;
    return it->widget->geometry().top();
}

QWidget *UlvoChatMessageList::rowWidget(const QString &localId) const
{
    auto it = live_.constFind(localId);
    return it == live_.cend() ? nullptr : it->widget;
}

void UlvoChatMessageList::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    viewport_->setGeometry(rect());
    relayout();
}

bool UlvoChatMessageList::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == viewport_ && event->type() == QEvent::LayoutRequest) {
        // A row's height changed (or a row appeared): measure the rows again.
        for (auto &row : live_)
            row.dirty = true;
        scheduleLayout();
    }
    return QWidget::eventFilter(watched, event);
}

void UlvoChatMessageList::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::FontChange) {
        for (auto &row : live_)
            row.dirty = true;
        update();
        scheduleLayout();
    }
}

void UlvoChatMessageList::paintEvent(QPaintEvent *)
{
    if (!rows_.isEmpty())
        return;
    QPainter p(this);
    SansArgs a;
    a.size = 13;
    a.color = UlvoContext::ulvo(this).textMuted;
    UlvoText::paint(p, QRectF(rect()), AppLocalizations::of(this).chatList_noMessagesYet(),
                    UlvoType::sansStyle(a), Qt::AlignCenter);
}

} // namespace morvex
