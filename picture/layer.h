#pragma once
// Layers and layer masks.
//
// A layer is one entry of a picture's flat layer list, stored bottom first like
// the layer section of a layered image file: a raster layer, a folder, or the
// divider that ends a folder (a folder takes two entries: its divider below its
// children, the folder record above them). `c_layer` is the handle the program
// passes around; it owns its body `c_layer_data` (record values, tiles, per-tile
// bookkeeping, render-tree link, thumbnail).
//
// Change tracking: every layer tile has a version that rises with every change
// of its pixels or of anything composed into it; marking a change climbs the
// render tree (clip base, folders) to the top.
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "base/dib24.h"
#include "picture/blend.h"
#include "picture/psd_records.h"
#include "picture/tiles.h"

class c_pic;
class c_paint;
class n_layer;
class c_layer;

// Section type of a layer record.
enum section_type : int32_t {
    section_normal = 0,
    section_open_folder = 1,
    section_closed_folder = 2,
    section_divider = 3,
};

inline constexpr const char* divider_name = "</Layer group>";

// Per-tile bookkeeping of a layer.
struct c_layer_tile_info {
    uint32_t version = 1;          // bumped on every change at this tile
    uint32_t composed_version = 0; // version the folder/clip composite was made at
    uint32_t thumb_level = 0;      // thumbnail quality reached for this tile
};

// A tiles_x x tiles_y table of per-tile records, row-major.
template <class T>
class t_tiles_info {
public:
    t_tiles_info(int tiles_x, int tiles_y)
        : m_tiles_x(tiles_x < 0 ? 0 : tiles_x), m_tiles_y(tiles_y < 0 ? 0 : tiles_y),
          m_items(std::size_t(m_tiles_x) * std::size_t(m_tiles_y))
    {
    }
    virtual ~t_tiles_info() = default;
    // none outside the grid
    T* at(int tx, int ty)
    {
        if (unsigned(tx) >= unsigned(m_tiles_x) || unsigned(ty) >= unsigned(m_tiles_y))
            return nullptr;
        return &m_items[std::size_t(ty) * std::size_t(m_tiles_x) + std::size_t(tx)];
    }
    const T* at(int tx, int ty) const { return const_cast<t_tiles_info*>(this)->at(tx, ty); }
    int tiles_x() const { return m_tiles_x; }
    int tiles_y() const { return m_tiles_y; }
    std::vector<T>& items() { return m_items; }

private:
    int m_tiles_x;
    int m_tiles_y;
    std::vector<T> m_items;
};

// Made per block on first write; an entry never made reads as a default
// c_layer_tile_info (version 1, never composed).
class c_layer_tiles_info : public sparse_tile_table<c_layer_tile_info> {
public:
    using sparse_tile_table::sparse_tile_table;
};

// A layer mask: one byte a pixel, 0 hidden .. 255 shown. Only the file reader
// makes one; compositing honours it when present.
class c_layer_mask {
public:
    c_layer_mask(c_layer* owner);
    virtual ~c_layer_mask() = default;
    c_tile* tile_at(int tx, int ty) { return tiles ? tiles->tile_at(tx, ty) : nullptr; }
    c_tile* find_tile(int tx, int ty) const { return tiles ? tiles->find(tx, ty) : nullptr; }

    uint8_t default_color = 0;
    std::unique_ptr<c_tiles> tiles;
    c_layer* owner;
    uint8_t disabled = 0;
    uint8_t invert = 0;
};

// The body of a layer. Fields are the layer's record; go through c_layer for
// anything that must keep the picture in step.
class c_layer_data {
public:
    c_layer_data(c_paint* paint, c_pic* pic, int tile_kind);
    virtual ~c_layer_data();
    c_layer_data(const c_layer_data&) = delete;
    c_layer_data& operator=(const c_layer_data&) = delete;

    // The kept record of a read file and its channels.
    using c_psd_data = ::c_psd_data;
    using c_psd_channel = ::c_psd_channel;

    bool has_tile_data(int tx, int ty) const { return tile_has_data(tiles->find(tx, ty)); }
    // Makes the clip-group buffer when missing.
    void ensure_group_buffer(c_pic* pic);

