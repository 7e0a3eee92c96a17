#include "RegisterLock.h"

#include "Account.h"
#include "SharedFolder.h"
#include "ShownText.h"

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

// Who holds the lock, from the kernel alone: /proc/locks gives the pid, and
// /proc/PID its owner and name. A lock file's own words could be anyone's.
LockHolder readHolder(int fd)
{
    LockHolder h;
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return h;
    const qint64 pid = lockOwnerPid(st);
    if (pid <= 0)
        return h;
    h.pid = pid;
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (comm.open(QIODevice::ReadOnly))
        h.program = shownText(QString::fromLocal8Bit(comm.readAll().chopped(1)));
    struct stat proc{};
    if (::stat(QByteArray("/proc/" + QByteArray::number(pid)).constData(), &proc) == 0)
        h.account = shownText(accountName(proc.st_uid));
    return h;
}

// The packages make the folder (root's, writable by no one else) and every
// register's lock file in it ahead of time: nobody can remove or replace
// one while it is held.
bool madeByPackages(int dir)
{
    struct stat st{};
    return ::fstat(dir, &st) == 0 && st.st_uid == 0 && !(st.st_mode & (S_IWGRP | S_IWOTH));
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
    const QByteArray name = "register-" + QByteArray::number(registerNumber) + ".lock";
    // Never through a link; O_NONBLOCK so that a FIFO in the file's place
    // cannot hang the open. flock works on a read-only descriptor.
    constexpr int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    int dir = ::open(kDirectory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool installed = dir >= 0 && madeByPackages(dir);
    if (!installed) {
        if (dir >= 0)
            ::close(dir);
        dir = openSharedFolder(kDirectory, true, &m_error);
        if (dir < 0)
            return Outcome::Unavailable;
    }
    // In a folder every account may write, the owner of a lock file may
    // remove it while it is held and another uploader would lock a new one:
    // after the lock is had, the name must still give the locked file.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = -1;
        if (installed) {
            fd = ::openat(dir, name.constData(), O_RDONLY | flags);
        } else {
            // A file that exists is opened without O_CREAT: fs.protected_regular
            // refuses that for another account's file in a sticky folder, even to root.
            fd = ::openat(dir, name.constData(), O_RDONLY | flags);
            if (fd < 0 && errno == ENOENT) {
                fd = ::openat(dir, name.constData(), O_RDWR | O_CREAT | O_EXCL | flags, 0644);
                // Readable by every account whatever the umask: the others open it to lock.
                if (fd >= 0)
                    (void)::fchmod(fd, 0644);
                else if (errno == EEXIST)
                    continue;
            }
        }
        if (fd < 0) {
            m_error = errno;
            ::close(dir);
            return Outcome::Unavailable;
        }
        struct stat st{};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (installed && st.st_uid != 0)) {
            m_error = S_ISDIR(st.st_mode) ? EISDIR : S_ISREG(st.st_mode) ? EPERM : st.st_mode == 0 ? errno : EINVAL;
            ::close(fd);
            ::close(dir);
            return Outcome::Unavailable;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            m_error = errno;
            if (m_error == EWOULDBLOCK) {
                m_error = 0;
                m_holder = readHolder(fd);
                ::close(fd);
                ::close(dir);
                return Outcome::Busy;
            }
            ::close(fd);
            ::close(dir);
            return Outcome::Unavailable;
        }
        struct stat named{};
        if (installed
            || (::fstatat(dir, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == st.st_dev
                && named.st_ino == st.st_ino)) {
            ::close(dir);
            m_fd = fd;
            return Outcome::Held;
        }
        ::close(fd);   // removed or replaced meanwhile: lock the file the name gives now
    }
    ::close(dir);
    m_error = EAGAIN;
    return Outcome::Unavailable;
}

void RegisterLock::release()
{
    if (m_fd >= 0)
        ::close(m_fd);   // drops the lock; the file stays for the next holder
    m_fd = -1;
}

HolderFacts holderFacts(const LockHolder& holder, const QString& pidWords, const QString& accountWords)
{
    HolderFacts words{shownText(holder.program), {}};
    if (holder.pid > 0)
        words.facts << pidWords.arg(holder.pid);
    if (!holder.account.isEmpty())
        words.facts << accountWords.arg(shownText(holder.account));
    return words;
}
