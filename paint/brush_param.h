// Brush parameters: the record every painting tool carries, the registry of the
// parameter ids with their value types, typed access by id and the per-id traits
// (name, slider range, colour) that the brush option controls use.
//
// Ids are the external names of the values everywhere (paint commands, preset
// texts, brush-set files). Writing through the typed setters keeps exactly what
// is written (no clamping); files and texts are read through the in-range setters. Whatever runs a stroke works on
// `brush_param_sanitized` of the tool's record: every number finite and inside
// its id's range, texts bounded, so local and replayed strokes stay identical
// and no value received from a peer can overrun a buffer or stall a stroke.
#pragma once

#include <QString>

#include "base/types.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

// Value types of a parameter id.
enum brush_param_type_code : int {
    bp_type_int = 0,
    bp_type_bool = 1,
    bp_type_double = 2,
    bp_type_string = 3,
    bp_type_none = 4, // the id is not registered
};

// The parameter ids. Their numbers are what paint commands, preset texts and
// brush-set files carry, so they never change.
enum brush_param_id : int {
    bp_size = 1,
    bp_opacity = 2,
    bp_spacing = 3,
    bp_mix = 4,
    bp_supplement = 5,
    bp_texture = 6,
    bp_blend_mode = 8,
    bp_anti_alias = 11,
    bp_interpolate = 12,
    bp_mix_s = 13,
    bp_supplement_s = 14,
    bp_mix_mode = 15,
    bp_correct = 16,
    bp_blur = 18,
    bp_texture_effect = 21,
    bp_jitter = 24,
    bp_rot_mode = 25,
    bp_random_min_size = 26,
    bp_rot_random = 27,
    bp_min_size = 28,
    bp_min_opacity = 29,
    bp_invert_texture = 30,
    bp_rot = 31,
    bp_rot_point = 32,
    bp_brush_circle = 33,
    bp_correct_type = 34,
    bp_lattice = 35,
    bp_lattice_snap = 36,
    bp_border_width = 37,
    bp_border = 38,
    bp_prs_jitter = 39,
    bp_prs_lattice = 40,
    bp_prs_supplement = 41,
    bp_prs_spacing = 42,
    bp_prs_border_width = 43,
    bp_correct_quality = 44,
    bp_correct_strength = 45,
    bp_ps_opacity = 48,
    bp_mix_a1 = 49,
    bp_mix_a2 = 50,
    bp_erase = 51,
    bp_prs_opacity = 98,
    bp_prs_size = 99,
    bp_prs_curve_size = 201,
    bp_prs_curve_opacity = 202,
    bp_prs_curve_supplement = 203,
    bp_prs_curve_supplement_back = 204,
    bp_prs_curve_erase = 205,
    bp_brush_bitmap = 250,     // tip file name
    bp_brush_bitmap_dir = 251, // tip sub-folder
    bp_texture_bitmap = 252,   // texture file name
    bp_texture_dir = 253,      // texture sub-folder
};

// The largest brush size; tip buffers are sized from it.
inline constexpr double max_brush_size = 400.0;

// Entries 1..8 of the flag array carry ids; entries 0 and 9 are spare.
enum brush_flag_index : int {
    bf_spare0 = 0,
    bf_prs_size = 1,         // id 99
    bf_prs_opacity = 2,      // id 98
    bf_prs_spacing = 3,      // id 42
    bf_prs_supplement = 4,   // id 41
    bf_prs_lattice = 5,      // id 40
    bf_prs_jitter = 6,       // id 39
    bf_prs_border_width = 7, // id 43
    bf_interpolate = 8,      // id 12
    bf_spare9 = 9,
    bf_count = 10,
};

// Pressure curve texts, ids 201..205 in this order.
enum brush_curve_index : int {
    bc_size = 0,            // id 201
    bc_opacity = 1,         // id 202
    bc_supplement = 2,      // id 203
    bc_supplement_back = 3, // id 204
    bc_erase = 4,           // id 205
    bc_count = 5,
};

class c_brush_param {
public:
    c_brush_param();
    virtual ~c_brush_param() = default;
    c_brush_param(const c_brush_param&) = default;
    c_brush_param& operator=(const c_brush_param&) = default;

