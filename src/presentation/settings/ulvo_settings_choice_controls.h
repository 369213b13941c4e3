#pragma once

// The options window's choice controls (tick, check box, radio buttons) and the rows, fields
// and group boxes that lay the controls out.

#include "presentation/settings/ulvo_settings_controls.h"

#include <QLayout>
#include <QWidget>

#include <functional>

namespace morvex {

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

} // namespace morvex
