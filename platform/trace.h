#pragma once
// Debug trace: one line to the debug output (qDebug). Tests capture it with
// qInstallMessageHandler.
#include <string>

namespace zk::sys {

void debug_output(const std::string& line);

} // namespace zk::sys
