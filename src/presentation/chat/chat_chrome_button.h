/*
 * Declares a fixed-size icon button that keeps its own active, hover and colour state and runs a
 * replaceable function on a left click.
 */
#pragma once

#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>

namespace morvex {

// The header's and the search card's square icon button, until they share the composer's.
class ChatChromeButton : public QWidget {
    Q_OBJECT
public:
    ChatChromeButton(const QString &icon, const QString &tooltip, std::function<void()> onTap,
                     int size = 32, int iconSize = 18, QWidget *parent = nullptr);

    void setActive(bool active);
    // std::nullopt hands the icon colour back to the active and hover states.
    void setColor(const std::optional<QColor> &color);
    // Nothing painted depends on the function, so no update() is needed.
    void setOnTap(std::function<void()> onTap) { onTap_ = std::move(onTap); }
    QSize sizeHint() const override { return QSize(size_, size_); }

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;

private:
    QString icon_;
    std::function<void()> onTap_;
    // Side of the square in logical pixels; the constructor fixes the widget to it.
    int size_;
    int iconSize_;
    std::optional<QColor> color_;
    bool active_ = false;
    bool hovered_ = false;
};

} // namespace morvex
