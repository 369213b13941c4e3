#pragma once

// The controls the administration pages share: the toast host and its toasts, the primary and
// outline buttons, the icon button, the account badge, the danger zone, the help lines, and the
// small framed group and tick the pages lay their content in.

#include "presentation/admin/admin_rules.h"
#include "presentation/theme/ulvo_colors.h"
#include "presentation/theme/ulvo_type.h"

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QVBoxLayout;
class QVariantAnimation;

namespace morvex {

class OneShotTimer;
class Scheduler;

using AdminColorRole = QColor (*)(const UlvoColors &);

// The palette roles the pages' and dialogs' texts use.
inline QColor adminMutedRole(const UlvoColors &c)
{
    return c.textMuted;
}
inline QColor adminDangerRole(const UlvoColors &c)
{
    return c.danger;
}
inline QColor adminTextRole(const UlvoColors &c)
{
    return c.text;
}
inline QColor adminSecondaryRole(const UlvoColors &c)
{
    return c.textSecondary;
}

// A label whose colour is a palette role, read again when the theme changes.
class AdminText : public QLabel {
    Q_OBJECT
public:
    AdminText(const QString &text, qreal size, int weight, AdminColorRole color,
              QWidget *parent = nullptr);
    // One line cut with an ellipsis at the end.
    void setElided(bool elided);
    void setLineHeight(qreal height);
    void setLetterSpacing(qreal spacing);
    void setColorRole(AdminColorRole color);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void changeEvent(QEvent *) override;

private:
    void restyle();
    AdminColorRole color_;
    qreal size_;
    int weight_;
    qreal lineHeight_ = 0;
    qreal letterSpacing_ = 0;
    bool elided_ = false;
};

// The framed box with its title set into the top edge.
class AdminGroupBox : public QWidget {
    Q_OBJECT
public:
    AdminGroupBox(const QString &title, bool destructive, QWidget *parent = nullptr);
    QVBoxLayout *body() const { return body_; }
    void setTitle(const QString &title);
    QString title() const { return title_; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString title_;
    bool destructive_;
    QVBoxLayout *body_;
};

// The bare 14 x 14 tick; with a box size it sits centred in that square.
class AdminTick : public QWidget {
    Q_OBJECT
public:
    AdminTick(bool value, bool enabled, std::function<void(bool)> onChanged, int box = 14,
              QWidget *parent = nullptr);
    bool value() const { return value_; }
    bool isActive() const { return enabled_ && onChanged_ != nullptr; }
    void click();
    QSize sizeHint() const override { return QSize(box_, box_); }

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;

private:
    bool value_;
    bool enabled_;
    std::function<void(bool)> onChanged_;
    int box_;
};

// A press-and-release button base: runs its action on a release inside, nothing without one.
class AdminButtonBase : public QWidget {
    Q_OBJECT
public:
    explicit AdminButtonBase(std::function<void()> onPressed, QWidget *parent = nullptr);
    bool hasAction() const { return onPressed_ != nullptr; }
    // A button without an action looks the same and ignores presses.
    void setAction(std::function<void()> onPressed);
    void click();

protected:
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    bool hovered_ = false;
    bool pressed_ = false;

private:
    std::function<void()> onPressed_;
};

class UlvoAdminPrimaryButton : public AdminButtonBase {
    Q_OBJECT
public:
    UlvoAdminPrimaryButton(const QString &label, std::function<void()> onPressed, bool expand,
                           QWidget *parent = nullptr);
    QString label() const { return label_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString label_;
};

class UlvoAdminOutlineButton : public AdminButtonBase {
    Q_OBJECT
public:
    UlvoAdminOutlineButton(const QString &label, std::function<void()> onPressed, bool destructive,
                           QWidget *parent = nullptr);
    QString label() const { return label_; }
    bool destructive() const { return destructive_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString label_;
    bool destructive_;
};

class UlvoAdminIconBtn : public AdminButtonBase {
    Q_OBJECT
public:
    UlvoAdminIconBtn(const QString &icon, const QString &tooltip, std::function<void()> onPressed,
                     bool destructive, bool wide, QWidget *parent = nullptr);
    QString icon() const { return icon_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString icon_;
    bool destructive_;
    bool wide_;
};

class UlvoAdminStatusBadge : public QWidget {
    Q_OBJECT
public:
    UlvoAdminStatusBadge(bool online, bool disabled, QWidget *parent = nullptr);
    AdminBadgeState badgeState() const { return state_; }
    QString word() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    AdminBadgeState state_;
};

class UlvoAdminDangerZone : public AdminGroupBox {
    Q_OBJECT
public:
    UlvoAdminDangerZone(const QString &title, const QString &actionTitle,
                        const QString &actionDescription, const QString &actionLabel,
                        std::function<void()> onAction, QWidget *parent = nullptr);
    UlvoAdminOutlineButton *button() const { return button_; }

private:
    UlvoAdminOutlineButton *button_;
};

// The seven help lines under the accounts table.
class UlvoAdminCommandHints : public QWidget {
    Q_OBJECT
public:
    explicit UlvoAdminCommandHints(QWidget *parent = nullptr);
    static QStringList lines();
};

// Small grey text under a page's content.
AdminText *adminHint(const QString &text, QWidget *parent = nullptr);

// Lays short confirmations and errors over its page area, at the bottom. One toast at a time: a
// new one replaces the one on show at once.
class UlvoAdminToastHost : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHideMs = 2600;
    static constexpr int kRemoveMs = 220;

    // scheduler: the timers' clock; the system's when null.
    explicit UlvoAdminToastHost(QWidget *child, Scheduler *scheduler = nullptr,
                                QWidget *parent = nullptr);
    ~UlvoAdminToastHost() override;

    // The nearest host around widget (itself included), or null.
    static UlvoAdminToastHost *of(const QWidget *widget);

    using QWidget::show;
    void show(const QString &message, bool error);
    QWidget *child() const { return child_; }
    std::optional<QString> message() const { return message_; }
    bool error() const { return error_; }
    bool toastVisible() const { return visible_; }
    QWidget *toast() const { return toast_; }

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    void place();
    void animateTo(bool visible);

    QWidget *child_;
    Scheduler *scheduler_;
    std::optional<QString> message_;
    bool error_ = false;
    bool visible_ = false;
    std::unique_ptr<OneShotTimer> hideTimer_;
    std::unique_ptr<OneShotTimer> removeTimer_;
    QWidget *toast_ = nullptr;
    QVariantAnimation *fade_;
    qreal shown_ = 0; // 0 hidden .. 1 at rest
};

// Raises a toast in the host around context; without one, a snack bar in the window; without a
// window, nothing.
void showUlvoAdminToast(QWidget *context, const QString &message, bool error = false);

} // namespace morvex
