/*
 * Draws three small widgets of the composer by hand: the send button, the typing line and the
 * context bar. Their setters store the state and ask for a repaint, and the paint methods work
 * from that state alone. The send button either paints itself or wraps an orb child that handles
 * its own taps, with both ways ending in click(). The typing line runs one animation for its fade
 * and another for its dots, and the context bar uses one rectangle for drawing, hovering and
 * clicking its cross.
 */
#include "presentation/composer/ulvo_composer_controls.h"

#include "domain/text_bounds.h"
#include "presentation/composer/composer_rules.h"
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"
#include "presentation/widgets/ulvo_controls.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QVariantAnimation>

namespace morvex {

// --- Send button --------------------------------------------------------------------------------

UlvoSendButton::UlvoSendButton(std::function<void()> onTap, bool orb, int size, QWidget *parent)
    : QWidget(parent), onTap_(std::move(onTap)), orb_(orb), size_(size)
{
    // Pressing the button must not take the keyboard focus from the text field.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(orb ? size + 2 * UlvoLimeOrb::glowMargin : size,
                 orb ? size + 2 * UlvoLimeOrb::glowMargin : size);
    rebuildOrb();
}

// Replaces the orb child, since its glyph is fixed when it is made. In plain mode it leaves
// orbWidget_ null. The constructor and setOrb both call it after setting orb_, so orb_ being true
// means that orbWidget_ exists.
void UlvoSendButton::rebuildOrb()
{
    if (orbWidget_) {
        delete orbWidget_;
        orbWidget_ = nullptr;
    }
    setCursor(enabled_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (!orb_)
        return;
    const QString glyph = isEdit_ ? QStringLiteral("check") : QStringLiteral("send");
    auto *icon = new UlvoOrbGlyph(glyph, size_ / 2.0, Qt::white, 2);
    orbWidget_ = new UlvoLimeOrb(size_, icon,
                                 enabled_ ? std::function<void()>([this] { click(); })
                                          : std::function<void()>(),
                                 enabled_, this);
    orbWidget_->setGeometry(rect());
    orbWidget_->show();
}

void UlvoSendButton::setSendEnabled(bool enabled)
{
    if (enabled_ == enabled)
        return;
    enabled_ = enabled;
    // Changes the existing orb in place and needs no null check because of the rule kept by
    // rebuildOrb. A disabled orb gets an empty callback.
    if (orb_) {
        orbWidget_->setOrbEnabled(enabled);
        orbWidget_->setOnTap(enabled ? std::function<void()>([this] { click(); })
                                     : std::function<void()>());
    }
    setCursor(enabled_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void UlvoSendButton::setEdit(bool isEdit)
{
    if (isEdit_ == isEdit)
        return;
    isEdit_ = isEdit;
    if (orb_)
        rebuildOrb();
    update();
}

void UlvoSendButton::setOrb(bool orb, int size)
{
    if (orb_ == orb && size_ == size)
        return;
    orb_ = orb;
    size_ = size;
    // The orb's glow reaches beyond its circle.
    const int side = orb ? size + 2 * UlvoLimeOrb::glowMargin : size;
    setFixedSize(side, side);
    rebuildOrb();
    update();
}

// The common end of a tap on the orb and of a mouse release in plain mode. The enabled state is
// checked here because the plain button still receives releases while it is disabled.
void UlvoSendButton::click()
{
    if (enabled_ && onTap_)
        onTap_();
}

void UlvoSendButton::resizeEvent(QResizeEvent *)
{
    if (orbWidget_)
        orbWidget_->setGeometry(rect());
}

// Left empty on purpose of event handling: the default handler would ignore the press and pass it
// on to the parent.
void UlvoSendButton::mousePressEvent(QMouseEvent *) { }

void UlvoSendButton::mouseReleaseEvent(QMouseEvent *e)
{
    // Only a release inside the button counts, so a press can be called off by dragging away. In
    // orb mode the child reports the tap.
    if (!orb_ && e->button() == Qt::LeftButton && rect().contains(e->pos()))
        click();
}

void UlvoSendButton::paintEvent(QPaintEvent *)
{
    if (orb_)
        return;
    const UlvoColors &c = UlvoContext::ulvo(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(enabled_ ? 1.0 : 0.35);
    p.setPen(Qt::NoPen);
    p.setBrush(c.accent);
    p.drawRoundedRect(QRectF(rect()), 6, 6);
    const QString glyph = isEdit_ ? QStringLiteral("check") : QStringLiteral("send");
    // The 16 pixel glyph is centred and then shifted by its own nudge. In a button of 32 it starts
    // at 8 plus the nudge on each axis.
    const QPointF nudge = UlvoOrbGlyph::nudge(glyph, 16);
    UlvoIcons::paint(
        p, QRectF((width() - 16) / 2.0 + nudge.x(), (height() - 16) / 2.0 + nudge.y(), 16, 16),
        glyph, Qt::white, 2);
}

// --- Typing line --------------------------------------------------------------------------------

UlvoComposerTyping::UlvoComposerTyping(QWidget *parent)
    : QWidget(parent), fade_(new QVariantAnimation(this)), dots_(new QVariantAnimation(this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    fade_->setEasingCurve(Motion::linear());
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        opacity_ = v.toReal();
        update();
    });
    dots_->setStartValue(0.0);
    dots_->setEndValue(1.0);
    dots_->setDuration(1200);
    // Loops until stopped; setLabel stops it when the label goes, so no timer runs behind an empty
    // line.
    dots_->setLoopCount(-1);
    connect(dots_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        t_ = v.toReal();
        update();
    });
}

bool UlvoComposerTyping::dotsRunning() const
{
    return dots_->state() == QAbstractAnimation::Running;
}

void UlvoComposerTyping::setLabel(const std::optional<QString> &label)
{
    // Compares the converted text, which is what label_ holds, so the same label set again does
    // not restart the fade.
    if (label_ == (label ? std::optional<QString>(inertBidiText(*label)) : std::nullopt))
        return;
    label_ = label ? std::optional<QString>(inertBidiText(*label)) : std::nullopt;
    // Kept after the label is gone, so that paintEvent still has a text to draw while the line
    // fades out.
    if (label_)
        shownText_ = *label_;
    const qreal target = label ? 1.0 : 0.0;
    fade_->stop();
    const int ms = Motion::duration(150);
    if (ms == 0) {
        opacity_ = target;
    } else {
        fade_->setDuration(ms);
        // Starts from the opacity reached so far. A label removed at 0.4 fades from 0.4 to 0
        // without first jumping to 1. A duration of 0 skips the animation and sets the target at
        // once.
        fade_->setStartValue(opacity_);
        fade_->setEndValue(target);
        fade_->start();
    }
    if (label && !dotsRunning() && !Motion::reduced()) {
        dots_->start();
    } else if (!label && dotsRunning()) {
        dots_->stop();
        t_ = 0;
    }
    update();
}

void UlvoComposerTyping::paintEvent(QPaintEvent *)
{
    if (opacity_ <= 0)
        return;
    const UlvoColors &c = UlvoContext::ulvo(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(opacity_);
    const TextStyle style = UlvoType::sansStyle({.color = c.textMuted, .size = 11});
    const QString text = label_.value_or(shownText_);
    // The 20 pixels kept free hold the dots: they start at w + 4, w + 9 and w + 14 and are 3 wide,
    // so the last one ends at w + 17.
    const qreal w = std::min<qreal>(UlvoText::lineWidth(text, style), width() - 20);
    const QString elided = QFontMetricsF(style.font()).elidedText(text, Qt::ElideRight, w + 1);
    const qreal lh = style.lineHeightPx();
    const qreal top = (height() - lh) / 2;
    UlvoText::paint(p, QRectF(0, top, w + 2, lh), elided, style);
    p.setPen(Qt::NoPen);
    p.setBrush(c.textMuted);
    const qreal baseY = top + lh * 0.62;
    for (int i = 0; i < 3; ++i) {
        const qreal lift = typingDotLift(t_, i);
        // A lift of 0 centres the dot on baseY and a lift of 1 raises it by 3 pixels.
        p.drawEllipse(QRectF(w + 4 + i * 5, baseY - 3 * lift - 1.5, 3, 3));
    }
}

// --- Context bar --------------------------------------------------------------------------------

namespace {
TextStyle barStyle(const QColor &color)
{
    return UlvoType::sansStyle({.color = color, .size = 12});
}
} // namespace

UlvoContextBar::UlvoContextBar(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_TranslucentBackground);
    // The height is fixed to the size hint, so setContent has to call updateGeometry when the
    // preview comes or goes.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void UlvoContextBar::setContent(const QString &label, const QString &preview,
                                std::function<void()> onClose)
{
    // The quoted message is drawn on one line: a long body is not measured whole.
    label_ = inertBidiText(label);
    preview_ = inertBidiText(boundedText(preview, kContextPreviewMax));
    onClose_ = std::move(onClose);
    updateGeometry();
    update();
}

// One line without a preview, two with one, plus 12 for the space above and below. At a line
// height of 16 that gives 28 or 44. The colour passed to barStyle does not affect the measure.
QSize UlvoContextBar::sizeHint() const
{
    const TextStyle s = barStyle(Qt::black);
    const qreal lines = preview_.isEmpty() ? 1 : 2;
    return QSize(240, int(std::ceil(lines * s.lineHeightPx())) + 12);
}

QString UlvoContextBar::shownPreview() const
{
    if (preview_.isEmpty())
        return {};
    // The same width that paintEvent gives the text: at a bar width of 300 both come to 250. The
    // two sums must be changed together.
    const qreal w = std::max<qreal>(0, width() - 12 - 8 - 24 - 6);
    // An ellipsis is added when the message has further lines, even if the first one fits, so the
    // reader can tell that there is more.
    return QFontMetricsF(barStyle(Qt::black).font())
        .elidedText(firstLine(preview_) +
                        (preview_.contains(u'\n') ? QStringLiteral("…") : QString()),
                    Qt::ElideRight, w);
}

// In a bar of 300 by 44 this is the 24 pixel square at 270, 10. The cross is drawn 4 pixels inside
// it, so the clickable area is larger than the sign.
QRectF UlvoContextBar::closeRect() const
{
    return QRectF(width() - 6 - 24, (height() - 24) / 2.0, 24, 24);
}

void UlvoContextBar::clickClose()
{
    if (onClose_)
        onClose_();
}

// Arrives without a pressed button because mouse tracking is on. Cursor and repaint are touched
// only when the pointer crosses the edge of the cross.
void UlvoContextBar::mouseMoveEvent(QMouseEvent *e)
{
    const bool over = closeRect().contains(e->position());
    if (over != closeHovered_) {
        closeHovered_ = over;
        setCursor(over ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
}

void UlvoContextBar::leaveEvent(QEvent *)
{
    closeHovered_ = false;
    update();
}

void UlvoContextBar::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton && closeRect().contains(e->position()))
        clickClose();
}

void UlvoContextBar::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    QPainterPath clip;
    clip.addRoundedRect(box, 8, 8);
    // The clip rounds the corners of the fill and of the accent stripe alike, and is lifted before
    // the text is drawn.
    p.setClipPath(clip);
    p.fillRect(box, c.surfaceLow);
    p.fillRect(QRectF(0, 0, 2, height()), c.accent);
    p.setClipping(false);

    const TextStyle labelStyle = barStyle(c.accent);
    const TextStyle previewStyle = barStyle(c.textSecondary);
    const qreal textX = 12;
    const qreal textW = std::max<qreal>(0, closeRect().left() - 8 - textX);
    const qreal lh = labelStyle.lineHeightPx();
    const qreal lines = preview_.isEmpty() ? 1 : 2;
    // Centres the one or two lines as a block. At a height of 44 and a line height of 16, two
    // lines start at 6 and 22.
    qreal y = (height() - lines * lh) / 2;
    const QFontMetricsF fm(labelStyle.font());
    UlvoText::paint(p, QRectF(textX, y, textW + 1, lh),
                    fm.elidedText(label_, Qt::ElideRight, textW), labelStyle);
    if (!preview_.isEmpty()) {
        y += lh;
        UlvoText::paint(p, QRectF(textX, y, textW + 1, lh), shownPreview(), previewStyle);
    }
    const QRectF close = closeRect();
    if (closeHovered_) {
        p.setPen(Qt::NoPen);
        p.setBrush(c.rowHover);
        p.drawRoundedRect(close, 6, 6);
    }
    UlvoIcons::paint(p, close.adjusted(4, 4, -4, -4), QStringLiteral("x"), c.textSecondary, 2);
}

} // namespace morvex
