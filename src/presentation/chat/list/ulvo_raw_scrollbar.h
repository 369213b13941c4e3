#pragma once

#include <QWidget>

#include <functional>

namespace morvex {

class MessageListScrollPort;

// The message list's scrollbar: a 6 px thumb with round ends in the palette's scrollThumb
// colour, always shown while the list can scroll, no track. The thumb can be dragged. The list
// runs from its newest end, so the thumb rests at the bottom at offset 0.
class UlvoRawScrollbar : public QWidget {
    Q_OBJECT
public:
    static constexpr int thickness = 6;
    static constexpr int minThumb = 18;

    struct Hooks {
        std::function<void()> dragStarted;
        std::function<void(double offset)> dragTo;
        std::function<void()> dragEnded;
    };

    UlvoRawScrollbar(MessageListScrollPort *port, Hooks hooks, QWidget *parent = nullptr);

    // The thumb in widget coordinates for the port's current offset; empty when nothing scrolls.
    QRectF thumbRect() const;
    // Call on every change of the offset or the extents.
    void sync();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    double viewportExtent() const;

    MessageListScrollPort *port_;
    Hooks hooks_;
    bool dragging_ = false;
    double dragStartY_ = 0;
    double dragStartOffset_ = 0;
    QRectF lastThumb_;
};

} // namespace morvex
