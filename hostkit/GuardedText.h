// A text handed to the plug-in with its terminator as the last readable byte:
// the page behind it is inaccessible, so reading one byte past the end faults
// at once instead of passing unnoticed. Optionally read-only, so a write into
// the host's text faults too.
#pragma once

#include <windows.h>

#include <cstring>
#include <string>

namespace hostkit {

class GuardedText {
public:
    explicit GuardedText(size_t capacity = 16384) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page_ = info.dwPageSize;
        size_ = (capacity + 1 + page_ - 1) / page_ * page_;
        base_ = static_cast<char*>(
            VirtualAlloc(nullptr, size_ + page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        if (base_)
            VirtualProtect(base_ + size_, page_, PAGE_NOACCESS, &old);
    }
    ~GuardedText() {
        if (base_)
            VirtualFree(base_, 0, MEM_RELEASE);
    }
    GuardedText(const GuardedText&) = delete;
    GuardedText& operator=(const GuardedText&) = delete;

    bool ok() const { return base_ != nullptr; }
    size_t capacity() const { return size_ - 1; }

    // Copies the text against the guard page; null when it does not fit.
    char* Place(const std::string& text, bool readOnly = false) {
        if (!base_ || text.size() > capacity())
            return nullptr;
        Protect(PAGE_READWRITE);
        text_ = base_ + size_ - text.size() - 1;
        memcpy(text_, text.c_str(), text.size() + 1);
        if (readOnly)
            Protect(PAGE_READONLY);
        return text_;
    }

    // True when the placed text still holds what was placed.
    bool Holds(const std::string& text) const {
        return text_ && memcmp(text_, text.c_str(), text.size() + 1) == 0;
    }

private:
    void Protect(DWORD protection) {
        DWORD old = 0;
        VirtualProtect(base_, size_, protection, &old);
    }

    size_t page_ = 4096;
    size_t size_ = 0;
    char* base_ = nullptr;
    char* text_ = nullptr;
};

} // namespace hostkit
