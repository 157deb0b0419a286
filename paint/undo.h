// Undo history of one picture: the undo list (newest last) and the redo list
// of records that each know how to reverse one change. Applying a record
// reverses its change and yields the record of the opposite direction, which
// goes to the other list. Records own the pixels and layers the change took out
// of the picture.
//
// The history keeps at most `limit` (20) real records plus the bottom marker
// (kind 0). Saved markers (kind 1) travel with their neighbours and do not count
// toward the limit, so a picture whose history is replayed elsewhere (where no
// saves happen) keeps the same real records on both sides.
#pragma once

#include "base/ptrvector.h"
#include "picture/selection_mask.h"
#include "picture/tiles.h"

#include <cstdint>
#include <memory>
#include <vector>

class c_pic;
class c_paint_engine;
class c_layer;
class c_tile;
class c_tiles;
class c_tile_mgr;
class c_layer_mask;

enum undo_kind : int {
    uk_none = 0,
    uk_saved = 1,
    uk_paint_layer = 2,
    uk_layer_visible = 3,
    uk_layer_blend_mode = 4,
    uk_layer_group_prev = 5,
    uk_layer_opacity = 7,
    uk_new_layer = 8,
    uk_new_layer2 = 9,
    uk_del_layer = 10,
    uk_del_layer2 = 11,
    uk_duplicate_layer = 12,
    uk_merge_down = 13,
    uk_redo_merge_down = 14,
    uk_move_layer = 15,
    uk_move_folder = 16,
    uk_select_data = 17,
};

class c_undo_data {
public:
    explicit c_undo_data(int k) : kind(k) {}
    virtual ~c_undo_data();
    c_undo_data(const c_undo_data&) = delete;
    c_undo_data& operator=(const c_undo_data&) = delete;
    // The layer a property or move record names (none for the others).
    virtual c_layer* named_layer() const { return nullptr; }
    // Layers the record owns (taken out of the picture by a delete or a merge).
    virtual int held_layers() const { return 0; }
    // What the record holds as the layer budget counts it: the tiles it keeps
    // and the layers it owns (layer_held_bytes).
    virtual int64_t held_bytes() const { return 0; }

    int kind;
};

class c_undo_none : public c_undo_data {
public:
    c_undo_none() : c_undo_data(uk_none) {}
};

class c_undo_saved : public c_undo_data {
public:
    c_undo_saved() : c_undo_data(uk_saved) {}
};

// Saved tiles of a grid and which of them are captured (one int per tile).
class c_undo_tile_set {
public:
    c_undo_tile_set(c_tile_mgr* mgr, int tiles_x, int tiles_y);
    ~c_undo_tile_set();

    bool captured(int tx, int ty) const;
    void mark(int tx, int ty);
    c_tile* tile(int tx, int ty);
    // The kept tiles' buffers and records, and the captured marks' blocks.
    int64_t held_bytes() const;

    std::unique_ptr<c_tiles> tiles;
    // Captured marks, made per block like the tile records: a record of a small
    // change to a large picture stays small.
    sparse_tile_table<uint8_t> grid;
    int tiles_x;
    int tiles_y;
};

class c_undo_paint_layer : public c_undo_data {
public:
    c_undo_paint_layer(c_layer* layer, int tiles_x, int tiles_y);
    int64_t held_bytes() const override { return set.held_bytes(); }
    c_undo_tile_set set;
    c_layer* layer;
};

template <int Kind, class Value>
class c_undo_layer_value : public c_undo_data {
public:
    c_undo_layer_value(c_layer* l, Value v) : c_undo_data(Kind), layer(l), value(v) {}
    c_layer* named_layer() const override { return layer; }
    c_layer* layer;
    Value value;
};

using c_undo_layer_visible = c_undo_layer_value<uk_layer_visible, bool>;
using c_undo_layer_blend_mode = c_undo_layer_value<uk_layer_blend_mode, uint32_t>;
using c_undo_layer_group_prev = c_undo_layer_value<uk_layer_group_prev, bool>;
using c_undo_layer_opacity = c_undo_layer_value<uk_layer_opacity, int>;

class c_undo_new_layer : public c_undo_data {
public:
    c_undo_new_layer(c_layer* l, c_layer* before) : c_undo_data(uk_new_layer), layer(l), current_before(before) {}
    c_layer* layer;
    c_layer* current_before;
};

// Owns nothing but the list itself.
class c_undo_new_layer2 : public c_undo_data {
public:
    explicit c_undo_new_layer2(c_layer* before) : c_undo_data(uk_new_layer2), current_before(before) {}
    std::vector<c_layer*> layers; // top first
    c_layer* current_before;
};

class c_undo_del_layer : public c_undo_data {
public:
    c_undo_del_layer(c_layer* before, c_layer* l, int i)
        : c_undo_data(uk_del_layer), current_before(before), layer(l), index(i)
    {
    }
    ~c_undo_del_layer() override;
    int held_layers() const override { return layer ? 1 : 0; }
    int64_t held_bytes() const override;
    c_layer* current_before;
    c_layer* layer; // owned while the record holds it
    int index;
};

