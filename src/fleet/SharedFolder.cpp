#include "SharedFolder.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int openSharedFolder(const char* path, bool make, int* error)
{
    if (make && ::mkdir(path, 01777) == 0) {
        const int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir < 0 || ::fchmod(dir, 01777) != 0) {
            *error = errno;
            if (dir >= 0)
                ::close(dir);
            return -1;
        }
        return dir;
    }
    if (make && errno != EEXIST) {
        *error = errno;
        return -1;
    }
    const int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        // A link or a plain file in the folder's place is never used.
        *error = (errno == ELOOP || errno == ENOTDIR) ? ENOTDIR : errno;
        return -1;
    }
    struct stat st{};
    if (::fstat(dir, &st) != 0) {
        *error = errno;
        ::close(dir);
        return -1;
    }
    // The owner of a folder may remove or rename any file in it, sticky or
    // not: one made by another account (where tmpfiles.d has not run) would
    // let it swap a held lock file for a fresh one, or hide another's mark. Root takes such a folder
    // over; any other account refuses it.
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
        if (::geteuid() != 0 || ::fchown(dir, 0, 0) != 0 || ::fchmod(dir, 01777) != 0) {
            *error = EPERM;
            ::close(dir);
            return -1;
        }
        st.st_mode = S_IFDIR | 01777;
    }
    // Writable by all without the sticky bit, any account could swap
    // another's file for one of its own. Its owner (or root) puts the bit back.
    if ((st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX)
        && ::fchmod(dir, (st.st_mode & 07777) | S_ISVTX) != 0) {
        *error = EPERM;
        ::close(dir);
        return -1;
    }
    return dir;
}

