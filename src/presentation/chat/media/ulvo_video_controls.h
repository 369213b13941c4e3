#pragma once

// The pieces of the video bubble and its full-window view: the decisions (time text, seek
// target, strip and veil), the small round-cornered control, the seek bar and the play orb.

#include "presentation/widgets/ulvo_controls.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace morvex {

// "MM:SS" under an hour, else "H:MM:SS"; the time taken to whole milliseconds.
QString formatMediaTime(double seconds);
// The bubble's time: the position, and " / " and the length once the length is known.
QString videoTimeText(double position, double duration);
// Where a release of the seek bar at value (0..1) seeks to, in whole milliseconds.
qint64 videoSeekTargetMs(double value, double duration);
// The seek bar's value: the held value, else the position over the length (0 without one).
double videoSliderValue(std::optional<double> held, double position, double duration);
// The control strip is shown once a video view exists and the pointer is over the frame, the
// video plays or the seek bar is held.
bool videoStripVisible(bool hasController, bool hovering, bool playing, bool dragging);
// The black veil: none over a playing video, 0.28 over a paused one, 0.22 over the thumbnail,
// opaque over neither.
double videoVeilAlpha(bool hasController, bool hasThumbnail, bool playing);

// A 28 by 28 round-cornered button with a line icon; it fades with its strip.
class MiniControl : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 28;

    MiniControl(const QString &icon, std::function<void()> onTap, QColor color,
                QWidget *parent = nullptr);
    void setIcon(const QString &icon);
    void setColor(const QColor &color);
    void setFade(qreal fade);
    const QString &icon() const { return icon_; }
    QSize sizeHint() const override { return QSize(kSize, kSize); }

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    QString icon_;
    std::function<void()> onTap_;
    QColor color_;
    qreal fade_ = 1;
    bool pressed_ = false;
    bool hovered_ = false;
};

// A thin seek bar with a knob. A press and every drag report the pointer's place (0..1); the
// release reports the last one.
class VideoSeekBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 14;

    explicit VideoSeekBar(QWidget *parent = nullptr);
    void setValue(double value);
    void setColors(const QColor &active, const QColor &track);
    void setSeekEnabled(bool enabled);
    void setFade(qreal fade);
    void setOnChanged(std::function<void(double)> f) { onChanged_ = std::move(f); }
    void setOnChangeEnd(std::function<void(double)> f) { onChangeEnd_ = std::move(f); }
    double value() const { return value_; }
    bool seekEnabled() const { return enabled_; }
    bool held() const { return held_.has_value(); }
    // The knob's rectangle at the current value (empty while disabled).
    QRectF knobRect() const;
    QSize sizeHint() const override { return QSize(200, kHeight); }

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;

private:
    double valueAt(qreal x) const;

    double value_ = 0;
    QColor active_, track_;
    bool enabled_ = false;
    qreal fade_ = 1;
    std::optional<double> held_;
    std::function<void(double)> onChanged_;
    std::function<void(double)> onChangeEnd_;
};

// The lime play orb over a video that does not play; taps go through it.
class PlayOverlay : public UlvoLimeOrb {
    Q_OBJECT
public:
    explicit PlayOverlay(QWidget *parent = nullptr);
};

} // namespace morvex
