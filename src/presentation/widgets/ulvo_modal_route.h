#pragma once

#include <QCoroTask>
#include <QColor>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>

namespace morvex {

// A modal layer over the whole window: a barrier of its own colour and one content widget placed
// by a placement function. It lives inside the window (not as a window of its own), so it is drawn
// with the window and keeps its look on every platform. A press on the barrier or Esc closes it
// when it is dismissible; the content closes it through close(), usually found with of().
class UlvoModalRoute : public QWidget {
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
    static UlvoModalRoute *open(QWidget *context, QWidget *content, Placement placement,
                                const Options &options);

    ~UlvoModalRoute() override;

    // The route that holds w, or null.
    static UlvoModalRoute *of(const QWidget *w);
    // The newest open route over the window of w, or null.
    static UlvoModalRoute *topmost(const QWidget *w);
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
    UlvoModalRoute(QWidget *window, QWidget *content, Placement placement, const Options &options);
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
