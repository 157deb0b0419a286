#pragma once
// The picture: one image document.
//
// A picture holds its size and tile grid, the flat layer list (index 0 = bottom,
// the order of a layered image file), the current layer, its observers, its paint
// engine link, its geometry and buffers (`c_pic_data`) including the 24-bit
// display image, and, in the chat client, the shared image it belongs to.
//
// Sizes: width and height are checked at construction (1..pic_max_side, or a
// smaller limit given by the caller, e.g. a server's setting); everything derived
// from them is computed without overflow. Layer presets are checked too: an
// unknown preset is refused before the picture changes.
//
// Display image: (width + 3) x (height + 3) 24-bit pixels, white, with a grey
// (150) frame: column 0, columns width + 1 and width + 2, row 0, rows height + 1
// and height + 2. Picture pixel (x, y) is stored at (x + 1, y + 1).
//
// Rendering (render.cpp) is lazy and versioned per 64x64 display tile; see the
// comment there. Thumbnails are made in thumbnail.cpp.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/bitmap.h"
#include "base/dib24.h"
#include "base/ptrvector.h"
#include "picture/layer.h"
#include "picture/pic_engine.h"
#include "picture/pic_ui.h"
#include "picture/psd_records.h"
#include "picture/selection_mask.h"

class c_paint;
class c_display_cache;
class c_shared_image;
class c_sub_path;
struct planar_tile;

// Largest side of a picture.
inline constexpr int pic_max_side = 16384;
// Deepest folder nesting the render tree follows; deeper folders are flattened
// into their parent level.
inline constexpr int max_folder_nesting = 64;

// Initial layer sets.
enum layer_preset : int32_t {
    preset_five_layers = 0,   // "layer5" .. "layer1"
    preset_four_folders = 1,  // folders of 3, 5, 5 and 3 layers at levels 0..3
    preset_one_layer = 2,     // "layer1"
    preset_small_folders = 3, // folders of 1, 1, 4 and 1 layers at levels 0..3
};
bool is_layer_preset(int kind);
// True when a picture of w x h may be made (1..limit a side, limit capped at pic_max_side).
bool pic_size_ok(int width, int height, int limit = pic_max_side);

// The layer budget of one user's picture in a shared image. Each of at most
// pic_budget_painters drawing users gets the same share, whoever else paints,
// so the painter's own engine and every viewer decide alike without knowing
// the others; every client of an image must run with the same share.
//
// - At most pic_user_layer_limit layers (list entries, a folder two, with the
//   layers the undo history holds), so a flood of empty layers is bounded by
//   count: an empty layer costs its record alone, whatever the picture's size.
// - At most pic_user_share_bytes of what the picture holds, counted from what
//   the commands made, never from what the display or the process did: the
//   buffers of written tiles of its raster layers, their blocks of tile
//   records, the undo copies its history keeps, and pic_layer_record_bytes
//   for each layer record (see c_paint_engine::held_bytes). A folder's own
//   tiles and a clip group's composite exist where the display composed them,
//   which differs between clients, so they are counted through their members
//   instead: a raster layer's tiles once more for every folder around it
//   (whatever its blend mode) and for the layer and each such folder that may
//   be a clip base. A composite holds a tile only where a member holds one,
//   and is dropped as soon as a member's tile changes and is no longer held
//   (mark_tile_changed, mark_tile_written).
// 2^27 bytes (128 MiB) for 256 painters are 32 GiB for the whole image: some
// 12 written 1600 x 1600 layers a user, 2 of 4096 x 4096. On the largest
// images the share is never less than the raster layers the picture starts
// with, written whole and counted as above (pic_user_share_bytes_for), so
// those can be painted on any size.
inline constexpr int pic_budget_painters = 256;
inline constexpr int pic_user_layer_limit = 255;
inline constexpr int64_t pic_user_share_bytes = int64_t(1) << 27;
// The share in force: pic_user_share_bytes unless a test scaled it down
// (set_pic_user_share_bytes; 0 or less restores it).
int64_t pic_user_share_in_force();
void set_pic_user_share_bytes(int64_t bytes);
// The share of a picture of that tile grid whose preset's raster layers count
// `raster_layers` times in all (a layer in a folder twice): the share in
// force, at least those layers written whole.
int64_t pic_user_share_bytes_for(int tiles_x, int tiles_y, int raster_layers);

