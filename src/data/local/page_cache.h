#pragma once

#include <cstddef>

namespace morvex {

// SQLite's page cache in one block of huge pages, where the system has them. Where every first
// touch of a 4 KiB page is expensive (virtual machines above all), a cold search pays for each
// page its cache allocates more than for reading the page; a block in huge pages takes a few
// faults for the whole cache. Call once, first in main(), before anything opens a database.
// Returns false and changes nothing where it does not apply (no transparent huge pages, not
// Linux, SQLite already in use).
bool reserveStorePageCache();

// The block's size in bytes, 0 without one.
std::size_t storePageCacheBytes();

} // namespace morvex
