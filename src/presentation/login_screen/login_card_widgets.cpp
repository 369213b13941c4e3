/*
 * Styles and paints the building blocks of the login card in the colours of the current theme.
 * Widgets that read colours while painting need only a repaint after a theme switch, while labels
 * and fields, which hand fonts and colours to other widgets, are restyled through
 * followThemeRestyled. The card frame and the submit button keep margins inside their own
 * rectangles for shadows, because a widget cannot paint outside itself, so the visible box is
 * smaller than the widget. The submit button's busy flag governs its text, cursor, spinner and
 * input handling together.
 */
#include "presentation/login_screen/login_card_widgets.h"

#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/widgets/ulvo_spinner.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace morvex {

namespace {

void followThemeRestyled(QWidget *w, std::function<void()> restyle)
{
    // w is the context object, so Qt drops the connection when w is destroyed and the captured
    // pointer is not used afterwards. The restyle comes before update(), so the repaint shows the
    // new style.
    QObject::connect(&ThemeController::instance(), &ThemeController::colorsChanged, w,
                     [w, restyle] {
                         if (restyle)
                             restyle();
                         w->update();
                     });
}

} // namespace

QList<UlvoShadow> loginCardShadows(const UlvoColors &c, bool dark)
{
    if (dark)
        return {UlvoShadow {withAlpha(Qt::black, 0.6), QPointF(0, 8), 24, 0}};
    return {UlvoShadow {argb(0x24405A46), QPointF(0, 4), 14, 0},
            UlvoShadow {withAlpha(argb(0xFFA8D4CC), 0.55), QPointF(0, 0), 0, 1}};
}

UlvoBoxDecoration loginCardDecoration(const UlvoColors &c, bool dark, const QRectF &box)
{
    // The gradient ends at the top and bottom of this box, so a decoration built for one box does
    // not fit another of a different height or position.
    QLinearGradient g(box.topLeft(), box.bottomLeft());
    g.setColorAt(0, c.sectionTop);
    g.setColorAt(1, c.sectionBottom);
    return {g, c.sectionBorder, 1, 16, loginCardShadows(c, dark)};
}

QColor loginActionInk(const UlvoColors &c)
{
    return UlvoContext::isDark() ? c.accent : c.accentInk;
}

// ---- LoginCardFrame ----

LoginCardFrame::LoginCardFrame(QWidget *parent) : QWidget(parent), body_(new QVBoxLayout(this))
{
    body_->setSpacing(0);
    setPadding({28, 32, 28, 32});
    followTheme(this);
}

QMargins LoginCardFrame::shadowRoom()
{
    // Room for the larger of the two themes' shadows.
    const QMarginsF light = UlvoPaint::shadowReach(loginCardShadows(UlvoColors::light(), false));
    const QMarginsF dark = UlvoPaint::shadowReach(loginCardShadows(UlvoColors::dark(), true));
    // Each side is rounded up, so a fractional reach is not cut off: 14.2 becomes 15. As the
    // result does not depend on the active theme, a theme switch does not move the contents.
    return QMargins(int(std::ceil(std::max(light.left(), dark.left()))),
                    int(std::ceil(std::max(light.top(), dark.top()))),
                    int(std::ceil(std::max(light.right(), dark.right()))),
                    int(std::ceil(std::max(light.bottom(), dark.bottom()))));
}

void LoginCardFrame::setPadding(const QMarginsF &padding)
{
    padding_ = padding;
    const QMargins room = shadowRoom();
    // The layout's margins are the shadow room plus the padding: with a room of 20 on the left and
    // a padding of 28, the contents start at x = 48. int() drops any fraction of the padding.
    body_->setContentsMargins(room.left() + int(padding.left()), room.top() + int(padding.top()),
                              room.right() + int(padding.right()),
                              room.bottom() + int(padding.bottom()));
}

