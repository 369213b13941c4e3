#pragma once

// The message row's painting: the dividers, highlights, avatar, bubble, header, quote, nudge and
// forward panel.

#include "presentation/chat/rows/message_row_actions.h"
#include "presentation/chat/rows/message_row_children.h"
#include "presentation/chat/rows/message_row_host.h"
#include "presentation/chat/rows/message_row_layout.h"
#include "presentation/chat/rows/message_row_motion.h"
#include "presentation/chat/rows/message_row_styles.h"
#include "presentation/theme/ulvo_colors.h"

class QPainter;

namespace morvex {

struct MessageRowPainter : MessageRowStyles {
    MessageRowPainter(MessageRowHost &row, const MessageRowChildren &kids,
                      const MessageRowLayout &geometry, const MessageRowMotion &motionState,
                      const MessageRowActions &strip)
        : d(row), children(kids), layout(geometry), motion(motionState), actions(strip)
    { }

    // With children, the bodies and media are drawn too (the motion snapshot).
    void paintContent(QPainter &p, bool includeChildren);

    MessageRowHost &d;
    const MessageRowChildren &children;
    const MessageRowLayout &layout;
    const MessageRowMotion &motion;
    const MessageRowActions &actions;

private:
    void paintQuote(QPainter &p, const QRectF &r, const UlvoColors &c);
    void paintNudge(QPainter &p, const QRectF &r, const UlvoColors &c, bool dark);
    void paintForwardPanel(QPainter &p, const MessageRowLayout::Boxes &l, const UlvoColors &c);
};

} // namespace morvex
