#pragma once

#include <QWidget>

#include <functional>

namespace morvex {

// The faint fill the phone stacks lay over the contact-list column while a page slides in over
// it: it dims with the page's share of the way in (up to 18 %, eased out), paints the page's
// shadow, and takes every click; a left-button release taps it.
class UlvoPhoneBackdrop : public QWidget {
public:
    // value: the page's share of the way in (0 out, 1 in); page: the sliding page, if any.
    UlvoPhoneBackdrop(std::function<qreal()> value, std::function<QWidget *()> page,
                      std::function<void()> onTap, QWidget *parent);

    static qreal opacityFor(qreal value);

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    std::function<qreal()> value_;
    std::function<QWidget *()> page_;
    std::function<void()> onTap_;
};

// How long a run from value to target (0 or 1) takes: the share of the way left of forwardMs in
// and of reverseMs out; 0 when motion is reduced.
int phoneSlideMs(qreal value, qreal target, int forwardMs, int reverseMs, bool reduced);

} // namespace morvex
