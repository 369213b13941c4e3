#pragma once

// The message list's scroll motion: a wheel burst, a scrollbar drag, a notch's glide and the
// scripted scrolls of jumps, and what the rest of the program pauses while the list scrolls.

#include <QEasingCurve>
#include <QElapsedTimer>
#include <QTimer>

class QWheelEvent;

namespace morvex {

class MessageListHost;

class MessageListScrolling {
public:
    explicit MessageListScrolling(MessageListHost &list);

    bool isUserScrolling() const { return userScrolling_; }
    bool isAnimating() const { return animating_; }
    void scrollStarted();
    void scrollEnded();
    void beginUserScroll();
    void endUserScroll();
    void userScrollBy(double dy);
    void wheel(QWheelEvent *event);
    void jumpTo(double offset);
    void animateTo(double offset, int durationMs, const QEasingCurve &curve);
    void stopAnimation();
    // The content moved under the offset by d px: the offset and a running motion follow it.
    void shiftOffsetBy(double d);

private:
    void startAnimation(double to, int ms, const QEasingCurve &curve);
    void tickAnimation();

    MessageListHost &list_;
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
};

} // namespace morvex
