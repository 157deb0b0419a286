#pragma once
// The process-wide side of the native window framework: zk::init_framework starts
// it (default font, the application object zk::TApplication with its menu command
// table, the screen object), zk::done_framework stops it. Message boxes, the
// "error" box of the event handlers among them, go through one replaceable hook so
// that tests never block on a modal box.
#include <QFont>
#include <QPen>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QBrush>

namespace zk {

class TMenuItem;

// Creates a font: pixel height and average width, face name, weight and slant; the
// font is fixed-pitch. Faces the system lacks fall back to its fixed-pitch font.
QFont create_font(int width, int height, const std::string& face, bool bold, bool italic);
// The same for a wide face name.
QFont create_font_w(int width, int height, const std::wstring& face, bool bold, bool italic);

// The brush cache of the application.
class TAppImpl {
public:
    virtual ~TAppImpl() = default;
    std::map<int32_t, QBrush> brushes;
};

class TApplicationBase {
public:
    virtual ~TApplicationBase() = default;
};

class TApplication : public TApplicationBase {
public:
    static constexpr int command_slots = 30000;
    static constexpr int first_command = 1000;

    TApplication();
    ~TApplication() override;

    const QPen& black_pen() const { return m_pens[0]; }
    const QPen& red_pen() const { return m_pens[1]; }
    const QPen& dark_gray_pen() const { return m_pens[2]; }
    const QPen& light_gray_pen() const { return m_pens[3]; }

    bool active() const { return m_active; }
    void set_active(bool a) { m_active = a; }

    // Gives the item the lowest free command id from 1000 to 29999 (-1 when none).
    void register_command(TMenuItem* item);
    void unregister_command(TMenuItem* item);
    // Calls the click event of the item registered under the id, if any.
    void dispatch_command(int id);
    TMenuItem* command_item(int id) const;

    QBrush solid_brush(int32_t color);
    int message_box(const QString& text, const QString& caption, int flags);

private:
    QPen m_pens[4];
    intptr_t m_word = 0;
    bool m_active = true;
    std::vector<TMenuItem*> m_commands;
    std::unique_ptr<TAppImpl> m_impl;
};

class TScreen {
public:
    virtual ~TScreen() = default;
};

extern TApplication* g_app;
extern TScreen* g_screen;

// Starts the framework (the instance argument is kept for callers that pass one).
void init_framework(void* instance = nullptr);
// Stops it; a second call does nothing.
void done_framework();
// The default font every control paints with.
const QFont& default_font();

// An information box through current_dialogs() (framework/dialogs.h); the flags are
// not used. The answer as a number: 1 for OK, 0 for a box held back.
int message_box(const QString& text, const QString& caption, int flags = 0);
// The application's box with an empty caption, when the application exists.
void show_message(const QString& text);
// The box the event handlers show when an operation throws.
void report_event_error();

// The process-wide activation hook of TControl::OnActivateApp (none by default).
void set_activation_hook(void (*hook)(bool active));
void call_activation_hook(bool active);

} // namespace zk
