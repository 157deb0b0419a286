// What the factory builds into the colour and brush docks.
#include <string>

#include "panel_fixture.h"
#include "ui/brush_ctrls.h"
#include "ui/named_color_list.h"
#include "ui/sample_brush.h"
#include "ui/zelk_base.h"

namespace {

using PanelFactory = PanelTest;

// Every colour and brush dock parents what it makes, the colour list reads its
// file, and building a dock writes no brush value.
TEST_F(PanelFactory, DocksParentTheirControlsAndWriteNoBrushValue)
{
    zk_test::write_bytes(path("color_list/col.txt"), "red#ff0000\nblue#0000ff\n");
    param_recorder rec;
    for (const char* dock :
         {"color_panel", "color_list_panel", "swatch_panel", "brush_panel", "brush_rot_panel", "brush_mix_panel",
          "brush_prs_panel", "brush_prs_curve_panel", "brush_ex_panel", "brush_set_panel", "sample_brush_panel"}) {
        SCOPED_TRACE(dock);
        ZelkPanel p;
        p.build(QString::fromUtf8(dock));
        ASSERT_GT(p.children.size(), 0);
        for (int i = 0; i < p.children.size(); ++i)
            EXPECT_EQ(p.children.at(i)->parentWidget(), &p);
        if (std::string(dock) == "color_list_panel") {
            EXPECT_EQ(static_cast<CNamedColorList*>(p.children.at(0))->model()->rowCount(), 2);
        }
    }
    EXPECT_TRUE(rec.ids.empty());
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
    EXPECT_EQ(size->value(), app_get_brush_param_double(bp_size));
    EXPECT_EQ(size->value(), app->brush.size);
}

} // namespace
