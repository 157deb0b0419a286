#pragma once
// Command dispatch: for a command id, whether it is enabled, carrying it out,
// its menu text, its shortcuts and, for a few commands, its check state. The
// only place where a command id turns into an action: menus, window actions,
// command buttons and the colour panel reach it through the process-wide
// functions below, which answer their stated defaults without a manager.
//
// A command runs only while its enable test holds at that moment; a command
// that is not enabled is ignored silently. The manager keeps no state: every
// answer is computed from the application model, the current view and picture
// and the colour manager when asked. The window group (0x8D) is never routed.
//
// The chat and the paint-only application models create the manager (after the
// application model exists) and never delete it.
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QString>

class c_cmd_info;

// Command ids the dispatcher acts on.
namespace cmd {
constexpr int undo = 0x8301, redo = 0x8302;
constexpr int new_layer = 0x8501, duplicate_layer = 0x8502, delete_layer = 0x8503, merge_down = 0x8504;
constexpr int new_folder = 0x8539, dry = 0x8552;
constexpr int select_all = 0x8601, deselect = 0x8602;
constexpr int zoom_in = 0x8B12, zoom_out = 0x8B13, zoom_100 = 0x8B14, fit = 0x8B15, fit_upright = 0x8B16;
constexpr int reset_rotation = 0x8B17, zoom_in_cursor = 0x8B18, zoom_out_cursor = 0x8B19;
constexpr int flip_h = 0x8B20, flip_v = 0x8B21, flip_h_cursor = 0x8B28, flip_v_cursor = 0x8B29;
constexpr int brush_tool = 0x8C01, eraser_tool = 0x8C02, sel_brush_tool = 0x8C03, sel_eraser_tool = 0x8C04;
constexpr int spuit_tool = 0x8C10, spuit_display = 0x8C12, spuit_layer = 0x8C13;
constexpr int hand_tool = 0x8C30, rotate_tool = 0x8C32;
constexpr int swap_colors = 0x9021, default_colors = 0x9023;
constexpr int opacity_10 = 0x9031, opacity_20 = 0x9032, opacity_30 = 0x9033, opacity_40 = 0x9034, opacity_50 = 0x9035;
constexpr int opacity_60 = 0x9036, opacity_70 = 0x9037, opacity_80 = 0x9038, opacity_90 = 0x9039, opacity_100 = 0x9040;
constexpr int transparent_color = 0x9050, link_color = 0x9051, link_h = 0x9052, link_s = 0x9053, link_v = 0x9054;
constexpr int paste_brush = 0x9092, skip_erased = 0x90ED;
} // namespace cmd

// Pasted brush text longer than this is cut there (its last, cut line is then
// not applied).
inline constexpr int max_pasted_brush_text = 64 * 1024;

// One enable test and one execution per command group; every test answers
// false and every execution does nothing unless overridden.
class c_cmd_mgr0 {
public:
    virtual ~c_cmd_mgr0() = default;
    virtual bool is_enabled_file(int) { return false; }
    virtual void exec_file(int) {}
    virtual bool is_enabled_edit(int) { return false; }
    virtual void exec_edit(int) {}
    virtual bool is_enabled_84(int) { return false; }
    virtual void exec_84(int) {}
    virtual bool is_enabled_layer(int) { return false; }
    virtual void exec_layer(int) {}
    virtual bool is_enabled_select(int) { return false; }
    virtual void exec_select(int) {}
    virtual bool is_enabled_view(int) { return false; }
    virtual void exec_view(int) {}
    virtual bool is_enabled_tool(int) { return false; }
    virtual void exec_tool(int) {}
    virtual bool is_enabled_window(int) { return false; }
    virtual void exec_window(int) {}
    virtual bool is_enabled_8e(int) { return false; }
    virtual void exec_8e(int) {}
    virtual bool is_enabled_color(int) { return false; }
    virtual void exec_color(int) {}
    virtual bool is_enabled_a0(int) { return false; }
    virtual void exec_a0(int) {}
};

class c_cmd_mgr : public QObject, public c_cmd_mgr0 {
    Q_OBJECT
public:
    c_cmd_mgr();
    ~c_cmd_mgr() override;

    virtual bool is_enabled(int id);
    virtual void exec(int id);

    // The Japanese or English menu text by the Japanese-text flag; "???" for an
    // id without one.
    QString menu_text(int id) const;
    // Appends a key sequence for each non-empty binding of the id's table entry.
    void shortcuts(QList<QKeySequence>& list, int id) const;
    bool is_checkable(int id) const;
    bool is_checked(int id) const;

    bool is_enabled_edit(int id) override;
    void exec_edit(int id) override;
    bool is_enabled_layer(int id) override;
    void exec_layer(int id) override;
    bool is_enabled_select(int id) override;
    void exec_select(int id) override;
    bool is_enabled_view(int id) override;
    void exec_view(int id) override;
    bool is_enabled_tool(int id) override;
    void exec_tool(int id) override;
    bool is_enabled_color(int id) override;
    void exec_color(int id) override;

private:
    // The group pair of an id; none for the window group and ids of no group.
    struct route {
        bool (c_cmd_mgr0::*enabled)(int);
        void (c_cmd_mgr0::*exec)(int);
    };
    static const route* route_of(int id);
};

extern c_cmd_mgr* g_cmd_mgr;

bool cmd_is_enabled(int id);
void exec_cmd(int id);
QString cmd_menu_text(int id);
void cmd_shortcuts(QList<QKeySequence>& list, int id);
bool cmd_is_checkable(int id);
bool cmd_is_checked(int id);

// The command table's entry of the id; none without a model or an entry.
c_cmd_info* cmd_info_of(int id);

// Applies brush preset text from outside (the clipboard) to the block in use:
// cut to max_pasted_brush_text, every value clamped as a peer's would be, and
// tip and texture names kept only when the brush manager's scanned lists hold
// them (else their defaults). Text without a preset line resets the block.
void apply_pasted_brush_text(const QByteArray& text);
