#pragma once
// POSIX files for the base library's streams and file functions: descriptors with
// 64-bit positions, reads and writes that retry after interruptions, and the path
// queries the program needs. Every function reports failure through its result and
// leaves errno set; nothing throws.
#include <cstdint>
#include <string>

namespace zk::sys {

// Opens an existing file (never a directory) with O_RDONLY, O_WRONLY or O_RDWR.
// Returns the descriptor or -1.
int open_existing(const std::string& path, int access);
// Creates or truncates a regular file for reading and writing with the given
// permission bits. -1 for a directory at the path or on any failure.
int create_truncate(const std::string& path, unsigned perms);

// Reads up to n bytes; returns the count read (short only at the end of the file),
// or -1 on error.
int64_t read_some(int fd, void* buf, size_t n);
// Writes all n bytes; returns the count written (less than n on error).
int64_t write_all(int fd, const void* buf, size_t n);
// origin: 0 from the start, 1 from the current position, 2 from the end.
// Returns the new position or -1.
int64_t seek(int fd, int64_t offset, int origin);
bool sync(int fd);
bool close_fd(int fd);

bool exists(const std::string& path); // a file or a directory
bool is_directory(const std::string& path);
bool is_regular_file(const std::string& path);
int64_t file_size(const std::string& path); // -1 when not a regular file
bool rename_path(const std::string& from, const std::string& to);
// Makes `to` a second name of `from` (hard link); a symbolic link at `from` is
// linked itself, never followed.
bool link_path(const std::string& from, const std::string& to);
bool remove_file(const std::string& path);
// Last modification time in seconds since the epoch; false when the path is missing.
bool modification_time(const std::string& path, int64_t& seconds);

// What is at a path, without following a symbolic link there.
enum class path_kind { missing, regular, symlink, directory, other };
// `perms` receives the permission bits of what is there (0 when missing).
path_kind classify_path(const std::string& path, unsigned& perms);

// Creates a new file for reading and writing with a short random name (".zk",
// eight letters or digits, then `suffix`) in the folder of `beside`, never
// through a symbolic link. Returns the descriptor (-1 on failure) and the name
// made in `made`.
int create_temp_beside(const std::string& beside, unsigned perms, std::string& made,
                       const std::string& suffix = std::string());
// Syncs the folder that holds `path`, so a rename in it is durable.
bool sync_folder_of(const std::string& path);
// The system's text for an error number.
std::string error_text(int err);

} // namespace zk::sys
