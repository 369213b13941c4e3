#pragma once

#include <cstddef>

namespace morvex {

// SQLite's cache pages from one reserved range of address space in huge pages, where the system
// has them. Where every first touch of a 4 KiB page is expensive (virtual machines above all),
// a cold search pays more for the memory each newly cached page takes than for reading the page;
// in huge pages a few faults cover the whole cache. Memory is touched only as the caches grow.
// Call once, first in main(), before anything opens a database. Returns false and changes
// nothing where it does not apply (no transparent huge pages, not Linux, SQLite already in use).
bool reserveStorePageCache();

// Bytes of cache pages handed out from the range so far (its high-water mark), 0 without one.
std::size_t storePageCacheBytes();

} // namespace morvex
