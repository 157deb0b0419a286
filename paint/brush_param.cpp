#include "paint/brush_param.h"

#include "paint/pe_tool.h"
#include "paint/ui_text.h"

#include <cmath>

namespace {

enum field_kind { fk_none, fk_f32, fk_i32, fk_u16, fk_bool, fk_string };

struct field_ref {
    field_kind kind = fk_none;
    void* ptr = nullptr;
};

// The one switch from id to field; every typed accessor goes through it.
field_ref field_of(c_brush_param& p, int id)
{
    switch (id) {
    case 1: return {fk_f32, &p.size};
    case 28: return {fk_f32, &p.min_size};
    case 26: return {fk_f32, &p.random_min_size};
    case 2: return {fk_u16, &p.opacity};
    case 48: return {fk_u16, &p.ps_opacity};
    case 29: return {fk_f32, &p.min_opacity};
    case 3: return {fk_f32, &p.spacing};
    case 15: return {fk_i32, &p.mix_mode};
    case 4: return {fk_f32, &p.mix};
    case 13: return {fk_f32, &p.mix_s};
    case 5: return {fk_f32, &p.supplement};
    case 14: return {fk_f32, &p.supplement_s};
    case 18: return {fk_i32, &p.blur};
    case 49: return {fk_i32, &p.mix_a1};
    case 50: return {fk_i32, &p.mix_a2};
    case 51: return {fk_i32, &p.erase};
    case 6: return {fk_i32, &p.texture};
    case 21: return {fk_i32, &p.texture_effect};
    case 30: return {fk_bool, &p.invert_texture};
    case 11: return {fk_bool, &p.anti_alias};
    case 33: return {fk_bool, &p.brush_circle};
    case 35: return {fk_f32, &p.lattice};
    case 36: return {fk_f32, &p.lattice_snap};
    case 37: return {fk_f32, &p.border_width};
    case 38: return {fk_i32, &p.border};
    case 25: return {fk_i32, &p.rot_mode};
    case 32: return {fk_f32, &p.rot_point};
    case 27: return {fk_f32, &p.rot_random};
    case 31: return {fk_f32, &p.rot};
    case 24: return {fk_f32, &p.jitter};
    case 99: return {fk_bool, &p.flags[bf_prs_size]};
    case 98: return {fk_bool, &p.flags[bf_prs_opacity]};
    case 42: return {fk_bool, &p.flags[bf_prs_spacing]};
    case 41: return {fk_bool, &p.flags[bf_prs_supplement]};
    case 40: return {fk_bool, &p.flags[bf_prs_lattice]};
    case 39: return {fk_bool, &p.flags[bf_prs_jitter]};
    case 43: return {fk_bool, &p.flags[bf_prs_border_width]};
    case 12: return {fk_bool, &p.flags[bf_interpolate]};
    case 45: return {fk_i32, &p.correct_strength};
    case 16: return {fk_i32, &p.correct};
    case 34: return {fk_i32, &p.correct_type};
    case 44: return {fk_i32, &p.correct_quality};
    case 8: return {fk_string, &p.blend_mode};
    case 250: return {fk_string, &p.brush_bitmap};
    case 251: return {fk_string, &p.brush_bitmap_dir};
    case 252: return {fk_string, &p.texture_bitmap};
    case 253: return {fk_string, &p.texture_dir};
    case 201: return {fk_string, &p.prs_curve[bc_size]};
    case 202: return {fk_string, &p.prs_curve[bc_opacity]};
    case 203: return {fk_string, &p.prs_curve[bc_supplement]};
    case 204: return {fk_string, &p.prs_curve[bc_supplement_back]};
    case 205: return {fk_string, &p.prs_curve[bc_erase]};
    default: return {};
    }
}

field_ref field_of(const c_brush_param& p, int id)
{
    return field_of(const_cast<c_brush_param&>(p), id);
}

struct param_name {
    int id;
    const char* english;
    const char* japanese;
};

const param_name k_names[] = {
    {1, "size", "サイズ"},
    {28, "min size", "最小サイズ"},
    {26, "random min size", "ランダム 最小サイズ"},
    {2, "opacity", "不透明度"},
    {48, "ps opacity", "ps 不透明度"},
    {29, "min opacity", "最小濃度"},
    {3, "spacing", "間隔"},
    {15, "mix mode", "混色モード"},
    {4, "mix", "混色"},
    {13, "mix S", "混色 S"},
    {5, "supplement", "補充"},
    {14, "supplement S", "補充 S"},
    {18, "blur", "ぼかし"},
    {49, "mix a1", "混α1"},
    {50, "mix a2", "混α2"},
    {51, "erase", "消去"},
    {6, "texture", "テクスチャ"},
    {21, "texture effect", "テクスチャ効果"},
    {30, "invert texture", "テクスチャ反転"},
    {11, "anti alias", "アンチエイリアス"},
    {33, "brush circle", "ブラシ円"},
    {35, "lattice", "格子 間隔"},
    {36, "lattice snap", "格子 吸着"},
    {37, "border width", "境界サイズ"},
    {38, "border", "境界"},
    {25, "rot mode", "回転モード"},
    {32, "rot point", "回転 ポイント"},
    {27, "rot random", "回転 ランダム"},
    {31, "rot", "回転"},
    {24, "jitter", "ジッター"},
    {99, "prs size", "筆圧 サイズ"},
    {98, "prs opacity", "筆圧 濃度"},
    {42, "prs spacing", "筆圧 間隔"},
    {41, "prs supplement", "筆圧 補充"},
    {40, "prs lattice", "筆圧 格子"},
    {39, "prs jitter", "筆圧 ジッター"},
    {43, "prs border width", "筆圧 境界サイズ"},
    {12, "interpolate", "曲線補間"},
    {45, "correct strength", "補正強度"},
    {16, "correct", "補正"},
    {34, "correct type", "補正タイプ"},
    {44, "correct quality", "補正品質"},
    {8, "blend mode", "ブレンドモード"},
    {250, "brush bitmap", "ブラシ画像"},
    {252, "texture bitmap", "テクスチャ画像"},
    {201, "prs curve size", "筆圧曲線 サイズ"},
    {202, "prs curve opacity", "筆圧曲線 濃度"},
    {203, "prs curve supplement", "筆圧曲線 補充"},
    {204, "prs curve supplement back", "筆圧曲線 補充 背景色"},
    {205, "prs curve erase", "筆圧曲線 消去"},
};

} // namespace

