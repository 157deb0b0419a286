/*
 * Implements the picture document. It holds the process-wide hooks into an app registry and an
 * engine maker, the size and memory-share checks, and the picture data with its framed display
 * image. It also provides c_pic's layer-list operations and observer notifications. A c_pic is
 * built in a fixed order: the size is checked inside the member initializer, then the data is
 * made, the picture is stamped, an engine is made through the maker and the picture is registered.
 * The destructor undoes this, deleting the layers last. Every change notice reaches observers
 * through for_each_observer in the order they were added.
 */
#include "picture/pic.h"

#include <algorithm>
#include <limits>
#include <new>
#include <string_view>

#include "picture/app_services.h"
#include "picture/backend.h"
#include "picture/shared_image.h"

// ---------------------------------------------------------------- hooks

namespace {
// While null, the add, close and out-of-memory hooks do nothing.
c_app_pic_registry* g_registry = nullptr;
// Pictures made while this is null get no engine, so their engine-dependent calls (coordinate
// scale, paper release, saved mark) are skipped.
pic_engine_maker g_engine_maker = nullptr;
} // namespace

void set_app_pic_registry(c_app_pic_registry* registry) { g_registry = registry; }
c_app_pic_registry* app_pic_registry() { return g_registry; }

void app_add_pic(c_pic* pic)
{
    // The index handed back is stored so app_close_pic can later name this picture to the same
    // registry.
    if (g_registry && pic)
        pic->set_registry_index(g_registry->add_pic(pic));
}

void app_close_pic(c_pic* pic)
{
    if (g_registry && pic)
        g_registry->close_pic(pic->registry_index());
}

void app_display_out_of_memory()
{
    if (g_registry)
        g_registry->display_out_of_memory();
}

void set_pic_engine_maker(pic_engine_maker maker) { g_engine_maker = maker; }
pic_engine_maker current_pic_engine_maker() { return g_engine_maker; }

// ---------------------------------------------------------------- sizes

bool is_layer_preset(int kind) { return kind >= 0 && kind <= 3; }

bool pic_size_ok(int width, int height, int limit)
{
    // The caller's limit can only narrow the cap: a limit of 20000 still caps at 16384, and a
    // limit of 0 refuses every size.
    const int max_side = std::min(limit, pic_max_side);
    return width >= 1 && height >= 1 && width <= max_side && height <= max_side;
}

namespace {
int64_t g_user_share = pic_user_share_bytes;
} // namespace

int64_t pic_user_share_in_force() { return g_user_share; }

// A zero or negative value restores the default share rather than leaving a share that could never
// hold anything.
void set_pic_user_share_bytes(int64_t bytes) { g_user_share = bytes > 0 ? bytes : pic_user_share_bytes; }

// Example: tiles 2 x 2 and raster_layers 3 give whole = 4 * tile + pic_layer_record_bytes, and the
// result is the larger of the share in force and 3 * whole. Negative counts are clamped to 0,
// which yields the share in force.
int64_t pic_user_share_bytes_for(int tiles_x, int tiles_y, int raster_layers)
{
    // A tile written: its buffer, its record and its bookkeeping entry.
    constexpr int64_t tile = rgba8_tile_bytes + int64_t(sizeof(c_tile) + sizeof(c_layer_tile_info));
    // Every factor is widened to int64_t before multiplying, so a 256 x 256 tile grid cannot
    // overflow.
    const int64_t whole = int64_t(std::max(tiles_x, 0)) * int64_t(std::max(tiles_y, 0)) * tile + pic_layer_record_bytes;
    return std::max(g_user_share, int64_t(std::max(raster_layers, 0)) * whole);
}

// ---------------------------------------------------------------- c_pic_data

