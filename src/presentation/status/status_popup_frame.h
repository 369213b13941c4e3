#pragma once

// The frame every status popup stands in: the card with its shadows, the title row, and the
// close that ends the popup holding a widget.

#include "presentation/theme/ulvo_colors.h"

#include <QAbstractButton>
#include <QMarginsF>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>

class QScrollArea;

namespace morvex {

// The card inside a popup's rectangle: the popup widget reaches beyond its card by these margins
// so that the card's shadows are drawn.
QMarginsF statusPopupShadowMargins();

// The rounded card around a popup's column: scrolls the column when it is taller than the room
// the placement gives, unless noScroll.
class UlvoStatusPopupChrome : public QWidget {
    Q_OBJECT
public:
    explicit UlvoStatusPopupChrome(QWidget *child, bool noScroll = false,
                                   QWidget *parent = nullptr);

    static QList<UlvoShadow> shadows(bool dark);
    QRectF cardRect() const;
    bool noScroll() const { return noScroll_; }
    QWidget *child() const { return child_; }
    QScrollArea *scrollArea() const { return scroll_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    QPointer<QWidget> child_;
    bool noScroll_;
    QScrollArea *scroll_ = nullptr;
};

// The title row of a popup: the upper-cased title and a close button.
class UlvoStatusPopupHead : public QWidget {
    Q_OBJECT
public:
    UlvoStatusPopupHead(const QString &title, std::function<void()> onClose,
                        QWidget *parent = nullptr);

    QString title() const { return title_; }
    QAbstractButton *closeButton() const { return close_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString title_;
    QAbstractButton *close_;
};

// Closes the status popup that holds w.
void closeUlvoStatusPopup(QWidget *w);

} // namespace morvex
