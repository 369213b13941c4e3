/*
 * Works out what a status place says, shows its icons and explains them on demand.
 * xStatusInlineFor turns the picture, birthday flag and texts into one record, and
 * ulvoXStatusInline wraps icons built from it in a UlvoStatusHint. A process-wide touch flag then
 * picks the path: hover events arm a timer whose timeout shows the tooltip, or a left-button
 * release opens a popup card placed by statusHintCardRect. The flag is read at every event, so
 * changing it also affects hints that already exist.
 */
#include "presentation/chat/chrome/ulvo_status_hint.h"

#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"
#include "presentation/widgets/status_pictures.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QToolTip>

#include <algorithm>

namespace morvex {

namespace {

// The static lives inside the function and is shared by every hint; it starts as false, the
// desktop behaviour.
bool &touchFlag()
{
    static bool touch = false;
    return touch;
}

QString trimmedOf(const std::optional<QString> &s)
{
    return s ? s->trimmed() : QString();
}

TextStyle headlineStyle(const UlvoColors &c)
{
    return UlvoType::sansStyle({.color = c.text, .size = 13, .weight = 600});
}

TextStyle detailStyle(const UlvoColors &c)
{
    return UlvoType::sansStyle({.color = c.textSecondary, .height = 1.35, .size = 12});
}

// The touch card: a 240 px panel with the headline and, below it, the detail.
class StatusHintCard : public QFrame {
public:
    // Transparent room around the box in which its shadow is painted; the bottom is deepest
    // because the shadow is shifted 4 px down. The window is therefore 268 px wide for a 240 px
    // box, and showUlvoStatusHint has to subtract the left and top margins when it places the
    // card.
    static constexpr QMarginsF kShadow {14, 10, 14, 18};

    StatusHintCard(const QString &headline, const QString &detail, QWidget *parent)
        : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
          headline_(headline), detail_(detail)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        // The card deletes itself when the popup closes, so a pointer to it must not be used after
        // that.
        setAttribute(Qt::WA_DeleteOnClose);
        setAccessibleName(AppLocalizations::of(this).statusHintDismiss());
        const QSizeF box(UlvoStatusHint::kCardWidth, cardHeight());
        resize(QSizeF(box.width() + kShadow.left() + kShadow.right(),
                      box.height() + kShadow.top() + kShadow.bottom())
                   .toSize());
    }

    // Sums 10 px of padding above and below, the wrapped headline and, only with a detail, a 4 px
    // gap plus the detail. A 16 px headline and a 17 px detail give 10 + 16 + 4 + 17 + 10 = 57.
    // The paddings, the gap and the 216 px text width must match paintEvent, or the text no longer
    // fits the box.
    qreal cardHeight() const
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        const qreal inner = UlvoStatusHint::kCardWidth - 24;
        qreal h = 10 + UlvoText::paragraphHeight(headline_, headlineStyle(c), inner);
        if (!detail_.isEmpty())
            h += 4 + UlvoText::paragraphHeight(detail_, detailStyle(c), inner);
        return h + 10;
    }

    QRectF boxRect() const
    {
        return QRectF(kShadow.left(), kShadow.top(), UlvoStatusHint::kCardWidth, cardHeight());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPainter p(this);
        const QRectF box = boxRect();
        UlvoPaint::paintBox(
            p, box,
            {c.panel, c.border, 1, 10, {{QColor::fromRgbF(0, 0, 0, 0.54), QPointF(0, 4), 8, 0}}});
        const QRectF inner = box.adjusted(12, 10, -12, -10);
        const qreal h = UlvoText::paint(p, inner, headline_, headlineStyle(c));
        if (!detail_.isEmpty())
            UlvoText::paint(p, inner.adjusted(0, h + 4, 0, 0), detail_, detailStyle(c));
    }

private:
    QString headline_;
    QString detail_;
};

} // namespace

