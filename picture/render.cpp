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
// or clip group's composite exists only where a member holds a tile).
//
// What the display keeps, per tile (c_display_cache::entry):
// - the last stamp given out when the tile was last composed (a picture with
//   a later one changed since);
// - a bit per picture: whether it held anything there then;
// - a bit per place in the list: a picture that held something there left
//   the list (or moved away) just under that place since;
// - composites, from the tile's second composition on and only where at
//   least two pictures hold something: the one under each step whose picture
//   holds something there, except the lowest such step (white under it), and
//   the one on top (what the display shows). Where the memory is not there,
//   some are missing. Every composite kept is what the steps under it
//   composed when the tile was last composed.
// A tile where no picture holds anything keeps no composite.
//
// A tile is composed again from the highest composite kept under the lowest
// change; the changed step composes its whole tile. Above it, only the runs
// of 8 pixels where the new composite differs from the one kept go on through
// the pictures above (a run is blended alone as in the whole tile); a run
// that comes out as kept leaves the rest above as it was. Just under each
// change above (a picture that changed, or the place a picture left) the
// runs carried so far are written into the composite kept there, which then
// goes on whole. Without a kept composite where one is needed, the rest is
// composed whole from there. The same blends in the same order from the same
// composites, so the same bytes as composing every picture. The composites
// are opaque (values 0..255, alpha never read nor written by the display's
// blends): their three colour planes are kept as bytes, exactly.
//
// Stamps are unique, only grow, and are renewed by every change of what a
// picture shows. A picture that comes into the list, or moves past another,
// is given a new stamp, and one that leaves or moves away marks its place
// where it held something (c_display_cache::follow): the composites under
// the place where it stands stay, and what is above is made again from the
// runs it changed. All of it counts in the picture memory, at most an eighth
// of its limit, and is given back when an allocation would pass the limit.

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
        // By place in the list as it is now (follow renumbers them), n + 1 bits each.
        std::vector<uint64_t> holds; // the picture held anything at the tile then
        std::vector<uint64_t> left;  // a picture that held something here left just under the place since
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
        std::size_t record = 0; // of which for the stamps, the bits and the list of composites
    };

    static bool bit(const std::vector<uint64_t>& bits, int i)
    {
        return (bits[std::size_t(i / 64)] >> (i % 64) & 1) != 0;
    }
    static void set_bit(std::vector<uint64_t>& bits, int i, bool on)
    {
        const uint64_t b = uint64_t(1) << (i % 64);
        uint64_t& word = bits[std::size_t(i / 64)];
        word = on ? word | b : word & ~b;
    }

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

    // The pictures of the list, in order. The pictures that kept their order
    // keep what every entry knows of them, renumbered to their new places.
    // Any other picture is new there: it is given a new stamp (a change at
    // its place in every tile), and where it held something before it marks
    // the place it left (the composites above it held what it composed).
    void follow(const zk::ptrvector<c_pic>& list)
    {
        const int n0 = int(m_list.size()), n1 = list.size();
        bool same = n0 == n1;
        for (int j = 0; same && j < n1; ++j)
            same = m_list[std::size_t(j)] == list.at(j);
        if (same)
            return;
        // Where each picture of the old list stands now (-1: it left, or moved
        // past one that kept its order).
        std::vector<int> to(std::size_t(n0), -1);
        std::vector<uint8_t> stays(std::size_t(n1), 0);
        {
            std::unordered_map<const c_pic*, int> at;
            for (int j = n1 - 1; j >= 0; --j)
                if (list.at(j))
                    at[list.at(j)] = j;
            int last = -1;
            for (int i = 0; i < n0; ++i) {
                const auto it = m_list[std::size_t(i)] ? at.find(m_list[std::size_t(i)]) : at.end();
                if (it != at.end() && it->second > last) {
                    to[std::size_t(i)] = last = it->second;
                    stays[std::size_t(last)] = 1;
                }
            }
        }
        for (int j = 0; j < n1; ++j)
            if (!stays[std::size_t(j)] && list.at(j))
                list.at(j)->touch();
        // The new place of the old place i (under the picture there, or on top):
        // that of the next picture at or above i that kept its order.
        std::vector<int> place(std::size_t(n0) + 1, n1);
        for (int i = n0 - 1; i >= 0; --i)
            place[std::size_t(i)] = to[std::size_t(i)] >= 0 ? to[std::size_t(i)] : place[std::size_t(i) + 1];
        bool on_top = n1 >= n0;
        for (int i = 0; on_top && i < n0; ++i)
            on_top = to[std::size_t(i)] == i;
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (renumber(*it->second, n0, n1, to, place, on_top)) {
                ++it;
            } else {
                give(it->second->bytes);
                it = m_entries.erase(it);
            }
        }
        m_list.clear();
        for (int j = 0; j < n1; ++j)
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
        if (!e) {
            if (!take(record_bytes(n))) {
                m_entries.erase(key);
                return nullptr;
            }
            e = std::make_unique<entry>();
            e->bytes = e->record = record_bytes(n);
        } else if (!fit_record(*e, n)) {
            give(e->bytes);
            m_entries.erase(key);
            return nullptr;
        }
        if (e->holds.size() != words(n) || e->steps != steps) {
            e->holds.assign(words(n), 0);
            e->left.assign(words(n), 0);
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
    static std::size_t words(int n) { return std::size_t(n) / 64 + 1; }
    static std::size_t record_bytes(int n) { return entry_overhead + 2 * words(n) * sizeof(uint64_t); }

    // Counts the record of an entry for n pictures; false when the memory is not there.
    static bool fit_record(entry& e, int n)
    {
        const std::size_t need = record_bytes(n), had = e.record;
        if (need > had && !take(need - had))
            return false;
        if (need < had)
            give(had - need);
        e.bytes = e.bytes - had + need;
        e.record = need;
        return true;
    }

    // The entry in the places of the new list (see follow; on_top: the old
    // pictures kept their places, new ones came above); false when the
    // memory for its record is not there.
    static bool renumber(entry& e, int n0, int n1, const std::vector<int>& to, const std::vector<int>& place,
                         bool on_top)
    {
        if (!fit_record(e, n1))
            return false;
        const bool known = e.valid && e.holds.size() == words(n0) && e.steps == e.levels * n0;
        if (known && on_top) {
            // Pictures came on top only (users who joined): the bits stay, the steps of the
            // levels above the first and the top move up.
            e.holds.resize(words(n1), 0);
            e.left.resize(words(n1), 0);
            if (n1 > n0 && bit(e.left, n0)) {
                set_bit(e.left, n0, false);
                set_bit(e.left, n1, true);
            }
            for (auto& [s, k] : e.under)
                s = s == e.steps ? e.levels * n1 : s / std::max(n0, 1) * n1 + s % std::max(n0, 1);
            e.steps = e.levels * n1;
            return true;
        }
        std::vector<uint64_t> holds(words(n1), 0), left(words(n1), 0);
        if (known) {
            for (int g = 0; g <= n0; ++g)
                if (bit(e.left, g))
                    set_bit(left, place[std::size_t(g)], true);
            for (int i = 0; i < n0; ++i) {
                if (!bit(e.holds, i))
                    continue;
                if (to[std::size_t(i)] >= 0)
                    set_bit(holds, to[std::size_t(i)], true);
                else
                    set_bit(left, place[std::size_t(i) + 1], true);
            }
        }
        e.holds.swap(holds);
        e.left.swap(left);
        if (!known || n0 == 0) {
            drop_all(&e);
            e.valid = false;
        }
        // The composites under the pictures that kept their order, and the one on top.
        for (std::size_t u = e.under.size(); u-- > 0;) {
            const int s = e.under[u].first;
            const int i = s % std::max(n0, 1);
            if (s == e.steps)
                e.under[u].first = e.levels * n1;
            else if (to[std::size_t(i)] >= 0)
                e.under[u].first = s / n0 * n1 + to[std::size_t(i)];
            else
                drop(&e, s);
        }
        e.steps = e.levels * n1;
        return true;
    }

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

void add_run(run_spans& to, int r)
{
    if (!to.empty() && to.back().second == r)
        to.back().second = r + 1;
    else
        to.emplace_back(r, r + 1);
}

// One composition of a shared display tile from what its entry keeps: step s
// composes picture s % n of the list at level s / n (every level at once when
// there is one), and step `total` is the top, what the display shows.
class shared_tile_walk {
public:
    using entry = c_display_cache::entry;

    // fresh: the entry keeps nothing right (new, cut short, or of another shape).
    shared_tile_walk(const zk::ptrvector<c_pic>& list, int levels, planar_tile* p, int tx, int ty, entry* e, bool fresh)
        : m_list(list), m_n(list.size()), m_levels(levels), m_total(m_n * levels), m_p(p), m_tx(tx), m_ty(ty), m_e(e),
          m_fresh(fresh), m_reload(std::size_t(m_total) + 1, 0)
    {
    }

    void compose()
    {
        note_changes();
        choose_start();
        walk();
    }

private:
    void step(int s, const run_spans* spans)
    {
        c_pic* pic = m_list.at(s % m_n);
        if (!pic)
            return;
        compose_level(pic, m_p, m_tx, m_ty, m_levels > 1 ? s / m_n : -1, spans);
    }
    bool holds(int s) const { return s == m_total || c_display_cache::bit(m_e->holds, s % m_n); }
    uint8_t* kept(int s) const { return c_display_cache::kept(m_e, s); }
    // Marks where the walk goes on whole again for a change just under step x:
    // the highest step under it that composes something.
    void reload_under(int x)
    {
        for (int s = x - 1; s >= 0; --s)
            if (holds(s)) {
                m_reload[std::size_t(s)] = 1;
                return;
            }
    }

    // 1. What changed since the tile was last composed: the pictures whose
    //    stamp moved (what they hold now is looked up again) and the places
    //    where a picture that held something left. The lowest change is where
    //    the composites kept stop being right; at each change the walk must
    //    go on whole, and above the highest one nothing else changes.
    void note_changes()
    {
        const bool fresh = m_fresh;
        if (fresh) {
            c_display_cache::drop_all(m_e);
            std::fill(m_e->left.begin(), m_e->left.end(), 0);
        }
        std::vector<uint8_t> moved(std::size_t(m_n), 0), gone(std::size_t(m_n), 0);
        for (int j = 0; j < m_n; ++j) {
            const c_pic* pic = m_list.at(j);
            if (!fresh && pic && pic->stamp() <= m_e->composed_at)
                continue;
            const bool held = c_display_cache::bit(m_e->holds, j);
            const bool now = pic && pic->render_root() && tree_holds_tile(pic->render_root(), m_tx, m_ty);
            c_display_cache::set_bit(m_e->holds, j, now);
            if (!held && !now)
                continue; // composed nothing here and composes nothing: no change (a user who joined)
            moved[std::size_t(j)] = 1;
            m_changed = std::min(m_changed, j);
            m_last_change = std::max(m_last_change, (m_levels - 1) * m_n + j);
            gone[std::size_t(j)] = held && !now;
        }
        m_e->composed_at = g_next_stamp.load(std::memory_order_relaxed);
        if (fresh) {
            m_changed = 0;
            return; // nothing is kept: the walk is whole from white
        }
        // A picture that changed goes on whole from the composite kept under
        // it; where what it composed is gone (it holds nothing now, or it
        // left), from the one under the highest step below that composes.
        for (int j = 0; j < m_n; ++j)
            for (int l = 0; l < m_levels && moved[std::size_t(j)]; ++l) {
                const int s = l * m_n + j;
                if (holds(s))
                    m_reload[std::size_t(s)] = 1;
                else if (gone[std::size_t(j)])
                    reload_under(s);
            }
        for (int g = 0; g <= m_n; ++g) {
            if (!c_display_cache::bit(m_e->left, g))
                continue;
            m_changed = std::min(m_changed, std::max(g - 1, 0));
            m_last_change = std::max(m_last_change, (m_levels - 1) * m_n + g - 1);
            for (int l = 0; l < m_levels; ++l)
                reload_under(l * m_n + g);
        }
        std::fill(m_e->left.begin(), m_e->left.end(), 0);
    }

    // 2. Where the walk starts: the highest composite kept at or under the
    //    lowest change (white at the lowest step that composes something, or
    //    under it). Composites are kept only where two pictures or more hold
    //    something; one kept for a step above that now composes nothing is
    //    dropped; above the highest step that composes without a kept
    //    composite the walk may carry only the runs that changed.
    void choose_start()
    {
        int holding = 0;
        for (int j = 0; j < m_n; ++j)
            holding += c_display_cache::bit(m_e->holds, j);
        while (m_lowest < m_total && !holds(m_lowest))
            ++m_lowest;
        m_keeping = holding >= 2 && m_e->composed_before;
        if (holding < 2)
            c_display_cache::drop_all(m_e);
        m_start = m_changed;
        while (m_start > m_lowest && !(holds(m_start) && kept(m_start)))
            --m_start;
        if (m_start > m_lowest)
            load_kept(m_p, kept(m_start));
        for (int s = m_start + 1; s <= m_total; ++s)
            if (!holds(s))
                c_display_cache::drop(m_e, s);
        // White at the lowest step that composes and under it: nothing kept
        // there (one renumbered there, or kept before the steps under it
        // stopped composing, would be left behind by the walk).
        while (!m_e->under.empty() && m_e->under.front().first <= m_lowest)
            c_display_cache::drop(m_e, m_e->under.front().first);
        m_last_missing = m_start;
        for (int s = m_start + 1; s <= m_total; ++s)
            if (holds(s) && !kept(s) && s > m_lowest)
                m_last_missing = s;
    }

    // 3. The walk up the steps. Whole: p holds the composite in every run;
    //    else only in `spans`, and every other run is as kept at the step.
    void walk()
    {
        bool whole = true;
        run_spans spans;
        for (int s = m_start; s <= m_total; ++s) {
            if (!holds(s))
                continue;
            uint8_t* k = kept(s);
            if (whole && s > m_start && k && s > m_last_missing && !m_reload[std::size_t(s)]) {
                // Go on with the runs that differ from the kept composite.
                spans.clear();
                for (int r = 0; r < tile_pixels / 8; ++r)
                    if (!run_equals_kept(m_p, k, r))
                        add_run(spans, r);
                whole = false;
            } else if (!whole) {
                // The runs that come out as kept leave everything above as it was.
                run_spans still;
                for (const auto& [first, end] : spans)
                    for (int r = first; r < end; ++r)
                        if (!run_equals_kept(m_p, k, r))
                            add_run(still, r);
                spans.swap(still);
            } else if ((s > m_start || !k) && m_keeping && s > m_lowest) {
                c_display_cache::keep(m_e, m_p, s);
            }
            if (!whole) {
                for (const auto& [first, end] : spans)
                    keep_runs(k, m_p, first, end);
                if (spans.empty() && s > m_last_change)
                    break; // nothing above changes: the display stays as it shows
                if (m_reload[std::size_t(s)] || s == m_total) {
                    // The kept composite, now brought up to date, as a whole tile.
                    load_kept(m_p, k);
                    whole = true;
                }
            }
            if (s == m_total)
                break;
            if (whole || !spans.empty()) // no run carried: the step composes nothing
                step(s, whole ? nullptr : &spans);
        }
        if (!whole)
            load_kept(m_p, kept(m_total)); // what the display shows: the top, kept up to date
    }

    const zk::ptrvector<c_pic>& m_list;
    const int m_n, m_levels, m_total;
    planar_tile* m_p;
    const int m_tx, m_ty;
    entry* m_e;
    const bool m_fresh;
    std::vector<uint8_t> m_reload; // by step: go on whole from the composite kept there
    int m_changed = m_total;       // the composites kept at this step and under it are right
    int m_last_change = -1;        // nothing changes above this step
    int m_lowest = 0;              // the lowest step that composes something
    int m_start = 0;
    int m_last_missing = 0;
    bool m_keeping = false; // composites are kept at the steps composed whole
};

} // namespace

