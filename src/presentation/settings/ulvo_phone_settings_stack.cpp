#include "presentation/settings/ulvo_phone_settings_stack.h"

#include "presentation/theme/motion.h"
#include "presentation/widgets/ulvo_phone_backdrop.h"

#include <cmath>

namespace morvex {

int phoneSettingsRemainingMs(qreal value, bool forward, bool reduced)
{
    return phoneSlideMs(value, forward ? 1 : 0, UlvoPhoneSettingsStack::forwardMs,
                        UlvoPhoneSettingsStack::reverseMs, reduced);
}

UlvoPhoneSettingsStack::UlvoPhoneSettingsStack(bool open, QWidget *roster, QWidget *pane,
                                               std::function<void()> onClose, QWidget *parent)
    : QWidget(parent), open_(open), roster_(roster), pane_(pane), onClose_(std::move(onClose)),
      backdrop_(new UlvoPhoneBackdrop([this] { return value_; }, [this] { return pane_.data(); },
                                      [this] { closeDetail(); }, this)),
      slide_(this, Motion::linear(), [this](qreal v) { setValue(v); })
{
    for (QWidget *w : {roster, pane}) {
        if (w) {
            w->setParent(this);
            w->show();
        }
    }
    // Shown open at once: the page stands in place without motion.
    value_ = open ? 1 : 0;
    place();
}

UlvoPhoneSettingsStack::~UlvoPhoneSettingsStack()
{
    slide_.cancel();
}

void UlvoPhoneSettingsStack::release()
{
    slide_.cancel();
    onClose_ = {};
    roster_ = nullptr;
    pane_ = nullptr;
    backdrop_->hide();
}

QWidget *UlvoPhoneSettingsStack::backdrop() const
{
    return backdrop_;
}

qreal UlvoPhoneSettingsStack::backdropOpacity() const
{
    return UlvoPhoneBackdrop::opacityFor(value_);
}

void UlvoPhoneSettingsStack::setOpen(bool open)
{
    if (open == open_)
        return;
    open_ = open;
    runTo(open ? 1 : 0);
    place();
}

void UlvoPhoneSettingsStack::closeDetail()
{
    if (!open_ && value_ <= 0) {
        if (onClose_) {
            auto cb = onClose_;
            cb();
        }
        return;
    }
    QPointer<UlvoPhoneSettingsStack> self(this);
    runTo(0, [self] {
        if (self && self->isVisible() && self->onClose_) {
            auto cb = self->onClose_;
            cb();
        }
    });
}

void UlvoPhoneSettingsStack::runTo(qreal target, std::function<void()> done)
{
    const bool forward = target > value_;
    const int ms = phoneSettingsRemainingMs(value_, forward, Motion::reduced());
    // Already there: no run, done at once.
    const bool there = qFuzzyCompare(1 + target, 1 + value_);
    slide_.run(value_, target, there ? 0 : ms, std::move(done));
}

void UlvoPhoneSettingsStack::setValue(qreal v)
{
    value_ = std::clamp(v, 0.0, 1.0);
    place();
}

void UlvoPhoneSettingsStack::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    place();
}

void UlvoPhoneSettingsStack::place()
{
    const int w = width(), h = height();
    // Both the slide and the roster's shift follow the standard curve; the controller is linear.
    const qreal eased = Motion::standard().valueForProgress(value_);
    const bool present = pagePresent();
    if (roster_) {
        roster_->setGeometry(int(std::lround(-0.3 * eased * w)), 0, w, h);
        roster_->lower();
    }
    backdrop_->setVisible(present);
    backdrop_->setGeometry(0, 0, w, h);
    if (pane_) {
        pane_->setVisible(present);
        pane_->setGeometry(present ? int(std::lround((1 - eased) * w)) : 0, 0, w, h);
    }
    if (present) {
        backdrop_->raise();
        if (pane_)
            pane_->raise();
    }
    backdrop_->update();
}

} // namespace morvex
