#pragma once
// Guards of the main windows' Qt slots and timer ticks.
//
// No exception may cross Qt's event loop: every slot and tick runs its body
// through run_guarded, which catches everything and traces it ("<where>: <what>"),
// at most once a second per place (zk::flood_trace, the count left out added):
// a tick that fails fails again 20 times a second. where is a string literal.
//
// A tick that does several things runs each in a guard of its own where one
// must not stop the others (the chat window's sending, replay and reading never
// wait on its redraw).
//
// Message boxes: at most one is open at a time, and none comes from a timer tick.
// A box raised inside a tick would run its own event loop, in which the next
// tick fails again and stacks another box; so while a tick runs (a tick_scope
// exists) or a box is open, a further box is not shown and its text is traced.
#include <QString>
#include <exception>
#include <functional>
#include <string>

#include "base/trace.h"
#include "platform/flood_trace.h"

// Shows a box through show() unless a box is open or a tick is running; then
// traces the text instead. The answer of show(), or 0 when nothing was shown.
int show_single_box(const QString& text, const std::function<int()>& show);
// Whether a box shown through show_single_box is open now.
bool single_box_open();

// Marks a timer tick for its lifetime (ticks may nest: a tick that processes
// events can see another one).
class tick_scope {
public:
    tick_scope();
    ~tick_scope();
    tick_scope(const tick_scope&) = delete;
    tick_scope& operator=(const tick_scope&) = delete;
    static bool active();
};

// The guard of every slot and tick (platform/flood_trace.h).
using zk::run_guarded;
using zk::trace_caught;

// run_guarded inside a tick_scope: the body of a timer tick.
template <class F>
void run_tick(const char* where, F&& f) noexcept
{
    run_guarded(where, [&] {
        tick_scope tick;
        f();
    });
}
