#include "presentation/smileys/smiley_clock.h"

namespace morvex {

SmileyClock &SmileyClock::instance()
{
    static SmileyClock *clock = new SmileyClock(); // lives for the whole process
    return *clock;
}

SmileyClock::SmileyClock()
    : timer_(std::make_unique<OneShotTimer>(Scheduler::system(), this))
{
}

void SmileyClock::setScheduler(Scheduler &scheduler)
{
    timer_ = std::make_unique<OneShotTimer>(scheduler, this);
    ensureTimer();
}

void SmileyClock::acquire()
{
    ++holders_;
    ensureTimer();
}

void SmileyClock::release()
{
    if (holders_ > 0)
        --holders_;
    if (holders_ == 0)
        stopTimer();
}

void SmileyClock::pause()
{
    if (paused_)
        return;
    paused_ = true;
    stopTimer();
}

void SmileyClock::resume()
{
    if (!paused_)
        return;
    paused_ = false;
    ensureTimer();
}

void SmileyClock::ensureTimer()
{
    if (timer_->isActive() || paused_ || holders_ <= 0)
        return;
    armNext();
}

void SmileyClock::stopTimer()
{
    timer_->cancel();
}

void SmileyClock::armNext()
{
    timer_->start(std::chrono::milliseconds(stepMs), [this] { onTick(); });
}

void SmileyClock::onTick()
{
    if (paused_ || holders_ <= 0)
        return;
    armNext();
    elapsedMs_ += stepMs;
    emit ticked();
}

} // namespace morvex
