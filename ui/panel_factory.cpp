// The panel factory: the one place that knows which controls belong into which
// dock. Each dock has its own builder below, which creates the controls in their
// stacking order and adds them to the panel; the table says whether the last one
// takes the remaining height.
#include <QString>
#include <initializer_list>
#include <memory>

#include "app/app.h"
#include "app/navi_view.h"
#include "framework/winhost.h"
#include "platform/app_dir.h"
#include "ui/brush_ctrls.h"
#include "ui/brush_pickers.h"
#include "ui/brush_set_ctrl.h"
#include "ui/color_panel.h"
#include "ui/layer_ctrls.h"
#include "ui/layer_props.h"
#include "ui/named_color_list.h"
#include "ui/sample_brush.h"
#include "ui/swatch.h"
#include "ui/tool_box.h"
#include "ui/zelk_base.h"

namespace {

// ---------------------------------------------------------------- colour docks

void build_color_panel(ZelkPanel& p)
{
    p.add(new CFBColorCtrl);
    p.add(new c_zk_hsv_ctrl);
    p.add(new CRSlider);
    p.add(new CGSlider);
    p.add(new CBSlider);
}

void build_color_list_panel(ZelkPanel& p)
{
    auto* list = new CNamedColorList;
    p.add(list);
    list->load((app_dir_path() + QStringLiteral("/color_list/col.txt")).toStdString());
}

void build_swatch_panel(ZelkPanel& p)
{
    p.add(new TSwatchControl);
}

// ---------------------------------------------------------------- brush docks

// Sliders and check boxes bound to the parameter ids, in order.
void add_sliders(ZelkPanel& p, std::initializer_list<int> ids)
{
    for (int id : ids)
        p.add(new CBrushSlider(id));
}

void add_checks(ZelkPanel& p, std::initializer_list<int> ids)
{
    for (int id : ids)
        p.add(new CBrushCheckBox(id));
}

void build_brush_panel(ZelkPanel& p)
{
    p.add(new CBrushBitmapCtrl);
    p.add(new CBrushBlendModeCtrl);
    add_sliders(p, {1, 2, 48, 3}); // size, opacity, ps opacity, spacing
    p.add(new CTextureBitmapCtrl);
    p.add(new CBrushTextureEffectCtrl);
    add_sliders(p, {6});      // texture
    add_checks(p, {30});      // invert texture
    add_sliders(p, {24, 26, 16}); // jitter, random min size, correct
    add_checks(p, {11, 33});  // anti alias, brush circle
}

void build_brush_rot_panel(ZelkPanel& p)
{
    p.add(new CBrushRotModeCtrl);
    add_sliders(p, {31, 32, 27}); // rot, rot point, rot random
}

void build_brush_mix_panel(ZelkPanel& p)
{
    // mix, supplement, mix S, supplement S, blur, mix a1, mix a2, erase
    add_sliders(p, {4, 5, 13, 14, 18, 49, 50, 51});
}

void build_brush_prs_panel(ZelkPanel& p)
{
    // pressure switches: size, opacity, spacing, supplement, jitter, lattice
    add_checks(p, {99, 98, 42, 41, 39, 40});
    add_sliders(p, {28, 29}); // min size, min opacity
}

void build_brush_prs_curve_panel(ZelkPanel& p)
{
    // pressure curves: size, opacity, supplement, supplement back, erase
    for (int id : {201, 202, 203, 204, 205})
        p.add(new CBrushSplineCtrl(id));
}

void build_brush_ex_panel(ZelkPanel& p)
{
    add_sliders(p, {35, 36, 37, 38}); // lattice, lattice snap, border width, border
}

void build_brush_set_panel(ZelkPanel& p)
{
    p.add(new CBrushSetCtrl(g_app_model ? &g_app_model->brush_sets : nullptr));
}

void build_sample_brush_panel(ZelkPanel& p)
{
    p.add(new CBrushSampleList);
}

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
