#pragma once
// The application model: one instance per process, reached through g_app_model.
// It is the hub between the dock panels, the picture views, the canvas tools and
// the paint engine: it owns the four brush blocks and knows which is current,
// holds the selected tool and works out the tool in effect from the keys held,
// holds the current view, the eyedropper target, the picture registry, the brush
// sets, the colour and brush managers, the command table, the tool cursors, the
// layer icons and the zoom list.
//
// c_app is the base of the chat and the paint-only application models; the
// program makes exactly one of them. The picture and paint code below reach it
// only through the hooks of picture/app_services.h and paint/app_services.h,
// which the model installs while g_app_model is set; every process-wide accessor
// answers none (or its stated default) without a model.
//
// Order that must hold:
// - construction: registry and observer lists, the four blocks, the brush sets
//   (which load), the layer icons, then g_app_model and the hooks, the host's start,
//   the cursors, the command table (which reads the key file), the colour and
//   brush managers (which scan the tip and texture folders);
// - destruction, after the derived model's: brush manager, colour manager,
//   command table (which writes the key file), the host's stop; then g_app_model
//   and the hooks are cleared, so the brush sets save while every accessor
//   already answers none; then icons, brush sets, blocks and lists go. Observers
//   still registered are not told.
#include <QCursor>
#include <QPixmap>
#include <QString>
#include <memory>
#include <unordered_map>

#include "app/app_ui.h"
#include "base/ptrvector.h"
#include "base/ui_text.h"
#include "paint/brush_param.h"
#include "paint/app_services.h"
#include "paint/brush_set.h"
#include "paint/paint_param.h"

class QSettings;
class c_pic;
class c_pic_view;
class c_paint_mgr;
class c_color_mgr;
class c_brush_mgr;
class c_cmd_info_list;
namespace zk {
class c_string_list;
}

// Tool ids (the shared type tool_id); none stands for no temporary tool.
namespace tool_id {
constexpr int none = 0;
constexpr int hand = 1;
constexpr int brush = 2;
constexpr int eraser = 3;
constexpr int sel_brush = 5;
constexpr int sel_eraser = 6;
constexpr int rotate = 10;
constexpr int spuit = 11;
} // namespace tool_id

// Eyedropper targets.
namespace spuit_target_id {
constexpr int display = 1;      // the composite display image
constexpr int active_layer = 2; // the active layer
} // namespace spuit_target_id

// One picture registry entry; the picture keeps the entry's index.
struct h_pic {
    c_pic* pic = nullptr; // not owning
    bool closed = false;
};

class c_app {
public:
    // The cursor slots, in the order of the cursor files; the last is the arrow.
    enum cursor_slot {
        cur_brush,
        cur_eraser,
        cur_sel_brush,
        cur_sel_eraser,
        cur_hand,
        cur_rotate,
        cur_spuit,
        cur_arrow,
        cursor_count
    };
    // The layer icons: hidden-layer eye, visible-layer eye, open folder, closed folder.
    enum layer_icon { icon_hidden, icon_visible, icon_folder_open, icon_folder_closed, layer_icon_count };

    c_app();
    virtual ~c_app();
    c_app(const c_app&) = delete;
    c_app& operator=(const c_app&) = delete;

    c_pic_view* current_view() const { return view; }
    // The current view's picture; none without a view.
    c_pic* current_pic() const;
    // The current picture's paint manager; none without a picture.
    c_paint_mgr* current_paint_mgr() const;

    // Every c_app_ui gets on_current_view_changed and, when the picture differs
    // from the previous view's, on_current_pic_changed, before the next observer.
    void set_current_view(c_pic_view* view);
    // Makes the tool's block current (eraser 3, selection brush 5, selection
    // eraser 6, the brush block for every other id), then tells every c_app_ui.
    void set_tool(int tool_id);
    int selected_tool() const { return tool; }
    // Nothing when block is already current; otherwise every c_brush_ui gets
    // on_brush_changed(block, previous).
    void set_current_brush(c_brush_param* block);

