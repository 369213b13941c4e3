#pragma once

#include "presentation/widgets/media_player.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace morvex {

// The decision of the shake, without a widget: which raises of the counter shake. A raise waits
// for the next frame, so several raises within one frame end in one shake for the last value;
// a counter that was already raised when the view appeared does not shake.
class NudgeShakeModel {
public:
    explicit NudgeShakeModel(qint64 initialEpoch) : lastShaken_(initialEpoch) { }

    // A new counter value arrived; true when the caller must arrange frameEnded().
    bool onEpoch(qint64 epoch);
    // The next frame ended with currentInput as the counter: true when it shakes now.
    bool frameEnded(qint64 currentInput);

    qint64 lastShaken() const { return lastShaken_; }
    std::optional<qint64> pendingEpoch() const { return pendingEpoch_; }

private:
    qint64 lastShaken_;
    std::optional<qint64> pendingEpoch_;
};

// Whatever plays the nudge sound; the process has one, made on first use.
class NudgeSoundPlayer {
public:
    virtual ~NudgeSoundPlayer() = default;
    // Starts the source at once, replacing whatever played before. Failures stay silent.
    virtual void play(const QString &source) = 0;
};

class UlvoNudgeSound {
public:
    // The packaged sound.
    static QString assetSource();
    // A packaged sound (qrc: or :/) copied out to a file the media player may open; none when
    // it is not packaged or cannot be copied.
    static std::optional<PlayableSource> playableCopy(const QString &source);
    // Starts the nudge sound on the shared player; nothing is awaited or reported.
    static void play();
    // Makes the shared player on first use; without a factory it is the program's media
    // player. Tests set their own.
    static void setPlayerFactory(std::function<std::unique_ptr<NudgeSoundPlayer>()> factory);
    // Sounds off in the options: the shake stays, the sound is skipped.
    static void setEnabled(bool enabled);
    static bool enabled();
    // Drops the shared player (tests).
    static void resetForTest();
};

// Shakes its content sideways (0, -4, 4, -3, 3, 0 px over 450 ms) and plays the nudge sound
// each time the counter rises past the highest value already shaken.
class UlvoNudgeShake : public QWidget {
    Q_OBJECT
public:
    static constexpr int durationMs = 450;

    UlvoNudgeShake(qint64 nudgeEpoch, QWidget *parent = nullptr);

    void setContent(QWidget *content);
    QWidget *content() const { return content_; }

    void setNudgeEpoch(qint64 epoch);
    qint64 nudgeEpoch() const { return epoch_; }
    const NudgeShakeModel &model() const { return model_; }
    // The current horizontal offset of the content.
    qreal shakeOffset() const { return offset_; }
    bool shaking() const;
    // Number of shakes started (tests and diagnostics).
    int shakeCount() const { return shakes_; }

    // Offset at progress t (0..1) of the run, easing included.
    static qreal offsetAt(qreal t);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void frameEnded();
    void placeContent();

    QPointer<QWidget> content_;
    qint64 epoch_;
    NudgeShakeModel model_;
    QVariantAnimation anim_;
    qreal offset_ = 0;
    int shakes_ = 0;
};

} // namespace morvex
