#pragma once

#include <atomic>

// One process-wide object of type T, created at first use and never deleted.
template <typename T> class CSingleton {
public:
    virtual ~CSingleton() {}

    // Lock-free: two threads that race on the first call may both build an
    // object, but only the one that lands in the pointer is ever handed out.
    static T& Instance() {
        T* current = instance.load(std::memory_order_acquire);
        if (current)
            return *current;
        T* created = new T;
        if (instance.compare_exchange_strong(current, created, std::memory_order_acq_rel))
            return *created;
        delete created;
        return *current;
    }

private:
    static std::atomic<T*> instance;
};

template <typename T> std::atomic<T*> CSingleton<T>::instance{nullptr};

// Formats log lines for the host. Keeps no state: each call formats into a
// buffer on its own stack, so threads need no lock between them.
class CLog : public CSingleton<CLog> {
public:
    virtual ~CLog() {}

    void Print(const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));
};
