#pragma once

#include "async/scheduler.h"
#include "async/task_scope.h"
#include "presentation/chat/list/extent_index.h"
#include "presentation/chat/list/message_list_model.h"
#include "presentation/chat/list/message_list_scroll_controller.h"
#include "presentation/chat/list/ulvo_when_visible.h"
#include "presentation/chat/rows/ulvo_message_row.h"

#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace morvex {

class MessageListBackend;
class UlvoScrollToBottomButton;
class UlvoRawScrollbar;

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

// The program's rows: UlvoMessageRow with the pane's shared row context.
class UlvoMessageRowFactory final : public MessageListRowFactory {
public:
    explicit UlvoMessageRowFactory(const UlvoMessageRowContext *context) : context_(context) { }
    QWidget *create(const MessageListRowInputs &inputs, QWidget *parent) override;
    void update(QWidget *row, const MessageListRowInputs &inputs) override;

private:
    const UlvoMessageRowContext *context_;
};

// The open chat's messages as a reversed list (newest at the bottom, offset 0), virtualised:
// rows exist only within 900 px of the visible area. It keeps every visible row still while
// pages, arrivals, edits and row growth change the content, follows the bottom while it rests
// there, pages older history in near its far end and jumps to messages.
class UlvoChatMessageList : public QWidget, public MessageListScrollPort, public UlvoScrollable {
    Q_OBJECT
public:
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

    UlvoChatMessageList(MessageListBackend *backend, MessageListScrollController *scroll,
                        std::shared_ptr<MessageListRowFactory> factory, QWidget *parent = nullptr,
                        Scheduler *scheduler = nullptr);
    ~UlvoChatMessageList() override;

    void setOnActiveChatSwitch(std::function<void()> fn) { onActiveChatSwitch_ = std::move(fn); }
    // Without a viewer, pictures of albums are no tap target.
    void setOnOpenMedia(std::function<void(const QStringList &, int)> fn)
    {
        onOpenMedia_ = std::move(fn);
    }
    // Whether anyone answers forwardRequested; without, rows offer no forward action.
    void setForwardAvailable(bool available) { forwardAvailable_ = available; }

    // What the canvas paints behind the rows (the viewport's watermark and frame corners), and
    // the places of it that do not scroll, in the list's coordinates: they are painted again
    // after every scroll.
    void setBackdrop(std::function<void(QPainter &, QWidget *canvas)> painter,
                     QList<QRect> fixedRects);

    // MessageListScrollPort
    bool hasPosition() const override;
    double offset() const override { return offset_; }
    double maxOffset() const override;
    bool isUserScrolling() const override;
    void jumpTo(double offset) override;
    void animateTo(double offset, int durationMs, const QEasingCurve &curve) override;
    void afterLayout(std::function<void()> fn) override;

    // UlvoScrollable
    bool isScrolling() const override { return isUserScrolling(); }
    QWidget *scrollViewport() const override;

    // A user scroll by dy px (positive towards older messages): what a wheel notch or a drag
    // does. The scroll ends wheelBurstEndMs after the last step unless endUserScroll() comes.
    void userScrollBy(double dy);
    void beginUserScroll();
    void endUserScroll();

    // The row's top in list coordinates, or none when the row is not laid out.
    std::optional<int> rowTop(const QString &localId) const;
    QWidget *rowWidget(const QString &localId) const;
    int liveRowCount() const { return int(live_.size()); }
    int rowCount() const { return int(rows_.size()); }
    const QList<MessageListRow> &rows() const { return rows_; }
    // The row that holds the message of that local id (an album member finds its album's row).
    int rowIndexOf(const QString &localId) const;
    const MessageListTracker &tracker() const { return tracker_; }
    QMarginsF padding() const;
    int jumpRoundsUsed() const { return jumpRounds_; }
    bool jumpRunning() const { return jumpGeneration_ != 0 && jumpActive_; }
    // A scripted motion (a jump's last stretch, the way back to the latest) is running.
    bool isAnimating() const { return animating_; }
    bool exitRunning(const QString &localId) const { return exitClocks_.contains(localId); }
    QString noticeText() const { return notice_; }
    UlvoScrollToBottomButton *jumpButton() const { return jumpButton_; }
    // Rows whose height is still a placeholder.
    int provisionalCount() const { return int(provisional_.size()); }
    // The rows are still those of the newest messages of a long chat just opened.
    bool headOnly() const { return headOnly_; }
    int olderRequests() const { return olderRequests_; }
    // Layout passes and row widgets made so far (benchmarks).
    int layoutPasses() const { return layoutPasses_; }
    int rowsCreated() const { return rowsCreated_; }

signals:
    // A row's forward action: the forward dialog of the composer area opens for the message.
    void forwardRequested(const morvex::MessagePtr &message);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    static double clampOffset(double v, double max)
    {
        return std::clamp(v, 0.0, std::max(0.0, max));
    }

