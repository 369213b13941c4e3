#pragma once

#include "data/local/store_connection.h"
#include "domain/chat_records.h"

#include <QSet>
#include <QString>

namespace morvex::store_detail {

// Which of a batch's message ids the store may hold already, in either id column: one query for
// the whole batch, so that a message whose ids occur nowhere (the rule while history is fetched)
// skips its look-ups, which then could only find nothing. Ids the batch itself writes count as
// held from then on; so do ids the query cannot answer exactly.
class StoredIds {
public:
    // Runs inside the batch's transaction, before its first write.
    StoredIds(Ctx &ctx, const QList<ArchiveUpsert> &items);
    // False only when no row holds m's local id or server id as its local id or server id.
    bool mayMatch(const ChatMessage &m) const;
    // After m was written.
    void noteWritten(const ChatMessage &m);

private:
    bool held(const QString &id) const;
    QSet<QString> held_;
};

} // namespace morvex::store_detail
