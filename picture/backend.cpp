/*
 * Builds the back end's one-byte and RGBA tile managers once, at construction. It hands out RGBA
 * grids drawn from that one manager, so every grid it makes shares the pool.
 */
#include "picture/backend.h"

c_paint::c_paint() : m_sc_mgr(std::make_unique<c_sc_tile_mgr>()), m_rgba_mgr(std::make_unique<c_tile_mgr_rgb>()) {}

c_paint::~c_paint() = default;

std::unique_ptr<c_tiles> c_paint::make_rgba_tiles(int tiles_x, int tiles_y)
{
    return std::make_unique<c_tiles>(m_rgba_mgr.get(), tiles_x, tiles_y);
}

c_sc_tile_mgr* c_paint::sc_tile_mgr() { return m_sc_mgr.get(); }

c_tile_mgr_rgb* c_paint::rgba_tile_mgr() { return m_rgba_mgr.get(); }

std::unique_ptr<c_tiles> c_paint::make_tiles(int kind, int tiles_x, int tiles_y)
{
    // Only kind 0, RGBA, has a grid type here; any other kind throws before a grid is made.
    if (kind != 0)
        throw "nop";
    return make_rgba_tiles(tiles_x, tiles_y);
}
