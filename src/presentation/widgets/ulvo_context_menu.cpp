#include "presentation/widgets/ulvo_context_menu.h"

#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointingDevice>
#include <QTouchEvent>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

namespace morvex {

OutsidePress decideOutsidePress(const OutsidePressInput &in)
{
    if (in.mouse && !in.touch)
        return in.primaryButton ? OutsidePress::Close : OutsidePress::Ignore;
    if (in.touch && in.sinceOpenMs < kLinkedPopupTouchGraceMs)
        return OutsidePress::Ignore;
    return OutsidePress::Close;
}

namespace {

class LinkedPopup;
QPointer<LinkedPopup> g_activePopup;

// The popup's overlay entry: a transparent child of the target's window holding the content.
class LinkedPopup : public QWidget {
public:
    LinkedPopup(QWidget *target, const LinkedPopupOptions &options)
        : QWidget(target->window()), target_(target), offset_(options.offset),
          onDismiss_(options.onDismiss),
          scheduler_(options.scheduler ? options.scheduler : &Scheduler::system())
    {
        openedAt_ = scheduler_->monotonicMs();
        setAttribute(Qt::WA_NoSystemBackground);
        watchAncestors();
        qApp->installEventFilter(this);
    }

    ~LinkedPopup() override
    {
        if (qApp)
            qApp->removeEventFilter(this);
    }

    void setContent(QWidget *content)
    {
        content_ = content;
        if (content_) {
            content_->setParent(this);
            content_->installEventFilter(this);
            content_->show();
        }
        place();
    }

    // Through the close function handed to the builder.
    void closeByUser()
    {
        if (closed_)
            return;
        closed_ = true;
        if (g_activePopup == this)
            g_activePopup = nullptr;
        const auto onDismiss = onDismiss_;
        remove();
        if (onDismiss)
            onDismiss();
    }

    // Removal without the dismiss callback.
    void dismissQuietly()
    {
        closed_ = true;
        if (g_activePopup == this)
            g_activePopup = nullptr;
        remove();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::TouchBegin:
            // Only at the window level, where each press arrives exactly once.
            if (watched->isWindowType())
                onPress(static_cast<QWindow *>(watched), static_cast<QPointerEvent *>(event));
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ParentChange:
            if (watched != this && !watched->isWindowType() && watched != content_)
                placeSoon();
            break;
        case QEvent::LayoutRequest:
            if (watched == content_)
                placeSoon();
            break;
        default:
            break;
        }
        return false;
    }

    void resizeEvent(QResizeEvent *) override
    {
        if (content_)
            content_->setGeometry(rect());
    }

private:
    void remove()
    {
        hide();
        deleteLater();
    }

    void watchAncestors()
    {
        for (QWidget *w = target_; w; w = w->parentWidget()) {
            if (w == parentWidget())
                break;
            w->installEventFilter(this);
        }
        // The window's own resizes can move the clamped place.
        if (parentWidget())
            parentWidget()->installEventFilter(this);
    }

    void placeSoon()
    {
        if (placePending_)
            return;
        placePending_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                placePending_ = false;
                place();
            },
            Qt::QueuedConnection);
    }

    void place()
    {
        if (closed_)
            return;
        QWidget *window = parentWidget();
        if (!target_ || !window || !target_->isVisible() || target_->window() != window) {
            hide();
            return;
        }
        const int width = kLinkedPopupWidth;
        int height = 0;
        if (content_) {
            height = content_->hasHeightForWidth() ? content_->heightForWidth(width)
                                                   : content_->sizeHint().height();
        }
        QPoint pos = target_->mapTo(window, offset_);
        // Keep the whole popup inside the window (a press near the right or bottom edge).
        pos.setX(std::clamp(pos.x(), 0, std::max(0, window->width() - width)));
        pos.setY(std::clamp(pos.y(), 0, std::max(0, window->height() - height)));
        setGeometry(QRect(pos, QSize(width, height)));
        show();
        raise();
    }

    void onPress(QWindow *window, QPointerEvent *event)
    {
        if (closed_ || event->points().isEmpty())
            return;
        const QPointF global = event->points().first().globalPosition();
        if (isVisible() && window == this->window()->windowHandle() &&
            rect().contains(mapFromGlobal(global).toPoint()))
            return; // on the content
        const bool touchDevice = event->pointingDevice() &&
            event->pointingDevice()->type() == QInputDevice::DeviceType::TouchScreen;
        OutsidePressInput in;
        in.touch = event->type() == QEvent::TouchBegin || touchDevice;
        in.mouse = event->type() != QEvent::TouchBegin;
        in.primaryButton = in.mouse &&
            static_cast<QMouseEvent *>(static_cast<QEvent *>(event))->button() == Qt::LeftButton;
        in.sinceOpenMs = scheduler_->monotonicMs() - openedAt_;
        if (decideOutsidePress(in) == OutsidePress::Close)
            closeByUser();
    }

    QPointer<QWidget> target_;
    QPoint offset_;
    std::function<void()> onDismiss_;
    Scheduler *scheduler_;
    qint64 openedAt_ = 0;
    QPointer<QWidget> content_;
    bool closed_ = false;
    bool placePending_ = false;
};

} // namespace

