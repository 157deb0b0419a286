/*
 * Starts and stops the framework's process-wide objects. init_framework installs the
 * application-wide event filter, builds the default font and creates g_app and g_screen when they
 * are absent; done_framework deletes both and nulls the pointers. TApplication keeps four pens, a
 * brush cache keyed by colour value and a table of 30000 menu-command slots that register_command
 * fills from slot 1000 upward. Every message box goes through zk::message_box, which passes
 * caption and text to current_dialogs() with an OK button.
 */
#include "framework/application.h"

#include "framework/canvas.h"
#include "framework/control.h"
#include "framework/dialogs.h"
#include "framework/forms.h"

namespace zk {

TApplication* g_app = nullptr;
TScreen* g_screen = nullptr;

namespace {

void (*g_activation_hook)(bool) = nullptr;

// A fixed-pitch font of a pixel height (the face's own widths are kept).
QFont make_font(int height, const QString& face, bool bold, bool italic)
{
    QFont f(face);
    // The height is clamped to at least one pixel, so a zero or negative height still gives a
    // usable pixel size.
    f.setPixelSize(std::max(1, height));
    f.setFixedPitch(true);
    f.setStyleHint(QFont::TypeWriter);
    f.setBold(bold);
    f.setItalic(italic);
    return f;
}

QFont& font_slot()
{
    // Built on first use and then shared. create_font ignores the width argument 6, so only the
    // 12-pixel height counts.
    static QFont f = create_font(6, 12, "ＭＳ 明朝", false, false);
    return f;
}

} // namespace

QFont create_font(int, int height, const std::string& face, bool bold, bool italic)
{
    return make_font(height, QString::fromStdString(face), bold, italic);
}

QFont create_font_w(int, int height, const std::wstring& face, bool bold, bool italic)
{
    return make_font(height, QString::fromStdWString(face), bold, italic);
}

const QFont& default_font() { return font_slot(); }

TApplication::TApplication()
    : m_pens{QPen(QColor(0, 0, 0)), QPen(QColor(0xFF, 0, 0)), QPen(QColor(0x14, 0x14, 0x14)),
             QPen(QColor(0xF0, 0xF0, 0xF0))},
      m_commands(command_slots, nullptr), m_impl(std::make_unique<TAppImpl>())
{
    for (QPen& p : m_pens)
        p.setWidth(1);
}

TApplication::~TApplication()
{
    m_active = false;
    // Items that outlive the application keep their ids but are dispatched no more.
    for (TMenuItem* item : m_commands)
        if (item)
            item->forget_command();
}

void TApplication::register_command(TMenuItem* item)
{
    // The scan starts at first_command and takes the first empty slot, so freed ids are reused
    // lowest first. With 1000 and 1002 taken and 1001 freed, the next item gets 1001.
    for (int id = first_command; id < command_slots; ++id) {
        if (!m_commands[size_t(id)]) {
            m_commands[size_t(id)] = item;
            item->set_command_id(id);
            return;
        }
    }
    // -1 means the table is full; command_item and unregister_command treat it as out of range.
    item->set_command_id(-1);
}

void TApplication::unregister_command(TMenuItem* item)
{
    const int id = item->command_id();
    // The slot is cleared only while it still holds this item, so a stale id cannot free another
    // item's slot.
    if (id >= 0 && id < command_slots && m_commands[size_t(id)] == item)
        m_commands[size_t(id)] = nullptr;
}

TMenuItem* TApplication::command_item(int id) const
{
    // Ids below 0 or from 30000 up give null. Ids 0..999 are in range but register_command never
    // fills them, so they also give null.
    return id >= 0 && id < command_slots ? m_commands[size_t(id)] : nullptr;
}

void TApplication::dispatch_command(int id)
{
    if (TMenuItem* item = command_item(id))
        item->click();
}

QBrush TApplication::solid_brush(int32_t color)
{
    // The first request for a colour value builds the brush from system_color and stores it; later
    // requests return the stored brush.
    auto it = m_impl->brushes.find(color);
    if (it != m_impl->brushes.end())
        return it->second;
    QBrush b(system_color(color));
    m_impl->brushes.emplace(color, b);
    return b;
}

int TApplication::message_box(const QString& text, const QString& caption, int flags)
{
    return zk::message_box(text, caption, flags);
}

void init_framework(void*)
{
    default_font();
    install_app_filter();
    // Existing objects are kept, so a repeated call creates nothing new.
    if (!g_app)
        g_app = new TApplication;
    if (!g_screen)
        g_screen = new TScreen;
}

void done_framework()
{
    // The screen is deleted before the application. Both pointers are reset, so a second call
    // deletes null pointers and does nothing.
    delete g_screen;
    g_screen = nullptr;
    delete g_app;
    g_app = nullptr;
}

int message_box(const QString& text, const QString& caption, int)
{
    // The flags are dropped, and the answer's enum value is returned as an int.
    return static_cast<int>(current_dialogs().message_box(caption, text, box_buttons::ok));
}

void show_message(const QString& text)
{
    if (g_app)
        g_app->message_box(text, QString(), 0);
}

void report_event_error() { message_box(QStringLiteral("error"), QStringLiteral("error"), 0); }

void set_activation_hook(void (*hook)(bool)) { g_activation_hook = hook; }

void call_activation_hook(bool active)
{
    if (g_activation_hook)
        g_activation_hook(active);
}

} // namespace zk
