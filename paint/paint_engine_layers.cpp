// Paint engine: layer, folder and selection operations and their inner forms.
#include "paint/paint_engine.h"

#include "picture/backend.h"
#include "picture/pic.h"

#include "base/ui_text.h"
#include "platform/flood_trace.h"

#include <QDebug>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const char* const k_group_name = "グループ";

// Deepest folder nesting of a list given bottom first: a divider opens a range,
// a folder header closes it.
int nesting_of(const std::vector<c_layer*>& order)
{
    int depth = 0, deepest = 0;
    for (const c_layer* l : order) {
        if (l->is_divider())
            deepest = std::max(deepest, ++depth);
        else if (l->is_folder())
            depth = std::max(depth - 1, 0);
    }
    return deepest;
}

std::vector<c_layer*> list_of(const c_pic* pic)
{
    return std::vector<c_layer*>(pic->layers().begin(), pic->layers().end());
}

// How many times the budget counts each raster layer's tiles in a list given
// bottom first (0 for folders and dividers): once for the layer, once for
// every folder that encloses it (its composite holds a tile where a member
// does, whatever the folder's blend mode), and once for the layer and each
// enclosing folder that may be the base of a clip group (that group's
// composite holds a tile where the base shows one). `clip` stands for the
// clipping flag of `flagged`, for a change not yet made.
//
// Which item is a base depends on the blend modes (a pass-through folder
// lends its level, and its clipping, to its members), so the test takes every
// mode at once: an item may be a base when a clipping flag sits on the first
// raster layer above it, on a folder whose edges lie between the two, or on a
// folder that encloses it.
std::vector<int> tile_weights(const std::vector<c_layer*>& order, const c_layer* flagged = nullptr, bool clip = false)
{
    const int n = int(order.size());
    const auto clipping = [&](int i) {
        const c_layer* l = order[size_t(i)];
        return l == flagged ? clip : l->is_clipping();
    };
    // Header of each divider, walking up.
    std::vector<int> header(size_t(n), -1), open;
    for (int i = 0; i < n; ++i) {
        if (order[size_t(i)]->is_divider())
            open.push_back(i);
        else if (order[size_t(i)]->is_folder() && !open.empty()) {
            header[size_t(open.back())] = i;
            open.pop_back();
        }
    }
    std::vector<char> base(size_t(n), 0);
    for (int i = 0; i < n; ++i) {
        if (order[size_t(i)]->is_divider())
            continue;
        for (int k = i + 1; k < n; ++k) {
            const c_layer* l = order[size_t(k)];
            const int folder = l->is_divider() ? header[size_t(k)] : k;
            if (folder >= 0 && clipping(folder)) {
                base[size_t(i)] = 1;
                break;
            }
            if (!l->is_divider() && !l->is_folder())
                break;
        }
    }
    // Enclosing folders, walking down from the top: a header opens a range.
    std::vector<int> weights(size_t(n), 0);
    std::vector<int> bases{0}; // per open range: the bases among its folders
    std::vector<char> flags{0};
    for (int i = n - 1; i >= 0; --i) {
        const c_layer* l = order[size_t(i)];
        if (l->is_divider()) {
            if (bases.size() > 1) {
                bases.pop_back();
                flags.pop_back();
            }
        } else if (l->is_folder()) {
            bases.push_back(bases.back() + (base[size_t(i)] || flags.back() ? 1 : 0));
            flags.push_back(char(flags.back() || clipping(i)));
        } else {
            const int depth = int(bases.size()) - 1;
            weights[size_t(i)] = 1 + depth + bases.back() + (base[size_t(i)] || flags.back() ? 1 : 0);
        }
    }
    return weights;
}

constexpr int64_t mib = int64_t(1) << 20;

} // namespace

// The trace names the command in English; the user reads it in the words of the
// menus and the layer panel.
QString budget_command_name(const char* what)
{
    static constexpr struct {
        const char* trace;
        const char* english;
        const char* japanese; // UTF-8, as the menus write it
    } names[] = {
        {"stroke", "drawing", "描画"},
        {"new layer", "new layer", "新規ﾚｲﾔｰ"},
        {"new folder", "new group", "新規ｸﾞﾙｰﾌﾟ"},
        {"duplicate layer", "duplicate layer", "ﾚｲﾔｰを複製"},
        {"delete layer", "delete layer", "ﾚｲﾔｰを削除"},
        {"merge down", "merge down", "下のﾚｲﾔｰと結合"},
        {"move layer", "move layer", "ﾚｲﾔｰの移動"},
        {"move folder", "move group", "ｸﾞﾙｰﾌﾟの移動"},
        {"clipping", "group prev", "ｸﾞﾙｰﾌﾟ化"},
    };
    for (const auto& n : names)
        if (qstrcmp(n.trace, what) == 0)
            return ui_text(n.english, n.japanese);
    return QString::fromUtf8(what);
}

