/*
 * Turns brush preset texts into brush parameter records and keeps the built-in presets as such
 * texts. A text is split into key=value lines at line breaks or '|'. Each key is mapped to a
 * parameter id, and its value is stored through the in-range or bounded setters, so numbers read
 * from a text are clamped to their id's range and texts are cut to length. Each built-in preset is
 * a row of overrides on a shared table of base values. build_preset_text merges a row into that
 * table and writes the result in the key order and separator style chosen by the row's flags, and
 * default_brush_presets builds the whole list once, on its first call.
 */
#include "paint/brush_preset.h"

#include <algorithm>
#include <map>

#include <QDebug>

#include "base/strings.h"
#include "paint/app_services.h"

QString to_qstring_local8bit(const std::string& text)
{
    // Passing the size keeps every byte of the value, including any NUL inside it, and decodes the
    // bytes with the local 8-bit codec.
    return QString::fromLocal8Bit(text.data(), qsizetype(text.size()));
}

// Stores one value according to the type the registry gives its id. Int and double ids both take
// the value as a double through brush_param_set_in_range, which clamps it to the id's range. A
// bool is true for any nonzero integer, so "2" gives true and "0" gives false.
void set_brush_param_from_text(c_brush_param& record, int id, const std::string& value)
{
    switch (brush_param_type(id)) {
    case bp_type_int:
    case bp_type_double: brush_param_set_in_range(record, id, zk::string_to_double(value)); break;
    case bp_type_bool: brush_param_set_bool(record, id, zk::string_to_int(value) != 0); break;
    case bp_type_string: brush_param_set_bounded_string(record, id, to_qstring_local8bit(value)); break;
    // An id with no registered type changes nothing in the record; only the id and the raw value
    // are logged.
    default:
        qDebug().noquote() << QStringLiteral("set_brush_param error:%1 %2").arg(id).arg(to_qstring_local8bit(value));
        break;
    }
}

// Four named keys fill the tip and texture texts. Any other key longer than three characters loses
// its first three characters, and the rest is read as an id, so "b.n24" gives 24, jitter. A key of
// three characters or fewer is ignored.
void apply_brush_preset_key(c_brush_param& record, const std::string& key, const std::string& value)
{
    if (key == "b.bitmap_file") {
        brush_param_set_bounded_string(record, bp_brush_bitmap, to_qstring_local8bit(value));
    } else if (key == "b.bitmap_folder") {
        brush_param_set_bounded_string(record, bp_brush_bitmap_dir, to_qstring_local8bit(value));
    } else if (key == "b.texture_file") {
        brush_param_set_bounded_string(record, bp_texture_bitmap, to_qstring_local8bit(value));
    } else if (key == "b.texture_folder") {
        brush_param_set_bounded_string(record, bp_texture_dir, to_qstring_local8bit(value));
    } else if (key == "b.n10") {
        // "b.n10" is a bit set, and both flags are always written: 3 turns pressure size and
        // pressure opacity on, 1 turns on size only, 2 turns on opacity only, and 0 turns both
        // off.
        const int n = zk::string_to_int(value);
        brush_param_set_bool(record, bp_prs_size, (n & 1) != 0);
        brush_param_set_bool(record, bp_prs_opacity, (n & 2) != 0);
    } else if (key.size() > 3) {
        set_brush_param_from_text(record, zk::string_to_int(key.substr(3)), value);
    }
}

void apply_brush_preset_line(c_brush_param& record, const std::string& line)
{
    // Empty lines and lines starting with '#' are skipped, and so is any line without '='.
    if (line.empty() || line[0] == '#')
        return;
    const size_t eq = line.find('=');
    if (eq == std::string::npos)
        return;
    // The line is split at the first '=', so a value may itself contain '='. Only the key goes
    // through zk::trim; the value is passed on as written.
    apply_brush_preset_key(record, zk::trim(line.substr(0, eq)), line.substr(eq + 1));
}

