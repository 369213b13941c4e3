/*
 * Wraps bare QLineEdit widgets in boxes painted with the theme's colours, and provides a search
 * field with an animated border, glow and height. In each wrapper the inner edit holds the text
 * and the focus, an event filter reports focus changes to the box, and restyle() reapplies fonts,
 * colours and geometry after a theme, size or style change. The search field's focus ring lies
 * outside its own rectangle, so a separate overlay in the parent paints it and has to follow the
 * field's position, visibility and parent.
 */
#include "presentation/theme/ulvo_inputs.h"

#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"

#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace morvex {

namespace {

QString css(const QColor &c)
{
    // Opaque (120, 184, 24) becomes "rgba(120, 184, 24, 1.000)".
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(c.alphaF(), 0, 'f', 3);
}

void styleEdit(QLineEdit *edit, const TextStyle &text, const QColor &textColor,
               const QColor &hintColor)
{
    edit->setFont(text.font());
    QPalette pal = edit->palette();
    pal.setColor(QPalette::Text, textColor);
    // The style sheet below sets no placeholder colour, so the hint colour travels through the
    // palette.
    pal.setColor(QPalette::PlaceholderText, hintColor);
    pal.setColor(QPalette::Highlight, UlvoContext::ulvo().accent);
    pal.setColor(QPalette::HighlightedText, UlvoContext::ulvo().onAccent);
    edit->setPalette(pal);
    // Our box draws the frame; the edit stays bare even under the application style sheet.
    edit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; "
                                       "padding: 0px; margin: 0px; color: %1; "
                                       "selection-background-color: %2; }")
                            .arg(css(textColor), css(UlvoContext::ulvo().accent)));
}

} // namespace

UlvoInputDecoration UlvoInputDecorations::login(const UlvoColors &c, const QString &hint,
                                                const std::optional<TextStyle> &hintStyle)
{
    UlvoInputDecoration d;
    d.hint = hint;
    // A supplied style replaces the default completely and must contain a colour, because
    // restyle() dereferences it.
    d.hintStyle = hintStyle ? *hintStyle : UlvoType::sansStyle({.color = c.textMuted, .size = 14});
    d.contentPadding = QMarginsF(12, 12, 12, 12);
    d.fill = c.panel;
    d.enabledBorder = {c.fieldBorder, 1, 8};
    d.focusedBorder = {c.accent, 1.5, 8};
    return d;
}

UlvoInputDecoration UlvoInputDecorations::statusDescription(const UlvoColors &c,
                                                            const QString &hint)
{
    UlvoInputDecoration d;
    d.hint = hint;
    d.hintStyle = UlvoType::sansStyle({.color = c.textMuted, .size = 12});
    d.contentPadding = QMarginsF(9, 9, 9, 9);
    d.fill = c.fieldFill;
    // Both borders are one pixel wide here, so focus changes the colour alone, whereas the login
    // border also grows to 1.5.
    d.enabledBorder = {c.fieldBorder, 1, 8};
    d.focusedBorder = {c.accent, 1, 8};
    return d;
}

// ---- UlvoDecoratedField ----

UlvoDecoratedField::UlvoDecoratedField(DecorationFn decoration, QWidget *parent)
    : QWidget(parent), decorationFn_(decoration), textStyle_(UlvoType::sansStyle({.size = 14})),
      edit_(new QLineEdit(this))
{
    edit_->setFrame(false);
    // Focus events go to the edit and not to this widget, so the filter is what triggers the
    // repaint of the border.
    edit_->installEventFilter(this);
    // Calling setFocus() on the box then lands in the edit.
    setFocusProxy(edit_);
    connect(&ThemeController::instance(), &ThemeController::themeApplied, this,
            [this] { restyle(); });
    restyle();
}

UlvoInputDecoration UlvoDecoratedField::decoration() const
{
    // Computed afresh on each call, so a theme change leaves no stale decoration behind.
    return decorationFn_(UlvoContext::ulvo(this), hint_);
}

void UlvoDecoratedField::setHint(const QString &hint)
{
    hint_ = hint;
    edit_->setPlaceholderText(hint);
}

void UlvoDecoratedField::setTextStyle(const TextStyle &style)
{
    textStyle_ = style;
    restyle();
}

bool UlvoDecoratedField::fieldHasFocus() const
{
    return edit_->hasFocus();
}

void UlvoDecoratedField::restyle()
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    const UlvoInputDecoration d = decoration();
    // A colour in the text style wins over the theme's text colour.
    styleEdit(edit_, textStyle_, textStyle_.color.value_or(c.text), *d.hintStyle.color);
    const QMarginsF pad = d.contentPadding;
    // Only the horizontal padding is applied; the edit takes the full height and centres its line
    // itself. A 300 by 46 login field gives the edit x = 12 and a width of 276.
    edit_->setGeometry(
        QRectF(pad.left(), 0, width() - pad.left() - pad.right(), height()).toAlignedRect());
    update();
}

