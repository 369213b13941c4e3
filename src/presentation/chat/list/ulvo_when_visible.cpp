#include "presentation/chat/list/ulvo_when_visible.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>

#include <vector>

namespace morvex {

namespace {
struct GateRegistry {
    // Insertion order matters: a recheck pass calls the gates in the order they were made.
    std::vector<QPointer<UlvoWhenVisible>> waiting;
    bool recheckPending = false;

    void add(UlvoWhenVisible *g) { waiting.emplace_back(g); }
    void remove(const UlvoWhenVisible *g)
    {
        std::erase_if(waiting, [g](const QPointer<UlvoWhenVisible> &p) { return p.isNull() || p == g; });
    }
};

GateRegistry &registry()
{
    static GateRegistry r;
    return r;
}

// "After the next frame": queued behind the paint events already posted.
void afterFrame(QObject *context, std::function<void()> fn)
{
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}
} // namespace

UlvoScrollable *UlvoScrollable::enclosing(const QWidget *w)
{
    for (QWidget *p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget()) {
        if (auto *s = dynamic_cast<UlvoScrollable *>(p))
            return s;
    }
    return nullptr;
}

UlvoWhenVisible::UlvoWhenVisible(QWidget *child, qreal margin, std::function<void()> onVisible)
    : QObject(child)
    , child_(child)
    , margin_(margin)
    , onVisible_(std::move(onVisible))
{
    registry().add(this);
    // A row hides its parts while it moves in: the first check then finds the widget hidden,
    // and nothing else would look again until the next scroll.
    child->installEventFilter(this);
    checkAfterFrame();
}

bool UlvoWhenVisible::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == child_ && event->type() == QEvent::Show && !fired_)
        checkAfterFrame();
    return QObject::eventFilter(watched, event);
}

UlvoWhenVisible::~UlvoWhenVisible()
{
    registry().remove(this);
}

void UlvoWhenVisible::rebuilt()
{
    if (!fired_)
        checkAfterFrame();
}

void UlvoWhenVisible::checkAfterFrame()
{
    afterFrame(this, [this] { check(); });
}

bool UlvoWhenVisible::intersectsScreen(qreal top, qreal height, qreal margin, qreal screenHeight)
{
    return top + height + margin > 0 && top - margin < screenHeight;
}

void UlvoWhenVisible::check()
{
    if (fired_ || !child_ || !child_->isVisible())
        return;
    if (UlvoScrollable *s = UlvoScrollable::enclosing(child_); s && s->isScrolling())
        return;
    QWidget *win = child_->window();
    const qreal top = child_->mapTo(win, QPoint(0, 0)).y();
    if (!intersectsScreen(top, child_->height(), margin_, win->height()))
        return;
    fired_ = true;
    registry().remove(this);
    if (onVisible_)
        onVisible_();
}

void UlvoWhenVisible::scheduleRecheck()
{
    GateRegistry &r = registry();
    if (r.recheckPending || !QCoreApplication::instance())
        return;
    r.recheckPending = true;
    afterFrame(QCoreApplication::instance(), [] {
        GateRegistry &reg = registry();
        reg.recheckPending = false;
        const std::vector<QPointer<UlvoWhenVisible>> snapshot = reg.waiting;
        for (const QPointer<UlvoWhenVisible> &g : snapshot) {
            if (g)
                g->check();
        }
    });
}

int UlvoWhenVisible::waitingCount()
{
    int n = 0;
    for (const QPointer<UlvoWhenVisible> &g : registry().waiting)
        n += g ? 1 : 0;
    return n;
}

UlvoScrollAnchor::UlvoScrollAnchor(QWidget *card,
                                   std::function<void(qreal delta, bool belowViewport)> onGrow)
    : QObject(card)
    , card_(card)
    , onGrow_(std::move(onGrow))
{
    card->installEventFilter(this);
}

bool UlvoScrollAnchor::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == card_ && event->type() == QEvent::Resize && !measurePending_) {
        measurePending_ = true;
        afterFrame(this, [this] {
            measurePending_ = false;
            measure();
        });
    }
    return QObject::eventFilter(watched, event);
}

void UlvoScrollAnchor::measure()
{
    if (!card_ || !card_->isVisible())
        return;
    const qreal h = card_->height();
    if (lastHeight_ && h > *lastHeight_ && onGrow_)
        onGrow_(h - *lastHeight_, isBelowViewport(card_));
    lastHeight_ = h;
}

bool UlvoScrollAnchor::isBelowViewport(const QWidget *box)
{
    UlvoScrollable *s = UlvoScrollable::enclosing(box);
    QWidget *vp = s ? s->scrollViewport() : nullptr;
    if (!vp)
        return false;
    const int bottom = box->mapTo(vp, QPoint(0, box->height())).y();
    return bottom > vp->height();
}

} // namespace morvex
