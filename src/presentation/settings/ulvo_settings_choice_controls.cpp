#include "presentation/settings/ulvo_settings_choice_controls.h"
#include "presentation/settings/settings_control_style.h"

// The choice and layout controls of the options window: tick, check box, radio, the rows and
// fields that place controls, the group box and the faded wrapper.

#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"

#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace morvex {

// --- Tick --------------------------------------------------------------------------------------

UlvoSettingsTick::UlvoSettingsTick(bool value, std::function<void(bool)> onChanged, bool enabled,
                                   QWidget *parent)
    : QWidget(parent), value_(value), onChanged_(std::move(onChanged)), enabled_(enabled)
{
    setFixedSize(14, 14);
}

void UlvoSettingsTick::setValue(bool value)
{
    if (value_ != value) {
        value_ = value;
        update();
    }
}

void UlvoSettingsTick::setTickEnabled(bool enabled)
{
    if (enabled_ != enabled) {
        enabled_ = enabled;
        update();
    }
}

void UlvoSettingsTick::paintTick(QPainter &p, const QRectF &box, const UlvoColors &c, bool value,
                                 bool enabled)
{
    p.setRenderHint(QPainter::Antialiasing);
    UlvoBoxDecoration d;
    d.fill = enabled ? c.fieldFill : c.settingsFieldFill;
    d.borderColor = enabled ? c.fieldBorder : c.settingsFieldBorder;
    d.borderWidth = 1;
    d.radius = 4;
    UlvoPaint::paintBox(p, box, d);
    if (value) {
        const QRectF mark(box.center().x() - 5, box.center().y() - 5, 10, 10);
        UlvoIcons::paint(p, mark, QStringLiteral("check"), c.accent, 3);
    }
}

void UlvoSettingsTick::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintTick(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), UlvoContext::ulvo(this), value_,
              enabled_);
}

void UlvoSettingsTick::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton && enabled_ && onChanged_ &&
        rect().contains(e->position().toPoint())) {
        auto cb = onChanged_;
        cb(!value_);
    }
}

// --- Check -------------------------------------------------------------------------------------

namespace {
constexpr int kCheckPad = 8;
constexpr int kMarkGap = 8;
constexpr int kMark = 14;

TextStyle rowLabelStyle(const QWidget *w)
{
    return settingsSans(12).withColor(UlvoContext::ulvo(w).text);
}

int rowHeightFor(const QWidget *w, const QString &label, int width)
{
    const qreal textW = std::max(1, width - kMark - kMarkGap);
    const qreal h = std::max<qreal>(kMark, UlvoText::paragraphHeight(label, rowLabelStyle(w), textW));
    return int(std::ceil(h)) + 2 * kCheckPad;
}

void paintRowLabel(QPainter &p, const QWidget *w, const QString &label)
{
    const qreal textW = w->width() - kMark - kMarkGap;
    const TextStyle s = rowLabelStyle(w);
    const qreal h = UlvoText::paragraphHeight(label, s, textW);
    const qreal top = std::max<qreal>(kCheckPad, (w->height() - h) / 2.0);
    UlvoText::paint(p, QRectF(kMark + kMarkGap, top, textW, h), label, s);
}

QRectF markRect(const QWidget *w)
{
    return QRectF(0.5, (w->height() - kMark) / 2.0 + 0.5, kMark - 1, kMark - 1);
}

void paintFocus(QPainter &p, const QWidget *w)
{
    if (!w->hasFocus())
        return;
    UlvoShadow ring = settingsFocusRing(UlvoContext::ulvo(w));
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ring.color, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(w->rect()).adjusted(1, 1, -1, -1), 4, 4);
}
} // namespace

