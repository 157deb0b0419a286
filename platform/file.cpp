/*
 * Thin wrappers over POSIX calls. Every open goes through open_checked, which adds close-on-exec,
 * retries after interruptions and refuses directories. The read and write loops retry until the
 * count is done. Temporary files get random names beside a target, so they can later be renamed
 * over it.
 */
#include "platform/file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace zk::sys {

namespace {
int open_checked(const std::string& path, int flags, unsigned perms)
{
    int fd;
    do
        fd = ::open(path.c_str(), flags | O_CLOEXEC, perms);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat st;
    // A directory can be opened read-only, so the type is checked after opening; a directory, or a
    // failed fstat, closes the descriptor and reports EISDIR.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return -1;
    }
    return fd;
}
} // namespace

// With no O_CREAT in the flags, the zero permission bits are ignored.
int open_existing(const std::string& path, int access) { return open_checked(path, access, 0); }

int create_truncate(const std::string& path, unsigned perms)
{
    return open_checked(path, O_RDWR | O_CREAT | O_TRUNC, perms);
}

int64_t read_some(int fd, void* buf, size_t n)
{
    auto* p = static_cast<char*>(buf);
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::read(fd, p + done, n - done);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            // An error after some bytes have arrived returns the partial count; -1 comes only when
            // nothing was read.
            return done ? int64_t(done) : -1;
        }
        // Zero means the end of the file: reading stops with a short count.
        if (r == 0)
            break;
        done += size_t(r);
    }
    return int64_t(done);
}

int64_t write_all(int fd, const void* buf, size_t n)
{
    auto* p = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::write(fd, p + done, n - done);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            // Any other error stops with the count so far, which the caller compares with n.
            break;
        }
        if (r == 0)
            break;
        done += size_t(r);
    }
    return int64_t(done);
}

int64_t seek(int fd, int64_t offset, int origin)
{
    // Any origin outside 0..2 fails with EINVAL before lseek is called.
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
    if (whence < 0) {
        errno = EINVAL;
        return -1;
    }
    off_t r = ::lseek(fd, off_t(offset), whence);
    return r < 0 ? -1 : int64_t(r);
}

bool sync(int fd) { return ::fsync(fd) == 0; }

bool close_fd(int fd)
{
    // close() must not be retried on EINTR on Linux: the descriptor is gone.
    return ::close(fd) == 0;
}

bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int64_t file_size(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return int64_t(st.st_size);
}

bool rename_path(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

bool link_path(const std::string& from, const std::string& to)
{
    return ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0;
}

bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool modification_time(const std::string& path, int64_t& seconds)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return false;
    seconds = int64_t(st.st_mtime);
    return true;
}

path_kind classify_path(const std::string& path, unsigned& perms)
{
    perms = 0;
    struct stat st;
    // lstat, so a symbolic link reports as symlink with its own permission bits.
    if (::lstat(path.c_str(), &st) != 0)
        return path_kind::missing;
    // Only the read, write and execute bits for owner, group and others are kept; set-id and
    // sticky bits are dropped.
    perms = unsigned(st.st_mode) & 0777;
    if (S_ISREG(st.st_mode))
        return path_kind::regular;
    if (S_ISLNK(st.st_mode))
        return path_kind::symlink;
    if (S_ISDIR(st.st_mode))
        return path_kind::directory;
    return path_kind::other;
}

namespace {
// Everything up to and including the last slash, or empty for a bare name: "a/b.txt" gives "a/".
std::string folder_prefix(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
} // namespace

int create_temp_beside(const std::string& beside, unsigned perms, std::string& made, const std::string& suffix)
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static constexpr int name_letters = 8;
    static constexpr int attempts = 100;
    std::random_device source;
    // sizeof counts the terminating zero, so the range 0..35 covers the 36 letters and digits.
    std::uniform_int_distribution<int> pick(0, int(sizeof letters) - 2);
    const std::string folder = folder_prefix(beside);
    for (int i = 0; i < attempts; ++i) {
        // For example "dir/.zkq3x9ab01.tmp" when the suffix is ".tmp".
        std::string name = folder + ".zk";
        for (int k = 0; k < name_letters; ++k)
            name += letters[pick(source)];
        name += suffix;
        // O_EXCL fails on a name that already exists, and O_NOFOLLOW refuses a symbolic link at
        // the name.
        const int fd = open_checked(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, perms);
        if (fd >= 0) {
            made = std::move(name);
            return fd;
        }
        // Only a name clash draws a new name; any other failure returns at once with errno kept.
        // After 100 clashes the call gives up.
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

bool sync_folder_of(const std::string& path)
{
    const std::string folder = folder_prefix(path);
    // A bare name lies in the current folder.
    const char* name = folder.empty() ? "." : folder.c_str();
    int fd;
    do
        fd = ::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    // The descriptor is closed whether or not fsync succeeded.
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

std::string error_text(int err) { return std::strerror(err); }

} // namespace zk::sys
