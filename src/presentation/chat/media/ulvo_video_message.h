#pragma once

// A video message: a black frame with the video's still picture under a play orb; a tap plays
// it in place with a control strip (seek bar, play or pause, time, full window, open
// externally). A remote video that will not stream is played from a downloaded copy; one that
// cannot be played at all becomes a file chip that opens it in the default application.

#include "async/task_scope.h"
#include "presentation/chat/media/playback_follower.h"

#include <QCoroTask>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QVariantAnimation;

namespace morvex {

class LazyMkPlayer;
class MediaPlayer;
class MiniControl;
class PlayOverlay;
class UlvoMediaUploadOverlay;
class UlvoSpinner;
class VideoController;
class VideoPopup;
class VideoSeekBar;
struct UlvoMessageRowContext;

class UlvoVideoMessage : public QWidget {
    Q_OBJECT
public:
    // Gates of the message list: the still picture is asked for within this distance of view.
    static constexpr qreal kThumbnailMargin = 160;
    static constexpr int kStripFadeMs = 140;

    struct Inputs {
        QString url; // the remote URL, or the own local file while the message is being sent
        std::optional<QString> mime;
        bool outgoing = false;
        bool pending = false; // the message is still being sent
        QString uploadKey; // where its upload progress is reported
        bool operator==(const Inputs &) const = default;
    };

    UlvoVideoMessage(Inputs inputs, const UlvoMessageRowContext *context,
                     QWidget *parent = nullptr);
    ~UlvoVideoMessage() override;

    // A new URL (the local file replaced by its uploaded URL) keeps the still picture through
    // its alias and starts playback over.
    void setInputs(Inputs inputs);
    const Inputs &inputs() const { return in_; }

    bool failed() const { return failed_; }
    bool loading() const { return loading_; }
    bool playing() const { return playback_.playing(); }
    bool hovering() const { return hovering_; }
    double position() const { return playback_.position(); }
    double duration() const { return playback_.duration(); }
    std::optional<double> dragValue() const { return dragValue_; }
    bool hasThumbnail() const { return !thumb_.isNull(); }
    const QImage &thumbnail() const { return thumb_; }
    VideoController *controller() const { return controller_.get(); }
    MediaPlayer *player() const;
    QWidget *fallbackChip() const { return chip_; }
    VideoSeekBar *seekBar() const { return seekBar_; }
    MiniControl *playControl() const { return playButton_; }
    MiniControl *enlargeControl() const { return enlargeButton_; }
    MiniControl *externalControl() const { return externalButton_; }
    PlayOverlay *playOverlay() const { return orb_; }
    UlvoSpinner *spinner() const { return spinner_; }
    VideoPopup *popup() const;
    // The control strip as it should be now, and its faded-in share.
    bool stripShown() const;
    qreal stripFade() const { return stripFade_; }
    double veilAlpha() const;
    QString timeText() const;

    // Play, or pause while playing (a tap on the frame).
    void toggle();
    // The full-window view; opens the player first when nothing played yet.
    void openPopup();
    void openExternal();

    bool desktopFrame() const;
    QRectF frameRect() const;
    // The strip under the frame that the row's caption is drawn in, from the line that parts it
    // from the frame to the bubble's lower edge (0: none); heightForWidth() stays the frame's.
    void setCaptionStrip(qreal height);
    qreal captionStrip() const { return captionStrip_; }
    int preferredWidth(int maxWidth) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

signals:
    // A change of what is shown; the size changed too when the bubble became a chip.
    void stateChanged();

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;

private:
    class Strip;

    // Opens (or resumes) the player while the bubble shows it loading; false when it failed.
    QCoro::Task<bool> openLoading();
    QCoro::Task<void> toggleNow();
    QCoro::Task<void> ensureOpen();
    QCoro::Task<void> retryOpenFromCache();
    QCoro::Task<void> openPopupNow();
    QCoro::Task<void> loadThumb();
    QCoro::Task<void> aliasThumbnail(QString oldUrl, QString newUrl);
    void armThumbnailGate();
    void follow(MediaPlayer *player);
    void makeController(MediaPlayer *player);
    void freshPlayer();
    void fail();
    void seekTo(double value);
    void refresh();
    void layoutChildren();
    void fadeStrip(bool shown);

    Inputs in_;
    const UlvoMessageRowContext *context_;
    std::unique_ptr<LazyMkPlayer> media_;
    PlaybackFollower playback_;
    std::unique_ptr<VideoController> controller_;
    bool failed_ = false;
    bool loading_ = false;
    bool hovering_ = false;
    bool pressed_ = false;
    std::optional<double> dragValue_;
    QImage thumb_;
    bool thumbRequested_ = false;
    qreal captionStrip_ = 0;
    QPointer<QObject> gate_;

    PlayOverlay *orb_ = nullptr;
    UlvoSpinner *spinner_ = nullptr;
    UlvoMediaUploadOverlay *overlay_ = nullptr;
    Strip *strip_ = nullptr;
    VideoSeekBar *seekBar_ = nullptr;
    MiniControl *playButton_ = nullptr;
    MiniControl *enlargeButton_ = nullptr;
    MiniControl *externalButton_ = nullptr;
    QWidget *chip_ = nullptr;
    QPointer<VideoPopup> popup_;
    QVariantAnimation *fade_ = nullptr;
    qreal stripFade_ = 0;
    bool stripTarget_ = false;
    TaskScope tasks_;
};

} // namespace morvex
