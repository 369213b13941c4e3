#pragma once

// The full-window view of a video: black over the whole window, the video fitted inside, a tap
// plays or pauses, the play orb while it does not play, and a close control. It shares the
// bubble's player, so closing it leaves playback as it was.

#include "presentation/widgets/window_layer.h"

#include <QPointer>
#include <QWidget>

namespace morvex {

class MediaPlayer;
class MiniControl;
class PlayOverlay;
class ScreenAwake;
class VideoController;

class VideoPopup : public QWidget, public WindowLayer {
    Q_OBJECT
public:
    // Opens over the window of anchor; none without a player.
    static VideoPopup *show(QWidget *anchor, MediaPlayer *player);

    VideoPopup(MediaPlayer *player, QWidget *window);
    ~VideoPopup() override;

    bool playing() const { return playing_; }
    MediaPlayer *player() const;
    VideoController *controller() const { return controller_; }
    MiniControl *closeControl() const { return close_; }
    PlayOverlay *playOverlay() const { return orb_; }
    ScreenAwake *screenAwake() const { return awake_; }
    QRectF videoBox() const;

    void escapeLayer() override { dismiss(); }
    void dismissLayer() override { dismiss(); }
    bool layerIsOpen() const override { return !closing_; }

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void dismiss();
    void layoutChildren();

    QPointer<MediaPlayer> player_;
    VideoController *controller_ = nullptr;
    MiniControl *close_ = nullptr;
    PlayOverlay *orb_ = nullptr;
    ScreenAwake *awake_ = nullptr;
    bool playing_ = false;
    bool pressed_ = false;
    bool closing_ = false;
};

} // namespace morvex
