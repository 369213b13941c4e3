#include "presentation/widgets/window_layer.h"

#include <QWidget>

namespace morvex {

namespace {
const char *const kOwnerProperty = "morvexLayerOwner";
} // namespace

void WindowLayer::bindLayerOwner(QWidget *self, const QWidget *context)
{
    owner_ = nullptr;
    for (const QWidget *w = context; w; w = w->parentWidget()) {
        if (w->property(kOwnerProperty).toBool()) {
            owner_ = const_cast<QWidget *>(w);
            break;
        }
        if (w->isWindow())
            break;
    }
    if (!owner_ || !self)
        return;
    // Also when the owner goes without asking (its destructor did not run through
    // dismissOwnedBy).
    QObject::connect(owner_, &QObject::destroyed, self, [this] {
        if (layerIsOpen())
            dismissLayer();
    });
}

WindowLayer *WindowLayer::of(QWidget *w)
{
    return dynamic_cast<WindowLayer *>(w);
}

QWidget *WindowLayer::topIn(const QWidget *window)
{
    if (!window)
        return nullptr;
    // Children are kept in stacking order: the last one is drawn on top.
    const QObjectList &children = window->children();
    for (auto it = children.crbegin(); it != children.crend(); ++it) {
        if (!(*it)->isWidgetType())
            continue;
        auto *w = static_cast<QWidget *>(*it);
        if (w->isHidden())
            continue;
        if (WindowLayer *layer = of(w); layer && layer->layerIsOpen())
            return w;
    }
    return nullptr;
}

void WindowLayer::markOwner(QWidget *owner)
{
    if (owner)
        owner->setProperty(kOwnerProperty, true);
}

void WindowLayer::dismissOwnedBy(const QWidget *owner)
{
    if (!owner)
        return;
    QList<QPointer<QWidget>> owned;
    for (QObject *o : owner->window()->children()) {
        if (!o->isWidgetType())
            continue;
        auto *w = static_cast<QWidget *>(o);
        if (WindowLayer *layer = of(w); layer && layer->owner_ == owner && layer->layerIsOpen())
            owned << w;
    }
    // Top first, as Esc would close them.
    for (auto it = owned.crbegin(); it != owned.crend(); ++it) {
        if (*it)
            of(it->data())->dismissLayer();
    }
}

} // namespace morvex
