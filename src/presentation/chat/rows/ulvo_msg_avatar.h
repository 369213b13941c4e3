#pragma once

// The round letter avatar of message rows, the chat header and the forward dialog.

#include "presentation/theme/ulvo_colors.h"

#include <QRectF>
#include <QString>
#include <QWidget>

class QPainter;

namespace morvex {

// The round letter avatar of rows, the chat header and the forward dialog.
class UlvoMsgAvatar : public QWidget {
    Q_OBJECT
public:
    UlvoMsgAvatar(const QString &initial, bool gradient, bool savedMessages, bool group, qreal size,
                  QWidget *parent = nullptr);

    void setInitial(const QString &initial);
    void setFlags(bool gradient, bool savedMessages, bool group);
    QSize sizeHint() const override;

    static void paint(QPainter &p, const QRectF &circle, const QString &initial, bool gradient,
                      bool savedMessages, bool group, const UlvoColors &c);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString initial_;
    bool gradient_;
    bool saved_;
    bool group_;
    qreal size_;
};

} // namespace morvex