XStatusInline xStatusInlineFor(const std::optional<XStatusAsset> &picture, bool birthday,
                               const std::optional<QString> &statusText,
                               const std::optional<QString> &description,
                               const AppLocalizations &texts)
{
    XStatusInline x;
    // A status text or description alone does not make a place: without a picture or birthday the
    // defaults stay, with empty set to true.
    if (!picture && !birthday)
        return x;
    x.empty = false;
    x.birthday = birthday;
    if (picture)
        x.picturePath = picture->assetPath();
    const std::optional<QString> label =
        picture ? std::optional<QString>(xStatusLabel(texts, picture->id)) : std::nullopt;
    // The title falls back in order: trimmed status text, the picture's label, then the birthday
    // text or, without a birthday, the generic one. A status text of blanks counts as missing.
    QString title = trimmedOf(statusText);
    if (title.isEmpty()) {
        if (label && !label->isEmpty())
            title = *label;
        else
            title = birthday ? texts.statusHintBirthday() : texts.xStatusFallback();
    }
    x.hint.title = title;
    x.hint.message = xStatusHoverText(label, birthday, texts.statusHintBirthday(), statusText,
                                      description, texts.xStatusFallback());
    const QString detail = trimmedOf(description);
    // A detail equal to the title would show the same words twice in the card, so it is dropped:
    // "Busy" with the description " Busy " has no detail.
    if (!detail.isEmpty() && detail != title)
        x.hint.detail = detail;
    return x;
}

QRectF statusHintCardRect(const QRectF &anchor, const QSizeF &screen, qreal bottomInset,
                          qreal cardHeight)
{
    const qreal w = UlvoStatusHint::kCardWidth;
    const qreal maxLeft = screen.width() - w - 8;
    // std::clamp requires the lower bound not to exceed the upper one, which fails on screens
    // narrower than 256 px; those use 8. On a 400 px screen maxLeft is 152, so an anchor at 300
    // gets its card at 152.
    const qreal left = maxLeft >= 8 ? std::clamp(anchor.left(), 8.0, maxLeft) : 8.0;
    const qreal below = anchor.top() + anchor.height() + 6;
    // The choice of side uses the fixed 88 px, not cardHeight. On an 800 px screen without inset,
    // an anchor at 690 that is 16 high gives below = 712; 712 + 88 is not less than 800, so a 60
    // px card goes above, at 690 - 6 - 60 = 624.
    if (below + 88 < screen.height() - bottomInset)
        return QRectF(left, below, w, cardHeight);
    return QRectF(left, anchor.top() - 6 - cardHeight, w, cardHeight);
}

// --- The hint ----------------------------------------------------------------------------------

