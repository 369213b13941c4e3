#pragma once

// The message list's layout pass: the rows' heights (measured, estimated within a budget and
// refined while the list is idle), which rows exist around the visible area, where they stand
// on the canvas, and what waits for the next pass.

#include "presentation/chat/list/message_list_model.h"

#include <QElapsedTimer>
#include <QHash>
#include <QTimer>

#include <functional>
#include <vector>

class QWidget;

namespace morvex {

class MessageListHost;

class MessageListLayoutPass {
public:
    explicit MessageListLayoutPass(MessageListHost &list);

    void scheduleLayout();
    void relayout();
    // fn runs after the next pass; what it adds waits for the one after.
    void afterLayout(std::function<void()> fn);
    void positionRows();
    int contentWidth() const;
    // The list follows the bottom through this change of the content.
    bool stickNow() const;
    int rowHeightFor(const MessageListRow &row, int index, bool allowEstimate);
    void scheduleRefine();
    // Estimates of rows without a height start over: within the time budget, or, without it,
    // as placeholders at once.
    void startEstimates(bool withinBudget);
    // Estimates that waited for a scroll to end go on.
    void resumeRefine();
    int layoutPasses() const { return layoutPasses_; }
    int rowsCreated() const { return rowsCreated_; }

private:
    struct CachedHeight {
        MessagePtr message; // kept, so that its address names no other message meanwhile
        size_t key = 0;
        int height = 0;
        bool measured = false;
    };

    size_t layoutKey(const MessageListRow &row, int width) const;
    void cacheHeight(const MessageListRow &row, int listWidth, int height, bool measured);
    int measure(QWidget *w) const;
    void refineEstimates();

    MessageListHost &list_;
    QHash<const ChatMessage *, CachedHeight> heightCache_;
    QTimer refineTimer_; // idle estimates, one slice per turn of the event loop
    QTimer continueTimer_; // rows still to make off screen
    bool refineAfterScroll_ = false;
    QElapsedTimer estimateClock_;
    int estimatesSinceCheck_ = 0;
    bool estimateBudgetSpent_ = false;
    double meanEstimate_ = 72;
    double estimateCount_ = 0;
    int firstLive_ = 0, lastLive_ = -1;

    int placedOffset_ = 0;
    bool placedValid_ = false;
    bool paintedEmpty_ = false;
    bool layoutPending_ = false;
    bool inLayout_ = false;
    bool layoutAgain_ = false;
    bool firstLayoutNotified_ = false;
    std::vector<std::function<void()>> postLayout_;
    int layoutPasses_ = 0;
    int rowsCreated_ = 0;
};

} // namespace morvex
