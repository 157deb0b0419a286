/*
 * Implements the layer property controls on a shared view base. c_layer_prop_view observes the
 * current picture and calls the control's show_layer for the current layer when the picture,
 * current layer, its properties or the manager's hold change. The blend-mode combo box, the
 * opacity slider and the check boxes write each user change through the paint manager. They then
 * call show_true_state, which re-reads the layer and disables the control while the manager is
 * held.
 */
#include "ui/layer_props.h"

#include <QSignalBlocker>

#include "app/app.h"
#include "paint/paint_mgr.h"
#include "picture/blend.h"
#include "picture/pic.h"

namespace {

struct mode_label {
    uint32_t key;
    const char* ja;
    const char* en;
};

// The pass mode is kept apart from the twelve others: show_layer lists it first, and only for
// folders.
constexpr mode_label pass_label = {key_pass, "通過", "pass"};
constexpr mode_label mode_labels[12] = {
    {key_norm, "通常", "normal"},
    {key_mul, "乗算", "multiply"},
    {key_scrn, "スクリーン", "screen"},
    {key_lddg, "加算", "add"},
    {key_over, "オーバーレイ", "overlay"},
    {key_hlit, "ハードライト", "hard light"},
    {key_llit, "リニアライト", "linear light"},
    {key_plit, "ピンライト", "pin light"},
    {key_lbrn, "焼き込み（リニア)", "linear burn"},
    {key_dark, "比較(暗)", "darken"},
    {key_lite, "比較(明)", "lighten"},
    {key_diff, "差の絶対値", "difference"},
};

// Items are allocated here and owned by the combo box, which deletes them in its destructor.
LayerBlendModeModel::c_item* make_item(const mode_label& m)
{
    return new LayerBlendModeModel::c_item{m.key, ui_text(m.en, m.ja)};
}

} // namespace

// ---------------------------------------------------------------- c_layer_prop_view

c_layer_prop_view::~c_layer_prop_view()
{
    if (pic)
        pic->remove_observer(this);
}

// Unregisters from the old picture before registering with the new one, then shows its state; a
// null picture leaves the view unregistered.
void c_layer_prop_view::on_current_pic_changed(c_pic* p)
{
    if (pic)
        pic->remove_observer(this);
    if (p)
        p->add_observer(this);
    pic = p;
    show_true_state();
}

void c_layer_prop_view::on_current_layer_changed(c_layer* now, c_layer*)
{
    if (now)
        show_layer(now);
}

void c_layer_prop_view::on_layer_prop_changed(c_layer* layer, int)
{
    if (layer && layer == current_layer())
        show_layer(layer);
}

void c_layer_prop_view::on_hold_changed(bool) { show_true_state(); }

void c_layer_prop_view::show_true_state()
{
    const c_paint_mgr* m = mgr();
    // A held manager disables the control; with no picture it stays enabled.
    m_control->setEnabled(!(m && m->held()));
    if (c_layer* layer = current_layer())
        show_layer(layer);
}

void c_layer_prop_view::follow_current_pic()
{
    if (c_pic* p = app_current_pic())
        on_current_pic_changed(p);
}

c_paint_mgr* c_layer_prop_view::mgr() const { return pic ? pic->paint_mgr() : nullptr; }

c_layer* c_layer_prop_view::current_layer() const { return pic ? pic->current_layer() : nullptr; }

// ---------------------------------------------------------------- LayerBlendModeModel

int LayerBlendModeModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shown.size(); }

QVariant LayerBlendModeModel::data(const QModelIndex& index, int role) const
{
    // Only the display and edit roles of in-range rows give the label; anything else gives an
    // empty QVariant.
    if ((role != Qt::DisplayRole && role != Qt::EditRole) || index.row() < 0 || index.row() >= shown.size())
        return QVariant();
    return shown.at(index.row())->label;
}

void LayerBlendModeModel::show_items(const zk::ptrvector<c_item>& list)
{
    // shown only points at items the combo box owns; clearing and refilling between the begin and
    // end of the reset makes the view reload.
    beginResetModel();
    shown.resize(0);
    for (c_item* i : list)
        shown.push_back(i);
    endResetModel();
}

// ---------------------------------------------------------------- CLayerBlendModeCtrl

