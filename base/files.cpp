/*
 * Thin wrappers over the platform file layer, plus whole-file load and save and string slicing of
 * paths. load_file reads in 64 KiB chunks under a size cap. save_file hands its text to the
 * temporary-file writer in chunks and returns whether the commit succeeded.
 */
#include "base/files.h"

#include <algorithm>
#include <ctime>

#include "base/streams.h"
#include "platform/file.h"

namespace zk {

bool file_exists(const std::string& path) { return sys::exists(path); }

bool is_directory(const std::string& path) { return sys::is_directory(path); }

bool move_file(const std::string& from, const std::string& to) { return sys::rename_path(from, to); }

uint32_t file_date(const std::string& path)
{
    int64_t secs = 0;
    // Directories and files without a readable time both give the all-ones value.
    if (!sys::is_regular_file(path) || !sys::modification_time(path, secs))
        return 0xFFFFFFFFu;
    std::time_t t = std::time_t(secs);
    std::tm tm{};
    // The DOS date keeps the year in 7 bits counted from tm_year 80, so tm_year must lie in
    // 80..207.
    if (!localtime_r(&t, &tm) || tm.tm_year < 80 || tm.tm_year > 80 + 127)
        return 0xFFFFFFFFu;
    const uint32_t date = uint32_t((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
    // Seconds are stored halved. Example: 13:45:30 gives 13 << 11 | 45 << 5 | 15 = 28079.
    const uint32_t time = uint32_t(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
    return date << 16 | time;
}

std::string load_file(const std::string& path)
{
    if (!file_exists(path))
        return std::string();
    t_file_stream f(path, t_file_stream::mode_read);
    // Refused before anything is read; the count read is what counts (a file may change).
    if (f.GetSize() > max_load_bytes)
        throw "error";
    std::string out;
    char buf[65536];
    for (;;) {
        int32_t got = f.Read(buf, sizeof buf);
        if (got <= 0)
            break;
        // Checked again while reading, since the file may grow after GetSize.
        if (int64_t(out.size()) + got > max_load_bytes)
            throw "error";
        out.append(buf, size_t(got));
    }
    return out;
}

bool save_file(const std::string& path, const std::string& text)
{
    c_write_stream_temp save(path);
    // write takes a uint32_t count, so the text goes out in pieces of at most 1 GiB; 2.5 GiB needs
    // three writes.
    for (size_t off = 0; off < text.size(); off += 1u << 30)
        save.stream()->write(text.data() + off, uint32_t(std::min<size_t>(text.size() - off, 1u << 30)));
    return save.commit();
}

std::string file_ext(const std::string& path)
{
    auto p = path.rfind('.');
    return p == std::string::npos ? std::string() : path.substr(p);
}

std::string file_name(const std::string& path)
{
    auto p = path.rfind('/');
    return p == std::string::npos ? path : path.substr(p + 1);
}

std::string file_dir(const std::string& path)
{
    auto p = path.rfind('/');
    return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

std::string file_drive(const std::string& path)
{
    // Example: "C:/work" gives "C:".
    if (path.size() >= 3 && path[1] == ':' && path[2] == '/')
        return path.substr(0, 2);
    return std::string();
}

} // namespace zk
