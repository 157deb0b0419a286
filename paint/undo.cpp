// Undo records, the undo manager and the reversal of each record.
#include "paint/undo.h"

#include "paint/paint_engine.h"
#include "picture/pic.h"

#include <QDebug>

#include <memory>

c_undo_data::~c_undo_data() = default;

// ---- tile sets -----------------------------------------------------------------------

c_undo_tile_set::c_undo_tile_set(c_tile_mgr* mgr, int tx, int ty)
    : tiles(std::make_unique<c_tiles>(mgr, tx, ty)), grid(tx, ty), tiles_x(std::max(tx, 0)), tiles_y(std::max(ty, 0))
{
}

// The tile records give their buffers back to the manager's pool.
c_undo_tile_set::~c_undo_tile_set() = default;

// A tile counts as captured only when the grid gives a cell for it and that cell is nonzero; a
// null cell means not captured.
bool c_undo_tile_set::captured(int tx, int ty) const
{
    const uint8_t* m = grid.find(tx, ty);
    return m && *m != 0;
}

// When the grid gives no cell for the tile, nothing is marked.
void c_undo_tile_set::mark(int tx, int ty)
{
    if (uint8_t* m = grid.at(tx, ty))
        *m = 1;
}

c_tile* c_undo_tile_set::tile(int tx, int ty) { return tiles->tile_at(tx, ty); }

// Counts the saved tiles plus every grid block made and the grid's block list.
int64_t c_undo_tile_set::held_bytes() const
{
    return int64_t(tiles->held_bytes() + grid.blocks_made() * grid.block_bytes + grid.block_list_bytes());
}

c_undo_paint_layer::c_undo_paint_layer(c_layer* l, int tx, int ty)
    : c_undo_data(uk_paint_layer), set(l->tile_mgr(), tx, ty), layer(l)
{
}

// The record owns the deleted layer; apply_undo nulls layer before reinserting it, so this delete
// leaves a layer that is back in the picture alone.
c_undo_del_layer::~c_undo_del_layer() { delete layer; }

int64_t c_undo_del_layer::held_bytes() const { return layer_held_bytes(layer); }

int64_t c_undo_del_layer2::held_bytes() const
{
    int64_t bytes = 0;
    for (const c_layer* l : layers)
        bytes += layer_held_bytes(l);
    return bytes;
}

c_undo_del_layer2::~c_undo_del_layer2()
{
    for (c_layer* l : layers)
        delete l;
}

c_undo_merge_down::c_undo_merge_down(c_tile_mgr* mgr, int tx, int ty) : c_undo_data(uk_merge_down), set(mgr, tx, ty) {}

// upper stays owned here until undo reinserts it and nulls the pointer.
c_undo_merge_down::~c_undo_merge_down() { delete upper; }

int64_t c_undo_merge_down::held_bytes() const
{
    // The saved lower mask counts only when it exists and holds tiles.
    const int64_t mask = lower_mask && lower_mask->tiles ? int64_t(lower_mask->tiles->held_bytes()) : 0;
    return set.held_bytes() + layer_held_bytes(upper) + mask;
}

c_undo_select_data::c_undo_select_data(int tx, int ty, bool flag)
    : c_undo_data(uk_select_data), saved(tx, ty), grid(tx, ty), selection_flag(flag)
{
}

bool c_undo_select_data::captured(int tx, int ty) const
{
    // With a whole saved mask every tile inside the saved grid counts; the unsigned casts also
    // reject negative indexes, since tx = -1 becomes a huge value.
    if (whole)
        return unsigned(tx) < unsigned(saved.tiles_x()) && unsigned(ty) < unsigned(saved.tiles_y());
    const uint8_t* m = grid.find(tx, ty);
    return m && *m != 0;
}

void c_undo_select_data::mark(int tx, int ty)
{
    if (uint8_t* m = grid.at(tx, ty))
        *m = 1;
}

// ---- manager -------------------------------------------------------------------------

c_undo_mgr::c_undo_mgr(c_pic* p, c_paint_engine* e, int l) : limit(l), pic(p), engine(e)
{
    // The none record sits at the bottom: can_undo and step stop when it is the newest real
    // record, and clear puts it back.
    undo_list.push_back(new c_undo_none);
}

c_undo_mgr::~c_undo_mgr()
{
    redo_list.delete_all();
    undo_list.delete_all();
}

