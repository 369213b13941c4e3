#include "presentation/widgets/ulvo_alert_dialog.h"

#include "async/completer.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/widgets/ulvo_modal.h"

#include <QCoroSignal>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace morvex {

namespace {

// Room for the card's shadow around it.
constexpr QMargins kShadowMargin {28, 24, 28, 36};
constexpr qreal kDialogRadius = 14;

QList<UlvoShadow> cardShadows(bool dark)
{
    if (dark)
        return {UlvoShadow {withAlpha(Qt::black, 0.6), QPointF(0, 8), 24, 0}};
    return {UlvoShadow {QColor::fromRgba(0x30405A46), QPointF(0, 6), 20, 0}};
}

class DialogTitle : public QWidget {
public:
    DialogTitle(const QString &text, const TextStyle &style, QWidget *parent)
        : QWidget(parent), text_(text), style_(style)
    {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override
    {
        return int(std::ceil(UlvoText::paragraphHeight(text_, style_, w)));
    }
    QSize sizeHint() const override
    {
        return QSize(int(std::ceil(UlvoText::lineWidth(text_, style_))),
                     int(std::ceil(style_.lineHeightPx())));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        TextStyle st = style_;
        if (!st.color)
            st.color = UlvoContext::ulvo(this).heading;
        UlvoText::paint(p, QRectF(rect()), text_, st);
    }

private:
    QString text_;
    TextStyle style_;
};

} // namespace

// ---- UlvoDialogButton ----

UlvoDialogButton::UlvoDialogButton(const QString &label, bool filled, QWidget *parent)
    : QAbstractButton(parent), filled_(filled)
{
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    connect(&ThemeController::instance(), &ThemeController::colorsChanged, this,
            [this] { update(); });
}

QColor UlvoDialogButton::fillColor(const UlvoColors &c, bool dark)
{
    return dark ? c.accent : c.accentInk;
}

QColor UlvoDialogButton::labelColor(const UlvoColors &c, bool dark, bool filled)
{
    if (filled)
        return dark ? c.accentInk : c.onAccent;
    return dark ? c.accent : c.accentInk;
}

QSize UlvoDialogButton::sizeHint() const
{
    const TextStyle st = UlvoType::sansStyle({.size = 13, .weight = 600});
    return QSize(int(std::ceil(UlvoText::lineWidth(text(), st))) + 32, 34);
}

void UlvoDialogButton::enterEvent(QEnterEvent *e)
{
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(e);
}

void UlvoDialogButton::leaveEvent(QEvent *e)
{
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(e);
}

void UlvoDialogButton::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    const bool dark = UlvoContext::isDark(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (filled_) {
        p.setPen(Qt::NoPen);
        p.setBrush(fillColor(c, dark));
        p.drawRoundedRect(box, 8, 8);
    }
    if (hovered_ || isDown()) {
        p.setPen(Qt::NoPen);
        p.setBrush(filled_ ? withAlpha(Qt::white, isDown() ? 0.2 : 0.1)
                           : withAlpha(labelColor(c, dark, false), isDown() ? 0.16 : 0.08));
        p.drawRoundedRect(box, 8, 8);
    }
    if (hasFocus()) {
        p.setPen(QPen(withAlpha(c.accent, 0.8), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 7, 7);
    }
    UlvoText::paint(
        p, box, text(),
        UlvoType::sansStyle({.color = labelColor(c, dark, filled_), .size = 13, .weight = 600}),
        Qt::AlignCenter);
}

// ---- UlvoAlertDialog ----

UlvoAlertDialog::UlvoAlertDialog(const QString &title, const TextStyle &titleStyle,
                                 QWidget *content, const QList<Action> &actions, QWidget *parent)
    : QWidget(parent), title_(title), titleStyle_(titleStyle), content_(content)
{
    setAccessibleName(title);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kShadowMargin + QMargins(24, 22, 24, 18));
    layout->setSpacing(0);
    titleWidget_ = new DialogTitle(title, titleStyle, this);
    layout->addWidget(titleWidget_);
    if (content_) {
        layout->addSpacing(16);
        layout->addWidget(content_);
    }
    if (!actions.isEmpty()) {
        layout->addSpacing(22);
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        row->addStretch(1);
        for (const Action &a : actions) {
            auto *b = new UlvoDialogButton(a.label, a.filled, this);
            const QVariant result = a.result;
            const auto produce = a.produce;
            connect(b, &QAbstractButton::clicked, this,
                    [this, result, produce] { finish(produce ? produce() : result); });
            buttons_.append(b);
            row->addWidget(b);
        }
        layout->addLayout(row);
    }
    connect(&ThemeController::instance(), &ThemeController::colorsChanged, this,
            [this] { update(); });
}

TextStyle UlvoAlertDialog::defaultTitleStyle(const UlvoColors &c)
{
    return UlvoType::sansStyle({.color = c.heading, .size = 17, .weight = 700});
}

TextStyle UlvoAlertDialog::messageStyle(const UlvoColors &c)
{
    return UlvoType::sansStyle({.color = c.textSecondary, .size = 14});
}

UlvoDialogButton *UlvoAlertDialog::button(const QString &label) const
{
    for (UlvoDialogButton *b : buttons_)
        if (b->text() == label)
            return b;
    return nullptr;
}

QMargins UlvoAlertDialog::shadowMargins()
{
    return kShadowMargin;
}

void UlvoAlertDialog::finish(const QVariant &result)
{
    result_ = result;
    if (auto *overlay = qobject_cast<UlvoModalOverlay *>(parentWidget()))
        overlay->close();
}

QRectF UlvoAlertDialog::cardRect() const
{
    return QRectF(rect().marginsRemoved(kShadowMargin));
}

QSize UlvoAlertDialog::sizeHint() const
{
    const QSize inner = layout()->sizeHint();
    return inner;
}

int UlvoAlertDialog::heightForWidth(int width) const
{
    return layout()->totalHeightForWidth(width);
}

void UlvoAlertDialog::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    UlvoPaint::paintBox(
        p, cardRect(),
        {c.panel, c.border, 1, kDialogRadius, cardShadows(UlvoContext::isDark(this))});
}

