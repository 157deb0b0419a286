#include "framework/slot_guard.h"

#include <QMessageBox>

#include "framework/application.h"

namespace {
int g_ticks = 0;
bool g_box_open = false;
} // namespace

int show_single_box(const QString& text, const std::function<int()>& show)
{
    if (g_box_open || g_ticks > 0) {
        zk::trace("message box held back: " + text.toStdString());
        return 0;
    }
    g_box_open = true;
    struct reset {
        ~reset() { g_box_open = false; }
    } r;
    return show();
}

bool single_box_open() { return g_box_open; }

tick_scope::tick_scope() { ++g_ticks; }

tick_scope::~tick_scope() { --g_ticks; }

bool tick_scope::active() { return g_ticks > 0; }

void install_single_box_hook()
{
    zk::set_message_box_hook([](const QString& text, const QString& caption, int) {
        return show_single_box(text, [&] {
            QMessageBox::information(nullptr, caption, text);
            return 1;
        });
    });
}

void trace_caught(const char* where, const char* what)
{
    zk::trace(std::string(where) + ": " + (what ? what : "unknown exception"));
}
