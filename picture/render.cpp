// Render tree, tile compositing and the display image.
//
// The flat layer list becomes a render tree: a node per raster layer and per
// ordinary folder; pass-through folders get no node, their contents join the
// enclosing level with the folder's opacity, visibility and clipping folded in.
// Within one level, a clipping layer hangs on the nearest unclipped layer below
// it (its clip base); the bottom layer of a level is always a base.
//
// The display is composed one 64x64 tile at a time, lazily: a display tile is
// composed again only when its version is newer than the version last rendered;
// folder composites (in the folder's main tiles) and clip-group composites (in
// the base's group buffer) are remade only where a layer tile version moved past
// the version they were composed at. A change of a tile drops the composites
// above it at once (c_layer::mark_tile_changed) unless the layer wrote the tile
// and still holds it (a stroke's write-back, c_layer::mark_tile_written), so a
// composite tile exists only where a member holds one.
//
// Malformed layer lists (a divider without folder, a folder without divider,
// nesting deeper than max_folder_nesting) are walked safely: stray dividers are
// skipped, unclosed folders end at the bottom of the list, and folders beyond the
// nesting cap are flattened into the level that holds them.
#include <algorithm>
#include <bit>
#include <atomic>
#include <new>
#include <stdexcept>
#include <unordered_map>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "picture/app_services.h"
#include "picture/backend.h"
#include "picture/blend.h"
#include "picture/pic.h"
#include "picture/shared_image.h"
#include "base/trace.h"
#include "platform/flood_trace.h"

n_layer::~n_layer()
{
    if (layer && layer->data()->node == this)
        layer->data()->node = nullptr;
}

// ---------------------------------------------------------------- blending helpers

void blend_layer_opaque(const blend_args& a, uint32_t key)
{
    blend_opaque(key, a.dst, a.src, a.count, a.layer->effective_opacity());
}

void blend_layer_alpha(const blend_args& a, uint32_t key)
{
    blend_alpha(key, a.dst, a.src, a.dst, a.count, a.layer->effective_opacity());
}

void planar_to_tile(c_tile* tile, const planar_tile* planar) { planar_to_rgba8(tile->data(), planar); }

void tile_to_planar(planar_tile* planar, const c_tile* tile) { rgba8_to_planar(planar, tile->data()); }

void composite_tile_opaque(uint8_t* out, const uint8_t* base, const uint8_t* layer_bytes, int count,
                           const c_layer* layer)
{
    planar_tile p;
    rgba8_to_planar(&p, base);
    blend_opaque(layer->blend_key(), &p, layer_bytes, count, layer->opacity());
    planar_to_rgba8(out, &p);
}

void composite_tile_pair(uint8_t* out, const uint8_t* lower, const uint8_t* upper, int count,
                         const c_layer* lower_layer, const c_layer* upper_layer)
{
    planar_tile p;
    p.clear();
    blend_alpha(key_norm, &p, lower, &p, count, lower_layer->opacity());
    blend_alpha(upper_layer->blend_key(), &p, upper, &p, count, upper_layer->opacity());
    planar_to_rgba8(out, &p);
}

// ---------------------------------------------------------------- tree

c_layer* render_parent_layer(const c_layer* layer)
{
    const n_layer* node = layer ? layer->node() : nullptr;
    return node && node->parent ? node->parent->layer : nullptr;
}

void release_layer_composites(c_layer* layer)
{
    if (!layer)
        return;
    layer->pic()->touch();
    c_layer_data* d = layer->data();
    d->group_buffer.reset();
    // A fresh grid: the records of the old one would stay behind their buffers.
    if (layer->is_folder() && d->tiles->blocks_made() > 0)
        d->tiles = d->paint->make_tiles(d->tile_kind, layer->tiles_x(), layer->tiles_y());
}

bool c_layer::is_inside(const c_layer* folder, const c_layer* layer)
{
    if (!folder || !layer)
        return false;
    int steps = 0;
    for (const c_layer* f = layer->parent(); f && steps <= max_folder_nesting + 1; f = f->parent(), ++steps)
        if (f == folder)
            return true;
    return false;
}

namespace {

struct tree_builder {
    c_pic* pic;
    int skip = 0; // open folders flattened past the nesting cap

    void subtree(n_layer* parent, int& index, int o, bool v, bool c, int level)
    {
        while (index >= 0) {
            c_layer* l = pic->layer(index);
            c_layer_data* d = l->data();
            d->effective_opacity = uint8_t(l->opacity() * o / 255);
            d->effective_visible = v && l->is_visible();
            d->effective_clipping = l->is_clipping() || c;
            --index;
            if (l->is_divider()) {
                if (skip > 0) {
                    --skip; // closes a flattened folder
                    continue;
                }
                if (level == 0)
                    continue; // a divider without folder
                return;
            }
            if (!l->is_folder()) {
                add_node(parent, l);
                continue;
            }
            if (level >= max_folder_nesting) {
                ++skip;
                continue;
            }
            if (!l->is_pass_through()) {
                n_layer* node = add_node(parent, l);
                subtree(node, index, 255, true, false, level + 1);
            } else {
                subtree(parent, index, d->effective_opacity, d->effective_visible, d->effective_clipping, level + 1);
            }
        }
    }

