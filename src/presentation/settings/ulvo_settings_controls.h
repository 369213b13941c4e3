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

// The 14 x 14 tick square; a click reports only when enabled and given a callback.
class UlvoSettingsTick : public QWidget {
    Q_OBJECT
public:
    UlvoSettingsTick(bool value, std::function<void(bool)> onChanged = {}, bool enabled = true,
                     QWidget *parent = nullptr);
    void setValue(bool value);
    void setTickEnabled(bool enabled);
    bool value() const { return value_; }
    static void paintTick(QPainter &p, const QRectF &box, const UlvoColors &c, bool value,
                          bool enabled);
    QSize sizeHint() const override { return {14, 14}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;

private:
    bool value_;
    std::function<void(bool)> onChanged_;
    bool enabled_;
};

// A check box: the tick, 8 apart, and its label; the whole row toggles.
class UlvoSettingsCheck : public QWidget {
    Q_OBJECT
public:
    UlvoSettingsCheck(const QString &label, bool value, std::function<void(bool)> onChanged,
                      bool enabled = true, QWidget *parent = nullptr);
    void setValue(bool value);
    void setCheckEnabled(bool enabled);
    void setLabel(const QString &label);
    bool value() const { return value_; }
    bool checkEnabled() const { return enabled_; }
    QString label() const { return label_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;

private:
    void toggle();
    QString label_;
    bool value_;
    std::function<void(bool)> onChanged_;
    bool enabled_;
};

// A radio button with its label. A click on the row reports the radio's value always; a click on
// the button itself only when it selects.
class UlvoSettingsRadio : public QWidget {
    Q_OBJECT
public:
    UlvoSettingsRadio(const QString &label, const QString &groupValue, const QString &value,
                      std::function<void(const QString &)> onChanged, QWidget *parent = nullptr);
    void setGroupValue(const QString &groupValue);
    bool selected() const { return groupValue_ == value_; }
    QString label() const { return label_; }
    QRect buttonRect() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;

private:
    QString label_;
    QString groupValue_;
    QString value_;
    std::function<void(const QString &)> onChanged_;
};

// Radios one under another, 6 apart, 12 below the last.
class UlvoSettingsRadioRow : public QWidget {
    Q_OBJECT
public:
    explicit UlvoSettingsRadioRow(const QList<UlvoSettingsRadio *> &children,
                                  QWidget *parent = nullptr);
};

// Lays its items in boxes of a fixed width, left to right, wrapping onto further lines.
class SettingsFlowLayout : public QLayout {
public:
    SettingsFlowLayout(int boxWidth, int spacing, QWidget *parent = nullptr);
    ~SettingsFlowLayout() override;
    void addItem(QLayoutItem *item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem *itemAt(int i) const override { return items_.value(i); }
    QLayoutItem *takeAt(int i) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    int place(const QRect &rect, bool apply) const;
    QList<QLayoutItem *> items_;
    int boxWidth_;
    int spacing_;
};

// Controls in boxes 200 wide, 10 apart, wrapping.
class UlvoSettingsRow : public QWidget {
    Q_OBJECT
public:
    explicit UlvoSettingsRow(const QList<QWidget *> &children, QWidget *parent = nullptr);
};

// A label, 4 below it the control, 10 below the control.
class UlvoSettingsField : public QWidget {
    Q_OBJECT
public:
    UlvoSettingsField(const QString &label, QWidget *child, QWidget *parent = nullptr);
    QWidget *child() const { return child_; }
    SettingsText *labelWidget() const { return label_; }

private:
    SettingsText *label_;
    QWidget *child_;
};

// A framed box with its title set into the top edge; disabled: 65 % opacity, no input inside.
class UlvoSettingsGroupBox : public QWidget {
    Q_OBJECT
public:
    UlvoSettingsGroupBox(const QString &title, QWidget *child, bool enabled = true,
                         bool destructive = false, QWidget *parent = nullptr);
    void setBoxEnabled(bool enabled);
    bool boxEnabled() const { return enabled_; }
    QWidget *content() const { return content_; }
    qreal opacity() const { return enabled_ ? 1.0 : 0.65; }

    struct Look {
        QColor fill, border, title;
    };
    static Look lookFor(const UlvoColors &c, bool destructive);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString title_;
    QWidget *content_;
    bool enabled_;
    bool destructive_;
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
