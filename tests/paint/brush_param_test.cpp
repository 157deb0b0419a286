/*
 * Tests the brush parameter record and its accessors keyed by parameter id. The registry in
 * c_brush_param_info maps each id to a type. Get and set by double, bool or string act only on ids
 * of the matching type; otherwise a get returns the caller's default and a set leaves the record
 * unchanged. Writes keep whatever the field's storage type can hold, while brush_param_sanitized
 * returns a separate copy with finite, in-range values. Display traits, access through a tool's
 * slot and language-dependent texts are checked alongside.
 */
#include "paint/brush_param.h"
#include "paint/pe_tool.h"
#include "base/ui_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(BrushParam, DefaultsOfNewRecord)
{
    c_brush_param p;
    // A fresh record's defaults, read through the id accessors with −1 as a default that would
    // show a miss.
    EXPECT_EQ(brush_param_get_double(p, 1, -1), 5);
    EXPECT_EQ(brush_param_get_double(p, 2, -1), 32);
    EXPECT_EQ(brush_param_get_double(p, 48, -1), 256);
    EXPECT_EQ(brush_param_get_double(p, 3, -1), 20);
    EXPECT_EQ(brush_param_get_string(p, 250, {}), QStringLiteral("円2"));
    // Ids 204 and 205 default to the two-point curve "0 0 4096 0", while 201 defaults to empty, so
    // the "x" default is not used.
    EXPECT_EQ(brush_param_get_string(p, 204, {}), QStringLiteral("0 0 4096 0"));
    EXPECT_EQ(brush_param_get_string(p, 205, {}), QStringLiteral("0 0 4096 0"));
    EXPECT_TRUE(brush_param_get_string(p, 201, QStringLiteral("x")).isEmpty());
    // Id 99 reads as a bool, matching its registry type of 1 below.
    EXPECT_TRUE(brush_param_get_bool(p, 99, false));
    EXPECT_TRUE(brush_param_get_bool(p, 11, false));
    EXPECT_FALSE(brush_param_get_bool(p, 33, true));
    EXPECT_TRUE(brush_param_get_bool(p, 12, false));
    // Spare flags start false; the copy test below relies on them staying out of copies.
    EXPECT_FALSE(p.flags[bf_spare0]);
    EXPECT_FALSE(p.flags[bf_spare9]);
}

TEST(BrushParam, WrongTypeOrUnknownIdGivesDefault)
{
    c_brush_param p;
    // Id 7 is unregistered and id 11 is a bool, so a double get returns the caller's default in
    // both cases.
    EXPECT_EQ(brush_param_get_double(p, 7, 3.5), 3.5);
    EXPECT_EQ(brush_param_get_double(p, 11, 2.0), 2.0);
    // Id 1 is numeric and id 2 is not a string, so bool and string gets return their defaults.
    EXPECT_TRUE(brush_param_get_bool(p, 1, true));
    EXPECT_EQ(brush_param_get_string(p, 2, QStringLiteral("d")), QStringLiteral("d"));
    c_brush_param q;
    // Each of these writes goes to an unregistered id or to one of another type, so q must still
    // equal a fresh record.
    brush_param_set_double(q, 7, 9);
    brush_param_set_double(q, 8, 9);
    brush_param_set_bool(q, 1, false);
    brush_param_set_string(q, 1, QStringLiteral("x"));
    EXPECT_EQ(q.size, 5.0f);
    // Id 8 is a string id (blend_mode), so the double write did not reach it.
    EXPECT_EQ(q.blend_mode, p.blend_mode);
}