UlvoStatusHint::UlvoStatusHint(const StatusHintText &text, QWidget *child, QWidget *parent)
    : QWidget(parent), text_(text), child_(child), tooltipTimer_(new QTimer(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    // Qt sends the hover events that event() relies on only to widgets with this attribute.
    setAttribute(Qt::WA_Hover);
    tooltipTimer_->setSingleShot(true);
    tooltipTimer_->setInterval(kTooltipDelayMs);
    connect(tooltipTimer_, &QTimer::timeout, this, &UlvoStatusHint::showTooltip);
    if (child_) {
        child_->setParent(this);
        child_->installEventFilter(this);
        // setParent hides a widget, so the child has to be shown again.
        child_->show();
    }
}

UlvoStatusHint::~UlvoStatusHint() = default;

void UlvoStatusHint::setText(const StatusHintText &text)
{
    // Used from the next tooltip or card on; one that is already open keeps its old text.
    text_ = text;
}

void UlvoStatusHint::setTouchPlatform(bool touch)
{
    touchFlag() = touch;
}

bool UlvoStatusHint::touchPlatform()
{
    return touchFlag();
}

QSize UlvoStatusHint::sizeHint() const
{
    return child_ ? child_->sizeHint() : QSize(0, 0);
}

void UlvoStatusHint::resizeEvent(QResizeEvent *)
{
    if (child_)
        child_->setGeometry(rect());
}

void UlvoStatusHint::armTooltip()
{
    // Starting a running timer restarts it, so each hover move begins the 350 ms anew.
    if (!touchPlatform() && !text_.message.isEmpty())
        tooltipTimer_->start();
}

void UlvoStatusHint::showTooltip()
{
    // The pointer is checked again when the timer fires. The child fills the hint, so a pointer
    // over the child counts as well.
    if (!underMouse() && !(child_ && child_->underMouse()))
        return;
    QToolTip::showText(QCursor::pos(), text_.message, this, rect());
}

bool UlvoStatusHint::event(QEvent *e)
{
    switch (e->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
        // The tooltip shows once the pointer has rested.
        armTooltip();
        break;
    case QEvent::HoverLeave:
        tooltipTimer_->stop();
        QToolTip::hideText();
        break;
    case QEvent::ToolTip:
        // Qt's own wake-up delay is longer; ours is the 350 ms timer.
        return true;
    default:
        break;
    }
    return QWidget::event(e);
}

bool UlvoStatusHint::eventFilter(QObject *watched, QEvent *event)
{
    // The child covers the hint and receives the release first, so a tap is caught here and handed
    // on. After a press the child also gets releases outside its area; the rect test keeps those
    // from opening the card.
    if (watched == child_ && touchPlatform() && event->type() == QEvent::MouseButtonRelease) {
        auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() == Qt::LeftButton && child_->rect().contains(me->position().toPoint())) {
            mouseReleaseEvent(me);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void UlvoStatusHint::mouseReleaseEvent(QMouseEvent *e)
{
    if (!touchPlatform() || e->button() != Qt::LeftButton)
        return;
    const QString headline = text_.title.trimmed().isEmpty() ? text_.message : text_.title;
    // The hint itself is the anchor, so the card lines up with the whole place.
    showUlvoStatusHint(this, text_.detail, headline);
}

QFrame *showUlvoStatusHint(QWidget *anchor, const std::optional<QString> &detail,
                           const QString &headline)
{
    // Callers must expect null here: an anchor without a size gives no card.
    if (!anchor || anchor->width() <= 0 || anchor->height() <= 0)
        return nullptr;
    const QString d = detail ? detail->trimmed() : QString();
    // The window owns the card until it closes, so the card also goes away if the window is
    // destroyed first.
    auto *card = new StatusHintCard(headline, d, anchor->window());
    const QPoint topLeft = anchor->mapToGlobal(QPoint(0, 0));
    const QRectF screenRect = anchor->screen() ? QRectF(anchor->screen()->geometry())
                                               : QRectF(anchor->window()->geometry());
    // statusHintCardRect assumes a screen that starts at 0, 0, so the screen's origin is taken off
    // here and added back below. On a screen starting at x = 1920, an anchor at 2000 becomes 80,
    // and the card window lands at 1920 + 80 - 14 = 1986.
    const QRectF anchorRect(QPointF(topLeft) - screenRect.topLeft(), QSizeF(anchor->size()));
    const QRectF place = statusHintCardRect(anchorRect, screenRect.size(), 0, card->cardHeight());
    const QPointF origin = screenRect.topLeft() + place.topLeft() -
        QPointF(StatusHintCard::kShadow.left(), StatusHintCard::kShadow.top());
    card->move(origin.toPoint());
    card->show();
    return card;
}

// --- Inline icons ------------------------------------------------------------------------------

namespace {

class XStatusIcons : public QWidget {
public:
    XStatusIcons(const QString &picture, bool birthday, QWidget *parent)
        : QWidget(parent), picture_(picture), birthday_(birthday)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setFixedSize(sizeHint());
    }

    QSize sizeHint() const override
    {
        // Each icon takes 16 px, with 2 px at the sides and 4 px above and below: 20 x 24 for one
        // icon, 36 x 24 for both. paintEvent uses the same offsets.
        const int n = (picture_.isEmpty() ? 0 : 1) + (birthday_ ? 1 : 0);
        return QSize(2 + n * 16 + 2, 4 + 16 + 4);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const qreal dpr = devicePixelRatioF();
        int x = 2;
        auto draw = [&](const QString &path) {
            const QPixmap pm = statusPicture(path, 16, dpr);
            if (!pm.isNull())
                p.drawPixmap(QRect(x, 4, 16, 16), pm);
            // Advances even when the picture did not load, so the next icon keeps the place
            // sizeHint reserved for it.
            x += 16;
        };
        if (!picture_.isEmpty())
            draw(picture_);
        if (birthday_)
            draw(QStringLiteral("assets/statuses/xstatuses/brth_bl.png"));
    }

private:
    QString picture_;
    bool birthday_;
};

} // namespace

QWidget *ulvoXStatusInline(const std::optional<XStatusAsset> &picture, bool birthday,
                           const std::optional<QString> &statusText, QWidget *context,
                           const std::optional<QString> &description, QWidget *parent)
{
    const XStatusInline x =
        xStatusInlineFor(picture, birthday, statusText, description, AppLocalizations::of(context));
    if (x.empty) {
        // The caller gets a widget in this case too, one of zero size, and needs no null check.
        auto *none = new QWidget(parent);
        none->setFixedSize(0, 0);
        return none;
    }
    // Created without a parent because the UlvoStatusHint constructor adopts it.
    auto *icons = new XStatusIcons(x.picturePath, x.birthday, nullptr);
    auto *hint = new UlvoStatusHint(x.hint, icons, parent);
    hint->setFixedSize(icons->sizeHint());
    return hint;
}

} // namespace morvex
