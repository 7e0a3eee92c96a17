#include "RegularFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

RegularFile openRegularFile(const char* path)
{
    RegularFile file;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        file.error = errno;
        return file;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        file.error = errno;
    else if (!S_ISREG(st.st_mode))
        file.notRegular = true;
    if (file.error != 0 || file.notRegular) {
        ::close(fd);
        return file;
    }
    file.fd = fd;
    file.size = std::uint64_t(st.st_size);
    return file;
}

} // namespace platform
