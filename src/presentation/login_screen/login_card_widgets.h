#pragma once

// The pieces the login screen and the recovery-code dialog are built from. Private to this view.

#include "presentation/theme/ulvo_colors.h"
#include "presentation/theme/ulvo_inputs.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_type.h"

#include <QAbstractButton>
#include <QLabel>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace morvex {

// The card of the login screen and the recovery dialog: a vertical gradient, 16 px corners, a
// hairline border and soft shadows.
UlvoBoxDecoration loginCardDecoration(const UlvoColors &c, bool dark, const QRectF &box);
QList<UlvoShadow> loginCardShadows(const UlvoColors &c, bool dark);
// The ink of highlighted text actions: accentInk, except in the dark theme, whose accentInk is
// the near-black ink for text on the accent and would vanish on the dark card.
QColor loginActionInk(const UlvoColors &c);

// A widget that paints the card decoration around its layout; the shadows get room of their own
// outside the card.
class LoginCardFrame : public QWidget {
    Q_OBJECT
public:
    explicit LoginCardFrame(QWidget *parent = nullptr);
    QVBoxLayout *body() const { return body_; }
    // Inner spacing of the card, inside its border.
    void setPadding(const QMarginsF &padding);
    QRectF cardRect() const;
    static QMargins shadowRoom();

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QVBoxLayout *body_;
    QMarginsF padding_;
};

// A label drawn in a text style and a palette colour, following theme switches.
class StyledLabel : public QLabel {
    Q_OBJECT
public:
    using ColorOf = std::function<QColor(const UlvoColors &)>;
    StyledLabel(TextStyle style, ColorOf color, QWidget *parent = nullptr);
    void setTextStyle(const TextStyle &style);
    void restyle();

private:
    TextStyle style_;
    ColorOf color_;
};

// The label in capitals above a field, and the field.
class LoginField : public QWidget {
    Q_OBJECT
public:
    explicit LoginField(bool mono = false, QWidget *parent = nullptr);
    void setLabel(const QString &label);
    void setHint(const QString &hint);
    // Typed text and hint size (sans), or the mono style of the recovery code.
    void setInputFontSize(qreal size);
    QLineEdit *edit() const { return field_->lineEdit(); }
    UlvoDecoratedField *field() const { return field_; }
    QLabel *label() const { return label_; }

private:
    void restyle();

    bool mono_;
    qreal fontSize_ = 14;
    StyledLabel *label_;
    UlvoDecoratedField *field_;
};

// The glossy 44 px submit button, with a spinner and its busy label while busy.
class LoginSubmitButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr qreal kHeight = 44;
    explicit LoginSubmitButton(QWidget *parent = nullptr);

    void setLabels(const QString &label, const QString &busyLabel);
    void setBusy(bool busy);
    bool busy() const { return busy_; }
    QRectF boxRect() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }
    static QList<UlvoShadow> shadows(const UlvoColors &c);
    static QMarginsF shadowMargin();

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;

private:
    QString label_;
    QString busyLabel_;
    bool busy_ = false;
    QVariantAnimation spin_;
};

// A text-only button: a link-like action in the palette's colour.
class LoginTextButton : public QAbstractButton {
    Q_OBJECT
public:
    using ColorOf = std::function<QColor(const UlvoColors &)>;
    LoginTextButton(TextStyle style, ColorOf color, QWidget *parent = nullptr);
    void setTextStyle(const TextStyle &style);
    void setBold(bool bold);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void changeEvent(QEvent *) override;
    void focusInEvent(QFocusEvent *) override;
    void focusOutEvent(QFocusEvent *) override;

private:
    TextStyle style_;
    ColorOf color_;
    bool hover_ = false;
    bool keyboardFocus_ = false;
};

// The 16 px tick box of the recovery row.
class LoginTickBox : public QWidget {
    Q_OBJECT
public:
    explicit LoginTickBox(QWidget *parent = nullptr);
    void setChecked(bool checked);
    bool isChecked() const { return checked_; }
    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    bool checked_ = false;
};

} // namespace morvex
