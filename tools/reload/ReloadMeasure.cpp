// Loads and unloads the plug-in in one process as a host that reloads its
// plug-ins would, and prints what that leaves behind; it judges nothing.
//   pellumo-reload [ROUNDS [PLUGIN.dll]]   (default: 10000, Pellumo.dll beside it)
// - load: LoadLibrary, the exports by name, FreeLibrary;
// - session: the same with callbacks, a settings load, Connect, a command
//   and Disconnect on the fake port between them.
// For each: the free thread-local (TLS) slots, the handles, the private
// memory committed and the threads of the process, after a first round and
// after the rounds.

#include "FakePlatform.h"
#include "ImportPatch.h"
#include "PluginCopy.h"
#include "ProcessCounts.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using hostkit::FakePlatform;

namespace {

int cookieTarget;

int WINAPI OnLog(void*, const char*) {
    return 0;
}
int WINAPI OnIgnored(void*, int, int) {
    return 0;
}
int WINAPI OnSet(void*, const char*, const char*) {
    return 0;
}
int WINAPI OnClear(void*, const char*) {
    return 0;
}

struct Counts {
    long slots;
    long handles;
    double committedMb;
    long threads;
};

Counts Take() {
    return {hostkit::FreeTlsSlots(), hostkit::HandleCount(), hostkit::CommittedMb(),
            hostkit::ThreadCount()};
}

// One round of a host session; false with a message if the plug-in did not
// load or was still loaded afterwards.
bool Round(hostkit::PluginCopy& plugin, bool session) {
    std::string error = plugin.Load();
    if (!error.empty()) {
        fprintf(stderr, "pellumo-reload: %s\n", error.c_str());
        return false;
    }
    if (session) {
        FakePlatform::Reset();
        FakePlatform::Install(plugin.module());
        // The real CreateThread: the fake's keeps a record and a handle of
        // every thread until it is reset.
        hostkit::PatchImport(plugin.module(), "KERNEL32.dll", "CreateThread",
                             reinterpret_cast<void*>(
                                 GetProcAddress(GetModuleHandleA("kernel32.dll"), "CreateThread")));
        const hostkit::PluginApi& api = plugin.api();
        api.SetCallbacks(&cookieTarget, &OnLog, &OnIgnored, &OnIgnored);
        api.SetSetVariableCallback(&OnSet);
        api.SetClearVariableCallback(&OnClear);
        char settings[64] = {};
        api.GetPhoneSettings(settings);
        api.Connect();
        api.SendMessageText("SET RTS 1");
        api.Disconnect();
    }
    std::wstring path = winutil::Wide(plugin.path());
    plugin.Unload();
    // The stopped worker lets go of its reference as it leaves.
    for (int wait = 0; GetModuleHandleW(path.c_str()) && wait < 2000; ++wait)
        Sleep(1);
    if (GetModuleHandleW(path.c_str())) {
        fprintf(stderr, "pellumo-reload: the plug-in stayed loaded after FreeLibrary\n");
        return false;
    }
    return true;
}

int Measure(const char* name, hostkit::PluginCopy& plugin, long rounds, bool session) {
    // The first load brings the system DLLs that the plug-in imports, which
    // stay; the counts are taken after it.
    if (!Round(plugin, session))
        return 1;
    Counts before = Take();
    auto start = std::chrono::steady_clock::now();
    long done = 0;
    while (done < rounds && Round(plugin, session))
        ++done;
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Counts after = Take();
    printf("%s: %ld of %ld rounds in %.1f s (%.2f ms each); free TLS slots %ld -> %ld; "
           "handles %ld -> %ld (%s); committed %.1f -> %.1f MB; threads %ld -> %ld\n",
           name, done, rounds, seconds, done ? seconds * 1000.0 / done : 0.0, before.slots,
           after.slots, before.handles, after.handles, hostkit::HandleCountSource(),
           before.committedMb, after.committedMb, before.threads, after.threads);
    fflush(stdout);
    return done == rounds ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    long rounds = argc > 1 ? strtol(argv[1], nullptr, 10) : 10000;
    std::string dll;
    if (argc > 2) {
        dll = argv[2];
    } else {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring folder(self);
        folder.resize(folder.find_last_of(L"\\/") + 1);
        dll = winutil::Utf8(folder + L"Pellumo.dll");
    }
    hostkit::TempFolder folder;
    hostkit::PluginCopy plugin;
    std::string error = plugin.Copy(dll, folder.path(), "Pellumo.dll");
    if (!error.empty()) {
        fprintf(stderr, "pellumo-reload: %s\n", error.c_str());
        return 2;
    }
    printf("pellumo-reload: %s\n", dll.c_str());
    int failed = Measure("load", plugin, rounds, false);
    failed |= Measure("session", plugin, rounds, true);
    return failed;
}
