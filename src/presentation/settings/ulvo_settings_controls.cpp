/*
 * Draws and drives the form widgets of the settings pages: wrapped text, a drop-down select and a
 * one-line text input. The two box widgets turn their enabled and focus state into a
 * SettingsBoxLook, hand it to a SettingsLookFade and paint the mix it currently gives. User input
 * goes out through a callback: a picked option leaves the select unchanged until the owner calls
 * setValue, while typed text is already in the line edit. The enable setters store the new flag
 * first, because closing the menu or dropping focus runs refreshLook again.
 */
#include "presentation/settings/ulvo_settings_controls.h"
#include "presentation/settings/settings_control_style.h"

#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"

#include <QAction>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace morvex {

namespace {

constexpr qreal kBoxHeight = 28;
constexpr qreal kBoxRadius = 6;
constexpr int kBoxInset = 8;
constexpr int kLookMs = 120;


// The ring goes down first so that the box's fill and border lie over it. Its alpha scales with
// look.ring: halfway through a fade, 0.35 * 0.5 gives 0.175. look.text is not used here; the
// widgets colour their own text.
void paintBox(QPainter &p, const QRectF &box, const SettingsBoxLook &look, const UlvoColors &c)
{
    p.setRenderHint(QPainter::Antialiasing);
    if (look.ring > 0) {
        UlvoShadow ring = settingsFocusRing(c);
        ring.color = withAlpha(ring.color, ring.color.alphaF() * look.ring);
        UlvoPaint::paintShadow(p, box, kBoxRadius, ring);
    }
    UlvoBoxDecoration d;
    d.fill = look.fill;
    d.borderColor = look.border;
    d.borderWidth = 1;
    d.radius = kBoxRadius;
    UlvoPaint::paintBox(p, box, d);
}

// The box inside the widget, leaving room for the focus ring.
QRectF boxRectIn(const QWidget *w)
{
    // In a widget of 284 by 32 the box is 280 by 28 at (2, 2), which leaves 2 px on each side for
    // the ring's spread. The intersection keeps the box within the widget when that is lower than
    // 28 px.
    return QRectF(w->rect()).adjusted(2, 0, -2, 0).intersected(
        QRectF(2, (w->height() - kBoxHeight) / 2.0, w->width() - 4, kBoxHeight));
}



} // namespace

QString settingsLabelFor(const QString &value, const QList<SettingsOption> &options)
{
    for (const SettingsOption &o : options) {
        if (o.value == value)
            return o.label;
    }
    return value;
}

SettingsBoxLook SettingsBoxLook::of(const UlvoColors &c, bool enabled, bool focused)
{
    // Disabled wins over focused, so a disabled box has no ring even while it still holds the
    // focus.
    if (!enabled)
        return {c.settingsFieldFill, c.settingsFieldBorder, c.settingsFieldText, 0};
    return {c.fieldFill, focused ? c.accent : c.fieldBorder, c.text, focused ? 1.0 : 0.0};
}

UlvoShadow settingsFocusRing(const UlvoColors &c)
{
    return UlvoShadow {withAlpha(c.accent, 0.35), QPointF(0, 0), 0, 2};
}

// --- Text blocks -------------------------------------------------------------------------------

SettingsText::SettingsText(const QString &text, Role role, QWidget *parent)
    : QWidget(parent), text_(text), role_(role)
{
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
    if (role_ == Role::Hint)
        setMaximumWidth(420);
}

void SettingsText::setText(const QString &text)
{
    if (text_ == text)
        return;
    text_ = text;
    // The new text may wrap to another height, so the layout has to ask again; a repaint alone
    // would keep the old space.
    updateGeometry();
    update();
}

// An empty function turns the block back into plain text: arrow cursor and no keyboard focus.
void SettingsText::setOnTap(std::function<void()> onTap)
{
    onTap_ = std::move(onTap);
    setCursor(onTap_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(onTap_ ? Qt::StrongFocus : Qt::NoFocus);
}

TextStyle SettingsText::style() const
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    switch (role_) {
    case Role::FieldLabel:
        return settingsSans(12).withColor(c.textSecondary);
    case Role::Hint:
        return settingsSans(11, 400, 1.4).withColor(c.textMuted);
    case Role::Link:
        return settingsSans(12, 400, 1.2).withColor(c.link);
    case Role::CheckLabel:
        return settingsSans(12).withColor(c.text);
    // Caption shares the return after the switch, which also gives the function a result for a
    // value outside the enum.
    case Role::Caption:
        break;
    }
    return settingsSans(12).withColor(c.text);
}

// The gap is part of the widget's own height: heightForWidth adds it and paintEvent skips it, so
// both must use this value.
qreal SettingsText::topGap() const
{
    switch (role_) {
    case Role::Hint:
        return 4;
    case Role::Link:
        return 8;
    default:
        return 0;
    }
}