c_pic_data::c_pic_data(c_paint* back_end, int pic_type, int w, int h, bool with_image)
    : paint(back_end), type(pic_type), width(w), height(h), m_tiles_x((w + 63) / 64), m_tiles_y((h + 63) / 64)
{
    // Sizes are checked by the picture. The selection mask makes its tiles on first write.
    tiles_info = std::make_unique<c_pic_tiles_info>(m_tiles_x, m_tiles_y);
    // The tile counts round up: a width of 100 gives (100 + 63) / 64 = 2 tiles.
    selection = std::make_unique<c_selection_mask>(m_tiles_x, m_tiles_y);
    if (with_image) {
        image = std::make_unique<c_pic_image>();
        zk::c_dib24* dib = image->dib();
        // A failed allocation is turned into std::bad_alloc, so the picture constructor fails as a
        // whole instead of leaving a picture without pixels.
        if (!dib->create(width + 3, height + 3))
            throw std::bad_alloc();
        dib->fill(255, 255, 255);
        const uint8_t grey = 150;
        auto frame_col = [&](int x) {
            for (int y = 0; y < height + 3; ++y) {
                uint8_t* p = dib->pixel(x, y);
                p[0] = p[1] = p[2] = grey;
            }
        };
        auto frame_row = [&](int y) {
            uint8_t* p = dib->pixel(0, y);
            // Fills a whole row from pixel (0, y), at 3 bytes a pixel across width + 3 pixels, so
            // it relies on a row's pixels lying contiguously.
            std::fill(p, p + 3 * (width + 3), grey);
        };
        // For width 10 the grey columns are 0, 11 and 12, leaving columns 1..10 for the picture.
        frame_col(0);
        frame_col(width + 1);
        frame_col(width + 2);
        frame_row(0);
        frame_row(height + 1);
        frame_row(height + 2);
    }
}

c_pic_data::~c_pic_data()
{
    // The render tree refers to layers the picture deletes after its data.
    root.reset();
    // The alpha channels are owned by the data and deleted with it.
    alpha_channels.delete_all();
}

// ---------------------------------------------------------------- c_pic

namespace {
// Runs inside c_pic's member initializer, so a bad size throws before c_pic_data allocates
// anything. It returns the width only so it can stand in that argument list.
int checked_size(int width, int height, int max_side)
{
    // Throws a string literal, so a caller must catch const char*, not std::exception.
    if (!pic_size_ok(width, height, max_side))
        throw "picture size error";
    return width;
}
} // namespace

c_pic::c_pic(c_paint* paint, int type, int width, int height, bool with_image, int max_side)
    : m_data(std::make_unique<c_pic_data>(paint, type, checked_size(width, height, max_side), height, with_image))
{
    // Stamps the picture before the engine and the registry can see it.
    touch();
    if (g_engine_maker)
        m_engine = g_engine_maker(*this);
    // Registration comes last, so the registry only ever receives a picture whose data and engine
    // exist.
    app_add_pic(this);
}

c_pic::~c_pic()
{
    // The display cache goes first and the layers go last, because the render tree held in the
    // data points to layers.
    m_display_cache.reset();
    app_close_pic(this);
    m_resources.delete_all();
    m_engine.reset();
    m_data.reset();
    m_layers.delete_all();
}

c_layer* c_pic::layer(int index) const { return index >= 0 && index < m_layers.size() ? m_layers.at(index) : nullptr; }

std::unique_ptr<c_selection_mask> c_pic::swap_selection(std::unique_ptr<c_selection_mask> mask)
{
    // A null mask or a mask of another grid is handed back unchanged, so the caller keeps it and
    // the selection stays as it was.
    if (!mask || mask->tiles_x() != tiles_x() || mask->tiles_y() != tiles_y())
        return mask; // another grid: refused, handed back
    std::swap(mask, m_data->selection);
    return mask;
}

int c_pic::checked_type() const
{
    const int t = m_data->type;
    // Only types 0, 1 and 2 pass.
    if (t < 0 || t > 2)
        throw "nop";
    return t;
}