namespace {

// The refusal of `what` while the list holds `listed` of its `share`.
QString holds_reason(const char* what, int64_t listed, int64_t share)
{
    return ui_text("%1 refused: this picture holds %2 MiB of its %3 MiB share.",
                   "%1 はできません: この絵は持ち分 %3 MiB のうち %2 MiB を使っています。")
        .arg(budget_command_name(what))
        .arg(listed / mib)
        .arg(share / mib);
}

// What the budget counts for a list: every layer's record and mask
// (layer_held_bytes) and its tiles as many times as tile_weights says.
int64_t charged_bytes(const std::vector<c_layer*>& order, const c_layer* flagged = nullptr, bool clip = false)
{
    const std::vector<int> weights = tile_weights(order, flagged, clip);
    int64_t bytes = 0;
    for (size_t i = 0; i < order.size(); ++i)
        bytes += layer_held_bytes(order[i]) + int64_t(std::max(weights[i] - 1, 0)) * layer_tile_bytes(order[i]);
    return bytes;
}

// The record of a run of changes: none while the newest undo record is of the
// same kind and names the same layer (it holds the value from before the run).
template <class Record, class Value>
c_undo_data* property_record(c_undo_mgr* undo, c_layer* layer, Value old)
{
    c_undo_data* top = undo ? undo->top_undo() : nullptr;
    Record probe(layer, old);
    if (top && top->kind == probe.kind && top->named_layer() == layer)
        return nullptr;
    return new Record(layer, old);
}

} // namespace

// ---- helpers ---------------------------------------------------------------------

bool c_paint_engine::in_list(const c_layer* layer) const { return layer && pic_ && pic_->index_of(layer) >= 0; }

void c_paint_engine::use_shared_image_budget()
{
    if (!pic_)
        return;
    int counted = 0; // the preset's raster layers, each as often as its tiles count
    for (int w : tile_weights(list_of(pic_)))
        counted += w;
    max_layers = pic_user_layer_limit;
    share_bytes = pic_user_share_bytes_for(pic_->tiles_x(), pic_->tiles_y(), counted);
}

int64_t c_paint_engine::held_bytes(bool with_history) const
{
    if (!pic_)
        return 0;
    return charged_bytes(list_of(pic_)) + (with_history && undo_ ? undo_->held_bytes() : 0);
}

bool c_paint_engine::room_for_change(const std::vector<c_layer*>& order, const c_layer* flagged, bool clip,
                                     const char* what)
{
    if (share_bytes <= 0)
        return true;
    const int64_t now = held_bytes(false);
    const int64_t then = charged_bytes(order, flagged, clip);
    if (then <= now || then < share_bytes)
        return true;
    refuse(what,
           ui_text("%1 refused: this picture would hold %2 MiB of its %3 MiB share.",
                   "%1 はできません: この絵は持ち分 %3 MiB のうち %2 MiB を使うことになります。")
               .arg(budget_command_name(what))
               .arg(then / mib)
               .arg(share_bytes / mib),
           then);
    return false;
}

void c_paint_engine::refuse(const char* what, const QString& reason, int64_t bytes)
{
    ++budget_refusals_;
    budget_refusal_reason_ = reason;
    // Peers can repeat refused commands without end: traced at most once a second.
    zk::flood_trace::shared().event("layer budget:", [&] {
        return QString::asprintf(" %s refused, %d layers (at most %d), %lld bytes held (share %lld)", what,
                                 pic_->layer_count(), max_layers, static_cast<long long>(bytes),
                                 static_cast<long long>(share_bytes));
    });
}

