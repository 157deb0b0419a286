/*
 * Builds a layer's body and its mask grid, and carries out the layer operations that keep the
 * picture in step. Setters of shown fields touch the picture, and marking a tile climbs from the
 * layer through its render-tree parents, bumping per-tile versions and change counts and, when
 * asked, releasing folder and clip-group composites at that tile. The other helpers only read the
 * layer. Content bounds scan the main and overlay grids together, and pixel reads go through the
 * shown tile. The mask step writes a masked copy into a caller's work tile, and the byte counts
 * follow the main tiles and the mask.
 */
#include "picture/layer.h"

#include "picture/backend.h"
#include "picture/pic.h"

c_layer_mask::c_layer_mask(c_layer* layer) : owner(layer)
{
    // Without an owner there is no grid size to build from, so tiles stays empty and tile_at and
    // find_tile return none.
    if (owner)
        tiles = std::make_unique<c_tiles>(owner->mask_tile_mgr(), owner->tiles_x(), owner->tiles_y());
}

c_layer_data::c_layer_data(c_paint* back_end, c_pic* pic, int kind) : paint(back_end), tile_kind(kind)
{
    const int tx = pic->tiles_x(), ty = pic->tiles_y();
    tiles_info = std::make_unique<c_layer_tiles_info>(tx, ty);
    // The main and overlay grids share the layer's tile kind and the picture's size; shown_tile
    // prefers the overlay tile wherever it holds data.
    tiles = paint->make_tiles(tile_kind, tx, ty);
    overlay_tiles = paint->make_tiles(tile_kind, tx, ty);
}

c_layer_data::~c_layer_data()
{
    extra.clear();
    tiles.reset();
    overlay_tiles.reset();
    group_buffer.reset();
    tiles_info.reset();
    thumb.reset();
    mask.reset();
}

void c_layer_data::ensure_group_buffer(c_pic* pic)
{
    // Made on first need with the picture's checked type rather than the layer's tile kind; a
    // later call leaves an existing buffer as it is.
    if (!group_buffer)
        group_buffer = pic->paint()->make_tiles(pic->checked_type(), pic->tiles_x(), pic->tiles_y());
}

c_layer::c_layer(c_paint* paint, c_pic* pic, int tile_kind)
    : m_data(std::make_unique<c_layer_data>(paint, pic, tile_kind)), m_pic(pic)
{
}

c_layer::~c_layer()
{
    // The render tree may outlive the layer until its next rebuild.
    if (n_layer* node = m_data->node)
        node->layer = nullptr;
}

int64_t layer_held_bytes(const c_layer* layer)
{
    if (!layer)
        return 0;
    const c_layer_data* d = layer->data();
    // Record cost plus tile cost: for a folder or divider layer_tile_bytes adds 0, but mask tiles
    // still count.
    int64_t bytes = pic_layer_record_bytes + layer_tile_bytes(layer);
    if (d->mask && d->mask->tiles)
        bytes += int64_t(d->mask->tiles->held_bytes());
    return bytes;
}

int64_t layer_tile_bytes(const c_layer* layer)
{
    if (!layer || layer->is_folder() || layer->is_divider())
        return 0;
    const c_tiles* t = layer->data()->tiles.get();
    // The bookkeeping is made where the tiles change, in blocks like theirs
    // and with a list like theirs; the display may make more, so the count
    // follows the tiles alone.
    return int64_t(t->held_bytes() + t->blocks_made() * c_layer_tiles_info::block_bytes + t->block_list_bytes());
}

template <class T>
void c_layer::set_shown_field(T& field, std::type_identity_t<T> v)
{
    // The picture is touched on every call, even when the new value equals the old one.
    field = v;
    m_pic->touch();
}
void c_layer::set_visible(bool v) { set_shown_field(m_data->visible, v); }
// Out-of-range opacity is clamped before storing: -5 gives 0 and 300 gives 255.
void c_layer::set_opacity(int v) { set_shown_field(m_data->opacity, uint8_t(v < 0 ? 0 : v > 255 ? 255 : v)); }
void c_layer::set_clipping(bool v) { set_shown_field(m_data->clipping, v); }
void c_layer::set_pass_through(bool v) { set_shown_field(m_data->pass_through, v); }
void c_layer::set_blend_key(uint32_t key) { set_shown_field(m_data->blend_key, key); }
void c_layer::set_section(int type) { set_shown_field(m_data->section, type); }