void c_undo_mgr::push(c_undo_data* record)
{
    if (!record)
        return;
    // Saved markers do not count toward the limit.
    int real = 0;
    for (c_undo_data* r : undo_list)
        if (r->kind != uk_saved)
            ++real;
    // The oldest records go until at most limit real records remain, then the new one is added:
    // with limit 2 and [none, A, B], none is dropped and pushing C gives [A, B, C]. The none
    // record counts as real here.
    while (!undo_list.empty() && real > limit) {
        c_undo_data* oldest = undo_list.at(0);
        undo_list.erase(0);
        if (oldest->kind != uk_saved)
            --real;
        delete oldest;
    }
    before_append(record);
    undo_list.push_back(record);
    // A saved marker keeps the redo records; any other new record drops them.
    if (record->kind != uk_saved)
        clear_redo();
}

void c_undo_mgr::clear_redo()
{
    if (!locked)
        redo_list.delete_all();
}

void c_undo_mgr::clear()
{
    clear_redo();
    // While locked, clear changes nothing, since clear_redo does nothing then either.
    if (locked)
        return;
    undo_list.delete_all();
    undo_list.push_back(new c_undo_none);
}

int c_undo_mgr::held_layers(bool with_redo) const
{
    int n = 0;
    for (const c_undo_data* r : undo_list)
        n += r->held_layers();
    if (with_redo)
        for (const c_undo_data* r : redo_list)
            n += r->held_layers();
    return n;
}

int64_t c_undo_mgr::held_bytes() const
{
    int64_t bytes = 0;
    for (const c_undo_data* r : undo_list)
        bytes += r->held_bytes();
    for (const c_undo_data* r : redo_list)
        bytes += r->held_bytes();
    return bytes;
}

bool c_undo_mgr::drop_oldest()
{
    // The oldest record goes whatever its kind, the none record and saved markers included.
    if (locked || undo_list.empty())
        return false;
    c_undo_data* oldest = undo_list.at(0);
    undo_list.erase(0);
    delete oldest;
    return true;
}

namespace {

// The newest record that is not a saved marker, none when there is none.
c_undo_data* newest_real(const zk::ptrvector<c_undo_data>& list)
{
    for (int i = list.size() - 1; i >= 0; --i)
        if (list.at(i)->kind != uk_saved)
            return list.at(i);
    return nullptr;
}

} // namespace

bool c_undo_mgr::can_undo() const
{
    // Nothing can be undone or redone while the engine paints.
    if (engine && engine->is_painting())
        return false;
    c_undo_data* r = newest_real(undo_list);
    // Reaching the none record means there is nothing left to step.
    return r && r->kind != uk_none;
}

bool c_undo_mgr::can_redo() const
{
    if (engine && engine->is_painting())
        return false;
    c_undo_data* r = newest_real(redo_list);
    return r && r->kind != uk_none;
}

void c_undo_mgr::undo() { step(undo_list, redo_list, false); }

void c_undo_mgr::redo() { step(redo_list, undo_list, true); }

// One step from `from` to `to`: saved markers above the newest real record move
// along with it; nothing moves when there is no real record to apply.
void c_undo_mgr::step(zk::ptrvector<c_undo_data>& from, zk::ptrvector<c_undo_data>& to, bool redoing)
{
    c_undo_data* r = newest_real(from);
    if (!r || r->kind == uk_none)
        return;
    // Saved markers above r move first so they keep their place next to it: undoing [none, A, S]
    // gives redo [S, A'], and redoing then yields undo [none, A'', S] through the loop below.
    while (from.at(from.size() - 1)->kind == uk_saved) {
        c_undo_data* marker = from.at(from.size() - 1);
        from.pop_back();
        to.push_back(marker);
    }
    from.pop_back();
    // The applied record is deleted when this step ends, also when apply throws.
    std::unique_ptr<c_undo_data> applied(r);
    c_undo_data* reverse = apply(r);
    // A null reverse leaves nothing in to, so this step cannot be stepped back.
    if (reverse) {
        before_append(reverse);
        to.push_back(reverse);
    }
    // On redo the markers now on top of from follow, so the marker that stood above the redone
    // record returns with it.
    if (redoing) {
        while (!from.empty() && from.at(from.size() - 1)->kind == uk_saved) {
            c_undo_data* marker = from.at(from.size() - 1);
            from.pop_back();
            to.push_back(marker);
        }
    }
}

