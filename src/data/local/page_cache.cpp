#include "data/local/page_cache.h"

#include <QFile>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

#include <sqlite3.h>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

namespace morvex {

namespace {

#ifdef Q_OS_LINUX

constexpr int kPageSize = 4096;
// Address space only: memory is taken as the caches grow and kept for later pages, never
// returned. Past it, pages come from SQLite's own allocator again.
constexpr std::size_t kRange = std::size_t(512) << 20;
constexpr std::size_t kHugePage = std::size_t(2) << 20;

// One page of a cache and SQLite's header for it per slot; other allocations go on to SQLite's
// own allocator.
struct PageRange {
    sqlite3_mem_methods plain {};
    char *base = nullptr;
    int slot = 0;
    std::mutex mutex;
    std::size_t used = 0; // bytes ever handed out
    void *free = nullptr; // slots given back, linked through their first bytes
};

PageRange g_range;

bool inRange(const void *p)
{
    const auto *c = static_cast<const char *>(p);
    return g_range.base && c >= g_range.base && c < g_range.base + kRange;
}

void *takeSlot()
{
    std::lock_guard lock(g_range.mutex);
    if (g_range.free) {
        void *p = g_range.free;
        std::memcpy(&g_range.free, p, sizeof(void *));
        return p;
    }
    if (g_range.used + std::size_t(g_range.slot) > kRange)
        return nullptr;
    void *p = g_range.base + g_range.used;
    g_range.used += std::size_t(g_range.slot);
    return p;
}

void giveSlot(void *p)
{
    std::lock_guard lock(g_range.mutex);
    std::memcpy(p, &g_range.free, sizeof(void *));
    g_range.free = p;
}

bool isPageSized(int n)
{
    return n > kPageSize && n <= g_range.slot;
}

void *rangeMalloc(int n)
{
    if (isPageSized(n))
        if (void *p = takeSlot())
            return p;
    return g_range.plain.xMalloc(n);
}

void rangeFree(void *p)
{
    if (inRange(p))
        giveSlot(p);
    else
        g_range.plain.xFree(p);
}

void *rangeRealloc(void *p, int n)
{
    if (!inRange(p))
        return g_range.plain.xRealloc(p, n);
    if (isPageSized(n))
        return p;
    void *q = g_range.plain.xMalloc(n);
    if (!q)
        return nullptr;
    std::memcpy(q, p, std::size_t(std::min(n, g_range.slot)));
    giveSlot(p);
    return q;
}

int rangeSize(void *p)
{
    return inRange(p) ? g_range.slot : g_range.plain.xSize(p);
}

int rangeRoundup(int n)
{
    return g_range.plain.xRoundup(n);
}

int rangeInit(void *)
{
    return g_range.plain.xInit(g_range.plain.pAppData);
}

void rangeShutdown(void *)
{
    g_range.plain.xShutdown(g_range.plain.pAppData);
}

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
    if (g_range.base || !hugePagesOffered())
        return false;
    int header = 0;
    sqlite3_mem_methods plain {};
    // Both fail once SQLite is in use.
    if (sqlite3_config(SQLITE_CONFIG_PCACHE_HDRSZ, &header) != SQLITE_OK || header <= 0 ||
        sqlite3_config(SQLITE_CONFIG_GETMALLOC, &plain) != SQLITE_OK)
        return false;
    void *raw = mmap(nullptr, kRange + kHugePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED)
        return false;
    // Aligned to a huge page, so that all of it can be in huge pages.
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start)
        munmap(raw, aligned - start);
    munmap(reinterpret_cast<void *>(aligned + kRange), start + kHugePage - aligned);
    madvise(reinterpret_cast<void *>(aligned), kRange, MADV_HUGEPAGE);
    g_range.plain = plain;
    g_range.slot = (kPageSize + header + 7) & ~7;
    g_range.base = reinterpret_cast<char *>(aligned);
    static const sqlite3_mem_methods methods = {rangeMalloc,  rangeFree, rangeRealloc,  rangeSize,
                                                rangeRoundup, rangeInit, rangeShutdown, nullptr};
    // Every cache page through the allocator, none in a bulk block of SQLite's own.
    if (sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) != SQLITE_OK ||
        sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0) != SQLITE_OK) {
        sqlite3_config(SQLITE_CONFIG_MALLOC, &plain);
        g_range.base = nullptr;
        munmap(reinterpret_cast<void *>(aligned), kRange);
        return false;
    }
    return true;
#else
    return false;
#endif
}

std::size_t storePageCacheBytes()
{
#ifdef Q_OS_LINUX
    std::lock_guard lock(g_range.mutex);
    return g_range.used;
#else
    return 0;
#endif
}

} // namespace morvex