    struct LiveRow {
        QWidget *widget = nullptr;
        MessageListRowInputs inputs;
        int index = -1;
        bool dirty = true; // measure again at the next layout
        MessagePtr rowMessage; // the row's message when it was made (its place in the order)
        bool placed = false;
    };
    struct CachedHeight {
        MessagePtr message; // kept, so that its address names no other message meanwhile
        size_t key = 0;
        int height = 0;
        bool measured = false;
    };
    struct ExitClock {
        QVariantAnimation *anim = nullptr;
        bool restarted = false;
        bool armed = false;
        bool reversing = false;
    };

    // State changes.
    void onStateChanged(const ChatState &state, const ChatState &previous);
    void onMessages(const ChatState &state);
    void chatSwitch(const ChatState &state, const MessageListTracker::Analysis &a);
    void rebuildRows();
    struct InstallAnchor {
        MessagePtr message; // the row at the viewport's bottom edge
        double gap = 0;
        bool stick = false;
    };
    InstallAnchor installAnchor() const;
    // Without estimates, rows that have no height yet take a placeholder at once.
    void installRows(MessageListTracker::BuiltRows built, bool estimate = true);
    // The rows of live from the rows shown, folding only around what changed; false when a
    // whole build is needed.
    bool spliceRows(const QList<MessagePtr> &live);
    void finishInstall(const InstallAnchor &at);
    QCoro::Task<void> completeRows(quint64 generation, QList<MessagePtr> live, qint64 unread,
                                   qint64 banner);
    // Rows of the whole window now, when the list still holds only a chat's newest rows.
    void ensureFullRows();
    void refreshBuiltRows();
    MessagePtr currentMessage(const QString &localId) const;
    std::shared_ptr<const MessageIdIndex> messageIndex() const;
    bool messageStillLive(const QString &localId) const;

    // Layout.
    void scheduleLayout();
    void relayout();
    int contentWidth() const;
    bool stickNow() const;
    int rowHeightFor(const MessageListRow &row, int index, bool allowEstimate);
    size_t layoutKey(const MessageListRow &row, int width) const;
    void cacheHeight(const MessageListRow &row, int listWidth, int height, bool measured);
    // The index of the row now showing message m's row (after a rebuild), or -1.
    int rowOfMessage(const MessagePtr &m) const;
    int measure(QWidget *w) const;
    void setOffsetInternal(double offset, bool notify);
    void shiftOffsetBy(double d);
    void positionRows();
    void scheduleRefine();
    void refineEstimates();
    MessageListRowInputs inputsFor(int index) const;
    void destroyRow(const QString &localId);

    // Scrolling.
    void onOffsetChanged();
    void scrollStarted();
    void scrollEnded();
    void startAnimation(double to, int ms, const QEasingCurve &curve);
    void tickAnimation();
    void stopAnimation();

    // Paging.
    void maybeLoadOlder();
    bool nearOldestEdge(double distance) const;
    void requestOlder();
    void armOlderTimer();
    void fillViewportIfNeeded();

    // Marks and exits.
    void armEnterTimer(const QString &id);
    void armEditFlashTimer(const QString &id);
    void armSpotlight(const QString &id);
    void startExitClock(const QString &id);
    void onExitAnimComplete(const QString &id);
    void finishExit(const QString &id);
    void releaseExitClocks();
    // By value: the row's callback that calls it may be replaced while it runs.
    void deleteMessage(MessagePtr message);
    void onDeleteFailed(const QString &localId);
    void showNotice(const QString &text);

