#pragma once

#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

class QPainter;

namespace morvex {
struct UlvoColors;
}

namespace morvex {

// A circular progress indicator: a rotating arc of the given colour. It turns only while shown
// and, with reduced motion, stands still.
class UlvoSpinner : public QWidget {
    Q_OBJECT
public:
    UlvoSpinner(qreal size, qreal stroke, QColor color = {}, QWidget *parent = nullptr);
    // An invalid colour follows the palette's accent.
    void setColor(const QColor &color);
    // A full ring under the arc; a null pointer for none. The colour is read at paint time.
    void setTrackColor(QColor (*track)(const UlvoColors &));
    void setMetrics(qreal size, qreal stroke);
    QSize sizeHint() const override;
    qreal phase() const { return phase_; }
    // The arc at a phase 0..1 of its turn, inside box.
    static void paintArc(QPainter &p, const QRectF &box, qreal stroke, const QColor &color,
                         qreal phase);

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    qreal size_;
    qreal stroke_;
    QColor color_;
    QColor (*track_)(const UlvoColors &) = nullptr;
    qreal phase_ = 0;
    QVariantAnimation spin_;
};

} // namespace morvex