QWidget *showUlvoLinkedPopup(QWidget *target, const LinkedPopupBuilder &builder,
                             const LinkedPopupOptions &options)
{
    dismissActiveLinkedPopup();
    if (!target || !target->window())
        return nullptr;
    auto *popup = new LinkedPopup(target, options);
    QPointer<LinkedPopup> guard(popup);
    const LinkedPopupClose close = [guard] {
        if (guard)
            guard->closeByUser();
    };
    QWidget *content = builder ? builder(popup, close) : nullptr;
    if (!guard)
        return nullptr;
    g_activePopup = popup;
    popup->setContent(content);
    return popup;
}

void dismissActiveLinkedPopup()
{
    if (LinkedPopup *popup = g_activePopup.data())
        popup->dismissQuietly();
    g_activePopup = nullptr;
}

QWidget *activeLinkedPopup()
{
    return g_activePopup.data();
}

// --- UlvoContextMenuRow -------------------------------------------------------------------------

namespace {
constexpr qreal kRowPadH = 8;
constexpr qreal kRowPadV = 6;
constexpr qreal kRowIcon = 16;
constexpr qreal kRowGap = 8;

TextStyle menuRowLabelStyle(bool emphasized)
{
    SansArgs a;
    a.size = 13;
    a.weight = emphasized ? 600 : 400;
    return UlvoType::sansStyle(a);
}
} // namespace

UlvoContextMenuRow::UlvoContextMenuRow(const QString &icon, const QString &label,
                                       std::function<void()> onTap, UlvoRowColor color,
                                       bool emphasized, QWidget *parent)
    : QWidget(parent), icon_(icon), label_(label), onTap_(std::move(onTap)), color_(color),
      emphasized_(emphasized)
{
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&ThemeController::instance(), &ThemeController::colorsChanged, this,
            qOverload<>(&QWidget::update));
}

void UlvoContextMenuRow::setLabel(const QString &label)
{
    if (label_ == label)
        return;
    label_ = label;
    update();
}

void UlvoContextMenuRow::setEmphasized(bool emphasized)
{
    if (emphasized_ == emphasized)
        return;
    emphasized_ = emphasized;
    update();
}

QSize UlvoContextMenuRow::sizeHint() const
{
    const TextStyle st = menuRowLabelStyle(emphasized_);
    const qreal content = std::max(kRowIcon, st.lineHeightPx());
    const qreal w = kRowPadH * 2 + kRowIcon + kRowGap + UlvoText::lineWidth(label_, st);
    return QSize(int(std::ceil(w)), int(std::ceil(content + kRowPadV * 2)));
}

void UlvoContextMenuRow::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    if (hovered_) {
        QPainterPath path;
        path.addRoundedRect(box, 8, 8);
        p.fillPath(path, c.hoverTint);
    }
    const QColor fg = color_ ? color_(c) : c.text;
    const QRectF iconRect(kRowPadH, (height() - kRowIcon) / 2.0, kRowIcon, kRowIcon);
    UlvoIcons::paint(p, iconRect, icon_, fg, 2);
    TextStyle st = menuRowLabelStyle(emphasized_).withColor(fg);
    const qreal left = kRowPadH + kRowIcon + kRowGap;
    const QRectF labelRect(left, 0, std::max<qreal>(0, width() - left - kRowPadH), height());
    p.setFont(st.font());
    p.setPen(fg);
    const QString shown =
        p.fontMetrics().elidedText(label_, Qt::ElideRight, int(labelRect.width()));
    p.drawText(labelRect, Qt::AlignLeft | Qt::AlignVCenter, shown);
}

