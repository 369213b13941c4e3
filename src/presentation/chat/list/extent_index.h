#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvex {

// Row heights with prefix sums: O(log n) to change one height, to sum the heights of the rows
// before an index, and to find the row at an offset. Rebuilt in O(n).
class ExtentIndex {
public:
    void reset(std::vector<int> heights);
    int size() const { return int(heights_.size()); }
    int height(int i) const { return heights_[std::size_t(i)]; }
    // Sets a height; returns the change.
    int set(int i, int height);
    // Sum of the heights of rows [0, i).
    std::int64_t prefix(int i) const;
    std::int64_t total() const { return total_; }
    // The row whose extent [prefix(i), prefix(i + 1)) holds offset; size() beyond the last row,
    // 0 for offsets below 0.
    int rowAt(std::int64_t offset) const;

private:
    std::vector<int> heights_;
    std::vector<std::int64_t> tree_;
    std::int64_t total_ = 0;
    int topBit_ = 0;
};

} // namespace morvex
