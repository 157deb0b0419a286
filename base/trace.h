#pragma once
// Debug trace: one line of text to the debug output.
#include <string>

namespace zk {

void trace(const std::string& message);
void trace_number(int n);

} // namespace zk
