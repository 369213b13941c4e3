#pragma once

#include "domain/chat_records.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>

namespace morvex {

// The open chat's loaded messages by local id and by stanza id, so that reply quotes find their
// message without a scan. Built once per published state.
class MessageIdIndex {
public:
    using MessagePtr = std::shared_ptr<const ChatMessage>;

    explicit MessageIdIndex(QList<MessagePtr> messages);

    // The index of a message list; the last one built is reused while the list is the same.
    static std::shared_ptr<const MessageIdIndex> of(const QList<MessagePtr> &messages);

    // The first message, in list order, whose stanza id or local id equals id; null for none.
    MessagePtr find(const QString &id) const;
    const QList<MessagePtr> &messages() const { return messages_; }

private:
    QList<MessagePtr> messages_;
    QHash<QString, qsizetype> byLocalId_;
    QHash<QString, qsizetype> byStanzaId_;
};

} // namespace morvex
