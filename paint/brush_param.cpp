/*
 * Maps each brush parameter id onto a field of c_brush_param and builds typed get, set, copy,
 * clamp and sanitise operations on that map. field_of is the single id-to-field switch.
 * c_brush_param_info walks a fixed id list once, asks field_of for each field's storage kind, and
 * records id and type, so the registry's order is that list's order. The typed accessors act only
 * when the kind field_of reports matches; otherwise they do nothing or return the caller's
 * default. Ranges, display maximums, colours and names are separate switches keyed by the same
 * ids.
 */
#include "paint/brush_param.h"

#include "paint/pe_tool.h"
#include "base/ui_text.h"

#include <cmath>

namespace {

// fk_none marks an id that field_of does not know; it comes with a null pointer.
enum field_kind { fk_none, fk_f32, fk_i32, fk_u16, fk_bool, fk_string };

// ptr points into the record passed to field_of, so it is valid only while that record lives, and
// kind says what type to cast it to.
struct field_ref {
    field_kind kind = fk_none;
    void* ptr = nullptr;
};

// The one switch from id to field; every typed accessor goes through it.
field_ref field_of(c_brush_param& p, int id)
{
    // A new field needs a case here and an entry in the registry's ids array, or it is neither
    // copied nor sanitised; its range cases live in the switches further down.
    switch (id) {
    case bp_size: return {fk_f32, &p.size};
    case bp_min_size: return {fk_f32, &p.min_size};
    case bp_random_min_size: return {fk_f32, &p.random_min_size};
    case bp_opacity: return {fk_u16, &p.opacity};
    case bp_ps_opacity: return {fk_u16, &p.ps_opacity};
    case bp_min_opacity: return {fk_f32, &p.min_opacity};
    case bp_spacing: return {fk_f32, &p.spacing};
    case bp_mix_mode: return {fk_i32, &p.mix_mode};
    case bp_mix: return {fk_f32, &p.mix};
    case bp_mix_s: return {fk_f32, &p.mix_s};
    case bp_supplement: return {fk_f32, &p.supplement};
    case bp_supplement_s: return {fk_f32, &p.supplement_s};
    case bp_blur: return {fk_i32, &p.blur};
    case bp_mix_a1: return {fk_i32, &p.mix_a1};
    case bp_mix_a2: return {fk_i32, &p.mix_a2};
    case bp_erase: return {fk_i32, &p.erase};
    case bp_texture: return {fk_i32, &p.texture};
    case bp_texture_effect: return {fk_i32, &p.texture_effect};
    case bp_invert_texture: return {fk_bool, &p.invert_texture};
    case bp_anti_alias: return {fk_bool, &p.anti_alias};
    case bp_brush_circle: return {fk_bool, &p.brush_circle};
    case bp_lattice: return {fk_f32, &p.lattice};
    case bp_lattice_snap: return {fk_f32, &p.lattice_snap};
    case bp_border_width: return {fk_f32, &p.border_width};
    case bp_border: return {fk_i32, &p.border};
    case bp_rot_mode: return {fk_i32, &p.rot_mode};
    case bp_rot_point: return {fk_f32, &p.rot_point};
    case bp_rot_random: return {fk_f32, &p.rot_random};
    case bp_rot: return {fk_f32, &p.rot};
    case bp_jitter: return {fk_f32, &p.jitter};
    // The pressure switches and interpolate are entries of the flags array, indexed by bf_
    // constants.
    case bp_prs_size: return {fk_bool, &p.flags[bf_prs_size]};
    case bp_prs_opacity: return {fk_bool, &p.flags[bf_prs_opacity]};
    case bp_prs_spacing: return {fk_bool, &p.flags[bf_prs_spacing]};
    case bp_prs_supplement: return {fk_bool, &p.flags[bf_prs_supplement]};
    case bp_prs_lattice: return {fk_bool, &p.flags[bf_prs_lattice]};
    case bp_prs_jitter: return {fk_bool, &p.flags[bf_prs_jitter]};
    case bp_prs_border_width: return {fk_bool, &p.flags[bf_prs_border_width]};
    case bp_interpolate: return {fk_bool, &p.flags[bf_interpolate]};
    case bp_correct_strength: return {fk_i32, &p.correct_strength};
    case bp_correct: return {fk_i32, &p.correct};
    case bp_correct_type: return {fk_i32, &p.correct_type};
    case bp_correct_quality: return {fk_i32, &p.correct_quality};
    case bp_blend_mode: return {fk_string, &p.blend_mode};
    case bp_brush_bitmap: return {fk_string, &p.brush_bitmap};
    case bp_brush_bitmap_dir: return {fk_string, &p.brush_bitmap_dir};
    case bp_texture_bitmap: return {fk_string, &p.texture_bitmap};
    case bp_texture_dir: return {fk_string, &p.texture_dir};
    case bp_prs_curve_size: return {fk_string, &p.prs_curve[bc_size]};
    case bp_prs_curve_opacity: return {fk_string, &p.prs_curve[bc_opacity]};
    case bp_prs_curve_supplement: return {fk_string, &p.prs_curve[bc_supplement]};
    case bp_prs_curve_supplement_back: return {fk_string, &p.prs_curve[bc_supplement_back]};
    case bp_prs_curve_erase: return {fk_string, &p.prs_curve[bc_erase]};
    default: return {};
    }
}

// The const_cast lets one switch serve both overloads; const callers only read through the
// returned pointer.
field_ref field_of(const c_brush_param& p, int id) { return field_of(const_cast<c_brush_param&>(p), id); }

struct param_name {
    int id;
    const char* english;
    const char* japanese;
};

const param_name k_names[] = {
    {bp_size, "size", "サイズ"},
    {bp_min_size, "min size", "最小サイズ"},
    {bp_random_min_size, "random min size", "ランダム 最小サイズ"},
    {bp_opacity, "opacity", "不透明度"},
    {bp_ps_opacity, "ps opacity", "ps 不透明度"},
    {bp_min_opacity, "min opacity", "最小濃度"},
    {bp_spacing, "spacing", "間隔"},
    {bp_mix_mode, "mix mode", "混色モード"},
    {bp_mix, "mix", "混色"},
    {bp_mix_s, "mix S", "混色 S"},
    {bp_supplement, "supplement", "補充"},
    {bp_supplement_s, "supplement S", "補充 S"},
    {bp_blur, "blur", "ぼかし"},
    {bp_mix_a1, "mix a1", "混α1"},
    {bp_mix_a2, "mix a2", "混α2"},
    {bp_erase, "erase", "消去"},
    {bp_texture, "texture", "テクスチャ"},
    {bp_texture_effect, "texture effect", "テクスチャ効果"},
    {bp_invert_texture, "invert texture", "テクスチャ反転"},
    {bp_anti_alias, "anti alias", "アンチエイリアス"},
    {bp_brush_circle, "brush circle", "ブラシ円"},
    {bp_lattice, "lattice", "格子 間隔"},
    {bp_lattice_snap, "lattice snap", "格子 吸着"},
    {bp_border_width, "border width", "境界サイズ"},
    {bp_border, "border", "境界"},
    {bp_rot_mode, "rot mode", "回転モード"},
    {bp_rot_point, "rot point", "回転 ポイント"},
    {bp_rot_random, "rot random", "回転 ランダム"},
    {bp_rot, "rot", "回転"},
    {bp_jitter, "jitter", "ジッター"},
    {bp_prs_size, "prs size", "筆圧 サイズ"},
    {bp_prs_opacity, "prs opacity", "筆圧 濃度"},
    {bp_prs_spacing, "prs spacing", "筆圧 間隔"},
    {bp_prs_supplement, "prs supplement", "筆圧 補充"},
    {bp_prs_lattice, "prs lattice", "筆圧 格子"},
    {bp_prs_jitter, "prs jitter", "筆圧 ジッター"},
    {bp_prs_border_width, "prs border width", "筆圧 境界サイズ"},
    {bp_interpolate, "interpolate", "曲線補間"},
    {bp_correct_strength, "correct strength", "補正強度"},
    {bp_correct, "correct", "補正"},
    {bp_correct_type, "correct type", "補正タイプ"},
    {bp_correct_quality, "correct quality", "補正品質"},
    {bp_blend_mode, "blend mode", "ブレンドモード"},
    {bp_brush_bitmap, "brush bitmap", "ブラシ画像"},
    {bp_texture_bitmap, "texture bitmap", "テクスチャ画像"},
    {bp_prs_curve_size, "prs curve size", "筆圧曲線 サイズ"},
    {bp_prs_curve_opacity, "prs curve opacity", "筆圧曲線 濃度"},
    {bp_prs_curve_supplement, "prs curve supplement", "筆圧曲線 補充"},
    {bp_prs_curve_supplement_back, "prs curve supplement back", "筆圧曲線 補充 背景色"},
    {bp_prs_curve_erase, "prs curve erase", "筆圧曲線 消去"},
};

} // namespace

