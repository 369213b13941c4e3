#pragma once

// A view's hold on a player's frames: it asks the player for frames at the size of the box it
// shows them in, repaints its surface when one arrives, and paints the newest one, cropped to
// fill the box or fitted inside it, on black.

#include "presentation/widgets/media_player.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QWidget>

class QPainter;

namespace morvex {

// Where a frame of imageSize goes: the part of the image shown and the rectangle it fills.
struct VideoFrameRects {
    QRectF source;
    QRectF target;
};
VideoFrameRects videoFrameRects(QSizeF imageSize, const QRectF &box, VideoFit fit);

class VideoController : public QObject {
    Q_OBJECT
public:
    VideoController(MediaPlayer *player, QWidget *surface, VideoFit fit);
    ~VideoController() override;

    MediaPlayer *player() const { return player_; }
    // The box (logical pixels of the surface) the frames are shown in.
    void setBox(const QRectF &box);
    const QRectF &box() const { return box_; }
    bool hasFrame() const { return player_ && !player_->frame().isNull(); }
    // Black, and the newest frame over it.
    void paint(QPainter &p) const;

private:
    void demand();

    QPointer<MediaPlayer> player_;
    QPointer<QWidget> surface_;
    VideoFit fit_;
    QRectF box_;
};

} // namespace morvex
