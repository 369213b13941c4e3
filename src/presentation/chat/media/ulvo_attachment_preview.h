#pragma once

// A message attachment that is not an image album: a video, an audio file played inline as the
// voice pill, or a file chip. Peer attachments that are not http(s) are inert chips.

#include "async/task_scope.h"
#include "presentation/chat/media/playback_follower.h"

#include <QColor>
#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QVariantAnimation;

namespace morvex {

class LazyMkPlayer;
class MediaPlayer;
class UlvoVideoMessage;
struct UlvoMessageRowContext;

enum class AttachmentKind { Image, Video, Audio, File, Inert };

// The view an attachment gets: the media-source rule first (a peer's non-http(s) text is inert),
// then image, video, audio (by MIME type or the file extension), any other file.
AttachmentKind attachmentKindFor(const QString &url, const std::optional<QString> &mime,
                                 bool outgoing, const QStringList &ownFolders);

// The 16 bars shown until a waveform arrives.
QList<qreal> placeholderVoiceBars();

// The pill of a voice message: play button, waveform bars with progress, and the length.
class UlvoVoicePill : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 48;
    static constexpr int kMaxWidth = 280;

    struct Look {
        bool loading = false;
        qreal progress = 0;
        QString label;
        QList<qreal> bars;
        QColor played, fill, border, unplayed, labelColor;
        bool playing = false; // the glyph: pause while playing, else play
        bool operator==(const Look &) const = default;
    };

    explicit UlvoVoicePill(QWidget *parent = nullptr);
    void setLook(const Look &look);
    const Look &look() const { return look_; }
    void setOnTap(std::function<void()> onTap) { onTap_ = std::move(onTap); }

    // Bars drawn with the played colour.
    int playedBars() const;
    // The rectangle of bar i at the current width, at its height as shown now.
    QRectF barRect(int i) const;
    // The colour bar i is drawn in now.
    QColor barColor(int i) const;
    // Bars move to new heights and colours over this time.
    static constexpr int kBarMotionMs = 100;
    int preferredWidth(int maxWidth) const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;

private:
    struct Bar {
        qreal height = 0; // of the full height, 0..1
        QColor color;
        bool operator==(const Bar &) const = default;
    };
    QRectF barsArea() const;
    QRectF labelRect() const;
    QList<Bar> targetBars() const;
    Bar shownBar(int i) const;
    void moveBars(QList<Bar> target);

    Look look_;
    std::function<void()> onTap_;
    bool pressed_ = false;
    QPointer<QVariantAnimation> spinner_;
    qreal spinAngle_ = 0;
    // The bars' motion: from what was shown towards the look's bars.
    QList<Bar> from_, to_;
    qreal motion_ = 1;
    QVariantAnimation *barMotion_ = nullptr;
};

// An audio attachment played inline; turns into a file chip when it cannot be played.
class UlvoMediaPreview : public QWidget {
    Q_OBJECT
public:
    UlvoMediaPreview(const QString &url, const std::optional<QString> &mime, bool outgoing,
                     const UlvoMessageRowContext *context, QWidget *parent = nullptr);
    ~UlvoMediaPreview() override;

    bool failed() const { return failed_; }
    bool loading() const { return loading_; }
    bool playing() const { return playback_.playing(); }
    double position() const { return playback_.position(); }
    double duration() const { return playback_.duration(); }
    const QList<qreal> &bars() const { return bars_; }
    UlvoVoicePill *pill() const { return pill_; }
    QWidget *fallbackChip() const { return chip_; }
    MediaPlayer *player() const;

    // Play, or pause while playing (the pill's tap).
    void toggle();
    int preferredWidth(int maxWidth) const;
    QSize sizeHint() const override;

signals:
    void stateChanged();

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    QCoro::Task<void> openAndPlay();
    QCoro::Task<void> ensureWaveform();
    QCoro::Task<void> readDuration();
    void fail();
    void refresh();

    QString url_;
    std::optional<QString> mime_;
    bool outgoing_;
    const UlvoMessageRowContext *context_;
    std::unique_ptr<LazyMkPlayer> player_;
    PlaybackFollower playback_;
    bool failed_ = false;
    bool loading_ = false;
    bool waveformRequested_ = false;
    // The length shown before the player knows it: from the file's header or an earlier play.
    double knownDuration_ = 0;
    QList<qreal> bars_;
    UlvoVoicePill *pill_ = nullptr;
    QWidget *chip_ = nullptr;
    TaskScope tasks_;
};

// The attachment block of a message row (everything but image albums).
class UlvoAttachmentPreview : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        QString url;
        std::optional<QString> mime;
        std::function<void()> onOpen;
        std::optional<QString> caption;
        bool outgoing = false;
        bool pending = false;
        QString uploadKey;
    };

    UlvoAttachmentPreview(Inputs inputs, const UlvoMessageRowContext *context,
                          QWidget *parent = nullptr);

    // Takes new inputs in place when they keep the view a video: a video's bubble outlives the
    // change of its URL from the local file to the uploaded one. False: build a new preview.
    bool updateInPlace(const Inputs &inputs);

    AttachmentKind kind() const { return kind_; }
    UlvoVideoMessage *video() const;
    QWidget *content() const { return content_; }
    int preferredWidth(int maxWidth) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    // A video's caption strip (see UlvoVideoMessage::setCaptionStrip); other kinds have none.
    void setCaptionStrip(qreal height);

signals:
    // The preview changed its size (a pill that turned into a chip).
    void contentChanged();

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    Inputs inputs_;
    const UlvoMessageRowContext *context_;
    AttachmentKind kind_;
    QWidget *content_ = nullptr;
};

} // namespace morvex
