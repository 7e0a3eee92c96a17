#include "RegisterLock.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

RegisterLock& RegisterLock::operator=(RegisterLock&& other) noexcept
{
    if (this != &other) {
        release();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

QString RegisterLock::directory()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return runtime + QStringLiteral("/qaldren-update");
    return QStringLiteral("/tmp/qaldren-update-%1").arg(::getuid());
}

namespace {

// A folder of our own: made 0700 where missing; one that another user made
// (in /tmp anybody could) is not trusted.
bool ownFolder(const QByteArray& dir)
{
    if (::mkdir(dir.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st{};
    return ::lstat(dir.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()
        && (st.st_mode & 0022) == 0;
}

} // namespace

RegisterLock::Outcome RegisterLock::tryAcquire(int registerNumber)
{
    release();
    const QByteArray dir = QFile::encodeName(directory());
    if (!ownFolder(dir))
        return Outcome::Unavailable;
    const QByteArray path = dir + "/register-" + QByteArray::number(registerNumber) + ".lock";
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Outcome::Unavailable;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? Outcome::Busy : Outcome::Unavailable;
    }
    m_fd = fd;
    return Outcome::Held;
}

void RegisterLock::release()
{
    if (m_fd >= 0)
        ::close(m_fd);   // drops the lock; the file stays for the next holder
    m_fd = -1;
}
