/*
 * Binds brush-dock widgets to brush parameters: a check box, a slider and drop-down lists, each
 * tied to one parameter id. A control shows that parameter from the brush it is handed, or from
 * the application model for the slider. It refreshes when notified with its own id or with
 * all_brush_params, and treats a brush switch as a change of every parameter. User changes go out
 * through the app_set_brush_param_* setters. The lists share CBrushListCtrl, whose init fills the
 * model, shows the brush in use and only then connects the change signal; subclasses map a brush
 * value to an entry by integer index or by entry text.
 */
#include "ui/brush_ctrls.h"

#include <QSignalBlocker>

#include "paint/app_services.h"
#include "paint/brush_param.h"
#include "base/ui_text.h"

namespace {

constexpr int check_state_on = 2;

// True for the all-parameter id or the control's own id: with own 5, changed 999 or 5 gives true
// and changed 4 gives false.
bool concerns(int changed, int own) { return changed == all_brush_params || changed == own; }

} // namespace

// ---------------------------------------------------------------- check box

CBrushCheckBox::CBrushCheckBox(int param_id) : m_id(param_id)
{
    resize(brush_ctrl_width, brush_ctrl_height);
    setText(brush_param_display_name(m_id));
    // The first show happens before the signal is connected, so the initial state is never written
    // back as a user change.
    show_brush(app_current_brush());
    connect(this, &QCheckBox::stateChanged, this, &CBrushCheckBox::state_changed);
}

void CBrushCheckBox::show_brush(const c_brush_param* brush)
{
    // A null brush shows unchecked; false is passed as the fallback of the lookup.
    const bool on = brush && brush_get_bool(*brush, m_id, false);
    // Without the blocker, setCheckState would emit stateChanged, and state_changed would write
    // the shown value back into the brush in use.
    const QSignalBlocker quiet(this);
    setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

void CBrushCheckBox::on_brush_changed(c_brush_param* now, c_brush_param*) { on_param_changed(now, all_brush_params); }

void CBrushCheckBox::on_param_changed(c_brush_param* brush, int param_id)
{
    if (concerns(param_id, m_id))
        show_brush(brush);
}

// Only state 2 writes true; any other state, a partial one included, writes false.
void CBrushCheckBox::state_changed(int state) { app_set_brush_param_bool(m_id, state == check_state_on); }

// ---------------------------------------------------------------- lists

CBrushListCtrl::CBrushListCtrl(int param_id) : m_id(param_id)
{
    resize(brush_ctrl_width, brush_ctrl_height);
    setToolTip(brush_param_display_name(m_id));
}

void CBrushListCtrl::init(const QStringList& entries)
{
    m_entries.append(entries);
    // The model holds its own list; m_entries is kept for the bounds check and for the lookups of
    // the subclasses.
    m_model.setStringList(m_entries);
    {
        // setModel can move the current index; blocked here so no entry is written before the
        // brush is shown.
        const QSignalBlocker quiet(this);
        setModel(&m_model);
    }
    show_brush(app_current_brush());
    connect(this, &QComboBox::currentIndexChanged, this, &CBrushListCtrl::current_index_changed);
}

void CBrushListCtrl::show_brush(const c_brush_param* brush)
{
    // An index of -1 leaves the combo box with no current item.
    const int i = entry_of(brush);
    const QSignalBlocker quiet(this);
    setCurrentIndex(i);
}

void CBrushListCtrl::on_brush_changed(c_brush_param* now, c_brush_param*) { on_param_changed(now, all_brush_params); }

void CBrushListCtrl::on_param_changed(c_brush_param* brush, int param_id)
{
    if (concerns(param_id, m_id))
        show_brush(brush);
}

void CBrushListCtrl::current_index_changed(int index)
{
    // An index of -1, which arrives when no item is current, writes nothing.
    if (index >= 0 && index < m_entries.size())
        write_entry(index);
}

int CBrushComboBox::entry_of(const c_brush_param* brush) const
{
    const int v = brush ? brush_get_int(*brush, param_id(), -1) : -1;
    // With 4 entries, a value of 3 gives entry 3, while 4 or any negative value gives -1; a null
    // brush gives -1 too.
    return v >= 0 && v < entries().size() ? v : -1;
}

// The row number itself is the stored value: picking "constant" in the rotation-mode list writes
// 3.
void CBrushComboBox::write_entry(int index) { app_set_brush_param_double(param_id(), index); }

CBrushRotModeCtrl::CBrushRotModeCtrl() : CBrushComboBox(bp_rot_mode)
{
    init({ui_text("none", "なし"), ui_text("traveling direction", "進行方向"),
          ui_text("traveling direction R", "進行方向 逆"), ui_text("constant", "一定")});
}

CBrushTextureEffectCtrl::CBrushTextureEffectCtrl() : CBrushComboBox(bp_texture_effect)
{
    init({ui_text("brush opacity", "ブラシ 濃度"), ui_text("layer opacity", "レイヤー 透明度")});
}

int CBrushComboBoxS::entry_of(const c_brush_param* brush) const
{
    // indexOf gives -1 for text that is not among the entries, so a stored name in the other
    // display language shows no entry.
    return brush ? entries().indexOf(brush_get_string(*brush, param_id(), QString())) : -1;
}

// The entry text is written, so the stored value is in the language of the texts shown.
void CBrushComboBoxS::write_entry(int index) { app_set_brush_param_text(param_id(), entries().at(index)); }

QStringList CBrushBlendModeCtrl::mode_names(bool japanese)
{
    static const char* const names[][2] = {
        {"通常", "normal"},
        {"乗算", "multi"},
        {"スクリーン", "screen"},
        {"境界", "border"},
        {"加算", "add"},
        {"焼き込み(リニア)", "linear burn"},
        {"ハードライト", "hardlight"},
        {"リニアライト", "linearlight"},
        {"ピンライト", "pinlight"},
        {"オーバーレイ", "overlay"},
        {"比較(暗)", "darken"},
        {"比較(明)", "lighten"},
        {"差の絶対値", "diff"},
        {"ベタ", "beta"},
        {"なし", "none"},
    };
    QStringList list;
    for (const auto& n : names)
        list.append(QString::fromUtf8(n[japanese ? 0 : 1]));
    return list;
}

CBrushBlendModeCtrl::CBrushBlendModeCtrl() : CBrushComboBoxS(bp_blend_mode) { init(mode_names(japanese_text())); }

// ---------------------------------------------------------------- slider

CBrushSlider::CBrushSlider(int param_id) : m_id(param_id)
{
    set_label(brush_param_display_name(m_id));
    set_range(brush_param_range_min(m_id), brush_param_range_max(m_id));
    set_display_max(brush_param_display_max(m_id));
    set_bar_color(brush_param_ui_color(m_id));
    // The value is read from the application model, not from a brush pointer.
    set_value(app_get_brush_param_double(m_id));
}

void CBrushSlider::on_value_changed()
{
    app_set_brush_param_double(m_id, value());
    // Show what the brush kept: integer parameters come back truncated.
    set_value(app_get_brush_param_double(m_id));
}

// Both pointers are ignored; the value is always read back from the application model.
void CBrushSlider::on_brush_changed(c_brush_param*, c_brush_param*) { set_value(app_get_brush_param_double(m_id)); }

void CBrushSlider::on_param_changed(c_brush_param*, int param_id)
{
    if (concerns(param_id, m_id))
        set_value(app_get_brush_param_double(m_id));
}
