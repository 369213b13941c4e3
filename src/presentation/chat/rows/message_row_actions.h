#pragma once

// The message row's actions: the hover strip, the pinned strip of a touch screen or a long press,
// the two-step delete and the choices they hand to the list.

#include "async/scheduler.h"
#include "presentation/chat/rows/message_row_host.h"
#include "presentation/chat/rows/message_row_layout.h"
#include "presentation/chat/rows/ulvo_hover_actions.h"

#include <QPointF>
#include <QPointer>
#include <QVariantAnimation>

#include <memory>

namespace morvex {

struct MessageRowActions {
    MessageRowActions(MessageRowHost &row, const MessageRowLayout &geometry)
        : d(row), layout(geometry)
    { }

    bool mayShowActions() const { return d.content.showActions && !d.in.exiting; }
    void syncStrip();
    void placeStrip();
    void toggleActions();
    void closeActions(bool fromOutside);
    void hidePinned();
    void placePinned();
    void watchOutside(bool on);
    void setHovered(bool h);

    MessageRowHost &d;
    const MessageRowLayout &layout;
    UlvoHoverActions *strip = nullptr;
    QPointer<UlvoHoverActions> pinned;
    QPointer<QVariantAnimation> stripFade;
    bool hovered = false;
    bool actionsOpen = false;
    bool deleteArmed = false;
    qreal stripDy = 4;
    bool pointerOnStrip = false;
    bool outsideFilter = false;
    std::unique_ptr<OneShotTimer> longPress;
    QPointF pressPos;
    bool longPressFired = false;

private:
    void fadeStrip(bool show);
    void onAction(UlvoHoverActions::Action a);
    qreal computeStripDy() const;
    QWidget *enclosingScrollable() const;
    void showPinned();
};

} // namespace morvex
