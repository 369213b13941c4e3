#pragma once

#include "async/scheduler.h"

#include <QObject>

#include <memory>

namespace morvex {

// The one animation clock of every animated smiley: a 33 ms step that runs only while someone
// holds it and the message list is not scrolling. It counts steps, not wall time, so a paused
// smiley resumes from the frame it stopped on.
class SmileyClock : public QObject {
    Q_OBJECT
public:
    static constexpr int stepMs = 33;

    // One for the process, so that every animated smiley steps on the same tick and a single
    // timer wakes the process.
    static SmileyClock &instance();

    void acquire();
    void release();
    void pause();
    void resume();

    int holders() const { return holders_; }
    bool paused() const { return paused_; }
    bool running() const { return timer_->isActive(); }
    qint64 elapsedMs() const { return elapsedMs_; }

    // Tests run the clock on a manual scheduler; the timer state is reset.
    void setScheduler(Scheduler &scheduler);

signals:
    void ticked();

private:
    SmileyClock();
    void ensureTimer();
    void stopTimer();
    void armNext();
    void onTick();

    std::unique_ptr<OneShotTimer> timer_;
    int holders_ = 0;
    bool paused_ = false;
    qint64 elapsedMs_ = 0;
};

} // namespace morvex
