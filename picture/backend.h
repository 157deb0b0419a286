#pragma once
// The pixel back end: owns the tile managers from which every tile of the
// pictures built on it is allocated, and makes their tile grids. Pictures made
// from one back end share its tile pools; the chat client makes one per user,
// the paint-only program one for all its pictures. A back end must outlive
// every picture, layer and grid made from it.
#include <memory>

#include "picture/tiles.h"

class c_paint {
public:
    c_paint();
    virtual ~c_paint();
    c_paint(const c_paint&) = delete;
    c_paint& operator=(const c_paint&) = delete;

    // A new RGBA grid of tiles_x x tiles_y tiles.
    virtual std::unique_ptr<c_tiles> make_rgba_tiles(int tiles_x, int tiles_y);
    // The one-byte manager (selection and mask tiles).
    virtual c_sc_tile_mgr* sc_tile_mgr();
    // The RGBA manager.
    virtual c_tile_mgr_rgb* rgba_tile_mgr();
    // Grid factory used by layers: kind 0 is RGBA; any other kind throws "nop".
    virtual std::unique_ptr<c_tiles> make_tiles(int kind, int tiles_x, int tiles_y);

private:
    std::unique_ptr<c_sc_tile_mgr> m_sc_mgr;
    std::unique_ptr<c_tile_mgr_rgb> m_rgba_mgr;
};
