#include "File.h"

#include "RegularFile.h"

#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool File::Open(const std::string& path)
{
    Close();
    const RegularFile file = openRegularFile(path.c_str());
    if (file.fd < 0)
        return false;
    // Only a lock that another program holds keeps the file from us. Where
    // locking is not to be had at all (ENOLCK on some network shares), the
    // file is read unlocked rather than refused.
    if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(file.fd);
        return false;
    }
    m_fd = file.fd;
    m_path = path;
    return true;
}

std::uint64_t File::GetLength() const
{
    struct stat st{};
    return m_fd >= 0 && ::fstat(m_fd, &st) == 0 ? std::uint64_t(st.st_size) : 0;
}

std::optional<FileStamp> File::stamp() const
{
    // Linux stamps files from its coarse clock, read here before the file: a
    // change time from this tick on (or from a clock set back) proves nothing.
    timespec now{};
    const bool clock = ::clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0;
    struct stat st{};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return std::nullopt;
    const auto ns = [](const timespec& t) { return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; };
    return FileStamp{std::uint64_t(st.st_size), ns(st.st_mtim), ns(st.st_ctim), clock && ns(st.st_ctim) < ns(now)};
}

bool File::SeekToBegin()
{
    return m_fd >= 0 && ::lseek(m_fd, 0, SEEK_SET) == 0;
}

int File::Read(void* buffer, int n)
{
    if (m_fd < 0)
        return -1;
    for (;;) {
        const ssize_t r = ::read(m_fd, buffer, std::size_t(n));
        if (r < 0 && errno == EINTR)
            continue;
        return int(r);
    }
}

std::string File::GetFileName() const
{
    const auto slash = m_path.find_last_of('/');
    return slash == std::string::npos ? m_path : m_path.substr(slash + 1);
}

void File::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);   // also drops the lock
    m_fd = -1;
    m_path.clear();
}

} // namespace platform
