#include "presentation/status/status_popup_route.h"

#include "async/completer.h"

#include <QApplication>
#include <QCoroSignal>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

namespace morvex {

struct StatusPopupRoute::Outcome {
    std::unique_ptr<Completer> done = std::make_unique<Completer>();
    QVariant value;
};

namespace {

QList<QPointer<StatusPopupRoute>> &openRoutes()
{
    static QList<QPointer<StatusPopupRoute>> routes;
    return routes;
}

} // namespace

StatusPopupRoute *StatusPopupRoute::open(QWidget *context, QWidget *content, Placement placement,
                                         const Options &options)
{
    QWidget *window = context ? context->window() : nullptr;
    if (!window || !content)
        return nullptr;
    auto *route = new StatusPopupRoute(window, content, std::move(placement), options);
    route->bindLayerOwner(route, context);
    return route;
}

StatusPopupRoute::StatusPopupRoute(QWidget *window, QWidget *content, Placement placement,
                                   const Options &options)
    : QWidget(window), window_(window), content_(content), placement_(std::move(placement)),
      options_(options), outcome_(std::make_shared<Outcome>())
{
    setAttribute(Qt::WA_NoMousePropagation);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(options.barrierLabel);
    previousFocus_ = QApplication::focusWidget();
    content->setParent(this);
    setGeometry(window->rect());
    window->installEventFilter(this);
    qApp->installEventFilter(this);
    openRoutes().append(this);
    relayout();
    content->show();
    show();
    raise();
    // Focus goes to the first control of the content that takes it, else to the route, so that
    // keys stay inside while it is open.
    QWidget *target = (content->focusPolicy() & Qt::TabFocus) ? content : nullptr;
    for (QWidget *w = content->nextInFocusChain(); !target && w && content->isAncestorOf(w);
         w = w->nextInFocusChain()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(content))
            target = w;
    }
    if (target)
        target->setFocus(Qt::PopupFocusReason);
    else
        setFocus(Qt::PopupFocusReason);
}

StatusPopupRoute::~StatusPopupRoute()
{
    openRoutes().removeAll(this);
    openRoutes().removeAll(nullptr);
    finish({});
}

StatusPopupRoute *StatusPopupRoute::of(const QWidget *w)
{
    for (const QWidget *p = w; p; p = p->parentWidget())
        if (auto *route = qobject_cast<StatusPopupRoute *>(const_cast<QWidget *>(p)))
            return route;
    return nullptr;
}

StatusPopupRoute *StatusPopupRoute::topmost(const QWidget *w)
{
    const QWidget *window = w ? w->window() : nullptr;
    const auto &routes = openRoutes();
    for (auto it = routes.crbegin(); it != routes.crend(); ++it) {
        StatusPopupRoute *r = *it;
        if (r && !r->closed_ && (!window || r->window_ == window))
            return r;
    }
    return nullptr;
}

bool StatusPopupRoute::popTopmost(const QWidget *w)
{
    StatusPopupRoute *r = topmost(w);
    if (!r)
        return false;
    r->close();
    return true;
}

void StatusPopupRoute::close(const QVariant &result)
{
    if (closed_)
        return;
    closed_ = true;
    hide();
    if (window_)
        window_->removeEventFilter(this);
    qApp->removeEventFilter(this);
    if (previousFocus_ && previousFocus_->isVisible())
        previousFocus_->setFocus(Qt::PopupFocusReason);
    finish(result);
    emit closed(result);
    deleteLater();
}

void StatusPopupRoute::finish(const QVariant &result)
{
    if (outcome_->done->isCompleted())
        return;
    outcome_->value = result;
    // Waiters resume in a later turn, never inside a close or a destructor.
    QMetaObject::invokeMethod(outcome_->done.get(), &Completer::complete, Qt::QueuedConnection);
}

QCoro::Task<QVariant> StatusPopupRoute::result()
{
    std::shared_ptr<Outcome> o = outcome_;
    if (!o->done->isCompleted())
        co_await qCoro(o->done.get(), &Completer::completed);
    co_return o->value;
}

void StatusPopupRoute::relayout()
{
    if (content_ && placement_)
        hitRect_ = placement_(size(), content_);
}

void StatusPopupRoute::paintEvent(QPaintEvent *)
{
    if (options_.barrier.alpha() == 0)
        return;
    QPainter p(this);
    p.fillRect(rect(), options_.barrier);
}

void StatusPopupRoute::mousePressEvent(QMouseEvent *e)
{
    e->accept();
    const QRect inside = hitRect_.isEmpty() && content_ ? content_->geometry() : hitRect_;
    if (inside.contains(e->position().toPoint()))
        return;
    if (options_.dismissible)
        close();
}

void StatusPopupRoute::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Escape) {
        e->accept();
        if (options_.dismissible)
            close();
        return;
    }
    QWidget::keyPressEvent(e);
}

bool StatusPopupRoute::event(QEvent *e)
{
    // Esc belongs to the route while it is open, not to the window's shortcuts.
    if (e->type() == QEvent::ShortcutOverride &&
        static_cast<QKeyEvent *>(e)->key() == Qt::Key_Escape) {
        e->accept();
        return true;
    }
    return QWidget::event(e);
}

bool StatusPopupRoute::eventFilter(QObject *watched, QEvent *e)
{
    if (watched == window_ && e->type() == QEvent::Resize) {
        setGeometry(window_->rect());
        relayout();
        return false;
    }
    if (closed_ || topmost(window_) != this)
        return false;
    if (e->type() == QEvent::KeyPress || e->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(e);
        // The key reaches the window's QWindow first (where the main window's key router
        // listens), then the focused widget: the popup takes Esc at either.
        auto *target = qobject_cast<QWidget *>(watched);
        const bool ours = (target && target->window() == window_.data()) ||
            (watched->isWindowType() && window_ &&
             static_cast<QWindow *>(watched) == window_->windowHandle());
        if (key->key() != Qt::Key_Escape || !ours)
            return false;
        if (e->type() == QEvent::ShortcutOverride) {
            e->accept();
            return true;
        }
        if (options_.dismissible)
            close();
        return true;
    }
    return false;
}

} // namespace morvex
