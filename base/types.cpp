/*
 * Holds the single key_state, a function-local static that starts all false, updated by key-down
 * and key-up events and compared against text naming keys.
 */
#include "base/types.h"

namespace zk {

key_state& key_state::current()
{
    static key_state state;
    return state;
}

void key_state::on_key_down(key k, bool shift_held, bool ctrl_held, bool alt_held)
{
    // Down events only set modifiers; a modifier reported released is cleared on the next key-up,
    // which copies the reported state.
    if (shift_held)
        shift = true;
    if (ctrl_held)
        ctrl = true;
    if (alt_held)
        alt = true;
    if (k == space)
        space_key = true;
    else if (k == no_convert)
        no_convert_key = true;
    else if (k == convert)
        convert_key = true;
}

void key_state::on_key_up(key k, bool shift_held, bool ctrl_held, bool alt_held)
{
    shift = shift_held;
    ctrl = ctrl_held;
    alt = alt_held;
    if (k == space)
        space_key = false;
    else if (k == no_convert)
        no_convert_key = false;
    else if (k == convert)
        convert_key = false;
}

bool key_state::matches(std::string_view text) const
{
    // Plain substring tests: "henkan_" needs the underscore, so "ctrl muhenkan" requires exactly
    // ctrl and no_convert_key.
    auto named = [text](std::string_view name) { return text.find(name) != std::string_view::npos; };
    return alt == named("alt") && shift == named("shift") && ctrl == named("ctrl") && space_key == named("space") &&
           no_convert_key == named("muhenkan") && convert_key == named("henkan_") && spare == named("katakana");
}

} // namespace zk