void c_pic::notify_layer_changed(c_sub_path* path, int value, bool flag)
{
    for_each_observer([&](c_pic_ui* ui) { ui->on_path_removed(path, value, flag); });
}
void c_pic::notify_layer_prop_changed(c_layer* layer, int code)
{
    for_each_observer([&](c_pic_ui* ui) { ui->on_layer_prop_changed(layer, code); });
}
void c_pic::notify_layer_added(c_layer* layer)
{
    for_each_observer([&](c_pic_ui* ui) { ui->on_layer_added(layer); });
}
void c_pic::notify_layer_removed(c_layer* layer)
{
    for_each_observer([&](c_pic_ui* ui) { ui->on_layer_removed(layer); });
}
void c_pic::notify_layers_moved(c_layer* layer)
{
    for_each_observer([&](c_pic_ui* ui) { ui->on_layers_moved(layer); });
}
void c_pic::notify_pic_cleared()
{
    for_each_observer([&](c_pic_ui* ui) { ui->on_pic_cleared(); });
}
void c_pic::notify_selection_changed()
{
    for_each_observer([&](c_pic_ui* ui) { ui->on_selection_changed(); });
}
void c_pic::notify_current_layer_changed(c_layer* now, c_layer* before)
{
    for_each_observer([&](c_pic_ui* ui) { ui->on_current_layer_changed(now, before); });
}

namespace {

// A null name marks a folder's closing divider. The group is the nesting level, and folder marks
// the entry that opens a folder. Because the lists run bottom first, each divider sits below its
// layers and the folder entry sits above them, which is the shape find_folder_end walks.
struct preset_entry {
    const char* name; // none: the divider
    int group;
    bool folder;
};

// Layers bottom first.
const preset_entry preset0[] = {
    {"layer5", 0, false}, {"layer4", 0, false}, {"layer3", 0, false}, {"layer2", 0, false}, {"layer1", 0, false}};
// 24 entries: four folders of 3, 5, 5 and 3 layers, each adding a divider and a folder entry.
const preset_entry preset1[] = {
    {nullptr, 0, false},    {"背景3", 0, false},    {"背景2", 0, false},    {"背景1", 0, false},
    {"背景", 0, true},      {nullptr, 1, false},    {"layer2-5", 1, false}, {"layer2-4", 1, false},
    {"layer2-3", 1, false}, {"layer2-2", 1, false}, {"layer2-1", 1, false}, {"中2", 1, true},
    {nullptr, 2, false},    {"layer1-5", 2, false}, {"layer1-4", 2, false}, {"layer1-3", 2, false},
    {"layer1-2", 2, false}, {"layer1-1", 2, false}, {"中1", 2, true},       {nullptr, 3, false},
    {"前景3", 3, false},    {"前景2", 3, false},    {"前景1", 3, false},    {"前景", 3, true}};
const preset_entry preset2[] = {{"layer1", 0, false}};
const preset_entry preset3[] = {
    {nullptr, 0, false},    {"背景1", 0, false}, {"背景", 0, true},      {nullptr, 1, false},    {"layer2-1", 1, false},
    {"中2", 1, true},       {nullptr, 2, false}, {"layer1-4", 2, false}, {"layer1-3", 2, false}, {"layer1-2", 2, false},
    {"layer1-1", 2, false}, {"中1", 2, true},    {nullptr, 3, false},    {"前景1", 3, false},    {"前景", 3, true}};

} // namespace

