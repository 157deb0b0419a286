/*
 * Implements the process-wide application model. The constructor loads the layer icons, publishes
 * the model through g_app_model and installs one hooks object as both the paint services and the
 * picture registry. It then starts the host, loads the tool cursors, and makes the command table
 * and the colour and brush managers. Panels and views change state through set_current_view,
 * set_tool and set_current_brush, which tell the registered observers through notify_all. The free
 * app_* functions forward to g_app_model and answer none without it, while notices are counted per
 * picture and shown through the host, or only traced when headless.
 */
#include "app/app.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSettings>

#include "app/app_host.h"
#include "app/cmd_info.h"
#include "base/string_list.h"
#include "base/types.h"
#include "paint/app_services.h"
#include "paint/brush_mgr.h"
#include "paint/color_mgr.h"
#include "paint/pic_link.h"
#include "picture/app_services.h"
#include "picture/pic.h"
#include "platform/app_dir.h"
#include "platform/flood_trace.h"
#include "platform/small_image.h"

c_app* g_app_model = nullptr;

namespace {

// Reached only through set_app_host and app_host; while it is null every host-dependent step below
// takes its headless branch.
c_app_host* g_app_host = nullptr;

} // namespace

void set_app_host(c_app_host* host) { g_app_host = host; }
c_app_host* app_host() { return g_app_host; }

// What the picture and paint code below may ask of the model; installed while
// g_app_model is set.
class c_app::hooks : public c_app_services, public c_app_pic_registry {
public:
    explicit hooks(c_app& app) : m_app(app) {}

    // While the eraser is the temporary tool (Ctrl held, as last computed by app_effective_tool),
    // painting uses the eraser block whichever block is current.
    c_brush_param* current_brush() override
    {
        return m_app.temp_tool == tool_id::eraser ? &m_app.eraser : m_app.current_brush;
    }
    c_color_mgr* color_mgr() override { return m_app.color_mgr.get(); }
    c_brush_mgr* brush_mgr() override { return m_app.brush_mgr.get(); }
    // Tells every brush observer after a parameter write; like notify_all, it reads the size
    // afresh at each step, so an observer may unregister during its call.
    void brush_param_changed(c_brush_param* record, int id) override
    {
        for (int i = 0; i < m_app.brush_uis.size(); ++i)
            m_app.brush_uis[i]->on_param_changed(record, id);
    }
    void add_brush_set_ui(c_brush_set_ui* ui) override { m_app.brush_set_uis.push_back(ui); }
    void remove_brush_set_ui(c_brush_set_ui* ui) override { zk::ptr_remove(m_app.brush_set_uis, ui); }
    // Every refusal of the user's own command is told, as a notice that
    // replaces the previous one: a box each time would pile up while painting.
    void layer_budget_refused(const c_pic* pic, const QString& reason) override { m_app.notice(reason, pic); }
    void out_of_memory(const c_pic* pic) override
    {
        m_app.notice(ui_text("Not enough memory: the operation was not carried out.",
                             "メモリが足りないため、この操作はできませんでした。"),
                     pic);
    }

    // The returned index is the entry's position in pictures; close_pic marks an entry rather than
    // removing it, so closing does not shift the indices of later entries.
    int add_pic(c_pic* pic) override
    {
        const int index = m_app.pictures.size();
        m_app.pictures.push_back(new h_pic{pic, false});
        return index;
    }
    // Out-of-range indices are ignored. The picture's notice count is dropped too, so a new
    // picture made at the freed address counts its notices from one.
    void close_pic(int index) override
    {
        if (index >= 0 && index < m_app.pictures.size()) {
            m_app.pictures[index]->closed = true;
            m_app.forget_notice_pic(m_app.pictures[index]->pic);
        }
    }
    void display_out_of_memory() override
    {
        m_app.notice(
            ui_text("Not enough memory to show the whole image: some parts show as they were before. "
                    "Drawing, sending and receiving go on.",
                    "メモリが足りないため、画像の一部は前の状態のまま表示されています。描画・送信・受信は続きます。"));
    }

private:
    c_app& m_app;
};

