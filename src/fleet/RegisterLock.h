// One uploader per register on the whole machine, whoever runs it: a lock on
// a file named after the register, as serial-port locks are kept. On a shop
// PC the packages make the folder and the 32 files, root's alone, so that
// no account can remove or replace a held one; a build that is not installed
// makes them itself in a folder every account shares. The kernel drops the
// lock when its holder exits or crashes.
#pragma once

#include <QString>
#include <QStringList>

// Who holds a register's lock, as far as the kernel tells: the pid from the
// system's table of locks, the program and account from that process.
struct LockHolder {
    QString program;
    qint64 pid = 0;
    QString account;
    bool known() const { return pid > 0 || !program.isEmpty() || !account.isEmpty(); }
    bool operator==(const LockHolder&) const = default;
};

// A holder as a person reads of it, in the words of the front end that
// shows it: its program (empty when unknown), then "pid N" and "account A"
// as far as known, with control characters replaced. The words take %1.
struct HolderFacts {
    QString program;
    QStringList facts;
};
HolderFacts holderFacts(const LockHolder& holder, const QString& pidWords, const QString& accountWords);

class RegisterLock {
public:
    RegisterLock() = default;
    ~RegisterLock() { release(); }
    RegisterLock(RegisterLock&& other) noexcept;
    RegisterLock& operator=(RegisterLock&& other) noexcept;
    RegisterLock(const RegisterLock&) = delete;
    RegisterLock& operator=(const RegisterLock&) = delete;

    enum class Outcome { Held, Busy, Unavailable };
    // Never waits. Busy: holder() names the other uploader where it can be
    // read. Unavailable: the lock could not be taken at all (error() says
    // why); the caller must not upload, as another may be under way.
    Outcome tryAcquire(int registerNumber);
    bool held() const { return m_fd >= 0; }
    void release();
    const LockHolder& holder() const { return m_holder; }
    int error() const { return m_error; }

    // /run/lock/qaldren-update: made by the packages at boot; where it is
    // missing, made sticky and writable by every account.
    static QString directory();
    static QString path(int registerNumber);

private:
    int m_fd = -1;
    int m_error = 0;
    LockHolder m_holder;
};
