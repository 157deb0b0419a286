// A folder's composite made afresh from its members, for what decides a
// picture (a stroke on a folder reads it): the display's composites exist
// only where and when a display made them, so they are never read here. The
// arithmetic is the display's (render.cpp): members blended with alpha by
// their effective opacity, a clip group's members blended opaque onto their
// base, each intermediate result kept as 8-bit tiles.
#include <cstring>
#include <memory>
#include <vector>

#include "picture/backend.h"
#include "picture/blend.h"
#include "picture/pic.h"

namespace {

struct composer {
    c_tile_mgr* mgr;
    int tx;
    int ty;

    // True when a member below the node holds a tile here, shown or not (the
    // display composes a folder's tile exactly there).
    bool holds_data(const n_layer* node) const
    {
        if (node->children.empty()) {
            c_layer* l = node->layer;
            return l && !l->is_folder() && tile_has_data(l->shown_tile(tx, ty));
        }
        for (const n_layer* c : node->children)
            if (holds_data(c))
                return true;
        return false;
    }

    // The node's own tile: a raster layer's shown tile, a folder's members
    // composed into `hold`. None where nothing is there.
    c_tile* own_tile(n_layer* node, std::unique_ptr<c_tile>& hold)
    {
        c_layer* l = node->layer;
        if (node->children.empty())
            return l->is_folder() ? nullptr : l->shown_tile(tx, ty);
        if (!holds_data(node))
            return nullptr;
        auto p = std::make_unique<planar_tile>();
        p->clear();
        blend_members(node->children, p.get(), false);
        return into(hold, *p);
    }

    // What the node lends its level: its own tile, or the clip group it is
    // the base of (its own tile with the clipped members on it).
    c_tile* node_tile(n_layer* node, std::unique_ptr<c_tile>& hold)
    {
        c_tile* own = own_tile(node, hold);
        if (node->clipped.empty())
            return own;
        if (!tile_has_data(own))
            return nullptr;
        auto p = std::make_unique<planar_tile>();
        tile_to_planar(p.get(), own);
        blend_members(node->clipped, p.get(), true);
        return into(hold, *p);
    }

    // Blends the visible nodes onto p: a level's members with alpha, a clip
    // group's members opaque (their own tiles, as no clipped node is a base).
    void blend_members(const std::vector<n_layer*>& nodes, planar_tile* p, bool clipped)
    {
        for (n_layer* n : nodes) {
            c_layer* m = n->layer;
            if (!m || !m->effective_visible())
                continue;
            std::unique_ptr<c_tile> member;
            c_tile work(mgr);
            c_tile* t = apply_layer_mask(m, clipped ? own_tile(n, member) : node_tile(n, member), tx, ty, &work);
            if (!tile_has_data(t))
                continue;
            const blend_args args{p, t->data(), tile_pixels, m};
            if (clipped)
                blend_layer_opaque(args, m->blend_key());
            else
                blend_layer_alpha(args, m->blend_key());
        }
    }

    c_tile* into(std::unique_ptr<c_tile>& hold, const planar_tile& p)
    {
        if (!hold)
            hold = std::make_unique<c_tile>(mgr);
        hold->alloc();
        planar_to_tile(hold.get(), &p);
        return hold.get();
    }
};

} // namespace

bool compose_folder_afresh(c_layer* folder, int tx, int ty, c_tile* out)
{
    n_layer* node = folder && folder->is_folder() ? folder->node() : nullptr;
    c_pic* pic = folder ? folder->pic() : nullptr;
    if (!node || !pic || node->children.empty() || unsigned(tx) >= unsigned(pic->tiles_x()) ||
        unsigned(ty) >= unsigned(pic->tiles_y()))
        return false;
    composer c{pic->paint()->rgba_tile_mgr(), tx, ty};
    std::unique_ptr<c_tile> hold;
    c_tile* t = c.own_tile(node, hold);
    if (!tile_has_data(t))
        return false;
    out->alloc();
    std::memcpy(out->data(), t->data(), rgba8_tile_bytes);
    return true;
}
