// Counts the versions of the settings file that are lost while an editor-like
// writer puts new ones in place and the plug-in saves, and prints the
// figures; it judges nothing.
//   pellumo-settings-race [--pace SECONDS] [--seconds N] [PLUGIN.dll]
// Without --pace: a run at a 0.2 s pace for 72 s, then one back to back for
// 20 s. The DLL (default: Pellumo.dll beside this program) is copied to a
// folder of its own and loaded as a host loads it.
// - the writer, as an editor saves: version n goes to a temporary file of its
//   own, which then takes the settings file's name in one step, replacing
//   what is there; then it waits the pace;
// - the host: SavePhoneSettings, then it waits the pace;
// - a collector reads and removes the backups every 10 ms, so that the names
//   never run out.
// A version is lost when, at the end, neither the file nor any backup held it.
// A version that the writer's own next version replaced (the writer read it
// there just before) is not counted: the editor did that, not the save.

#include "PluginCopy.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Version(long n) {
    return "{ \"ComPort\" : \"\\\\\\\\.\\\\COM1\" } // version " + std::to_string(n) + "\n";
}

// The whole file, read without keeping anyone from moving or replacing it.
bool ReadShared(const std::string& path, std::string& bytes) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bytes.clear();
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(file);
    return true;
}

bool WriteNew(const std::string& path, const std::string& bytes) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
              written == bytes.size();
    return CloseHandle(file) && ok;
}

struct Figures {
    long written = 0, lost = 0, replacedByWriter = 0, saves = 0, backups = 0, refusals = 0;
};

std::atomic<long> refusals{0};

int WINAPI OnLog(void*, const char* text) {
    if (strstr(text, "Settings not saved"))
        ++refusals;
    return 0;
}
int WINAPI OnIgnored(void*, int, int) {
    return 0;
}

// Reads every backup there is into `seen` and removes it. An empty one is a
// name a save has just claimed, before the file arrives: left alone.
long Collect(const std::string& folder, std::set<std::string>& seen) {
    long count = 0;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((folder + "\\Pellumo.cfg*.bak").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    do {
        std::string path = folder + "\\" + entry.cFileName, bytes;
        if (!ReadShared(path, bytes) || bytes.empty())
            continue;
        seen.insert(bytes);
        if (DeleteFileA(path.c_str()))
            ++count;
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    return count;
}

bool Run(const std::string& dll, double pace, double seconds, Figures& figures) {
    hostkit::TempFolder folder;
    hostkit::PluginCopy plugin;
    std::string error =
        folder.error().empty() ? plugin.Open(dll, folder.path(), "Pellumo.dll") : folder.error();
    if (!error.empty()) {
        fprintf(stderr, "pellumo-settings-race: %s\n", error.c_str());
        return false;
    }
    const hostkit::PluginApi& api = plugin.api();
    static int cookie;
    api.SetCallbacks(&cookie, &OnLog, &OnIgnored, &OnIgnored);
    refusals = 0;
    const std::string cfg = folder.path() + "\\Pellumo.cfg";
    const std::string temporary = folder.path() + "\\edit.tmp";
    const DWORD wait = static_cast<DWORD>(pace * 1000);

    std::atomic<bool> stop{false};
    std::atomic<long> saves{0};
    std::vector<char> replacedByWriter;
    long written = 0;
    std::set<std::string> seen;
    long backups = 0;

    std::thread host([&] {
        char record[64] = {};
        while (!stop) {
            api.SavePhoneSettings(record);
            ++saves;
            if (wait)
                Sleep(wait);
        }
    });
    std::thread writer([&] {
        for (long n = 1; !stop; ++n) {
            // What the writer replaces now is its own choice, not a loss.
            std::string there;
            replacedByWriter.push_back(n > 1 && ReadShared(cfg, there) && there == Version(n - 1));
            if (!WriteNew(temporary, Version(n)))
                break;
            // A file held open (a save reading it) refuses the replace: again.
            while (!MoveFileExA(temporary.c_str(), cfg.c_str(), MOVEFILE_REPLACE_EXISTING) && !stop)
                Sleep(1);
            if (stop)
                break;
            written = n;
            if (wait)
                Sleep(wait);
        }
    });
    std::thread collector([&] {
        while (!stop) {
            backups += Collect(folder.path(), seen);
            Sleep(10);
        }
    });
    Sleep(static_cast<DWORD>(seconds * 1000));
    stop = true;
    host.join();
    writer.join();
    collector.join();
    backups += Collect(folder.path(), seen);
    std::string last;
    if (ReadShared(cfg, last))
        seen.insert(last);
    plugin.Unload();

    figures = Figures();
    figures.written = written;
    figures.saves = saves;
    figures.backups = backups;
    figures.refusals = refusals;
    for (long n = 1; n <= written; ++n) {
        if (seen.count(Version(n)))
            continue;
        if (n < static_cast<long>(replacedByWriter.size()) && replacedByWriter[n])
            ++figures.replacedByWriter;
        else
            ++figures.lost;
    }
    return true;
}

std::string BesideThisProgram(const char* name) {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string here(path, length);
    return here.substr(0, here.find_last_of('\\') + 1) + name;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::pair<double, double>> runs; // pace, seconds
    double pace = -1, seconds = 20;
    std::string dll = BesideThisProgram("Pellumo.dll");
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--pace" && i + 1 < argc)
            pace = atof(argv[++i]);
        else if (arg == "--seconds" && i + 1 < argc)
            seconds = atof(argv[++i]);
        else
            dll = arg;
    }
    if (pace >= 0)
        runs.push_back({pace, seconds});
    else
        runs = {{0.2, 72}, {0, 20}};
    printf("%-14s %8s %8s %8s %8s %10s %10s\n", "pace", "seconds", "saves", "versions", "lost",
           "by writer", "refusals");
    for (const auto& run : runs) {
        Figures figures;
        if (!Run(dll, run.first, run.second, figures))
            return 1;
        std::string shown = run.first > 0 ? std::to_string(run.first).substr(0, 4) + " s"
                                          : std::string("back to back");
        printf("%-14s %8.0f %8ld %8ld %8ld %10ld %10ld\n", shown.c_str(), run.second, figures.saves,
               figures.written, figures.lost, figures.replacedByWriter, figures.refusals);
        fflush(stdout);
    }
    return 0;
}
