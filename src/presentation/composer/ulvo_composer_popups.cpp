/*
 * Draws the composer's two floating cards: a menu of three actions and a bar for a running voice
 * recording. Both widgets are larger than their visible card by a transparent margin that holds
 * the shadow, so layout, hit testing and outside placement must all allow for it. The menu maps
 * pointer positions to rows and calls the matching callback, while the bar hands its callbacks to
 * two child buttons and only animates the dot and the time itself.
 */
#include "presentation/composer/ulvo_composer_popups.h"

#include "presentation/composer/composer_rules.h"
#include "presentation/composer/ulvo_composer_controls.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>

namespace morvex {

namespace {
constexpr int kMenuPad = 6;
constexpr int kShadow = 10; // room for the card's shadow on each side
constexpr int kBarPad = 8;

// Shared look of both cards; only the blur differs. The shadow is more opaque in the dark theme,
// with alpha 110 against 40.
UlvoBoxDecoration cardDecoration(const UlvoColors &c, bool dark, qreal blur)
{
    UlvoBoxDecoration d;
    d.fill = c.panel;
    d.borderColor = c.border;
    d.borderWidth = 1;
    d.radius = 12;
    d.shadows = {UlvoShadow {QColor(0, 0, 0, dark ? 110 : 40), QPointF(0, 4), blur, 0}};
    return d;
}
} // namespace

// --- Plus menu ----------------------------------------------------------------------------------

ComposerPlusMenu::ComposerPlusMenu(std::function<void()> onVoice, std::function<void()> onImage,
                                   std::function<void()> onFile, QWidget *parent)
    : QWidget(parent), actions_ {std::move(onVoice), std::move(onImage), std::move(onFile)}
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    // Move events must arrive with no button held, or rows would not highlight under a hovering
    // pointer.
    setMouseTracking(true);
    resize(sizeHint());
}

QSize ComposerPlusMenu::sizeHint() const
{
    return QSize(kWidth + 2 * kShadow, 3 * kRowHeight + 2 * kMenuPad + 2 * kShadow);
}

QRect ComposerPlusMenu::rowRect(int row) const
{
    // Rows touch each other and sit 4 px inside the card on both sides. The first starts at y = 10
    // + 6 = 16, the next at 16 + kRowHeight.
    return QRect(kShadow + 4, kShadow + kMenuPad + row * kRowHeight, kWidth - 8, kRowHeight);
}

// Gives -1 for the padding and the shadow margin, which trigger ignores and the hover code treats
// as no row.
int ComposerPlusMenu::rowAt(const QPoint &p) const
{
    for (int i = 0; i < 3; ++i) {
        if (rowRect(i).contains(p))
            return i;
    }
    return -1;
}

void ComposerPlusMenu::trigger(int row)
{
    if (row >= 0 && row < 3 && actions_[row])
        actions_[row]();
}

void ComposerPlusMenu::mouseMoveEvent(QMouseEvent *e)
{
    const int row = rowAt(e->pos());
    // Repaints only when the pointer crosses into another row, not on every move.
    if (row != hovered_) {
        hovered_ = row;
        setCursor(row >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
}

void ComposerPlusMenu::leaveEvent(QEvent *)
{
    hovered_ = -1;
    update();
}

void ComposerPlusMenu::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton)
        trigger(rowAt(e->pos()));
}

void ComposerPlusMenu::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    const AppLocalizations &t = AppLocalizations::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    UlvoPaint::paintBox(p, QRectF(kShadow, kShadow, kWidth, height() - 2 * kShadow),
                        cardDecoration(c, UlvoContext::isDark(this), 16));
    const QString icons[3] = {QStringLiteral("mic"), QStringLiteral("image"),
                              QStringLiteral("paperclip")};
    const QString labels[3] = {t.composer_voiceMessage(), t.composer_image(), t.composer_file()};
    const TextStyle style = UlvoType::sansStyle({.color = c.text, .size = 13});
    for (int i = 0; i < 3; ++i) {
        const QRectF r = rowRect(i);
        if (i == hovered_) {
            p.setPen(Qt::NoPen);
            p.setBrush(c.hoverTint);
            p.drawRoundedRect(r, 8, 8);
        }
        // The icon spans 10 to 26 px from the row's left edge and the label starts at 36, leaving
        // a 10 px gap; the label ends 4 px before the row's right edge.
        UlvoIcons::paint(p, QRectF(r.left() + 10, r.center().y() - 8, 16, 16), icons[i], c.text, 2);
        const qreal lh = style.lineHeightPx();
        UlvoText::paint(p, QRectF(r.left() + 36, r.center().y() - lh / 2, r.width() - 40, lh),
                        labels[i], style);
    }
}

