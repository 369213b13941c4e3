#pragma once

// The strip of message actions over a row, and its pinned copy on touch screens.

#include "presentation/theme/ulvo_colors.h"

#include <QList>
#include <QMarginsF>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>

class QVariantAnimation;

namespace morvex {

// The strip of message actions: Reply, Forward, and for own messages Edit and a two-step Delete.
class UlvoHoverActions : public QWidget {
    Q_OBJECT
public:
    enum class Action { Reply, Forward, Edit, Delete };

    struct Config {
        bool canForward = true;
        bool canEdit = false;
        bool canDelete = false;
        bool deleteArmed = false;
        bool large = false;
        bool operator==(const Config &) const = default;
    };

    // Space kept around the box for its shadow.
    static constexpr QMarginsF shadowMargin {10, 4, 10, 12};

    explicit UlvoHoverActions(QWidget *parent = nullptr);
    ~UlvoHoverActions() override;

    void setConfig(const Config &config);
    const Config &config() const { return config_; }
    void setOnAction(std::function<void(Action)> onAction) { onAction_ = std::move(onAction); }
    // Overall opacity (the inline strip fades in and out).
    void setOpacity(qreal opacity);
    qreal opacity() const { return opacity_; }

    QList<Action> actions() const;
    QRectF boxRect() const;
    QRectF buttonRect(Action action) const;
    QString tooltipOf(Action action) const;
    QString iconOf(Action action) const;
    bool dangerLook(Action action) const;
    qreal buttonSize() const { return config_.large ? 44 : 26; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    bool event(QEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void leaveEvent(QEvent *e) override;

private:
    int indexAt(const QPointF &pos) const;
    void setHoverIndex(int index);

    Config config_;
    std::function<void(Action)> onAction_;
    qreal opacity_ = 1.0;
    int hoverIndex_ = -1;
    int pressIndex_ = -1;
    // Per button: hover blend 0..1, animated over 200 ms.
    std::array<qreal, 4> hoverBlend_ {};
    std::array<QPointer<QVariantAnimation>, 4> blendAnim_ {};
};

} // namespace morvex
