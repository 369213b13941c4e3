#pragma once

#include "presentation/theme/ulvo_colors.h"
#include "presentation/theme/ulvo_type.h"

#include <QLayout>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLineEdit;
class QVariantAnimation;
class QVBoxLayout;

namespace morvex {

// The form controls of the options window and the administration pages. A control shows the
// value it is given and reports the user's change through its callback; the owner keeps the
// value and sets it back. Only the text input keeps state of its own (text, selection, caret).

struct SettingsOption {
    QString value;
    QString label;
    bool operator==(const SettingsOption &) const = default;
};

// The label of the first option with that value; the value itself when none has it.
QString settingsLabelFor(const QString &value, const QList<SettingsOption> &options);

// The look of an input box in one state.
struct SettingsBoxLook {
    QColor fill;
    QColor border;
    QColor text;
    qreal ring = 0; // 0..1: the focus ring's strength
    static SettingsBoxLook of(const UlvoColors &c, bool enabled, bool focused);
    bool operator==(const SettingsBoxLook &) const = default;
};
// The focus ring: accent at 35 %, spread 2, no blur.
UlvoShadow settingsFocusRing(const UlvoColors &c);

// A wrapped text block painted with the look's line height (labels, hints, links).
class SettingsText : public QWidget {
    Q_OBJECT
public:
    enum class Role { FieldLabel, Hint, Link, CheckLabel, Caption };
    SettingsText(const QString &text, Role role, QWidget *parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString &text);
    void setOnTap(std::function<void()> onTap);
    TextStyle style() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;

private:
    qreal topGap() const;
    QString text_;
    Role role_;
    std::function<void()> onTap_;
};

// Fades between two box looks over 120 ms (at once when motion is reduced).
class SettingsLookFade : public QObject {
    Q_OBJECT
public:
    explicit SettingsLookFade(QWidget *target);
    void setTarget(const SettingsBoxLook &look);
    SettingsBoxLook current() const;

private:
    QWidget *target_;
    SettingsBoxLook from_, to_;
    bool known_ = false;
    qreal t_ = 1;
    QVariantAnimation *anim_;
};

// A drop-down select of text values: a 28 px box with the current option's label and an arrow,
// and a menu of every option.
class UlvoSettingsSelect : public QWidget {
    Q_OBJECT
public:
    UlvoSettingsSelect(QString value, QList<SettingsOption> options,
                       std::function<void(const QString &)> onChanged, bool enabled = true,
                       qreal widthLimit = 280, QWidget *parent = nullptr);

    void setValue(const QString &value);
    void setOptions(const QList<SettingsOption> &options);
    void setSelectEnabled(bool enabled);
    QString value() const { return value_; }
    QString shownLabel() const { return settingsLabelFor(value_, options_); }
    bool selectEnabled() const { return enabled_; }
    // The menu while it is open, else null.
    QMenu *menu() const { return menu_; }
    void toggleMenu();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void focusInEvent(QFocusEvent *) override;
    void focusOutEvent(QFocusEvent *) override;

private:
    void refreshLook();
    QString value_;
    QList<SettingsOption> options_;
    std::function<void(const QString &)> onChanged_;
    bool enabled_;
    QPointer<QMenu> menu_;
    SettingsLookFade *fade_;
};

// A one-line text box that reports every edit with the whole text.
class UlvoSettingsTextInput : public QWidget {
    Q_OBJECT
public:
    UlvoSettingsTextInput(const QString &value, std::function<void(const QString &)> onChanged,
                          bool enabled = true, bool obscure = false, qreal widthLimit = 280,
                          QWidget *parent = nullptr);

    // Keeps the text, selection and caret when value equals the text; otherwise replaces the
    // text and puts the caret at its end.
    void setValue(const QString &value);
    void setInputEnabled(bool enabled);
    void setOnChanged(std::function<void(const QString &)> onChanged);
    bool inputEnabled() const { return enabled_; }
    QLineEdit *edit() const { return edit_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refreshLook();
    QLineEdit *edit_;
    std::function<void(const QString &)> onChanged_;
    bool enabled_;
    bool obscure_;
    SettingsLookFade *fade_;
};

class UlvoSettingsHint : public SettingsText {
    Q_OBJECT
public:
    explicit UlvoSettingsHint(const QString &message, QWidget *parent = nullptr)
        : SettingsText(message, Role::Hint, parent)
    {
    }
};

class UlvoSettingsLink : public SettingsText {
    Q_OBJECT
public:
    UlvoSettingsLink(const QString &label, std::function<void()> onTap, QWidget *parent = nullptr)
        : SettingsText(label, Role::Link, parent)
    {
        setOnTap(std::move(onTap));
    }
};

// A faded control: drawn at 55 % opacity, taking neither clicks nor keyboard focus.
QWidget *settingsInert(QWidget *child);
bool settingsIsInert(const QWidget *widget);

} // namespace morvex