int SettingsText::heightForWidth(int width) const
{
    // Layouts ask with their whole width; the text wraps within the widget's own limit.
    width = std::clamp(width, 1, maximumWidth());
    // Rounded up so that the last line is not cut: a Hint paragraph 30.8 px high plus its gap of 4
    // gives 35.
    return int(std::ceil(topGap() + UlvoText::paragraphHeight(text_, style(), width)));
}

QSize SettingsText::sizeHint() const
{
    // The extra pixel gives the line some slack before it would wrap. A line wider than
    // maximumWidth() is cut to that width, and the height below then counts its wrapped lines.
    const int w = int(std::ceil(std::min<qreal>(UlvoText::lineWidth(text_, style()) + 1,
                                                maximumWidth())));
    return {w, heightForWidth(w)};
}

QSize SettingsText::minimumSizeHint() const
{
    // One line: the layouts ask heightForWidth for the real height.
    return {0, int(std::ceil(topGap() + style().lineHeightPx()))};
}

void SettingsText::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRectF area = QRectF(rect()).adjusted(0, topGap(), 0, 0);
    const TextStyle s = style();
    if (role_ != Role::Link) {
        UlvoText::paint(p, area, text_, s);
        return;
    }
    // Links take the QPainter path because they need an underlined font.
    QFont f = s.font();
    f.setUnderline(true);
    p.setFont(f);
    // The dereference relies on style() setting a colour for every role.
    p.setPen(*s.color);
    p.drawText(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text_);
    if (hasFocus()) {
        p.setPen(QPen(withAlpha(*s.color, 0.5), 1, Qt::DotLine));
        // A 1 px outline from drawRect reaches one pixel past the rectangle at the right and
        // bottom, hence the -1.
        p.drawRect(area.adjusted(0, 0, -1, -1));
    }
}

void SettingsText::mouseReleaseEvent(QMouseEvent *e)
{
    // Letting go outside the widget cancels the tap.
    if (onTap_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) {
        // The call runs on a copy: if the callback calls setOnTap, onTap_ is replaced while the
        // copy keeps the running function and its captures alive.
        auto tap = onTap_;
        tap();
        return;
    }
    QWidget::mouseReleaseEvent(e);
}

void SettingsText::keyPressEvent(QKeyEvent *e)
{
    if (onTap_ && isSettingsActivateKey(e)) {
        auto tap = onTap_;
        tap();
        return;
    }
    QWidget::keyPressEvent(e);
}

// --- Look fade ---------------------------------------------------------------------------------

SettingsLookFade::SettingsLookFade(QWidget *target)
    : QObject(target), target_(target), anim_(new QVariantAnimation(this))
{
    // The animation carries just the progress from 0 to 1; current() mixes the looks from it. It
    // is a child of this object, which is a child of the target, so all go together.
    anim_->setStartValue(0.0);
    anim_->setEndValue(1.0);
    connect(anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        t_ = v.toReal();
        target_->update();
    });
}

void SettingsLookFade::setTarget(const SettingsBoxLook &look)
{
    // The select calls this on every paint. Without this test each repaint would restart the fade
    // and ask for another repaint.
    if (known_ && look == to_)
        return;
    const int ms = Motion::duration(kLookMs);
    // Must run before to_ and t_ change, since current() reads both. A fade turned back halfway,
    // with the ring at 0.5, starts from 0.5 instead of jumping to 1. The very first look has
    // nothing to fade from and is taken as it is.
    from_ = known_ ? current() : look;
    to_ = look;
    known_ = true;
    // Starting a running animation does nothing in Qt, so it has to be stopped before it can begin
    // again at 0.
    anim_->stop();
    if (ms <= 0 || from_ == to_) {
        t_ = 1;
        target_->update();
        return;
    }
    t_ = 0;
    anim_->setDuration(ms);
    anim_->start();
}

SettingsBoxLook SettingsLookFade::current() const
{
    if (t_ >= 1)
        return to_;
    return {lerpColor(from_.fill, to_.fill, t_), lerpColor(from_.border, to_.border, t_),
            lerpColor(from_.text, to_.text, t_), from_.ring + (to_.ring - from_.ring) * t_};
}

// --- Select ------------------------------------------------------------------------------------

UlvoSettingsSelect::UlvoSettingsSelect(QString value, QList<SettingsOption> options,
                                       std::function<void(const QString &)> onChanged,
                                       bool enabled, qreal widthLimit, QWidget *parent)
    : QWidget(parent), value_(std::move(value)), options_(std::move(options)),
      onChanged_(std::move(onChanged)), enabled_(enabled), fade_(new SettingsLookFade(this))
{
    // The 4 extra pixels are the ring's room, 2 on each side: a limit of 280 gives a widget up to
    // 284 wide and 32 high.
    setMaximumWidth(int(widthLimit) + 4);
    setFixedHeight(int(kBoxHeight) + 4);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(settingsFocusFor(enabled_));
    refreshLook();
}

