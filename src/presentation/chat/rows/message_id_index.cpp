#include "presentation/chat/rows/message_id_index.h"

namespace morvex {

MessageIdIndex::MessageIdIndex(QList<MessagePtr> messages) : messages_(std::move(messages))
{
    byLocalId_.reserve(messages_.size());
    for (qsizetype i = 0; i < messages_.size(); ++i) {
        const MessagePtr &m = messages_.at(i); // at(): operator[] would detach the shared list
        if (!m)
            continue;
        // Keep the first occurrence of each id: the lookup answers the first match.
        if (!m->localId.isEmpty() && !byLocalId_.contains(m->localId))
            byLocalId_.insert(m->localId, i);
        if (m->stanzaId && !m->stanzaId->isEmpty() && !byStanzaId_.contains(*m->stanzaId))
            byStanzaId_.insert(*m->stanzaId, i);
    }
}

std::shared_ptr<const MessageIdIndex> MessageIdIndex::of(const QList<MessagePtr> &messages)
{
    // The kept index holds its list, so a list still equal in data pointer is the same list.
    static std::shared_ptr<const MessageIdIndex> last;
    if (last && last->messages_.constData() == messages.constData() &&
        last->messages_.size() == messages.size())
        return last;
    last = std::make_shared<const MessageIdIndex>(messages);
    return last;
}

MessageIdIndex::MessagePtr MessageIdIndex::find(const QString &id) const
{
    if (id.isEmpty())
        return nullptr;
    const qsizetype a = byStanzaId_.value(id, -1);
    const qsizetype b = byLocalId_.value(id, -1);
    qsizetype i = -1;
    if (a >= 0 && b >= 0)
        i = std::min(a, b);
    else
        i = std::max(a, b);
    return i >= 0 ? messages_[i] : nullptr;
}

} // namespace morvex