QRectF LoginCardFrame::cardRect() const
{
    // Removes the same room that setPadding adds to the layout margins; the two must agree, or the
    // contents would sit off the painted card.
    return QRectF(rect()).marginsRemoved(QMarginsF(shadowRoom()));
}

void LoginCardFrame::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = cardRect();
    UlvoPaint::paintBox(
        p, box, loginCardDecoration(UlvoContext::ulvo(this), UlvoContext::isDark(this), box));
}

// ---- StyledLabel ----

StyledLabel::StyledLabel(TextStyle style, ColorOf color, QWidget *parent)
    : QLabel(parent), style_(std::move(style)), color_(std::move(color))
{
    followThemeRestyled(this, [this] { restyle(); });
    // The connection covers later theme switches; this call gives the label its first font and
    // colours.
    restyle();
}

void StyledLabel::setTextStyle(const TextStyle &style)
{
    style_ = style;
    restyle();
}

void StyledLabel::restyle()
{
    setFont(style_.font());
    // Works on a copy of the current palette, so roles other than the two text roles keep their
    // colours.
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, color_(UlvoContext::ulvo(this)));
    pal.setColor(QPalette::Text, color_(UlvoContext::ulvo(this)));
    setPalette(pal);
}

// ---- LoginField ----

LoginField::LoginField(bool mono, QWidget *parent)
    : QWidget(parent), mono_(mono),
      label_(new StyledLabel(
          UlvoType::sansStyle({.letterSpacing = 0.4, .size = 11, .weight = 600}),
          [](const UlvoColors &c) { return c.textMuted; }, this)),
      field_(new UlvoDecoratedField(
          [](const UlvoColors &c, const QString &hint) {
              return UlvoInputDecorations::login(c, hint);
          },
          this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(label_);
    layout->addWidget(field_);
    field_->setFixedHeight(46);
    field_->lineEdit()->setAttribute(Qt::WA_MacShowFocusRect, false);
    followThemeRestyled(this, [this] { restyle(); });
    restyle();
}

void LoginField::setLabel(const QString &label)
{
    // The capitals are stored, so label()->text() returns the upper-cased string, not the one
    // passed in.
    label_->setText(label.toUpper());
}

void LoginField::setHint(const QString &hint)
{
    field_->setHint(hint);
}

void LoginField::setInputFontSize(qreal size)
{
    if (fontSize_ == size)
        return;
    fontSize_ = size;
    restyle();
}

void LoginField::restyle()
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    // The mono style has a fixed size of 12, so setInputFontSize stores its value but does not
    // alter a mono field.
    if (mono_)
        field_->setTextStyle(UlvoType::monoStyle(c.text, 12, {.letterSpacing = 0.6}));
    else
        field_->setTextStyle(UlvoType::sansStyle({.color = c.text, .size = fontSize_}));
}

// ---- LoginSubmitButton ----

