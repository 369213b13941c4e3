#pragma once

#include "presentation/widgets/window_layer.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace morvex {

// A modal dialog drawn inside its window: a dimming barrier over the whole window with a card in
// the middle. While it is open the rest of the window takes no input and no focus. A tap on the
// barrier and Esc dismiss it when allowed.
class UlvoModalOverlay : public QWidget, public WindowLayer {
    Q_OBJECT
public:
    struct Options {
        bool barrierDismissible = true;
        bool escapeDismissible = true;
        qreal maxWidth = 420;
        qreal sideMargin = 24;
    };

    // host: the window (or the part of it) to cover; the overlay becomes its child and takes
    // ownership of content.
    UlvoModalOverlay(QWidget *host, QWidget *content, Options options);
    UlvoModalOverlay(QWidget *host, QWidget *content) : UlvoModalOverlay(host, content, Options {})
    { }
    ~UlvoModalOverlay() override;

    QWidget *content() const { return content_; }
    const Options &options() const { return options_; }
    bool isOpen() const { return open_; }
    QRect contentGeometry() const;

    // The open overlay of a window, if any.
    static UlvoModalOverlay *openIn(const QWidget *window);

    void escapeLayer() override;
    void dismissLayer() override { close(); }
    bool layerIsOpen() const override { return open_; }

public slots:
    void open();
    // Closes (and deletes later); finished() is emitted once.
    void close();

signals:
    // The barrier or Esc asked to close (only when allowed); the overlay then closes itself.
    void dismissed();
    void finished();

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void relayout();
    void blockSiblings(bool block);

    QPointer<QWidget> host_;
    QWidget *content_;
    Options options_;
    bool open_ = false;
    bool finished_ = false;
    QList<QPointer<QWidget>> blocked_;
    QPointer<QWidget> previousFocus_;
};

} // namespace morvex