UlvoSettingsCheck::UlvoSettingsCheck(const QString &label, bool value,
                                     std::function<void(bool)> onChanged, bool enabled,
                                     QWidget *parent)
    : QWidget(parent), label_(label), value_(value), onChanged_(std::move(onChanged)),
      enabled_(enabled)
{
    QSizePolicy sp(QSizePolicy::Expanding, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
    setFocusPolicy(settingsFocusFor(enabled_));
    setCursor(enabled_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void UlvoSettingsCheck::setValue(bool value)
{
    if (value_ != value) {
        value_ = value;
        update();
    }
}

void UlvoSettingsCheck::setCheckEnabled(bool enabled)
{
    if (enabled_ == enabled)
        return;
    enabled_ = enabled;
    setFocusPolicy(settingsFocusFor(enabled));
    if (!enabled && hasFocus())
        clearFocus();
    setCursor(enabled_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void UlvoSettingsCheck::setLabel(const QString &label)
{
    if (label_ != label) {
        label_ = label;
        updateGeometry();
        update();
    }
}

int UlvoSettingsCheck::heightForWidth(int width) const
{
    return rowHeightFor(this, label_, width);
}

QSize UlvoSettingsCheck::sizeHint() const
{
    const int w = kMark + kMarkGap + int(std::ceil(UlvoText::lineWidth(label_, rowLabelStyle(this))));
    return {w, heightForWidth(w)};
}

void UlvoSettingsCheck::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    UlvoSettingsTick::paintTick(p, markRect(this), UlvoContext::ulvo(this), value_, enabled_);
    paintRowLabel(p, this, label_);
    paintFocus(p, this);
}

void UlvoSettingsCheck::toggle()
{
    if (enabled_ && onChanged_) {
        auto cb = onChanged_;
        cb(!value_);
    }
}

void UlvoSettingsCheck::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        toggle();
}

void UlvoSettingsCheck::keyPressEvent(QKeyEvent *e)
{
    if (isSettingsActivateKey(e)) {
        toggle();
        return;
    }
    QWidget::keyPressEvent(e);
}

// --- Radio -------------------------------------------------------------------------------------

UlvoSettingsRadio::UlvoSettingsRadio(const QString &label, const QString &groupValue,
                                     const QString &value,
                                     std::function<void(const QString &)> onChanged,
                                     QWidget *parent)
    : QWidget(parent), label_(label), groupValue_(groupValue), value_(value),
      onChanged_(std::move(onChanged))
{
    QSizePolicy sp(QSizePolicy::Expanding, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void UlvoSettingsRadio::setGroupValue(const QString &groupValue)
{
    if (groupValue_ != groupValue) {
        groupValue_ = groupValue;
        update();
    }
}

QRect UlvoSettingsRadio::buttonRect() const
{
    return markRect(this).toAlignedRect();
}

int UlvoSettingsRadio::heightForWidth(int width) const
{
    // The radio row has no padding of its own; the column spaces the radios.
    return rowHeightFor(this, label_, width) - 2 * kCheckPad + 4;
}

QSize UlvoSettingsRadio::sizeHint() const
{
    const int w = kMark + kMarkGap + int(std::ceil(UlvoText::lineWidth(label_, rowLabelStyle(this))));
    return {w, heightForWidth(w)};
}

void UlvoSettingsRadio::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const UlvoColors &c = UlvoContext::ulvo(this);
    // The standard radio scaled by 14/18: an outer ring and, when selected, a dot.
    const QRectF b = markRect(this);
    const QColor ringColor = selected() ? c.accent : c.textSecondary;
    p.setPen(QPen(ringColor, 2 * 14.0 / 18.0));
    p.setBrush(Qt::NoBrush);
    const qreal r = 10 * 14.0 / 18.0 / 2 + 3.5 * 14.0 / 18.0;
    p.drawEllipse(b.center(), r, r);
    if (selected()) {
        p.setPen(Qt::NoPen);
        p.setBrush(c.accent);
        const qreal dot = 4.5 * 14.0 / 18.0;
        p.drawEllipse(b.center(), dot, dot);
    }
    const qreal textW = width() - kMark - kMarkGap;
    const TextStyle s = rowLabelStyle(this);
    const qreal h = UlvoText::paragraphHeight(label_, s, textW);
    UlvoText::paint(p, QRectF(kMark + kMarkGap, (height() - h) / 2.0, textW, h), label_, s);
    paintFocus(p, this);
}

void UlvoSettingsRadio::mouseReleaseEvent(QMouseEvent *e)
{
    const QPoint pos = e->position().toPoint();
    if (e->button() != Qt::LeftButton || !rect().contains(pos) || !onChanged_)
        return;
    // The button itself reports only a change; the rest of the row reports always.
    if (buttonRect().adjusted(-2, -2, 2, 2).contains(pos) && selected())
        return;
    auto cb = onChanged_;
    cb(value_);
}

void UlvoSettingsRadio::keyPressEvent(QKeyEvent *e)
{
    if (isSettingsActivateKey(e) && onChanged_) {
        auto cb = onChanged_;
        cb(value_);
        return;
    }
    QWidget::keyPressEvent(e);
}

UlvoSettingsRadioRow::UlvoSettingsRadioRow(const QList<UlvoSettingsRadio *> &children,
                                           QWidget *parent)
    : QWidget(parent)
{
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 12);
    col->setSpacing(6);
    for (UlvoSettingsRadio *r : children)
        col->addWidget(r);
}

// --- Flow row ----------------------------------------------------------------------------------

SettingsFlowLayout::SettingsFlowLayout(int boxWidth, int spacing, QWidget *parent)
    : QLayout(parent), boxWidth_(boxWidth), spacing_(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

SettingsFlowLayout::~SettingsFlowLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void SettingsFlowLayout::addItem(QLayoutItem *item)
{
    items_.append(item);
}

QLayoutItem *SettingsFlowLayout::takeAt(int i)
{
    return i >= 0 && i < items_.size() ? items_.takeAt(i) : nullptr;
}

int SettingsFlowLayout::heightForWidth(int width) const
{
    return place(QRect(0, 0, width, 0), false);
}

QSize SettingsFlowLayout::sizeHint() const
{
    const int n = int(items_.size());
    const int w = n * boxWidth_ + std::max(0, n - 1) * spacing_;
    return {w, heightForWidth(w)};
}

QSize SettingsFlowLayout::minimumSize() const
{
    // One line at the smallest: the real height comes from heightForWidth.
    int h = 0;
    for (QLayoutItem *item : items_)
        h = std::max(h, item->minimumSize().height());
    return {std::min(boxWidth_, 120), h};
}

void SettingsFlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    place(rect, true);
}

int SettingsFlowLayout::place(const QRect &rect, bool apply) const
{
    int x = rect.x(), y = rect.y(), lineH = 0;
    for (QLayoutItem *item : items_) {
        const int w = std::min(boxWidth_, rect.width());
        if (x > rect.x() && x + w > rect.right() + 1) {
            x = rect.x();
            y += lineH;
            lineH = 0;
        }
        const int h = item->hasHeightForWidth() ? item->heightForWidth(w) : item->sizeHint().height();
        if (apply)
            item->setGeometry(QRect(x, y, w, h));
        x += w + spacing_;
        lineH = std::max(lineH, h);
    }
    return y + lineH - rect.y();
}

UlvoSettingsRow::UlvoSettingsRow(const QList<QWidget *> &children, QWidget *parent)
    : QWidget(parent)
{
    auto *flow = new SettingsFlowLayout(200, 10, this);
    for (QWidget *c : children)
        flow->addWidget(c);
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
}

// --- Field -------------------------------------------------------------------------------------

UlvoSettingsField::UlvoSettingsField(const QString &label, QWidget *child, QWidget *parent)
    : QWidget(parent), label_(new SettingsText(label, SettingsText::Role::FieldLabel, this)),
      child_(child)
{
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 10);
    col->setSpacing(4);
    col->addWidget(label_);
    col->addWidget(child_);
}

// --- Group box ---------------------------------------------------------------------------------

namespace {
constexpr int kFrameTop = 8;
constexpr int kBoxAfter = 12;
} // namespace

UlvoSettingsGroupBox::Look UlvoSettingsGroupBox::lookFor(const UlvoColors &c, bool destructive)
{
    if (destructive) {
        return {compositeOver(withAlpha(c.danger, 0.05), c.panel),
                compositeOver(withAlpha(c.danger, 0.28), c.border), c.danger};
    }
    return {compositeOver(withAlpha(c.panel, 0.7), c.sectionTop), c.border, c.heading};
}

UlvoSettingsGroupBox::UlvoSettingsGroupBox(const QString &title, QWidget *child, bool enabled,
                                           bool destructive, QWidget *parent)
    : QWidget(parent), title_(title), content_(new QWidget(this)), enabled_(!enabled),
      destructive_(destructive)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, kFrameTop, 0, kBoxAfter);
    outer->setSpacing(0);
    auto *inner = new QVBoxLayout(content_);
    inner->setContentsMargins(12, 10 + 6, 12, 10);
    inner->setSpacing(0);
    if (child)
        inner->addWidget(child);
    outer->addWidget(content_);
    setBoxEnabled(enabled);
}