void c_pic::setup_layer_preset(int kind)
{
    // A preset code can come from a peer: refuse an unknown one before anything changes.
    if (!is_layer_preset(kind))
        throw "nop";
    m_preset = kind;
    touch();
    if (m_data->type != 0)
        throw "nop";
    // Every preset except the single layer sets the coordinate scale, and only when an engine
    // exists.
    if (kind != preset_one_layer && m_engine)
        m_engine->set_coord_scale(8.0);

    const preset_entry* list = nullptr;
    int n = 0;
    const char* current = nullptr;
    int highest = 0;
    switch (kind) {
    // Each n must equal the length of its list, and the current name must appear in that list.
    case 0: list = preset0, n = 5, current = "layer4"; break;
    case 1: list = preset1, n = 24, current = "前景", highest = 3; break;
    case 2: list = preset2, n = 1, current = "layer1"; break;
    case 3: list = preset3, n = 15, current = "layer1-3", highest = 3; break;
    }
    // Existing layers are kept, and the preset is appended above them. Only the appended layers
    // are searched for the current one.
    const int start = m_layers.size();
    for (int i = 0; i < n; ++i) {
        const preset_entry& e = list[i];
        auto layer = std::make_unique<c_layer>(paint(), this, 0);
        layer->group = e.group;
        if (!e.name) {
            layer->set_name(divider_name);
            layer->set_section(section_divider);
        } else {
            layer->set_name(e.name);
            if (e.folder) {
                layer->set_section(section_closed_folder);
                layer->set_blend_key(key_pass);
                layer->set_pass_through(true);
            }
        }
        // Ownership moves to the list once the pointer is stored.
        m_layers.push_back(layer.release());
    }
    // The current layer is stored directly, without observer calls. If no name matches, the
    // current layer stays as it was.
    for (int i = start; i < m_layers.size(); ++i)
        if (m_layers.at(i)->name() == current) {
            m_current = m_layers.at(i);
            break;
        }
    m_highest_level = highest;
}

c_layer* c_pic::add_named_layer(int index, const std::string& name, int group)
{
    auto layer = std::make_unique<c_layer>(paint(), this, 0);
    layer->set_name(name);
    layer->group = group;
    // Example: with 4 layers, index -5 inserts at 0 and index 99 inserts at 4, the top. The list
    // owns the layer, and no observer is told.
    m_layers.insert(std::clamp(index, 0, m_layers.size()), layer.get());
    return layer.release();
}

void c_pic::set_current_layer(c_layer* layer)
{
    // A null layer is ignored too, since index_of gives -1 for it.
    if (layer == m_current || index_of(layer) < 0)
        return;
    c_layer* old = m_current;
    m_current = layer;
    notify_current_layer_changed(layer, old);
    // The paper marks are cleared only after the observers have heard the change.
    clear_paper_marks();
}

c_layer* c_pic::find_layer(const std::string& name) const
{
    // Searches from the bottom and returns the first match, so when names repeat the lowest layer
    // wins.
    for (c_layer* l : m_layers)
        if (l && l->name() == name)
            return l;
    return nullptr;
}

c_layer* c_pic::listed_layer_from(int index) const
{
    for (int i = std::max(index, 0); i < m_layers.size(); ++i)
        if (m_layers.at(i)->is_listed())
            return m_layers.at(i);
    // Returns null only for an empty list.
    return m_layers.empty() ? nullptr : m_layers.at(m_layers.size() - 1);
}

std::string c_pic::make_unique_layer_name() const
{
    const std::string base = "レイヤー";
    return base + std::to_string(first_free_number(base));
}

// Example: base "L" with layers "L1", "L3", "L03" and "Lx" gives count 4. Only 1 and 3 are marked,
// because "L03" has a leading zero and "Lx" has no digits, so the answer is 2.
int c_pic::first_free_number(const std::string& base) const
{
    // The answer is at most count + 1: only numbers up to it need marking.
    const int count = m_layers.size();
    // count layers can mark at most count distinct numbers, so some number in 1..count + 1 stays
    // free, and the loop below ends within the vector.
    std::vector<bool> used(size_t(count) + 2, false);
    for (const c_layer* l : m_layers) {
        const std::string& name = l->data()->name;
        // The name must be longer than the base, so the digits are never empty and digits[0] can
        // be read.
        if (name.size() <= base.size() || name.compare(0, base.size(), base) != 0)
            continue;
        const std::string_view digits = std::string_view(name).substr(base.size());
        // Capping at 10 digits keeps n well inside int64_t while it is built up.
        if (digits[0] == '0' || digits.size() > 10)
            continue; // not as std::to_string writes a number >= 1
        int64_t n = 0;
        bool number = true;
        for (char c : digits) {
            if (c < '0' || c > '9') {
                number = false;
                break;
            }
            n = n * 10 + (c - '0');
        }
        // Numbers above count + 1 cannot be the answer and would fall outside the vector.
        if (number && n <= count + 1)
            used[size_t(n)] = true;
    }
    int n = 1;
    while (used[size_t(n)])
        ++n;
    return n;
}