void UlvoContextMenuRow::enterEvent(QEnterEvent *)
{
    if (!hovered_) {
        hovered_ = true;
        update();
    }
}

void UlvoContextMenuRow::leaveEvent(QEvent *)
{
    if (hovered_) {
        hovered_ = false;
        update();
    }
}

void UlvoContextMenuRow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    if (onTap_) {
        const auto tap = onTap_; // the tap may delete this row
        tap();
    }
}

// --- DeleteArming -------------------------------------------------------------------------------

DeleteArming::DeleteArming(Scheduler &scheduler, QObject *context, std::function<void()> onChanged)
    : timer_(scheduler, context), onChanged_(std::move(onChanged))
{ }

bool DeleteArming::press()
{
    if (armed_) {
        timer_.cancel();
        return true;
    }
    armed_ = true;
    timer_.start(kArmedFor, [this] {
        armed_ = false;
        if (onChanged_)
            onChanged_();
    });
    if (onChanged_)
        onChanged_();
    return false;
}

void DeleteArming::cancel()
{
    timer_.cancel();
}

// --- UlvoChatActionMenu -------------------------------------------------------------------------

UlvoChatActionMenu::UlvoChatActionMenu(UlvoChatActionMenuInputs inputs, Scheduler *scheduler,
                                       QWidget *parent)
    : QWidget(parent), inputs_(std::move(inputs)),
      arming_(scheduler ? *scheduler : Scheduler::system(), this, [this] { refresh(); })
{
    // The menu paints its own card: it lies over whatever the window shows, and nothing else
    // draws a background for it.
    setAttribute(Qt::WA_TranslucentBackground);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(shadowRoom() + QMargins(8, 8, 8, 8));
    column->setSpacing(0);
    const AppLocalizations &t = AppLocalizations::of(this);
    if (inputs_.encrypted && inputs_.onVerify) {
        verifyRow_ = new UlvoContextMenuRow(
            QStringLiteral("shield-check"), t.shell_verifyKey(),
            [this] {
                const auto verify = inputs_.onVerify;
                close();
                verify();
            },
            nullptr, false, this);
        column->addWidget(verifyRow_);
    }
    deleteRow_ = new UlvoContextMenuRow(
        QStringLiteral("trash-2"), t.shell_deleteChat(), [this] { onDelete(); },
        [](const UlvoColors &c) { return c.danger; }, false, this);
    column->addWidget(deleteRow_);
    refresh();
}

UlvoChatActionMenu::~UlvoChatActionMenu()
{
    arming_.cancel();
}

void UlvoChatActionMenu::onDelete()
{
    if (arming_.press()) {
        const auto del = inputs_.onDelete;
        close();
        if (del)
            del();
    }
}

void UlvoChatActionMenu::close()
{
    arming_.cancel();
    if (inputs_.onClose)
        inputs_.onClose();
}

void UlvoChatActionMenu::refresh()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    const bool armed = arming_.armed();
    if (verifyRow_)
        verifyRow_->setLabel(t.shell_verifyKey());
    deleteRow_->setLabel(armed ? t.shell_deleteChatArmed() : t.shell_deleteChat());
    deleteRow_->setEmphasized(armed);
}

namespace {
QList<UlvoShadow> menuCardShadows(bool dark)
{
    return {UlvoShadow {dark ? withAlpha(Qt::black, 0.5) : QColor::fromRgba(0x30405A46),
                        QPointF(0, 2), 6, 0}};
}
} // namespace

QMargins UlvoChatActionMenu::shadowRoom()
{
    QList<UlvoShadow> all = menuCardShadows(true);
    all.append(menuCardShadows(false));
    const QMarginsF m = UlvoPaint::shadowReach(all);
    return QMargins(int(std::ceil(m.left())), int(std::ceil(m.top())), int(std::ceil(m.right())),
                    int(std::ceil(m.bottom())));
}

QRectF UlvoChatActionMenu::cardRect() const
{
    return QRectF(rect().marginsRemoved(shadowRoom()));
}

void UlvoChatActionMenu::paintEvent(QPaintEvent *)
{
    const UlvoColors &c = UlvoContext::ulvo(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    UlvoPaint::paintBox(p, cardRect(),
                        {c.panel, c.border, 1, 12, menuCardShadows(UlvoContext::isDark(this))});
}

void UlvoChatActionMenu::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        refresh();
    QWidget::changeEvent(event);
}

} // namespace morvex