int c_layer::tiles_x() const { return m_pic->tiles_x(); }
int c_layer::tiles_y() const { return m_pic->tiles_y(); }

c_sc_tile_mgr* c_layer::mask_tile_mgr() const { return m_data->paint->sc_tile_mgr(); }

c_tile* c_layer::shown_tile(int tx, int ty)
{
    c_tile* over = m_data->overlay_tiles->find(tx, ty);
    if (tile_has_data(over))
        return over;
    return m_data->tiles->find(tx, ty);
}

void c_layer::mark_tile_changed(int tx, int ty) { mark_tile(tx, ty, true); }

// Composites above are dropped only when the main tile now holds no data; while it holds data they
// stay and are brought up to date in place.
void c_layer::mark_tile_written(int tx, int ty) { mark_tile(tx, ty, !tile_has_data(m_data->tiles->find(tx, ty))); }

void c_layer::mark_tile(int tx, int ty, bool drop_composites)
{
    // Climbs clip bases and folders to the top of the render tree. The tree is
    // finite and acyclic, so the walk ends.
    m_pic->touch();
    for (c_layer* l = this; l;) {
        c_layer_data* d = l->m_data.get();
        // What was composed from this tile is made again from scratch when the
        // display next needs it; dropped now, a folder's or clip group's
        // composite never outlives the member tiles it was made from, which is
        // what the layer budget counts it by.
        if (drop_composites) {
            // The clip-group composite at this tile is released on every level of the climb, the
            // starting layer included.
            if (c_tile* g = d->group_buffer ? d->group_buffer->find(tx, ty) : nullptr)
                g->release();
            // A folder's own tiles hold its composite and are released only for layers above; the
            // starting layer's own tiles are its data and stay.
            if (c_tile* t = l != this && l->is_folder() ? d->tiles->find(tx, ty) : nullptr)
                t->release();
        }
        if (c_layer_tile_info* info = d->tiles_info->at(tx, ty)) {
            // The raised version makes anything composed at the older version stale, and the
            // zeroed thumbnail levels force the thumbnail to be made again.
            ++info->version;
            info->thumb_level = 0;
        }
        d->thumb_level = 0;
        ++d->change_count;
        n_layer* node = d->node;
        // The next level is the layer of the render-tree parent; no node, no parent or a parent
        // without a layer ends the walk.
        l = node && node->parent ? node->parent->layer : nullptr;
    }
}

bool c_layer::inside_closed_folder(bool shown) const
{
    int steps = 0;
    // steps counts from 0 while steps <= max_folder_nesting + 1, so at most max_folder_nesting + 2
    // folders are checked.
    for (const c_layer* f = m_parent; f && steps <= max_folder_nesting + 1; f = f->m_parent, ++steps)
        if (shown ? !f->is_shown_open() : f->is_closed_folder())
            return true;
    return false;
}

void c_layer::update_listed() { m_data->listed = !is_divider() && !inside_closed_folder(false); }

bool c_layer::is_shown_in_list() const { return !is_divider() && !inside_closed_folder(true); }