UlvoModalOverlay *showUlvoAlertDialog(QWidget *context, UlvoAlertDialog *dialog, qreal maxCardWidth)
{
    QWidget *window = context ? context->window() : nullptr;
    if (!window || !dialog)
        return nullptr;
    UlvoModalOverlay::Options o;
    o.maxWidth = maxCardWidth + kShadowMargin.left() + kShadowMargin.right();
    // The shadow's room counts towards the overlay's side margin.
    o.sideMargin = 0;
    auto *overlay = new UlvoModalOverlay(window, dialog, o);
    overlay->bindLayerOwner(overlay, context);
    overlay->open();
    return overlay;
}

QCoro::Task<QVariant> runUlvoAlertDialog(QWidget *context, UlvoAlertDialog *dialog,
                                         qreal maxCardWidth)
{
    struct Outcome {
        Completer done;
        QVariant value;
    };
    auto outcome = std::make_shared<Outcome>();
    UlvoModalOverlay *overlay = showUlvoAlertDialog(context, dialog, maxCardWidth);
    if (!overlay) {
        delete dialog;
        co_return QVariant();
    }
    QPointer<UlvoAlertDialog> ref(dialog);
    // The waiter resumes in a later turn, never inside the closing click.
    auto complete = [outcome] {
        QMetaObject::invokeMethod(&outcome->done, &Completer::complete, Qt::QueuedConnection);
    };
    QObject::connect(overlay, &UlvoModalOverlay::finished, &outcome->done,
                     [outcome, ref, complete] {
                         if (ref)
                             outcome->value = ref->result();
                         complete();
                     });
    QObject::connect(overlay, &QObject::destroyed, &outcome->done, complete);
    if (!outcome->done.isCompleted())
        co_await qCoro(&outcome->done, &Completer::completed);
    co_return outcome->value;
}

} // namespace morvex
