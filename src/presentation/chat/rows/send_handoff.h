#pragma once

// The hand-off of a sent text from the composer to the message list: the composer keeps showing
// the text until the new row starts to move in, then clears it; without such a row the text is
// cleared 500 ms after sending.

#include "async/scheduler.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace morvex {

class SendHandoff {
public:
    static constexpr auto kFallback = std::chrono::milliseconds(500);

    explicit SendHandoff(Scheduler &scheduler = Scheduler::system());
    ~SendHandoff();
    SendHandoff(const SendHandoff &) = delete;
    SendHandoff &operator=(const SendHandoff &) = delete;

    // Written by the composer overlay's layout on every layout.
    void setComposerHeight(qreal height) { composerHeight_ = height; }
    qreal composerHeight() const { return composerHeight_; }
    // The composer height when the current hold began; none when idle.
    std::optional<qreal> heldStart() const { return heldStart_; }
    bool holdsRelease() const { return static_cast<bool>(release_); }
    bool fallbackArmed() const { return fallback_.isActive(); }

    // Starts a hold: release clears the composer's text. A hold already running is replaced and
    // its callback is never called.
    void begin(std::function<void()> release);
    // Runs the release at most once.
    void releaseHold();
    // (Re)starts the 500 ms fallback that releases and ends the hold; nothing when idle.
    void armFallback();
    void end();

private:
    qreal composerHeight_ = 0;
    std::optional<qreal> heldStart_;
    std::function<void()> release_;
    std::unique_ptr<QObject> timerContext_;
    OneShotTimer fallback_;
};

// Provides a SendHandoff to a widget subtree (the chat pane provides one above its list and
// composer).
class SendHandoffScope {
public:
    // Makes handoff the one of widget and everything below it; handoff must outlive widget.
    static void provide(QWidget *widget, SendHandoff *handoff);
    // The hand-off of the nearest providing ancestor (the widget itself included), or null.
    static SendHandoff *maybeOf(const QWidget *widget);
};

} // namespace morvex
