/*
 * Keeps row heights in a Fenwick tree, so that changes and sums touch only O(log n) entries. tree_
 * is 1-based, and tree_[k] sums as many rows as the lowest set bit of k, ending at row k - 1.
 * reset must run before the other methods are given rows.
 */
#include "presentation/chat/list/extent_index.h"

namespace morvex {

void ExtentIndex::reset(std::vector<int> heights)
{
    heights_ = std::move(heights);
    const std::size_t n = heights_.size();
    tree_.assign(n + 1, 0);
    total_ = 0;
    for (std::size_t i = 0; i < n; ++i) {
        tree_[i + 1] += heights_[i];
        total_ += heights_[i];
        // Adds the lowest set bit to reach the next entry covering this one. Heights 10, 20, 30
        // give entries 10, 30, 30.
        const std::size_t parent = (i + 1) + ((i + 1) & (~(i + 1) + 1));
        if (parent <= n)
            tree_[parent] += tree_[i + 1];
    }
    topBit_ = 1;
    while (std::size_t(topBit_) * 2 <= n)
        topBit_ *= 2;
}

int ExtentIndex::set(int i, int height)
{
    // i must be a valid row; it is not checked.
    const int delta = height - heights_[std::size_t(i)];
    if (delta == 0)
        return 0;
    heights_[std::size_t(i)] = height;
    total_ += delta;
    for (std::size_t k = std::size_t(i) + 1; k < tree_.size(); k += k & (~k + 1))
        tree_[k] += delta;
    return delta;
}

std::int64_t ExtentIndex::prefix(int i) const
{
    if (i <= 0)
        return 0;
    if (i >= size())
        return total_;
    std::int64_t sum = 0;
    for (std::size_t k = std::size_t(i); k > 0; k -= k & (~k + 1))
        sum += tree_[k];
    return sum;
}

int ExtentIndex::rowAt(std::int64_t offset) const
{
    if (offset < 0)
        return 0;
    if (offset >= total_)
        return size();
    // Largest pos with prefix(pos) <= offset.
    std::size_t pos = 0;
    std::int64_t remaining = offset;
    // With those heights, offset 30 takes step 2, leaving 0, then rejects step 1: row 2.
    for (std::size_t step = std::size_t(topBit_); step > 0; step >>= 1) {
        const std::size_t next = pos + step;
        if (next < tree_.size() && tree_[next] <= remaining) {
            pos = next;
            remaining -= tree_[next];
        }
    }
    // The largest such pos skips rows of height 0: prefix(pos + 1) > offset.
    return int(pos);
}

} // namespace morvex