// flags and prs_curve values are given in index order; this default record is also the NaN
// fallback in brush_param_set_in_range.
c_brush_param::c_brush_param()
    : size(5), min_size(0), random_min_size(100), opacity(32), ps_opacity(256), min_opacity(0), spacing(20),
      mix_mode(1), mix(0), mix_s(0), supplement(0), supplement_s(256), blur(0), mix_a1(0), mix_a2(0), erase(256),
      texture(0), texture_effect(1), invert_texture(true), anti_alias(true), brush_circle(false), lattice(0),
      lattice_snap(1), border_width(4), border(140), rot_mode(0), rot_point(0), rot_random(0), rot(0),
      jitter(0), flags{false, true, false, false, false, false, false, false, true, false}, correct_strength(4),
      correct(4), correct_type(1), correct_quality(1), blend_mode(ui_text("normal", "通常")),
      brush_bitmap(QStringLiteral("円2")), prs_curve{QString(), QString(), QString(), QStringLiteral("0 0 4096 0"),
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
    // This order becomes the registry order that copy and sanitise follow; each id should appear
    // once, because add would list a repeat twice while the map kept only the last.
    static const int ids[] = {bp_size,
                              bp_opacity,
                              bp_ps_opacity,
                              bp_spacing,
                              bp_correct_type,
                              bp_correct_quality,
                              bp_correct_strength,
                              bp_mix_mode,
                              bp_mix,
                              bp_supplement,
                              bp_mix_s,
                              bp_supplement_s,
                              bp_blur,
                              bp_mix_a1,
                              bp_mix_a2,
                              bp_erase,
                              bp_texture,
                              bp_texture_effect,
                              bp_jitter,
                              bp_lattice,
                              bp_lattice_snap,
                              bp_border_width,
                              bp_border,
                              bp_rot_mode,
                              bp_rot,
                              bp_rot_point,
                              bp_rot_random,
                              bp_min_size,
                              bp_min_opacity,
                              bp_random_min_size,
                              bp_correct,
                              bp_anti_alias,
                              bp_invert_texture,
                              bp_brush_circle,
                              bp_interpolate,
                              bp_blend_mode,
                              bp_brush_bitmap,
                              bp_brush_bitmap_dir,
                              bp_texture_bitmap,
                              bp_texture_dir,
                              bp_prs_size,
                              bp_prs_opacity,
                              bp_prs_spacing,
                              bp_prs_supplement,
                              bp_prs_jitter,
                              bp_prs_lattice,
                              bp_prs_border_width,
                              bp_prs_curve_size,
                              bp_prs_curve_opacity,
                              bp_prs_curve_supplement,
                              bp_prs_curve_supplement_back,
                              bp_prs_curve_erase};
    // The probe record is only asked for field kinds, which do not depend on its values.
    c_brush_param probe;
    for (int id : ids) {
        int type = bp_type_none;
        switch (field_of(probe, id).kind) {
        case fk_f32: type = bp_type_double; break;
        case fk_i32:
        // u16 and i32 both register as bp_type_int, so callers see only int and double numbers.
        case fk_u16: type = bp_type_int; break;
        case fk_bool: type = bp_type_bool; break;
        case fk_string: type = bp_type_string; break;
        // An id without a field case still registers, as bp_type_none, and copy then skips it.
        case fk_none: break;
        }
        add(id, type);
    }
}