bool c_paint_engine::room_for_layers(int added, const char* what)
{
    if (!pic_)
        return false;
    const int wanted = pic_->layer_count() + added;
    const int64_t listed = held_bytes(false);
    const bool layers_fit = wanted <= max_layers;
    const bool bytes_fit = share_bytes <= 0 || listed < share_bytes;
    if (layers_fit && bytes_fit) {
        // What the history took out of the picture (deleted and merged layers,
        // the tiles strokes replaced) counts too: the redo list goes with the
        // step about to be recorded, and the oldest steps are forgotten until
        // the command fits beside them. The history is the same on every
        // client, so every client forgets the same steps.
        undo_->clear_redo();
        const auto over = [&] {
            return wanted + undo_->held_layers(false) > max_layers ||
                   (share_bytes > 0 && listed + undo_->held_bytes() >= share_bytes);
        };
        while (over() && undo_->drop_oldest()) {
        }
        return true;
    }
    if (!layers_fit)
        refuse(
            what,
            ui_text("%1 refused: %2 of %3 layers in use.", "%1 はできません: レイヤーは %3 枚中 %2 枚を使っています。")
                .arg(budget_command_name(what))
                .arg(pic_->layer_count())
                .arg(max_layers),
            listed);
    else
        refuse(what, holds_reason(what, listed, share_bytes), listed);
    return false;
}

// Stores the current layer without observer calls; a layer that is not in the
// list falls back to the first listed one. The paper caches the current layer
// only, so a change of it drops the paper marks.
void c_paint_engine::store_current(c_layer* layer)
{
    if (!in_list(layer))
        layer = in_list(pic_->current_layer()) ? pic_->current_layer() : pic_->listed_layer_from(0);
    // A divider is never current: the nearest layer above it that is none,
    // else the nearest below.
    if (layer && layer->is_divider()) {
        const int i = pic_->index_of(layer);
        c_layer* found = nullptr;
        for (int k = i + 1; k < pic_->layer_count() && !found; ++k)
            if (!pic_->layer(k)->is_divider())
                found = pic_->layer(k);
        for (int k = i - 1; k >= 0 && !found; --k)
            if (!pic_->layer(k)->is_divider())
                found = pic_->layer(k);
        if (found)
            layer = found;
    }
    if (layer != pic_->current_layer())
        pic_->clear_paper_marks();
    pic_->set_current_layer_field(layer);
}

c_layer* c_paint_engine::folder_end(c_layer* folder) const
{
    return folder && folder->is_folder() ? pic_->find_folder_end(folder) : nullptr;
}

namespace {

void insert_layer(c_pic* pic, int index, c_layer* layer)
{
    pic->layers().insert(std::clamp(index, 0, pic->layer_count()), layer);
}

// Out of the list, the layer has no place in a render tree.
void remove_layer(c_pic* pic, c_layer* layer)
{
    // What the display composed into it would wait unseen in the history.
    release_layer_composites(layer);
    pic->layers().remove(layer);
    layer->data()->node = nullptr;
    layer->set_parent(nullptr);
}

} // namespace

int c_paint_engine::depth_at(int index) const
{
    int depth = 0;
    for (int i = 0; i < std::min(index, pic_->layer_count()); ++i) {
        const c_layer* l = pic_->layer(i);
        if (l->is_divider())
            ++depth;
        else if (l->is_folder())
            depth = std::max(depth - 1, 0);
    }
    return depth;
}

int c_paint_engine::max_depth() const { return nesting_of(list_of(pic_)); }

// ---- property setters ------------------------------------------------------------

void c_paint_engine::layer_set_visible(c_layer* layer, bool v)
{
    if (!in_list(layer) || layer->is_visible() == v)
        return;
    end_open_stroke();
    hook();
    push_undo(set_visible_impl(layer, v));
}

void c_paint_engine::layer_set_group_prev(c_layer* layer, bool v)
{
    if (!in_list(layer) || layer->is_clipping() == v)
        return;
    end_open_stroke();
    if (!room_for_change(list_of(pic_), layer, v, "clipping"))
        return;
    hook();
    push_undo(set_group_prev_impl(layer, v));
}

void c_paint_engine::layer_set_blend_mode(c_layer* layer, uint32_t key)
{
    if (!in_list(layer) || layer->blend_key() == key)
        return;
    end_open_stroke();
    hook();
    push_undo(set_blend_mode_impl(layer, key));
}

void c_paint_engine::layer_set_opacity(c_layer* layer, int opacity)
{
    opacity = std::clamp(opacity, 0, 255);
    if (!in_list(layer) || layer->opacity() == opacity)
        return;
    end_open_stroke();
    hook();
    push_undo(set_opacity_impl(layer, opacity));
}

void c_paint_engine::layer_set_preserve_transparency(c_layer* layer, bool v)
{
    if (!in_list(layer) || layer->protects_transparency() == v)
        return;
    end_open_stroke();
    layer->set_protect_transparency(v);
    pic_->clear_paper_marks();
    pic_->notify_layer_prop_changed(layer, 5);
}

