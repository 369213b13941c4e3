#include "presentation/chat/media/ulvo_video_popup.h"

#include "presentation/chat/media/ulvo_video_controls.h"
#include "presentation/chat/media/video_controller.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/widgets/media_player.h"
#include "presentation/widgets/screen_awake.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace morvex {

VideoPopup *VideoPopup::show(QWidget *anchor, MediaPlayer *player)
{
    if (!anchor || !player)
        return nullptr;
    auto *popup = new VideoPopup(player, anchor->window());
    popup->bindLayerOwner(popup, anchor);
    popup->QWidget::show();
    popup->raise();
    popup->setFocus(Qt::OtherFocusReason);
    return popup;
}

VideoPopup::VideoPopup(MediaPlayer *player, QWidget *window)
    : QWidget(window), player_(player), playing_(player && player->isPlaying())
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(AppLocalizations::of(this).lightbox_closeViewer());
    controller_ = new VideoController(player, this, VideoFit::Contain);
    orb_ = new PlayOverlay(this);
    close_ = new MiniControl(
        QStringLiteral("x"), [this] { dismiss(); }, Qt::white, this);
    // The screen stays on while the video plays here.
    awake_ = new ScreenAwake(QStringLiteral("Playing a video"), this);
    awake_->setHeld(playing_);
    if (player) {
        connect(player, &MediaPlayer::playingChanged, this, [this](bool playing) {
            playing_ = playing;
            orb_->setVisible(!playing_);
            awake_->setHeld(playing_);
        });
        // The bubble went away with its player: nothing is left to show.
        connect(player, &QObject::destroyed, this, [this] { dismiss(); });
    }
    orb_->setVisible(!playing_);
    if (window) {
        setGeometry(window->rect());
        window->installEventFilter(this);
    }
    layoutChildren();
}

VideoPopup::~VideoPopup() = default;

MediaPlayer *VideoPopup::player() const
{
    return player_;
}

QRectF VideoPopup::videoBox() const
{
    return QRectF(rect());
}

void VideoPopup::layoutChildren()
{
    controller_->setBox(videoBox());
    const QSize orb = orb_->size();
    orb_->move((width() - orb.width()) / 2, (height() - orb.height()) / 2);
    close_->move(width() - 16 - MiniControl::kSize, 52);
    close_->raise();
}

void VideoPopup::dismiss()
{
    if (closing_)
        return;
    closing_ = true;
    emit closed();
    close();
}

void VideoPopup::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    controller_->paint(p);
}

void VideoPopup::resizeEvent(QResizeEvent *)
{
    layoutChildren();
}

void VideoPopup::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Escape) {
        e->accept();
        escapeLayer();
        return;
    }
    QWidget::keyPressEvent(e);
}

void VideoPopup::mousePressEvent(QMouseEvent *e)
{
    pressed_ = e->button() == Qt::LeftButton;
    e->accept();
}

void VideoPopup::mouseReleaseEvent(QMouseEvent *e)
{
    e->accept();
    if (!pressed_ || !player_)
        return;
    pressed_ = false;
    // Anywhere but the close control: play or pause the shared player.
    if (player_->isPlaying())
        player_->pause();
    else
        player_->play();
}

bool VideoPopup::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

} // namespace morvex
