#pragma once

#include <QEasingCurve>
#include <QObject>

#include <functional>
#include <optional>

namespace morvex {

// What the scroll controller needs of the list it drives. Offsets are measured from the newest
// end: 0 is the bottom of the reversed list, maxOffset() its oldest end.
class MessageListScrollPort {
public:
    virtual ~MessageListScrollPort() = default;
    virtual bool hasPosition() const = 0;
    virtual double offset() const = 0;
    virtual double maxOffset() const = 0;
    // A drag, a wheel burst, a fling or an animated scroll is running.
    virtual bool isUserScrolling() const = 0;
    virtual void jumpTo(double offset) = 0;
    virtual void animateTo(double offset, int durationMs, const QEasingCurve &curve) = 0;
    // Runs fn once after the next layout of the list, when the new extents are known.
    virtual void afterLayout(std::function<void()> fn) = 0;
};

// One per chat pane: whether the list rests at its newest end, the unseen count and the jump
// button's visibility, following the bottom after arrivals and growth and keeping the view
// steady when older rows come in.
class MessageListScrollController : public QObject {
    Q_OBJECT
public:
    static constexpr double bottomThreshold = 80;
    static constexpr int scrollToBottomMs = 280;

    explicit MessageListScrollController(QObject *parent = nullptr);
    ~MessageListScrollController() override;

    // The list attaches itself as the scroll position; nullptr detaches it.
    void setPort(MessageListScrollPort *port);
    MessageListScrollPort *port() const { return port_; }

    // Starts following the port's offset changes (the pane calls it at start-up).
    void bind();
    // Every change of the list's offset.
    void onScroll();

    void onMessagesChanged(int arrivals, bool newestChanged);
    void compensatePaginationInsert(std::optional<double> oldMaxOffset,
                                    std::optional<double> oldOffset);
    void onBlockResize(double growth, bool belowViewport = false);
    void setHistoryAnchored(bool anchored);
    void scrollToBottom(bool animate = false);
    void dispose();

    bool atBottom() const { return atBottom_; }
    void setAtBottom(bool atBottom) { atBottom_ = atBottom; }
    bool historyAnchored() const { return historyAnchored_; }
    void setHistoryAnchoredFlag(bool anchored) { historyAnchored_ = anchored; }
    bool showJump() const { return showJump_; }
    int unseen() const { return unseen_; }

signals:
    void showJumpChanged(bool shown);
    void unseenChanged(int unseen);

private:
    void setShowJump(bool shown);
    void setUnseen(int unseen);
    bool live() const { return port_ && !disposed_; }

    MessageListScrollPort *port_ = nullptr;
    bool bound_ = false;
    bool disposed_ = false;
    bool atBottom_ = true;
    bool historyAnchored_ = false;
    bool showJump_ = false;
    int unseen_ = 0;
};

// Pins the list to its newest end when its content changes while it rests at the bottom.
struct StickBottomScrollPhysics {
    std::function<bool()> stickToBottom;
    double threshold = MessageListScrollController::bottomThreshold;

    // The new offset, or none when the ordinary physics decide (the offset stays as it is).
    std::optional<double> adjustPositionForNewDimensions(double oldOffset, double newMinOffset,
                                                         bool isScrolling,
                                                         double velocity) const;
};

} // namespace morvex
