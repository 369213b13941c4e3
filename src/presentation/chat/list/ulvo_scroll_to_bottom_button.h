#pragma once

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

namespace morvex {

class MessageListScrollController;

// The round jump-to-latest button of the message list with the count of unseen messages. It
// follows the controller's showJump: hidden it is scaled to 0.6, transparent and lets clicks
// through; shown it is whole. Both change over 160 ms.
class UlvoScrollToBottomButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int circle = 40;
    static constexpr int margin = 14; // room for the shadow and the badge around the circle
    static constexpr int showMs = 160;

    UlvoScrollToBottomButton(MessageListScrollController *scroll, std::function<void()> onJump,
                             QWidget *parent = nullptr);

    // "99+" from 100; empty below 1 (no badge).
    static QString badgeText(int unseen);
    // The circle inside the widget.
    static QRect circleRect() { return QRect(margin, margin, circle, circle); }
    // The badge pill for a text, in widget coordinates.
    QRectF badgeRect(const QString &text) const;

    bool shown() const { return shown_; }
    qreal visibility() const { return t_; } // 0 hidden .. 1 shown
    int unseen() const { return unseen_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void setShown(bool shown);
    void setUnseen(int unseen);

    QPointer<MessageListScrollController> scroll_;
    std::function<void()> onJump_;
    QVariantAnimation anim_;
    bool shown_ = false;
    qreal t_ = 0;
    int unseen_ = 0;
    bool pressed_ = false;
    bool hovered_ = false;
};

} // namespace morvex