c_brush_param::c_brush_param()
    : size(5), min_size(0), random_min_size(100), opacity(32), ps_opacity(256), min_opacity(0),
      spacing(20), mix_mode(1), mix(0), mix_s(0), supplement(0), supplement_s(256), blur(0),
      mix_a1(0), mix_a2(0), erase(256), texture(0), texture_effect(1), invert_texture(true),
      anti_alias(true), brush_circle(false), lattice(0), lattice_snap(1), border_width(4),
      border(140), rot_mode(0), rot_point(0), rot_random(0), rot(0), jitter(0),
      flags{false, true, false, false, false, false, false, false, true, false},
      correct_strength(4), correct(4), correct_type(1), correct_quality(1),
      blend_mode(paint_japanese_text() ? QStringLiteral("通常") : QStringLiteral("normal")),
      brush_bitmap(QStringLiteral("円2")),
      prs_curve{QString(), QString(), QString(), QStringLiteral("0 0 4096 0"),
                QStringLiteral("0 0 4096 0")}
{
}

// ---- registry ---------------------------------------------------------------

c_brush_param_info& c_brush_param_info::instance()
{
    // Made on first use and deliberately never destroyed.
    static c_brush_param_info* info = new c_brush_param_info();
    return *info;
}

c_brush_param_info::c_brush_param_info()
{
    static const int ids[] = {1,   2,   48,  3,   34,  44,  45,  15,  4,   5,   13,  14,  18,
                              49,  50,  51,  6,   21,  24,  35,  36,  37,  38,  25,  31,  32,
                              27,  28,  29,  26,  16,  11,  30,  33,  12,  8,   250, 251, 252,
                              253, 99,  98,  42,  41,  39,  40,  43,  201, 202, 203, 204, 205};
    c_brush_param probe;
    for (int id : ids) {
        int type = bp_type_none;
        switch (field_of(probe, id).kind) {
        case fk_f32: type = bp_type_double; break;
        case fk_i32:
        case fk_u16: type = bp_type_int; break;
        case fk_bool: type = bp_type_bool; break;
        case fk_string: type = bp_type_string; break;
        case fk_none: break;
        }
        add(id, type);
    }
}