// --- Recording bar ------------------------------------------------------------------------------

ComposerRecordingBar::ComposerRecordingBar(std::function<void()> onSend,
                                           std::function<void()> onCancel, QWidget *parent)
    : QWidget(parent),
      cancel_(new UlvoComposerIconButton(QStringLiteral("x"),
                                         AppLocalizations::of(parent).composer_cancel(),
                                         std::move(onCancel), 32, 16, this)),
      send_(new UlvoSendButton(std::move(onSend), false, 32, this)), tick_(new QTimer(this)),
      dotPulse_(new QVariantAnimation(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    // A send button starts out disabled, so it has to be enabled before it can stop and send the
    // recording.
    send_->setSendEnabled(true);
    tick_->setInterval(1000);
    connect(tick_, &QTimer::timeout, this, [this] {
        // The time shown is a count of timer ticks since the bar was made, not a position read
        // from the recorder.
        ++seconds_;
        update();
    });
    tick_->start();
    dotPulse_->setDuration(1000);
    // Start and end values are equal so that the endless loop has no jump: the dot fades from 1.0
    // to 0.35 at half a second and back.
    dotPulse_->setStartValue(1.0);
    dotPulse_->setKeyValueAt(0.5, 0.35);
    dotPulse_->setEndValue(1.0);
    dotPulse_->setEasingCurve(Motion::easeInOut());
    dotPulse_->setLoopCount(-1);
    connect(dotPulse_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        dot_ = v.toReal();
        update();
    });
    // With reduced motion the pulse does not run and dot_ keeps its initial value, while the
    // seconds still count.
    if (!Motion::reduced())
        dotPulse_->start();
    // Must come before the send button is placed, which reads width(): 194 - 10 - 8 - 32 puts it
    // at x = 144.
    resize(sizeHint());
    cancel_->move(kShadow + kBarPad, kShadow + kBarPad);
    send_->move(width() - kShadow - kBarPad - 32, kShadow + kBarPad);
}

QString ComposerRecordingBar::elapsedText() const
{
    return elapsedLabel(seconds_);
}

void ComposerRecordingBar::setSecondsForTesting(int s)
{
    seconds_ = s;
    update();
}

QSize ComposerRecordingBar::sizeHint() const
{
    // Left to right: cancel button 32, gap 12, dot 10, gap 8, time 52, gap 12, send button 32.
    // With margins and padding this makes 194 by 68, and the offsets in paintEvent have to match
    // it.
    return QSize(2 * kShadow + 2 * kBarPad + 32 + 12 + 10 + 8 + 52 + 12 + 32,
                 2 * kShadow + 2 * kBarPad + 32);
}

void ComposerRecordingBar::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    UlvoPaint::paintBox(p, QRectF(rect()).adjusted(kShadow, kShadow, -kShadow, -kShadow),
                        cardDecoration(c, UlvoContext::isDark(this), 20));
    const qreal midY = height() / 2.0;
    // The dot starts at 10 + 8 + 32 + 12 = 62 and the time at 80. Its 60 px box ends at 140, just
    // before the send button at 144.
    qreal x = kShadow + kBarPad + 32 + 12;
    p.setPen(Qt::NoPen);
    QColor red(0xE5, 0x48, 0x4D);
    red.setAlphaF(dot_);
    p.setBrush(red);
    p.drawEllipse(QRectF(x, midY - 5, 10, 10));
    x += 18;
    const TextStyle mono = UlvoType::monoStyle(c.text, 13);
    const qreal lh = mono.lineHeightPx();
    UlvoText::paint(p, QRectF(x, midY - lh / 2, 60, lh), elapsedText(), mono.withColor(c.text));
}

} // namespace morvex
