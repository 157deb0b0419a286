// The panel factory: the one place that knows which controls belong into which
// dock. Each dock has its own builder below, which creates the controls in their
// stacking order and adds them to the panel; the table says whether the last one
// takes the remaining height.
#include <QString>
#include <initializer_list>
#include <memory>

#include "app/app.h"
#include "app/view/navi_view.h"
#include "framework/winhost.h"
#include "paint/brush_param.h"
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

void build_swatch_panel(ZelkPanel& p) { p.add(new TSwatchControl); }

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
    add_sliders(p, {bp_size, bp_opacity, bp_ps_opacity, bp_spacing});
    p.add(new CTextureBitmapCtrl);
    p.add(new CBrushTextureEffectCtrl);
    add_sliders(p, {bp_texture});
    add_checks(p, {bp_invert_texture});
    add_sliders(p, {bp_jitter, bp_random_min_size, bp_correct});
    add_checks(p, {bp_anti_alias, bp_brush_circle});
}

void build_brush_rot_panel(ZelkPanel& p)
{
    p.add(new CBrushRotModeCtrl);
    add_sliders(p, {bp_rot, bp_rot_point, bp_rot_random});
}

void build_brush_mix_panel(ZelkPanel& p)
{
    add_sliders(p, {bp_mix, bp_supplement, bp_mix_s, bp_supplement_s, bp_blur, bp_mix_a1, bp_mix_a2, bp_erase});
}

void build_brush_prs_panel(ZelkPanel& p)
{
    add_checks(p, {bp_prs_size, bp_prs_opacity, bp_prs_spacing, bp_prs_supplement, bp_prs_jitter, bp_prs_lattice});
    add_sliders(p, {bp_min_size, bp_min_opacity});
}

void build_brush_prs_curve_panel(ZelkPanel& p)
{
    for (int id : {bp_prs_curve_size, bp_prs_curve_opacity, bp_prs_curve_supplement, bp_prs_curve_supplement_back,
                   bp_prs_curve_erase})
        p.add(new CBrushSplineCtrl(id));
}

void build_brush_ex_panel(ZelkPanel& p) { add_sliders(p, {bp_lattice, bp_lattice_snap, bp_border_width, bp_border}); }

void build_brush_set_panel(ZelkPanel& p) { p.add(new CBrushSetCtrl(g_app_model ? &g_app_model->brush_sets : nullptr)); }

void build_sample_brush_panel(ZelkPanel& p) { p.add(new CBrushSampleList); }

// ---------------------------------------------------------------- layer, navigator, tool box

// Rows the layer list always has room for (of a square picture's layers).
constexpr int layer_list_rows = 5;

void build_layer_panel(ZelkPanel& p)
{
    p.add(new CLayerBlendModeCtrl);
    p.add(new CLayerOpacitySlider);
    p.add(new CLayerPropCheck(5)); // lock alpha
    p.add(new CLayerPropCheck(3)); // group with the layer below
    auto* list = new CLayerCtrls;
    p.add(list);
    p.last_min_height = layer_list_rows * layer_row_height(layer_thumb_box(1, 1)) + 2 * list->frameWidth();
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

void build_tool_box_panel(ZelkPanel& p) { p.add(new CToolBox); }

// The last control of a list or view panel has at least this height.
constexpr int list_min_height = 100;

struct panel_entry {
    const char* name;
    bool fill_last;  // the last control takes the remaining height
    bool keep_whole; // the dock is never smaller than the panel
    void (*build)(ZelkPanel&);
};

constexpr panel_entry panel_table[] = {
    {"color_panel", false, false, build_color_panel},
    {"color_list_panel", true, false, build_color_list_panel},
    {"swatch_panel", false, false, build_swatch_panel},
    {"brush_panel", false, false, build_brush_panel},
    {"brush_rot_panel", false, false, build_brush_rot_panel},
    {"brush_mix_panel", false, false, build_brush_mix_panel},
    {"brush_prs_panel", false, false, build_brush_prs_panel},
    {"brush_prs_curve_panel", false, false, build_brush_prs_curve_panel},
    {"brush_ex_panel", false, false, build_brush_ex_panel},
    {"brush_set_panel", true, false, build_brush_set_panel},
    {"sample_brush_panel", true, false, build_sample_brush_panel},
    {"layer_panel", true, true, build_layer_panel},
    {"navi_panel", true, false, build_navi_panel},
    {"tool_box_panel", false, false, build_tool_box_panel},
};

} // namespace

void ZelkPanel::build(const QString& name)
{
    for (const panel_entry& e : panel_table)
        if (name == QLatin1String(e.name)) {
            fill_last = e.fill_last;
            keep_whole = e.keep_whole;
            last_min_height = fill_last ? list_min_height : 0;
            e.build(*this);
            return;
        }
}
