// The soak's table: one figure or violation per row, numbers with thousands
// separators, and the first case seen under each violation.
#pragma once

#include "SoakHost.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace soak {

inline std::string Thousands(long long n) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return n < 0 ? "-" + out : out;
}

inline void Row(const char* name, const std::string& value) {
    printf("  %-58s %s\n", name, value.c_str());
}

inline void Row(const char* name, long long value) {
    Row(name, Thousands(value));
}

inline std::string Ms(double ms) {
    char text[32];
    snprintf(text, sizeof text, "%.1f ms", ms);
    return text;
}

inline long long PrintViolation(Violation& v) {
    long long n = v.count.Get();
    Row(v.name, n);
    if (n) {
        std::lock_guard<std::mutex> lock(v.mutex);
        printf("      first: %s\n", v.first.c_str());
    }
    return n;
}

} // namespace soak
