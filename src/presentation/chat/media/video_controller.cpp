#include "presentation/chat/media/video_controller.h"

#include <QPainter>

#include <cmath>

namespace morvex {

VideoFrameRects videoFrameRects(QSizeF image, const QRectF &box, VideoFit fit)
{
    if (image.width() <= 0 || image.height() <= 0 || box.width() <= 0 || box.height() <= 0)
        return {};
    const qreal sx = box.width() / image.width();
    const qreal sy = box.height() / image.height();
    if (fit == VideoFit::Cover) {
        const qreal s = std::max(sx, sy);
        const QSizeF shown(box.width() / s, box.height() / s);
        const QRectF source(
            QPointF((image.width() - shown.width()) / 2, (image.height() - shown.height()) / 2),
            shown);
        return {source, box};
    }
    const qreal s = std::min(sx, sy);
    const QSizeF drawn(image.width() * s, image.height() * s);
    const QRectF target(
        QPointF(box.center().x() - drawn.width() / 2, box.center().y() - drawn.height() / 2),
        drawn);
    return {QRectF(QPointF(0, 0), image), target};
}

VideoController::VideoController(MediaPlayer *player, QWidget *surface, VideoFit fit)
    : QObject(surface), player_(player), surface_(surface), fit_(fit)
{
    if (!player)
        return;
    connect(player, &MediaPlayer::frameReady, this, [this] {
        if (surface_)
            surface_->update(box_.toAlignedRect());
    });
}

VideoController::~VideoController()
{
    if (player_)
        player_->dropFrameDemand(this);
}

void VideoController::setBox(const QRectF &box)
{
    if (box == box_)
        return;
    box_ = box;
    demand();
}

void VideoController::demand()
{
    if (!player_ || !surface_)
        return;
    const qreal dpr = surface_->devicePixelRatioF();
    const QSize pixels(int(std::ceil(box_.width() * dpr)), int(std::ceil(box_.height() * dpr)));
    player_->setFrameDemand(this, pixels, fit_);
}

void VideoController::paint(QPainter &p) const
{
    p.fillRect(box_, Qt::black);
    if (!player_)
        return;
    const QImage &frame = player_->frame();
    if (frame.isNull())
        return;
    const VideoFrameRects r = videoFrameRects(frame.size(), box_, fit_);
    // Frames are made at the size shown, so this filters only a video smaller than its box.
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(r.target, frame, r.source);
    p.restore();
}

} // namespace morvex