// One display tile.
struct c_pic_tile_info {
    uint32_t force_render = 0;
    uint32_t rendered_version = 0;
    uint32_t version = 1;
    // 0: the paper does not hold this tile; 1: it holds it, flushed into the
    // layer; 2: it holds changes not yet flushed.
    uint32_t paper_state = 0;
};

// Made per block on first write; an entry never made reads as a default
// c_pic_tile_info (version 1, never rendered, not in the paper).
class c_pic_tiles_info : public sparse_tile_table<c_pic_tile_info> {
public:
    using sparse_tile_table::sparse_tile_table;
};

// Holder of the display image.
class c_pic_image {
public:
    virtual ~c_pic_image() = default;
    zk::c_dib24* dib() { return &m_dib; }

private:
    zk::c_dib24 m_dib;
};

// Render node: a layer in the render tree (the root has none).
class n_layer {
public:
    n_layer(n_layer* up, c_layer* own) : parent(up), layer(own) {}
    virtual ~n_layer();
    n_layer(const n_layer&) = delete;
    n_layer& operator=(const n_layer&) = delete;
    c_pic* pic() const { return layer ? layer->pic() : nullptr; }

    n_layer* parent;
    c_layer* layer;
    std::vector<n_layer*> clipped;             // layers clipped to this one, bottom first
    std::vector<n_layer*> children;            // composite children, bottom first
    std::vector<std::unique_ptr<n_layer>> raw; // every node made under this one, top first (owning)
};

class c_pic_data {
public:
    c_pic_data(c_paint* paint, int type, int width, int height, bool with_image);
    virtual ~c_pic_data();
    c_pic_data(const c_pic_data&) = delete;
    c_pic_data& operator=(const c_pic_data&) = delete;

    int tiles_x() const { return m_tiles_x; }
    int tiles_y() const { return m_tiles_y; }

    c_paint* paint;
    int32_t type;
    uint8_t selection_flag = 0;
    std::unique_ptr<c_selection_mask> selection; // always there; costs nothing until written
    int32_t width;
    int32_t height;
    int32_t resolution[6] = {39321600, 1, 1, 39321600, 1, 1};
    std::unique_ptr<c_pic_image> image;
    std::unique_ptr<n_layer> root;
    int32_t max_depth = 0;
    zk::ptrvector<c_alpha_channel> alpha_channels; // owned
    std::unique_ptr<c_pic_tiles_info> tiles_info;

private:
    int m_tiles_x;
    int m_tiles_y;
};

class c_pic {
public:
    // Throws "picture size error" unless 1 <= width, height <= min(max_side, pic_max_side).
    c_pic(c_paint* paint, int type, int width, int height, bool with_image, int max_side = pic_max_side);
    virtual ~c_pic();
    c_pic(const c_pic&) = delete;
    c_pic& operator=(const c_pic&) = delete;

    // --- accessors
    int layer_count() const { return m_layers.size(); }
    c_layer* layer(int index) const; // none outside 0..count-1
    int index_of(const c_layer* layer) const { return layer ? m_layers.index_of(layer) : -1; }
    int type() const { return m_data->type; }
    int tiles_x() const { return m_data->tiles_x(); }
    int tiles_y() const { return m_data->tiles_y(); }
    int width() const { return m_data->width; }
    int height() const { return m_data->height; }
    int checked_type() const; // the type when 0, 1 or 2; throws "nop" otherwise
    c_paint* paint() const { return m_data->paint; }
    c_pic* pic() { return this; }
    // The selection mask (one byte a pixel over the whole tile grid, held by
    // tiles): a picture nobody selected on holds no tile of it and reads as all 0.
    c_selection_mask& selection() { return *m_data->selection; }
    const c_selection_mask& selection() const { return *m_data->selection; }
    // Puts another mask of the same grid in place of the selection and hands
    // back the one it held (whole-mask steps and their undo).
    std::unique_ptr<c_selection_mask> swap_selection(std::unique_ptr<c_selection_mask> mask);
    // Tells the observers that the selection changed (the views show it).
    void notify_selection_changed();
    c_pic_image* image() { return m_data->image.get(); }
    uint8_t data_flag() const { return m_data->selection_flag; }
    void set_data_flag(uint8_t v) { m_data->selection_flag = v; }
    c_pic_data* data() { return m_data.get(); }
    const c_pic_data* data() const { return m_data.get(); }
    c_layer* current_layer() const { return m_current; }
    // Stores the current layer without observer calls (undo, presets).
    void set_current_layer_field(c_layer* layer) { m_current = layer; }
    c_paint_engine* paint_engine() const { return m_engine ? m_engine->engine() : nullptr; }
    c_paint_mgr* paint_mgr() const { return m_engine ? m_engine->mgr() : nullptr; }
    c_pic_engine_link* engine_link() const { return m_engine.get(); }
    int preset() const { return m_preset; }
    int registry_index() const { return m_registry_index; }
    void set_registry_index(int index) { m_registry_index = index; }
    int highest_level() const { return m_highest_level; }
    void set_highest_level(int level)
    {
        m_highest_level = level;
        touch();
    }