    // Jumps.
    void scrollToLocalId(const QString &localId);
    void jumpRound(quint64 generation, QString localId, int round);
    double revealOffsetFor(int index) const;
    bool destinationReady() const;
    void jumpToLatest();
    QCoro::Task<void> returnAndScroll();

    QPointer<MessageListBackend> backend_;
    QPointer<MessageListScrollController> scroll_;
    std::shared_ptr<MessageListRowFactory> factory_;
    Scheduler *scheduler_;
    TaskScope tasks_;
    std::function<void()> onActiveChatSwitch_;
    std::function<void(const QStringList &, int)> onOpenMedia_;
    bool forwardAvailable_ = true;

    QWidget *viewport_;
    UlvoScrollToBottomButton *jumpButton_;
    UlvoRawScrollbar *scrollbar_;

    ChatState state_;
    bool firstRunDone_ = false;
    bool rebuildWanted_ = false;
    bool headNext_ = false; // the next rebuild opens a chat
    bool headOnly_ = false;
    bool plainRows_ = false; // the rows are a whole build made without exit clones
    bool openLayout_ = false; // the next layout draws a chat just opened: visible rows first
    quint64 rowsGeneration_ = 0; // each rebuild; a worker's rows of an older one are dropped
    MessageListTracker tracker_;
    ListDayCache days_;
    QList<MessageListRow> rows_;
    MessageListTracker::BuiltRows built_;
    ExtentIndex extents_;
    QHash<const ChatMessage *, CachedHeight> heightCache_;
    std::vector<int> provisional_; // rows whose height is a placeholder, lowest index first
    int refinedUpTo_ = 0;
    QTimer refineTimer_; // idle estimates, one slice per turn of the event loop
    QTimer continueTimer_; // rows still to make off screen
    bool refineAfterScroll_ = false;
    QElapsedTimer estimateClock_;
    int estimatesSinceCheck_ = 0;
    bool estimateBudgetSpent_ = false;
    double meanEstimate_ = 72;
    double estimateCount_ = 0;
    QHash<QString, LiveRow> live_;
    int lastWidth_ = -1;
    int firstLive_ = 0, lastLive_ = -1;

    double offset_ = 0;
    int placedOffset_ = 0;
    bool placedValid_ = false;
    bool paintedEmpty_ = false;
    QList<QRect> backdropRects_;
    bool layoutPending_ = false;
    bool inLayout_ = false;
    bool layoutAgain_ = false;
    bool firstLayoutNotified_ = false;
    // The offset the scroll followers were last told of: a scroll moves offset_ before it lays
    // out, so the layout compares with this, not with the offset it began at.
    double notifiedOffset_ = 0;
    int olderRequests_ = 0;
    std::vector<std::function<void()>> postLayout_;
    int layoutPasses_ = 0;
    int rowsCreated_ = 0;

    // Scroll state: a wheel burst, a scrollbar drag, or an animated scroll.
    bool userScrolling_ = false;
    int scrollHolds_ = 0; // explicit begin/end pairs (scrollbar drag)
    QTimer burstEnd_;
    QTimer animTick_;
    QElapsedTimer animClock_;
    bool animating_ = false;
    double animFrom_ = 0, animTo_ = 0;
    int animMs_ = 0;
    QEasingCurve animCurve_;
    double wheelTarget_ = 0;
    bool wheelAnimating_ = false;

    // Marks.
    OneShotTimer enterTimer_;
    OneShotTimer editTimer_;
    OneShotTimer spotlightTimer_;
    OneShotTimer olderTimer_;
    OneShotTimer noticeTimer_;
    QHash<QString, ExitClock> exitClocks_;
    QString notice_;

    // Jumps.
    quint64 jumpGeneration_ = 0;
    bool jumpActive_ = false;
    int jumpRounds_ = 0;
    int keepFirst_ = -1, keepLast_ = -1; // rows of a jump's destination, made ahead
    QString pendingReveal_;
};

} // namespace morvex
