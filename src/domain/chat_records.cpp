#include "domain/chat_records.h"

#include <algorithm>

namespace morvex {

bool ChatMessage::raiseDeliveryStatus(qint64 status)
{
    if (deliveryStatus == 3 || status <= deliveryStatus || status > 2)
        return false;
    deliveryStatus = status;
    return true;
}

void ChatMessage::retract()
{
    isRetracted = true;
    body = QStringLiteral("");
}

void MamCursor::addCover(qint64 a, qint64 b)
{
    QList<Interval> all = covered;
    all.append({std::min(a, b), std::max(a, b)});
    std::stable_sort(all.begin(), all.end(),
                     [](const Interval &x, const Interval &y) { return x.from < y.from; });
    QList<Interval> merged;
    for (const Interval &e : all) {
        // Written as a difference so that a 'to' of INT64_MAX cannot overflow.
        if (merged.isEmpty() || (e.from > merged.last().to && e.from - merged.last().to > 1)) {
            merged.append(e);
        } else {
            merged.last().to = std::max(merged.last().to, e.to);
        }
    }
    covered = merged;
}

bool MamCursor::covers(qint64 a, qint64 b) const
{
    const qint64 lo = std::min(a, b);
    const qint64 hi = std::max(a, b);
    return std::any_of(covered.begin(), covered.end(),
                       [&](const Interval &i) { return i.from <= lo && i.to >= hi; });
}

std::optional<MamCursor::Hole> MamCursor::firstUncoveredHole(const QList<qint64> &t) const
{
    if (t.size() < 2)
        return std::nullopt;
    bool started = false;
    Hole hole;
    for (qsizetype i = 0; i + 1 < t.size(); ++i) {
        const qint64 newer = t[i];
        const qint64 older = t[i + 1];
        if (older >= newer)
            continue;
        if (!covers(older, newer)) {
            if (!started) {
                started = true;
                hole.newer = newer;
            }
            hole.older = older;
        } else if (started) {
            break;
        }
    }
    if (!started)
        return std::nullopt;
    return hole;
}

} // namespace morvex
