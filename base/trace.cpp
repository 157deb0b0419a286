/*
 * Sends trace text to the platform debug output; numbers go through int_to_string.
 */
#include "base/trace.h"

#include "base/strings.h"
#include "platform/trace.h"

namespace zk {

void trace(const std::string& message) { sys::debug_output(message); }

void trace_number(int n) { trace(int_to_string(n)); }

} // namespace zk
