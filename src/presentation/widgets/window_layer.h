#pragma once

#include <QPointer>

class QWidget;

namespace morvex {

// Something drawn inside a window over everything else until it closes: a dialog, the picture
// viewer, the members sheet, the full-window video. While one is open, the topmost is the first
// step of the window's Esc chain and has the window's keyboard to itself (the key router gives it
// every key). A layer opened from inside a layer owner (the signed-in window) closes when that
// owner goes, so that nothing of it outlives what it acts on.
class WindowLayer {
public:
    virtual ~WindowLayer() = default;

    // Esc reached the layer: it closes, or stays when it does not close by Esc.
    virtual void escapeLayer() = 0;
    // Its owner goes: it closes without a result.
    virtual void dismissLayer() = 0;
    // False once it is closing (a closed layer may stay until it is deleted).
    virtual bool layerIsOpen() const = 0;

    // Binds the layer to the owner that context lies in (none when it lies in none). self is the
    // layer's own widget.
    void bindLayerOwner(QWidget *self, const QWidget *context);
    QWidget *layerOwner() const { return owner_; }

    // The layer of a widget, or null.
    static WindowLayer *of(QWidget *w);
    // The topmost open layer among the window's children, or null.
    static QWidget *topIn(const QWidget *window);
    // Marks a widget as an owner of the layers opened from inside it.
    static void markOwner(QWidget *owner);
    // Closes every open layer bound to owner.
    static void dismissOwnedBy(const QWidget *owner);

private:
    QPointer<QWidget> owner_;
};

} // namespace morvex