LoginSubmitButton::LoginSubmitButton(QWidget *parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The value runs from 0 to 1 once a second without end. Each step asks for a repaint, and
    // paintEvent reads the value as the spinner's phase; setBusy starts and stops it.
    spin_.setStartValue(0.0);
    spin_.setEndValue(1.0);
    spin_.setDuration(1000);
    spin_.setLoopCount(-1);
    connect(&spin_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    followTheme(this);
}

QMarginsF LoginSubmitButton::shadowMargin()
{
    // Measured with the light palette whatever the theme, so the box keeps its place across a
    // theme switch. Whole-pixel margins also keep the box edges on pixel boundaries.
    const QMarginsF reach = UlvoPaint::shadowReach(shadows(UlvoColors::light()));
    return QMarginsF(std::ceil(reach.left()), std::ceil(reach.top()), std::ceil(reach.right()),
                     std::ceil(reach.bottom()));
}

QList<UlvoShadow> LoginSubmitButton::shadows(const UlvoColors &c)
{
    QList<UlvoShadow> s = c.glossyHighlight();
    s.append({argb(0x24000000), QPointF(0, -1), 0, 0});
    s.append({argb(0x38285A32), QPointF(0, 2), 6, 0});
    return s;
}

void LoginSubmitButton::setLabels(const QString &label, const QString &busyLabel)
{
    label_ = label;
    busyLabel_ = busyLabel;
    // text() holds the label for the present state, and painting and the accessible name both rely
    // on it. New labels set while busy therefore show the new busy label at once.
    setText(busy_ ? busyLabel_ : label_);
    setAccessibleName(text());
    update();
}

void LoginSubmitButton::setBusy(bool busy)
{
    if (busy_ == busy)
        return;
    busy_ = busy;
    setText(busy_ ? busyLabel_ : label_);
    setAccessibleName(text());
    setCursor(busy_ ? Qt::ArrowCursor : Qt::PointingHandCursor);
    // With reduced motion the animation is not started, and paintEvent draws the arc at a fixed
    // 0.3 instead.
    if (busy_ && !Motion::reduced())
        spin_.start();
    else
        spin_.stop();
    update();
}

QRectF LoginSubmitButton::boxRect() const
{
    return QRectF(rect()).marginsRemoved(shadowMargin());
}

QSize LoginSubmitButton::sizeHint() const
{
    const QMarginsF m = shadowMargin();
    // The width is a base value that does not depend on the label, since the expanding policy lets
    // a layout widen the button. The height adds the shadow margins to kHeight, which leaves a
    // painted box of 44 px.
    return QSizeF(200 + m.left() + m.right(), kHeight + m.top() + m.bottom()).toSize();
}

void LoginSubmitButton::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    const QRectF box = boxRect();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(busy_ ? 0.55 : 1.0);
    UlvoPaint::paintBox(p, box, {c.gradient(box), c.glossBorder, 1, 12, shadows(c)});
    // The ring lies 3 px inside the box, and its radius of 9 is the box's 12 less that inset, so
    // the corners run parallel. It is left out while busy.
    if (hasFocus() && !busy_) {
        QPen ring(withAlpha(Qt::white, 0.9), 1.5);
        p.setPen(ring);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(3, 3, -3, -3), 9, 9);
    }
    const TextStyle label =
        UlvoType::sansStyle({.color = QColor(Qt::white), .height = 1.0, .size = 14, .weight = 700});
    if (!busy_) {
        UlvoText::paint(p, box, text(), label, Qt::AlignCenter);
        return;
    }
    const qreal textW = UlvoText::lineWidth(text(), label);
    // Spinner (16), gap (8) and text are centred as one group. For a text 76 wide the total is
    // 100, so the group starts 50 left of the centre and the text begins 24 after that.
    const qreal total = 16 + 8 + textW;
    const qreal x = box.center().x() - total / 2;
    const QRectF spinner(x, box.center().y() - 8, 16, 16);
    UlvoSpinner::paintArc(p, spinner, 2, withAlpha(Qt::white, 0.9),
                          Motion::reduced() ? 0.3 : spin_.currentValue().toReal());
    UlvoText::paint(p, QRectF(x + 24, box.top(), textW + 2, box.height()), text(), label,
                    Qt::AlignLeft | Qt::AlignVCenter);
}

void LoginSubmitButton::mousePressEvent(QMouseEvent *e)
{
    // The button stays enabled while busy, so the press is swallowed here: the base class does not
    // see it and no click follows. Accepting it also keeps it from travelling on to the parent.
    if (busy_) {
        e->accept();
        return;
    }
    QAbstractButton::mousePressEvent(e);
}

void LoginSubmitButton::mouseReleaseEvent(QMouseEvent *e)
{
    // Without this, a press begun before setBusy(true) would still click on release.
    if (busy_) {
        e->accept();
        return;
    }
    QAbstractButton::mouseReleaseEvent(e);
}