void c_pic::compose_shared_tile(planar_tile* p, int tx, int ty)
{
    const zk::ptrvector<c_pic>& list = m_shared->pic_list();
    for (c_pic* pic : list)
        if (pic && !pic->render_root())
            pic->rebuild_layer_tree();
    const int n = list.size();
    const int levels = m_highest_level != 0 ? m_highest_level + 1 : 1;
    c_display_cache::entry* e = nullptr;
    if (n > 0 && unsigned(tx) < unsigned(tiles_x()) && unsigned(ty) < unsigned(tiles_y())) {
        if (!m_display_cache)
            m_display_cache.reset(new c_display_cache);
        m_display_cache->follow(list);
        e = m_display_cache->get(ty * tiles_x() + tx, n, n * levels);
    }
    if (!e) {
        // Without an entry: every step whole.
        for (int s = 0; s < n * levels; ++s)
            if (c_pic* pic = list.at(s % n))
                compose_level(pic, p, tx, ty, levels > 1 ? s / n : -1);
        return;
    }
    c_display_cache* cache = m_display_cache.get();
    struct done_guard {
        c_display_cache* c;
        ~done_guard() { c->busy = nullptr; }
    } guard{cache};
    cache->busy = e;
    // Marked unfinished while composing: a composition cut short by an
    // exception leaves the entry to be made again.
    const bool fresh = !e->valid || e->levels != levels;
    e->valid = false;
    e->levels = levels;
    shared_tile_walk(list, levels, p, tx, ty, e, fresh).compose();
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
std::atomic<uint64_t> g_display_fault_changes{0};

// Grows with every change that may let a tile short of memory compose: a new
// stamp (a picture changed), memory given back or a new limit, a test fault.
uint64_t display_change_count()
{
    return g_next_stamp.load(std::memory_order_relaxed) + picture_memory_returns() +
           g_display_fault_changes.load(std::memory_order_relaxed);
}
} // namespace