    float size;                  // 1
    float min_size;              // 28
    float random_min_size;       // 26
    uint16_t opacity;            // 2
    uint16_t ps_opacity;         // 48
    float min_opacity;           // 29
    float spacing;               // 3
    int32_t mix_mode;            // 15
    float mix;                   // 4
    float mix_s;                 // 13
    float supplement;            // 5
    float supplement_s;          // 14
    int32_t blur;                // 18
    int32_t mix_a1;              // 49
    int32_t mix_a2;              // 50
    int32_t erase;               // 51
    int32_t texture;             // 6
    int32_t texture_effect;      // 21
    bool invert_texture;         // 30
    bool anti_alias;             // 11
    bool brush_circle;           // 33
    float lattice;               // 35
    float lattice_snap;          // 36
    float border_width;          // 37
    int32_t border;              // 38
    int32_t rot_mode;            // 25
    float rot_point;             // 32
    float rot_random;            // 27
    float rot;                   // 31
    float jitter;                // 24
    bool flags[bf_count];        // see brush_flag_index
    int32_t correct_strength;    // 45
    int32_t correct;             // 16
    int32_t correct_type;        // 34
    int32_t correct_quality;     // 44
    QString blend_mode;          // 8
    QString brush_bitmap;        // 250: tip file name
    QString brush_bitmap_dir;    // 251: tip sub-folder
    QString texture_bitmap;      // 252: texture file name
    QString texture_dir;         // 253: texture sub-folder
    QString prs_curve[bc_count]; // 201..205
};

struct c_brush_param_member {
    int id;
    int type;
};

// Registry of the 52 ids, made on first use and never destroyed. Its member
// order is the order of every loop over all ids.
class c_brush_param_info {
public:
    static c_brush_param_info& instance();
    virtual ~c_brush_param_info();

    const c_brush_param_member* find(int id) const;
    int count() const { return int(members_.size()); }
    const c_brush_param_member* member(int index) const;

private:
    c_brush_param_info();
    void add(int id, int type);

    std::map<int, c_brush_param_member*> map_;
    std::vector<std::unique_ptr<c_brush_param_member>> members_;
};

int brush_param_type(int id);

void brush_param_set_double(c_brush_param& p, int id, double value);
double brush_param_get_double(const c_brush_param& p, int id, double def);
void brush_param_set_bool(c_brush_param& p, int id, bool value);
bool brush_param_get_bool(const c_brush_param& p, int id, bool def);
void brush_param_set_string(c_brush_param& p, int id, const QString& value);
QString brush_param_get_string(const c_brush_param& p, int id, const QString& def);

inline constexpr int brush_param_max_text = 1024;

// Setters for values read from files and texts (brush sets, preset texts): a
// number is clamped to its id's range before it is stored (a NaN takes the id's
// default), a text is cut to brush_param_max_text characters. The replay of peers'
// lines keeps the plain setters above; what a stroke uses is clamped by
// brush_param_sanitized, alike on every client.
void brush_param_set_in_range(c_brush_param& p, int id, double value);
void brush_param_set_bounded_string(c_brush_param& p, int id, const QString& value);

// Forwarders used by the application model and the option controls.
void brush_set_double(c_brush_param& p, int id, double value);
double brush_get_double(const c_brush_param& p, int id, double def);
void brush_set_bool(c_brush_param& p, int id, bool value);
bool brush_get_bool(const c_brush_param& p, int id, bool def);
void brush_set_string(c_brush_param& p, int id, const QString& value);
QString brush_get_string(const c_brush_param& p, int id, const QString& def);
int brush_get_int(const c_brush_param& p, int id, int def);

// Copies every registered id from source to dest (the spare flags stay).
void brush_param_copy_members(c_brush_param& dest, const c_brush_param& source);

// The copy a stroke works on: every number finite (a NaN takes the id's default)
// and clamped to [brush_param_range_min, brush_param_range_max] of its id,
// every text cut to brush_param_max_text characters. The spare flags are cleared.
c_brush_param brush_param_sanitized(const c_brush_param& p);

// Paint-engine tool slot access (category 2 reads and writes the slot's record
// through the double pair; other categories do nothing).
struct c_pe_tool;
void tool_set_brush_param_double(c_pe_tool* tool, int category, int id, double value);
double tool_get_brush_param_double(const c_pe_tool* tool, int category, int id, double def);

// Traits of an id for the option controls.
QString brush_param_display_name(int id);
double brush_param_range_min(int id);
double brush_param_range_max(int id);
double brush_param_display_max(int id);
rgb24 brush_param_ui_color(int id);
bool brush_param_is_linear(int id);
