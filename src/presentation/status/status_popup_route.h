#pragma once

#include "presentation/widgets/window_layer.h"

#include <QColor>
#include <QCoroTask>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>

namespace morvex {

// The modal layer of the status popups: a barrier of its own colour (transparent above the
// footer's menu, dimmed around the centred picker) and one popup placed by a placement function.
// It lives inside the window, so it is drawn with it. A press on the barrier or Esc closes it;
// the popup closes it through close(), found with of(). Private to presentation/status.
class StatusPopupRoute : public QWidget, public WindowLayer {
    Q_OBJECT
public:
    struct Options {
        QColor barrier = Qt::transparent;
        bool dismissible = true;
        QString barrierLabel;
    };
    // Receives the route's size and the content, sets the content's geometry and returns the part
    // of the route that counts as inside the content (an empty rectangle: the content's geometry).
    // A press outside it is a press on the barrier.
    using Placement = std::function<QRect(const QSize &routeSize, QWidget *content)>;

    // Opens over the top-level window of context, taking ownership of content. Returns null when
    // context has no window.
    static StatusPopupRoute *open(QWidget *context, QWidget *content, Placement placement,
                                  const Options &options);

    ~StatusPopupRoute() override;

    // The route that holds w, or null.
    static StatusPopupRoute *of(const QWidget *w);
    // The newest open route over the window of w, or null.
    static StatusPopupRoute *topmost(const QWidget *w);
    // Closes the newest route over the window of w; false when there is none.
    static bool popTopmost(const QWidget *w);

    // Closes once with the result; later calls do nothing. The widget is deleted afterwards.
    void close(const QVariant &result = {});
    bool isClosed() const { return closed_; }
    bool dismissible() const { return options_.dismissible; }
    QColor barrierColor() const { return options_.barrier; }
    QWidget *content() const { return content_; }
    // Places the content again (after its size hint changed).
    void relayout();

    void escapeLayer() override
    {
        if (options_.dismissible)
            close();
    }
    void dismissLayer() override { close(); }
    bool layerIsOpen() const override { return !closed_; }

    // The result given to close(); an empty QVariant when dismissed or destroyed first.
    QCoro::Task<QVariant> result();

signals:
    void closed(const QVariant &result);

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;

private:
    StatusPopupRoute(QWidget *window, QWidget *content, Placement placement,
                     const Options &options);
    void finish(const QVariant &result);

    struct Outcome;
    QPointer<QWidget> window_;
    QPointer<QWidget> content_;
    QPointer<QWidget> previousFocus_;
    Placement placement_;
    Options options_;
    QRect hitRect_;
    bool closed_ = false;
    std::shared_ptr<Outcome> outcome_;
};

} // namespace morvex