void LoginSubmitButton::keyPressEvent(QKeyEvent *e)
{
    if (busy_) {
        e->accept();
        return;
    }
    // Return and Enter click at once on the press; Space goes to the base class, which clicks on
    // release.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(e);
}

// ---- LoginTextButton ----

LoginTextButton::LoginTextButton(TextStyle style, ColorOf color, QWidget *parent)
    : QAbstractButton(parent), style_(std::move(style)), color_(std::move(color))
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    followTheme(this);
}

void LoginTextButton::setTextStyle(const TextStyle &style)
{
    style_ = style;
    // The size hint depends on the font, so the layout has to ask for it again.
    updateGeometry();
    update();
}

void LoginTextButton::setBold(bool bold)
{
    // Replaces whatever weight the style came with: one created with 600 becomes 700 or 400.
    style_.weight = bold ? 700 : 400;
    updateGeometry();
    update();
}

QSize LoginTextButton::sizeHint() const
{
    // Bold and regular take the same room, so the footer does not shift when the choice changes.
    TextStyle bold = style_;
    bold.weight = 700;
    // Leaves 6 px on each side of the text. At size 13 the height is 13 * 1.4 + 12 = 30.2, which
    // toSize() rounds to 30.
    return QSizeF(UlvoText::lineWidth(text(), bold) + 12, style_.size * 1.4 + 12).toSize();
}

void LoginTextButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.45);
    const UlvoColors &c = UlvoContext::ulvo(this);
    const QRectF r = QRectF(rect());
    // hover_ is not cleared when the button is disabled under the pointer, so it counts only
    // together with isEnabled().
    if ((hover_ && isEnabled()) || (hasFocus() && keyboardFocus_)) {
        p.setPen(Qt::NoPen);
        p.setBrush(c.hoverTint);
        p.drawRoundedRect(r.adjusted(0, 2, 0, -2), 6, 6);
    }
    UlvoText::paint(p, r, text(), style_.withColor(color_(c)), Qt::AlignCenter);
}

void LoginTextButton::enterEvent(QEnterEvent *e)
{
    hover_ = true;
    update();
    QAbstractButton::enterEvent(e);
}

void LoginTextButton::leaveEvent(QEvent *e)
{
    hover_ = false;
    update();
    QAbstractButton::leaveEvent(e);
}

void LoginTextButton::focusInEvent(QFocusEvent *e)
{
    // Only focus reached by the keyboard is shown; a dialog that opens on this button is quiet.
    keyboardFocus_ = e->reason() == Qt::TabFocusReason || e->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(e);
}

void LoginTextButton::focusOutEvent(QFocusEvent *e)
{
    keyboardFocus_ = false;
    QAbstractButton::focusOutEvent(e);
}

void LoginTextButton::changeEvent(QEvent *e)
{
    // Qt also sends this event when a parent is enabled or disabled, so the cursor follows the
    // effective state.
    if (e->type() == QEvent::EnabledChange)
        setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QAbstractButton::changeEvent(e);
}

// ---- LoginTickBox ----

LoginTickBox::LoginTickBox(QWidget *parent) : QWidget(parent)
{
    setFixedSize(16, 16);
    // The box does not toggle itself: mouse events go to the widget beneath, and the state changes
    // only through setChecked.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    followTheme(this);
}

void LoginTickBox::setChecked(bool checked)
{
    if (checked_ == checked)
        return;
    checked_ = checked;
    update();
}

void LoginTickBox::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in from each side, so the 1 px outline fills whole pixels: the left edge at 0.5
    // covers 0 to 1 and stays sharp.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(checked_ ? c.accent : c.border, 1));
    p.setBrush(checked_ ? QBrush(c.accent) : QBrush(c.panel));
    p.drawRoundedRect(box, 3.5, 3.5);
    if (checked_)
        UlvoIcons::paint(p, QRectF(2, 2, 12, 12), QStringLiteral("check"), c.onAccent, 3);
}

} // namespace morvex
