/*
 * Writes one trace line to qDebug, converted from UTF-8, without quotes.
 */
#include "platform/trace.h"

#include <QDebug>

namespace zk::sys {

void debug_output(const std::string& line) { qDebug().noquote() << QString::fromStdString(line); }

} // namespace zk::sys
