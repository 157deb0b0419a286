#pragma once
// Files written through Qt data streams (image logs, brush sets, palettes) go
// through the same safe save as the program's own streams (base/streams.h): the
// content is complete on disk before it replaces the old file, a symbolic link at
// the path is replaced rather than followed, and every failure is reported.
#include <QString>
#include <functional>

#include "base/streams.h"

class QDataStream;

namespace zk {

// Writes the file at `path` with `write` on a Qt data stream (Qt's default
// settings). True when the whole content is at the path; otherwise the old file is
// as it was and `why` says what failed.
bool save_data_stream(const QString& path, const std::function<void(QDataStream&)>& write, QString& why,
                      unsigned perms = 0644, c_write_stream_temp::backup b = c_write_stream_temp::backup::none);

} // namespace zk
