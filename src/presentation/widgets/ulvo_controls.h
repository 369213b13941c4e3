#pragma once

#include "presentation/theme/ulvo_colors.h"
#include "presentation/theme/ulvo_paint.h"

#include <QAbstractButton>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractScrollArea;
class QScrollArea;
class QVBoxLayout;

namespace morvex {

// Shadows are painted inside the widget, so the painted box sits inset by a small margin;
// the margin of each control is part of its size hint.

// The small glossy green button with a bold label.
class UlvoGlossyButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr QMarginsF shadowMargin {3, 2, 3, 5};

    explicit UlvoGlossyButton(const QString &label = {}, std::function<void()> onTap = {},
                              qreal height = 28, QWidget *parent = nullptr);

    QRectF boxRect() const;
    static QList<UlvoShadow> shadows(const UlvoColors &c);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    qreal height_;
};

// The round glossy orb of play, pause and send buttons.
class UlvoLimeOrb : public QWidget {
    Q_OBJECT
public:
    static constexpr int glowMargin = 6;

    // child (optional) is reparented into the orb and centred in it.
    explicit UlvoLimeOrb(qreal size, QWidget *child = nullptr, std::function<void()> onTap = {},
                         bool enabled = true, QWidget *parent = nullptr);

    static QList<UlvoShadow> orbShadows(const UlvoColors &c);
    void setOrbEnabled(bool enabled);
    bool orbEnabled() const { return enabled_; }
    void setOnTap(std::function<void()> onTap);
    qreal orbSize() const { return size_; }
    QRectF circleRect() const;
    qreal paintOpacity() const { return enabled_ ? 1.0 : 0.35; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    bool inCircle(const QPointF &p) const;
    void placeChild();
    void updateChildOpacity();

    qreal size_;
    QPointer<QWidget> child_;
    std::function<void()> onTap_;
    bool enabled_;
    bool pressed_ = false;
};

// A line icon centred in a size x size box, shifted so that triangular icons look centred in a
// round orb.
class UlvoOrbGlyph : public QWidget {
    Q_OBJECT
public:
    UlvoOrbGlyph(const QString &icon, qreal size, const QColor &color, qreal strokeWidth = 2,
                 QWidget *parent = nullptr);

    static QPointF nudge(const QString &icon, qreal size);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString icon_;
    qreal size_;
    QColor color_;
    qreal stroke_;
};

// The bevelled box that groups contact-list and settings content.
class UlvoSection : public QWidget {
    Q_OBJECT
public:
    explicit UlvoSection(QWidget *child = nullptr, QMarginsF padding = {}, QMarginsF margin = {},
                         QWidget *parent = nullptr);

    static QColor baseTone(const UlvoColors &c);
    static QColor topColor(const UlvoColors &c);
    static QColor bottomColor(const UlvoColors &c);
    static UlvoBoxDecoration decoration(const UlvoColors &c, bool dark, const QRectF &box);

    QVBoxLayout *contentLayout() const { return layout_; }
    QRectF boxRect() const;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QMarginsF padding_;
    QMarginsF margin_;
    QVBoxLayout *layout_;
};

// Thin scrollbars with the thumb always shown, and content that can be dragged with the mouse.
struct UlvoScrollBehavior {
    bool pill = false;

    int thickness() const { return pill ? 4 : 6; }
    // Fully round for the pill (half the thickness), else 3.
    qreal thumbRadius() const { return pill ? thickness() / 2.0 : 3.0; }
    QString styleSheet(const UlvoColors &c) const;
    // Applies the behaviour to a scroll area and keeps its scrollbars in the current palette.
    void apply(QAbstractScrollArea *area) const;
};

// Wraps child in a scroll area with the non-pill behaviour.
QScrollArea *ulvoScrollArea(QWidget *child, QWidget *parent = nullptr);

// A frameless scroll area over a panel: its viewport paints nothing, so the panel shows behind
// the rows; bars, where set, styles its scrollbars.
struct UlvoClearScroll {
    Qt::ScrollBarPolicy horizontal = Qt::ScrollBarAlwaysOff;
    Qt::ScrollBarPolicy vertical = Qt::ScrollBarAsNeeded;
    bool resizable = true;
    // The area itself is see-through too: for areas on a translucent or painted parent.
    bool translucent = false;
    bool clearSheet = false;
    std::optional<UlvoScrollBehavior> bars;
};
QScrollArea *ulvoClearScrollArea(QWidget *parent, UlvoClearScroll how = {});
// Puts child in the area and undoes the fill QScrollArea gives its widget.
void ulvoSetClearWidget(QScrollArea *area, QWidget *child);
// A drag of the area's content takes the focus from whichever line edit has it.
void ulvoDropFocusOnDrag(QAbstractScrollArea *area);

// The decoration of floating phone cards.
class UlvoPhoneFloating {
public:
    static UlvoBoxDecoration decoration(const UlvoColors &c, bool dark, qreal radius);
    static UlvoBoxDecoration decoration(const QWidget *context, qreal radius);
};

// The application logo from the brand asset.
class MorvexLogo : public QWidget {
    Q_OBJECT
public:
    explicit MorvexLogo(qreal size = 34, qreal radius = 9, QWidget *parent = nullptr);
    // The 512 px mark; the image may be decoded on any thread.
    static QImage brandImage();
    static QPixmap brandPixmap();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    qreal size_;
    qreal radius_;
};

struct ParsedSteps {
    QString title;
    QStringList steps;
    bool operator==(const ParsedSteps &) const = default;
};

// A card that turns a bullet text into a titled list of steps, with a footnote and an optional
// glossy button below.
class UlvoFeedbackGuide : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxCardWidth = 360;

    UlvoFeedbackGuide(const QString &text, const QString &footnote, const QString &buttonLabel = {},
                      std::function<void()> onPressed = {}, QWidget *parent = nullptr);

    static ParsedSteps parseSteps(const QString &text);
    const ParsedSteps &parsed() const { return parsed_; }
    QAbstractButton *button() const { return button_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QRectF cardRect() const;

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    qreal cardHeight(qreal cardWidth) const;
    qreal cardWidthFor(qreal width) const;

    ParsedSteps parsed_;
    QString footnote_;
    QAbstractButton *button_ = nullptr;
};

} // namespace morvex