c_undo_data* c_paint_engine::set_visible_impl(c_layer* layer, bool v)
{
    if (!in_list(layer))
        return nullptr;
    bool old = layer->is_visible();
    pic_->invalidate_layer(layer);
    layer->set_visible(v);
    pic_->rebuild_layer_tree();
    pic_->invalidate_layer(layer);
    pic_->notify_layer_prop_changed(layer, 0);
    pic_->refresh_display();
    return property_record<c_undo_layer_visible>(undo_.get(), layer, old);
}

c_undo_data* c_paint_engine::set_group_prev_impl(c_layer* layer, bool v)
{
    if (!in_list(layer))
        return nullptr;
    bool old = layer->is_clipping();
    layer->set_clipping(v);
    pic_->rebuild_layer_tree();
    pic_->invalidate_layer(layer);
    pic_->notify_layer_prop_changed(layer, 3);
    pic_->refresh_display();
    return property_record<c_undo_layer_group_prev>(undo_.get(), layer, old);
}

c_undo_data* c_paint_engine::set_opacity_impl(c_layer* layer, int opacity)
{
    if (!in_list(layer))
        return nullptr;
    int old = layer->opacity();
    layer->set_opacity(std::clamp(opacity, 0, 255));
    pic_->rebuild_layer_tree();
    pic_->invalidate_layer(layer);
    pic_->notify_layer_prop_changed(layer, 1);
    pic_->refresh_display();
    return property_record<c_undo_layer_opacity>(undo_.get(), layer, old);
}

c_undo_data* c_paint_engine::set_blend_mode_impl(c_layer* layer, uint32_t key)
{
    if (!in_list(layer))
        return nullptr;
    uint32_t old = layer->blend_key();
    layer->set_blend_key(key);
    pic_->invalidate_layer(layer);
    pic_->notify_layer_prop_changed(layer, 2);
    pic_->refresh_display();
    bool pass = key == key_pass;
    if (pass != layer->is_pass_through()) {
        layer->set_pass_through(pass);
        pic_->rebuild_layer_tree();
        pic_->invalidate_layer(layer);
    }
    return property_record<c_undo_layer_blend_mode>(undo_.get(), layer, old);
}

// ---- structure ---------------------------------------------------------------------

void c_paint_engine::set_active_layer(c_layer* layer)
{
    if (!in_list(layer) || layer->is_divider() || layer == pic_->current_layer())
        return;
    end_open_stroke();
    pic_->set_current_layer(layer);
}

c_layer* c_paint_engine::new_layer()
{
    end_open_stroke();
    if (!room_for_layers(1, "new layer"))
        return nullptr;
    c_layer* c = pic_->current_layer();
    int i = std::max(pic_->index_of(c), 0);
    int index = c && c->is_open_folder() ? i + 1 : i;
    c_layer* l = new_layer_at(index, c ? c->group : 0);
    pic_->set_current_layer(l);
    return l;
}

c_layer* c_paint_engine::new_layer_at(int index, int group, bool record)
{
    auto* l = new c_layer(pic_->paint(), pic_, 0);
    l->group = group;
    l->set_name(pic_->make_unique_layer_name());
    c_layer* before = pic_->current_layer();
    insert_layer(pic_, index, l);
    pic_->rebuild_layer_tree();
    pic_->notify_layer_added(l);
    if (record)
        push_undo(new c_undo_new_layer(l, before));
    return l;
}

c_layer* c_paint_engine::new_group()
{
    if (!pic_)
        return nullptr;
    c_layer* c = pic_->current_layer();
    int i = pic_->index_of(c);
    int index = c && c->is_open_folder() ? i : i + 1;
    index = std::clamp(index, 0, pic_->layer_count());
    if (depth_at(index) + 1 > max_folder_depth)
        return nullptr;
    end_open_stroke();
    if (!room_for_layers(2, "new folder"))
        return nullptr;
    c_layer* header = new_group_at(index);
    pic_->set_current_layer(header);
    return header;
}

c_layer* c_paint_engine::new_group_at(int index)
{
    const std::string name = k_group_name + std::to_string(pic_->first_free_number(k_group_name));
    auto* header = new c_layer(pic_->paint(), pic_, 0);
    header->set_section(section_open_folder);
    header->set_name(name);
    auto* divider = new c_layer(pic_->paint(), pic_, 0);
    divider->set_section(section_divider);
    divider->set_name(divider_name);
    auto* rec = new c_undo_new_layer2(pic_->current_layer());
    rec->layers = {header, divider};
    insert_layer(pic_, index, header);
    insert_layer(pic_, index, divider);
    pic_->rebuild_layer_tree();
    push_undo(rec);
    pic_->notify_layer_added(header);
    pic_->notify_layer_added(divider);
    return header;
}

