#pragma once

// The message row's motion: the enter reveal, the exit collapse, the edit flash and the search
// spotlight, and the snapshot of the whole row that is painted while it moves.

#include "presentation/chat/rows/message_row_actions.h"
#include "presentation/chat/rows/message_row_children.h"
#include "presentation/chat/rows/message_row_host.h"
#include "presentation/chat/rows/message_row_layout.h"
#include "presentation/chat/rows/message_row_styles.h"
#include "presentation/chat/rows/msg_tail_reveal.h"

#include <QPixmap>
#include <QPointer>
#include <QVariantAnimation>

namespace morvex {

struct MessageRowMotion : MessageRowStyles {
    MessageRowMotion(MessageRowHost &row, const MessageRowChildren &kids,
                     const MessageRowLayout &geometry, MessageRowActions &strip)
        : d(row), children(kids), layout(geometry), actions(strip)
    { }

    MsgTailReveal reveal() const;
    bool moving() const;
    void setChildrenShownForMotion(bool shown);
    void maybeStartEnter();
    void dropEnter();
    void bindExit();
    void startHighlight(QPointer<QVariantAnimation> &anim, qreal &t, int ms, bool flash);
    void ensureSnapshot();

    MessageRowHost &d;
    const MessageRowChildren &children;
    const MessageRowLayout &layout;
    MessageRowActions &actions;
    // Enter motion.
    QPointer<QVariantAnimation> enterAnim;
    bool enterReleased = false;
    bool enterResetting = false;
    bool enterRestarted = false;
    // Highlights.
    QPointer<QVariantAnimation> flashAnim;
    QPointer<QVariantAnimation> spotAnim;
    qreal flashT = 1;
    qreal spotT = 1;
    // Motion snapshot: the row drawn whole, painted with the reveal while it moves.
    QPixmap snapshot;
    bool snapshotValid = false;
    bool inMotion = false;

private:
    void onMotionTick();
};

} // namespace morvex