    static n_layer* add_node(n_layer* parent, c_layer* l)
    {
        parent->raw.push_back(std::make_unique<n_layer>(parent, l));
        n_layer* node = parent->raw.back().get();
        l->data()->node = node;
        return node;
    }

    void link_clip_groups(n_layer* node)
    {
        for (auto& r : node->raw)
            link_clip_groups(r.get());
        const int n = int(node->raw.size());
        if (n == 0)
            return;
        n_layer* base = node->raw[n - 1].get();
        node->children.push_back(base);
        base->parent = node;
        for (int i = n - 2; i >= 0; --i) {
            n_layer* x = node->raw[i].get();
            if (x->layer->effective_clipping()) {
                base->clipped.push_back(x);
                x->parent = base;
            } else {
                base = x;
                node->children.push_back(x);
                x->parent = node;
            }
        }
        for (auto& r : node->raw)
            pic->invalidate_layer(r->layer);
    }
};

} // namespace

std::unique_ptr<n_layer> c_pic::build_layer_tree()
{
    touch();
    const int n = layer_count();
    for (c_layer* l : m_layers) {
        l->set_parent(nullptr);
        l->data()->node = nullptr;
    }
    m_data->max_depth = 0;

    // Depth and parent folder, walking down from the top.
    std::vector<c_layer*> stack{nullptr};
    int flattened = 0;
    for (int i = n - 1; i >= 0; --i) {
        c_layer* l = m_layers.at(i);
        l->data()->depth = int(stack.size()) - 1;
        l->set_parent(stack.back());
        if (l->is_folder()) {
            if (int(stack.size()) - 1 < max_folder_nesting) {
                stack.push_back(l);
                m_data->max_depth = std::max(m_data->max_depth, int(stack.size()) - 1);
            } else {
                ++flattened;
            }
        } else if (l->is_divider()) {
            if (flattened > 0)
                --flattened;
            else if (stack.size() > 1)
                stack.pop_back();
        }
    }

    auto root = std::make_unique<n_layer>(nullptr, nullptr);
    tree_builder b{this};
    int index = n - 1;
    b.subtree(root.get(), index, 255, true, false, 0);
    b.link_clip_groups(root.get());

    for (int i = n - 1; i >= 0; --i) {
        c_layer* l = m_layers.at(i);
        l->update_listed();
        if (!l->node() || l->node()->clipped.empty())
            l->data()->group_buffer.reset();
        // A folder without a node (pass-through, or past the nesting cap) is
        // never composed again: what it composed before would stay unseen. One
        // whose tiles were all dropped keeps no records of them either.
        if (l->is_folder() && (!l->node() || l->data()->tiles->buffers() == 0))
            release_layer_composites(l);
    }

    for (int i = 0; i < n; ++i) {
        c_layer* l = m_layers.at(i);
        c_layer* p = render_parent_layer(l);
        if (i >= m_prev_render_parents.size() || m_prev_render_parents.at(i) != p) {
            if (p)
                invalidate_layer(p);
            invalidate_layer(l);
        }
    }
    m_prev_render_parents.resize(n);
    for (int i = 0; i < n; ++i)
        m_prev_render_parents.at(i) = render_parent_layer(m_layers.at(i));
    return root;
}

namespace {
bool g_tree_debug = false;

void tree_text(const n_layer* node, int indent, std::string& out)
{
    for (const n_layer* c : node->children) {
        out.append(std::size_t(indent), ' ');
        out += c->layer ? c->layer->name() : std::string("?");
        for (const n_layer* k : c->clipped)
            out += " : " + (k->layer ? k->layer->name() : std::string("?"));
        out += "\n";
        if (!c->children.empty()) {
            out.append(std::size_t(indent), ' ');
            out += "(\n";
            tree_text(c, indent + 2, out);
            out.append(std::size_t(indent), ' ');
            out += ")\n";
        }
    }
}
} // namespace

void set_layer_tree_debug(bool on) { g_tree_debug = on; }

std::string layer_tree_text(const n_layer* root)
{
    std::string out;
    if (root)
        tree_text(root, 0, out);
    return out;
}

void c_pic::rebuild_layer_tree()
{
    std::unique_ptr<n_layer> root = build_layer_tree();
    m_data->root = std::move(root);
    if (g_tree_debug) {
        zk::trace("---------");
        zk::trace(layer_tree_text(render_root()));
    }
}

// ---------------------------------------------------------------- composition