c_brush_param_info::~c_brush_param_info() = default;

void c_brush_param_info::add(int id, int type)
{
    members_.push_back(std::make_unique<c_brush_param_member>(c_brush_param_member{id, type}));
    map_[id] = members_.back().get();
}

const c_brush_param_member* c_brush_param_info::find(int id) const
{
    auto it = map_.find(id);
    return it == map_.end() ? nullptr : it->second;
}

const c_brush_param_member* c_brush_param_info::member(int index) const
{
    if (index < 0 || index >= count())
        return nullptr;
    return members_[size_t(index)].get();
}

int brush_param_type(int id)
{
    const c_brush_param_member* m = c_brush_param_info::instance().find(id);
    return m ? m->type : bp_type_none;
}

// ---- typed access -----------------------------------------------------------

void brush_param_set_double(c_brush_param& p, int id, double value)
{
    field_ref f = field_of(p, id);
    switch (f.kind) {
    case fk_f32: *static_cast<float*>(f.ptr) = float(value); break;
    case fk_i32:
        // Out-of-range and non-finite doubles have no defined int conversion:
        // they become the nearest representable value (NaN becomes 0).
        if (std::isnan(value))
            *static_cast<int32_t*>(f.ptr) = 0;
        else if (value >= 2147483647.0)
            *static_cast<int32_t*>(f.ptr) = INT32_MAX;
        else if (value <= -2147483648.0)
            *static_cast<int32_t*>(f.ptr) = INT32_MIN;
        else
            *static_cast<int32_t*>(f.ptr) = int32_t(value);
        break;
    case fk_u16: {
        // Low 16 bits of the value truncated toward zero.
        double t = std::trunc(value);
        int64_t v = 0;
        if (std::isfinite(t) && std::fabs(t) < 9.0e18)
            v = int64_t(t);
        *static_cast<uint16_t*>(f.ptr) = uint16_t(uint64_t(v) & 0xFFFF);
        break;
    }
    default: break;
    }
}

double brush_param_get_double(const c_brush_param& p, int id, double def)
{
    field_ref f = field_of(p, id);
    switch (f.kind) {
    case fk_f32: return *static_cast<const float*>(f.ptr);
    case fk_i32: return *static_cast<const int32_t*>(f.ptr);
    case fk_u16: return *static_cast<const uint16_t*>(f.ptr);
    default: return def;
    }
}

void brush_param_set_bool(c_brush_param& p, int id, bool value)
{
    field_ref f = field_of(p, id);
    if (f.kind == fk_bool)
        *static_cast<bool*>(f.ptr) = value;
}

bool brush_param_get_bool(const c_brush_param& p, int id, bool def)
{
    field_ref f = field_of(p, id);
    return f.kind == fk_bool ? *static_cast<const bool*>(f.ptr) : def;
}

void brush_param_set_string(c_brush_param& p, int id, const QString& value)
{
    field_ref f = field_of(p, id);
    if (f.kind == fk_string)
        *static_cast<QString*>(f.ptr) = value;
}

QString brush_param_get_string(const c_brush_param& p, int id, const QString& def)
{
    field_ref f = field_of(p, id);
    return f.kind == fk_string ? *static_cast<const QString*>(f.ptr) : def;
}

void brush_set_double(c_brush_param& p, int id, double value) { brush_param_set_double(p, id, value); }
double brush_get_double(const c_brush_param& p, int id, double def) { return brush_param_get_double(p, id, def); }
void brush_set_bool(c_brush_param& p, int id, bool value) { brush_param_set_bool(p, id, value); }
bool brush_get_bool(const c_brush_param& p, int id, bool def) { return brush_param_get_bool(p, id, def); }
void brush_set_string(c_brush_param& p, int id, const QString& value) { brush_param_set_string(p, id, value); }
QString brush_get_string(const c_brush_param& p, int id, const QString& def) { return brush_param_get_string(p, id, def); }

int brush_get_int(const c_brush_param& p, int id, int def)
{
    // Every stored number fits an int (i32, u16, or a float read back);
    // a float beyond the int range saturates.
    double v = brush_get_double(p, id, double(def));
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return int(v);
}

