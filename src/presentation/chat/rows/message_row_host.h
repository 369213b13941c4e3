#pragma once

// What the message row's parts share: the row's inputs and what it shows of its message, and the
// steps of a part that a part beneath it asks for. The row's inside is the host; each part
// reads through it, and reaches only the parts beneath it directly.

#include "presentation/chat/message_row_context.h"
#include "presentation/chat/rows/message_row_inputs.h"
#include "presentation/chat/rows/message_row_model.h"
#include "presentation/chat/rows/message_row_styles.h"

#include <optional>

class QPainter;
class QWidget;

namespace morvex {

class Scheduler;

struct MessageRowHost : MessageRowStyles {
    QWidget *q; // the row
    const UlvoMessageRowContext *ctx;
    UlvoMessageRowInputs in;
    MessageRowContent content;
    std::optional<ReplyQuote> quote;
    std::optional<ForwardPanel> forward;

    Scheduler &scheduler() const;
    bool touch() const { return ctx && ctx->touch; }
    MessageRowMetrics metrics() const;
    const ChatMessage &message() const;
    // What the row shows, from its inputs.
    void derive();
    QString headerSender() const;
    QString avatarInitial() const;
    bool isPending() const { return content.outgoing && message().deliveryStatus == 0; }

    // The content changed: the row is laid out, placed and painted anew.
    virtual void invalidate() = 0;
    virtual void syncStrip() = 0;
    virtual void placeStrip() = 0;
    // The row is drawn from its motion snapshot.
    virtual bool inMotion() const = 0;
    virtual void paintContent(QPainter &p, bool includeChildren) = 0;
    // The row's signals.
    virtual void notifyExtentChanged() = 0;
    virtual void notifyHoveredChanged(bool hovered) = 0;

protected:
    MessageRowHost(QWidget *row, const UlvoMessageRowContext *c) : q(row), ctx(c) { }
    ~MessageRowHost() = default;
};

} // namespace morvex