namespace {

c_tile* node_tile(c_layer* l, int tx, int ty)
{
    if (c_tiles* g = l->data()->group_buffer.get())
        return g->find(tx, ty);
    return l->shown_tile(tx, ty);
}

bool node_has_data(const n_layer* node, int tx, int ty)
{
    if (node->children.empty()) {
        c_layer* l = node->layer;
        return l && (tile_has_data(l->shown_tile(tx, ty)) || tile_has_data(l->find_tile(tx, ty)));
    }
    for (const n_layer* c : node->children)
        if (node_has_data(c, tx, ty))
            return true;
    return false;
}

// Spans of 8-pixel runs of a tile, [first, end), row after row.
using run_spans = std::vector<std::pair<int, int>>;

// Blends every visible node of `nodes` onto dst (opaque or with alpha), the
// whole tile or only the runs of `spans` (the kernels work run by run, so a
// run blended alone comes out as in the whole tile).
template <bool WithAlpha>
void blend_nodes(const std::vector<n_layer*>& nodes, planar_tile* dst, int tx, int ty, c_tile* work, int level,
                 bool clip_members, const run_spans* spans = nullptr)
{
    for (const n_layer* n : nodes) {
        c_layer* l = n->layer;
        if (!l || !l->effective_visible() || (level >= 0 && l->group != level))
            continue;
        c_tile* t = apply_layer_mask(l, clip_members ? l->shown_tile(tx, ty) : node_tile(l, tx, ty), tx, ty, work);
        if (!tile_has_data(t))
            continue;
        const auto blend = [&](planar_tile* to, const uint8_t* from, int pixels) {
            const blend_args args{to, from, pixels, l};
            if (WithAlpha)
                blend_layer_alpha(args, l->blend_key());
            else
                blend_layer_opaque(args, l->blend_key());
        };
        if (!spans) {
            blend(dst, t->data(), tile_pixels);
            continue;
        }
        // Each span's runs as a tile of their own: run r is 32 values on.
        for (const auto& [first, end] : *spans)
            blend(reinterpret_cast<planar_tile*>(dst->v + 32 * first), t->data() + 4 * 8 * first, 8 * (end - first));
    }
}

// Kept out of line so that the recursion frames do not carry a planar tile.
[[gnu::noinline]] void compose_folder_tile(n_layer* node, int tx, int ty, c_tile* work)
{
    c_tile* main = node->layer->get_tile(tx, ty);
    main->alloc();
    planar_tile p;
    p.clear();
    blend_nodes<true>(node->children, &p, tx, ty, work, -1, false);
    planar_to_tile(main, &p);
}

[[gnu::noinline]] void compose_clip_group(c_pic* pic, n_layer* node, int tx, int ty, c_tile* work)
{
    c_layer_data* d = node->layer->data();
    if (node->clipped.empty()) {
        d->group_buffer.reset();
        return;
    }
    d->ensure_group_buffer(pic);
    c_tile* shown = node->layer->shown_tile(tx, ty);
    if (!tile_has_data(shown)) {
        if (c_tile* g = d->group_buffer->find(tx, ty))
            g->release();
        return;
    }
    c_tile* g = d->group_buffer->tile_at(tx, ty);
    g->alloc();
    planar_tile p;
    tile_to_planar(&p, shown);
    blend_nodes<false>(node->clipped, &p, tx, ty, work, -1, true);
    planar_to_tile(g, &p);
}

void compose_node_tile(c_pic* pic, n_layer* node, int tx, int ty, c_tile* work)
{
    c_layer* l = node->layer;
    if (!l || !l->effective_visible())
        return;
    // A layer whose bookkeeping at this tile was never made has never changed
    // there, nor has anything composed into it (every change makes the entries
    // up the tree): with nothing under it holding pixels there is nothing to
    // compose, and no entry is made, so peers' empty pictures stay free.
    c_layer_tile_info* info = l->find_tile_info(tx, ty);
    if (!info) {
        if (!node_has_data(node, tx, ty) && node->clipped.empty())
            return;
        info = l->tile_info(tx, ty);
        if (!info)
            return;
    }
    if (info->version <= info->composed_version)
        return;
    auto release_main = [&] {
        if (c_tile* t = l->find_tile(tx, ty))
            t->release();
    };
    if (node->children.empty()) {
        if (l->is_folder())
            release_main();
    } else {
        for (n_layer* c : node->children)
            if (c->layer && c->layer->is_visible())
                compose_node_tile(pic, c, tx, ty, work);
        if (node_has_data(node, tx, ty))
            compose_folder_tile(node, tx, ty, work);
        else
            release_main();
        // The folder's thumbnail shows its composite: made again from this one.
        info->thumb_level = 0;
        l->data()->thumb_level = 0;
    }
    for (n_layer* c : node->clipped)
        if (c->layer && c->layer->is_visible())
            compose_node_tile(pic, c, tx, ty, work);
    compose_clip_group(pic, node, tx, ty, work);
    info->composed_version = info->version;
}

void compose_level(c_pic* pic, planar_tile* dst, int tx, int ty, int level, const run_spans* spans = nullptr)
{
    n_layer* root = pic->render_root();
    if (!root || unsigned(tx) >= unsigned(pic->tiles_x()) || unsigned(ty) >= unsigned(pic->tiles_y()))
        return;
    c_tile work(pic->paint()->rgba_tile_mgr());
    for (n_layer* c : root->children)
        if (c->layer && (level < 0 || c->layer->group == level))
            compose_node_tile(pic, c, tx, ty, &work);
    blend_nodes<false>(root->children, dst, tx, ty, &work, level, false, spans);
}

} // namespace

void compose_pic_tile(c_pic* pic, planar_tile* dst, int tx, int ty) { compose_level(pic, dst, tx, ty, -1); }

