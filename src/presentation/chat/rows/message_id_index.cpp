#include "presentation/chat/rows/message_id_index.h"

namespace morvex {

MessageIdIndex::MessageIdIndex(QList<MessagePtr> messages) : messages_(std::move(messages)) { }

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
    // A position learnt already is the first of its id: every earlier message was read.
    const qsizetype a = byStanzaId_.value(id, -1);
    const qsizetype b = byLocalId_.value(id, -1);
    if (a >= 0 || b >= 0)
        return messages_.at(a >= 0 && b >= 0 ? std::min(a, b) : std::max(a, b));
    // Read on until the first message that carries the id either way.
    const qsizetype n = messages_.size();
    if (read_ == 0)
        byLocalId_.reserve(std::min<qsizetype>(n, 64));
    const qsizetype learnEnd = std::min(n, learnLimit);
    while (read_ < learnEnd) {
        const qsizetype i = read_++;
        const MessagePtr &m = messages_.at(i); // at(): operator[] would detach the shared list
        if (!m)
            continue;
        const bool local = !m->localId.isEmpty();
        const bool stanza = m->stanzaId && !m->stanzaId->isEmpty();
        if (local && !byLocalId_.contains(m->localId))
            byLocalId_.insert(m->localId, i);
        if (stanza && !byStanzaId_.contains(*m->stanzaId))
            byStanzaId_.insert(*m->stanzaId, i);
        if ((local && m->localId == id) || (stanza && *m->stanzaId == id))
            return m;
    }
    if (read_ >= n)
        return nullptr;
    if (auto it = deep_.constFind(id); it != deep_.cend())
        return *it >= 0 ? messages_.at(*it) : nullptr;
    qsizetype found = -1;
    for (qsizetype i = read_; i < n && found < 0; ++i) {
        const MessagePtr &m = messages_.at(i);
        if (m && (m->localId == id || (m->stanzaId && *m->stanzaId == id)))
            found = i;
    }
    deep_.insert(id, found);
    return found >= 0 ? messages_.at(found) : nullptr;
}

} // namespace morvex