CLayerBlendModeCtrl::CLayerBlendModeCtrl() : c_layer_prop_view(this)
{
    resize(200, 20);
    setMaxVisibleItems(20);
    setModel(&model);
    pass_item = make_item(pass_label);
    for (const mode_label& m : mode_labels)
        items.push_back(make_item(m));
    connect(this, &QComboBox::currentIndexChanged, this, &CLayerBlendModeCtrl::current_index_changed);
    follow_current_pic();
}

CLayerBlendModeCtrl::~CLayerBlendModeCtrl()
{
    {
        // The model is emptied with signals blocked before the items are deleted, so the view
        // keeps no pointers to deleted items and no index change reaches the paint manager.
        const QSignalBlocker quiet(this);
        model.show_items({});
    }
    delete pass_item;
    items.delete_all();
}

void CLayerBlendModeCtrl::show_layer(c_layer* layer)
{
    const QSignalBlocker quiet(this);
    zk::ptrvector<LayerBlendModeModel::c_item> list;
    if (layer->is_folder())
        list.push_back(pass_item);
    for (LayerBlendModeModel::c_item* i : items)
        list.push_back(i);
    // The list is reset only when it changes: a property change of the current
    // layer arrives while the combo box is still handling the user's choice.
    bool same = list.size() == model.shown.size();
    for (int i = 0; same && i < list.size(); ++i)
        same = list.at(i) == model.shown.at(i);
    if (!same)
        model.show_items(list);
    // A blend key missing from the list leaves row at -1, which clears the selection; signals are
    // still blocked, so this never writes back.
    int row = -1;
    for (int i = 0; i < list.size() && row < 0; ++i)
        if (list.at(i)->key == layer->blend_key())
            row = i;
    if (row != currentIndex())
        setCurrentIndex(row);
}

void CLayerBlendModeCtrl::current_index_changed(int i)
{
    c_paint_mgr* m = mgr();
    // Indices outside the shown list, such as -1 for no selection, are ignored.
    if (!m || i < 0 || i >= model.shown.size())
        return;
    m->layer_set_blend_mode(current_layer(), model.shown.at(i)->key);
    show_true_state();
}

// ---------------------------------------------------------------- CLayerOpacitySlider

CLayerOpacitySlider::CLayerOpacitySlider() : c_layer_prop_view(this)
{
    set_label(ui_text("opacity", "不透明度"));
    set_range(0, 255);
    set_display_max(100);
    set_value(255); // what a new layer has, shown until a picture is current
    follow_current_pic();
}

void CLayerOpacitySlider::show_layer(c_layer* layer) { set_value(layer->opacity()); }

void CLayerOpacitySlider::on_value_changed()
{
    c_paint_mgr* m = mgr();
    if (!m)
        return;
    m->layer_set_opacity(current_layer(), int(value()));
    show_true_state();
}

// ---------------------------------------------------------------- CLayerPropCheck

QString layer_prop_label(int code)
{
    // Codes 5, 3 and 0 are the only ones with a label; the same three pick the layer property in
    // show_layer and the paint-manager call in state_changed.
    switch (code) {
    case 5: return ui_text("lock alpha", "透明保護");
    case 3: return ui_text("group prev", "ｸﾞﾙｰﾌﾟ化");
    case 0: return ui_text("visible", "表示");
    default: return QString();
    }
}

CLayerPropCheck::CLayerPropCheck(int c) : c_layer_prop_view(this), code(c)
{
    resize(100, 20);
    setText(layer_prop_label(c));
    connect(this, &QCheckBox::stateChanged, this, &CLayerPropCheck::state_changed);
    follow_current_pic();
}

void CLayerPropCheck::show_layer(c_layer* layer)
{
    bool on = false;
    switch (code) {
    case 5: on = layer->protects_transparency(); break;
    case 3: on = layer->is_clipping(); break;
    case 0: on = layer->is_visible(); break;
    }
    // Signals are blocked so that setting the box from the layer does not call state_changed.
    const QSignalBlocker quiet(this);
    setChecked(on);
}

void CLayerPropCheck::state_changed(int state)
{
    c_paint_mgr* m = mgr();
    if (!m)
        return;
    // Only a fully checked state counts as on; any other state turns the property off.
    const bool on = state == Qt::Checked;
    switch (code) {
    case 5: m->layer_set_preserve_transparency(current_layer(), on); break;
    case 3: m->layer_set_group_prev(current_layer(), on); break;
    case 0: m->layer_set_visible(current_layer(), on); break;
    }
    show_true_state();
}