    // What the picture shows may have changed: a new stamp, never given to any
    // picture before (the display's caches compare them; see render.cpp).
    void touch();
    uint64_t stamp() const { return m_stamp; }

    // The layer list (owning). A caller that lends other pictures' layers to a
    // temporary picture empties the list before deleting that picture.
    zk::ptrvector<c_layer>& layers() { return m_layers; }
    const zk::ptrvector<c_layer>& layers() const { return m_layers; }
    zk::ptrvector<c_psd_image_resource>& image_resources() { return m_resources; }

    // Shared image (chat client): not owned; user id of the picture's drawer.
    void set_shared_image(c_shared_image* image, int user_id)
    {
        m_shared = image;
        m_user_id = user_id;
    }
    c_shared_image* shared_image() const { return m_shared; }
    int user_id() const { return m_user_id; }

    // --- observers
    void add_observer(c_pic_ui* ui)
    {
        if (ui)
            m_observers.push_back(ui);
    }
    void remove_observer(c_pic_ui* ui) { m_observers.remove(ui); }
    int observer_count() const { return m_observers.size(); }
    c_pic_ui* observer(int index) const
    {
        return index >= 0 && index < m_observers.size() ? m_observers.at(index) : nullptr;
    }
    // Calls fn(observer) on every observer in the order they were added. Observers
    // may be removed meanwhile; one added during the walk is called too.
    template <class F>
    void for_each_observer(F fn)
    {
        for (int i = 0; i < m_observers.size(); ++i)
            fn(m_observers.at(i));
    }
    void notify_layer_changed(c_sub_path* path, int value, bool flag);
    void notify_layer_prop_changed(c_layer* layer, int code);
    void notify_layer_added(c_layer* layer);
    void notify_layer_removed(c_layer* layer);
    void notify_layers_moved(c_layer* layer);
    void notify_pic_cleared();
    void notify_current_layer_changed(c_layer* now, c_layer* before);

    // --- layers
    // Fills a fresh picture with a preset (see layer_preset). Throws "nop" for an
    // unknown kind (nothing changes) and for a picture whose type is not 0.
    void setup_layer_preset(int kind);
    // A new layer (tile kind 0) with that name and group, inserted before index
    // (clamped to 0..count).
    c_layer* add_named_layer(int index, const std::string& name, int group);
    // Nothing when the layer is current already or not in the list; otherwise
    // observers hear (new, old) and the paper marks are cleared.
    void set_current_layer(c_layer* layer);
    c_layer* find_layer(const std::string& name) const;
    // First listed layer at or above index (negative counts as 0); else the top layer.
    c_layer* listed_layer_from(int index) const;
    // "レイヤー" and the smallest n >= 1 no layer bears.
    std::string make_unique_layer_name() const;
    // The smallest n >= 1 for which no layer is named base + n (n written as
    // std::to_string writes it). One walk over the list.
    int first_free_number(const std::string& base) const;
    // The divider that closes the folder; none when the folder is not in the list
    // or its divider is missing.
    c_layer* find_folder_end(const c_layer* folder) const;
    void set_layer_section_type(c_layer* layer, int type);
    // This viewer's list shows the folder open or closed (c_layer::is_shown_open);
    // the picture itself does not change.
    void show_folder_open(c_layer* layer, bool open);
    void reset_paper();
    void mark_saved();
    // Display pixel of picture pixel (x, y) as R, G, B; 0, 0, 0 without a display
    // image or outside the picture.
    rgba_pixel display_color_at(int x, int y) const;
    int blend_benchmark() { return 9; }