void set_display_fault_for_test(display_fault fault)
{
    g_display_fault = fault;
    g_display_fault_changes.fetch_add(1, std::memory_order_relaxed);
}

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
    // The display belongs to the own picture of a shared image: it counts, tells and waits.
    c_pic* shown = m_shared && m_shared->own_pic() ? m_shared->own_pic() : this;
    std::vector<int>& waiting = shown->m_display_short;
    const int key = ty * tiles_x() + tx;
    if (!waiting.empty()) {
        if (shown->m_display_short_at != display_change_count())
            waiting.clear(); // something changed: every tile is tried again
        else if (std::binary_search(waiting.begin(), waiting.end(), key))
            return false; // nothing changed since it failed: it would fail again
    }
    try {
        update_display_tile(tx, ty, mode);
        return true;
    } catch (const std::bad_alloc&) {
    }
    ++shown->m_display_memory_failures;
    // Counted after the attempt: what the attempt itself took and gave back
    // changes nothing for the next.
    shown->m_display_short_at = display_change_count();
    try {
        waiting.insert(std::lower_bound(waiting.begin(), waiting.end(), key), key);
    } catch (const std::bad_alloc&) {
        waiting.clear(); // tried again at every redraw, as without the list
    }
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

void c_pic::retry_display_tiles()
{
    c_pic* shown = m_shared && m_shared->own_pic() ? m_shared->own_pic() : this;
    shown->m_display_short.clear();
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
