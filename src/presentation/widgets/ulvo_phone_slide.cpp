#include "presentation/widgets/ulvo_phone_slide.h"

namespace morvex {

UlvoPhoneSlide::UlvoPhoneSlide(QObject *owner, const QEasingCurve &curve,
                               std::function<void(qreal)> onValue)
    : onValue_(std::move(onValue))
{
    anim_.setEasingCurve(curve);
    QObject::connect(&anim_, &QVariantAnimation::valueChanged, owner,
                     [this](const QVariant &v) { onValue_(v.toReal()); });
    QObject::connect(&anim_, &QVariantAnimation::finished, owner, [this] {
        auto done = std::move(done_);
        done_ = {};
        if (done)
            done();
    });
}

UlvoPhoneSlide::~UlvoPhoneSlide()
{
    cancel();
}

void UlvoPhoneSlide::run(qreal from, qreal to, int ms, std::function<void()> done)
{
    stop();
    if (ms <= 0) {
        onValue_(to);
        if (done)
            done();
        return;
    }
    done_ = std::move(done);
    anim_.setDuration(ms);
    anim_.setStartValue(from);
    anim_.setEndValue(to);
    anim_.start();
}

void UlvoPhoneSlide::stop()
{
    anim_.stop();
    done_ = {};
}

void UlvoPhoneSlide::cancel()
{
    done_ = {};
    anim_.stop();
}

} // namespace morvex
