#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace morvex {

// A scrolled area that gates and anchors inside it can ask. The message list implements it.
class UlvoScrollable {
public:
    virtual ~UlvoScrollable() = default;
    // A drag, wheel burst, fling or animated scroll runs right now.
    virtual bool isScrolling() const = 0;
    // The visible area, whose bottom edge is the list's leading edge.
    virtual QWidget *scrollViewport() const = 0;

    // The nearest ancestor of w (w itself excluded) that is scrollable, or nullptr.
    static UlvoScrollable *enclosing(const QWidget *w);
};

// A one-shot gate: runs onVisible once, when its widget first comes within margin px (above or
// below) of the window while the enclosing list is not scrolling. Checked after the first frame,
// after each rebuild, whenever the widget is shown again, and on every scheduleRecheck(). The gate
// is a child object of the widget; it is destroyed with it and never fires after that.
class UlvoWhenVisible : public QObject {
    Q_OBJECT
public:
    static constexpr qreal bodyMargin = 160; // message bodies and videos
    static constexpr qreal imageMargin = 96;

    UlvoWhenVisible(QWidget *child, qreal margin, std::function<void()> onVisible);
    ~UlvoWhenVisible() override;

    // The widget was rebuilt with new settings: check again after the next frame.
    void rebuilt();
    bool fired() const { return fired_; }
    qreal margin() const { return margin_; }

    // Every gate that has not fired checks itself once after the next frame; several calls
    // before then make one pass.
    static void scheduleRecheck();
    // Live gates that have not fired yet.
    static int waitingCount();

    // Pure decision: the vertical extent [top, top + height] widened by margin meets [0, H).
    static bool intersectsScreen(qreal top, qreal height, qreal margin, qreal screenHeight);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void check();
    void checkAfterFrame();

    QPointer<QWidget> child_;
    qreal margin_;
    std::function<void()> onVisible_;
    bool fired_ = false;
};

// Reports each growth of a link-preview card, with whether the card reaches below the visible
// area of the enclosing list (its leading edge), so that the list can keep the visible rows
// still. The first size only records the height; a shrink is recorded and not reported.
class UlvoScrollAnchor : public QObject {
    Q_OBJECT
public:
    UlvoScrollAnchor(QWidget *card, std::function<void(qreal delta, bool belowViewport)> onGrow);

    std::optional<qreal> lastHeight() const { return lastHeight_; }

    // True when the box's bottom edge lies below the bottom of the scrollable's visible area;
    // false without an enclosing scrollable.
    static bool isBelowViewport(const QWidget *box);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void measure();

    QPointer<QWidget> card_;
    std::function<void(qreal, bool)> onGrow_;
    std::optional<qreal> lastHeight_;
    bool measurePending_ = false;
};

} // namespace morvex
