#include "presentation/chat/rows/send_handoff.h"

#include <QVariant>
#include <QWidget>

namespace morvex {

namespace {

constexpr char kScopeProperty[] = "_morvex_send_handoff";

} // namespace

SendHandoff::SendHandoff(Scheduler &scheduler)
    : timerContext_(std::make_unique<QObject>()), fallback_(scheduler, timerContext_.get())
{ }

SendHandoff::~SendHandoff()
{
    fallback_.cancel();
}

void SendHandoff::begin(std::function<void()> release)
{
    release_ = std::move(release);
    heldStart_ = composerHeight_;
    armFallback();
}

void SendHandoff::releaseHold()
{
    std::function<void()> release = std::move(release_);
    release_ = nullptr;
    if (release)
        release();
}

void SendHandoff::armFallback()
{
    if (!release_ && !heldStart_)
        return;
    fallback_.start(kFallback, [this] {
        releaseHold();
        end();
    });
}

void SendHandoff::end()
{
    release_ = nullptr;
    heldStart_.reset();
    fallback_.cancel();
}

void SendHandoffScope::provide(QWidget *widget, SendHandoff *handoff)
{
    if (widget)
        widget->setProperty(kScopeProperty, QVariant::fromValue(static_cast<void *>(handoff)));
}

SendHandoff *SendHandoffScope::maybeOf(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property(kScopeProperty);
        if (v.isValid())
            return static_cast<SendHandoff *>(v.value<void *>());
    }
    return nullptr;
}

} // namespace morvex
