// What both halves of the benchmark share: the clock, the summaries, the CPU
// figure and the table's rows.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace benchmark {

double NowMs();

// One set-variable call as the host saw it: when, the value, on which thread.
struct Publication {
    double ms;
    unsigned long value;
    DWORD thread;
};

struct Stats {
    double median = 0, p99 = 0, max = 0;
    size_t count = 0;
};
Stats Summarise(std::vector<double> values);

std::string Format(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));

// Kernel plus user time of a thread, in ms; -1 when it cannot be read.
double ThreadCpuMs(HANDLE thread);
double ProcessCpuMs();
// CPU used over a span, extrapolated to one minute; `perMinute` receives the
// figure judged.
std::string CpuFigure(double cpuMs, double spanMs, double* perMinute);

struct Row {
    std::string measure, figure, target;
    int met; // 1 met, 0 missed, -1 no target
};
void AddRow(const std::string& measure, const std::string& figure, const std::string& target,
            int met);
const std::vector<Row>& Rows();

std::string PluginBesideThisProgram();

} // namespace benchmark
