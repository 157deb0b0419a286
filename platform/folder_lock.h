#pragma once
// Folders a process works in, locked while it uses them (an advisory lock on the
// folder itself). The lock goes with the process however it ends, so a folder whose
// lock can be taken was left behind by a process that is gone.
#include <string>

namespace zk::sys {

// Opens the folder at `path` (never through a symbolic link, and only a folder of
// this user) and locks it, waiting for another holder when `wait`. Returns the
// descriptor that holds the lock (close_fd releases it), or -1.
int lock_folder(const std::string& path, bool wait);
// True when the folder at `path` is still the one `fd` was opened on.
bool folder_is(const std::string& path, int fd);

} // namespace zk::sys