    std::unique_ptr<c_psd_data> psd_data; // kept record of a read file; none otherwise
    c_paint* paint;
    int32_t tile_kind;
    uint32_t blend_key = key_norm;
    int32_t section = section_normal;
    uint8_t pass_through = 0;
    uint8_t opacity = 255;
    uint8_t clipping = 0; // clipped to the layer below
    uint8_t visible = 1;
    uint8_t protect_transparency = 0;
    std::string name; // 8-bit name as stored
    std::unique_ptr<c_layer_mask> mask;
    std::vector<std::unique_ptr<c_layer_extra_data>> extra;
    std::unique_ptr<c_tiles> tiles;         // main tiles
    std::unique_ptr<c_tiles> overlay_tiles; // shown in place of the main tile where it holds data
    n_layer* node = nullptr;                // render node of the current tree (not owned)
    uint8_t effective_opacity = 255;
    uint8_t effective_visible = 1;
    uint8_t effective_clipping = 0;
    uint8_t listed = 1;
    int32_t depth = 0;
    std::unique_ptr<c_layer_tiles_info> tiles_info;
    void* attachment[2] = {nullptr, nullptr}; // never set
    std::unique_ptr<c_tiles> group_buffer;    // clip-group composite
    uint32_t change_count = 0;
    int32_t thumb_scale = 0;
    std::unique_ptr<zk::c_dib24> thumb;
    uint32_t thumb_level = 0;
};

class c_layer {
public:
    // A normal layer "norm", opacity 255, visible, with no tile holding data.
    c_layer(c_paint* paint, c_pic* pic, int tile_kind = 0);
    virtual ~c_layer();
    c_layer(const c_layer&) = delete;
    c_layer& operator=(const c_layer&) = delete;

    c_layer_data* data() { return m_data.get(); }
    const c_layer_data* data() const { return m_data.get(); }

    std::string name() const { return m_data->name; }
    int tiles_x() const;
    int tiles_y() const;
    bool is_visible() const { return m_data->visible != 0; }
    c_layer* layer() { return this; }
    c_pic* pic() const { return m_pic; }
    bool is_folder() const
    {
        return m_data->section == section_open_folder || m_data->section == section_closed_folder;
    }
    bool is_open_folder() const { return m_data->section == section_open_folder; }
    bool is_closed_folder() const { return m_data->section == section_closed_folder; }
    // Whether this viewer's layer list shows the folder's members. Opening and
    // closing in the list is the viewer's own business: the section above keeps
    // what the commands made it, as every copy and every saved file holds it,
    // and the commands that place or pick a layer read only the section.
    bool is_shown_open() const { return is_folder() && is_open_folder() != m_shown_flipped; }
    void set_shown_open(bool open) { m_shown_flipped = is_folder() && open != is_open_folder(); }
    bool is_divider() const { return m_data->section == section_divider; }
    bool is_pass_through() const { return m_data->pass_through != 0; }
    bool is_clipping() const { return m_data->clipping != 0; }
    int depth() const { return m_data->depth; }
    bool is_listed() const { return m_data->listed != 0; }
    bool protects_transparency() const { return m_data->protect_transparency != 0; }
    int opacity() const { return m_data->opacity; }
    uint32_t blend_key() const { return m_data->blend_key; }
    int section() const { return m_data->section; }
    int tile_kind() const { return m_data->tile_kind; }
    int effective_opacity() const { return m_data->effective_opacity; }
    bool effective_visible() const { return m_data->effective_visible != 0; }
    bool effective_clipping() const { return m_data->effective_clipping != 0; }

    // Plain setters of the record (the paint engine keeps display and undo in
    // step); those that change what the picture shows touch the picture.
    void set_name(const std::string& name) { m_data->name = name; }
    void set_visible(bool v);
    void set_opacity(int v);
    void set_blend_key(uint32_t key);
    void set_clipping(bool v);
    void set_protect_transparency(bool v) { m_data->protect_transparency = v; }
    void set_section(int type);
    void set_pass_through(bool v);

    // The main tile's record, made when missing (for writers); none outside the grid.
    c_tile* get_tile(int tx, int ty) { return m_data->tiles->tile_at(tx, ty); }
    // The main tile's record when it was made (for readers); none otherwise.
    c_tile* find_tile(int tx, int ty) const { return m_data->tiles->find(tx, ty); }
    // The overlay tile when it holds data, else the main tile when its record
    // was made; none otherwise. Never makes a record.
    c_tile* shown_tile(int tx, int ty);
    // The tile's bookkeeping, made when missing; none outside the grid.
    c_layer_tile_info* tile_info(int tx, int ty) { return m_data->tiles_info->at(tx, ty); }
    // The bookkeeping when it was made; none otherwise.
    c_layer_tile_info* find_tile_info(int tx, int ty) const { return m_data->tiles_info->find(tx, ty); }
    c_tile_mgr* tile_mgr() const { return m_data->tiles->mgr(); }
    c_sc_tile_mgr* mask_tile_mgr() const;
    c_paint* paint() const { return m_data->paint; }
    c_layer_mask* mask() const { return m_data->mask.get(); }
    c_layer* parent() const { return m_parent; }
    void set_parent(c_layer* folder) { m_parent = folder; }
    n_layer* node() const { return m_data->node; }