namespace {

// The cursor files beside the program, in slot order, and what stands in for
// each when its file is missing or damaged.
struct cursor_file {
    const char* name;
    Qt::CursorShape fallback;
};
constexpr cursor_file cursor_files[] = {
    {"brush.cur", Qt::CrossCursor},        {"erase.cur", Qt::CrossCursor},   {"selbrush.cur", Qt::CrossCursor},
    {"selerase.cur", Qt::CrossCursor},     {"hand.cur", Qt::OpenHandCursor}, {"rotate.cur", Qt::SizeAllCursor},
    {"spuit.cur", Qt::PointingHandCursor},
};
// Keeps the file table and the cursor_slot enum in step: one file per slot before the arrow, which
// has no file.
static_assert(std::size(cursor_files) == c_app::cur_arrow);

constexpr const char* layer_icon_files[] = {"layer_visible0.bmp", "layer_visible1.bmp", "folder_open.bmp",
                                            "folder_close.bmp"};
// One file per layer_icon value, in enum order, so layer_icons[icon_x] is the icon read from the
// matching file.
static_assert(std::size(layer_icon_files) == c_app::layer_icon_count);

// Ids without a cursor of their own, none (0) included, fall to the arrow slot, so tool_cursor and
// tool_cursor_loaded always index inside the arrays.
int cursor_slot_of(int id)
{
    switch (id) {
    case tool_id::brush: return c_app::cur_brush;
    case tool_id::eraser: return c_app::cur_eraser;
    case tool_id::sel_brush: return c_app::cur_sel_brush;
    case tool_id::sel_eraser: return c_app::cur_sel_eraser;
    case tool_id::hand: return c_app::cur_hand;
    case tool_id::rotate: return c_app::cur_rotate;
    case tool_id::spuit: return c_app::cur_spuit;
    default: return c_app::cur_arrow;
    }
}

// Calls fn on every observer of the list in registration order; the size is read
// afresh at every step because an observer may register or unregister others.
template <class T, class Fn>
void notify_all(zk::ptrvector<T>& list, Fn fn)
{
    for (int i = 0; i < list.size(); ++i)
        fn(list[i]);
}

} // namespace

c_app::c_app()
{
    // Set before the hooks are installed, so a hook asked for the current brush during start-up
    // already has a block to return.
    current_brush = &brush;
    const QString dir = app_dir_path();
    for (int i = 0; i < layer_icon_count; ++i)
        layer_icons[i] = QPixmap::fromImage(zk::sys::read_icon_file(dir + "/icon/" + layer_icon_files[i]));

    // The model is published before the hooks and the host's start, so anything they call back
    // finds it already set.
    g_app_model = this;
    m_hooks = std::make_unique<hooks>(*this);
    set_app_services(m_hooks.get());
    set_app_pic_registry(m_hooks.get());

    if (c_app_host* h = app_host())
        h->start();
    // Every picture the program makes gets its paint engine and paint manager.
    install_paint_engine();

    for (int i = 0; i < cur_arrow; ++i) {
        const QString path = dir + "/cursor/" + cursor_files[i].name;
        std::optional<QCursor> c;
        // Without a host or without the file, c stays empty, and the slot takes its Qt fallback
        // shape with cursor_loaded false.
        if (QFile::exists(path) && app_host())
            c = app_host()->load_cursor(path);
        cursor_loaded[i] = c.has_value();
        cursors[i] = c ? *c : QCursor(cursor_files[i].fallback);
    }
    // The arrow slot has no file; it is the standard arrow and counts as loaded.
    cursors[cur_arrow] = QCursor(Qt::ArrowCursor);
    cursor_loaded[cur_arrow] = true;

    cmd_infos = std::make_unique<c_cmd_info_list>();
    color_mgr = std::make_unique<c_color_mgr>();
    brush_mgr = std::make_unique<c_brush_mgr>();
    brush_mgr->scan_folders();
}

c_app::~c_app()
{
    // The managers and the command table go while the host is still running and the hooks are
    // still installed, so their teardown still reaches a live model.
    brush_mgr.reset();
    color_mgr.reset();
    cmd_infos.reset(); // writes the key file
    if (c_app_host* h = app_host())
        h->stop();

    g_app_model = nullptr;
    set_app_services(nullptr);
    set_app_pic_registry(nullptr);
    // Pictures that outlive the model find no registry; their entries go now.
    pictures.delete_all();
}

