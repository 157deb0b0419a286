#pragma once
// One-level folder listing for the find-first/find-next style scans of the program.
// The pattern is a folder, "/", and a wildcard for the names ("*" and "*.*" match
// every name). Names are matched with fnmatch, ignoring case as the scans of tip and
// texture folders expect ("*.png" finds "A.PNG"). Results come sorted by name
// (byte order), so every client lists a folder in the same order. "." and ".." are
// never listed.
#include <string>
#include <vector>

namespace zk::sys {

struct dir_entry {
    std::string name;
    bool is_dir = false;
};

// Empty when the folder does not exist or cannot be read.
std::vector<dir_entry> scan_dir(const std::string& pattern);

} // namespace zk::sys
