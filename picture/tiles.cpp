/*
 * Counts picture memory for the whole process and implements the tile managers, tile records and
 * grids. Each new tile buffer and sparse block passes through picture_memory_take. It checks one
 * atomic counter against a limit that is read from physical memory on first use. When a take
 * fails, the release hook runs once and the take is retried before std::bad_alloc is thrown.
 * Managers keep freed buffers in a pool, and those buffers stay counted until the manager is
 * destroyed. Tiles report gaining or losing a buffer to their grid's counter through count(), and
 * held_bytes adds that to the sparse table's costs.
 */
#include "picture/tiles.h"

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <new>

#include <unistd.h>

namespace {
// Bytes currently counted against the limit, summed over every thread.
std::atomic<std::size_t> g_picture_memory_used{0};
std::atomic<std::size_t> g_picture_memory_limit{0}; // 0: not read yet, the default
} // namespace

std::size_t picture_memory_default_limit()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    std::size_t half = picture_memory_max_default;
    // Half the physical memory, kept within the bounds. For example, 16 GiB of RAM gives 8 GiB,
    // and 512 MiB of RAM gives 256 MiB, which is raised to the 512 MiB minimum. If sysconf fails,
    // the 8 GiB maximum stays.
    if (pages > 0 && page_size > 0)
        half = std::size_t(pages) / 2 * std::size_t(page_size);
    return std::max(picture_memory_min, std::min(picture_memory_max_default, half));
}

std::size_t picture_memory_limit()
{
    std::size_t l = g_picture_memory_limit.load(std::memory_order_relaxed);
    // The first caller computes the default. compare_exchange keeps whichever value was stored
    // first, so every thread sees one limit; on failure `none` holds the value already stored.
    if (l == 0) {
        l = picture_memory_default_limit();
        std::size_t none = 0;
        if (!g_picture_memory_limit.compare_exchange_strong(none, l))
            l = none;
    }
    return l;
}

namespace {
std::atomic<uint64_t> g_picture_memory_returns{0};
}

void set_picture_memory_limit(std::size_t bytes)
{
    g_picture_memory_limit.store(bytes ? bytes : picture_memory_default_limit());
    // Counts as a return, so a display that was short of memory tries again under the new limit.
    g_picture_memory_returns.fetch_add(1, std::memory_order_relaxed);
}

uint64_t picture_memory_returns() { return g_picture_memory_returns.load(std::memory_order_relaxed); }

std::size_t picture_memory_used() { return g_picture_memory_used.load(); }

namespace {
thread_local int t_display_scopes = 0;
std::atomic<void (*)()> g_picture_memory_release{nullptr};
thread_local bool t_releasing = false;
} // namespace

display_memory_scope::display_memory_scope() { ++t_display_scopes; }

display_memory_scope::~display_memory_scope() { --t_display_scopes; }

// Three quarters of the limit: a 1024 MiB limit gives 768 MiB.
std::size_t display_memory_share(std::size_t limit) { return limit - limit / 4; }

namespace {
bool try_take(std::size_t bytes)
{
    const std::size_t limit =
        t_display_scopes > 0 ? display_memory_share(picture_memory_limit()) : picture_memory_limit();
    std::size_t used = g_picture_memory_used.load();
    do {
        // Written so the sum can't overflow: checking bytes > limit first keeps limit - bytes from
        // wrapping. When the exchange fails, `used` is reloaded and the check runs again.
        if (bytes > limit || used > limit - bytes)
            return false;
    } while (!g_picture_memory_used.compare_exchange_weak(used, used + bytes));
    return true;
}
} // namespace

void set_picture_memory_release(void (*release)()) { g_picture_memory_release.store(release); }

void picture_memory_take(std::size_t bytes)
{
    if (try_take(bytes))
        return;
    void (*release)() = g_picture_memory_release.load();
    // t_releasing stops a release hook that itself takes memory from running again on this thread;
    // such a nested take throws instead.
    if (release && !t_releasing) {
        t_releasing = true;
        release();
        t_releasing = false;
        if (try_take(bytes))
            return;
    }
    throw std::bad_alloc();
}

void picture_memory_give(std::size_t bytes) noexcept
{
    g_picture_memory_used.fetch_sub(bytes);
    // Gives inside a display scope return memory that the same composing took, so they are not
    // counted as returns.
    if (bytes > 0 && t_display_scopes == 0)
        g_picture_memory_returns.fetch_add(1, std::memory_order_relaxed);
}

c_tile_mgr::c_tile_mgr(int bytes_per_pixel, int planes) : m_bytes_per_pixel(bytes_per_pixel), m_planes(planes) {}