void c_app::notice(const QString& text, const c_pic* about)
{
    // Without about, the notice is counted under the current picture, which may be null; null is a
    // valid key, so headless notices share one count.
    if (!about)
        about = current_pic();
    // A fresh entry starts with empty text and 0 repeats, so the first notice about a picture
    // lands on 1 either way.
    notice_count& count = m_notice_counts[about];
    // Example: text T about picture P three times in a row gives repeats 1, 2, 3, shown as "T", "T
    // (2 times)", "T (3 times)". Notices about other pictures in between leave P's entry alone,
    // and a different text about P restarts at 1.
    if (text == count.text) {
        ++count.repeats;
    } else {
        count.text = text;
        count.repeats = 1;
    }
    m_notice_shown = count.repeats == 1 ? text : ui_text("%1 (%2 times)", "%1 (%2 回目)").arg(text).arg(count.repeats);
    // Headless, the text is only traced; shown_notice still returns it.
    if (c_app_host* h = app_host())
        h->notice(m_notice_shown);
    else
        zk::flood_trace::shared().event("notice: ", [&] { return m_notice_shown; });
}

void c_app::forget_notice_pic(const c_pic* pic)
{
    // A picture made later at the same address is another picture.
    m_notice_counts.erase(pic);
}

namespace {

// A view's picture comes from the host; with no view or no host there is none.
c_pic* pic_of(const c_pic_view* v)
{
    c_app_host* h = app_host();
    return v && h ? h->view_pic(v) : nullptr;
}

} // namespace

c_pic* c_app::current_pic() const { return pic_of(view); }

c_paint_mgr* c_app::current_paint_mgr() const
{
    c_pic* p = current_pic();
    return p ? p->paint_mgr() : nullptr;
}

void c_app::set_current_view(c_pic_view* v)
{
    // Both pictures are looked up before view changes, because current_pic reads view.
    c_pic* old_pic = current_pic();
    c_pic* new_pic = pic_of(v);
    view = v;
    notify_all(app_uis, [&](c_app_ui* ui) {
        ui->on_current_view_changed(v);
        // Tested for each observer: switching to another view of the same picture tells only the
        // view change.
        if (old_pic != new_pic)
            ui->on_current_pic_changed(new_pic);
    });
}

void c_app::set_tool(int id)
{
    // Hand, rotate, spuit and every unknown id keep the brush block current. The block change,
    // with its brush notifications, comes before tool is stored and before the app observers are
    // told.
    switch (id) {
    case tool_id::sel_eraser: set_current_brush(&sel_eraser); break;
    case tool_id::sel_brush: set_current_brush(&sel_brush); break;
    case tool_id::eraser: set_current_brush(&eraser); break;
    default: set_current_brush(&brush); break;
    }
    tool = id;
    notify_all(app_uis, [&](c_app_ui* ui) { ui->on_tool_changed(id); });
}

void c_app::set_current_brush(c_brush_param* block)
{
    // Without this early return, selecting the same tool again would tell brush observers of a
    // change that did not happen.
    if (block == current_brush)
        return;
    c_brush_param* before = current_brush;
    current_brush = block;
    notify_all(brush_uis, [&](c_brush_ui* ui) { ui->on_brush_changed(block, before); });
}

QCursor c_app::tool_cursor(int id) const { return cursors[cursor_slot_of(id)]; }

bool c_app::tool_cursor_loaded(int id) const { return cursor_loaded[cursor_slot_of(id)]; }

zk::c_string_list* c_app::zoom_list()
{
    // Built once and kept in zooms; later calls return the same object.
    if (!zooms) {
        zooms = std::make_unique<zk::c_string_list>();
        zooms->set_text("0.125\n0.25\n0.3333\n0.5\n0.75\n1\n1.5\n2\n4\n8");
    }
    return zooms.get();
}

void c_app::load_settings(QSettings& s)
{
    // Stored values outside display..active_layer are clamped, so 0 gives 1 and 7 gives 2. A value
    // that does not parse reads as 0 and becomes 1, and a missing key keeps the current value.
    spuit_target = std::clamp(s.value("ZelkChat/spuit_target", spuit_target).toInt(), spuit_target_id::display,
                              spuit_target_id::active_layer);
}

void c_app::save_settings(QSettings& s) const { s.setValue("ZelkChat/spuit_target", spuit_target); }

// ---------------------------------------------------------------- process-wide

