/*
 * Takes an exclusive flock on a folder owned by the effective user. Later, folder_is compares
 * device and inode to check that the path still names the folder that was locked.
 */
#include "platform/folder_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zk::sys {

int lock_folder(const std::string& path, bool wait)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    // A folder of another user is refused even when it opens.
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    int r;
    do
        r = ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool folder_is(const std::string& path, int fd)
{
    struct stat at_path {
    }, held{};
    // lstat makes a symbolic link at the path count as a different folder.
    return ::lstat(path.c_str(), &at_path) == 0 && ::fstat(fd, &held) == 0 && S_ISDIR(at_path.st_mode) &&
           at_path.st_dev == held.st_dev && at_path.st_ino == held.st_ino;
}

} // namespace zk::sys