    // --- render tree and display (render.cpp)
    void rebuild_layer_tree();
    std::unique_ptr<n_layer> build_layer_tree();
    n_layer* render_root() const { return m_data->root.get(); }
    // mode 3: only tiles marked force-render. Throws std::bad_alloc when the
    // composites the tile needs cannot be made (the tile is then left as it was).
    void update_display_tile(int tx, int ty, int mode);
    // The display's redraw of a tile: as update_display_tile, but want of memory
    // stays inside: the tile is left as it was and stays due, the failure is
    // traced at most once a second and told once per display
    // (app_display_out_of_memory). False then. A tile that failed is tried
    // again only once something changed: a picture, the memory in use or its
    // limit, or the view (retry_display_tiles); until then an idle display
    // short of memory composes nothing.
    bool show_display_tile(int tx, int ty, int mode);
    // The view changed: every tile that waits for memory is tried again at the next redraw.
    void retry_display_tiles();
    // Tiles of this picture's display that could not be composed for want of memory.
    int64_t display_memory_failures() const { return m_display_memory_failures; }
    // Writes the paper back into the layers (this may throw std::bad_alloc: it
    // changes the picture), then brings the display's forced tiles up to date
    // through show_display_tile: a display short of memory never fails the
    // command that changed the picture.
    void refresh_display();
    // While held (a replay of many commands), refreshing a picture of the
    // shared image whose own picture this is composes nothing and only notes
    // that the display waits; compose_held_display() then composes, once,
    // every tile those refreshes would have composed, and tells the observers.
    void hold_display(bool hold) { m_display_held = hold; }
    void compose_held_display();
    void clear_paper_marks();
    uint32_t tile_rendered_version(int tx, int ty) const;
    // The display tile's record, made when missing; none outside the grid.
    c_pic_tile_info* tile_info(int tx, int ty) { return m_data->tiles_info->at(tx, ty); }
    // The record when it was made; none otherwise (it then reads as a default record).
    c_pic_tile_info* find_tile_info(int tx, int ty) const { return m_data->tiles_info->find(tx, ty); }
    void render_display_tile(int tx, int ty);

    void bump_tile_version(int tx, int ty);
    void tile_changed(int tx, int ty);
    void tile_in_paper(int tx, int ty);
    void layer_tile_changed(c_layer* layer, int tx, int ty);
    void invalidate_layer_tiles(c_layer* layer);
    void invalidate_layer(c_layer* layer);

    // --- thumbnails (thumbnail.cpp): deadline on the millisecond clock.
    void update_layer_thumbnails(uint32_t deadline, bool* done, int level);

private:
    // Composes the shared image's pictures at the tile onto p (white), through
    // the display's caches.
    void compose_shared_tile(planar_tile* p, int tx, int ty);

    int32_t m_preset = 0;
    int32_t m_registry_index = -1;
    zk::ptrvector<c_layer> m_layers;
    zk::ptrvector<c_psd_image_resource> m_resources;
    c_layer* m_current = nullptr;
    zk::ptrvector<c_layer> m_prev_render_parents;
    std::unique_ptr<c_pic_engine_link> m_engine;
    std::unique_ptr<c_pic_data> m_data;
    c_shared_image* m_shared = nullptr;
    int32_t m_user_id = -1;
    zk::ptrvector<c_pic_ui> m_observers;
    int32_t m_highest_level = 0;
    int64_t m_display_memory_failures = 0;
    bool m_display_memory_told = false;
    // Tiles (ty * tiles_x + tx) that failed for want of memory while nothing
    // changed since m_display_short_at (display_change_count()).
    std::vector<int> m_display_short;
    uint64_t m_display_short_at = 0;
    uint64_t m_stamp = 0;
    bool m_display_held = false;
    bool m_display_waits = false;
    struct display_cache_deleter {
        void operator()(c_display_cache* cache) const;
    };
    // What the display keeps of the shared image's pictures (the own picture
    // of a shared image only; made on first render).
    std::unique_ptr<c_display_cache, display_cache_deleter> m_display_cache;
};

