#pragma once

// The small pieces a message row is made of: the action strip, the day and "New messages"
// dividers with their dotted rule, the letter avatar and the two highlight fades.

#include "presentation/theme/ulvo_colors.h"

#include <QLineF>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>

class QPainter;
class QVariantAnimation;

namespace morvex {

// Dashes of 2 px every 5 px along a rule of the given width, from x = 0.
QList<QLineF> dottedRuleDashes(qreal width);
// The rule along the top edge of rect, 1 px thick.
void paintDottedRule(QPainter &p, const QRectF &rect, const QColor &color);

class UlvoDayDivider {
public:
    static constexpr int height = 40;
    static constexpr int bandTop = 12;
    static constexpr int bandHeight = 16;
    static constexpr int ruleOffset = 9;
    // rect: the divider's full 40 px box.
    static void paint(QPainter &p, const QRectF &rect, const QString &label, const UlvoColors &c);
    // Where the label's background sits inside rect.
    static QRectF labelRect(const QRectF &rect, const QString &label);
};

class UlvoNewMessagesDivider {
public:
    static constexpr int height = 32;
    static void paint(QPainter &p, const QRectF &rect, const QString &text, const UlvoColors &c);
};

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

// The edit flash: rises over the first quarter of its 420 ms and fades over the rest.
struct UlvoEditFlash {
    static constexpr int durationMs = 420;
    // t: the eased time 0..1.
    static qreal intensity(qreal t);
    // Eased time after elapsedMs of the run.
    static qreal timeAt(qreal elapsedMs);
    static QColor fill(const UlvoColors &c, qreal intensity);
};

// The search spotlight: holds for 72 % of its 2 s and fades over the rest.
struct UlvoSearchSpotlight {
    static constexpr int durationMs = 2000;
    static qreal intensity(qreal t);
    static qreal timeAt(qreal elapsedMs);
    static QColor fill(const UlvoColors &c, qreal intensity);
};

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
