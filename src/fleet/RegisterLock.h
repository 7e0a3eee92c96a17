// One uploader per register on the whole machine, whoever runs it: a lock on
// a file named after the register in a folder every account shares, as
// serial-port locks are kept. The kernel drops the lock when its holder exits
// or crashes.
#pragma once

#include <QString>

// Who holds a register's lock, as far as it can be read: the holder's own
// line in the lock file, or the system's table of locks.
struct LockHolder {
    QString program;
    qint64 pid = 0;
    QString account;
    bool known() const { return pid > 0 || !program.isEmpty() || !account.isEmpty(); }
    bool operator==(const LockHolder&) const = default;
};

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

    // /run/lock/qaldren-update: made sticky and writable by every account
    // where missing (the packages also make it at boot).
    static QString directory();
    static QString path(int registerNumber);

private:
    int m_fd = -1;
    int m_error = 0;
    LockHolder m_holder;
};