// Tests: while not none, every display tile that is due fails: as if the
// composites it needs could not be made (memory: update_display_tile throws
// std::bad_alloc), or with a fault of another kind (other: std::runtime_error,
// which show_display_tile passes on).
enum class display_fault { none, memory, other };
void set_display_fault_for_test(display_fault fault);

// Bytes the display caches hold now (counted in the picture memory).
std::size_t display_cache_bytes();
// Tests: the most the display caches may hold (0: an eighth of the picture
// memory limit, as the programs run).
void set_display_cache_room_for_test(std::size_t bytes);
// Gives back everything the display caches hold (memory pressure).
void drop_display_caches();

// Null-safe accessors: 0 or none for no picture.
int pic_tiles_x(const c_pic* pic);
int pic_tiles_y(const c_pic* pic);
int pic_width(const c_pic* pic);
int pic_height(const c_pic* pic);
zk::c_dib24* pic_display_image(c_pic* pic);
c_paint_mgr* pic_paint_mgr(const c_pic* pic);
c_paint_engine* pic_paint_engine(const c_pic* pic);
void pic_add_observer(c_pic* pic, c_pic_ui* ui);
void pic_remove_observer(c_pic* pic, c_pic_ui* ui);
inline void pic_update_display_tile(c_pic* pic, int tx, int ty, int mode) { pic->update_display_tile(tx, ty, mode); }
// 0 for no picture.
inline uint32_t pic_tile_rendered_version(const c_pic* pic, int tx, int ty)
{
    return pic ? pic->tile_rendered_version(tx, ty) : 0;
}
inline bool pic_contains(const c_pic* pic, int x, int y)
{
    return x >= 0 && x < pic->width() && y >= 0 && y < pic->height();
}

// --- render tree helpers
c_layer* render_parent_layer(const c_layer* layer);
// The tree as text: one line per composite child, its clipped layers joined with
// " : ", a folder's children in parentheses indented by two spaces.
std::string layer_tree_text(const n_layer* root);
// Process-wide debug switch: when on, every rebuild traces "---------" and the tree.
void set_layer_tree_debug(bool on);
// The folder is on the layer's parent chain.
inline bool layer_is_inside(const c_layer* folder, const c_layer* layer) { return c_layer::is_inside(folder, layer); }

// --- tile compositing (also used by the paint engine's merge-down, which passes
// the layers whose own opacities apply)
struct blend_args {
    planar_tile* dst;
    const uint8_t* src;
    int count;
    c_layer* layer;
};
// Blends by the layer's effective opacity.
void blend_layer_opaque(const blend_args& args, uint32_t key);
void blend_layer_alpha(const blend_args& args, uint32_t key);
void planar_to_tile(c_tile* tile, const planar_tile* planar); // the tile must have a buffer
void tile_to_planar(planar_tile* planar, const c_tile* tile);
// Merge-down compositing, by the layers' own opacities (not their effective ones,
// which already hold an enclosing pass-through folder's opacity).
void composite_tile_opaque(uint8_t* out, const uint8_t* base, const uint8_t* layer_bytes, int count,
                           const c_layer* layer);
void composite_tile_pair(uint8_t* out, const uint8_t* lower, const uint8_t* upper, int count,
                         const c_layer* lower_layer, const c_layer* upper_layer);

// Composition of one picture into a planar tile (render.cpp).
void compose_pic_tile(c_pic* pic, planar_tile* dst, int tx, int ty);
void compose_pic_tile_level(c_pic* pic, planar_tile* dst, int tx, int ty, int level);

// Thumbnails (thumbnail.cpp).
void thumbnail_sample(uint8_t* out, const c_tile* tile, int c, int r, int f, int level);
void thumbnail_tile(c_layer* layer, int tx, int ty, int level);
void thumbnail_layer(c_layer* layer, uint32_t deadline, bool* done, int level);
// The thumbnail scale n for a picture of tiles_x x tiles_y tiles.
int thumbnail_scale(int tiles_x, int tiles_y);