void brush_param_copy_members(c_brush_param& dest, const c_brush_param& source)
{
    const c_brush_param_info& info = c_brush_param_info::instance();
    for (int i = 0; i < info.count(); ++i) {
        const c_brush_param_member* m = info.member(i);
        switch (m->type) {
        case bp_type_int:
        case bp_type_double:
            brush_param_set_double(dest, m->id, brush_param_get_double(source, m->id, 0));
            break;
        case bp_type_bool:
            brush_param_set_bool(dest, m->id, brush_param_get_bool(source, m->id, false));
            break;
        case bp_type_string:
            brush_param_set_string(dest, m->id, brush_param_get_string(source, m->id, QString()));
            break;
        default: break;
        }
    }
}

c_brush_param brush_param_sanitized(const c_brush_param& p)
{
    static const c_brush_param defaults;
    c_brush_param out(p);
    const c_brush_param_info& info = c_brush_param_info::instance();
    for (int i = 0; i < info.count(); ++i) {
        const c_brush_param_member* m = info.member(i);
        if (m->type == bp_type_string) {
            QString* s = static_cast<QString*>(field_of(out, m->id).ptr);
            if (s->size() > brush_param_max_text)
                s->truncate(brush_param_max_text);
            continue;
        }
        if (m->type != bp_type_int && m->type != bp_type_double)
            continue;
        double v = brush_param_get_double(out, m->id, 0);
        if (std::isnan(v))
            v = brush_param_get_double(defaults, m->id, 0);
        double lo = brush_param_range_min(m->id);
        double hi = brush_param_range_max(m->id);
        if (v < lo)
            v = lo;
        if (v > hi)
            v = hi;
        brush_param_set_double(out, m->id, v);
        // A float field may round the bound to just outside the range.
        double stored = brush_param_get_double(out, m->id, 0);
        if (stored < lo)
            brush_param_set_double(out, m->id, std::nextafter(float(lo), HUGE_VALF));
        else if (stored > hi)
            brush_param_set_double(out, m->id, std::nextafter(float(hi), -HUGE_VALF));
    }
    out.flags[bf_spare0] = false;
    out.flags[bf_spare9] = false;
    return out;
}

void tool_set_brush_param_double(c_pe_tool* tool, int category, int id, double value)
{
    if (tool && category == 2)
        brush_param_set_double(tool->param, id, value);
}

double tool_get_brush_param_double(const c_pe_tool* tool, int category, int id, double def)
{
    if (tool && category == 2)
        return brush_param_get_double(tool->param, id, def);
    return def;
}

// ---- traits -----------------------------------------------------------------

QString brush_param_display_name(int id)
{
    for (const param_name& n : k_names)
        if (n.id == id)
            return QString::fromUtf8(paint_japanese_text() ? n.japanese : n.english);
    return QStringLiteral("???");
}

double brush_param_range_min(int id)
{
    switch (id) {
    case 1: return 0.5;
    case 3: return 0.7;
    case 16:
    case 37: return 1.0;
    default: return 0;
    }
}

double brush_param_range_max(int id)
{
    switch (id) {
    case 1: return max_brush_size;
    case 3: return 512;
    case 16: return 10;
    case 24: return 50;
    case 26:
    case 28:
    case 29:
    case 35:
    case 37: return 100;
    case 27:
    case 31:
    case 32: return 360;
    case 36: return 1;
    case 45: return 8;
    case 50: return 1024;
    default: return 256;
    }
}

double brush_param_display_max(int id)
{
    switch (id) {
    case 2:
    case 4:
    case 5:
    case 6:
    case 13:
    case 14:
    case 18:
    case 36:
    case 38:
    case 48: return 100;
    case 3: return brush_param_range_max(3) * 100 / 256;
    default: return brush_param_range_max(id);
    }
}

rgb24 brush_param_ui_color(int id)
{
    switch (id) {
    case 2: return rgb24(220, 180, 180);
    case 3: return rgb24(180, 220, 180);
    case 4: return rgb24(120, 230, 230);
    case 5: return rgb24(120, 230, 120);
    case 13: return rgb24(150, 240, 240);
    case 14: return rgb24(120, 240, 120);
    case 27:
    case 31:
    case 32: return rgb24(240, 180, 120);
    default: return rgb24(180, 180, 255);
    }
}

bool brush_param_is_linear(int id)
{
    return !(id == 27 || id == 31 || id == 32);
}
