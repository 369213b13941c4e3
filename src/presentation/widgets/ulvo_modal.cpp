#include "presentation/widgets/ulvo_modal.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace morvex {

UlvoModalOverlay::UlvoModalOverlay(QWidget *host, QWidget *content, Options options)
    : QWidget(host), host_(host), content_(content), options_(options)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    content_->setParent(this);
    content_->installEventFilter(this);
    host->installEventFilter(this);
    hide();
}

UlvoModalOverlay::~UlvoModalOverlay()
{
    if (open_)
        blockSiblings(false);
}

UlvoModalOverlay *UlvoModalOverlay::openIn(const QWidget *window)
{
    if (!window)
        return nullptr;
    for (auto *o : window->findChildren<UlvoModalOverlay *>()) {
        if (o->isOpen())
            return o;
    }
    return nullptr;
}

QRect UlvoModalOverlay::contentGeometry() const
{
    return content_->geometry();
}

void UlvoModalOverlay::open()
{
    if (open_ || finished_)
        return;
    open_ = true;
    previousFocus_ = QApplication::focusWidget();
    blockSiblings(true);
    relayout();
    show();
    raise();
    content_->show();
    // The first field of the card takes the focus, or the card itself.
    QWidget *first = content_;
    for (QWidget *w : content_->findChildren<QWidget *>()) {
        if (w->focusPolicy() & Qt::TabFocus && w->isVisibleTo(content_) && w->isEnabled()) {
            first = w;
            break;
        }
    }
    if (first == content_)
        setFocus(Qt::PopupFocusReason);
    else
        first->setFocus(Qt::PopupFocusReason);
}

void UlvoModalOverlay::close()
{
    if (finished_)
        return;
    finished_ = true;
    if (open_) {
        open_ = false;
        blockSiblings(false);
    }
    hide();
    if (previousFocus_)
        previousFocus_->setFocus(Qt::PopupFocusReason);
    emit finished();
    deleteLater();
}

void UlvoModalOverlay::blockSiblings(bool block)
{
    if (!host_)
        return;
    if (block) {
        blocked_.clear();
        for (QObject *o : host_->children()) {
            auto *w = qobject_cast<QWidget *>(o);
            if (!w || w == this || w->isWindow() || !w->isEnabled())
                continue;
            w->setEnabled(false);
            blocked_.append(w);
        }
        return;
    }
    for (const QPointer<QWidget> &w : std::as_const(blocked_)) {
        if (w)
            w->setEnabled(true);
    }
    blocked_.clear();
}

void UlvoModalOverlay::relayout()
{
    if (!host_)
        return;
    setGeometry(host_->rect());
    const int avail = std::max(0, width() - int(2 * options_.sideMargin));
    const int w = std::min(avail, int(options_.maxWidth));
    int h = content_->hasHeightForWidth() ? content_->heightForWidth(w) : -1;
    if (h <= 0)
        h = content_->sizeHint().height();
    h = std::min(h, std::max(0, height() - 2 * 24));
    content_->setGeometry((width() - w) / 2, std::max(24, (height() - h) / 2), w, h);
}

bool UlvoModalOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == host_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        relayout();
    else if (watched == content_ && event->type() == QEvent::LayoutRequest)
        relayout();
    return QWidget::eventFilter(watched, event);
}

void UlvoModalOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 138));
}

void UlvoModalOverlay::mousePressEvent(QMouseEvent *e)
{
    e->accept();
    if (content_->geometry().contains(e->position().toPoint()))
        return;
    if (options_.barrierDismissible) {
        emit dismissed();
        close();
    }
}

void UlvoModalOverlay::escapeLayer()
{
    if (!options_.escapeDismissible || !open_)
        return;
    emit dismissed();
    close();
}

void UlvoModalOverlay::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Escape) {
        e->accept();
        escapeLayer();
        return;
    }
    QWidget::keyPressEvent(e);
}

} // namespace morvex