    // Bumps the tile's version here and on every layer above it in the render
    // tree, and drops what was composed from the tile above it (made again from
    // the members when shown).
    void mark_tile_changed(int tx, int ty);
    // The same for a tile this layer has just written and still holds (a
    // stroke's write-back): the composites above stay and are brought up to
    // date in place, as they still sit where a member holds a tile.
    void mark_tile_written(int tx, int ty);
    // Listed unless inside a closed folder, or (outside one) a divider.
    void update_listed();
    // The same for this viewer's layer list: unless inside a folder it shows
    // closed (is_shown_open), or a divider.
    bool is_shown_in_list() const;
    // True when the folder is on the layer's parent-folder chain (render.cpp).
    static bool is_inside(const c_layer* folder, const c_layer* layer);

    // First tile row/column holding data, last ones + 1; -1 when none does
    // (main and overlay grids together).
    int content_top() const;
    int content_left() const;
    int content_bottom() const;
    int content_right() const;

    // Thumbnail geometry (see thumbnail.cpp).
    void make_thumbnail();
    void ensure_thumbnail();

    int group = 0; // level of the layer preset

private:
    std::unique_ptr<c_layer_data> m_data;
    c_pic* m_pic;
    c_layer* m_parent = nullptr;
    bool m_shown_flipped = false; // the viewer shows the folder the other way

    // Inside a folder that is closed (shown: as this viewer shows it).
    bool inside_closed_folder(bool shown) const;

    void mark_tile(int tx, int ty, bool drop_composites);
    // Sets a record field that changes what the picture shows.
    template <class T>
    void set_shown_field(T& field, std::type_identity_t<T> v);
};

// Content bounds of a single grid, in tiles; -1 when no tile holds data.
int grid_content_top(const c_tiles* grid);
int grid_content_left(const c_tiles* grid);
int grid_content_bottom(const c_tiles* grid);
int grid_content_right(const c_tiles* grid);

struct rgba_pixel {
    uint8_t r = 0, g = 0, b = 0, a = 0;
};

// What a layer record costs besides its tiles: the record, its body, its empty
// tile grids and bookkeeping table, its name and its render node, with the
// allocator's overhead (measured on the heap: under 1 KB; a test keeps it so).
inline constexpr int64_t pic_layer_record_bytes = 1024;
// What the layer holds, as the layer budget counts it: its record, and for a
// raster layer the buffers of its tiles, their blocks of records with as many
// blocks of bookkeeping, and its mask's tiles. A folder's own tiles hold the
// display's composite of its members, which depends on what this client drew:
// they are not counted here (the budget counts them through the members). The
// same on every client that ran the same commands.
int64_t layer_held_bytes(const c_layer* layer);
// The part of that in a raster layer's tiles: their buffers, blocks of records
// and bookkeeping (0 for a folder or divider). A composite made from the layer
// (a folder's, a clip group's) holds a tile only where the layer or another
// member holds one, and costs no more than the layer's tile.
int64_t layer_tile_bytes(const c_layer* layer);
// Drops what the display composed into the layer: a folder's own tiles and a
// clip base's group composite. Made again from the members when shown.
void release_layer_composites(c_layer* layer);
// The folder's composite of its members at (tx, ty) as they are now, made
// afresh into `out` (a tile of the RGBA manager) without reading or writing
// any composite a display keeps, so it is the same on every client. The
// display composes the same bytes there (render.cpp). False, `out` untouched,
// where no member holds a tile, and for a folder that composes nothing of its
// own (a pass-through folder, one past the nesting cap, an empty one).
bool compose_folder_afresh(c_layer* folder, int tx, int ty, c_tile* out);

// The layer's pixel at (x, y) as R, G, B, A: 0,0,0,0 for no layer; 255,255,255,0
// where no tile holds data and anywhere outside the layer's grid.
rgba_pixel layer_get_pixel(const c_layer* layer, int x, int y);

// The tile to blend for (tx, ty) with the layer's mask applied: the given tile
// unchanged when there is no mask, no data or no mask tile; otherwise `work`
// receives B, G, R and A = (A * mask) >> 8 and is returned.
c_tile* apply_layer_mask(c_layer* layer, c_tile* tile, int tx, int ty, c_tile* work);

// The per-tile step of a layer's attachment slots. The slots are never set in
// this program, so the step returns the tile unchanged.
inline c_tile* apply_layer_attachment(c_layer*, c_tile* tile, int, int) { return tile; }

// Null-safe helpers of the layer panel.
std::string layer_name_or_empty(const c_layer* layer);
bool layer_protects_transparency(const c_layer* layer);
bool layer_is_clipping(const c_layer* layer);
inline bool layer_title_mark_v(const c_layer*) { return false; }
inline bool layer_title_mark_1(const c_layer*) { return false; }
inline bool layer_title_mark_8(const c_layer*) { return false; }
inline int layer_title_stub(const c_layer*) { return 0; }
