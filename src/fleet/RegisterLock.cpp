#include "RegisterLock.h"

#include "Account.h"
#include "SharedFolder.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr char kDirectory[] = "/run/lock/qaldren-update";

// The pid the system's table gives for the flock on this file, 0 where none
// can be read.
qint64 lockOwnerPid(const struct stat& st)
{
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return 0;
    char id[64];
    std::snprintf(id, sizeof id, "%02x:%02x:%llu", unsigned(major(st.st_dev)), unsigned(minor(st.st_dev)),
                  static_cast<unsigned long long>(st.st_ino));
    // "1: FLOCK  ADVISORY  WRITE 4242 00:2d:17 0 EOF"; waiters carry "->".
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() >= 6 && f[1] == "FLOCK" && f[3] == "WRITE" && f[5] == id)
            return f[4].toLongLong();
    }
    return 0;
}

LockHolder readHolder(int fd)
{
    LockHolder h;
    char text[256];
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n > 0) {
        const QList<QByteArray> f = QByteArray(text, int(n)).split('\n').value(0).split(' ');
        if (f.size() == 3) {
            h.program = QString::fromLocal8Bit(f[0]);
            h.pid = f[1].toLongLong();
            h.account = QString::fromLocal8Bit(f[2]);
        }
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return h;
    // The line may be an earlier holder's: a file another account owns is
    // never rewritten. The system's own table says who holds it now.
    const qint64 pid = lockOwnerPid(st);
    if (pid <= 0 || pid == h.pid)
        return h;
    h = LockHolder{};
    h.pid = pid;
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (comm.open(QIODevice::ReadOnly))
        h.program = QString::fromLocal8Bit(comm.readAll().trimmed());
    struct stat proc{};
    if (::stat(QByteArray("/proc/" + QByteArray::number(pid)).constData(), &proc) == 0)
        h.account = accountName(proc.st_uid);
    return h;
}

// The holder's line, written only into a file of its own that no other name
// links to: a file another account made is left as it is.
void writeHolder(int fd, const struct stat& st)
{
    if (st.st_uid != ::geteuid() || st.st_nlink != 1)
        return;
    const QByteArray line = QByteArray(program_invocation_short_name) + ' '
        + QByteArray::number(qint64(::getpid())) + ' ' + accountName(::geteuid()).toLocal8Bit() + '\n';
    if (::ftruncate(fd, 0) == 0)
        (void)!::pwrite(fd, line.constData(), size_t(line.size()), 0);
}

} // namespace

RegisterLock::RegisterLock(RegisterLock&& other) noexcept
    : m_fd(other.m_fd), m_error(other.m_error), m_holder(std::move(other.m_holder))
{
    other.m_fd = -1;
}

RegisterLock& RegisterLock::operator=(RegisterLock&& other) noexcept
{
    if (this != &other) {
        release();
        m_fd = other.m_fd;
        m_error = other.m_error;
        m_holder = std::move(other.m_holder);
        other.m_fd = -1;
    }
    return *this;
}

QString RegisterLock::directory()
{
    return QString::fromLatin1(kDirectory);
}

QString RegisterLock::path(int registerNumber)
{
    return directory() + QStringLiteral("/register-%1.lock").arg(registerNumber);
}

RegisterLock::Outcome RegisterLock::tryAcquire(int registerNumber)
{
    release();
    m_error = 0;
    m_holder = LockHolder{};
    const int dir = openSharedFolder(kDirectory, true, &m_error);
    if (dir < 0)
        return Outcome::Unavailable;
    const QByteArray name = "register-" + QByteArray::number(registerNumber) + ".lock";
    // Never through a link another account planted; O_NONBLOCK so that a FIFO
    // in the file's place cannot hang the open. A file that exists is opened
    // without O_CREAT: fs.protected_regular refuses that for another
    // account's file in a sticky folder, even to root. flock works on a
    // read-only descriptor, so another account's file still locks.
    constexpr int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    int fd = -1;
    for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
        fd = ::openat(dir, name.constData(), O_RDWR | flags);
        if (fd < 0 && errno == EACCES)
            fd = ::openat(dir, name.constData(), O_RDONLY | flags);
        if (fd >= 0 || errno != ENOENT)
            break;
        fd = ::openat(dir, name.constData(), O_RDWR | O_CREAT | O_EXCL | flags, 0644);
        // Readable by every account whatever the umask: the others open it
        // to lock and to read who holds it.
        if (fd >= 0)
            (void)::fchmod(fd, 0644);
        else if (errno != EEXIST)
            break;
    }
    const int openError = errno;
    ::close(dir);
    if (fd < 0) {
        m_error = openError;
        return Outcome::Unavailable;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        m_error = S_ISREG(st.st_mode) || st.st_mode == 0 ? errno : EINVAL;
        ::close(fd);
        return Outcome::Unavailable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        m_error = errno;
        if (m_error == EWOULDBLOCK) {
            m_error = 0;
            m_holder = readHolder(fd);
            ::close(fd);
            return Outcome::Busy;
        }
        ::close(fd);
        return Outcome::Unavailable;
    }
    writeHolder(fd, st);
    m_fd = fd;
    return Outcome::Held;
}

void RegisterLock::release()
{
    if (m_fd >= 0)
        ::close(m_fd);   // drops the lock; the file stays for the next holder
    m_fd = -1;
}