c_layer* c_paint_engine::duplicate_layer()
{
    if (!pic_ || !in_list(pic_->current_layer()))
        return nullptr;
    end_open_stroke();
    if (!room_for_layers(1, "duplicate layer"))
        return nullptr;
    hook();
    auto* rec = static_cast<c_undo_duplicate_layer*>(duplicate_layer_impl(pic_->current_layer()));
    c_layer* copy = rec ? rec->copy : nullptr;
    push_undo(rec);
    return copy;
}

c_undo_data* c_paint_engine::duplicate_layer_impl(c_layer* layer)
{
    if (!in_list(layer))
        throw "error";
    c_layer* before = pic_->current_layer();
    c_layer* copy = new_layer_at(pic_->index_of(layer) + 1, layer->group, false);
    try {
        copy_layer_into(layer, copy);
    } catch (...) {
        // Without the memory for its tiles no copy is made: a painter told it
        // found no memory holds what the peers hold, who never see it.
        // The tree's nodes point at the copy: they go before it does.
        remove_layer(pic_, copy);
        pic_->rebuild_layer_tree();
        pic_->notify_layer_removed(copy);
        delete copy;
        throw;
    }
    pic_->rebuild_layer_tree();
    // Only tiles holding pixels change what is shown: an empty copy adds nothing.
    for (int ty = 0; ty < pic_->tiles_y(); ++ty)
        for (int tx = 0; tx < pic_->tiles_x(); ++tx)
            if (copy->data()->has_tile_data(tx, ty))
                pic_->layer_tile_changed(copy, tx, ty);
    pic_->notify_layer_added(layer);
    pic_->set_current_layer(copy);
    pic_->refresh_display();
    return new c_undo_duplicate_layer(copy, layer, before);
}

void c_paint_engine::copy_layer_into(c_layer* layer, c_layer* copy)
{
    copy->set_name(layer->name() + (japanese_text() ? " のコピー" : " copy"));
    copy->set_visible(layer->is_visible());
    copy->set_protect_transparency(layer->protects_transparency());
    copy->set_clipping(layer->is_clipping());
    copy->set_blend_key(layer->blend_key());
    copy->set_opacity(layer->opacity());
    // A folder header's tiles hold the renderer's composite of the folder, filled
    // whenever some display shows it: copying them would make the copy depend on
    // what this client happened to draw, and peers replaying the same line would
    // disagree. The copy of a folder header starts empty.
    if (!layer->is_folder())
        for (int ty = 0; ty < pic_->tiles_y(); ++ty)
            for (int tx = 0; tx < pic_->tiles_x(); ++tx) {
                c_tile* s = layer->find_tile(tx, ty);
                if (!tile_has_data(s))
                    continue;
                c_tile* d = copy->get_tile(tx, ty);
                d->alloc();
                d->copy_from(*s);
            }
}

void c_paint_engine::del_layer()
{
    if (!pic_)
        return;
    c_layer* c = pic_->current_layer();
    if (!in_list(c) || pic_->layer_count() <= 1)
        return;
    end_open_stroke();
    // Taking a layer out from between a clip base and a clipping layer above
    // makes a base of the layer below: counted like a move.
    std::vector<c_layer*> order = list_of(pic_);
    const int top = pic_->index_of(c);
    const c_layer* end = c->is_folder() ? folder_end(c) : c;
    const int bottom = end ? pic_->index_of(end) : top;
    order.erase(order.begin() + bottom, order.begin() + top + 1);
    if (!room_for_change(order, nullptr, false, "delete layer"))
        return;
    hook();
    push_undo(delete_layer_impl(c));
}

