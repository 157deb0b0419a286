/*
 * Checks the sample brush list: rows map to presets through preset_of_row and show labels from
 * row_labels, and making a row current writes that preset's record into app->brush. Controls that
 * follow the brush, such as the rotation-mode and texture pickers, pick up the change. The
 * fixture's make_app provides app, whose brush the selections change.
 */
#include <QItemSelectionModel>

#include "paint/brush_mgr.h"
#include "paint/brush_preset.h"
#include "panel_fixture.h"
#include "ui/brush_ctrls.h"
#include "ui/brush_pickers.h"
#include "ui/sample_brush.h"

namespace {

using SampleBrushes = PanelTest;

void select_row(CBrushSampleList& list, int row)
{
    // Makes row the current row and the only one selected; the list acts on a change of current
    // row, so selecting the row already current changes nothing, as the second select of row 3
    // below shows.
    list.selectionModel()->setCurrentIndex(list.model()->index(row, 0), QItemSelectionModel::ClearAndSelect);
}

TEST_F(SampleBrushes, RowsShowTheirLabelsAndHoldTheirPresets)
{
    CBrushSampleList list;
    // 56 rows: rows 0-2 hold presets 54-56 and row r from 3 on holds preset r - 2, so row 3 is
    // preset 1 and row 55 is preset 53.
    ASSERT_EQ(list.model()->rowCount(), 56);
    const std::vector<brush_preset>& presets = default_brush_presets();
    const int first_presets[] = {54, 55, 56, 1, 2};
    for (int row = 0; row < 5; ++row)
        EXPECT_EQ(CBrushSampleList::preset_of_row(row), first_presets[row]);
    EXPECT_EQ(CBrushSampleList::preset_of_row(55), 53);
    for (int row = 0; row < 56; ++row) {
        SCOPED_TRACE(row);
        // Preset numbers count from 1, hence the - 1 when indexing default_brush_presets.
        EXPECT_EQ(list.samples().rows[row]->preset, presets[size_t(CBrushSampleList::preset_of_row(row) - 1)].text);
        EXPECT_EQ(list.model()->data(list.model()->index(row, 0)).toString(),
                  QString::fromUtf8(CBrushSampleList::row_labels()[row]));
    }
    // Row 3 is preset 1; its label is shown as stored in row_labels.
    EXPECT_EQ(list.model()->data(list.model()->index(3, 0)).toString(), QStringLiteral("ジッター 9_465"));
    EXPECT_EQ(list.model()->data(list.model()->index(55, 0)).toString(), QStringLiteral("迷彩 12_725 @@迷彩柄"));
    // Presets that carry a reference code carry the label's code.
    for (int row = 3; row < 56; ++row) {
        // Rows 0-2 are left out of this check.
        const std::string& code = presets[size_t(CBrushSampleList::preset_of_row(row) - 1)].code;
        if (!code.empty()) {
            EXPECT_NE(std::string(CBrushSampleList::row_labels()[row]).find(code), std::string::npos) << row;
        }
    }
}

TEST_F(SampleBrushes, ChangingTheCurrentRowAppliesItsPreset)
{
    CBrushSampleList list;
    CBrushRotModeCtrl rot;
    select_row(list, 3);
    // Row 3 holds preset 1, which is default_brush_presets()[0].
    const c_brush_param expected = brush_preset_record(default_brush_presets()[0].text);
    EXPECT_EQ(app->brush.size, expected.size);
    EXPECT_EQ(app->brush.blend_mode, expected.blend_mode);

    // Listening starts here, so only what the selections below write is recorded.
    param_recorder rec;
    // Written straight into the brush, so a reapplied preset would show as size leaving 99.
    app->brush.size = 99;
    select_row(list, 3); // the current row again: nothing
    EXPECT_TRUE(rec.ids.empty());
    EXPECT_EQ(app->brush.size, 99);

    select_row(list, 29); // "塗りむらのできるブラシ 12_225"
    // Row 29 holds preset 27: index 29 - 2 - 1 = 26.
    const c_brush_param row30 = brush_preset_record(default_brush_presets()[26].text);
    EXPECT_EQ(app->brush.rot_mode, row30.rot_mode);
    // The rotation-mode control, made before the selection, shows the new mode.
    EXPECT_EQ(rot.currentIndex(), row30.rot_mode);
    EXPECT_FALSE(rec.ids.empty());

    // A preset whose rotation mode the list does not hold leaves it without entry.
    list.add_sample("rot 4", "b.n25=4|");
    // The added sample is row 56, one past the 56 built-in rows.
    select_row(list, 56);
    EXPECT_EQ(app->brush.rot_mode, 4);
    EXPECT_EQ(rot.currentIndex(), -1);
}

// Every registered parameter of the brush in use equals the record's.
void expect_brush_is(const c_brush_param& brush, const c_brush_param& record)
{
    // Walks every member registered in c_brush_param_info and compares each with the getter for
    // its type, so strings, bools and numbers each compare by value.
    const c_brush_param_info& info = c_brush_param_info::instance();
    for (int i = 0; i < info.count(); ++i) {
        const c_brush_param_member* m = info.member(i);
        SCOPED_TRACE(m->id);
        if (m->type == bp_type_string)
            EXPECT_EQ(brush_param_get_string(brush, m->id, {}), brush_param_get_string(record, m->id, {}));
        else if (m->type == bp_type_bool)
            EXPECT_EQ(brush_param_get_bool(brush, m->id, false), brush_param_get_bool(record, m->id, false));
        else
            EXPECT_EQ(brush_param_get_double(brush, m->id, 0), brush_param_get_double(record, m->id, 0));
    }
}

TEST_F(SampleBrushes, TexturePresetFindsTheFileInTheTextureFolder)
{
    // Registers a texture under the preset's bitmap name with a path that need not exist; the
    // texture control made after it lists that name.
    app->brush_mgr->add_texture("迷彩柄", "/nowhere/迷彩柄.png", "/");
    CTextureBitmapCtrl texture;
    CBrushSampleList list;
    // Row 55 holds preset 53, index 52.
    select_row(list, 55);
    // The whole preset 53, whose text the preset test holds, and nothing else.
    expect_brush_is(app->brush, brush_preset_record(default_brush_presets()[52].text));
    EXPECT_EQ(app->brush.texture_bitmap, QStringLiteral("迷彩柄"));
    // The applied brush leaves texture_dir empty even though the registered texture has a path of
    // its own; the texture is found by name.
    EXPECT_TRUE(app->brush.texture_dir.isEmpty());
    ASSERT_GE(texture.currentIndex(), 0);
    EXPECT_EQ(texture.currentText(), QStringLiteral("迷彩柄"));
}

} // namespace
