#pragma once

// The message viewport as a target for files dragged in from the desktop: while a drag is over
// it, a "Drop to attach" panel covers it; dropped files (folders left out) go to the staging.

#include "presentation/chat/attach/ulvo_attach.h"

#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>

class QVariantAnimation;

namespace morvex {

// Drag enters not yet matched by exits, kept within 0..999. Nested parts of a target may each
// report an enter and an exit; the overlay stays while any enter is unmatched.
class DropDepth {
public:
    static constexpr int kMax = 999;
    int depth() const { return depth_; }
    bool active() const { return depth_ > 0; }
    void enter() { depth_ = std::min(depth_ + 1, kMax); }
    // An update without a seen enter counts as one.
    void update()
    {
        if (depth_ == 0)
            enter();
    }
    void exit() { depth_ = std::clamp(depth_ - 1, 0, kMax); }
    void done() { depth_ = 0; }

private:
    int depth_ = 0;
};

// The files among dropped URLs, in drop order; folders and non-local URLs are left out.
QList<FileHandle> droppedFiles(const QList<QUrl> &urls);

class UlvoChatDropZone : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFadeMs = 120;

    explicit UlvoChatDropZone(QWidget *parent = nullptr);

    // The view under the target; it fills the zone.
    void setContent(QWidget *content);
    QWidget *content() const { return content_; }
    void setDropEnabled(bool enabled);
    bool dropEnabled() const { return enabled_; }
    void setOnFiles(std::function<void(const QList<FileHandle> &)> onFiles);

    int dragDepth() const { return depth_.depth(); }
    bool overlayShown() const { return depth_.active(); }
    qreal overlayOpacity() const { return opacity_; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void refresh();

    QPointer<QWidget> content_;
    QWidget *overlay_;
    QVariantAnimation *fade_;
    qreal opacity_ = 0;
    bool enabled_ = false;
    DropDepth depth_;
    std::function<void(const QList<FileHandle> &)> onFiles_;
};

} // namespace morvex
