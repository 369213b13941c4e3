#include "presentation/widgets/ulvo_snackbar.h"

#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"

#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>

namespace morvex {

namespace {
constexpr int kSnackPadX = 16;
constexpr int kSnackPadY = 10;
constexpr int kBottom = 24;
constexpr int kMaxWidth = 560;

TextStyle snackStyle()
{
    return UlvoType::sansStyle({.color = QColor(Qt::white), .size = 13});
}
} // namespace

UlvoSnackbar::UlvoSnackbar(QWidget *window, const QString &text) : QWidget(window), text_(text)
{
    setObjectName(QStringLiteral("ulvoSnackbar"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    window->installEventFilter(this);
}

UlvoSnackbar *UlvoSnackbar::current(const QWidget *anchor)
{
    if (!anchor)
        return nullptr;
    const QWidget *window = anchor->window();
    return window->findChild<UlvoSnackbar *>(QStringLiteral("ulvoSnackbar"),
                                             Qt::FindDirectChildrenOnly);
}

UlvoSnackbar *UlvoSnackbar::show(QWidget *anchor, const QString &text, int durationMs)
{
    if (!anchor)
        return nullptr;
    if (UlvoSnackbar *old = current(anchor)) {
        old->setObjectName(QString());
        old->hide();
        old->deleteLater();
    }
    auto *bar = new UlvoSnackbar(anchor->window(), text);
    bar->place();
    bar->raise();
    bar->QWidget::show();
    QPointer<UlvoSnackbar> guard(bar);
    QTimer::singleShot(durationMs, bar, [guard] {
        if (guard)
            guard->deleteLater();
    });
    return bar;
}

QSize UlvoSnackbar::sizeHint() const
{
    const qreal w =
        std::min<qreal>(UlvoText::lineWidth(text_, snackStyle()), kMaxWidth - 2 * kSnackPadX);
    const qreal h = UlvoText::paragraphHeight(text_, snackStyle(), w + 1);
    return QSize(int(std::ceil(w)) + 2 * kSnackPadX + 1, int(std::ceil(h)) + 2 * kSnackPadY);
}

void UlvoSnackbar::place()
{
    const QWidget *window = parentWidget();
    if (!window)
        return;
    QSize s = sizeHint();
    s.setWidth(std::min(s.width(), std::max(80, window->width() - 32)));
    setGeometry((window->width() - s.width()) / 2, window->height() - kBottom - s.height(),
                s.width(), s.height());
}

bool UlvoSnackbar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return false;
}

void UlvoSnackbar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x20, 0x22, 0x26, 235));
    p.drawRoundedRect(QRectF(rect()), 8, 8);
    UlvoText::paint(p, QRectF(rect()).adjusted(kSnackPadX, kSnackPadY, -kSnackPadX, -kSnackPadY),
                    text_, snackStyle());
}

} // namespace morvex
