#pragma once

// Small painting helpers and the hover-aware button shared by the status popups; private to
// presentation/status.

#include "presentation/theme/ulvo_type.h"

#include <QAbstractButton>

class QPainter;

namespace morvex::statusparts {

// One line, cut with an ellipsis when it does not fit.
void paintElided(QPainter &p, const QRectF &rect, const QString &text, const TextStyle &style,
                 Qt::Alignment align);
// Paints the status picture centred in box; false when it cannot be loaded.
bool paintPicture(QPainter &p, const QRectF &box, const QString &assetPath, qreal dpr,
                  bool smooth = true);

// A button without focus that tracks the pointer.
class InkButton : public QAbstractButton {
public:
    explicit InkButton(QWidget *parent = nullptr);
    bool hovered() const { return hovered_; }

protected:
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    void setHoveredState(bool on);
    bool hovered_ = false;
};

} // namespace morvex::statusparts