// Does not call onChanged_, so the owner can set the value from inside its callback without a
// loop.
void UlvoSettingsSelect::setValue(const QString &value)
{
    if (value_ == value)
        return;
    value_ = value;
    update();
}

void UlvoSettingsSelect::setOptions(const QList<SettingsOption> &options)
{
    if (options_ == options)
        return;
    options_ = options;
    update();
}

void UlvoSettingsSelect::setSelectEnabled(bool enabled)
{
    if (enabled_ == enabled)
        return;
    enabled_ = enabled;
    if (!enabled && menu_)
        menu_->close();
    // A changed focus policy does not take away focus already held, so that is cleared separately.
    setFocusPolicy(settingsFocusFor(enabled));
    if (!enabled && hasFocus())
        clearFocus();
    refreshLook();
}

void UlvoSettingsSelect::refreshLook()
{
    // An open menu counts as focus, so the ring stays while the user picks.
    fade_->setTarget(SettingsBoxLook::of(UlvoContext::ulvo(this), enabled_, hasFocus() || menu_));
}

QSize UlvoSettingsSelect::sizeHint() const
{
    return {maximumWidth(), int(kBoxHeight) + 4};
}

void UlvoSettingsSelect::toggleMenu()
{
    if (!enabled_)
        return;
    if (menu_) {
        menu_->close();
        return;
    }
    const UlvoColors &c = UlvoContext::ulvo(this);
    auto *menu = new QMenu(this);
    // Each opening builds a new menu, which therefore has the current options and theme colours,
    // and closing it deletes it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setStyleSheet(QStringLiteral("QMenu { background: %1; border: 1px solid %2; "
                                       "border-radius: 6px; padding: 4px 0; } "
                                       "QMenu::item { color: %3; padding: 4px 12px; "
                                       "font-size: 12px; } "
                                       "QMenu::item:selected { background: %4; }")
                            .arg(c.panel.name(QColor::HexArgb), c.fieldBorder.name(QColor::HexArgb),
                                 c.text.name(QColor::HexArgb), c.rowHover.name(QColor::HexArgb)));
    menu->setMinimumWidth(width() - 4);
    for (const SettingsOption &o : options_) {
        QAction *a = menu->addAction(o.label);
        // The action keeps its own copy of the value, so setOptions may replace the list while the
        // menu is open.
        const QString v = o.value;
        connect(a, &QAction::triggered, this, [this, v] {
            if (menu_)
                menu_->close();
            // Checked again because the select can be disabled after the menu was built. Picking
            // the option already shown is reported too.
            if (enabled_ && onChanged_) {
                auto cb = onChanged_;
                cb(v);
            }
        });
    }
    connect(menu, &QMenu::aboutToHide, this, [this] {
        // Cleared when hiding starts, before the deferred deletion, so that refreshLook sees the
        // menu as closed and the next toggle opens a new one.
        menu_ = nullptr;
        refreshLook();
    });
    // Set before refreshLook, which reads it to show the ring.
    menu_ = menu;
    refreshLook();
    menu->popup(mapToGlobal(QPoint(2, height() - 1)));
}

void UlvoSettingsSelect::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const UlvoColors &c = UlvoContext::ulvo(this);
    // Asking again here picks up changed theme colours at the next repaint; an unchanged look
    // returns at once.
    fade_->setTarget(SettingsBoxLook::of(c, enabled_, hasFocus() || menu_));
    const SettingsBoxLook look = fade_->current();
    const QRectF box = boxRectIn(this);
    paintBox(p, box, look, c);
    const qreal arrow = 18;
    // With a box from x 2 to 282 the text runs from 10 to 254 and the arrow from 256 to 274.
    const QRectF textRect = box.adjusted(kBoxInset, 0, -kBoxInset - arrow - 2, 0);
    const TextStyle s = settingsSans(12, 400, 1.0);
    p.setFont(s.font());
    // The text colour switches at once; fill, border and ring fade.
    p.setPen(enabled_ ? c.text : c.settingsFieldText);
    const QString label =
        p.fontMetrics().elidedText(shownLabel(), Qt::ElideRight, int(textRect.width()));
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, label);
    UlvoIcons::paint(p,
                     QRectF(box.right() - kBoxInset - arrow, box.center().y() - arrow / 2, arrow,
                            arrow),
                     QStringLiteral("chevron-down"), c.textSecondary, 2);
}