c_brush_param_info::~c_brush_param_info() = default;

void c_brush_param_info::add(int id, int type)
{
    // members_ owns each member through unique_ptr, so the map's pointers stay valid when the
    // vector grows.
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
    // Out-of-range indices return nullptr; callers looping below count() always get a member.
    if (index < 0 || index >= count())
        return nullptr;
    return members_[size_t(index)].get();
}

int brush_param_type(int id)
{
    // An unregistered id reports bp_type_none.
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
        // Example: 70000.7 truncates to 70000 and keeps 4464; -1.5 gives -1, that is 65535;
        // infinities, NaN and magnitudes of 9e18 and above store 0.
        int64_t v = 0;
        if (std::isfinite(t) && std::fabs(t) < 9.0e18)
            v = int64_t(t);
        *static_cast<uint16_t*>(f.ptr) = uint16_t(uint64_t(v) & 0xFFFF);
        break;
    }
    default: break;
    }
}

// Every numeric kind widens to double without loss; bool, string and unknown ids return def.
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
    // A set whose kind does not match the id is silently ignored, as in the string setter below.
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

// These brush_ wrappers forward unchanged to the brush_param_ accessors.
void brush_set_double(c_brush_param& p, int id, double value) { brush_param_set_double(p, id, value); }
double brush_get_double(const c_brush_param& p, int id, double def) { return brush_param_get_double(p, id, def); }
void brush_set_bool(c_brush_param& p, int id, bool value) { brush_param_set_bool(p, id, value); }
bool brush_get_bool(const c_brush_param& p, int id, bool def) { return brush_param_get_bool(p, id, def); }
void brush_set_string(c_brush_param& p, int id, const QString& value) { brush_param_set_string(p, id, value); }
QString brush_get_string(const c_brush_param& p, int id, const QString& def)
{
    return brush_param_get_string(p, id, def);
}

