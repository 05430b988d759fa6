#include "BenchmarkTable.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace benchmark {

namespace {

// Written by the main thread only.
std::vector<Row> rows;

double FileTimeMs(const FILETIME& t) {
    ULARGE_INTEGER v;
    v.LowPart = t.dwLowDateTime;
    v.HighPart = t.dwHighDateTime;
    return static_cast<double>(v.QuadPart) / 10000.0;
}

} // namespace

double NowMs() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

Stats Summarise(std::vector<double> values) {
    Stats s;
    s.count = values.size();
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    // The smallest value that at least 99% of them do not exceed.
    size_t rank = static_cast<size_t>(std::ceil(0.99 * static_cast<double>(n)));
    s.p99 = values[rank > 0 ? rank - 1 : 0];
    s.max = values.back();
    return s;
}

std::string Format(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

double ThreadCpuMs(HANDLE thread) {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(thread, &created, &exited, &kernel, &user))
        return -1;
    return FileTimeMs(kernel) + FileTimeMs(user);
}

double ProcessCpuMs() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return -1;
    return FileTimeMs(kernel) + FileTimeMs(user);
}

// The thread and process times advance in ticks of the platform's clock
// (10 ms under Wine): a span that used less than one tick reads 0, and the
// figure is then the bound that one tick would give.
std::string CpuFigure(double cpuMs, double spanMs, double* perMinute) {
    const double tickMs = 10.0;
    double minutes = spanMs / 60000.0;
    if (cpuMs < tickMs / 2) {
        double bound = tickMs / minutes;
        if (perMinute)
            *perMinute = bound;
        return Format("< %.0f ms/min (< %.3f%% of a core; no tick)", bound, bound / 600.0);
    }
    double figure = cpuMs / minutes;
    if (perMinute)
        *perMinute = figure;
    return Format("%.0f ms/min (%.3f%%; %.0f ms in %.0f s)", figure, figure / 600.0, cpuMs,
                  spanMs / 1000.0);
}

void AddRow(const std::string& measure, const std::string& figure, const std::string& target,
            int met) {
    rows.push_back({measure, figure, target, met});
}

const std::vector<Row>& Rows() {
    return rows;
}

std::string PluginBesideThisProgram() {
    char path[MAX_PATH + 1] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path);
    folder.erase(folder.find_last_of("\\/") + 1);
    return folder + "Pellumo.dll";
}

} // namespace benchmark