namespace {

bool has_data_at(const c_tiles* a, const c_tiles* b, int tx, int ty)
{
    return tile_has_data(a->find(tx, ty)) || (b && tile_has_data(b->find(tx, ty)));
}

// From the top the first row with data is returned; from the bottom the last such row + 1, an
// exclusive bound. With ny = 10 and data only in row 7, top gives 7 and bottom gives 8.
int scan_rows(const c_tiles* a, const c_tiles* b, bool from_top)
{
    const int nx = a->tiles_x(), ny = a->tiles_y();
    for (int i = 0; i < ny; ++i) {
        const int ty = from_top ? i : ny - 1 - i;
        for (int tx = 0; tx < nx; ++tx)
            if (has_data_at(a, b, tx, ty))
                return from_top ? ty : ty + 1;
    }
    return -1;
}

// Columns follow the same rule as rows: the first column from the left, or the last column + 1
// from the right.
int scan_cols(const c_tiles* a, const c_tiles* b, bool from_left)
{
    const int nx = a->tiles_x(), ny = a->tiles_y();
    for (int i = 0; i < nx; ++i) {
        const int tx = from_left ? i : nx - 1 - i;
        for (int ty = 0; ty < ny; ++ty)
            if (has_data_at(a, b, tx, ty))
                return from_left ? tx : tx + 1;
    }
    return -1;
}

} // namespace

int c_layer::content_top() const { return scan_rows(m_data->tiles.get(), m_data->overlay_tiles.get(), true); }
int c_layer::content_left() const { return scan_cols(m_data->tiles.get(), m_data->overlay_tiles.get(), true); }
int c_layer::content_bottom() const { return scan_rows(m_data->tiles.get(), m_data->overlay_tiles.get(), false); }
int c_layer::content_right() const { return scan_cols(m_data->tiles.get(), m_data->overlay_tiles.get(), false); }

// A null grid reads as holding no data.
int grid_content_top(const c_tiles* g) { return g ? scan_rows(g, nullptr, true) : -1; }
int grid_content_left(const c_tiles* g) { return g ? scan_cols(g, nullptr, true) : -1; }
int grid_content_bottom(const c_tiles* g) { return g ? scan_rows(g, nullptr, false) : -1; }
int grid_content_right(const c_tiles* g) { return g ? scan_cols(g, nullptr, false) : -1; }

rgba_pixel layer_get_pixel(const c_layer* layer, int x, int y)
{
    if (!layer)
        return {0, 0, 0, 0};
    const rgba_pixel none{255, 255, 255, 0};
    // Negative coordinates are rejected here because x / tile_size truncates toward 0, which would
    // map x = -1 into tile 0.
    if (x < 0 || y < 0)
        return none;
    const c_tile* t = const_cast<c_layer*>(layer)->shown_tile(x / tile_size, y / tile_size);
    if (!tile_has_data(t))
        return none;
    const uint8_t* p = const_tile_ref(t).pixel(x % tile_size, y % tile_size);
    // Tiles store B, G, R, A; the bytes are reordered to R, G, B, A.
    return {p[2], p[1], p[0], p[3]};
}

c_tile* apply_layer_mask(c_layer* layer, c_tile* tile, int tx, int ty, c_tile* work)
{
    c_layer_mask* mask = layer ? layer->mask() : nullptr;
    if (!mask || !tile_has_data(tile))
        return tile;
    const c_tile* m = mask->find_tile(tx, ty);
    // Without a mask tile or a work tile, the unmasked tile is returned and blended as is.
    if (!tile_has_data(m) || !work)
        return tile;
    work->alloc();
    const uint8_t* s = tile->data();
    const uint8_t* mb = m->data();
    uint8_t* d = work->data();
    for (int i = 0; i < tile_pixels; ++i) {
        d[4 * i] = s[4 * i];
        d[4 * i + 1] = s[4 * i + 1];
        d[4 * i + 2] = s[4 * i + 2];
        // Alpha is scaled by mask / 256: mask 0 gives 0, and mask 255 with alpha 255 gives 255 *
        // 255 >> 8 = 254.
        d[4 * i + 3] = uint8_t(s[4 * i + 3] * mb[i] >> 8);
    }
    return work;
}

std::string layer_name_or_empty(const c_layer* layer) { return layer ? layer->name() : std::string(); }
bool layer_protects_transparency(const c_layer* layer) { return layer && layer->protects_transparency(); }
bool layer_is_clipping(const c_layer* layer) { return layer && layer->is_clipping(); }
