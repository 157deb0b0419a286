// The panel factory: the one place that knows which controls belong into which
// dock. Each dock has its own builder below, which creates the controls in their
// stacking order and adds them to the panel; the table says whether the last one
// takes the remaining height.
#include <QString>
#include <memory>

#include "app/app.h"
#include "app/navi_view.h"
#include "framework/winhost.h"

#include "ui/layer_ctrls.h"
#include "ui/layer_props.h"
#include "ui/tool_box.h"
#include "ui/zelk_base.h"

namespace {

// ---------------------------------------------------------------- colour docks

void build_color_panel(ZelkPanel&) {}

void build_color_list_panel(ZelkPanel&) {}

void build_swatch_panel(ZelkPanel&) {}

// ---------------------------------------------------------------- brush docks

void build_brush_panel(ZelkPanel&) {}

void build_brush_rot_panel(ZelkPanel&) {}

void build_brush_mix_panel(ZelkPanel&) {}

void build_brush_prs_panel(ZelkPanel&) {}

void build_brush_prs_curve_panel(ZelkPanel&) {}

void build_brush_ex_panel(ZelkPanel&) {}

void build_brush_set_panel(ZelkPanel&) {}

void build_sample_brush_panel(ZelkPanel&) {}

// ---------------------------------------------------------------- layer, navigator, tool box

void build_layer_panel(ZelkPanel& p)
{
    p.add(new CLayerBlendModeCtrl);
    p.add(new CLayerOpacitySlider);
    p.add(new CLayerPropCheck(5)); // lock alpha
    p.add(new CLayerPropCheck(3)); // group with the layer below
    p.add(new CLayerCtrls);
}

void build_navi_panel(ZelkPanel& p)
{
    // The navigator shows the picture current now and follows the current view
    // from then on; it is aimed at the current view at once, so it can move it
    // before the next change of view.
    auto navi = std::make_unique<c_navi_view>(app_current_pic());
    navi->on_current_view_changed(app_current_view());
    p.add(new QWinHost(navi.get(), nullptr, Qt::WindowFlags()));
    p.own_view(std::move(navi));
}

void build_tool_box_panel(ZelkPanel& p)
{
    p.add(new CToolBox);
}

struct panel_entry {
    const char* name;
    bool fill_last; // the last control takes the remaining height
    void (*build)(ZelkPanel&);
};

constexpr panel_entry panel_table[] = {
    {"color_panel", false, build_color_panel},
    {"color_list_panel", true, build_color_list_panel},
    {"swatch_panel", false, build_swatch_panel},
    {"brush_panel", false, build_brush_panel},
    {"brush_rot_panel", false, build_brush_rot_panel},
    {"brush_mix_panel", false, build_brush_mix_panel},
    {"brush_prs_panel", false, build_brush_prs_panel},
    {"brush_prs_curve_panel", false, build_brush_prs_curve_panel},
    {"brush_ex_panel", false, build_brush_ex_panel},
    {"brush_set_panel", true, build_brush_set_panel},
    {"sample_brush_panel", true, build_sample_brush_panel},
    {"layer_panel", true, build_layer_panel},
    {"navi_panel", true, build_navi_panel},
    {"tool_box_panel", false, build_tool_box_panel},
};

} // namespace

void ZelkPanel::build(const QString& name)
{
    for (const panel_entry& e : panel_table)
        if (name == QLatin1String(e.name)) {
            fill_last = e.fill_last;
            e.build(*this);
            return;
        }
}