void compose_pic_tile_level(c_pic* pic, planar_tile* dst, int tx, int ty, int level)
{
    compose_level(pic, dst, tx, ty, level < 0 ? 0 : level);
}

// ---------------------------------------------------------------- display cache
//
// The own picture of a shared image composes every user's picture onto white
// for each display tile, one after another (a step per picture, or per
// picture and level). What the steps under the lowest one that changed
// composed there has not changed, and a picture that holds nothing at a tile
// composes nothing there (no tile is blended, and nothing is made: a folder's
// or clip group's composite exists only where a member holds a tile). So the
// display keeps, per tile: the last stamp given out when the tile was last
// composed (a picture with a later one changed since), a bit per picture for
// whether it held anything there, and where some picture holds something, the
// composite under each step whose picture does, and the one on top (what the
// display shows). A tile where no picture holds anything keeps no composite.
//
// A tile is composed again from the composite under the lowest step that
// changed; the changed step composes its whole tile. Above it, only the runs
// of 8 pixels where the new composite differs from the one kept go on through
// the pictures above (a run is blended alone as in the whole tile); a run
// that comes out as kept leaves the rest above as it was. Without a kept
// composite where one is needed, the rest is composed whole from there. The
// same blends in the same order from the same composites, so the same bytes
// as composing every picture. The composites are opaque (values 0..255,
// alpha never read nor written by the display's blends): their three colour
// planes are kept as bytes, exactly.
//
// Stamps are unique, only grow, and are renewed by every change of what a
// picture shows; a picture that came, left or moved in the list starts every
// tile afresh (c_display_cache::follow). All of it
// counts in the picture memory, at most an eighth of its limit, and is given
// back when an allocation would pass the limit.

namespace {
std::atomic<uint64_t> g_next_stamp{0};
std::size_t g_display_cache_bytes = 0;
bool g_taking = false;                // a cache is taking memory: the release leaves the caches alone
std::size_t g_display_cache_room = 0; // 0: an eighth of the picture memory limit

// A kept composite: the colour planes of each run, 24 bytes a run.
constexpr int kept_run_bytes = 24;
constexpr std::size_t kept_bytes = std::size_t(tile_pixels / 8) * kept_run_bytes;

// Values are 0..255, so narrowing and widening keep them exactly; the SSE2
// forms move the same bytes, a run at a time.
void keep_runs(uint8_t* kept, const planar_tile* p, int first, int end)
{
    for (int r = first; r < end; ++r) {
        const uint16_t* in = p->run(r);
        uint8_t* out = kept + r * kept_run_bytes;
#ifdef __SSE2__
        const auto* v = reinterpret_cast<const __m128i*>(in);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(_mm_load_si128(v), _mm_load_si128(v + 1)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16),
                         _mm_packus_epi16(_mm_load_si128(v + 2), _mm_setzero_si128()));
#else
        for (int i = 0; i < kept_run_bytes; ++i)
            out[i] = uint8_t(in[i]);
#endif
    }
}

// The kept composite as a whole tile (alpha 255, as composing from white leaves it).
void load_kept(planar_tile* p, const uint8_t* kept)
{
    for (int r = 0; r < tile_pixels / 8; ++r) {
        uint16_t* out = p->run(r);
        const uint8_t* in = kept + r * kept_run_bytes;
#ifdef __SSE2__
        const __m128i zero = _mm_setzero_si128();
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 16));
        auto* v = reinterpret_cast<__m128i*>(out);
        _mm_store_si128(v, _mm_unpacklo_epi8(a, zero));
        _mm_store_si128(v + 1, _mm_unpackhi_epi8(a, zero));
        _mm_store_si128(v + 2, _mm_unpacklo_epi8(b, zero));
        _mm_store_si128(v + 3, _mm_set1_epi16(255));
#else
        for (int i = 0; i < kept_run_bytes; ++i)
            out[i] = in[i];
        std::fill(out + kept_run_bytes, out + 32, uint16_t(255));
#endif
    }
}

bool run_equals_kept(const planar_tile* p, const uint8_t* kept, int r)
{
    const uint16_t* a = p->run(r);
    const uint8_t* b = kept + r * kept_run_bytes;
#ifdef __SSE2__
    const auto* v = reinterpret_cast<const __m128i*>(a);
    const __m128i lo = _mm_packus_epi16(_mm_load_si128(v), _mm_load_si128(v + 1));
    const __m128i hi = _mm_packus_epi16(_mm_load_si128(v + 2), _mm_setzero_si128());
    const __m128i same_lo = _mm_cmpeq_epi8(lo, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
    const __m128i same_hi = _mm_cmpeq_epi8(hi, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + 16)));
    return _mm_movemask_epi8(same_lo) == 0xffff && (_mm_movemask_epi8(same_hi) & 0xff) == 0xff;
#else
    for (int i = 0; i < kept_run_bytes; ++i)
        if (a[i] != b[i])
            return false;
    return true;
#endif
}
} // namespace

void c_pic::touch() { m_stamp = g_next_stamp.fetch_add(1, std::memory_order_relaxed) + 1; }

