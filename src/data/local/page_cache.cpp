#include "data/local/page_cache.h"

#include <QFile>

#include <cstdint>

#include <sqlite3.h>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

namespace morvex {

namespace {

// The store's own connection keeps up to 32 MiB of 4 KiB pages; the rest is room for the
// program's other databases. A cache that finds the block nearly used up recycles its own pages
// rather than growing, so the block must hold what the caches may keep.
constexpr int kPageSize = 4096;
constexpr int kSlots = 10240;
constexpr std::size_t kHugePage = std::size_t(2) << 20;

std::size_t g_bytes = 0;

#ifdef Q_OS_LINUX
bool hugePagesOffered()
{
    QFile f(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    return !f.readAll().contains("[never]");
}
#endif

} // namespace

bool reserveStorePageCache()
{
#ifdef Q_OS_LINUX
    if (g_bytes || !hugePagesOffered())
        return false;
    int header = 0;
    if (sqlite3_config(SQLITE_CONFIG_PCACHE_HDRSZ, &header) != SQLITE_OK || header <= 0)
        return false;
    // A slot holds one page and SQLite's header for it; a smaller one is silently not used.
    const int slot = (kPageSize + header + 7) & ~7;
    const std::size_t bytes = (std::size_t(slot) * kSlots + kHugePage - 1) / kHugePage * kHugePage;
    // Aligned to a huge page, so that the whole block can be one.
    void *raw = mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return false;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start)
        munmap(raw, aligned - start);
    munmap(reinterpret_cast<void *>(aligned + bytes), start + kHugePage - aligned);
    void *block = reinterpret_cast<void *>(aligned);
    madvise(block, bytes, MADV_HUGEPAGE);
    if (sqlite3_config(SQLITE_CONFIG_PAGECACHE, block, slot, int(bytes / std::size_t(slot))) !=
        SQLITE_OK) {
        munmap(block, bytes);
        return false;
    }
    // SQLite links every slot now: the block's pages are touched here, once.
    if (sqlite3_initialize() != SQLITE_OK)
        return false;
    g_bytes = bytes;
    return true;
#else
    return false;
#endif
}

std::size_t storePageCacheBytes()
{
    return g_bytes;
}

} // namespace morvex
