#pragma once

#include "presentation/theme/ulvo_colors.h"
#include "presentation/theme/ulvo_type.h"

#include <QMarginsF>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

class QLineEdit;

namespace morvex {

struct UlvoInputBorder {
    QColor color;
    qreal width = 1;
    qreal radius = 8;
};

// How a text field is drawn around its text.
struct UlvoInputDecoration {
    QString hint;
    TextStyle hintStyle;
    QMarginsF contentPadding;
    QColor fill;
    UlvoInputBorder enabledBorder;
    UlvoInputBorder focusedBorder;
};

class UlvoInputDecorations {
public:
    static UlvoInputDecoration login(const UlvoColors &colors, const QString &hint,
                                     const std::optional<TextStyle> &hintStyle = {});
    static UlvoInputDecoration statusDescription(const UlvoColors &colors, const QString &hint);
};

// A line edit inside a painted, decorated box (fill, border, focused border). The decoration is
// rebuilt from the current palette at paint time, so it follows theme switches.
class UlvoDecoratedField : public QWidget {
    Q_OBJECT
public:
    using DecorationFn = UlvoInputDecoration (*)(const UlvoColors &, const QString &);
    explicit UlvoDecoratedField(DecorationFn decoration, QWidget *parent = nullptr);

    QLineEdit *lineEdit() const { return edit_; }
    void setHint(const QString &hint);
    QString hint() const { return hint_; }
    void setTextStyle(const TextStyle &style);
    UlvoInputDecoration decoration() const;
    bool fieldHasFocus() const;

protected:
    void paintEvent(QPaintEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *) override;

private:
    void restyle();

    DecorationFn decorationFn_;
    QString hint_;
    TextStyle textStyle_;
    QLineEdit *edit_;
};

// The 46 px login-style field of the administration dialogs.
class UlvoLoginTextInput : public UlvoDecoratedField {
    Q_OBJECT
public:
    explicit UlvoLoginTextInput(QWidget *parent = nullptr);

    // Follows the caller's text: a different value replaces the content and puts the cursor at
    // its end; the same value changes nothing, so the user's selection stays.
    void setText(const QString &text);
    QString text() const;
    void setObscure(bool obscure);
    bool obscure() const;
    void setAutofocus(bool autofocus) { autofocus_ = autofocus; }

signals:
    void changed(const QString &text);

protected:
    void showEvent(QShowEvent *) override;

private:
    bool autofocus_ = false;
    bool autofocused_ = false;
};

// The inset search box: magnifier, inset top shadow while unfocused, and when focused an accent
// border, a glow and a ring 4 px outside the box. The glow and ring are painted by a sibling
// overlay so that the field itself keeps exactly its height.
class UlvoSearchField : public QWidget {
    Q_OBJECT
public:
    static constexpr int animationMs = 120;

    explicit UlvoSearchField(QWidget *parent = nullptr);
    ~UlvoSearchField() override;

    QLineEdit *lineEdit() const { return edit_; }
    void setHint(const QString &hint);
    void setFontSize(qreal size);
    qreal fontSize() const { return fontSize_; }
    // Height of the box; a change animates over 120 ms.
    void setBoxHeight(qreal height);
    qreal boxHeight() const { return height_; }
    void setRightPadding(qreal padding);
    void setPlain(bool plain);
    bool fieldHasFocus() const;

    // Vertical content padding of the text: clamp((height - fontSize) / 2, 1, 24).
    static qreal verticalPadding(qreal height, qreal fontSize);
    // Content padding of the text (left 32, top v + 1, right, bottom v - 1).
    static QMarginsF contentPadding(qreal height, qreal fontSize, qreal rightPadding);

    // 0 unfocused .. 1 focused, animated.
    qreal focusProgress() const { return focusT_; }
    QVariantAnimation *focusAnimation() const { return focusAnim_; }
    QVariantAnimation *heightAnimation() const { return heightAnim_; }
    QWidget *ringOverlay() const { return overlay_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *) override;
    void moveEvent(QMoveEvent *) override;
    void changeEvent(QEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    friend class SearchRingOverlay;
    void onFocusChanged(bool focused);
    void restyle();
    void placeOverlay();
    void ensureOverlay();

    QLineEdit *edit_;
    qreal fontSize_ = 13;
    qreal height_ = 34;
    qreal shownHeight_ = 34;
    qreal rightPadding_ = 10;
    bool plain_ = false;
    qreal focusT_ = 0;
    QVariantAnimation *focusAnim_;
    QVariantAnimation *heightAnim_;
    QPointer<QWidget> overlay_;
};

// Lines its parent with the inset top shadow; lets the mouse through.
class UlvoInsetShadow : public QWidget {
    Q_OBJECT
public:
    explicit UlvoInsetShadow(qreal radius = 6, QWidget *parent = nullptr);
    qreal radius() const { return radius_; }

protected:
    void paintEvent(QPaintEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    qreal radius_;
};

} // namespace morvex
