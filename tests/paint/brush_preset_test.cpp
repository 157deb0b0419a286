/*
 * Tests how preset text is parsed into a c_brush_param and the built-in table of 56 presets.
 * brush_preset_record splits the text into lines at '|', CR or LF. It skips comments and lines
 * without '=', ignores the key's first three bytes, and maps the rest to a parameter id. It then
 * writes the value clamped to that id's range. Ids outside the registry log a debug line through
 * Qt's message handler, which a scoped object captures here. The last two tests check
 * default_brush_presets() against texts written out in full and against a table of tip, texture,
 * blend mode and pressure bits for each preset.
 */
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <set>

#include "paint/brush_preset.h"

namespace {

// Shared by the handler and the tests, which read it after parsing.
QStringList g_debug_lines;

// Keeps only the message text; type and context are ignored.
void capture(QtMsgType, const QMessageLogContext&, const QString& msg) { g_debug_lines << msg; }

// Clears earlier lines and installs the capture on construction. The destructor restores the
// previous handler, so the capture covers exactly the scope of one object.
struct debug_capture {
    QtMessageHandler old;
    debug_capture()
    {
        g_debug_lines.clear();
        old = qInstallMessageHandler(capture);
    }
    ~debug_capture() { qInstallMessageHandler(old); }
};

// Reference record for values a parse must leave alone; its size 5 and opacity 32 are the defaults
// the rows below fall back to.
const c_brush_param k_defaults;

} // namespace

TEST(BrushPreset, TextGrammar)
{
    struct row {
        const char* text;
        float size;
        uint16_t opacity;
    };
    // Each row lists the expected size and opacity. A number with a fraction is truncated into an
    // integer field (200.9 gives 200). A value that is not a number counts as 0 and is then raised
    // into range, which is why size becomes 0.5 and opacity 0. A value holding a second "=" is not
    // a number either. The empty text changes nothing.
    const row rows[] = {
        {"b.n1=12|b.n2=100", 12, 32}, // the last line has no terminator
        {"b.n1=12|b.n2=100|", 12, 100},
        {"b.n1=12\r\n\r\nb.n2=100\n", 12, 100}, // CR LF and an empty line
        {"b.n1=12\rb.n2=100\r", 12, 100},
        {"#b.n1=12|", 5, 32},   // a comment
        {" b.n1 =12|", 12, 32}, // the key is trimmed
        {"x.y1=12|", 12, 32},   // the first three bytes are not read
        {"b.n2=200.9|", 5, 200},
        {"b.n2=abc|b.n1=|", 0.5, 0}, // not numbers: 0, then into the range
        {"b.n1|b.n|b=1|=|", 5, 32},  // no "=", short keys
        {"b.n1=7=8|", 0.5, 32},      // the value holds an "=": not a number
        {"", 5, 32},
    };
    for (const row& r : rows) {
        // Each row is parsed into a fresh record, so one row cannot carry values into the next.
        const c_brush_param p = brush_preset_record(r.text);
        EXPECT_EQ(p.size, r.size) << r.text;
        EXPECT_EQ(p.opacity, r.opacity) << r.text;
    }
}

