#pragma once

#include "presentation/widgets/ulvo_phone_slide.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace morvex {

class UlvoPhoneBackdrop;

// The decision at the end of an edge drag: close when the panel is less than 55 % in or the
// finger flung to the right faster than 700 px/s; otherwise slide back in.
bool phoneStackReleaseCloses(qreal value, qreal velocityX);

// Phones: the open chat's panel slides over the roster column from the right edge, with the
// roster shifted a little to the left behind a dimming backdrop. A tap on the backdrop, a swipe
// from the panel's left edge or close() slides the panel out and then runs onClose.
class UlvoPhoneChatStack : public QWidget {
    Q_OBJECT
public:
    static constexpr int forwardMs = 200;
    static constexpr int reverseMs = 170;
    static constexpr int edgeStrip = 44;
    static constexpr qreal releaseThreshold = 0.55;
    static constexpr qreal flingSpeed = 700;

    UlvoPhoneChatStack(bool open, QWidget *chat, QWidget *rosterPanel,
                       std::function<void()> onClose, QWidget *parent = nullptr);
    ~UlvoPhoneChatStack() override;

    void setOpen(bool open);
    bool isOpen() const { return open_; }
    void setChat(QWidget *chat);
    void setRosterPanel(QWidget *rosterPanel);
    QWidget *chat() const { return chat_; }
    QWidget *rosterPanel() const { return roster_; }
    // Stops the motion and forgets the panel, the roster and onClose without deleting them, so
    // that their owner can take them back before the stack goes.
    void release();

    bool canClose() const;
    // Slides the panel out (when it can) and then runs onClose.
    void close();

    // 0 = panel out, 1 = panel in.
    qreal value() const { return value_; }
    bool animating() const;
    bool dragging() const { return dragging_; }

    // Edge drag steps, also used by the pointer handling.
    void dragStart();
    void dragUpdate(qreal dx);
    void dragEnd(qreal velocityX);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void runTo(qreal target, std::function<void()> done = {});
    void setValue(qreal v);
    void place();
    bool pointInEdgeStrip(const QPoint &global) const;

    bool open_;
    QPointer<QWidget> chat_;
    QPointer<QWidget> roster_;
    std::function<void()> onClose_;
    UlvoPhoneBackdrop *backdrop_;
    UlvoPhoneSlide slide_;
    qreal value_ = 0;
    bool dragging_ = false;
    // Pointer tracking of an edge drag.
    bool pressInStrip_ = false;
    bool pointerDragging_ = false;
    bool cancellingPress_ = false;
    QPoint pressGlobal_;
    QPoint lastGlobal_;
    QElapsedTimer moveClock_;
    qreal velocityX_ = 0;
};

} // namespace morvex
