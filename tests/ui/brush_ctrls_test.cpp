/*
 * Tests the brush controls against the shared app brush that PanelTest sets up. Each control reads
 * its parameter from the current brush block when built and again on a parameter-change notice,
 * and writes back only on a user change. param_recorder collects the ids of the notices sent, so a
 * test can show that building, refreshing and switching blocks send none, while a user edit sends
 * its own id. A notice for all_brush_params makes every control re-read; an unrelated id leaves
 * the controls as they are.
 */
#include <QSignalSpy>
#include <memory>

#include "paint/app_services.h"
#include "paint/brush_mgr.h"
#include "paint/brush_param.h"
#include "panel_fixture.h"
#include "ui/brush_ctrls.h"
#include "ui/brush_pickers.h"

namespace {

using BrushCtrls = PanelTest;

// Each row pins one slider id to its label, range, display maximum and bar colour. display_max
// differs from max where the slider shows a scale; opacity, for example, stores 0..256 but shows
// up to 100.
TEST_F(BrushCtrls, SliderTraitsFollowTheParameterTable)
{
    struct row {
        int id;
        const char* label;
        double min, max, display_max;
        rgb24 bar;
    };
    const rgb24 def(180, 180, 255), rot(240, 180, 120);
    const row rows[] = {
        {1, "size", 0.5, 400, 400, def},
        {2, "opacity", 0, 256, 100, rgb24(220, 180, 180)},
        {48, "ps opacity", 0, 256, 100, def},
        {3, "spacing", 0.7, 512, 200, rgb24(180, 220, 180)},
        {6, "texture", 0, 256, 100, def},
        {24, "jitter", 0, 50, 50, def},
        {26, "random min size", 0, 100, 100, def},
        {16, "correct", 1, 10, 10, def},
        {31, "rot", 0, 360, 360, rot},
        {32, "rot point", 0, 360, 360, rot},
        {27, "rot random", 0, 360, 360, rot},
        {4, "mix", 0, 256, 100, rgb24(120, 230, 230)},
        {5, "supplement", 0, 256, 100, rgb24(120, 230, 120)},
        {13, "mix S", 0, 256, 100, rgb24(150, 240, 240)},
        {14, "supplement S", 0, 256, 100, rgb24(120, 240, 120)},
        {18, "blur", 0, 256, 100, def},
        {49, "mix a1", 0, 256, 256, def},
        {50, "mix a2", 0, 1024, 1024, def},
        {51, "erase", 0, 256, 256, def},
        {28, "min size", 0, 100, 100, def},
        {29, "min opacity", 0, 100, 100, def},
        {35, "lattice", 0, 100, 100, def},
        {36, "lattice snap", 0, 1, 100, def},
        {37, "border width", 1, 100, 100, def},
        {38, "border", 0, 256, 100, def},
    };
    for (const row& r : rows) {
        // Tags every failure with the row's id, since all rows share one set of checks.
        SCOPED_TRACE(r.id);
        CBrushSlider s(r.id);
        EXPECT_EQ(s.label().toStdString(), r.label);
        EXPECT_EQ(s.minimum(), r.min);
        EXPECT_EQ(s.maximum(), r.max);
        EXPECT_EQ(s.display_max(), r.display_max);
        EXPECT_EQ(s.bar_color(), r.bar);
        // The slider's starting value must equal what app_get_brush_param_double reads for the
        // same id.
        EXPECT_EQ(s.value(), app_get_brush_param_double(r.id));
    }
}

TEST_F(BrushCtrls, BuildingAndRefreshingWriteNothing)
{
    // 4 has no entry in the rotation list, so the combo shows no current item (-1) instead of
    // picking one.
    app->brush.rot_mode = 4; // no entry of the rotation list
    // This name is not in the English list, so the blend combo has no current item and writes
    // nothing.
    app->brush.blend_mode = QStringLiteral("通常");
    param_recorder rec;
    CBrushCheckBox check(11);
    CBrushSlider slider(1);
    CBrushRotModeCtrl rot;
    CBrushTextureEffectCtrl tex;
    CBrushBlendModeCtrl blend;
    CBrushSplineCtrl curve(201);
    CBrushBitmapCtrl tip;
    CTextureBitmapCtrl texture;
    EXPECT_EQ(rot.currentIndex(), -1);
    EXPECT_EQ(blend.currentIndex(), -1); // the Japanese name while the English list shows
    EXPECT_EQ(tex.currentIndex(), app->brush.texture_effect);
    EXPECT_EQ(check.isChecked(), app->brush.anti_alias);

    // Every control re-reads on 999; none of them writes.
    const double shown_size = slider.value();
    app->brush.anti_alias = !app->brush.anti_alias;
    app->brush.texture_effect = 1;
    app->brush.size = 33;
    app->brush.blend_mode = QStringLiteral("screen");
    app->brush.rot_mode = 2;
    for (c_brush_ui* ui :
         {static_cast<c_brush_ui*>(&check), static_cast<c_brush_ui*>(&slider), static_cast<c_brush_ui*>(&rot),
          static_cast<c_brush_ui*>(&tex), static_cast<c_brush_ui*>(&blend), static_cast<c_brush_ui*>(&curve),
          static_cast<c_brush_ui*>(&tip), static_cast<c_brush_ui*>(&texture)})
        ui->on_param_changed(&app->brush, 7); // another id: nothing
    EXPECT_EQ(slider.value(), shown_size);
    EXPECT_NE(check.isChecked(), app->brush.anti_alias);
    // The all-parameters notice sent through app_services reaches every control and each re-reads.
    // rec then holds just that one notice, so no control wrote while refreshing.
    app_services()->brush_param_changed(&app->brush, all_brush_params);
    EXPECT_EQ(check.isChecked(), app->brush.anti_alias);
    EXPECT_EQ(slider.value(), 33);
    EXPECT_EQ(tex.currentIndex(), 1);
    EXPECT_EQ(blend.currentText(), QStringLiteral("screen"));
    EXPECT_EQ(rot.currentIndex(), 2);
    EXPECT_EQ(rec.ids, std::vector<int>{all_brush_params});
}

// The temporary eraser makes the eraser's block current: the refresh shows the
// eraser and must not echo its values into the brush block.
TEST_F(BrushCtrls, SwitchingBlocksShowsTheNewBlockWithoutEcho)
{
    // The brush and eraser blocks get different values, so the refresh shows which block the
    // controls read.
    app->brush.anti_alias = true;
    app->eraser.anti_alias = false;
    app->brush.texture_effect = 1;
    app->eraser.texture_effect = 0;
    app->eraser.size = 40;
    CBrushCheckBox check(11);
    CBrushTextureEffectCtrl tex;
    CBrushSlider slider(1);
    param_recorder rec;
    // Switching the current block refreshes the controls from the eraser; rec stays empty and the
    // brush keeps its values, so nothing was echoed back.
    app->set_current_brush(&app->eraser);
    EXPECT_FALSE(check.isChecked());
    EXPECT_EQ(tex.currentIndex(), 0);
    EXPECT_EQ(slider.value(), 40);
    EXPECT_TRUE(rec.ids.empty());
    EXPECT_TRUE(app->brush.anti_alias);
    EXPECT_EQ(app->brush.texture_effect, 1);
}

TEST_F(BrushCtrls, UserChangesWriteAndShowWhatTheBrushKept)
{
    param_recorder rec;
    CBrushSlider correct(16);
    // This parameter is whole-numbered: 3.6 is stored as 3, and the slider then shows what the
    // brush kept, not the value it was given.
    correct.set_value_clamped(3.6);
    EXPECT_EQ(app->brush.correct, 3);
    EXPECT_EQ(correct.value(), 3);

    CBrushCheckBox check(33);
    check.setChecked(true);
    EXPECT_TRUE(app->brush.brush_circle);
    check.setChecked(false);
    EXPECT_FALSE(app->brush.brush_circle);

    CBrushRotModeCtrl rot;
    rot.setCurrentIndex(3);
    EXPECT_EQ(app->brush.rot_mode, 3);

    CBrushBlendModeCtrl blend;
    blend.setCurrentIndex(1);
    EXPECT_EQ(app->brush.blend_mode, QStringLiteral("multi"));
    rec.ids.clear();
    // Index -1 is no entry, so neither combo writes and rec stays empty.
    blend.setCurrentIndex(-1); // no entry never writes
    rot.setCurrentIndex(-1);
    EXPECT_TRUE(rec.ids.empty());
}

TEST_F(BrushCtrls, BlendListFollowsTheLanguage)
{
    // The list is built in the language active at construction and is not rebuilt when the flag is
    // reset; with "normal" absent from it there is no current item, and a selection writes the
    // Japanese item text.
    set_japanese_text(true);
    app->brush.blend_mode = QStringLiteral("normal");
    CBrushBlendModeCtrl ja;
    set_japanese_text(false);
    EXPECT_EQ(ja.count(), 15);
    EXPECT_EQ(ja.currentIndex(), -1);
    EXPECT_EQ(ja.itemText(14), QStringLiteral("なし"));
    ja.setCurrentIndex(5);
    EXPECT_EQ(app->brush.blend_mode, QStringLiteral("焼き込み(リニア)"));
}

TEST_F(BrushCtrls, CurveEditorKeepsItsOwnDragAndReloadsOnlyItsChanges)
{
    // The size curve is a text of point pairs; control 201 shows it, as the check below confirms.
    app->brush.prs_curve[bc_size] = QStringLiteral("0 0 4096 2048");
    CBrushSplineCtrl size(201);
    CBrushSplineCtrl opacity(202);
    EXPECT_EQ(size.curve_text(), "0 0 4096 2048");
    // An empty curve text shows as the straight curve from 0 0 to 4096 4096.
    EXPECT_EQ(opacity.curve_text(), "0 0 4096 4096"); // an empty text is the straight curve

    // The user's edit writes its text; the echo does not reload the points.
    size.set_curve_text("0 0 2048 1024 4096 4096");
    // The edit writes its text and records it as last_curve_text, so the echo that follows sees no
    // change and keeps the user's points.
    size.on_curve_changed();
    EXPECT_EQ(app->brush.prs_curve[bc_size], QStringLiteral("0 0 2048 1024 4096 4096"));
    EXPECT_EQ(size.last_curve_text(), app->brush.prs_curve[bc_size]);

    // Another id does not reload; 999 reloads only a changed text.
    app->brush.prs_curve[bc_opacity] = QStringLiteral("0 4096 4096 0");
    // Id 250 is not the opacity curve's id, so the opacity control keeps its old curve.
    app_services()->brush_param_changed(&app->brush, 250);
    EXPECT_EQ(opacity.curve_text(), "0 0 4096 4096");
    // On all parameters, opacity reloads because its text changed, and size keeps its points
    // because its text equals what it last wrote.
    app_services()->brush_param_changed(&app->brush, all_brush_params);
    EXPECT_EQ(opacity.curve_text(), "0 4096 4096 0");
    EXPECT_EQ(size.curve_text(), "0 0 2048 1024 4096 4096");
}

TEST_F(BrushCtrls, PickersTellTipsApartByFolder)
{
    c_brush_mgr& mgr = *app->brush_mgr;
    const int before = int(mgr.sources().size());
    // Two sources share the name "twin" in the folders "/" and "sub"; the picker lists both and
    // tells them apart by folder.
    mgr.add_source("twin", "/nowhere/a.png", "/");
    mgr.add_source("twin", "/nowhere/b.png", "sub");
    app->brush.brush_bitmap = QStringLiteral("twin");
    // An empty folder on the brush matches the "/" source, listed first at index before.
    app->brush.brush_bitmap_dir = QString(); // empty: the file directly in the folder
    CBrushBitmapCtrl tip;
    ASSERT_EQ(tip.count(), before + 2);
    EXPECT_EQ(tip.currentIndex(), before);
    EXPECT_EQ(tip.itemText(before + 1), QStringLiteral("twin"));

    param_recorder rec;
    tip.setCurrentIndex(before + 1);
    EXPECT_EQ(app->brush.brush_bitmap, QStringLiteral("twin"));
    EXPECT_EQ(app->brush.brush_bitmap_dir, QStringLiteral("sub"));
    EXPECT_EQ(tip.currentIndex(), before + 1);
    // Selecting writes both the name and the folder, so two notices are sent, 250 then 251.
    EXPECT_EQ(rec.ids, (std::vector<int>{250, 251}));

    app->brush.brush_bitmap = QStringLiteral("not installed");
    // A name with no matching source leaves the picker with no current item.
    app_services()->brush_param_changed(&app->brush, 250);
    EXPECT_EQ(tip.currentIndex(), -1);
}

} // namespace
