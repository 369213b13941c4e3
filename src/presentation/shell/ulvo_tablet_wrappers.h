#pragma once

#include <QGraphicsEffect>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <array>

namespace morvex {

// The 4 x 5 colour matrix that sets the saturation to s (luma weights 0.2126, 0.7152, 0.0722),
// row by row.
std::array<qreal, 20> saturationMatrix(qreal s);
// One ARGB pixel (premultiplied or not: the matrix keeps grey and alpha) through the matrix.
QRgb applyColorMatrix(const std::array<qreal, 20> &m, QRgb pixel);

// Tablets: while a chat or item is open the contact-list column is drawn a little desaturated
// (s = 1 - 0.08 t) and faded (opacity 1 - 0.12 t). The filtered picture is kept while the column
// looks the same.
class UlvoTabletRosterDim : public QGraphicsEffect {
    Q_OBJECT
public:
    static constexpr int kDurationMs = 280;

    explicit UlvoTabletRosterDim(QObject *parent = nullptr);
    void setProgress(qreal t);
    qreal progress() const { return t_; }

protected:
    void draw(QPainter *painter) override;
    void sourceChanged(ChangeFlags flags) override;

private:
    qreal t_ = 0;
    QImage source_; // the column as last filtered
    QImage cached_;
    qreal cachedT_ = -1;
    QPoint cachedOffset_;
};

// Tablets: the shadow behind the main pane while a chat or item is open: colour (0, 30, 20) at
// alpha 0.12 t, 8 px to the left, blur 24. Lies over the roster column's edge, takes no input.
class UlvoTabletChatElevation : public QWidget {
    Q_OBJECT
public:
    static constexpr int kReach = 8 + 48; // offset plus the blur's reach

    explicit UlvoTabletChatElevation(QWidget *parent = nullptr);
    void setProgress(qreal t);
    qreal progress() const { return t_; }
    // The main pane's rectangle in the parent's coordinates; the widget places itself left of it.
    void setPaneRect(const QRect &pane);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    qreal t_ = 0;
    QRect pane_;
};

} // namespace morvex
