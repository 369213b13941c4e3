#pragma once

#include <QAbstractButton>
#include <QColor>

#include <functional>
#include <optional>

namespace morvex {

// The square icon button of the composer, the chat header and the workspace header: an icon
// centred in a rounded square, a hover fill, and an active look.
class UlvoComposerIconButton : public QAbstractButton {
    Q_OBJECT
public:
    UlvoComposerIconButton(const QString &icon, const QString &tooltip, std::function<void()> onTap,
                           qreal size, qreal iconSize, std::optional<QColor> color = std::nullopt,
                           bool active = false, QWidget *parent = nullptr);

    void setIconName(const QString &icon);
    QString iconName() const { return icon_; }
    void setTooltipText(const QString &tooltip);
    void setOnTap(std::function<void()> onTap);
    void setSquare(qreal size, qreal iconSize);
    qreal square() const { return size_; }
    qreal iconSize() const { return iconSize_; }
    // A colour the caller fixes; none: accent when active, text when hovered, else
    // textSecondary.
    void setColor(std::optional<QColor> color);
    void setActive(bool active);
    bool active() const { return active_; }
    bool hovered() const { return hovered_; }
    // The icon's colour as it would be painted now.
    QColor currentIconColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    QString icon_;
    std::function<void()> onTap_;
    qreal size_;
    qreal iconSize_;
    std::optional<QColor> color_;
    bool active_;
    bool hovered_ = false;
};

} // namespace morvex