c_tile_mgr::~c_tile_mgr()
{
    for (uint8_t* p : m_pool)
        std::free(p);
    // Pooled buffers stay counted while they sit in the pool and are uncounted only here.
    picture_memory_give(m_pool.size() * tile_bytes());
}

void c_tile_mgr::alloc(c_tile& tile)
{
    if (tile.m_data)
        return;
    // No take is needed here, since a pooled buffer is still counted.
    if (!m_pool.empty()) {
        tile.m_data = m_pool.back();
        m_pool.pop_back();
        tile.count(1);
        return;
    }
    // Tile sizes are multiples of 16, as aligned_alloc requires.
    picture_memory_take(tile_bytes());
    void* p = std::aligned_alloc(16, tile_bytes());
    if (!p) {
        picture_memory_give(tile_bytes());
        throw std::bad_alloc();
    }
    tile.m_data = static_cast<uint8_t*>(p);
    tile.count(1);
}

void c_tile_mgr::free(c_tile& tile)
{
    if (!tile.m_data)
        return;
    // The buffer goes to the pool rather than to the system, so it stays in the picture count.
    m_pool.push_back(tile.m_data);
    tile.m_data = nullptr;
    tile.count(-1);
}

c_sc_tile_mgr::c_sc_tile_mgr() : c_tile_mgr(1, 1) { m_kind = 3; }

bool c_sc_tile_mgr::is_empty(const c_tile& tile) const
{
    const uint8_t* p = tile.data();
    if (!p)
        return true;
    for (uint32_t i = 0; i < tile.size(); ++i)
        if (p[i])
            return false;
    return true;
}

c_tile_mgr_gray::c_tile_mgr_gray() : c_tile_mgr(2, 1) { m_kind = 1; }

c_tile_mgr_rgb::c_tile_mgr_rgb() : c_tile_mgr(4, 1) { m_kind = 0; }

bool c_tile_mgr_rgb::is_empty(const c_tile& tile) const
{
    const uint8_t* p = tile.data();
    if (!p)
        return true;
    // Starts at 3 because byte 3 of each 4-byte B G R A pixel is alpha.
    for (uint32_t i = 3; i < tile.size(); i += 4)
        if (p[i])
            return false;
    return true;
}

c_tile::c_tile(c_tile_mgr* mgr) { attach(mgr); }

c_tile::~c_tile() { release(); }

void c_tile::attach(c_tile_mgr* mgr)
{
    m_mgr = mgr;
    if (mgr) {
        m_planes = mgr->planes();
        m_bytes_per_pixel = mgr->bytes_per_pixel();
        m_size = uint32_t(mgr->tile_bytes());
    }
}

void c_tile::alloc()
{
    if (!m_mgr) {
        if (m_data)
            return;
        throw "error";
    }
    m_mgr->alloc(*this);
}

void c_tile::release()
{
    if (m_mgr)
        m_mgr->free(*this);
}

bool c_tile::is_empty() const
{
    if (!m_data)
        return true;
    return m_mgr ? m_mgr->is_empty(*this) : false;
}

void c_tile::swap(c_tile& other)
{
    if (m_mgr != other.m_mgr)
        throw "error";
    // The grid counters change only when exactly one side holds a buffer. For example, if this
    // tile has one and other has none, this tile counts -1 and other +1.
    if ((m_data != nullptr) != (other.m_data != nullptr)) {
        const int moved = m_data ? -1 : 1;
        count(moved);
        other.count(-moved);
    }
    std::swap(m_data, other.m_data);
}

void c_tile::copy_from(const c_tile& other)
{
    if (m_mgr != other.m_mgr)
        throw "error";
    // Skipped when either side lacks a buffer, the sizes differ, or both share one buffer.
    if (m_data && other.m_data && m_size == other.m_size && m_data != other.m_data)
        std::memcpy(m_data, other.m_data, m_size);
}

void c_tile::clear()
{
    if (m_data)
        std::memset(m_data, 0, m_size);
}

void c_tile::fill_ff()
{
    if (m_data)
        std::memset(m_data, 0xff, m_size);
}

int c_tile::kind() const { return m_mgr ? m_mgr->kind() : -1; }

c_tiles::c_tiles(c_tile_mgr* mgr, int tiles_x, int tiles_y) : m_mgr(mgr), m_tiles(tiles_x, tiles_y) {}

std::size_t c_tiles::held_bytes() const
{
    // Buffers times the format size: for example, 10 RGBA buffers take 163840 bytes, to which the
    // made blocks and the block list are added.
    const std::size_t buffers = m_mgr ? std::size_t(m_buffers) * m_mgr->tile_bytes() : 0;
    return buffers + m_tiles.blocks_made() * m_tiles.block_bytes + m_tiles.block_list_bytes();
}