    // The tool's cursor (a Qt standard cursor when its file was missing or
    // damaged); the arrow for any other id.
    QCursor tool_cursor(int tool_id) const;
    // True when the tool's cursor came from its file.
    bool tool_cursor_loaded(int tool_id) const;
    // The ten zoom steps, ascending; made on first use.
    zk::c_string_list* zoom_list();

    // Tells the user text about the picture about (none: the current one)
    // through the host's notice, in place of the notice before it. Counted per
    // picture: the same text about a picture again after its last notice shows
    // how many times it came, so a refusal that repeats is seen to repeat,
    // also when notices about other pictures came between.
    void notice(const QString& text, const c_pic* about = nullptr);
    // The picture goes: a notice about another one later made in its place counts afresh.
    void forget_notice_pic(const c_pic* pic);
    // What the last notice showed; empty before the first.
    const QString& shown_notice() const { return m_notice_shown; }

    // The eyedropper target under "ZelkChat/spuit_target".
    void load_settings(QSettings& s);
    void save_settings(QSettings& s) const;

    // Fields in declaration order; panels read some of them directly.
    zk::ptrvector<h_pic> pictures;
    zk::ptrvector<c_brush_ui> brush_uis;
    zk::ptrvector<c_brush_set_ui> brush_set_uis;
    zk::ptrvector<c_app_ui> app_uis;
    zk::ptrvector<c_timer_ui> timer_uis;
    c_pic_view* view = nullptr;
    c_brush_param brush;
    c_brush_param eraser;
    c_brush_param sel_brush;
    c_brush_param sel_eraser;
    c_brushes_list brush_sets;
    std::unique_ptr<c_color_mgr> color_mgr;
    std::unique_ptr<c_brush_mgr> brush_mgr;
    std::unique_ptr<c_cmd_info_list> cmd_infos;
    c_brush_param* current_brush = nullptr;
    int spuit_target = spuit_target_id::display;
    int temp_tool = tool_id::none;
    int tool = tool_id::brush;
    std::unique_ptr<zk::c_string_list> zooms;
    QCursor cursors[cursor_count];
    bool cursor_loaded[cursor_count] = {};
    QPixmap layer_icons[layer_icon_count];

private:
    class hooks;
    std::unique_ptr<hooks> m_hooks;
    // Per picture: its last notice's text and how many times in a row it came.
    struct notice_count {
        QString text;
        int repeats = 0;
    };
    std::unordered_map<const c_pic*, notice_count> m_notice_counts;
    QString m_notice_shown;
};

// The accessors that the paint code shares (app_current_brush, app_color_mgr,
// app_brush_mgr, the brush parameter setters and getters, app_apply_brush_param,
// app_brush_snapshot, the brush-set observer registration) are declared in
// paint/app_services.h; the picture registry's in picture/app_services.h.

// The process-wide application model; none before the model's constructor set
// it and after its destructor cleared it.
extern c_app* g_app_model;

// The tool in effect from the keys held now: Space and Alt rotate, else Ctrl
// the eraser, else Space the hand, else Alt the eyedropper, else the selected
// tool. Writes temp_tool. 0 without a model.
int app_effective_tool();

c_pic_view* app_current_view();
c_pic* app_current_pic();
c_paint_mgr* app_current_paint_mgr();
// 1 (the display image) without a model.
int app_spuit_target();
c_cmd_info_list* app_cmd_info_list();
zk::c_string_list* app_zoom_list();

void app_add_app_ui(c_app_ui* ui);
void app_remove_app_ui(c_app_ui* ui);
void app_add_timer_ui(c_timer_ui* ui);
void app_remove_timer_ui(c_timer_ui* ui);
void app_add_brush_ui(c_brush_ui* ui);
void app_remove_brush_ui(c_brush_ui* ui);

// The main windows' ticks: every registered c_timer_ui, in registration order.
void app_notify_timer();
void app_notify_timer2();

// QCoreApplication::applicationName(): the base name of the settings file.
QString app_name();
// Creates the folder that would hold the file at path.
void make_file_dir(const QString& path);