c_undo_data* c_undo_mgr::apply(c_undo_data* record)
{
    if (!record || !engine)
        throw "error";
    return engine->apply_undo(record);
}

// ---- reversal ------------------------------------------------------------------------

void c_paint_engine::push_undo(c_undo_data* record)
{
    // Without an undo manager the record is deleted, so the caller gives up ownership either way.
    if (undo_)
        undo_->push(record);
    else
        delete record;
}

void c_paint_engine::push_saved_marker() { push_undo(new c_undo_saved); }

void c_paint_engine::undo()
{
    // The open stroke is ended before any record is stepped.
    end_open_stroke();
    hook();
    if (undo_)
        undo_->undo();
}

void c_paint_engine::redo()
{
    end_open_stroke();
    hook();
    if (undo_)
        undo_->redo();
}

void c_paint_engine::clear_undo()
{
    if (!undo_)
        return;
    undo_->clear();
    undo_->clear_redo();
}

void c_paint_engine::clear_redo()
{
    if (undo_)
        undo_->clear_redo();
}

c_undo_data* c_paint_engine::top_undo_record() const { return undo_ ? undo_->top_undo() : nullptr; }

c_undo_data* c_paint_engine::apply_undo(c_undo_data* record)
{
    // Undoes one record by its kind and returns what step puts on the other list, null meaning
    // nothing goes there; a null record or a missing picture throws.
    if (!record || !pic_)
        throw "error";
    switch (record->kind) {
    case uk_paint_layer: {
        auto* r = static_cast<c_undo_paint_layer*>(record);
        // A layer no longer in the picture's list is left alone and yields no reverse record.
        if (!in_list(r->layer))
            return nullptr;
        // The reverse record is sized to the picture's current tile grid and gets each tile this
        // undo touches.
        auto* rev = new c_undo_paint_layer(r->layer, pic_->tiles_x(), pic_->tiles_y());
        for (int ty = 0; ty < r->set.tiles_y; ++ty)
            for (int tx = 0; tx < r->set.tiles_x; ++tx) {
                if (!r->set.captured(tx, ty))
                    continue;
                if (r->layer->is_folder()) {
                    // The stroke's paint was dropped at its end and its record
                    // keeps no tile (see load_tile_to_paper): the folder's own
                    // tile is the display's composite, made again when shown.
                    if (c_tile* t = r->layer->find_tile(tx, ty))
                        t->release();
                } else {
                    c_tile* t = r->layer->get_tile(tx, ty);
                    // A tile the layer cannot give is skipped and stays unmarked in the reverse.
                    if (!t)
                        continue;
                    // The layer's current pixels go into the reverse record, then the saved pixels
                    // go back into the layer, so the same record kind serves both undo and redo.
                    rev->set.tile(tx, ty)->swap(*t);
                    t->swap(*r->set.tile(tx, ty));
                }
                // Folder tiles are marked too, so the reverse releases them again.
                rev->set.mark(tx, ty);
                pic_->tile_changed(tx, ty);
                r->layer->mark_tile_changed(tx, ty);
            }
        return rev;
    }
    case uk_select_data: {
        auto* r = static_cast<c_undo_select_data*>(record);
        // The reverse keeps the current data flag, which the next step restores from it.
        auto* rev = new c_undo_select_data(pic_->tiles_x(), pic_->tiles_y(), pic_->data_flag() != 0);
        if (r->whole) {
            // The masks change places: nothing per tile.
            rev->whole = pic_->swap_selection(std::move(r->whole));
        } else {
            c_selection_mask& mask = pic_->selection();
            for (int ty = 0; ty < pic_->tiles_y(); ++ty)
                for (int tx = 0; tx < pic_->tiles_x(); ++tx) {
                    if (!r->captured(tx, ty))
                        continue;
                    // The current mask tile is saved into the reverse before the saved tile
                    // overwrites it.
                    capture_mask_tile(rev, tx, ty);
                    mask.copy_tile(r->saved, tx, ty);
                    if (c_pic_tile_info* ti = pic_->image() ? pic_->tile_info(tx, ty) : nullptr)
                        ++ti->version; // shown only on the picture with a display image
                }
        }
        // The flag saved in the record comes back whichever path restored the mask.
        pic_->set_data_flag(r->selection_flag ? 1 : 0);
        pic_->refresh_display();
        pic_->notify_selection_changed();
        return rev;
    }
    case uk_layer_visible: {
        auto* r = static_cast<c_undo_layer_visible*>(record);
        // The record's stored value is set again through the setter, whose returned record goes to
        // the other list.
        return set_visible_impl(r->layer, r->value);
    }
    case uk_layer_blend_mode: {
        auto* r = static_cast<c_undo_layer_blend_mode*>(record);
        return set_blend_mode_impl(r->layer, r->value);
    }
    case uk_layer_group_prev: {
        auto* r = static_cast<c_undo_layer_group_prev*>(record);
        return set_group_prev_impl(r->layer, r->value);
    }
    case uk_layer_opacity: {
        auto* r = static_cast<c_undo_layer_opacity*>(record);
        return set_opacity_impl(r->layer, r->value);
    }
    case uk_new_layer: {
        auto* r = static_cast<c_undo_new_layer*>(record);
        // The current layer from before the new layer was added is restored, then the new layer is
        // deleted.
        store_current(r->current_before);
        return delete_layer_impl(r->layer);
    }
    case uk_new_layer2: {
        auto* r = static_cast<c_undo_new_layer2*>(record);
        return remove_layers(r->layers, r->current_before);
    }
    case uk_del_layer: {
        auto* r = static_cast<c_undo_del_layer*>(record);
        c_layer* l = r->layer;
        // The record gives up the layer, so its destructor leaves the reinserted layer alone.
        r->layer = nullptr;
        return reinsert_layer(r->index, l);
    }
    case uk_del_layer2: {
        auto* r = static_cast<c_undo_del_layer2*>(record);
        return reinsert_layers(r->index, r->layers, r->current_before);
    }
    case uk_duplicate_layer: {
        auto* r = static_cast<c_undo_duplicate_layer*>(record);
        store_current(r->current_before);
        return delete_layer_impl(r->copy);
    }
    case uk_merge_down: {
        auto* r = static_cast<c_undo_merge_down*>(record);
        c_layer* lower = r->lower;
        // No reverse when the lower layer is gone or the upper layer was already taken back.
        if (!in_list(lower) || !r->upper)
            return nullptr;
        // The reverse holds only the upper layer and redoes the merge by merging it down again.
        auto* rev = new c_redo_merge_down(r->upper);
        for (int ty = 0; ty < r->set.tiles_y; ++ty)
            for (int tx = 0; tx < r->set.tiles_x; ++tx) {
                if (!r->set.captured(tx, ty))
                    continue;
                // Captured lower tiles swap with the saved ones; a tile the layer cannot give is
                // skipped but is still reported changed.
                if (c_tile* t = lower->get_tile(tx, ty))
                    t->swap(*r->set.tile(tx, ty));
                pic_->layer_tile_changed(lower, tx, ty);
            }
        lower->data()->mask = std::move(r->lower_mask);
        c_layer* upper = r->upper;
        r->upper = nullptr;
        // The saved index is clamped: index 7 with 5 layers inserts at 5.
        pic_->layers().insert(std::clamp(r->upper_index, 0, pic_->layer_count()), upper);
        pic_->rebuild_layer_tree();
        // Only the opacity matters here; the record the setter returns is not kept.
        delete set_opacity_impl(lower, r->lower_opacity);
        pic_->notify_layer_added(upper);
        // before keeps the old current layer so the notice gets both old and new.
        c_layer* before = pic_->current_layer();
        store_current(r->current_before);
        pic_->notify_current_layer_changed(pic_->current_layer(), before);
        pic_->invalidate_layer(upper);
        pic_->refresh_display();
        return rev;
    }
    case uk_redo_merge_down: {
        auto* r = static_cast<c_redo_merge_down*>(record);
        // The merge runs again only when can_merge_down allows it; otherwise there is no reverse.
        return can_merge_down(r->upper) ? merge_down_impl(r->upper) : nullptr;
    }
    case uk_move_layer: {
        auto* r = static_cast<c_undo_move_layer*>(record);
        return move_layer_impl(r->layer, r->index);
    }
    case uk_move_folder: {
        auto* r = static_cast<c_undo_move_folder*>(record);
        return move_folder_impl(r->folder, r->index);
    }
    default: qDebug("undo error"); throw "undo error";
    }
}