void UlvoDecoratedField::resizeEvent(QResizeEvent *)
{
    restyle();
}

bool UlvoDecoratedField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == edit_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    // The event is observed and passed on, so the edit still handles it.
    return QWidget::eventFilter(watched, event);
}

void UlvoDecoratedField::paintEvent(QPaintEvent *)
{
    const UlvoInputDecoration d = decoration();
    const UlvoInputBorder &b = fieldHasFocus() ? d.focusedBorder : d.enabledBorder;
    QPainter p(this);
    UlvoPaint::paintBox(p, QRectF(rect()), {d.fill, b.color, b.width, b.radius, {}});
}

// ---- UlvoLoginTextInput ----

UlvoLoginTextInput::UlvoLoginTextInput(QWidget *parent)
    : UlvoDecoratedField([](const UlvoColors &c,
                            const QString &hint) { return UlvoInputDecorations::login(c, hint); },
                         parent)
{
    setFixedHeight(46);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setTextStyle(UlvoType::sansStyle({.size = 14}));
    // textEdited fires for user input and not for setText(), so setting the text from code does
    // not emit changed.
    connect(lineEdit(), &QLineEdit::textEdited, this, &UlvoLoginTextInput::changed);
}

void UlvoLoginTextInput::setText(const QString &text)
{
    // Leaves the cursor and selection alone when the text is already the same.
    if (lineEdit()->text() == text)
        return;
    lineEdit()->setText(text);
    lineEdit()->setCursorPosition(text.size());
}

QString UlvoLoginTextInput::text() const
{
    return lineEdit()->text();
}

void UlvoLoginTextInput::setObscure(bool obscure)
{
    lineEdit()->setEchoMode(obscure ? QLineEdit::Password : QLineEdit::Normal);
}

bool UlvoLoginTextInput::obscure() const
{
    return lineEdit()->echoMode() == QLineEdit::Password;
}

void UlvoLoginTextInput::showEvent(QShowEvent *e)
{
    UlvoDecoratedField::showEvent(e);
    // Takes the focus on the first show only, so hiding and showing the field again does not steal
    // it from another widget.
    if (autofocus_ && !autofocused_) {
        autofocused_ = true;
        lineEdit()->setFocus(Qt::OtherFocusReason);
    }
}

// ---- UlvoSearchField ----

class SearchRingOverlay : public QWidget {
public:
    // The parent is the field's host, because a child of the field would be clipped to the field's
    // rectangle. Mouse events pass through to the widgets beneath.
    SearchRingOverlay(UlvoSearchField *field, QWidget *parent) : QWidget(parent), field_(field)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }
    // Pixels by which the overlay extends beyond the field on each side.
    static constexpr int reach = 4;

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!field_)
            return;
        const UlvoColors &c = UlvoContext::ulvo(this);
        const bool dark = UlvoContext::isDark(this);
        // Undoes the margin added by placeOverlay(), which gives the field's own rectangle in
        // overlay coordinates.
        const QRectF box = QRectF(rect()).adjusted(reach, reach, -reach, -reach);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal t = field_->focusProgress();
        if (t > 0) {
            // Glow: spread 2, no blur, outside the box only.
            QColor glow = dark ? QColor::fromRgba(0x6639FF14) : withAlpha(c.accent, 0.35);
            // Scales the colour's own alpha by the progress: the dark glow's 0x66 is 0.4, so
            // halfway through it is 0.2.
            glow.setAlphaF(glow.alphaF() * t);
            QPainterPath outer, inner;
            outer.addRoundedRect(box.adjusted(-2, -2, 2, 2), 8, 8);
            inner.addRoundedRect(box, 6, 6);
            // The overlay lies above the field, so the inner box is cut out to keep the glow from
            // tinting the text.
            p.fillPath(outer.subtracted(inner), glow);
        }
        if (field_->fieldHasFocus()) {
            const QRectF ring = box.adjusted(-reach, -reach, reach, reach);
            p.setPen(QPen(c.accent, 2));
            p.setBrush(Qt::NoBrush);
            // Insetting by half the pen width keeps the stroke inside the overlay. It covers the
            // outer two of the four pixels, next to the glow's inner two, and appears at once
            // instead of fading in.
            p.drawRoundedRect(ring.adjusted(1, 1, -1, -1), 9, 9);
        }
    }

private:
    QPointer<UlvoSearchField> field_;
};