void UlvoSettingsSelect::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        toggleMenu();
}

void UlvoSettingsSelect::keyPressEvent(QKeyEvent *e)
{
    if (enabled_ && (isSettingsActivateKey(e) || e->key() == Qt::Key_Down)) {
        toggleMenu();
        return;
    }
    QWidget::keyPressEvent(e);
}

void UlvoSettingsSelect::focusInEvent(QFocusEvent *e)
{
    QWidget::focusInEvent(e);
    refreshLook();
}

void UlvoSettingsSelect::focusOutEvent(QFocusEvent *e)
{
    QWidget::focusOutEvent(e);
    refreshLook();
}

// --- Text input --------------------------------------------------------------------------------

UlvoSettingsTextInput::UlvoSettingsTextInput(const QString &value,
                                             std::function<void(const QString &)> onChanged,
                                             bool enabled, bool obscure, qreal widthLimit,
                                             QWidget *parent)
    : QWidget(parent), edit_(new QLineEdit(value, this)), onChanged_(std::move(onChanged)),
      enabled_(enabled), obscure_(obscure), fade_(new SettingsLookFade(this))
{
    setMaximumWidth(int(widthLimit) + 4);
    setFixedHeight(int(kBoxHeight) + 4);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    edit_->setFrame(false);
    edit_->setFont(settingsSans(12, 400, 1.0).font());
    edit_->setAttribute(Qt::WA_MacShowFocusRect, false);
    if (obscure_)
        edit_->setEchoMode(QLineEdit::Password);
    edit_->installEventFilter(this);
    // Focus given to this widget goes to the line edit, so its focus changes are seen through the
    // event filter.
    setFocusProxy(edit_);
    // textEdited fires for the user's edits but not for setText, so setValue does not report back.
    connect(edit_, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (enabled_ && onChanged_) {
            auto cb = onChanged_;
            cb(text);
        }
    });
    edit_->setCursorPosition(int(value.size()));
    enabled_ = !enabled; // force the first apply
    setInputEnabled(enabled);
}

void UlvoSettingsTextInput::setOnChanged(std::function<void(const QString &)> onChanged)
{
    onChanged_ = std::move(onChanged);
}

void UlvoSettingsTextInput::setValue(const QString &value)
{
    // If the user types c into "abd" and the owner sets "abcd" back, the caret stays after the c
    // instead of jumping to the end.
    if (edit_->text() == value)
        return;
    edit_->setText(value);
    edit_->setCursorPosition(int(value.size()));
}

void UlvoSettingsTextInput::setInputEnabled(bool enabled)
{
    if (enabled_ == enabled)
        return;
    enabled_ = enabled;
    edit_->setReadOnly(!enabled);
    edit_->setFocusPolicy(settingsFocusFor(enabled));
    if (!enabled && edit_->hasFocus())
        edit_->clearFocus();
    refreshLook();
}

void UlvoSettingsTextInput::refreshLook()
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    const SettingsBoxLook target = SettingsBoxLook::of(c, enabled_, edit_->hasFocus());
    fade_->setTarget(target);
    // The text keeps the state's colour also inside a faded (disabled) container.
    QPalette pal = edit_->palette();
    // All three groups get the same colours, so an inactive window or a disabled parent does not
    // change the text.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(g, QPalette::Text, target.text);
        pal.setColor(g, QPalette::Base, Qt::transparent);
        pal.setColor(g, QPalette::Window, Qt::transparent);
    }
    edit_->setPalette(pal);
    // The box is ours: the line edit draws only its text.
    edit_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; "
                                        "padding: 0; margin: 0; min-height: 0; color: %1;%2 }")
                             .arg(target.text.name(QColor::HexArgb),
                                  obscure_ ? QStringLiteral(" lineedit-password-character: 8226;")
                                           : QString()));
    update();
}

QSize UlvoSettingsTextInput::sizeHint() const
{
    return {maximumWidth(), int(kBoxHeight) + 4};
}

void UlvoSettingsTextInput::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintBox(p, boxRectIn(this), fade_->current(), UlvoContext::ulvo(this));
}

void UlvoSettingsTextInput::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    const QRectF box = boxRectIn(this);
    // In a widget of 284 by 32 the line edit gets 264 by 26 at (10, 3), inside the painted border.
    edit_->setGeometry(box.adjusted(kBoxInset, 1, -kBoxInset, -1).toRect());
}

bool UlvoSettingsTextInput::eventFilter(QObject *watched, QEvent *event)
{
    // Qt moves the focus before sending either event, so hasFocus() in refreshLook already gives
    // the new state. The event itself still goes on to the line edit.
    if (watched == edit_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        refreshLook();
    return QWidget::eventFilter(watched, event);
}

} // namespace morvex