class c_display_cache {
public:
    struct entry {
        // The last stamp given out when the tile was last composed: a picture
        // with a later stamp changed since (stamps only grow).
        uint64_t composed_at = 0;
        std::vector<uint64_t> holds; // a bit a picture: whether it held anything at the tile then
        int levels = 0;
        // The composites kept, by step (at `steps` the one on top), in the
        // order of the steps: under the steps whose picture holds something
        // at the tile only, so an entry of pictures that hold nothing there
        // keeps no composite at all.
        std::vector<std::pair<int, std::unique_ptr<uint8_t[]>>> under;
        int steps = 0;
        bool valid = false;
        // Composed before: composites are kept from the second composition of a
        // tile on, so a first full draw (an image opened, a history replayed
        // once) costs no more than composing.
        bool composed_before = false;
        std::size_t bytes = 0;  // counted in the picture memory
        std::size_t record = 0; // of which for the stamps and the list of composites
    };

    c_display_cache()
    {
        all().push_back(this);
        set_picture_memory_release(&drop_display_caches);
    }
    ~c_display_cache()
    {
        clear();
        std::vector<c_display_cache*>& a = all();
        a.erase(std::remove(a.begin(), a.end(), this), a.end());
    }
    c_display_cache(const c_display_cache&) = delete;
    c_display_cache& operator=(const c_display_cache&) = delete;

    // Never destroyed: a picture that lives until the process ends (a static
    // one) may drop its cache after every static object is gone.
    static std::vector<c_display_cache*>& all()
    {
        static auto* caches = new std::vector<c_display_cache*>;
        return *caches;
    }

    // The pictures of the list, in order: a picture that came, left or moved
    // changes what every tile composes, so every entry starts afresh.
    void follow(const zk::ptrvector<c_pic>& list)
    {
        bool same = int(m_list.size()) == list.size();
        for (int j = 0; same && j < list.size(); ++j)
            same = m_list[std::size_t(j)] == list.at(j);
        if (same)
            return;
        clear();
        m_list.clear();
        for (int j = 0; j < list.size(); ++j)
            m_list.push_back(list.at(j));
    }

    // Everything but the entry being composed.
    void clear()
    {
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (it->second.get() == busy) {
                ++it;
                continue;
            }
            give(it->second->bytes);
            it = m_entries.erase(it);
        }
    }

    // The tile's entry for n pictures in `steps` steps; none when the memory
    // is not there. A new shape starts it afresh.
    entry* get(int key, int n, int steps)
    {
        std::unique_ptr<entry>& e = m_entries[key];
        const std::size_t words = std::size_t(n + 63) / 64;
        const std::size_t need = entry_overhead + words * sizeof(uint64_t);
        const std::size_t had = e ? e->record : 0;
        if (need > had && !take(need - had)) {
            if (e)
                give(e->bytes);
            m_entries.erase(key);
            return nullptr;
        }
        if (!e)
            e = std::make_unique<entry>();
        if (need < had)
            give(had - need);
        e->bytes = e->bytes - had + need;
        e->record = need;
        if (e->holds.size() != words || e->steps != steps) {
            e->holds.assign(words, 0);
            drop_all(e.get());
            e->steps = steps;
            e->valid = false;
        }
        return e.get();
    }

    // The composite kept at step s, or none.
    static uint8_t* kept(entry* e, int s)
    {
        for (const auto& [step, k] : e->under)
            if (step == s)
                return k.get();
        return nullptr;
    }
    // Keeps p whole as the composite at step s, when the memory is there.
    static void keep(entry* e, const planar_tile* p, int s)
    {
        uint8_t* k = kept(e, s);
        if (!k) {
            if (!take(kept_cost))
                return;
            std::unique_ptr<uint8_t[]> made(new (std::nothrow) uint8_t[kept_bytes]);
            if (!made) {
                give(kept_cost);
                return;
            }
            k = made.get();
            try {
                auto at = std::find_if(e->under.begin(), e->under.end(), [&](const auto& u) { return u.first > s; });
                e->under.emplace(at, s, std::move(made));
            } catch (const std::bad_alloc&) {
                give(kept_cost);
                return;
            }
            e->bytes += kept_cost;
        }
        keep_runs(k, p, 0, tile_pixels / 8);
    }
    static void drop(entry* e, int s)
    {
        auto it = std::find_if(e->under.begin(), e->under.end(), [&](const auto& u) { return u.first == s; });
        if (it == e->under.end())
            return;
        e->under.erase(it);
        e->bytes -= kept_cost;
        give(kept_cost);
    }
    static void drop_all(entry* e)
    {
        while (!e->under.empty())
            drop(e, e->under.back().first);
    }

    entry* busy = nullptr;

private:
    static constexpr std::size_t entry_overhead = sizeof(entry) + 64;
    // A kept composite with its place in the entry's list.
    static constexpr std::size_t kept_cost = kept_bytes + sizeof(std::pair<int, std::unique_ptr<uint8_t[]>>);
    // Never gives back the caches' own memory to make room (entries are in
    // use meanwhile): past the limit a cache keeps no more.
    static bool take(std::size_t bytes)
    {
        const std::size_t room = g_display_cache_room ? g_display_cache_room : picture_memory_limit() / 8;
        if (g_display_cache_bytes + bytes > room)
            return false;
        g_taking = true;
        bool ok = true;
        try {
            picture_memory_take(bytes);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
        g_taking = false;
        if (ok)
            g_display_cache_bytes += bytes;
        return ok;
    }
    static void give(std::size_t bytes)
    {
        picture_memory_give(bytes);
        g_display_cache_bytes -= bytes;
    }

    std::unordered_map<int, std::unique_ptr<entry>> m_entries;
    std::vector<const c_pic*> m_list;
};

