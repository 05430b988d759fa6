// The system's slim lock, held for a scope. The host core waits and locks with
// the system's own primitives rather than the thread library's.
#pragma once

#include <windows.h>

namespace hostcore {

class Lock {
public:
    Lock() { InitializeSRWLock(&lock_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    SRWLOCK* get() { return &lock_; }

private:
    SRWLOCK lock_;
};

class Hold {
public:
    explicit Hold(Lock& lock) : lock_(lock) { AcquireSRWLockExclusive(lock_.get()); }
    ~Hold() { ReleaseSRWLockExclusive(lock_.get()); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    Lock& lock_;
};

} // namespace hostcore
