#pragma once

// The message row's inside: the host its parts share, and the parts themselves (the child
// widgets, the layout, the actions, the motion and the painter), lowest first.

#include "presentation/chat/rows/message_row_actions.h"
#include "presentation/chat/rows/message_row_children.h"
#include "presentation/chat/rows/message_row_host.h"
#include "presentation/chat/rows/message_row_layout.h"
#include "presentation/chat/rows/message_row_motion.h"
#include "presentation/chat/rows/message_row_painter.h"
#include "presentation/chat/rows/ulvo_message_row.h"

namespace morvex {

struct UlvoMessageRow::Impl final : MessageRowHost {
    UlvoMessageRow *row;
    bool retryPressed = false;

    MessageRowChildren children {*this};
    MessageRowLayout layout {*this, children};
    MessageRowActions actions {*this, layout};
    MessageRowMotion motion {*this, children, layout, actions};
    MessageRowPainter painter {*this, children, layout, motion, actions};

    Impl(UlvoMessageRow *r, const UlvoMessageRowContext *c) : MessageRowHost(r, c), row(r) { }

    void invalidate() override;
    void syncStrip() override { actions.syncStrip(); }
    void placeStrip() override { actions.placeStrip(); }
    bool inMotion() const override { return motion.inMotion; }
    void paintContent(QPainter &p, bool includeChildren) override
    {
        painter.paintContent(p, includeChildren);
    }
    void notifyExtentChanged() override { emit row->extentChanged(); }
    void notifyHoveredChanged(bool hovered) override { emit row->hoveredChanged(hovered); }
};

} // namespace morvex