void c_pic::display_cache_deleter::operator()(c_display_cache* cache) const { delete cache; }

std::size_t display_cache_bytes() { return g_display_cache_bytes; }

void set_display_cache_room_for_test(std::size_t bytes) { g_display_cache_room = bytes; }

void drop_display_caches()
{
    if (g_taking)
        return;
    for (c_display_cache* c : c_display_cache::all())
        c->clear();
}

namespace {

// True when a layer of the render tree under `node` holds a tile at (tx, ty):
// its own, its overlay, or its clip group's composite.
bool tree_holds_tile(const n_layer* node, int tx, int ty)
{
    auto holds = [&](const c_tiles* g) { return g && g->buffers() > 0 && tile_has_data(g->find(tx, ty)); };
    for (const auto& r : node->raw) {
        if (const c_layer* l = r->layer) {
            const c_layer_data* d = l->data();
            if (holds(d->tiles.get()) || holds(d->overlay_tiles.get()) || holds(d->group_buffer.get()))
                return true;
        }
        if (tree_holds_tile(r.get(), tx, ty))
            return true;
    }
    return false;
}

} // namespace

void c_pic::compose_shared_tile(planar_tile* p, int tx, int ty)
{
    const zk::ptrvector<c_pic>& list = m_shared->pic_list();
    for (c_pic* pic : list)
        if (pic && !pic->render_root())
            pic->rebuild_layer_tree();
    const int n = list.size();
    const int levels = m_highest_level != 0 ? m_highest_level + 1 : 1;
    const int total = n * levels;
    auto step = [&](int s, const run_spans* spans = nullptr) {
        c_pic* pic = list.at(s % n);
        if (!pic)
            return;
        if (levels > 1)
            compose_level(pic, p, tx, ty, s / n, spans);
        else
            compose_level(pic, p, tx, ty, -1, spans);
    };

    c_display_cache::entry* e = nullptr;
    if (n > 0 && unsigned(tx) < unsigned(tiles_x()) && unsigned(ty) < unsigned(tiles_y())) {
        if (!m_display_cache)
            m_display_cache.reset(new c_display_cache);
        m_display_cache->follow(list);
        e = m_display_cache->get(ty * tiles_x() + tx, n, total);
    }
    if (!e) {
        for (int s = 0; s < total; ++s)
            step(s);
        return;
    }

    // The pictures whose stamp moved, and the lowest step of one (total: none).
    const bool fresh = !e->valid || e->levels != levels;
    if (fresh)
        c_display_cache::drop_all(e);
    std::vector<uint8_t> moved(std::size_t(n), 0);
    int changed = total, last_moved = -1;
    const uint64_t now = g_next_stamp.load(std::memory_order_relaxed);
    for (int j = 0; j < n; ++j) {
        const c_pic* pic = list.at(j);
        if (!fresh && (!pic || pic->stamp() <= e->composed_at))
            continue;
        moved[std::size_t(j)] = 1;
        changed = std::min(changed, j);
        last_moved = (levels - 1) * n + j;
        const uint64_t bit = uint64_t(1) << (j % 64);
        uint64_t& word = e->holds[std::size_t(j / 64)];
        if (pic && pic->render_root() && tree_holds_tile(pic->render_root(), tx, ty))
            word |= bit;
        else
            word &= ~bit;
    }
    e->composed_at = now;
    if (fresh)
        changed = 0;
    auto holds = [&](int s) {
        const int j = s % n;
        return s == total || (e->holds[std::size_t(j / 64)] >> (j % 64) & 1) != 0;
    };
    auto kept = [&](int s) { return c_display_cache::kept(e, s); };

    c_display_cache* cache = m_display_cache.get();
    struct done_guard {
        c_display_cache* c;
        ~done_guard() { c->busy = nullptr; }
    } guard{cache};
    cache->busy = e;
    // Marked unfinished while composing: a composition cut short by an
    // exception leaves the entry to be made again.
    e->valid = false;
    e->levels = levels;

    // Under the lowest step that composes something the tile is white, and
    // with fewer than two pictures holding something there composing is as
    // cheap as any kept composite: nothing is kept for either.
    int lowest = total, holding = 0;
    for (const uint64_t w : e->holds)
        holding += std::popcount(w);
    for (int s = 0; s < total && lowest == total; ++s)
        if (holds(s))
            lowest = s;
    const bool worth = holding >= 2;
    if (!worth)
        c_display_cache::drop_all(e);
    // Start from the highest composite kept at or under the lowest change
    // (white at the lowest step that composes something, or under it): what
    // is under it did not change.
    int start = changed;
    while (start > lowest && !(holds(start) && kept(start)))
        --start;
    if (start > lowest)
        load_kept(p, kept(start));
    // A composite kept for a step that now composes nothing is no longer kept up to date.
    for (int s = start + 1; s <= total; ++s)
        if (!holds(s))
            c_display_cache::drop(e, s);
    // Above the highest step without a kept composite, only the runs that
    // changed need go on.
    int last_missing = start;
    for (int s = start + 1; s <= total; ++s)
        if (holds(s) && !kept(s) && s > lowest)
            last_missing = s;

    // Whole: p holds the composite in every run; else only in `spans`, and
    // every other run is as kept.
    bool whole = true;
    run_spans spans;
    auto add_run = [](run_spans& to, int r) {
        if (!to.empty() && to.back().second == r)
            to.back().second = r + 1;
        else
            to.emplace_back(r, r + 1);
    };
    for (int s = start; s <= total; ++s) {
        if (!holds(s))
            continue;
        const bool picture_moved = s < total && moved[std::size_t(s % n)];
        uint8_t* k = kept(s);
        if (s > start && whole && k && s > last_missing && !picture_moved) {
            // Go on with the runs that differ from the kept composite.
            spans.clear();
            for (int r = 0; r < tile_pixels / 8; ++r)
                if (!run_equals_kept(p, k, r))
                    add_run(spans, r);
            whole = false;
        } else if (!whole) {
            // The runs that come out as kept leave everything above as it was.
            run_spans still;
            for (const auto& [first, end] : spans)
                for (int r = first; r < end; ++r)
                    if (!run_equals_kept(p, k, r))
                        add_run(still, r);
            spans.swap(still);
        }
        if (!whole) {
            for (const auto& [first, end] : spans)
                keep_runs(k, p, first, end);
            if (spans.empty() && s > last_moved)
                break; // nothing above changes: the display stays as it shows
            if (picture_moved || s == total) {
                // The kept composite, now brought up to date, as a whole tile.
                load_kept(p, k);
                whole = true;
            }
        } else if ((s > start || !k) && worth && s > lowest && e->composed_before) {
            c_display_cache::keep(e, p, s);
        }
        if (s == total)
            break;
        if (whole)
            step(s);
        else
            step(s, &spans);
    }
    if (!whole) {
        // What the display shows: the composite on top, kept up to date.
        load_kept(p, kept(total));
    }
    e->valid = true;
    e->composed_before = true;
}