TEST(BrushParam, WritesKeepWhatIsWritten)
{
    struct row {
        int id;
        double in;
        double out;
    };
    // Each row gives id, value written and value read back. Integer fields truncate toward zero
    // and keep the low 16 bits, e.g. 65537 reads back as 1 and −1 as 65535. Float fields round to
    // float precision.
    const row rows[] = {
        {2, 300.7, 300}, // no clamping
        {2, 65537, 1},   // low 16 bits
        {48, -1, 65535}, // low 16 bits of -1
        {15, -2.5, -2},  // truncation toward zero
        {1, 1000, 1000}, // no clamping of sizes either
        {3, 20.5224466226874, double(float(20.5224466226874))},
    };
    for (const row& r : rows) {
        c_brush_param p;
        brush_param_set_double(p, r.id, r.in);
        EXPECT_EQ(brush_param_get_double(p, r.id, 0), r.out) << r.id << " " << r.in;
    }
    c_brush_param p;
    brush_param_set_double(p, 3, 20.5224466226874);
    // Shows that the read-back value is the float-rounded one and not the double that was written.
    EXPECT_NE(brush_param_get_double(p, 3, 0), 20.5224466226874);
    // Integers beyond the int range saturate instead of being undefined.
    brush_param_set_double(p, 15, 1e30);
    // brush_get_int clamps to INT32_MAX, so 1e30 never reaches an undefined float-to-int
    // conversion.
    EXPECT_EQ(brush_get_int(p, 15, 0), INT32_MAX);
    brush_param_set_double(p, 15, std::numeric_limits<double>::quiet_NaN());
    // NaN gives 0, not the caller's default of 7.
    EXPECT_EQ(brush_get_int(p, 15, 7), 0);
    brush_param_set_double(p, 1, -7.9);
    // Conversion truncates toward zero: −7.9 gives −7.
    EXPECT_EQ(brush_get_int(p, 1, 0), -7);
}

TEST(BrushParam, Registry)
{
    // The registry holds 52 members in a fixed order, from id 1 (type 2) to id 205 (type 3). An
    // index past the end returns null.
    const c_brush_param_info& info = c_brush_param_info::instance();
    ASSERT_EQ(info.count(), 52);
    EXPECT_EQ(info.member(0)->id, 1);
    EXPECT_EQ(info.member(0)->type, 2);
    EXPECT_EQ(info.member(51)->id, 205);
    EXPECT_EQ(info.member(51)->type, 3);
    EXPECT_EQ(info.member(52), nullptr);
    // Type 4 is returned for every id outside the registry, including negative ones.
    for (int id : {7, 9, 10, 17, 19, 20, 22, 23, 46, 47, 100, -1})
        EXPECT_EQ(brush_param_type(id), 4) << id;
    EXPECT_EQ(brush_param_type(2), 0);
    EXPECT_EQ(brush_param_type(99), 1);
    EXPECT_EQ(brush_param_type(8), 3);
    EXPECT_EQ(info.find(100), nullptr);
}

// Every registered id gets a distinct double (7 + i), a toggled bool and its own number as text.
// Only the setter matching the id's type takes effect.
TEST(BrushParam, CopyMembersCopiesEveryIdButNotTheSpareFlags)
{
    c_brush_param src;
    const c_brush_param_info& info = c_brush_param_info::instance();
    for (int i = 0; i < info.count(); ++i) {
        int id = info.member(i)->id;
        brush_param_set_double(src, id, 7 + i);
        brush_param_set_bool(src, id, !brush_param_get_bool(src, id, false));
        brush_param_set_string(src, id, QString::number(id));
    }
    // Set only on the source, so the last check shows copy_members leaves spare flags out.
    src.flags[bf_spare0] = true;
    c_brush_param dst;
    brush_param_copy_members(dst, src);
    for (int i = 0; i < info.count(); ++i) {
        int id = info.member(i)->id;
        EXPECT_EQ(brush_param_get_double(dst, id, -1), brush_param_get_double(src, id, -1)) << id;
        EXPECT_EQ(brush_param_get_bool(dst, id, false), brush_param_get_bool(src, id, false)) << id;
        EXPECT_EQ(brush_param_get_string(dst, id, {}), brush_param_get_string(src, id, {})) << id;
    }
    EXPECT_FALSE(dst.flags[bf_spare0]);
}

TEST(BrushParam, Traits)
{
    EXPECT_EQ(brush_param_display_max(3), 200);
    EXPECT_EQ(brush_param_display_max(2), 100);
    EXPECT_EQ(brush_param_display_max(50), 1024);
    EXPECT_EQ(brush_param_range_max(1), 400);
    EXPECT_EQ(brush_param_range_max(38), 256);
    EXPECT_EQ(brush_param_range_min(2), 0);
    EXPECT_EQ(brush_param_range_min(37), 1.0);
    EXPECT_EQ(brush_param_display_name(251), QStringLiteral("???"));
    EXPECT_EQ(brush_param_display_name(7), QStringLiteral("???"));
    QString n = brush_param_display_name(36);
    // Either language is accepted here, because another test switches the shared language setting.
    EXPECT_TRUE(n == QStringLiteral("lattice snap") || n == QStringLiteral("格子 吸着"));
    EXPECT_EQ(brush_param_ui_color(2), rgb24(220, 180, 180));
    EXPECT_EQ(brush_param_ui_color(32), rgb24(240, 180, 120));
    EXPECT_EQ(brush_param_ui_color(7), rgb24(180, 180, 255));
    EXPECT_FALSE(brush_param_is_linear(31));
    EXPECT_TRUE(brush_param_is_linear(1));
}