c_brush_param brush_preset_record(const std::string& text)
{
    // The record starts from its constructor's values, so any id the text does not name keeps
    // them. A later line for the same id overwrites an earlier one.
    c_brush_param record;
    std::string line;
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const char b = text[i];
        bool ended = false;
        // "\r\n" counts as a single terminator, as does a lone '\r', '\n' or '|'. For example,
        // "b.n1=5|b.n3=4\r\n" yields the two lines "b.n1=5" and "b.n3=4".
        if (b == '\r') {
            ++i;
            if (i < n && text[i] == '\n')
                ++i;
            ended = true;
        } else if (b == '\n' || b == '|') {
            ++i;
            ended = true;
        } else {
            // UTF-8: no byte of a multi-byte character equals a terminator.
            line.push_back(b);
            ++i;
        }
        // Consecutive terminators leave the line empty, and an empty line is not applied.
        if (ended && !line.empty()) {
            apply_brush_preset_line(record, line);
            line.clear();
        }
    }
    return record;
}

// The text is parsed into a fresh record, which is handed whole to app_apply_brush_param.
void apply_brush_preset(std::string text) { app_apply_brush_param(brush_preset_record(text)); }

// ---------------------------------------------------------------- built-in presets

namespace {

// Values every preset text starts from; a row overrides some of them.
const std::map<std::string, std::string>& base_values()
{
    // Holds every key a built preset writes except b.n8, b.n10 and the four file and folder keys,
    // which build_preset_text fills from the row's fields. The table is built on the first call
    // and shared by every row.
    static const std::map<std::string, std::string> v = {
        {"b.n1", "10"},
        {"b.n2", "256"},
        {"b.n3", "10"},
        {"b.n4", "0"},
        {"b.n5", "0"},
        {"b.n6", "0"},
        {"b.n11", "1"},
        {"b.n12", "1"},
        {"b.n13", "0"},
        {"b.n14", "256"},
        {"b.n15", "1"},
        {"b.n16", "3"},
        {"b.n17", "0"},
        {"b.n18", "0"},
        {"b.n21", "1"},
        {"b.n22", "1"},
        {"b.n23", "0"},
        {"b.n24", "0"},
        {"b.n25", "0"},
        {"b.n26", "100"},
        {"b.n27", "0"},
        {"b.n28", "0"},
        {"b.n29", "0"},
        {"b.n30", "1"},
        {"b.n31", "0"},
        {"b.n32", "0"},
        {"b.n33", "0"},
        {"b.n34", "0"},
        {"b.n35", "0"},
        {"b.n36", "1"},
        {"b.n37", "4"},
        {"b.n38", "140"},
        {"b.n39", "0"},
        {"b.n40", "0"},
        {"b.n41", "0"},
        {"b.n42", "0"},
        {"b.n43", "0"},
        {"b.n44", "1"},
        {"b.n45", "4"},
        {"b.n46", "0"},
        {"b.n48", "256"},
        {"b.n100", ""},
        {"b.n201", ""},
        {"b.n202", ""},
        {"b.n203", ""},
        {"b.n49", "0"},
        {"b.n50", "0"},
        {"b.n51", "256"},
        {"b.n204", "0 0 4096 0"},
        {"b.n205", "0 0 4096 0"},
    };
    return v;
}

// Key order of the older presets (1 to 5 and 37 to 39).
const char* const old_order_head[] = {
    "b.n2",  "b.n6",  "b.n4",  "b.n13", "b.n5",  "b.n14", "b.n18", "b.n17", "b.n16", "b.n12", "b.n3",  "b.n21",
    "b.n22", "b.n23", "b.n24", "b.n25", "b.n31", "b.n28", "b.n26", "b.n27", "b.n29", "b.n30", "b.n33", "b.n32",
    "b.n34", "b.n35", "b.n36", "b.n37", "b.n38", "b.n39", "b.n40", "b.n41", "b.n42", "b.n43",
};
// These keys are added in both the older and the sorted order unless a row has pf_no_extra.
const char* const old_order_extra[] = {"b.n44", "b.n45", "b.n46", "b.n48", "b.n201", "b.n202", "b.n203"};
const char* const old_order_tail[] = {
    "b.n100",           "b.n1", "b.n8", "b.n10", "b.n11", "b.n15", "b.bitmap_file", "b.bitmap_folder", "b.texture_file",
    "b.texture_folder",
};
// Holds the same 44 keys as old_order_head and old_order_tail together. Only their listed order
// differs, and that order is discarded because the list is sorted.
const char* const common_keys[] = {
    "b.n1",           "b.n2",
    "b.n3",           "b.n4",
    "b.n5",           "b.n6",
    "b.n8",           "b.n10",
    "b.n11",          "b.n12",
    "b.n13",          "b.n14",
    "b.n15",          "b.n16",
    "b.n17",          "b.n18",
    "b.n21",          "b.n22",
    "b.n23",          "b.n24",
    "b.n25",          "b.n26",
    "b.n27",          "b.n28",
    "b.n29",          "b.n30",
    "b.n31",          "b.n32",
    "b.n33",          "b.n34",
    "b.n35",          "b.n36",
    "b.n37",          "b.n38",
    "b.n39",          "b.n40",
    "b.n41",          "b.n42",
    "b.n43",          "b.n100",
    "b.bitmap_file",  "b.bitmap_folder",
    "b.texture_file", "b.texture_folder",
};
const char* const mix_keys[] = {"b.n49", "b.n50", "b.n51", "b.n204", "b.n205"};

enum preset_flags {
    pf_old_order = 1,    // keys in the older order
    pf_no_extra = 2,     // without 44, 45, 46, 48 and 201 to 203
    pf_mix = 4,          // with 49 to 51, 204 and 205
    pf_unterminated = 8, // the last line has no "|"
};

// One built-in preset. The code field becomes the preset's code and may be empty. The tip,
// tip_folder, texture and blend texts are copied unchanged into the preset text.
struct preset_row {
    const char* code;
    const char* tip;
    const char* tip_folder;
    const char* texture;
    const char* blend;
    // Written as "b.n10", the pressure bit set read by apply_brush_preset_key.
    int n10;
    int flags;
    const char* values; // "b.nX=v|b.nY=w|..." overriding the base values
};

// Each row's values replace base values of the same key; all other keys keep the base values. The
// last three rows have an empty code.
const preset_row preset_rows[] = {
    {"9_465", "円2", "", "", "通常", 3, pf_old_order | pf_no_extra | pf_unterminated,
     "b.n2=33|b.n4=74|b.n13=175|b.n5=21|b.n14=131|b.n18=52|b.n16=1|b.n3=2|b.n24=33.7014346243602|"
     "b.n37=1|b.n38=0|b.n39=1|b.n41=1|b.n42=1|b.n1=3.74143657105459|"},
    {"9_466", "円2", "", "", "通常", 1, pf_old_order | pf_no_extra | pf_unterminated,
     "b.n1=24.5|b.n2=64|b.n3=8|b.n4=120|b.n13=200|b.n5=40|b.n14=180|b.n16=2|"},
    {"9_478", "円2", "", "", "境界", 2, pf_old_order | pf_no_extra,
     "b.n1=30|b.n2=90|b.n3=6|b.n4=60|b.n13=90|b.n5=30|b.n38=120|b.n37=5|"},
    {"9_512", "円3", "", "", "通常", 3, pf_old_order | pf_no_extra, "b.n1=60|b.n2=24|b.n3=6|b.n16=2|"},
    {"10_916", "円2", "", "", "通常", 1, pf_old_order | pf_unterminated,
     "b.n1=12|b.n2=180|b.n3=5|b.n4=30|b.n13=60|b.n5=60|b.n14=220|"},
    {"11_214", "円", "", "", "通常", 1, 0, "b.n1=4|b.n3=4|"},
    {"11_805", "円2", "", "basic_paper512", "境界", 3, 0,
     "b.n1=28|b.n2=110|b.n3=7|b.n6=180|b.n38=100|b.n4=40|b.n13=80|b.n5=50|"},
    {"11_990", "kaiten", "", "basic_paper", "通常", 1, 0, "b.n1=36|b.n2=200|b.n3=5|b.n6=120|b.n25=1|b.n31=90|"},
    {"12_126", "円3", "", "", "通常", 1, 0, "b.n1=80|b.n2=16|b.n3=8|"},
    {"12_132", "円2", "", "", "通常", 1, 0, "b.n1=18|b.n2=128|b.n3=6|b.n4=90|b.n13=120|b.n5=80|"},
    {"12_146", "円", "", "", "通常", 2, 0, "b.n1=8|b.n3=3|b.n28=100|"},
    {"12_150", "円", "", "", "通常", 1, 0,
     "b.n1=40|b.n11=0|b.n29=100|b.n3=6.06758295035693|b.n30=0|b.n5=256|"
     "b.n201=0 0 1856 563 3392 2662 4096 4096|b.n202=0 0 1984 1945 4096 4096|b.n203=0 0 3104 2304 4096 4096|"},
    {"12_156", "円3", "", "", "通常", 2, 0, "b.n1=50|b.n2=40|"},
    {"12_157", "円", "", "", "通常", 1, 0, "b.n1=2|b.n3=3|b.n11=0|"},
    {"12_164", "円3", "", "", "境界", 3, 0, "b.n1=40|b.n2=60|b.n3=8|b.n38=160|b.n37=6|"},
    {"12_173", "円", "", "", "beta", 0, 0, "b.n3=4|b.n11=0|"},
    {"12_174", "円", "", "", "通常", 2, 0, "b.n1=6|b.n2=200|b.n3=4|b.n18=60|"},
    {"12_176", "円3", "", "", "通常", 2, 0, "b.n1=30|b.n2=48|b.n3=8|b.n18=120|"},
    {"12_187a", "円", "", "", "通常", 3, 0, "b.n1=14|b.n2=160|b.n3=5|b.n4=150|b.n13=220|b.n5=30|b.n14=200|"},
    {"12_187b", "円", "", "", "スクリーン", 0, 0, "b.n1=40|b.n2=48|b.n3=8|"},
    {"12_208", "BARK1", "自然", "test", "通常", 2, 0,
     "b.n1=60|b.n13=42|b.n14=0|b.n15=2|b.n16=2|b.n2=135|b.n3=5.55718889095871|b.n4=42|b.n5=2|"},
    {"12_212", "楕円2", "", "basic_paper512", "通常", 3, 0, "b.n1=26|b.n2=150|b.n3=6|b.n6=200|b.n25=1|b.n31=30|"},
    {"12_215a", "円2", "", "test", "通常", 3, 0,
     "b.n1=22|b.n2=140|b.n3=6|b.n6=90|b.n201=0 0 2048 1228 4096 4096|b.n202=0 0 2048 1024 4096 4096|"},
    {"12_215b", "円2", "", "test", "通常", 3, 0,
     "b.n1=44|b.n2=100|b.n3=7|b.n6=160|b.n21=0|b.n201=0 0 1365 400 4096 4096|"},
    {"12_216", "LEAF1", "自然", "", "乗算", 1, 0,
     "b.n1=50|b.n2=230|b.n3=90|b.n24=20|b.n26=40|b.n25=1|b.n27=60|b.n201=0 0 2048 2800 4096 4096|"},
    {"12_222", "LEAF1", "自然", "", "乗算", 1, 0, "b.n1=80|b.n2=200|b.n3=120|b.n24=30|b.n26=30|b.n25=1|b.n27=180|"},
    {"12_225", "楕円2", "", "test", "乗算", 3, 0, "b.n1=30|b.n2=120|b.n3=6|b.n6=128|b.n25=2|"},
    {"12_239a", "円", "", "", "通常", 3, 0, "b.n1=5|b.n3=4|b.n16=5|"},
    {"12_239b", "円", "", "", "通常", 3, 0, "b.n1=9|b.n3=4|b.n16=7|b.n28=20|"},
    {"12_240", "円", "", "", "通常", 3, 0, "b.n1=16|b.n2=220|b.n3=5|b.n4=40|b.n13=100|b.n5=120|"},
    {"12_241", "円", "", "", "通常", 3, 0,
     "b.n1=12|b.n3=4|b.n201=0 0 2048 800 4096 4096|b.n202=0 0 1024 2048 4096 4096|"},
    {"12_242", "円3", "", "", "通常", 3, 0, "b.n1=70|b.n2=32|b.n3=10|b.n29=10|"},
    {"12_243", "円", "", "", "通常", 3, 0, "b.n1=3|b.n3=3|"},
    {"12_249a", "円", "", "", "通常", 1, 0, "b.n1=20|b.n2=180|b.n3=6|b.n35=8|"},
    {"12_255", "円2", "", "", "通常", 3, 0,
     "b.n1=32|b.n2=90|b.n3=8|b.n4=100|b.n13=160|b.n5=60|b.n202=0 0 3000 1500 4096 4096|"
     "b.n203=0 0 2048 3000 4096 4096|"},
    {"12_266", "円3", "", "", "なし", 2, 0, "b.n1=40|b.n2=60|b.n3=8|b.n18=200|"},
    {"12_375", "楕円2", "", "test", "乗算", 3, pf_old_order, "b.n1=34|b.n2=110|b.n3=7|b.n6=100|b.n25=1|b.n31=45|"},
    {"12_403", "velto１", "", "", "乗算", 3, pf_old_order,
     "b.n1=40|b.n2=140|b.n3=12|b.n25=1|b.n27=90|b.n201=0 0 2048 1500 4096 4096|b.n202=0 0 2048 2600 4096 4096|"},
    {"12_406", "円3", "", "", "スクリーン", 2, pf_old_order, "b.n1=60|b.n2=40|b.n3=9|b.n202=0 0 2048 700 4096 4096|"},
    {"12_419a", "円", "", "", "境界", 0, 0, "b.n1=24|b.n2=130|b.n3=5|b.n38=200|b.n37=3|"},
    {"12_419b", "槍", "", "", "通常", 2, 0, "b.n1=14|b.n3=3|b.n25=1|"},
    {"12_420", "velto１", "", "フェルト", "通常", 3, 0, "b.n1=36|b.n2=150|b.n3=10|b.n6=200|b.n25=1|b.n27=120|"},
    {"12_432a", "円", "", "", "スクリーン", 3, 0, "b.n1=20|b.n2=80|b.n3=6|b.n202=0 0 2048 900 4096 4096|"},
    {"12_432b", "円", "", "", "境界", 0, 0,
     "b.n1=30|b.n2=120|b.n3=6|b.n38=180|b.n37=6|b.n43=1|b.n201=0 0 2048 2048 4096 4096|"},
    {"12_433", "円", "", "", "境界", 0, 0, "b.n1=50|b.n2=100|b.n3=6|b.n38=90|b.n37=8|"},
    {"12_441", "円3", "", "", "境界", 1, 0, "b.n1=45|b.n2=70|b.n3=8|b.n38=150|"},
    {"12_512a", "槍", "", "", "通常", 2, 0, "b.n1=20|b.n3=3|b.n25=1|"},
    {"12_512b", "槍", "", "", "通常", 2, 0, "b.n1=30|b.n2=200|b.n3=3|b.n25=2|b.n31=90|"},
    {"12_571", "円", "", "", "通常", 3, 0, "b.n1=7|b.n3=4|b.n42=1|"},
    {"12_572", "円", "", "", "通常", 2, 0, "b.n1=11|b.n2=230|b.n3=5|b.n24=12|b.n39=1|"},
    {"12_637", "槍", "", "", "通常", 0, 0, "b.n1=16|b.n3=3|b.n25=1|b.n11=0|"},
    {"12_693", "ペケ削り_小", "", "", "通常", 3, 0, "b.n1=20|b.n2=200|b.n3=40|b.n25=1|b.n27=360|b.n26=50|"},
    {"12_725", "円2", "", "迷彩柄", "通常", 1, 0,
     "b.n1=17.705201976133|b.n3=7.84296488859257|b.n5=256|b.n6=127|b.n16=2|b.n30=0|b.n33=1|b.n36=0|b.n37=1|"
     "b.n38=0|b.n39=1|b.n40=1|b.n41=1|b.n42=1|b.n46=1|b.n203=0 0 4096 4096|"},
    {"", "円", "", "basicpaper", "境界", 1, pf_mix | pf_unterminated,
     "b.n1=50|b.n2=60|b.n3=9|b.n6=200|b.n21=0|b.n38=60|b.n4=60|b.n13=120|b.n5=20|b.n49=128|b.n50=160|"
     "b.n51=200|b.n202=0 0 2048 1200 4096 4096|b.n205=0 2048 2048 512 4096 0|"},
    {"", "円", "", "basicpaper", "境界", 1, pf_mix | pf_unterminated,
     "b.n1=80|b.n2=40|b.n3=10|b.n6=150|b.n21=0|b.n38=40|b.n4=80|b.n13=150|b.n49=100|b.n50=220|b.n51=256|"
     "b.n203=0 0 2048 2048 4096 4096|b.n205=0 3000 2048 900 4096 0|"},
    {"", "円", "", "basicpaper", "通常", 3, pf_mix | pf_unterminated,
     "b.n1=99.9185331008504|b.n15=2|b.n18=170|b.n2=11|b.n202=0 0 1984 563 3072 1126 3584 1843 4096 4096|"
     "b.n205=0 2355 1344 1484 1568 921 2048 614 4096 0|b.n21=0|b.n3=9.91449165426868|b.n36=0|b.n38=29|b.n4=48|"
     "b.n41=1|b.n42=1|b.n44=10|b.n45=2|b.n49=152|b.n5=28|b.n50=200|b.n6=256|"},
};

std::string build_preset_text(const preset_row& row)
{
    // Each row starts from its own copy of the base table, so one row's overrides never reach
    // another row.
    std::map<std::string, std::string> values = base_values();
    const std::string overrides = row.values;
    size_t start = 0;
    // Items are split at '|'. After a trailing '|', start moves past the end, so the loop stops
    // without producing an empty item.
    while (start < overrides.size()) {
        size_t end = overrides.find('|', start);
        if (end == std::string::npos)
            end = overrides.size();
        const std::string item = overrides.substr(start, end - start);
        const size_t eq = item.find('=');
        // An item without '=' is skipped. For an item such as "b.n201=0 0 2048 800 4096 4096",
        // everything after the first '=' becomes the value.
        if (eq != std::string::npos)
            values[item.substr(0, eq)] = item.substr(eq + 1);
        start = end + 1;
    }
    // These six keys are always taken from the row's fields, even when an item in the values
    // string names the same key. The texture folder is always empty.
    values["b.n8"] = row.blend;
    values["b.n10"] = std::to_string(row.n10);
    values["b.bitmap_file"] = row.tip;
    values["b.bitmap_folder"] = row.tip_folder;
    values["b.texture_file"] = row.texture;
    values["b.texture_folder"] = "";

    // Only keys in the chosen list are written. An override outside it is dropped, for example a
    // b.n201 item on a pf_no_extra row.
    std::vector<std::string> keys;
    // With pf_old_order, the keys keep the listed older order, and pf_mix is not looked at, so mix
    // keys are never added.
    if (row.flags & pf_old_order) {
        keys.assign(std::begin(old_order_head), std::end(old_order_head));
        if (!(row.flags & pf_no_extra))
            keys.insert(keys.end(), std::begin(old_order_extra), std::end(old_order_extra));
        keys.insert(keys.end(), std::begin(old_order_tail), std::end(old_order_tail));
    } else {
        keys.assign(std::begin(common_keys), std::end(common_keys));
        if (!(row.flags & pf_no_extra))
            keys.insert(keys.end(), std::begin(old_order_extra), std::end(old_order_extra));
        if (row.flags & pf_mix)
            keys.insert(keys.end(), std::begin(mix_keys), std::end(mix_keys));
        // The keys are sorted as strings, not as numbers. The result runs b.bitmap_file,
        // b.bitmap_folder, b.n1, b.n10, b.n100, b.n11, ..., b.n2, b.n201, ..., b.n21, and ends
        // with b.texture_file and b.texture_folder.
        std::sort(keys.begin(), keys.end());
    }
    std::string text;
    for (size_t i = 0; i < keys.size(); ++i) {
        // Every listed key already has an entry, either from the base table or from the six keys
        // set above, so the lookup finds a value for each key.
        text += keys[i] + "=" + values[keys[i]];
        // A '|' follows each pair except the last one when pf_unterminated is set. Keys a and b
        // give "a=1|b=2" instead of "a=1|b=2|".
        if (i + 1 < keys.size() || !(row.flags & pf_unterminated))
            text += "|";
    }
    return text;
}

} // namespace

const std::vector<brush_preset>& default_brush_presets()
{
    // The list is built once, by a static initialiser, on the first call. Its presets follow the
    // order of preset_rows, and each text is produced by build_preset_text.
    static const std::vector<brush_preset> presets = [] {
        std::vector<brush_preset> v;
        for (const preset_row& row : preset_rows)
            v.push_back({row.code, build_preset_text(row)});
        return v;
    }();
    return presets;
}
