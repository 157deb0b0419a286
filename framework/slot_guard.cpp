/*
 * Keeps the state the guards share: a count of live tick_scope objects and a flag for an open box.
 * The reset object clears the flag when show() returns or throws.
 */
#include "framework/slot_guard.h"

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