UlvoSearchField::UlvoSearchField(QWidget *parent)
    : QWidget(parent), edit_(new QLineEdit(this)), focusAnim_(new QVariantAnimation(this)),
      heightAnim_(new QVariantAnimation(this))
{
    edit_->setFrame(false);
    edit_->installEventFilter(this);
    setFocusProxy(edit_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    focusAnim_->setEasingCurve(QEasingCurve::Linear);
    connect(focusAnim_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        focusT_ = v.toReal();
        update();
        if (overlay_)
            overlay_->update();
    });
    heightAnim_->setEasingCurve(QEasingCurve::Linear);
    connect(heightAnim_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        shownHeight_ = v.toReal();
        // The layout sees whole pixels while shownHeight_ keeps the fraction. restyle() is called
        // explicitly because a step that rounds to the same height causes no resize event.
        setFixedHeight(qRound(shownHeight_));
        restyle();
    });
    connect(&ThemeController::instance(), &ThemeController::themeApplied, this,
            [this] { restyle(); });
    connect(&ThemeController::instance(), &ThemeController::colorsChanged, this, [this] {
        if (overlay_)
            overlay_->update();
    });
    setFixedHeight(qRound(height_));
    restyle();
}

UlvoSearchField::~UlvoSearchField()
{
    // The overlay belongs to the host and would otherwise outlive the field. If the host has
    // already destroyed it, the guarded pointer is null and the delete does nothing.
    delete overlay_.data();
}

qreal UlvoSearchField::verticalPadding(qreal height, qreal fontSize)
{
    // A height of 34 with a font size of 14 gives 10. The lower limit keeps a pixel of padding
    // when the font is as tall as the box.
    return std::clamp((height - fontSize) / 2.0, 1.0, 24.0);
}

QMarginsF UlvoSearchField::contentPadding(qreal height, qreal fontSize, qreal rightPadding)
{
    const qreal v = verticalPadding(height, fontSize);
    // Moves the text down one pixel without changing the total: 10 becomes 11 above and 9 below.
    // The 32 on the left leaves room for the icon.
    return QMarginsF(32, v + 1, rightPadding, v - 1);
}

void UlvoSearchField::setHint(const QString &hint)
{
    edit_->setPlaceholderText(hint);
}

void UlvoSearchField::setFontSize(qreal size)
{
    fontSize_ = size;
    restyle();
}

void UlvoSearchField::setBoxHeight(qreal height)
{
    // Compares with the target and not the height on screen, so repeating a request during the
    // animation does not restart it.
    if (height == height_)
        return;
    // Starting from the height now shown avoids a jump when the target changes halfway.
    const qreal from = shownHeight_;
    height_ = height;
    heightAnim_->stop();
    const int ms = Motion::duration(animationMs);
    // With reduced motion no animation runs, so its value handler is never called and the same
    // steps are done here directly.
    if (ms == 0) {
        shownHeight_ = height;
        setFixedHeight(qRound(height));
        restyle();
        return;
    }
    heightAnim_->setDuration(ms);
    heightAnim_->setStartValue(from);
    heightAnim_->setEndValue(height);
    heightAnim_->start();
}

void UlvoSearchField::setRightPadding(qreal padding)
{
    rightPadding_ = padding;
    restyle();
}

void UlvoSearchField::setPlain(bool plain)
{
    plain_ = plain;
    // Starts from the current hints so that unrelated flags survive in both directions.
    Qt::InputMethodHints hints = edit_->inputMethodHints();
    if (plain)
        hints |= Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase;
    else
        hints &= ~(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    edit_->setInputMethodHints(hints);
}

bool UlvoSearchField::fieldHasFocus() const
{
    return edit_->hasFocus();
}

QSize UlvoSearchField::sizeHint() const
{
    // Follows the animated height, not the target, so the hint agrees with the fixed height at
    // each step.
    return QSize(200, qRound(shownHeight_));
}

QSize UlvoSearchField::minimumSizeHint() const
{
    return QSize(64, qRound(shownHeight_));
}

void UlvoSearchField::restyle()
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    const TextStyle text = UlvoType::sansStyle({.height = 1.0, .size = fontSize_});
    styleEdit(edit_, text, c.text, c.textMuted);
    // Text sits in the padded area, centred vertically there.
    const QMarginsF pad = contentPadding(shownHeight_, fontSize_, rightPadding_);
    const qreal contentTop = pad.top();
    const qreal contentBottom = shownHeight_ - pad.bottom();
    // Gives the line at least four pixels more than the font size so glyphs are not cut. For
    // height 34 and size 14 the padded area is 14 high, so 18 is used; centred on 18, the edit
    // starts at y = 9.
    const qreal lineH = std::max<qreal>(fontSize_ + 4, contentBottom - contentTop);
    const qreal centre = (contentTop + contentBottom) / 2.0;
    edit_->setGeometry(QRectF(pad.left(), centre - lineH / 2.0,
                              std::max<qreal>(0, width() - pad.left() - pad.right()), lineH)
                           .toAlignedRect());
    update();
}

