/*
 * Keeps the phone layout's panel, roster and backdrop in step with one number, value_. Slides and
 * edge drags both change it through setValue, which clamps it and calls place() to move the
 * widgets. open_ is what the shell last reported and is not changed by a slide: close() moves the
 * panel out and runs onClose, and the shell then answers with setOpen. An event filter on the
 * application turns mouse events inside the panel into the drag steps.
 */
#include "presentation/chat/ulvo_phone_chat_stack.h"

#include "presentation/theme/motion.h"
#include "presentation/widgets/ulvo_phone_backdrop.h"

#include <QApplication>
#include <QMouseEvent>

#include <cmath>

namespace morvex {

bool phoneStackReleaseCloses(qreal value, qreal velocityX)
{
    // Both limits are strict: 0.5 closes at any speed and 0.8 closes at 750 px/s, but 0.8 at
    // exactly 700 slides back in.
    return value < UlvoPhoneChatStack::releaseThreshold ||
        velocityX > UlvoPhoneChatStack::flingSpeed;
}

UlvoPhoneChatStack::UlvoPhoneChatStack(bool open, QWidget *chat, QWidget *rosterPanel,
                                       std::function<void()> onClose, QWidget *parent)
    : QWidget(parent), open_(open), onClose_(std::move(onClose)),
      backdrop_(new UlvoPhoneBackdrop([this] { return value_; }, [this] { return chat_.data(); },
                                      [this] { close(); }, this)),
      slide_(this, Motion::standard(), [this](qreal v) { setValue(v); })
{
    setRosterPanel(rosterPanel);
    setChat(chat);
    // Set directly, so a stack built open shows its panel in place without a slide.
    value_ = open ? 1 : 0;
    // Presses go to the widgets inside the panel, so the stack sees them only through a filter on
    // the application.
    qApp->installEventFilter(this);
    place();
}

UlvoPhoneChatStack::~UlvoPhoneChatStack()
{
    qApp->removeEventFilter(this);
    slide_.cancel();
}

void UlvoPhoneChatStack::release()
{
    slide_.cancel();
    onClose_ = {};
    dragging_ = pressInStrip_ = pointerDragging_ = false;
    // Both widgets remain Qt children of the stack; unless they are given another parent, they are
    // deleted with it.
    chat_ = nullptr;
    roster_ = nullptr;
    backdrop_->hide();
}

void UlvoPhoneChatStack::setRosterPanel(QWidget *rosterPanel)
{
    if (roster_ == rosterPanel)
        return;
    if (roster_)
        roster_->deleteLater();
    roster_ = rosterPanel;
    if (rosterPanel) {
        rosterPanel->setParent(this);
        rosterPanel->show();
        rosterPanel->lower();
    }
    place();
}

void UlvoPhoneChatStack::setChat(QWidget *chat)
{
    if (chat_ == chat)
        return;
    // The stack owns the panel it was given. The old one is deleted from the event loop, so a
    // handler of its own that led here can still finish.
    if (chat_)
        chat_->deleteLater();
    chat_ = chat;
    if (chat) {
        chat->setParent(this);
        chat->show();
        chat->raise();
    }
    place();
}

void UlvoPhoneChatStack::setOpen(bool open)
{
    const bool was = open_;
    open_ = open;
    if (open && !was) {
        // An opening starts from fully out, wherever an earlier slide had left the panel.
        setValue(0);
        runTo(1);
    } else if (!open && was) {
        // A slide under way is not cut short; with none running the panel goes out at once.
        if (!animating())
            setValue(0);
    } else if (open && was) {
        // A panel that slid out while the shell still reports it open comes back.
        if (!animating() && value_ <= 0)
            runTo(1);
    }
    place();
}

bool UlvoPhoneChatStack::canClose() const
{
    return open_ && value_ > 0;
}

void UlvoPhoneChatStack::close()
{
    if (!canClose()) {
        if (onClose_)
            onClose_();
        return;
    }
    // The slide ends later, so the callback checks that the stack still lives and reads onClose_
    // only then; after release() it finds it empty.
    QPointer<UlvoPhoneChatStack> self(this);
    runTo(0, [self] {
        if (self && self->onClose_)
            self->onClose_();
    });
}

bool UlvoPhoneChatStack::animating() const
{
    return slide_.running();
}

void UlvoPhoneChatStack::runTo(qreal target, std::function<void()> done)
{
    const int ms = phoneSlideMs(value_, target, forwardMs, reverseMs, Motion::reduced());
    // Starts from the present value, so a released drag goes on from where the pointer left the
    // panel.
    slide_.run(value_, target, ms, std::move(done));
}

void UlvoPhoneChatStack::setValue(qreal v)
{
    value_ = std::clamp(v, 0.0, 1.0);
    place();
}

void UlvoPhoneChatStack::dragStart()
{
    if (!open_)
        return;
    slide_.stop();
    dragging_ = true;
}

void UlvoPhoneChatStack::dragUpdate(qreal dx)
{
    if (!dragging_ || width() <= 0)
        return;
    // Moving right lowers the value: in a width of 400, a step of 100 takes it from 1 to 0.75.
    setValue(value_ - dx / width());
}

void UlvoPhoneChatStack::dragEnd(qreal velocityX)
{
    if (!dragging_)
        return;
    dragging_ = false;
    // A panel dragged fully out has value 0; close() then has nothing to slide and runs onClose
    // directly.
    if (phoneStackReleaseCloses(value_, velocityX))
        close();
    else
        runTo(1);
}

void UlvoPhoneChatStack::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

void UlvoPhoneChatStack::place()
{
    const int w = width(), h = height();
    // The panel also shows while value_ is above 0 after the shell reported it closed, so the rest
    // of a slide out stays visible.
    const bool panelShown = open_ || value_ > 0;
    // With a width of 400 and value 0.5 the roster stands at -60 and the panel at 200; at value 1
    // they stand at -120 and 0.
    if (roster_)
        roster_->setGeometry(int(std::lround(-0.3 * value_ * w)), 0, w, h);
    backdrop_->setVisible(panelShown);
    backdrop_->setGeometry(0, 0, w, h);
    if (chat_) {
        // A hidden panel keeps its open place, so it stays laid out for the next slide-in.
        chat_->setVisible(panelShown);
        chat_->setGeometry(panelShown ? int(std::lround((1 - value_) * w)) : 0, 0, w, h);
    }
    if (panelShown) {
        // The order of the two raises puts the backdrop above the roster and the panel above both.
        backdrop_->raise();
        if (chat_)
            chat_->raise();
    }
    backdrop_->update();
}

bool UlvoPhoneChatStack::pointInEdgeStrip(const QPoint &global) const
{
    if (!chat_ || !chat_->isVisible())
        return false;
    // Measured in the panel's own coordinates, so the strip travels with it.
    const QPoint local = chat_->mapFromGlobal(global);
    return local.x() >= 0 && local.x() < edgeStrip && local.y() >= 0 && local.y() < chat_->height();
}

bool UlvoPhoneChatStack::eventFilter(QObject *watched, QEvent *event)
{
    // Horizontal drags that start in the panel's left edge strip move the panel; taps there
    // pass through to whatever lies under them.
    auto *w = qobject_cast<QWidget *>(watched);
    if (cancellingPress_ || !w || !chat_ || (w != chat_ && !chat_->isAncestorOf(w)))
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *me = static_cast<QMouseEvent *>(event);
        pressInStrip_ = me->button() == Qt::LeftButton && open_ &&
            pointInEdgeStrip(me->globalPosition().toPoint());
        pointerDragging_ = false;
        pressGlobal_ = lastGlobal_ = me->globalPosition().toPoint();
        velocityX_ = 0;
        moveClock_.start();
        return false;
    }
    case QEvent::MouseMove: {
        if (!pressInStrip_)
            return false;
        auto *me = static_cast<QMouseEvent *>(event);
        const QPoint g = me->globalPosition().toPoint();
        if (!pointerDragging_) {
            const QPoint d = g - pressGlobal_;
            // A drag needs 8 px sideways and at least as much sideways as up or down: (10, 4)
            // starts one, (10, 12) does not.
            if (std::abs(d.x()) < 8 || std::abs(d.x()) < std::abs(d.y()))
                return false;
            pointerDragging_ = true;
            // The widget under the press must not take the drag's release as a click.
            cancellingPress_ = true;
            QMouseEvent cancel(QEvent::MouseButtonRelease, QPointF(-1e4, -1e4), QPointF(-1e4, -1e4),
                               Qt::LeftButton, Qt::NoButton, me->modifiers());
            // Sent while cancellingPress_ is set; otherwise this filter would take it for the real
            // release and end the drag it is about to start.
            QCoreApplication::sendEvent(w, &cancel);
            cancellingPress_ = false;
            dragStart();
            // The first step counts from the press, so the panel also makes up the distance spent
            // on reaching the threshold.
            lastGlobal_ = pressGlobal_;
        }
        const qint64 ms = std::max<qint64>(1, moveClock_.restart());
        const int dx = g.x() - lastGlobal_.x();
        // Smoothed so that one jump is no fling: steady moves at 1000 px/s give 400, 640, then
        // 784, passing flingSpeed at the third. The time is at least 1 ms, which avoids a division
        // by zero.
        velocityX_ = 0.6 * velocityX_ + 0.4 * (dx * 1000.0 / ms);
        lastGlobal_ = g;
        dragUpdate(dx);
        return true;
    }
    case QEvent::MouseButtonRelease: {
        const bool wasDragging = pointerDragging_;
        pressInStrip_ = false;
        pointerDragging_ = false;
        if (!wasDragging)
            return false;
        if (moveClock_.elapsed() > 80)
            velocityX_ = 0; // the pointer rested before it let go
        dragEnd(velocityX_);
        // Swallowed, as the widget under the press has already been sent its release.
        return true;
    }
    default:
        return false;
    }
}

} // namespace morvex
