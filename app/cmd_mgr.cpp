/*
 * Routes command ids to the group handlers of c_cmd_mgr, and answers menu texts, shortcuts and
 * check states. route_of picks a pair of member pointers by the id's high byte. is_enabled calls
 * the group's test, and exec calls the group's action only after that test passes, so each action
 * may rely on what its test checked, such as a current paint manager or view target. The manager
 * registers itself in g_cmd_mgr, through which the process-wide functions near the end reach it.
 * apply_pasted_brush_text turns clipboard text into a checked brush parameter block before
 * applying it.
 */
#include "app/cmd_mgr.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>

#include "app/app.h"
#include "app/cmd_info.h"
#include "app/app_host.h"
#include "app/view_cmds.h"
#include "paint/app_services.h"
#include "paint/brush_mgr.h"
#include "paint/brush_preset.h"
#include "paint/color_mgr.h"
#include "paint/paint_engine.h"
#include "paint/paint_mgr.h"
#include "picture/pic.h"
#include "platform/app_dir.h"

// Set by the constructor and cleared by the destructor. The process-wide functions return their
// defaults while it is null.
c_cmd_mgr* g_cmd_mgr = nullptr;

namespace {

// Paint engine codes of exec_special.
constexpr int special_merge_down = 100;
constexpr int special_new_folder = 101;
constexpr int special_select_all = 110;
constexpr int special_deselect = 111;

// The parameter id passed to app_set_brush_param_double for brush opacity, whose values are scaled
// against full_opacity.
constexpr int brush_opacity_id = 2;
constexpr int full_opacity = 255;

// The clipboard, when a GUI application exists to own one.
QClipboard* clipboard()
{
    // qobject_cast fails for a plain QCoreApplication or when no application exists, and callers
    // then treat the clipboard as empty.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

c_view_cmd_target* current_view_target()
{
    // Null when there is no current view or no host, which disables every view command.
    c_pic_view* v = app_current_view();
    c_app_host* h = app_host();
    return v && h ? h->view_cmd_target(v) : nullptr;
}

// menu_text looks rows up by id in a linear scan, and the first match wins. The "&" marks the Qt
// mnemonic letter.
struct menu_text_row {
    int id;
    const char* japanese; // UTF-8
    const char* english;
};

constexpr menu_text_row menu_texts[] = {
    {cmd::undo, "取り消し", "undo"},
    {cmd::redo, "やり直し", "redo"},
    {cmd::new_layer, "新規ﾚｲﾔｰ(&N)", "new layer(&N)"},
    {cmd::duplicate_layer, "ﾚｲﾔｰを複製(&D)", "duplicate layer(&D)"},
    {cmd::delete_layer, "ﾚｲﾔｰを削除(&L)", "delete layer(&L)"},
    {cmd::merge_down, "下のﾚｲﾔｰと結合(&E)", "merge down(&E)"},
    {cmd::new_folder, "新規ｸﾞﾙｰﾌﾟ", "new group"},
    {cmd::dry, "乾燥", "dry"},
    {cmd::select_all, "全て選択(&A)", "select all(&A)"},
    {cmd::deselect, "選択解除(&D)", "deselect(&D)"},
    {cmd::zoom_in, "ズームイン", "zoomin"},
    {cmd::zoom_out, "ズームアウト", "zoomout"},
    {cmd::zoom_100, "等倍", "100%"},
    {cmd::fit, "全体表示", "show whole"},
    {cmd::fit_upright, "全体表示 0°", "show whole rot0"},
    {cmd::reset_rotation, "回転リセット", "reset rotate"},
    {cmd::zoom_in_cursor, "カーソルを中心にズームイン", "zoomin cursor"},
    {cmd::zoom_out_cursor, "カーソルを中心にズームアウト", "zoomout cursor"},
    {cmd::flip_h, "左右反転", "invert horizontal"},
    {cmd::flip_v, "上下反転", "invert vertical"},
    {cmd::brush_tool, "ブラシツール", "brush tool"},
    {cmd::eraser_tool, "消しゴムツール", "erase tool"},
    {cmd::sel_brush_tool, "選択ブラシツール", "select brush tool"},
    {cmd::sel_eraser_tool, "選択消しゴムツール", "select erase tool"},
    {cmd::spuit_display, "スポイトツール すべてのレイヤー", "spuit tool all layer"},
    {cmd::spuit_layer, "スポイトツール アクティブレイヤー", "spuit tool - active layer"},
    {cmd::hand_tool, "手のひらツール", "hand tool"},
    {cmd::rotate_tool, "回転ツール", "rotate tool"},
    {cmd::link_color, "前景色、背景色 連動", "link color"},
    {cmd::link_h, "連動 H", "link H"},
    {cmd::link_s, "連動 S", "link S"},
    {cmd::link_v, "連動 V", "link V"},
    {cmd::paste_brush, "ブラシ設定を貼り付け", "paste brush param"},
    {cmd::skip_erased, "消去された絵を再生しない", "skip erased"},
};

// The opacity a command 0x9031 … 0x9039, 0x9040 sets: n tenths of full, in
// integers (n = 10 for 0x9040).
int opacity_of(int id)
{
    // The ids are not consecutive, because 0x9040 follows 0x9039, so 100% is handled on its own.
    // For example, 0x9035 gives n = 5 and 5 × 255 / 10 = 127, while 0x9040 gives 255.
    const int n = id == cmd::opacity_100 ? 10 : id - cmd::opacity_10 + 1;
    return n * full_opacity / 10;
}

bool is_opacity_cmd(int id) { return (id >= cmd::opacity_10 && id <= cmd::opacity_90) || id == cmd::opacity_100; }

} // namespace

// A later manager replaces an earlier one in g_cmd_mgr.
c_cmd_mgr::c_cmd_mgr() { g_cmd_mgr = this; }

c_cmd_mgr::~c_cmd_mgr()
{
    // Clears the global only if it still points here, so destroying a replaced manager leaves the
    // newer one registered.
    if (g_cmd_mgr == this)
        g_cmd_mgr = nullptr;
}

// The table is built once, and the first group whose test accepts the id wins. Each group covers
// one high byte, so groups do not overlap. Ids of the window group or of no group get null.
const c_cmd_mgr::route* c_cmd_mgr::route_of(int id)
{
    // Tried in this order; the window group is deliberately absent.
    static const struct {
        bool (*in_group)(int);
        // Member pointers to the base class's virtuals. Calling them through this reaches
        // c_cmd_mgr's overrides, or the base's false and no-op defaults for groups it does not
        // override.
        route r;
    } routes[] = {
        {is_file_cmd, {&c_cmd_mgr0::is_enabled_file, &c_cmd_mgr0::exec_file}},
        {is_edit_cmd, {&c_cmd_mgr0::is_enabled_edit, &c_cmd_mgr0::exec_edit}},
        {is_84_cmd, {&c_cmd_mgr0::is_enabled_84, &c_cmd_mgr0::exec_84}},
        {is_layer_cmd, {&c_cmd_mgr0::is_enabled_layer, &c_cmd_mgr0::exec_layer}},
        {is_select_cmd, {&c_cmd_mgr0::is_enabled_select, &c_cmd_mgr0::exec_select}},
        {is_view_cmd, {&c_cmd_mgr0::is_enabled_view, &c_cmd_mgr0::exec_view}},
        {is_tool_cmd, {&c_cmd_mgr0::is_enabled_tool, &c_cmd_mgr0::exec_tool}},
        {is_8e_cmd, {&c_cmd_mgr0::is_enabled_8e, &c_cmd_mgr0::exec_8e}},
        {is_color_cmd, {&c_cmd_mgr0::is_enabled_color, &c_cmd_mgr0::exec_color}},
        {is_a0_cmd, {&c_cmd_mgr0::is_enabled_a0, &c_cmd_mgr0::exec_a0}},
    };
    for (const auto& g : routes)
        if (g.in_group(id))
            return &g.r;
    return nullptr;
}

bool c_cmd_mgr::is_enabled(int id)
{
    const route* r = route_of(id);
    // No route means the command is disabled.
    return r && (this->*(r->enabled))(id);
}

void c_cmd_mgr::exec(int id)
{
    // Because exec runs only after this check, route_of cannot return null on the next line, and
    // each group action can assume what its test found.
    if (!is_enabled(id))
        return;
    (this->*(route_of(id)->exec))(id);
}

// ---------------------------------------------------------------- edit

bool c_cmd_mgr::is_enabled_edit(int id)
{
    c_paint_mgr* m = app_current_paint_mgr();
    // While the paint manager is held, undo and redo are both disabled.
    if (m && m->held())
        return false;
    switch (id) {
    case cmd::undo: return m && m->can_undo();
    case cmd::redo: return m && m->can_redo();
    default: return false;
    }
}

void c_cmd_mgr::exec_edit(int id)
{
    // Non-null here, because is_enabled_edit returns false without a paint manager.
    c_paint_mgr* m = app_current_paint_mgr();
    if (id == cmd::undo)
        m->undo();
    else if (id == cmd::redo)
        m->redo();
}

// ---------------------------------------------------------------- layer

bool c_cmd_mgr::is_enabled_layer(int id)
{
    c_pic* pic = app_current_pic();
    // The paint manager comes from the current picture, because the delete and merge tests also
    // need that picture's current layer.
    c_paint_mgr* m = pic ? pic->paint_mgr() : nullptr;
    if (!m || m->held())
        return false;
    switch (id) {
    case cmd::new_layer:
    case cmd::duplicate_layer:
    case cmd::new_folder: return true;
    case cmd::delete_layer: return m->engine()->can_move_layer(pic->current_layer());
    case cmd::merge_down: return m->engine()->can_merge_down(pic->current_layer());
    // Other layer ids, cmd::dry among them, are disabled.
    default: return false;
    }
}

void c_cmd_mgr::exec_layer(int id)
{
    // Uses app_current_paint_mgr and relies on the enable test having found a manager.
    c_paint_mgr* m = app_current_paint_mgr();
    switch (id) {
    case cmd::new_layer: m->new_layer(); break;
    case cmd::duplicate_layer: m->duplicate_layer(); break;
    case cmd::delete_layer: m->del_layer(); break;
    case cmd::merge_down: m->exec_special(special_merge_down); break;
    case cmd::new_folder: m->exec_special(special_new_folder); break;
    default: break;
    }
}

// ---------------------------------------------------------------- selection

bool c_cmd_mgr::is_enabled_select(int id)
{
    const c_paint_mgr* m = app_current_paint_mgr();
    // Only the two listed ids are enabled, and only while a paint manager exists and is not held.
    return (id == cmd::select_all || id == cmd::deselect) && m && !m->held();
}

void c_cmd_mgr::exec_select(int id)
{
    // No other id reaches here, since the test admits only select_all and deselect.
    app_current_paint_mgr()->exec_special(id == cmd::select_all ? special_select_all : special_deselect);
}

// ---------------------------------------------------------------- view

bool c_cmd_mgr::is_enabled_view(int id)
{
    const c_view_cmd_target* v = current_view_target();
    if (!v)
        return false;
    switch (id) {
    case cmd::zoom_in:
    // Comparing against the limits disables zooming in at the maximum and zooming out at the
    // minimum.
    case cmd::zoom_in_cursor: return v->zoom() < v->max_zoom();
    case cmd::zoom_out:
    case cmd::zoom_out_cursor: return v->zoom() > v->min_zoom();
    // An exact comparison: any zoom other than exactly 1.0 enables the return to 100%.
    case cmd::zoom_100: return v->zoom() != 1.0;
    case cmd::fit: return !v->is_fitted();
    case cmd::fit_upright: return !v->is_fitted_upright();
    case cmd::reset_rotation: return v->angle() != 0.0;
    case cmd::flip_h:
    case cmd::flip_v:
    case cmd::flip_h_cursor:
    case cmd::flip_v_cursor: return true;
    default: return false;
    }
}

void c_cmd_mgr::exec_view(int id)
{
    // Non-null, because exec runs only after is_enabled_view found a target.
    c_view_cmd_target* v = current_view_target();
    switch (id) {
    case cmd::zoom_in: v->zoom_in(); break;
    case cmd::zoom_out: v->zoom_out(); break;
    case cmd::zoom_100: v->set_zoom(1.0); break;
    case cmd::fit: v->fit(); break;
    case cmd::fit_upright: v->fit_upright(); break;
    case cmd::reset_rotation: v->set_angle(0.0); break;
    case cmd::zoom_in_cursor: {
        // The cursor position is passed as the point the zoom centres on.
        const point2d p = v->cursor_pos();
        v->zoom_in_at(p.x, p.y);
        break;
    }
    case cmd::zoom_out_cursor: {
        const point2d p = v->cursor_pos();
        v->zoom_out_at(p.x, p.y);
        break;
    }
    case cmd::flip_h: v->set_flip_h(!v->flip_h()); break;
    case cmd::flip_v: v->set_flip_v(!v->flip_v()); break;
    default: break; // the mirror commands about the cursor change nothing
    }
}

// ---------------------------------------------------------------- tool

bool c_cmd_mgr::is_enabled_tool(int) { return true; }

// is_enabled_tool enables every tool id, so this handler checks the application model itself and
// ignores ids it does not list, cmd::spuit_tool among them.
void c_cmd_mgr::exec_tool(int id)
{
    c_app* a = g_app_model;
    if (!a)
        return;
    switch (id) {
    case cmd::brush_tool: a->set_tool(tool_id::brush); break;
    case cmd::eraser_tool: a->set_tool(tool_id::eraser); break;
    case cmd::sel_brush_tool: a->set_tool(tool_id::sel_brush); break;
    case cmd::sel_eraser_tool: a->set_tool(tool_id::sel_eraser); break;
    case cmd::hand_tool: a->set_tool(tool_id::hand); break;
    case cmd::rotate_tool: a->set_tool(tool_id::rotate); break;
    // The two spuit commands set spuit_target and leave the current tool as it is.
    case cmd::spuit_display: a->spuit_target = spuit_target_id::display; break;
    case cmd::spuit_layer: a->spuit_target = spuit_target_id::active_layer; break;
    default: break;
    }
}

// ---------------------------------------------------------------- colour and brush

bool c_cmd_mgr::is_enabled_color(int id)
{
    // "skip erased" cannot be honoured: the replay plays erased drawing always.
    // A clear empties the undo history, so nothing brings that drawing back, but
    // the selection and the brush state outlive the clear: a client that left
    // the erased lines out would paint the later strokes differently (a selection
    // made before the clear limits a stroke after it). The entry stays, disabled.
    if (id == cmd::skip_erased)
        return false;
    // Enabled only when the clipboard holds text, which is what exec_color reads.
    if (id == cmd::paste_brush) {
        const QClipboard* c = clipboard();
        const QMimeData* d = c ? c->mimeData() : nullptr;
        return d && d->hasText();
    }
    // Every other colour-group id is enabled, even ids that exec_color does nothing for.
    return true;
}

void c_cmd_mgr::exec_color(int id)
{
    // Opacity ids 0x9031 … 0x9039 and 0x9040 are handled before the colour manager is fetched.
    if (is_opacity_cmd(id)) {
        app_set_brush_param_double(brush_opacity_id, opacity_of(id));
        return;
    }
    if (id == cmd::paste_brush) {
        const QClipboard* c = clipboard();
        // A missing clipboard counts as empty text, which the next test ignores.
        const QString text = c ? c->text() : QString();
        if (!text.isEmpty())
            apply_pasted_brush_text(text.toLocal8Bit());
        return;
    }
    // May be null, in which case the toggles below do nothing. Swapping and default colours go
    // through free functions that do not take it.
    c_color_mgr* c = app_color_mgr();
    switch (id) {
    case cmd::swap_colors: color_mgr_toggle_active(); break;
    case cmd::default_colors: color_mgr_reset_default(); break;
    case cmd::transparent_color:
        if (c)
            c->set_transparent(!c->is_transparent());
        break;
    case cmd::link_color:
        if (c)
            c->set_link(!c->is_linked());
        break;
    // The link switches are plain fields: no observer shows them.
    case cmd::link_h:
        if (c)
            c->hue_link = !c->hue_link;
        break;
    case cmd::link_s:
        if (c)
            c->saturation_link = !c->saturation_link;
        break;
    case cmd::link_v:
        if (c)
            c->value_link = !c->value_link;
        break;
    default: break;
    }
}

// ---------------------------------------------------------------- texts, shortcuts, checks

QString c_cmd_mgr::menu_text(int id) const
{
    for (const menu_text_row& r : menu_texts)
        if (r.id == id)
            return ui_text(r.english, r.japanese);
    return QStringLiteral("???");
}

void c_cmd_mgr::shortcuts(QList<QKeySequence>& list, int id) const
{
    // Without an entry, for example when there is no command table, the list is left unchanged.
    const c_cmd_info* info = cmd_info_of(id);
    if (!info)
        return;
    // Keys are appended in binding order and the list is never cleared, so a caller passes an
    // empty list to get only this id's keys.
    for (const cmd_binding& b : info->bindings)
        if (!b.empty())
            list.append(QKeySequence(qt_shortcut_text(b)));
}

bool c_cmd_mgr::is_checkable(int id) const
{
    return id == cmd::link_color || id == cmd::link_h || id == cmd::link_s || id == cmd::link_v ||
           id == cmd::skip_erased;
}

bool c_cmd_mgr::is_checked(int id) const
{
    if (id == cmd::skip_erased)
        return false; // nothing is ever skipped
    const c_color_mgr* c = app_color_mgr();
    if (!c)
        return false;
    switch (id) {
    case cmd::link_color: return c->is_linked();
    case cmd::link_h: return c->hue_link;
    case cmd::link_s: return c->saturation_link;
    case cmd::link_v: return c->value_link;
    default: return false;
    }
}

// ---------------------------------------------------------------- process-wide

bool cmd_is_enabled(int id) { return g_cmd_mgr && g_cmd_mgr->is_enabled(id); }

void exec_cmd(int id)
{
    if (g_cmd_mgr)
        g_cmd_mgr->exec(id);
}

QString cmd_menu_text(int id) { return g_cmd_mgr ? g_cmd_mgr->menu_text(id) : QStringLiteral("???"); }

void cmd_shortcuts(QList<QKeySequence>& list, int id)
{
    if (g_cmd_mgr)
        g_cmd_mgr->shortcuts(list, id);
}

bool cmd_is_checkable(int id) { return g_cmd_mgr && g_cmd_mgr->is_checkable(id); }

bool cmd_is_checked(int id) { return g_cmd_mgr && g_cmd_mgr->is_checked(id); }

// Null without a command table or without an entry for the id.
c_cmd_info* cmd_info_of(int id)
{
    const c_cmd_info_list* l = app_cmd_info_list();
    return l ? l->find(id) : nullptr;
}

void apply_pasted_brush_text(const QByteArray& text)
{
    // Cut to at most max_pasted_brush_text bytes before parsing.
    const std::string bytes(text.constData(), size_t(std::min<qsizetype>(text.size(), max_pasted_brush_text)));
    // Parsed into a record, then every value is clamped by brush_param_sanitized.
    c_brush_param record = brush_param_sanitized(brush_preset_record(bytes));
    // Tip and texture names count only when the scanned lists hold them.
    const c_brush_param defaults;
    const c_brush_mgr* m = app_brush_mgr();
    auto text_of = [](const c_brush_param& p, int id) { return to_std_string(brush_get_string(p, id, QString())); };
    // A name equal to the default counts as known. Any other name needs a brush manager whose
    // source list (for tips) or texture list (for textures) holds that name in that folder.
    auto known = [&](int name_id, int folder_id, bool tip) {
        const std::string name = text_of(record, name_id), folder = text_of(record, folder_id);
        if (name == text_of(defaults, name_id))
            return true;
        if (!m)
            return false;
        return tip ? m->find_source(name, folder) != nullptr : m->find_texture(name, folder) != nullptr;
    };
    for (const auto& [name_id, folder_id, tip] : {std::tuple{bp_brush_bitmap, bp_brush_bitmap_dir, true},
                                                  std::tuple{bp_texture_bitmap, bp_texture_dir, false}}) {
        // Name and folder are reset together, so an unknown tip or texture cannot keep a folder
        // taken from the pasted text.
        if (!known(name_id, folder_id, tip)) {
            brush_set_string(record, name_id, brush_get_string(defaults, name_id, QString()));
            brush_set_string(record, folder_id, brush_get_string(defaults, folder_id, QString()));
        }
    }
    // The checked record is applied only after both name pairs have been settled.
    app_apply_brush_param(record);
}