void c_pic::render_display_tile(int tx, int ty)
{
    if (m_shared && m_shared->own_pic() != this) {
        if (c_pic* own = m_shared->own_pic())
            own->render_display_tile(tx, ty);
        return;
    }
    planar_tile p;
    p.fill_white();
    if (!m_shared)
        compose_pic_tile(this, &p, tx, ty);
    else
        compose_shared_tile(&p, tx, ty);
    c_pic_image* img = image();
    if (!img)
        return;
    zk::c_dib24* dib = img->dib();
    const int x0 = tx * tile_size;
    if (x0 >= width() || dib->width() < width() + 3 || dib->height() < height() + 3)
        return;
    const int x1 = std::min(x0 + tile_size, width());
    for (int r = 0; r < tile_size; ++r) {
        const int y = ty * tile_size + r;
        if (y < 0 || y >= height())
            continue;
        uint8_t* out = dib->pixel(x0 + 1, y + 1);
        for (int x = x0; x < x1; ++x, out += 3) {
            const int i = r * tile_size + (x - x0);
            out[0] = uint8_t(p.at(i, 0));
            out[1] = uint8_t(p.at(i, 1));
            out[2] = uint8_t(p.at(i, 2));
        }
    }
}

namespace {
std::atomic<display_fault> g_display_fault{display_fault::none};
}

void set_display_fault_for_test(display_fault fault) { g_display_fault = fault; }

void c_pic::update_display_tile(int tx, int ty, int mode)
{
    // A record never made reads as version 1, never rendered, not forced.
    c_pic_tile_info* info = find_tile_info(tx, ty);
    if (mode == 3 && (!info || !info->force_render))
        return;
    if (!info)
        info = tile_info(tx, ty); // none outside the grid
    if (!info || info->version <= info->rendered_version)
        return;
    if (!render_root())
        rebuild_layer_tree();
    switch (g_display_fault.load(std::memory_order_relaxed)) {
    case display_fault::none: break;
    case display_fault::memory: throw std::bad_alloc();
    case display_fault::other: throw std::runtime_error("display fault");
    }
    if (type() == 0) {
        // What composing makes is the display's: it leaves the commands their share.
        display_memory_scope display;
        render_display_tile(tx, ty);
    }
    // Only records already made are marked: another user's picture that never
    // changed here keeps none (a missing record is never forced).
    auto mark = [&](c_pic* pic) {
        if (c_pic_tile_info* i = pic ? pic->find_tile_info(tx, ty) : nullptr) {
            i->rendered_version = i->version;
            i->force_render = 0;
        }
    };
    if (m_shared) {
        for (c_pic* pic : m_shared->pic_list())
            mark(pic);
    } else {
        mark(this);
    }
}