int brush_get_int(const c_brush_param& p, int id, int def)
{
    // Every stored number fits an int (i32, u16, or a float read back);
    // a float beyond the int range saturates.
    double v = brush_get_double(p, id, double(def));
    // A float field holding NaN reads back as 0.
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    // The conversion truncates toward zero: 3.9 gives 3 and -2.7 gives -2.
    return int(v);
}

void brush_param_copy_members(c_brush_param& dest, const c_brush_param& source)
{
    // Only registered members are copied, in registry order, so the spare flags and any id without
    // a registry entry keep dest's values.
    const c_brush_param_info& info = c_brush_param_info::instance();
    for (int i = 0; i < info.count(); ++i) {
        const c_brush_param_member* m = info.member(i);
        switch (m->type) {
        case bp_type_int:
        // int and double both go through double, which carries i32 and u16 values exactly.
        case bp_type_double: brush_param_set_double(dest, m->id, brush_param_get_double(source, m->id, 0)); break;
        case bp_type_bool: brush_param_set_bool(dest, m->id, brush_param_get_bool(source, m->id, false)); break;
        case bp_type_string:
            brush_param_set_string(dest, m->id, brush_param_get_string(source, m->id, QString()));
            break;
        default: break;
        }
    }
}

void brush_param_set_in_range(c_brush_param& p, int id, double value)
{
    // Only numeric ids are clamped; bool, string and unknown ids leave p unchanged.
    const int type = brush_param_type(id);
    if (type != bp_type_int && type != bp_type_double)
        return;
    // The default record is built on the first call and reused.
    static const c_brush_param defaults;
    if (std::isnan(value))
        value = brush_param_get_double(defaults, id, 0);
    const double lo = brush_param_range_min(id);
    const double hi = brush_param_range_max(id);
    // Example: bp_size at 0.1 becomes 0.5, and at 1e9 becomes max_brush_size; an int field then
    // truncates the clamped value.
    if (value < lo)
        value = lo;
    if (value > hi)
        value = hi;
    brush_param_set_double(p, id, value);
    // A float field may round the bound to just outside the range.
    const double stored = brush_param_get_double(p, id, 0);
    // Example: spacing's lower bound 0.7 stores as a float just below 0.7, so the value is
    // re-stored as the next float up, just above 0.7.
    if (stored < lo)
        brush_param_set_double(p, id, std::nextafter(float(lo), HUGE_VALF));
    else if (stored > hi)
        brush_param_set_double(p, id, std::nextafter(float(hi), -HUGE_VALF));
}

void brush_param_set_bounded_string(c_brush_param& p, int id, const QString& value)
{
    // Length is counted in QString units, and anything past brush_param_max_text is cut off.
    brush_param_set_string(p, id, value.size() > brush_param_max_text ? value.left(brush_param_max_text) : value);
}