// Writes out-of-range and non-finite values, then checks that only the sanitized copy is
// corrected.
TEST(BrushParam, SanitizedCopyIsFiniteAndInRange)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    c_brush_param p;
    brush_param_set_double(p, 1, inf);   // size
    brush_param_set_double(p, 3, 0);     // spacing 0 would stall
    brush_param_set_double(p, 2, 300);   // opacity beyond 256
    brush_param_set_double(p, 28, nan);  // min size
    brush_param_set_double(p, 16, -5);   // correct
    brush_param_set_double(p, 31, -1e9); // rot
    brush_param_set_string(p, 201, QString(5000, QChar('1')));
    c_brush_param s = brush_param_sanitized(p);
    // The record itself keeps what was written.
    EXPECT_TRUE(std::isinf(p.size));
    EXPECT_EQ(p.opacity, 300);
    // Infinity is clamped to 400, the range maximum of id 1. Spacing 0 is raised to about 0.7, NaN
    // becomes 0, −5 is raised to 1 and −1e9 becomes 0.
    EXPECT_EQ(s.size, 400.0f);
    EXPECT_GE(s.spacing, 0.7);
    EXPECT_LT(s.spacing, 0.71);
    EXPECT_EQ(s.opacity, 256);
    EXPECT_EQ(s.min_size, 0.0f);
    EXPECT_EQ(s.correct, 1);
    EXPECT_EQ(s.rot, 0.0f);
    // The 5000-character curve text is cut to brush_param_max_text.
    EXPECT_EQ(s.prs_curve[bc_size].size(), brush_param_max_text);
    const c_brush_param_info& info = c_brush_param_info::instance();
    for (int i = 0; i < info.count(); ++i) {
        int id = info.member(i)->id;
        // Only types 0 and 2 are numeric; bools, strings and unregistered ids have no range to
        // check.
        if (brush_param_type(id) > 2 || brush_param_type(id) == 1)
            continue;
        double v = brush_param_get_double(s, id, 0);
        EXPECT_TRUE(std::isfinite(v)) << id;
        EXPECT_GE(v, brush_param_range_min(id)) << id;
        EXPECT_LE(v, brush_param_range_max(id)) << id;
    }
    // A default record passes unchanged.
    c_brush_param d;
    // A default record is already in range, so sanitizing must change no value.
    c_brush_param ds = brush_param_sanitized(d);
    for (int i = 0; i < info.count(); ++i) {
        int id = info.member(i)->id;
        EXPECT_EQ(brush_param_get_double(ds, id, 0), brush_param_get_double(d, id, 0)) << id;
    }
}

TEST(BrushParam, ToolSlotAccessOnlyForCategoryTwo)
{
    // The second argument selects a slot category. Category 1 leaves the tool's own size at 5, and
    // only category 2 stores a value that reads back.
    c_pe_tool t;
    tool_set_brush_param_double(&t, 1, 1, 9);
    EXPECT_EQ(t.param.size, 5.0f);
    tool_set_brush_param_double(&t, 2, 1, 9);
    EXPECT_EQ(tool_get_brush_param_double(&t, 2, 1, 0), 9);
    EXPECT_EQ(tool_get_brush_param_double(&t, 3, 1, -1), -1);
    // A null tool returns the default on get and does nothing on set.
    EXPECT_EQ(tool_get_brush_param_double(nullptr, 2, 1, -1), -1);
    tool_set_brush_param_double(nullptr, 2, 1, 9);
}

TEST(BrushParam, TextsFollowTheLanguageChoice)
{
    // A new record's default blend mode follows the language chosen before it is constructed, and
    // so do the display names.
    set_japanese_text(true);
    EXPECT_EQ(c_brush_param().blend_mode, QStringLiteral("通常"));
    EXPECT_EQ(brush_param_display_name(36), QStringLiteral("格子 吸着"));
    set_japanese_text(false);
    EXPECT_EQ(c_brush_param().blend_mode, QStringLiteral("normal"));
    EXPECT_EQ(brush_param_display_name(36), QStringLiteral("lattice snap"));
    EXPECT_EQ(brush_param_display_name(204), QStringLiteral("prs curve supplement back"));
}
