#pragma once

#include "async/scheduler.h"
#include "async/task_scope.h"
#include "presentation/chat/list/extent_index.h"
#include "presentation/chat/list/message_list_host.h"
#include "presentation/chat/list/message_list_jumps.h"
#include "presentation/chat/list/message_list_layout_pass.h"
#include "presentation/chat/list/message_list_marks.h"
#include "presentation/chat/list/message_list_model.h"
#include "presentation/chat/list/message_list_paging.h"
#include "presentation/chat/list/message_list_row_window.h"
#include "presentation/chat/list/message_list_scroll_controller.h"
#include "presentation/chat/list/message_list_scrolling.h"
#include "presentation/chat/list/ulvo_when_visible.h"
#include "presentation/chat/rows/ulvo_message_row.h"

#include <QHash>
#include <QPointer>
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
// there, pages older history in near its far end and jumps to messages. It holds the rows, their
// extents and the offset; its parts do the work: the layout pass, the scroll motion, paging,
// jumps, the marks on rows, and the window's rows as they are built and spliced.
class UlvoChatMessageList : public QWidget,
                            public MessageListScrollPort,
                            public UlvoScrollable,
                            public MessageListLimits,
                            private MessageListHost {
    Q_OBJECT
public:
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
    int rowIndexOf(const QString &localId) const override;
    const MessageListTracker &tracker() const { return tracker_; }
    QMarginsF padding() const override;
    int jumpRoundsUsed() const { return jumps_.roundsUsed(); }
    bool jumpRunning() const { return jumps_.running(); }
    // A scripted motion (a jump's last stretch, the way back to the latest) is running.
    bool isAnimating() const override { return scrolling_.isAnimating(); }
    bool exitRunning(const QString &localId) const { return marks_.exitRunning(localId); }
    QString noticeText() const { return marks_.noticeText(); }
    UlvoScrollToBottomButton *jumpButton() const { return jumpButton_; }
    // Rows whose height is still a placeholder.
    int provisionalCount() const { return int(provisional_.size()); }
    // The rows are still those of the newest messages of a long chat just opened.
    bool headOnly() const override { return window_.headOnly(); }
    int olderRequests() const { return paging_.olderRequests(); }
    // Layout passes and row widgets made so far (benchmarks).
    int layoutPasses() const { return layout_.layoutPasses(); }
    int rowsCreated() const { return layout_.rowsCreated(); }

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
    // State changes.
    void onStateChanged(const ChatState &state, const ChatState &previous);
    void onMessages(const ChatState &state);
    void chatSwitch(const ChatState &state, const MessageListTracker::Analysis &a);
    MessagePtr currentMessage(const QString &localId) const;
    std::shared_ptr<const MessageIdIndex> messageIndex() const;

    // MessageListHost: what the parts ask of each other goes to the part that does it.
    MessageListRowInputs inputsFor(int index) const override;
    bool messageStillLive(const QString &localId) const override;
    void onOffsetChanged() override;
    void relayout() override { layout_.relayout(); }
    void scheduleLayout() override { layout_.scheduleLayout(); }
    void positionRows() override { layout_.positionRows(); }
    bool stickNow() const override { return layout_.stickNow(); }
    int rowHeightFor(const MessageListRow &row, int index, bool allowEstimate) override
    {
        return layout_.rowHeightFor(row, index, allowEstimate);
    }
    void scheduleRefine() override { layout_.scheduleRefine(); }
    void startEstimates(bool withinBudget) override { layout_.startEstimates(withinBudget); }
    void resumeRefine() override { layout_.resumeRefine(); }
    void rebuildRows() override { window_.rebuildRows(); }
    void ensureFullRows() override { window_.ensureFullRows(); }
    void refreshBuiltRows() override { window_.refreshBuiltRows(); }
    bool takeOpenLayout() override { return window_.takeOpenLayout(); }
    void shiftOffsetBy(double d) override { scrolling_.shiftOffsetBy(d); }
    bool nearOldestEdge(double distance) const override { return paging_.nearOldestEdge(distance); }
    void maybeLoadOlder() override { paging_.maybeLoadOlder(); }
    void fillViewportIfNeeded() override { paging_.fillViewportIfNeeded(); }

    std::function<void()> onActiveChatSwitch_;
    std::function<void(const QStringList &, int)> onOpenMedia_;
    bool forwardAvailable_ = true;
    bool firstRunDone_ = false;
    bool rebuildWanted_ = false;

    MessageListRowWindow window_;
    MessageListLayoutPass layout_;
    MessageListScrolling scrolling_;
    MessageListPaging paging_;
    MessageListMarks marks_;
    MessageListJumps jumps_;
};

} // namespace morvex