void UlvoSettingsGroupBox::setBoxEnabled(bool enabled)
{
    if (enabled_ == enabled)
        return;
    enabled_ = enabled;
    content_->setEnabled(enabled);
    if (enabled) {
        setGraphicsEffect(nullptr);
    } else {
        auto *fx = new QGraphicsOpacityEffect(this);
        fx->setOpacity(0.65);
        setGraphicsEffect(fx);
    }
    update();
}

void UlvoSettingsGroupBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Look look = lookFor(UlvoContext::ulvo(this), destructive_);
    const QRectF frame = QRectF(0, kFrameTop, width(), height() - kFrameTop - kBoxAfter)
                             .adjusted(0.5, 0.5, -0.5, -0.5);
    UlvoBoxDecoration d;
    d.fill = look.fill;
    d.borderColor = look.border;
    d.borderWidth = 1;
    d.radius = 8;
    UlvoPaint::paintBox(p, frame, d);
    SansArgs a;
    a.size = 11;
    a.weight = 700;
    a.letterSpacing = 0.22;
    a.height = 1.0;
    const TextStyle s = UlvoType::sansStyle(a).withColor(look.title);
    const qreal tw = std::min<qreal>(UlvoText::lineWidth(title_, s) + 1, width() - 36 - 12);
    // The title and a block on each side are backed by the fill, breaking the frame's top line.
    p.fillRect(QRectF(18 - 6, kFrameTop - 5.5, tw + 12, 11), look.fill);
    UlvoText::paint(p, QRectF(18, kFrameTop - 5.5, tw, 11), title_, s);
}

// --- Faded controls ----------------------------------------------------------------------------

QWidget *settingsInert(QWidget *child)
{
    auto *wrap = new QWidget;
    wrap->setObjectName(QStringLiteral("settingsInert"));
    auto *col = new QVBoxLayout(wrap);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(child);
    // Disabled, the subtree takes no pointer input and Tab passes it by; the controls paint
    // their own enabled looks, so only the opacity shows.
    wrap->setEnabled(false);
    auto *fx = new QGraphicsOpacityEffect(wrap);
    fx->setOpacity(0.55);
    wrap->setGraphicsEffect(fx);
    return wrap;
}

bool settingsIsInert(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (w->objectName() == QLatin1String("settingsInert"))
            return true;
    }
    return false;
}

} // namespace morvex
