#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace morvex {

// The square icon button of the composer, the recording bar, the chat header and the in-chat
// search: the tint on hover, the accent while active, a tap on release inside.
class UlvoComposerIconButton : public QWidget {
    Q_OBJECT
public:
    UlvoComposerIconButton(const QString &icon, const QString &tooltip, std::function<void()> onTap,
                           int size = 32, int iconSize = 18, QWidget *parent = nullptr);

    void setActive(bool active);
    bool active() const { return active_; }
    void setColor(const std::optional<QColor> &color);
    void setOnTap(std::function<void()> onTap) { onTap_ = std::move(onTap); }
    void setIcon(const QString &icon);
    void click();
    bool hovered() const { return hovered_; }
    QSize sizeHint() const override { return QSize(size_, size_); }

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;

private:
    QString icon_;
    std::function<void()> onTap_;
    int size_;
    int iconSize_;
    std::optional<QColor> color_;
    bool active_ = false;
    bool hovered_ = false;
    bool pressed_ = false;
};

} // namespace morvex
