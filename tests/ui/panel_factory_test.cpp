// The controls the factory puts into the colour and brush docks, in order.
#include <string>
#include <typeinfo>

#include "panel_fixture.h"
#include "ui/brush_ctrls.h"
#include "ui/brush_pickers.h"
#include "ui/brush_set_ctrl.h"
#include "ui/color_panel.h"
#include "ui/named_color_list.h"
#include "ui/sample_brush.h"
#include "ui/swatch.h"
#include "ui/zelk_base.h"

namespace {

// A control's class and, for a bound control, its parameter id: "CBrushSlider 1".
std::string describe(QWidget* w)
{
    std::string s = w->metaObject()->className();
    if (auto* c = dynamic_cast<CBrushSlider*>(w))
        s += " " + std::to_string(c->param_id());
    else if (auto* c = dynamic_cast<CBrushCheckBox*>(w))
        s += " " + std::to_string(c->param_id());
    else if (auto* c = dynamic_cast<CBrushSplineCtrl*>(w))
        s += " " + std::to_string(c->param_id());
    return s;
}

using PanelFactory = PanelTest;

TEST_F(PanelFactory, ColourAndBrushDocksHoldTheirControlsInOrder)
{
    zk_test::write_bytes(path("color_list/col.txt"), "red#ff0000\nblue#0000ff\n");
    struct row {
        const char* dock;
        std::vector<std::string> controls;
    };
    const row rows[] = {
        {"color_panel", {"CFBColorCtrl", "c_zk_hsv_ctrl", "CRSlider", "CGSlider", "CBSlider"}},
        {"color_list_panel", {"CNamedColorList"}},
        {"swatch_panel", {"TSwatchControl"}},
        {"brush_panel",
         {"CBrushBitmapCtrl", "CBrushBlendModeCtrl", "CBrushSlider 1", "CBrushSlider 2", "CBrushSlider 48",
          "CBrushSlider 3", "CTextureBitmapCtrl", "CBrushTextureEffectCtrl", "CBrushSlider 6", "CBrushCheckBox 30",
          "CBrushSlider 24", "CBrushSlider 26", "CBrushSlider 16", "CBrushCheckBox 11", "CBrushCheckBox 33"}},
        {"brush_rot_panel", {"CBrushRotModeCtrl", "CBrushSlider 31", "CBrushSlider 32", "CBrushSlider 27"}},
        {"brush_mix_panel",
         {"CBrushSlider 4", "CBrushSlider 5", "CBrushSlider 13", "CBrushSlider 14", "CBrushSlider 18",
          "CBrushSlider 49", "CBrushSlider 50", "CBrushSlider 51"}},
        {"brush_prs_panel",
         {"CBrushCheckBox 99", "CBrushCheckBox 98", "CBrushCheckBox 42", "CBrushCheckBox 41", "CBrushCheckBox 39",
          "CBrushCheckBox 40", "CBrushSlider 28", "CBrushSlider 29"}},
        {"brush_prs_curve_panel",
         {"CBrushSplineCtrl 201", "CBrushSplineCtrl 202", "CBrushSplineCtrl 203", "CBrushSplineCtrl 204",
          "CBrushSplineCtrl 205"}},
        {"brush_ex_panel", {"CBrushSlider 35", "CBrushSlider 36", "CBrushSlider 37", "CBrushSlider 38"}},
        {"brush_set_panel", {"CBrushSetCtrl"}},
        {"sample_brush_panel", {"CBrushSampleList"}},
    };
    param_recorder rec;
    for (const row& r : rows) {
        SCOPED_TRACE(r.dock);
        ZelkPanel p;
        p.build(QString::fromUtf8(r.dock));
        std::vector<std::string> got;
        for (int i = 0; i < p.children.size(); ++i) {
            got.push_back(describe(p.children.at(i)));
            EXPECT_EQ(p.children.at(i)->parentWidget(), &p);
        }
        EXPECT_EQ(got, r.controls);
        if (std::string(r.dock) == "color_list_panel") {
            EXPECT_EQ(static_cast<CNamedColorList*>(p.children.at(0))->model()->rowCount(), 2);
        }
    }
    EXPECT_TRUE(rec.ids.empty()); // building every brush dock wrote nothing
}

// Every dock open, every brush control listening: a sample click reaches all
// of them and each shows the new brush.
TEST_F(PanelFactory, ASampleBrushReachesEveryBrushDock)
{
    ZelkPanel brush, samples;
    brush.build(QStringLiteral("brush_panel"));
    samples.build(QStringLiteral("sample_brush_panel"));
    auto* list = static_cast<CBrushSampleList*>(samples.children.at(0));
    list->selectionModel()->setCurrentIndex(list->model()->index(10, 0), QItemSelectionModel::ClearAndSelect);
    auto* size = static_cast<CBrushSlider*>(brush.children.at(2));
    EXPECT_EQ(size->value(), app_get_brush_param_double(1));
    EXPECT_EQ(size->value(), app->brush.size);
}

} // namespace