c_brush_param brush_param_sanitized(const c_brush_param& p)
{
    // Works on a copy; the caller's record is not changed.
    c_brush_param out(p);
    const c_brush_param_info& info = c_brush_param_info::instance();
    for (int i = 0; i < info.count(); ++i) {
        const c_brush_param_member* m = info.member(i);
        if (m->type == bp_type_string) {
            // The registry took this type from field_of's kind, so a string member always has a
            // non-null QString pointer.
            QString* s = static_cast<QString*>(field_of(out, m->id).ptr);
            if (s->size() > brush_param_max_text)
                s->truncate(brush_param_max_text);
        } else if (m->type == bp_type_int || m->type == bp_type_double) {
            // An in-range value is written back as it is, though a float at a bound may move to
            // the next float inside it.
            brush_param_set_in_range(out, m->id, brush_param_get_double(out, m->id, 0));
        }
    }
    // The spare flags have no id and are not reached by the loop, so they are cleared directly.
    out.flags[bf_spare0] = false;
    out.flags[bf_spare9] = false;
    return out;
}

void tool_set_brush_param_double(c_pe_tool* tool, int category, int id, double value)
{
    // Only category 2 reaches tool->param; other categories and a null tool change nothing.
    if (tool && category == 2)
        brush_param_set_double(tool->param, id, value);
}

double tool_get_brush_param_double(const c_pe_tool* tool, int category, int id, double def)
{
    // Any other category, or a null tool, returns def.
    if (tool && category == 2)
        return brush_param_get_double(tool->param, id, def);
    return def;
}

// ---- traits -----------------------------------------------------------------

QString brush_param_display_name(int id)
{
    for (const param_name& n : k_names)
        if (n.id == id)
            return ui_text(n.english, n.japanese);
    return QStringLiteral("???");
}

double brush_param_range_min(int id)
{
    // All unlisted ids, bool and string ones included, have a lower bound of 0.
    switch (id) {
    case bp_size: return 0.5;
    case bp_spacing: return 0.7;
    case bp_correct:
    case bp_border_width: return 1.0;
    default: return 0;
    }
}

double brush_param_range_max(int id)
{
    // Unlisted ids top out at 256; for example, opacity ranges 0..256 and the rotation values
    // 0..360.
    switch (id) {
    case bp_size: return max_brush_size;
    case bp_spacing: return 512;
    case bp_correct: return 10;
    case bp_jitter: return 50;
    case bp_random_min_size:
    case bp_min_size:
    case bp_min_opacity:
    case bp_lattice:
    case bp_border_width: return 100;
    case bp_rot_random:
    case bp_rot:
    case bp_rot_point: return 360;
    case bp_lattice_snap: return 1;
    case bp_correct_strength: return 8;
    case bp_mix_a2: return 1024;
    default: return 256;
    }
}

double brush_param_display_max(int id)
{
    // The listed ids are shown on a 0..100 scale; spacing shows 512 × 100 / 256 = 200; every other
    // id shows its range maximum.
    switch (id) {
    case bp_opacity:
    case bp_mix:
    case bp_supplement:
    case bp_texture:
    case bp_mix_s:
    case bp_supplement_s:
    case bp_blur:
    case bp_lattice_snap:
    case bp_border:
    case bp_ps_opacity: return 100;
    case bp_spacing: return brush_param_range_max(bp_spacing) * 100 / 256;
    default: return brush_param_range_max(id);
    }
}

rgb24 brush_param_ui_color(int id)
{
    // Unlisted ids all share the default colour.
    switch (id) {
    case bp_opacity: return rgb24(220, 180, 180);
    case bp_spacing: return rgb24(180, 220, 180);
    case bp_mix: return rgb24(120, 230, 230);
    case bp_supplement: return rgb24(120, 230, 120);
    case bp_mix_s: return rgb24(150, 240, 240);
    case bp_supplement_s: return rgb24(120, 240, 120);
    case bp_rot_random:
    case bp_rot:
    case bp_rot_point: return rgb24(240, 180, 120);
    default: return rgb24(180, 180, 255);
    }
}

// False only for the three rotation ids; every other id, known or not, counts as linear.
bool brush_param_is_linear(int id) { return !(id == bp_rot_random || id == bp_rot || id == bp_rot_point); }