TEST(BrushPreset, KeysByType)
{
    // Id 10 is a bit field: bit 1 turns on size pressure and bit 2 opacity pressure, so 2 sets
    // only opacity and 3 sets both.
    EXPECT_FALSE(brush_preset_record("b.n10=2|").flags[bf_prs_size]);
    EXPECT_TRUE(brush_preset_record("b.n10=2|").flags[bf_prs_opacity]);
    EXPECT_TRUE(brush_preset_record("b.n10=3|").flags[bf_prs_size]);
    EXPECT_TRUE(brush_preset_record("b.n10=3|").flags[bf_prs_opacity]);
    // A bool key is read as a number, nonzero meaning true. "true" is not a number and 0.5
    // truncates to 0, so only 2 turns anti-aliasing on.
    EXPECT_FALSE(brush_preset_record("b.n11=true|").anti_alias);
    EXPECT_FALSE(brush_preset_record("b.n11=0.5|").anti_alias);
    EXPECT_TRUE(brush_preset_record("b.n11=2|").anti_alias);
    EXPECT_EQ(brush_preset_record("b.n8=乗算|").blend_mode, QStringLiteral("乗算"));
    // An empty string value is stored as empty and does not restore the default blend mode.
    EXPECT_EQ(brush_preset_record("b.n8=|").blend_mode, QString());
    // Tip and texture keys are named words rather than "n" numbers; b.n15=2.5 truncates to mix
    // mode 2.
    const c_brush_param p = brush_preset_record("b.bitmap_file=BARK1|b.bitmap_folder=自然|b.texture_file=迷彩柄|"
                                                "b.texture_folder=/|b.n15=2.5|");
    EXPECT_EQ(p.brush_bitmap, QStringLiteral("BARK1"));
    EXPECT_EQ(p.brush_bitmap_dir, QStringLiteral("自然"));
    EXPECT_EQ(p.texture_bitmap, QStringLiteral("迷彩柄"));
    EXPECT_EQ(p.texture_dir, QStringLiteral("/"));
    EXPECT_EQ(p.mix_mode, 2);
}

// Numbers are clamped to their id's range as they are read, before an integer or a
// 16-bit field could wrap them; a NaN takes the default and texts are cut.
TEST(BrushPreset, ValuesAreClampedAsTheyAreRead)
{
    struct row {
        const char* text;
        int id;
        double expected;
    };
    // Each row parses one key and reads it back by id. The range is applied to the double before
    // it is stored, so −1 gives opacity 0 rather than 65535, and 65537 gives 256 rather than 1.
    // Size runs from 0.5 to max_brush_size, and 1e400 overflows a double, so it counts as 0 and
    // becomes 0.5. NaN keeps the default 5, rotation is capped at 360 and spacing 0 is raised to
    // 0.7.
    const row rows[] = {
        {"b.n1=-2147483648|", bp_size, 0.5},
        {"b.n1=2147483647|", bp_size, max_brush_size},
        {"b.n1=inf|", bp_size, max_brush_size},
        {"b.n1=1e400|", bp_size, 0.5}, // beyond a double: not a number, 0
        {"b.n1=nan|", bp_size, 5},
        {"b.n2=-1|", bp_opacity, 0},      // not 65535
        {"b.n2=65537|", bp_opacity, 256}, // not 1
        {"b.n15=-2147483648|", bp_mix_mode, 0},
        {"b.n16=2147483647|", bp_correct, 10},
        {"b.n24=-1e300|", bp_jitter, 0},
        {"b.n31=720|", bp_rot, 360},
        {"b.n3=0|", bp_spacing, 0.7},
    };
    for (const row& r : rows)
        EXPECT_FLOAT_EQ(brush_param_get_double(brush_preset_record(r.text), r.id, -1), r.expected) << r.text;
    // Both the tip name and the blend mode are cut to brush_param_max_text.
    const std::string long_name(3000, 'a');
    const c_brush_param p = brush_preset_record("b.bitmap_file=" + long_name + "|b.n8=" + long_name + "|");
    EXPECT_EQ(p.brush_bitmap.size(), brush_param_max_text);
    EXPECT_EQ(p.blend_mode.size(), brush_param_max_text);
}

TEST(BrushPreset, UnregisteredIdsWriteADebugLineAndChangeNothing)
{
    debug_capture cap;
    // Ids 17 and 100 are outside the registry; each logs one line and is otherwise ignored.
    const c_brush_param p = brush_preset_record("b.n17=0|b.n100=|");
    ASSERT_EQ(g_debug_lines.size(), 2);
    EXPECT_EQ(g_debug_lines[0], QStringLiteral("set_brush_param error:17 0"));
    // The line is "set_brush_param error:" with the id, a space and the raw value; an empty value
    // leaves a trailing space.
    EXPECT_EQ(g_debug_lines[1], QStringLiteral("set_brush_param error:100 "));
    EXPECT_EQ(p.size, k_defaults.size);
}