bool c_pic::show_display_tile(int tx, int ty, int mode)
{
    try {
        update_display_tile(tx, ty, mode);
        return true;
    } catch (const std::bad_alloc&) {
    }
    // The display belongs to the own picture of a shared image: it counts and tells.
    c_pic* shown = m_shared && m_shared->own_pic() ? m_shared->own_pic() : this;
    ++shown->m_display_memory_failures;
    zk::flood_trace::shared().event("out of memory: a display tile was not composed",
                                    [&] { return QStringLiteral(" (%1, %2)").arg(tx).arg(ty); });
    if (!shown->m_display_memory_told) {
        shown->m_display_memory_told = true;
        try {
            app_display_out_of_memory();
        } catch (const std::bad_alloc&) {
        }
    }
    return false;
}

void c_pic::refresh_display()
{
    if (m_engine)
        m_engine->flush_paper();
    c_pic* own = m_shared ? m_shared->own_pic() : nullptr;
    if (own && own->m_display_held) {
        own->m_display_waits = true;
        return;
    }
    for (int ty = 0; ty < tiles_y(); ++ty)
        for (int tx = 0; tx < tiles_x(); ++tx)
            show_display_tile(tx, ty, 3);
    for_each_observer([](c_pic_ui* ui) { ui->on_pic_redrawn(); });
    if (own && own != this)
        own->for_each_observer([](c_pic_ui* ui) { ui->on_pic_redrawn(); });
}

void c_pic::compose_held_display()
{
    if (!m_display_waits || !m_shared || m_shared->own_pic() != this)
        return;
    const zk::ptrvector<c_pic>& list = m_shared->pic_list();
    // The tiles the refreshes would have composed: those their stroke marked
    // (composing one clears its mark on every picture).
    for (c_pic* pic : list) {
        std::vector<std::pair<int, int>> marked;
        pic->m_data->tiles_info->for_each_made([&](int tx, int ty, const c_pic_tile_info& i) {
            if (i.force_render)
                marked.emplace_back(tx, ty);
        });
        for (const auto& [tx, ty] : marked)
            pic->show_display_tile(tx, ty, 3);
    }
    m_display_waits = false;
    for (c_pic* pic : list)
        pic->for_each_observer([](c_pic_ui* ui) { ui->on_pic_redrawn(); });
}

void c_pic::clear_paper_marks()
{
    m_data->tiles_info->for_each([](c_pic_tile_info& i) { i.paper_state = 0; });
}

uint32_t c_pic::tile_rendered_version(int tx, int ty) const
{
    const c_pic_tile_info* i = m_data->tiles_info->find(tx, ty);
    return i ? i->rendered_version : 0;
}

// ---------------------------------------------------------------- change marks

void c_pic::bump_tile_version(int tx, int ty)
{
    if (c_pic_tile_info* i = tile_info(tx, ty))
        ++i->version;
}

namespace {
c_pic* other_own_pic(c_pic* pic)
{
    c_shared_image* s = pic->shared_image();
    c_pic* own = s ? s->own_pic() : nullptr;
    return own != pic ? own : nullptr;
}
} // namespace

void c_pic::tile_changed(int tx, int ty)
{
    touch();
    if (c_pic_tile_info* i = tile_info(tx, ty)) {
        i->paper_state = 0;
        ++i->version;
    }
    if (c_pic* own = other_own_pic(this))
        if (c_pic_tile_info* i = own->tile_info(tx, ty)) {
            i->paper_state = 0;
            ++i->version;
        }
}

void c_pic::tile_in_paper(int tx, int ty)
{
    touch();
    if (c_pic_tile_info* i = tile_info(tx, ty)) {
        i->paper_state = 1;
        i->force_render = 1;
        ++i->version;
    }
    if (c_pic* own = other_own_pic(this))
        own->bump_tile_version(tx, ty);
}

void c_pic::layer_tile_changed(c_layer* layer, int tx, int ty)
{
    tile_changed(tx, ty);
    if (layer) {
        layer->mark_tile_changed(tx, ty);
    } else {
        for (c_layer* l : m_layers)
            l->mark_tile_changed(tx, ty);
    }
}

void c_pic::invalidate_layer_tiles(c_layer* layer)
{
    if (!layer)
        return;
    touch();
    // Only the tiles holding data: every rebuild of the tree invalidates every
    // layer, so a walk over the whole grid would cost layers x grid each time.
    layer->data()->tiles->for_each_with_data([&](int tx, int ty) {
        if (c_layer_tile_info* i = layer->tile_info(tx, ty))
            ++i->version;
        for (n_layer* n = layer->node() ? layer->node()->parent : nullptr; n && n->layer; n = n->parent)
            if (c_layer_tile_info* i = n->layer->tile_info(tx, ty))
                ++i->version;
        tile_changed(tx, ty);
        layer->mark_tile_changed(tx, ty);
    });
}

void c_pic::invalidate_layer(c_layer* layer)
{
    if (!layer)
        return;
    invalidate_layer_tiles(layer); // touches the picture
    if (!layer->is_folder() || !layer->is_pass_through())
        return;
    for (c_layer* l : m_layers) {
        if (!l->node() || !layer_is_inside(layer, l))
            continue;
        invalidate_layer_tiles(l);
        invalidate_layer_tiles(render_parent_layer(l));
    }
}