int app_effective_tool()
{
    if (!g_app_model)
        return tool_id::none;
    // Headless, a default key_state is used: nothing is held, so the selected tool wins.
    static const zk::key_state none_held;
    const zk::key_state& k = app_host() ? app_host()->held_keys() : none_held;
    int t = tool_id::none;
    // Space with Alt is tested first. Otherwise Ctrl beats Space, which beats Alt: Ctrl with Alt
    // held gives the eraser, and Space with Ctrl gives the eraser too.
    if (k.space_key && k.alt)
        t = tool_id::rotate;
    else if (k.ctrl)
        t = tool_id::eraser;
    else if (k.space_key)
        t = tool_id::hand;
    else if (k.alt)
        t = tool_id::spuit;
    // Written on every call, so the hooks' current_brush follows the keys as of the last query,
    // not the keys held now.
    g_app_model->temp_tool = t;
    return t != tool_id::none ? t : g_app_model->tool;
}

c_pic_view* app_current_view() { return g_app_model ? g_app_model->current_view() : nullptr; }

c_pic* app_current_pic() { return g_app_model ? g_app_model->current_pic() : nullptr; }

c_paint_mgr* app_current_paint_mgr() { return g_app_model ? g_app_model->current_paint_mgr() : nullptr; }

int app_spuit_target() { return g_app_model ? g_app_model->spuit_target : spuit_target_id::display; }

c_cmd_info_list* app_cmd_info_list() { return g_app_model ? g_app_model->cmd_infos.get() : nullptr; }

zk::c_string_list* app_zoom_list() { return g_app_model ? g_app_model->zoom_list() : nullptr; }

namespace {

// Registration in one of the model's observer lists; nothing without a model.
template <class T>
void register_in(zk::ptrvector<T> c_app::*list, T* ui)
{
    // A pointer-to-member picks the list, so one template serves all three observer kinds.
    // Duplicates are not checked, so an object registered twice is notified twice.
    if (g_app_model)
        (g_app_model->*list).push_back(ui);
}

// Removes every occurrence.
template <class T>
void unregister_from(zk::ptrvector<T> c_app::*list, T* ui)
{
    if (g_app_model)
        zk::ptr_remove(g_app_model->*list, ui);
}

} // namespace

void app_add_app_ui(c_app_ui* ui) { register_in(&c_app::app_uis, ui); }
void app_remove_app_ui(c_app_ui* ui) { unregister_from(&c_app::app_uis, ui); }
void app_add_timer_ui(c_timer_ui* ui) { register_in(&c_app::timer_uis, ui); }
void app_remove_timer_ui(c_timer_ui* ui) { unregister_from(&c_app::timer_uis, ui); }
void app_add_brush_ui(c_brush_ui* ui) { register_in(&c_app::brush_uis, ui); }
void app_remove_brush_ui(c_brush_ui* ui) { unregister_from(&c_app::brush_uis, ui); }

void app_notify_timer()
{
    // A tick before the model exists or after it is gone reaches no one.
    if (g_app_model)
        notify_all(g_app_model->timer_uis, [](c_timer_ui* ui) { ui->on_timer(); });
}

void app_notify_timer2()
{
    if (g_app_model)
        notify_all(g_app_model->timer_uis, [](c_timer_ui* ui) { ui->on_timer2(); });
}

QString app_name() { return QCoreApplication::applicationName(); }

// mkpath also creates the missing parent folders and succeeds when the folder exists; its result
// is not passed on.
void make_file_dir(const QString& path) { QDir().mkpath(QFileInfo(path).absolutePath()); }

// ---------------------------------------------------------------- observers

c_app_ui::c_app_ui() { app_add_app_ui(this); }
c_app_ui::~c_app_ui() { app_remove_app_ui(this); }
// The default handlers do nothing, so an observer overrides only the notifications it needs.
void c_app_ui::on_current_pic_changed(c_pic*) {}
void c_app_ui::on_current_view_changed(c_pic_view*) {}
void c_app_ui::on_tool_changed(int) {}

c_timer_ui::c_timer_ui() { app_add_timer_ui(this); }
c_timer_ui::~c_timer_ui() { app_remove_timer_ui(this); }
void c_timer_ui::on_timer() {}
void c_timer_ui::on_timer2() {}

c_brush_ui::c_brush_ui() { app_add_brush_ui(this); }
c_brush_ui::~c_brush_ui() { app_remove_brush_ui(this); }
void c_brush_ui::on_brush_changed(c_brush_param*, c_brush_param*) {}
void c_brush_ui::on_param_changed(c_brush_param*, int) {}