TEST(BrushPreset, EveryFullTextAsGiven)
{
    // Every preset whose whole text is written down, by its number (1 to 56).
    struct row {
        int number;
        const char* text;
    };
    const row rows[] = {
        {1, "b.n2=33|b.n6=0|b.n4=74|b.n13=175|b.n5=21|b.n14=131|b.n18=52|b.n17=0|b.n16=1|b.n12=1|b.n3=2|b.n21=1|"
            "b.n22=1|b.n23=0|b.n24=33.7014346243602|b.n25=0|b.n31=0|b.n28=0|b.n26=100|b.n27=0|b.n29=0|b.n30=1|"
            "b.n33=0|b.n32=0|b.n34=0|b.n35=0|b.n36=1|b.n37=1|b.n38=0|b.n39=1|b.n40=0|b.n41=1|b.n42=1|b.n43=0|"
            "b.n100=|b.n1=3.74143657105459|b.n8=通常|b.n10=3|b.n11=1|b.n15=1|b.bitmap_file=円2|"
            "b.bitmap_folder=|b.texture_file=|b.texture_folder="},
        {12, "b.bitmap_file=円|b.bitmap_folder=|b.n1=40|b.n10=1|b.n100=|b.n11=0|b.n12=1|b.n13=0|b.n14=256|b.n15=1|"
             "b.n16=3|b.n17=0|b.n18=0|b.n2=256|b.n201=0 0 1856 563 3392 2662 4096 4096|"
             "b.n202=0 0 1984 1945 4096 4096|b.n203=0 0 3104 2304 4096 4096|b.n21=1|b.n22=1|b.n23=0|b.n24=0|"
             "b.n25=0|b.n26=100|b.n27=0|b.n28=0|b.n29=100|b.n3=6.06758295035693|b.n30=0|b.n31=0|b.n32=0|b.n33=0|"
             "b.n34=0|b.n35=0|b.n36=1|b.n37=4|b.n38=140|b.n39=0|b.n4=0|b.n40=0|b.n41=0|b.n42=0|b.n43=0|b.n44=1|"
             "b.n45=4|b.n46=0|b.n48=256|b.n5=256|b.n6=0|b.n8=通常|b.texture_file=|b.texture_folder=|"},
        {21, "b.bitmap_file=BARK1|b.bitmap_folder=自然|b.n1=60|b.n10=2|b.n100=|b.n11=1|b.n12=1|b.n13=42|b.n14=0|"
             "b.n15=2|b.n16=2|b.n17=0|b.n18=0|b.n2=135|b.n201=|b.n202=|b.n203=|b.n21=1|b.n22=1|b.n23=0|b.n24=0|"
             "b.n25=0|b.n26=100|b.n27=0|b.n28=0|b.n29=0|b.n3=5.55718889095871|b.n30=1|b.n31=0|b.n32=0|b.n33=0|"
             "b.n34=0|b.n35=0|b.n36=1|b.n37=4|b.n38=140|b.n39=0|b.n4=42|b.n40=0|b.n41=0|b.n42=0|b.n43=0|b.n44=1|"
             "b.n45=4|b.n46=0|b.n48=256|b.n5=2|b.n6=0|b.n8=通常|b.texture_file=test|b.texture_folder=|"},
        // The sample list's last row, "迷彩 12_725 @@迷彩柄".
        {53, "b.bitmap_file=円2|b.bitmap_folder=|b.n1=17.705201976133|b.n10=1|b.n100=|b.n11=1|b.n12=1|b.n13=0|"
             "b.n14=256|b.n15=1|b.n16=2|b.n17=0|b.n18=0|b.n2=256|b.n201=|b.n202=|b.n203=0 0 4096 4096|b.n21=1|"
             "b.n22=1|b.n23=0|b.n24=0|b.n25=0|b.n26=100|b.n27=0|b.n28=0|b.n29=0|b.n3=7.84296488859257|b.n30=0|"
             "b.n31=0|b.n32=0|b.n33=1|b.n34=0|b.n35=0|b.n36=0|b.n37=1|b.n38=0|b.n39=1|b.n4=0|b.n40=1|b.n41=1|"
             "b.n42=1|b.n43=0|b.n44=1|b.n45=4|b.n46=1|b.n48=256|b.n5=256|b.n6=127|b.n8=通常|"
             "b.texture_file=迷彩柄|b.texture_folder=|"},
        {56, "b.bitmap_file=円|b.bitmap_folder=|b.n1=99.9185331008504|b.n10=3|b.n100=|b.n11=1|b.n12=1|b.n13=0|"
             "b.n14=256|b.n15=2|b.n16=3|b.n17=0|b.n18=170|b.n2=11|b.n201=|"
             "b.n202=0 0 1984 563 3072 1126 3584 1843 4096 4096|b.n203=|b.n204=0 0 4096 0|"
             "b.n205=0 2355 1344 1484 1568 921 2048 614 4096 0|b.n21=0|b.n22=1|b.n23=0|b.n24=0|b.n25=0|b.n26=100|"
             "b.n27=0|b.n28=0|b.n29=0|b.n3=9.91449165426868|b.n30=1|b.n31=0|b.n32=0|b.n33=0|b.n34=0|b.n35=0|"
             "b.n36=0|b.n37=4|b.n38=29|b.n39=0|b.n4=48|b.n40=0|b.n41=1|b.n42=1|b.n43=0|b.n44=10|b.n45=2|b.n46=0|"
             "b.n48=256|b.n49=152|b.n5=28|b.n50=200|b.n51=256|b.n6=256|b.n8=通常|b.texture_file=basicpaper|"
             "b.texture_folder="},
    };
    // Preset numbers count from 1 and the table from 0, so number n is entry n − 1. Each text must
    // match the written one byte for byte.
    const auto& presets = default_brush_presets();
    ASSERT_EQ(presets.size(), 56u);
    for (const row& r : rows)
        EXPECT_EQ(presets[size_t(r.number - 1)].text, r.text) << "preset " << r.number;
}

