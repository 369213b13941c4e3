#pragma once

#include "data/local/store_change.h"
#include "data/local/store_connection.h"

namespace morvex::store_detail {

// The handle a write transaction's action works through.
class Txn {
public:
    explicit Txn(Ctx &c) : ctx(c) { }
    Ctx &ctx;
    StoreChange change;
    void touchSessions() { change.sessions = true; }
    void touchMessages(const QString &jid) { change.messageJids.insert(jid); }
};

} // namespace morvex::store_detail
