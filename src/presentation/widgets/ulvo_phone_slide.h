#pragma once

#include <QEasingCurve>
#include <QVariantAnimation>

#include <functional>

namespace morvex {

// The controller of a phone stack's slide: runs the stack's value to a target over a given time
// and then calls the run's done. onValue receives every value, the jump of a run without time too.
class UlvoPhoneSlide {
public:
    UlvoPhoneSlide(QObject *owner, const QEasingCurve &curve, std::function<void(qreal)> onValue);
    ~UlvoPhoneSlide();

    // Runs from `from` to `to` over ms, replacing a run under way; with ms <= 0 it jumps to `to`
    // and calls done at once.
    void run(qreal from, qreal to, int ms, std::function<void()> done = {});
    // Stops where it is; the run's done is not called.
    void stop();
    // As stop, the done dropped first: for an owner that goes away or lets its pages go.
    void cancel();

    bool running() const { return anim_.state() == QAbstractAnimation::Running; }
    int duration() const { return anim_.duration(); }
    QVariantAnimation *animation() { return &anim_; }

private:
    QVariantAnimation anim_;
    std::function<void(qreal)> onValue_;
    std::function<void()> done_;
};

} // namespace morvex
