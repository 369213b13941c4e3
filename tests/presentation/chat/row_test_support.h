#pragma once

// Small helpers of the row tests: messages and a window that hosts one row at a given width.

#include "presentation/chat/rows/ulvo_message_row.h"

#include <QDateTime>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace morvex::test {

inline ChatMessage rowMessage(bool outgoing, const QString &body, const QString &id = "m1")
{
    ChatMessage m;
    m.localId = id;
    m.stanzaId = QStringLiteral("s-") + id;
    m.chatJid = QStringLiteral("bob@example.org");
    m.fromJid = outgoing ? QStringLiteral("alice@example.org") : QStringLiteral("bob@example.org");
    m.toJid = outgoing ? QStringLiteral("bob@example.org") : QStringLiteral("alice@example.org");
    m.body = body;
    m.isOutgoing = outgoing;
    m.deliveryStatus = 1;
    m.timestamp = QDateTime(QDate(2025, 6, 1), QTime(9, 5)).toMSecsSinceEpoch();
    return m;
}

// A top-level window of the given width with one row spanning it (no list padding), so that the
// row's metrics follow the window width.
struct RowHost {
    std::unique_ptr<QWidget> window;
    UlvoMessageRow *row = nullptr;

    RowHost(const UlvoMessageRowContext *context, int width, int height = 600)
    {
        window = std::make_unique<QWidget>();
        window->resize(width, height);
        row = new UlvoMessageRow(context, window.get());
    }

    void set(const UlvoMessageRowInputs &in)
    {
        row->setInputs(in);
        place();
    }

    // The row laid out at the window width, its bottom at bottomY (the window bottom by default).
    void place(int bottomY = -1)
    {
        const int w = window->width();
        const int h = row->heightForWidth(w);
        const int bottom = bottomY < 0 ? window->height() : bottomY;
        row->setGeometry(0, bottom - h, w, h);
    }
};

inline UlvoMessageRowInputs inputsFor(const ChatMessage &m)
{
    UlvoMessageRowInputs in;
    in.message = std::make_shared<const ChatMessage>(m);
    in.chatTitle = QStringLiteral("Bob");
    in.ownInitial = QStringLiteral("A");
    return in;
}

} // namespace morvex::test
