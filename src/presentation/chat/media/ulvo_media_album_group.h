#pragma once

// Rows of the message list: single-image messages of one sender sent close together fold into
// one album row, represented by the burst's newest message (which carries the caption, the
// delivery state and the row's local id).

#include "domain/chat_records.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace morvex {

inline const QString kAlbumMime = QStringLiteral("application/x-morvex-album+json");

// One row of the message list: its newest message and the row's image URLs, oldest first (a
// folded burst's images, or the message's own; empty when the row shows no image).
struct ChatRowItem {
    std::shared_ptr<const ChatMessage> message;
    QStringList albumUrls;
    // A folded burst of own pictures of which an older one is still going out.
    bool burstPending = false;

    bool operator==(const ChatRowItem &) const = default;
};

// The image URLs of a message: the entries of an album's JSON list (nulls and empty entries
// left out), else the attachment alone when it is an image; never fails.
QStringList imageUrlsFromMessage(const ChatMessage &message);
// Not retracted, no reply target, and exactly one image.
bool isImageBurstPart(const ChatMessage &message);
// Two neighbours fold: same visual group, both burst parts, the older without text, at most
// 60 s apart.
bool imageBurstAdjacent(const ChatMessage &newer, const ChatMessage &older);

// Messages newest first to rows newest first, bursts folded.
QList<ChatRowItem> collapseImageAlbums(const QList<std::shared_ptr<const ChatMessage>> &messages);
// The same, also telling for each input message the index of the row that holds it (an
// absorbed member maps to its burst's row).
QList<ChatRowItem> collapseImageAlbums(const QList<std::shared_ptr<const ChatMessage>> &messages,
                                       QList<int> *rowOfMessage);
// The same, handing each row to addRow in order instead of collecting them, so that a caller
// with rows of its own builds no second list.
void collapseImageAlbums(const QList<std::shared_ptr<const ChatMessage>> &messages,
                         QList<int> *rowOfMessage,
                         const std::function<void(ChatRowItem &&)> &addRow);

// The index of the n-th row, counted from the newest, whose message is incoming; -1 when n is
// 0 or less or there are fewer incoming rows. Rows, not messages, are counted.
int unreadDividerRowIndex(const QList<ChatRowItem> &rows, qint64 n);

} // namespace morvex
