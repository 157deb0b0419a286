#pragma once
// File existence, whole-file loads and saves, and path pieces. Paths are 8-bit
// (UTF-8) strings with "/" as the only separator; a byte of a multi-byte UTF-8
// character is never a "/" or a ".", so the functions work on bytes.
#include <cstdint>
#include <string>

namespace zk {

// Largest file load_file reads (bigger files throw "error").
constexpr int64_t max_load_bytes = 256ll << 20;

bool file_exists(const std::string& path); // a file or a directory
bool is_directory(const std::string& path);
bool move_file(const std::string& from, const std::string& to);
// Last-write time of a file (not a directory) as a local DOS date (high 16 bits)
// and time (low 16 bits); 0xFFFFFFFF when missing, a directory, or not
// representable (before 1980).
uint32_t file_date(const std::string& path);

// The whole content; empty when the file does not exist. Throws "open error" when
// it exists but cannot be opened (a directory included) and "error" when it is
// larger than max_load_bytes.
std::string load_file(const std::string& path);
// Writes the file through the safe save (temporary file, then rename; the previous
// content stays as "<path>.bak"). Throws "open error" when the file cannot be
// created; returns false when writing, flushing or the final rename failed (the
// old file is then untouched).
bool save_file(const std::string& path, const std::string& text);

// From the last "." (included) to the end; empty without a ".".
std::string file_ext(const std::string& path);
// After the last "/"; the whole path without one.
std::string file_name(const std::string& path);
// Up to and including the last "/"; empty without one.
std::string file_dir(const std::string& path);
// "X:" when the path starts with a letter, a colon and a "/"; else empty.
std::string file_drive(const std::string& path);

} // namespace zk