c_undo_data* c_paint_engine::delete_layer_impl(c_layer* layer)
{
    // A divider goes only with its folder.
    if (!in_list(layer) || pic_->layer_count() <= 1 || layer->is_divider())
        return nullptr;
    const int i = pic_->index_of(layer);
    c_layer* before = pic_->current_layer();
    if (layer->is_folder()) {
        c_layer* end = folder_end(layer);
        if (!end)
            return nullptr; // a folder without its divider is left alone
        const int j = pic_->index_of(end);
        if (j == 0 && i == pic_->layer_count() - 1)
            return nullptr; // nothing may remain
        auto* rec = new c_undo_del_layer2(before, j);
        for (int k = i; k >= j; --k) {
            c_layer* l = pic_->layer(k);
            pic_->invalidate_layer(l);
            remove_layer(pic_, l);
            rec->layers.push_back(l);
        }
        if (!in_list(before)) {
            int count = pic_->layer_count();
            int k = std::min(j, count - 1);
            while (k > 0 && !pic_->layer(k)->is_listed())
                --k;
            while (k == 0 && k < count - 1 && pic_->layer(k)->is_divider())
                ++k;
            store_current(pic_->layer(std::clamp(k, 0, count - 1)));
        }
        pic_->rebuild_layer_tree();
        pic_->notify_layer_removed(layer);
        pic_->notify_current_layer_changed(pic_->current_layer(), before);
        pic_->refresh_display();
        return rec;
    }
    auto* rec = new c_undo_del_layer(before, layer, i);
    pic_->invalidate_layer(layer);
    remove_layer(pic_, layer);
    store_current(pic_->listed_layer_from(i - 1));
    pic_->notify_layer_removed(layer);
    pic_->notify_current_layer_changed(pic_->current_layer(), before);
    pic_->rebuild_layer_tree();
    pic_->refresh_display();
    return rec;
}

bool c_paint_engine::can_merge_down(c_layer* layer) const
{
    if (!in_list(layer) || pic_->layer_count() <= 1)
        return false;
    int i = pic_->index_of(layer);
    if (i <= 0)
        return false;
    c_layer* lower = pic_->layer(i - 1);
    return layer->is_visible() && lower->is_visible() && !layer->is_folder() && !lower->is_folder() &&
           !layer->is_divider() && !lower->is_divider();
}

void c_paint_engine::merge_down(c_layer* layer)
{
    // The merged tiles are new ones, and the history keeps both layers.
    if (!can_merge_down(layer))
        return;
    end_open_stroke();
    if (!room_for_layers(0, "merge down"))
        return;
    push_undo(merge_down_impl(layer));
}

c_undo_data* c_paint_engine::merge_down_impl(c_layer* upper)
{
    hook();
    end_open_stroke();
    if (!can_merge_down(upper))
        return nullptr;
    const int i = pic_->index_of(upper);
    c_layer* lower = pic_->layer(i - 1);
    c_tile_mgr* mgr = upper->tile_mgr();
    auto owned = std::make_unique<c_undo_merge_down>(mgr, pic_->tiles_x(), pic_->tiles_y());
    c_undo_merge_down* rec = owned.get();
    rec->current_before = pic_->current_layer();
    rec->lower = lower;
    rec->lower_opacity = lower->opacity();
    rec->upper_index = i; // the record owns the upper layer once it leaves the list
    const bool clip = upper->is_clipping() && (i == 1 || !lower->is_clipping());
    // Every merged tile is made before the lower layer changes: without the
    // memory for all of them the merge changes nothing (a painter told it
    // found no memory holds what the peers hold, who never see it).
    struct merged {
        int tx, ty;
        std::unique_ptr<c_tile> tile;
    };
    std::vector<merged> results;
    {
        c_tile empty_lower(mgr), empty_upper(mgr), work_lower(mgr), work_upper(mgr);
        for (int ty = 0; ty < pic_->tiles_y(); ++ty)
            for (int tx = 0; tx < pic_->tiles_x(); ++tx) {
                c_tile* dt = lower->find_tile(tx, ty);
                c_tile* ut = upper->find_tile(tx, ty);
                bool dd = tile_has_data(dt), ud = tile_has_data(ut);
                if ((!dd && !ud) || (clip && !dd))
                    continue;
                c_tile* d_src = dt;
                if (!dd) {
                    empty_lower.alloc();
                    empty_lower.clear();
                    d_src = &empty_lower;
                }
                c_tile* u_src = ut;
                if (!ud) {
                    empty_upper.alloc();
                    empty_upper.clear();
                    u_src = &empty_upper;
                }
                d_src = apply_layer_mask(lower, d_src, tx, ty, &work_lower);
                u_src = apply_layer_mask(upper, u_src, tx, ty, &work_upper);
                auto result = std::make_unique<c_tile>(mgr);
                result->alloc();
                if (clip)
                    composite_tile_opaque(result->data(), d_src->data(), u_src->data(), tile_pixels, upper);
                else
                    composite_tile_pair(result->data(), d_src->data(), u_src->data(), tile_pixels, lower, upper);
                results.push_back({tx, ty, std::move(result)});
            }
    }
    std::size_t placed = 0;
    try {
        for (; placed < results.size(); ++placed) {
            const merged& m = results[placed];
            c_tile* dt = lower->get_tile(m.tx, m.ty);
            rec->set.tile(m.tx, m.ty)->swap(*dt);
            dt->swap(*m.tile);
            rec->set.mark(m.tx, m.ty);
        }
    } catch (...) {
        // Only the records of the tiles' places can fail here: the lower
        // layer gets back what it held.
        for (std::size_t k = 0; k < placed; ++k) {
            const merged& m = results[k];
            c_tile* dt = lower->get_tile(m.tx, m.ty);
            dt->swap(*rec->set.tile(m.tx, m.ty));
        }
        throw;
    }
    for (const merged& m : results)
        pic_->layer_tile_changed(lower, m.tx, m.ty);
    rec->lower_mask = std::move(lower->data()->mask);
    if (!clip)
        layer_set_opacity(lower, 255);
    pic_->set_current_layer(lower);
    remove_layer(pic_, upper);
    rec->upper = upper;
    pic_->notify_layer_removed(upper);
    pic_->rebuild_layer_tree();
    pic_->refresh_display();
    pic_->invalidate_layer(lower);
    return owned.release();
}

