/*
 * Splits the pattern at its last slash into a folder and a wildcard, lists that folder one level
 * deep, filters the names with case-folding fnmatch and sorts the result.
 */
#include "platform/dir_scan.h"

#include <algorithm>
#include <filesystem>
#include <fnmatch.h>

namespace zk::sys {

std::vector<dir_entry> scan_dir(const std::string& pattern)
{
    std::vector<dir_entry> out;
    const auto slash = pattern.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : pattern.substr(0, slash + 1);
    const std::string wild = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    if (wild.empty())
        return out;
    const bool all = wild == "*" || wild == "*.*";
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    // A read error ends the listing quietly, keeping the names found so far.
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!all && fnmatch(wild.c_str(), name.c_str(), FNM_CASEFOLD) != 0)
            continue;
        std::error_code ec2;
        out.push_back({std::move(name), it->is_directory(ec2)});
    }
    std::sort(out.begin(), out.end(), [](const dir_entry& a, const dir_entry& b) { return a.name < b.name; });
    return out;
}

} // namespace zk::sys