class c_undo_del_layer2 : public c_undo_data {
public:
    c_undo_del_layer2(c_layer* before, int lowest) : c_undo_data(uk_del_layer2), current_before(before), index(lowest)
    {
    }
    ~c_undo_del_layer2() override;
    int held_layers() const override { return int(layers.size()); }
    int64_t held_bytes() const override;
    c_layer* current_before;
    std::vector<c_layer*> layers; // top first, owned
    int index;                    // index of the lowest
};

class c_undo_duplicate_layer : public c_undo_data {
public:
    c_undo_duplicate_layer(c_layer* c, c_layer* s, c_layer* before)
        : c_undo_data(uk_duplicate_layer), copy(c), source(s), current_before(before)
    {
    }
    c_layer* copy;
    c_layer* source;
    c_layer* current_before;
};

class c_undo_merge_down : public c_undo_data {
public:
    c_undo_merge_down(c_tile_mgr* mgr, int tiles_x, int tiles_y);
    ~c_undo_merge_down() override;
    int held_layers() const override { return upper ? 1 : 0; }
    int64_t held_bytes() const override;
    c_undo_tile_set set;
    c_layer* current_before = nullptr;
    c_layer* lower = nullptr;
    std::unique_ptr<c_layer_mask> lower_mask;
    int lower_opacity = 255;
    c_layer* upper = nullptr; // owned while the record holds it
    int upper_index = 0;
};

class c_redo_merge_down : public c_undo_data {
public:
    explicit c_redo_merge_down(c_layer* u) : c_undo_data(uk_redo_merge_down), upper(u) {}
    c_layer* upper;
};

class c_undo_move_layer : public c_undo_data {
public:
    c_undo_move_layer(c_layer* l, int i) : c_undo_data(uk_move_layer), layer(l), index(i) {}
    c_layer* named_layer() const override { return layer; }
    c_layer* layer;
    int index;
};

class c_undo_move_folder : public c_undo_data {
public:
    c_undo_move_folder(c_layer* f, int i) : c_undo_data(uk_move_folder), folder(f), index(i) {}
    c_layer* folder;
    int index;
};

// The selection as it was before a step: either the whole mask (select all,
// select none: the mask they replaced, kept as it was) or the tiles a
// selection stroke captured, each as the mask held it (a uniform tile costs no
// pixels).
class c_undo_select_data : public c_undo_data {
public:
    c_undo_select_data(int tiles_x, int tiles_y, bool selection_flag);
    // True when the record holds tile (tx, ty): captured, or the whole mask.
    bool captured(int tx, int ty) const;
    void mark(int tx, int ty);

    std::unique_ptr<c_selection_mask> whole; // the whole mask; none: the captured tiles
    c_selection_mask saved;                  // the captured tiles' values
    sparse_tile_table<uint8_t> grid;         // captured marks
    bool selection_flag;
};

class c_undo_mgr {
public:
    // The history of pic, whose records are applied through engine (may be none:
    // nothing can be applied then).
    c_undo_mgr(c_pic* pic, c_paint_engine* engine, int limit = 20);
    virtual ~c_undo_mgr();
    c_undo_mgr(const c_undo_mgr&) = delete;
    c_undo_mgr& operator=(const c_undo_mgr&) = delete;

    void push(c_undo_data* record); // takes ownership; none does nothing
    void clear_redo();
    void clear();
    // Layers the records of the undo list (and of the redo list too) own.
    int held_layers(bool with_redo) const;
    // What the records of both lists hold (c_undo_data::held_bytes).
    int64_t held_bytes() const;
    // Forgets the oldest record of the undo list; false when there is none.
    bool drop_oldest();
    bool can_undo() const;
    bool can_redo() const;
    void undo();
    void redo();
    // Reverses the record; throws "error" (none) or "undo error" (kind not appliable).
    c_undo_data* apply(c_undo_data* record);

    c_undo_data* top_undo() const { return undo_list.empty() ? nullptr : undo_list.at(undo_list.size() - 1); }
    int undo_count() const { return undo_list.size(); }
    int redo_count() const { return redo_list.size(); }
    const zk::ptrvector<c_undo_data>& undo_records() const { return undo_list; }
    const zk::ptrvector<c_undo_data>& redo_records() const { return redo_list; }

    int limit;
    bool locked = false;

private:
    void step(zk::ptrvector<c_undo_data>& from, zk::ptrvector<c_undo_data>& to, bool redoing);
    // Called with every record pushed or made by undo and redo, before it is
    // appended to its list; nothing is done there yet.
    void before_append(c_undo_data*) {}

    zk::ptrvector<c_undo_data> undo_list;
    zk::ptrvector<c_undo_data> redo_list;
    c_pic* pic;
    c_paint_engine* engine;
};