bool c_paint_engine::can_move_layer(c_layer* layer) const
{
    if (!in_list(layer) || pic_->layer_count() <= 1 || layer->is_divider())
        return false;
    if (layer->is_folder()) {
        c_layer* end = folder_end(layer);
        if (!end)
            return false;
        if (pic_->index_of(end) == 0 && pic_->index_of(layer) == pic_->layer_count() - 1)
            return false;
    }
    return true;
}

void c_paint_engine::layer_move(c_layer* layer, int to)
{
    if (!in_list(layer) || to == pic_->index_of(layer) || !can_move_layer(layer))
        return;
    const int count = pic_->layer_count();
    std::vector<c_layer*> order = list_of(pic_);
    if (layer->is_folder()) {
        const int bottom = pic_->index_of(folder_end(layer)), top = pic_->index_of(layer);
        // The whole range must fit: targets are clamped into the list first.
        to = std::clamp(to, 0, count - 1);
        if (to >= bottom && to <= top)
            return;
        const int n = top - bottom + 1;
        std::vector<c_layer*> range(order.begin() + bottom, order.begin() + top + 1);
        order.erase(order.begin() + bottom, order.begin() + top + 1);
        int at = to < bottom ? to : to - n + 1;
        order.insert(order.begin() + at, range.begin(), range.end());
        if (nesting_of(order) > max_folder_depth)
            return;
        end_open_stroke();
        if (!room_for_change(order, nullptr, false, "move folder"))
            return;
        push_undo(move_folder_impl(layer, to));
        return;
    }
    order.erase(order.begin() + pic_->index_of(layer));
    order.insert(order.begin() + std::clamp(to, 0, count - 1), layer);
    end_open_stroke();
    if (!room_for_change(order, nullptr, false, "move layer"))
        return;
    push_undo(move_layer_impl(layer, to));
}

c_undo_data* c_paint_engine::move_layer_impl(c_layer* layer, int to)
{
    if (!in_list(layer))
        return nullptr;
    const int i = pic_->index_of(layer);
    pic_->invalidate_layer(layer);
    remove_layer(pic_, layer);
    insert_layer(pic_, to, layer);
    pic_->rebuild_layer_tree();
    pic_->invalidate_layer(layer);
    pic_->notify_layers_moved(layer);
    pic_->refresh_display();
    c_undo_data* top = undo_->top_undo();
    if (top && top->kind == uk_move_layer && top->named_layer() == layer)
        return nullptr;
    return new c_undo_move_layer(layer, i);
}

c_undo_data* c_paint_engine::move_folder_impl(c_layer* folder, int to)
{
    c_layer* end = folder_end(folder);
    if (!in_list(folder) || !end)
        return nullptr;
    const int bottom = pic_->index_of(end), top = pic_->index_of(folder);
    const int n = top - bottom + 1;
    to = std::clamp(to, 0, pic_->layer_count() - 1);
    if (to >= bottom && to <= top)
        return nullptr;
    std::vector<c_layer*> range;
    for (int k = bottom; k <= top; ++k)
        range.push_back(pic_->layer(k));
    for (c_layer* l : range) {
        pic_->invalidate_layer(l);
        remove_layer(pic_, l);
    }
    int at = to < bottom ? to : to - n + 1;
    int kept = to < bottom ? top : bottom;
    for (int k = 0; k < n; ++k)
        insert_layer(pic_, at + k, range[size_t(k)]);
    pic_->rebuild_layer_tree();
    for (c_layer* l : range)
        pic_->invalidate_layer(l);
    pic_->notify_layers_moved(folder);
    pic_->refresh_display();
    return new c_undo_move_folder(folder, kept);
}

