#pragma once

// The store's file: its connection's settings and search function, and its tables.

#include "data/local/store_connection.h"

namespace morvex::store_detail {

// 2: the full-text index is filled once per transaction instead of by an insert trigger, and
// text updates re-index only when the text changed.
// 3: the full-text index merges its segments 16 at a time (SQLite's default of 4 rewrites every
// posting about twice as often during a large archive sync), and merges at once only from 64
// on (the default of 16 would then make every merge one long write).
// 4: a conversation's messages in stored order carry their text in the index that lists them, so
// that the search reads them without visiting the rows.
constexpr int kSchemaVersion = 4;

// Opens ctx's connection to ctx.file and brings the tables to kSchemaVersion; throws StoreError,
// leaving ctx closed, when it cannot.
void openConnection(Ctx &ctx);
// Releases the connection and its readers; nothing when it is not open.
void closeConnection(Ctx &ctx);

} // namespace morvex::store_detail