c_layer* c_pic::find_folder_end(const c_layer* folder) const
{
    const int start = index_of(folder);
    if (start < 0)
        return nullptr;
    // count tracks open folders. Walking down, each folder opens one level and each divider closes
    // one, and the divider that brings count to 0 belongs to this folder. Example: for [divA, x,
    // divB, y, B, A] starting at A, the walk meets B (2), divB (1) and divA (0), and returns divA.
    int count = 1;
    for (int i = start - 1; i >= 0; --i) {
        const c_layer* l = m_layers.at(i);
        if (l->is_folder())
            ++count;
        else if (l->is_divider() && --count == 0)
            return m_layers.at(i);
    }
    return nullptr; // malformed list: the folder has no divider
}

void c_pic::set_layer_section_type(c_layer* layer, int type)
{
    if (!layer)
        return;
    layer->set_section(type);
    // Observers are told even when the section type did not change.
    for_each_observer([&](c_pic_ui* ui) { ui->on_folder_state_changed(layer); });
}

void c_pic::show_folder_open(c_layer* layer, bool open)
{
    // Does nothing for null, for a layer that is not a folder, or when the folder already shows
    // that way.
    if (!layer || !layer->is_folder() || layer->is_shown_open() == open)
        return;
    layer->set_shown_open(open);
    for_each_observer([&](c_pic_ui* ui) { ui->on_folder_state_changed(layer); });
}

void c_pic::reset_paper()
{
    // The marks are cleared even without an engine. Only the release of the paper image needs one.
    clear_paper_marks();
    if (m_engine)
        m_engine->release_paper_image();
}

void c_pic::mark_saved()
{
    if (m_engine)
        m_engine->push_saved_mark();
}

rgba_pixel c_pic::display_color_at(int x, int y) const
{
    c_pic_image* img = m_data->image.get();
    if (!img || !pic_contains(this, x, y))
        return {0, 0, 0, 0};
    // The +1 skips the frame. The display stores B, G, R, so the bytes are reordered and the alpha
    // is always 255.
    const uint8_t* p = img->dib()->pixel(x + 1, y + 1);
    return {p[2], p[1], p[0], 255};
}

// ---------------------------------------------------------------- free accessors

int pic_tiles_x(const c_pic* pic) { return pic ? pic->tiles_x() : 0; }
int pic_tiles_y(const c_pic* pic) { return pic ? pic->tiles_y() : 0; }
int pic_width(const c_pic* pic) { return pic ? pic->width() : 0; }
int pic_height(const c_pic* pic) { return pic ? pic->height() : 0; }
// Null also for a picture made without a display image.
zk::c_dib24* pic_display_image(c_pic* pic) { return pic && pic->image() ? pic->image()->dib() : nullptr; }
c_paint_mgr* pic_paint_mgr(const c_pic* pic) { return pic ? pic->paint_mgr() : nullptr; }
c_paint_engine* pic_paint_engine(const c_pic* pic) { return pic ? pic->paint_engine() : nullptr; }
void pic_add_observer(c_pic* pic, c_pic_ui* ui)
{
    // Null pictures and null observers are ignored.
    if (pic && ui)
        pic->add_observer(ui);
}
void pic_remove_observer(c_pic* pic, c_pic_ui* ui)
{
    if (pic && ui)
        pic->remove_observer(ui);
}