void UlvoSearchField::onFocusChanged(bool focused)
{
    focusAnim_->stop();
    const int ms = Motion::duration(animationMs);
    const qreal target = focused ? 1.0 : 0.0;
    if (ms == 0) {
        focusT_ = target;
    } else {
        focusAnim_->setDuration(ms);
        // Starts from the current progress, so losing focus halfway through the fade reverses it
        // smoothly.
        focusAnim_->setStartValue(focusT_);
        focusAnim_->setEndValue(target);
        focusAnim_->start();
    }
    // Also needed without an animation, when no value change requests the repaint.
    update();
    if (overlay_)
        overlay_->update();
}

bool UlvoSearchField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == edit_) {
        if (event->type() == QEvent::FocusIn)
            onFocusChanged(true);
        else if (event->type() == QEvent::FocusOut)
            onFocusChanged(false);
    }
    return QWidget::eventFilter(watched, event);
}

void UlvoSearchField::ensureOverlay()
{
    QWidget *host = parentWidget();
    // An overlay is reused only under the same host; after a change of parent it is deleted and
    // built again, or left null if there is no host.
    if (overlay_ && overlay_->parentWidget() == host)
        return;
    delete overlay_.data();
    overlay_ = nullptr;
    if (!host)
        return;
    overlay_ = new SearchRingOverlay(this, host);
    placeOverlay();
    // A child created under a visible parent stays hidden until it is shown explicitly.
    if (isVisible())
        overlay_->show();
}

void UlvoSearchField::placeOverlay()
{
    if (!overlay_)
        return;
    const int r = SearchRingOverlay::reach;
    // Both widgets share a parent, so geometry() is already in the right coordinates. A field at
    // (20, 10) sized 200 by 34 gets an overlay at (16, 6) sized 208 by 42.
    overlay_->setGeometry(geometry().adjusted(-r, -r, r, r));
    // Lifts the ring above sibling widgets that would cover it.
    overlay_->raise();
}

void UlvoSearchField::resizeEvent(QResizeEvent *)
{
    restyle();
    // The overlay is a sibling, so nothing moves or resizes it automatically; resizing and moving
    // must each do so.
    placeOverlay();
}

void UlvoSearchField::moveEvent(QMoveEvent *)
{
    placeOverlay();
}

void UlvoSearchField::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::ParentChange)
        ensureOverlay();
    QWidget::changeEvent(e);
}

void UlvoSearchField::showEvent(QShowEvent *)
{
    // Creates the overlay if the field was given its parent at construction and has none yet.
    ensureOverlay();
    if (overlay_) {
        placeOverlay();
        overlay_->show();
    }
}

void UlvoSearchField::hideEvent(QHideEvent *)
{
    if (overlay_)
        overlay_->hide();
}

void UlvoSearchField::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    const bool dark = UlvoContext::isDark(this);
    const QRectF box = QRectF(rect());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Uses the same progress value as the glow, so border and glow fade together.
    const QColor border = lerpColor(c.sectionBorder, c.accent, focusT_);
    UlvoPaint::paintBox(p, box, {c.panel, border, 1, 6, {}});
    // The inner shadow depends on focus itself, so it vanishes immediately while the border is
    // still blending.
    if (!fieldHasFocus())
        UlvoPaint::paintInsetTopShadow(p, box.adjusted(1, 1, -1, -1), 5,
                                       UlvoPaint::insetShadowColor(dark));
    // The magnifier: 16 px at left 10, centred.
    const QRectF icon(10, (box.height() - 16) / 2.0, 16, 16);
    UlvoIcons::paint(p, icon, QStringLiteral("search"), c.textMuted, 1.75);
}

// ---- UlvoInsetShadow ----

UlvoInsetShadow::UlvoInsetShadow(qreal radius, QWidget *parent) : QWidget(parent), radius_(radius)
{
    // Covers its parent completely, so it must let mouse events through and refuse focus.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    if (parent) {
        // A child is not resized along with its parent, so the filter watches for resize events
        // and copies the new rectangle.
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
}

bool UlvoInsetShadow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void UlvoInsetShadow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Draws with a radius one smaller than the given one, and the lower bound stops a radius under
    // 1 from going negative.
    UlvoPaint::paintInsetTopShadow(p, QRectF(rect()), std::max<qreal>(0, radius_ - 1),
                                   UlvoPaint::insetShadowColor(UlvoContext::isDark(this)));
}

} // namespace morvex