TEST(BrushPreset, AllFiftySixParseToTheirTable)
{
    struct row {
        const char* code;
        const char* tip;
        const char* texture;
        const char* blend;
        int n10;
    };
    // tip given as folder/file where the folder is not empty
    const row table[56] = {
        {"9_465", "円2", "", "通常", 3},
        {"9_466", "円2", "", "通常", 1},
        {"9_478", "円2", "", "境界", 2},
        {"9_512", "円3", "", "通常", 3},
        {"10_916", "円2", "", "通常", 1},
        {"11_214", "円", "", "通常", 1},
        {"11_805", "円2", "basic_paper512", "境界", 3},
        {"11_990", "kaiten", "basic_paper", "通常", 1},
        {"12_126", "円3", "", "通常", 1},
        {"12_132", "円2", "", "通常", 1},
        {"12_146", "円", "", "通常", 2},
        {"12_150", "円", "", "通常", 1},
        {"12_156", "円3", "", "通常", 2},
        {"12_157", "円", "", "通常", 1},
        {"12_164", "円3", "", "境界", 3},
        {"12_173", "円", "", "beta", 0},
        {"12_174", "円", "", "通常", 2},
        {"12_176", "円3", "", "通常", 2},
        {"12_187a", "円", "", "通常", 3},
        {"12_187b", "円", "", "スクリーン", 0},
        {"12_208", "自然/BARK1", "test", "通常", 2},
        {"12_212", "楕円2", "basic_paper512", "通常", 3},
        {"12_215a", "円2", "test", "通常", 3},
        {"12_215b", "円2", "test", "通常", 3},
        {"12_216", "自然/LEAF1", "", "乗算", 1},
        {"12_222", "自然/LEAF1", "", "乗算", 1},
        {"12_225", "楕円2", "test", "乗算", 3},
        {"12_239a", "円", "", "通常", 3},
        {"12_239b", "円", "", "通常", 3},
        {"12_240", "円", "", "通常", 3},
        {"12_241", "円", "", "通常", 3},
        {"12_242", "円3", "", "通常", 3},
        {"12_243", "円", "", "通常", 3},
        {"12_249a", "円", "", "通常", 1},
        {"12_255", "円2", "", "通常", 3},
        {"12_266", "円3", "", "なし", 2},
        {"12_375", "楕円2", "test", "乗算", 3},
        {"12_403", "velto１", "", "乗算", 3},
        {"12_406", "円3", "", "スクリーン", 2},
        {"12_419a", "円", "", "境界", 0},
        {"12_419b", "槍", "", "通常", 2},
        {"12_420", "velto１", "フェルト", "通常", 3},
        {"12_432a", "円", "", "スクリーン", 3},
        {"12_432b", "円", "", "境界", 0},
        {"12_433", "円", "", "境界", 0},
        {"12_441", "円3", "", "境界", 1},
        {"12_512a", "槍", "", "通常", 2},
        {"12_512b", "槍", "", "通常", 2},
        {"12_571", "円", "", "通常", 3},
        {"12_572", "円", "", "通常", 2},
        {"12_637", "槍", "", "通常", 0},
        {"12_693", "ペケ削り_小", "", "通常", 3},
        {"12_725", "円2", "迷彩柄", "通常", 1},
        {"", "円", "basicpaper", "境界", 1},
        {"", "円", "basicpaper", "境界", 1},
        {"", "円", "basicpaper", "通常", 3},
    };
    // Per-preset checks below all parse the stored text and compare it with table row i.
    const auto& presets = default_brush_presets();
    ASSERT_EQ(presets.size(), 56u);
    // Preset numbers (counting from 1) whose pressure curves differ from a default record's.
    const std::set<int> with_curves = {12, 23, 24, 25, 31, 35, 38, 39, 43, 44, 53, 54, 55, 56};
    for (int i = 0; i < 56; ++i) {
        const row& r = table[i];
        const std::string& text = presets[size_t(i)].text;
        // Adds the 1-based preset number to every failure message inside this loop.
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(presets[size_t(i)].code, r.code);
        const c_brush_param p = brush_preset_record(text);
        QString tip = p.brush_bitmap;
        // Builds "folder/file" only when the folder is not empty, the same form the table uses.
        if (!p.brush_bitmap_dir.isEmpty())
            tip = p.brush_bitmap_dir + QLatin1Char('/') + tip;
        EXPECT_EQ(tip, QString::fromUtf8(r.tip));
        EXPECT_EQ(p.texture_bitmap, QString::fromUtf8(r.texture));
        EXPECT_EQ(p.blend_mode, QString::fromUtf8(r.blend));
        // Id 10 bit 1 must match size pressure and bit 2 opacity pressure; e.g. 3 sets both and 0
        // neither.
        EXPECT_EQ(p.flags[bf_prs_size], (r.n10 & 1) != 0);
        EXPECT_EQ(p.flags[bf_prs_opacity], (r.n10 & 2) != 0);
        // No preset names a texture folder, so each texture is looked up by name alone.
        EXPECT_TRUE(p.texture_dir.isEmpty());
        bool curves = false;
        // A preset has curves if any one curve slot differs from the default record.
        for (int c = 0; c < bc_count; ++c)
            curves = curves || (p.prs_curve[c] != k_defaults.prs_curve[c]);
        EXPECT_EQ(curves, with_curves.count(i + 1) == 1);
        // Ends without "|" exactly for presets 1, 2, 5, 54, 55 and 56.
        const bool open_end = i == 0 || i == 1 || i == 4 || i >= 53;
        // Compares against the exact set of unterminated presets, and so checks that the last key
        // parses without a final "|".
        EXPECT_EQ(text.back() != '|', open_end);
        // The keys every preset sets, and the debug-only ones.
        for (const char* key :
             {"b.n1=", "b.n2=", "b.n3=", "b.n8=", "b.n11=", "b.n16=", "b.n18=", "b.n21=", "b.n24=", "b.n43=", "b.n17=",
              "b.n22=", "b.n23=", "b.n100=", "b.n10=", "b.bitmap_file=", "b.texture_folder="})
            EXPECT_NE(text.find(key), std::string::npos) << key;
        // b.n49 appears only in the last three presets (index 53 onward), and b.n46 in every
        // preset from number 5 on.
        EXPECT_EQ(text.find("b.n49=") != std::string::npos, i >= 53);
        EXPECT_EQ(text.find("b.n46=") != std::string::npos, i >= 4);
    }
}
