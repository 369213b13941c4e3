#pragma once

// The composer's floating parts: the plus menu ("Voice message", "Image", "File") and the
// recording bar with its cancel button, pulsing dot, elapsed time and send button. Both are
// children of the window placed over the chat, not popup windows: a press outside the menu
// closes it and still reaches what it lands on.

#include <QWidget>

#include <functional>

class QTimer;
class QVariantAnimation;

namespace morvex {

class UlvoComposerIconButton;
class UlvoSendButton;

class ComposerPlusMenu : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 188;
    static constexpr int kRowHeight = 36;

    ComposerPlusMenu(std::function<void()> onVoice, std::function<void()> onImage,
                     std::function<void()> onFile, QWidget *parent);
    // 0 voice, 1 image, 2 file.
    void trigger(int row);
    QRect rowRect(int row) const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    int rowAt(const QPoint &p) const;
    std::function<void()> actions_[3];
    int hovered_ = -1;
};

class ComposerRecordingBar : public QWidget {
    Q_OBJECT
public:
    ComposerRecordingBar(std::function<void()> onSend, std::function<void()> onCancel,
                         QWidget *parent);
    int seconds() const { return seconds_; }
    QString elapsedText() const;
    qreal dotOpacity() const { return dot_; }
    UlvoComposerIconButton *cancelButton() const { return cancel_; }
    UlvoSendButton *sendButton() const { return send_; }
    void setSecondsForTesting(int s);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    UlvoComposerIconButton *cancel_;
    UlvoSendButton *send_;
    QTimer *tick_;
    QVariantAnimation *dotPulse_;
    int seconds_ = 0;
    qreal dot_ = 1.0;
};

} // namespace morvex
