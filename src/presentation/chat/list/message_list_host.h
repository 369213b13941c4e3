#pragma once

// What the message list's parts share: the rows with their extents, the rows that exist as
// widgets, the offset and the chat state, and the steps one part asks of another. The list is
// the host; each part reads and asks through it and knows no other part.

#include "async/task_scope.h"
#include "presentation/chat/list/extent_index.h"
#include "presentation/chat/list/message_list_model.h"
#include "presentation/chat/rows/ulvo_message_row.h"

#include <QEasingCurve>
#include <QHash>
#include <QList>
#include <QMarginsF>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace morvex {

class MessageListBackend;
class MessageListRowFactory;
class MessageListScrollController;
class Scheduler;
class UlvoRawScrollbar;
class UlvoScrollToBottomButton;

// Everything the list hands one row: the row's own inputs.
using MessageListRowInputs = UlvoMessageRowInputs;
// Equal for the row: the same marks and flags, and a message that shows the same (local id,
// body, delivery status, edited, retracted, attachment).
bool sameRowInputs(const MessageListRowInputs &a, const MessageListRowInputs &b);

// Builds the row widgets. A row reports its height through heightForWidth() (or its size hint)
// and calls updateGeometry() when it changes; the list lays it out again.
class MessageListRowFactory {
public:
    virtual ~MessageListRowFactory() = default;
    virtual QWidget *create(const MessageListRowInputs &inputs, QWidget *parent) = 0;
    virtual void update(QWidget *row, const MessageListRowInputs &inputs) = 0;
};

// The list's measures and times.
struct MessageListLimits {
    static constexpr int cacheExtent = 900;
    static constexpr int enterMs = 280;
    static constexpr int editFlashMs = 420;
    static constexpr int exitMs = 280;
    static constexpr int spotlightMs = 2000;
    static constexpr int olderRetryMs = 90;
    static constexpr int maxFillAttempts = 6;
    static constexpr int maxJumpRounds = 8;
    static constexpr qreal jumpAlignment = 0.38;
    static constexpr int jumpMs = 180;
    static constexpr int wheelBurstEndMs = 150;
    static constexpr double wheelStepPx = 100; // one wheel notch
    static constexpr int wheelGlideMs = 120;
    static constexpr int noticeMs = 3500;
    static constexpr int estimateBudgetMs = 3; // per rebuild; the rest is estimated when idle
    static constexpr int refineSliceMs = 4;
    static constexpr int cacheBuildBudgetMs = 4; // per layout pass, for rows off screen
    // A chat opens with the rows of its newest messages only, enough to fill the viewport and
    // its cache extent; the rows of the whole window are folded on a worker and follow.
    static constexpr int openHeadMessages = 240;
};

class MessageListHost {
public:
    struct LiveRow {
        QWidget *widget = nullptr;
        MessageListRowInputs inputs;
        int index = -1;
        bool dirty = true; // measure again at the next layout
        MessagePtr rowMessage; // the row's message when it was made (its place in the order)
        bool placed = false;
    };

    static double clampOffset(double v, double max)
    {
        return std::clamp(v, 0.0, std::max(0.0, max));
    }

    // Position and rows.
    virtual bool hasPosition() const = 0;
    virtual double maxOffset() const = 0;
    virtual QMarginsF padding() const = 0;
    virtual int rowIndexOf(const QString &localId) const = 0;
    virtual MessageListRowInputs inputsFor(int index) const = 0;
    virtual bool messageStillLive(const QString &localId) const = 0;
    void setOffsetInternal(double offset, bool) { offset_ = clampOffset(offset, maxOffset()); }
    // The scroll followers learn the offset; paging looks at it.
    virtual void onOffsetChanged() = 0;

    // The layout pass.
    virtual void relayout() = 0;
    virtual void scheduleLayout() = 0;
    virtual void afterLayout(std::function<void()> fn) = 0;
    virtual void positionRows() = 0;
    virtual bool stickNow() const = 0;
    virtual int rowHeightFor(const MessageListRow &row, int index, bool allowEstimate) = 0;
    virtual void scheduleRefine() = 0;
    virtual void startEstimates(bool withinBudget) = 0;
    // Estimates that waited for a scroll to end go on.
    virtual void resumeRefine() = 0;

    // The window's rows.
    virtual void rebuildRows() = 0;
    virtual void ensureFullRows() = 0;
    virtual void refreshBuiltRows() = 0;
    virtual bool headOnly() const = 0;
    virtual bool takeOpenLayout() = 0;

    // Scrolling and paging.
    virtual bool isUserScrolling() const = 0;
    virtual bool isAnimating() const = 0;
    virtual void jumpTo(double offset) = 0;
    virtual void animateTo(double offset, int durationMs, const QEasingCurve &curve) = 0;
    virtual void shiftOffsetBy(double d) = 0;
    virtual bool nearOldestEdge(double distance) const = 0;
    virtual void maybeLoadOlder() = 0;
    virtual void fillViewportIfNeeded() = 0;

    QWidget *view_; // the list itself
    QPointer<MessageListBackend> backend_;
    QPointer<MessageListScrollController> scroll_;
    std::shared_ptr<MessageListRowFactory> factory_;
    Scheduler *scheduler_;
    TaskScope tasks_;

    QWidget *viewport_ = nullptr;
    UlvoScrollToBottomButton *jumpButton_ = nullptr;
    UlvoRawScrollbar *scrollbar_ = nullptr;

    ChatState state_;
    MessageListTracker tracker_;
    QList<MessageListRow> rows_;
    ExtentIndex extents_;
    QHash<QString, LiveRow> live_;
    std::vector<int> provisional_; // rows whose height is a placeholder, lowest index first
    int lastWidth_ = -1;
    double offset_ = 0;
    QList<QRect> backdropRects_;
    // The offset the scroll followers were last told of: a scroll moves offset_ before it lays
    // out, so the layout compares with this, not with the offset it began at.
    double notifiedOffset_ = 0;
    int keepFirst_ = -1, keepLast_ = -1; // rows of a jump's destination, made ahead
    // The next layout makes only the visible rows; those around them follow in later turns.
    bool visibleRowsFirst_ = false;

protected:
    MessageListHost(QWidget *view, MessageListBackend *backend, MessageListScrollController *scroll,
                    std::shared_ptr<MessageListRowFactory> factory, Scheduler *scheduler);
    ~MessageListHost();
};

} // namespace morvex
