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
                                      [this] { closeDetail(); }, this))
{
    anim_.setEasingCurve(Motion::linear());
    connect(&anim_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { setValue(v.toReal()); });
    connect(&anim_, &QVariantAnimation::finished, this, [this] {
        auto done = std::move(animDone_);
        animDone_ = {};
        if (done)
            done();
    });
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
    animDone_ = {};
    anim_.stop();
}

void UlvoPhoneSettingsStack::release()
{
    animDone_ = {};
    anim_.stop();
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
    anim_.stop();
    animDone_ = {};
    const bool forward = target > value_;
    const int ms = phoneSettingsRemainingMs(value_, forward, Motion::reduced());
    if (ms <= 0 || qFuzzyCompare(1 + target, 1 + value_)) {
        setValue(target);
        if (done)
            done();
        return;
    }
    animDone_ = std::move(done);
    anim_.setDuration(ms);
    anim_.setStartValue(value_);
    anim_.setEndValue(target);
    anim_.start();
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
