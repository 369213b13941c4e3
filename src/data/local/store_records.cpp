/*
 * Builds paging bounds from the extreme row ids, so ties at one timestamp fall together.
 */
#include "data/local/store_records.h"

#include <limits>

namespace morvex {

MessageKey MessageKey::beforeAllAt(qint64 ts)
{
    return {ts, std::numeric_limits<qint64>::min()};
}
MessageKey MessageKey::afterAllAt(qint64 ts)
{
    return {ts, std::numeric_limits<qint64>::max()};
}

} // namespace morvex
