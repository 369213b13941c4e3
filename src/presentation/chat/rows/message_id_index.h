#pragma once

#include "domain/chat_records.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>

namespace morvex {

// The open chat's loaded messages by local id and by stanza id, so that reply quotes find their
// message without a scan. One per published state; it learns the ids lazily, reading the list
// from its start only as far as a lookup needs, so a chat opened at its newest rows reads only
// those. Beyond its first learnLimit messages it learns no more: a lookup deeper in the list
// compares ids plainly and keeps only its answer, which costs a fraction of hashing every id
// on the way (a jump 15,000 messages deep, each new state of a long chat). Used on one thread
// (the UI's).
class MessageIdIndex {
public:
    using MessagePtr = std::shared_ptr<const ChatMessage>;

    static constexpr qsizetype learnLimit = 1024;

    explicit MessageIdIndex(QList<MessagePtr> messages);

    // The index of a message list; the last one built is reused while the list is the same.
    static std::shared_ptr<const MessageIdIndex> of(const QList<MessagePtr> &messages);

    // The first message, in list order, whose stanza id or local id equals id; null for none.
    MessagePtr find(const QString &id) const;
    const QList<MessagePtr> &messages() const { return messages_; }

private:
    QList<MessagePtr> messages_;
    // The ids of messages_[0, read_): the first position of each.
    mutable QHash<QString, qsizetype> byLocalId_;
    mutable QHash<QString, qsizetype> byStanzaId_;
    mutable qsizetype read_ = 0;
    // Answers of lookups past the learnt ids: the position, or -1 for an id the list lacks.
    mutable QHash<QString, qsizetype> deep_;
};

} // namespace morvex
