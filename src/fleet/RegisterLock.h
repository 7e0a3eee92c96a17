// One uploader per register, across programs: a lock on a file named after
// the register, which the kernel drops when its holder exits or crashes.
#pragma once

#include <QString>

class RegisterLock {
public:
    RegisterLock() = default;
    ~RegisterLock() { release(); }
    RegisterLock(RegisterLock&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    RegisterLock& operator=(RegisterLock&& other) noexcept;
    RegisterLock(const RegisterLock&) = delete;
    RegisterLock& operator=(const RegisterLock&) = delete;

    enum class Outcome { Held, Busy, Unavailable };
    // Never waits. Unavailable: no lock file could be made (the folder is
    // missing or not ours); the caller goes on unlocked.
    Outcome tryAcquire(int registerNumber);
    bool held() const { return m_fd >= 0; }
    void release();

    // $XDG_RUNTIME_DIR/qaldren-update, or a private folder in /tmp when the
    // variable is unset. Made with mode 0700 where missing.
    static QString directory();

private:
    int m_fd = -1;
};
