#pragma once

// The full-window picture viewer over the main window: pages through an album with the arrow
// keys, the chevrons or a swipe, shows "i / n", and closes with Esc, a tap or the close button.

#include "presentation/chat/media/ulvo_cached_image.h"
#include "presentation/widgets/window_layer.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QStringList>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

namespace morvex {

// The index the viewer opens at: clamped to the list.
int lightboxStartIndex(int count, int index);
// The page after a step of -1 or +1; paging never wraps.
int lightboxStep(int index, int count, int step);
// A swipe's step by its horizontal speed in px/s: right faster than 400 shows the previous
// picture (-1), left faster than 400 the next (+1); anything slower stays (0).
int lightboxSwipeStep(double velocityPxPerSecond);

class UlvoMediaLightbox : public QWidget, public WindowLayer {
    Q_OBJECT
public:
    // Opens over the window of anchor; nothing for an empty list.
    static UlvoMediaLightbox *show(QWidget *anchor, const QStringList &urls, int index);

    UlvoMediaLightbox(const QStringList &urls, int index, QWidget *window);

    int index() const { return m_index; }
    int count() const { return int(m_urls.size()); }
    QString counterText() const;
    bool hasPrevious() const { return count() > 1 && m_index > 0; }
    bool hasNext() const { return count() > 1 && m_index < count() - 1; }
    UlvoCachedImage *picture() const { return m_picture; }
    void page(int step);

    void escapeLayer() override { close(); }
    void dismissLayer() override { close(); }
    bool layerIsOpen() const override { return !closed_; }

    // The buttons' ink: which one was pressed and how far its fill has changed (0..1).
    enum class Button { None, Close, Previous, Next };
    Button inkButton() const { return m_inkButton; }
    qreal ink() const { return m_ink; }

    QRectF closeRect() const;
    QRectF previousRect() const;
    QRectF nextRect() const;
    QRectF pictureArea() const;

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void load();
    void close();
    Button buttonAt(const QPointF &pos) const;
    void runInk(Button button, qreal to);

    bool closed_ = false;
    QStringList m_urls;
    int m_index = 0;
    UlvoCachedImage *m_picture = nullptr;
    std::optional<QPointF> m_dragStart;
    Button m_inkButton = Button::None;
    qreal m_ink = 0;
    QVariantAnimation m_inkAnim;
    QElapsedTimer m_dragClock;
};

} // namespace morvex