void c_paint_engine::clear_image()
{
    if (!pic_ || pic_->type() != 0 || !is_layer_preset(pic_->preset()))
        return; // the preset could not build the layers again
    end_open_stroke();
    for (c_layer* l : pic_->layers())
        pic_->invalidate_layer(l);
    undo_->clear();
    delete_all_layers(pic_->layers());
    pic_->set_current_layer_field(nullptr);
    pic_->clear_paper_marks();
    pic_->setup_layer_preset(pic_->preset());
    pic_->rebuild_layer_tree();
    pic_->notify_pic_cleared();
}

void delete_all_layers(zk::ptrvector<c_layer>& layers) { layers.delete_all(); }

// ---- selection ------------------------------------------------------------------------

void c_paint_engine::select_all()
{
    if (!pic_)
        return;
    end_open_stroke();
    // The same steps as a selection stroke (the undo step, the paint mode),
    // whose record holds the mask replaced whole; a mask selected whole already
    // stays and the record holds nothing.
    prepare_paint(3);
    if (!pic_->selection().is_uniform(255)) {
        auto all = std::make_unique<c_selection_mask>(pic_->tiles_x(), pic_->tiles_y());
        all->fill(255);
        pending_select_undo->whole = pic_->swap_selection(std::move(all));
    }
    pic_->set_data_flag(1);
    end_paint();
    pic_->notify_selection_changed();
}

void c_paint_engine::deselect()
{
    if (!pic_)
        return;
    end_open_stroke();
    hook();
    auto* rec = new c_undo_select_data(pic_->tiles_x(), pic_->tiles_y(), pic_->data_flag() != 0);
    if (!pic_->selection().is_uniform(0))
        rec->whole = pic_->swap_selection(std::make_unique<c_selection_mask>(pic_->tiles_x(), pic_->tiles_y()));
    push_undo(rec);
    pic_->set_data_flag(0);
    pic_->refresh_display();
    pic_->notify_selection_changed();
}

void c_paint_engine::exec_special(int code)
{
    switch (code) {
    case 80: clear_image(); break;
    case 100:
        if (pic_)
            merge_down(pic_->current_layer());
        break;
    case 101: new_group(); break;
    case 110: select_all(); break;
    case 111: deselect(); break;
    default: break;
    }
}

// ---- inner forms used by undo -------------------------------------------------------

c_undo_data* c_paint_engine::reinsert_layer(int index, c_layer* layer)
{
    c_layer* before = pic_->current_layer();
    auto* rec = new c_undo_new_layer(layer, before);
    insert_layer(pic_, index, layer);
    pic_->rebuild_layer_tree();
    pic_->invalidate_layer(layer);
    pic_->notify_layer_added(layer);
    pic_->refresh_display();
    store_current(layer);
    pic_->notify_current_layer_changed(layer, before);
    return rec;
}

c_undo_data* c_paint_engine::reinsert_layers(int index, std::vector<c_layer*>& list, c_layer* current)
{
    c_layer* before = pic_->current_layer();
    auto* rec = new c_undo_new_layer2(before);
    for (c_layer* l : list) {
        insert_layer(pic_, index, l);
        rec->layers.push_back(l);
    }
    pic_->rebuild_layer_tree();
    for (c_layer* l : list)
        pic_->invalidate_layer(l);
    if (!list.empty())
        pic_->notify_layer_added(list.front());
    pic_->refresh_display();
    store_current(current);
    pic_->notify_current_layer_changed(pic_->current_layer(), before);
    list.clear();
    return rec;
}

c_undo_data* c_paint_engine::remove_layers(std::vector<c_layer*>& list, c_layer* current)
{
    std::vector<c_layer*> present;
    for (c_layer* l : list)
        if (in_list(l))
            present.push_back(l);
    if (present.empty() || int(present.size()) >= pic_->layer_count())
        return nullptr;
    c_layer* before = pic_->current_layer();
    auto* rec = new c_undo_del_layer2(before, pic_->index_of(present.back()));
    rec->layers = present;
    for (c_layer* l : present) {
        pic_->invalidate_layer(l);
        remove_layer(pic_, l);
    }
    pic_->rebuild_layer_tree();
    store_current(current);
    pic_->notify_layer_removed(present.front());
    pic_->notify_current_layer_changed(pic_->current_layer(), before);
    pic_->refresh_display();
    return rec;
}
