// A host process that already holds the toolchain's shared GCC runtime
// (libgcc_s_dw2-1.dll) when it loads the plug-in, as a softphone does that
// carries another MinGW-built module. The plug-in, linked with a static
// libgcc, then registers its unwind tables with the shared runtime while its
// own unwinder does the throwing: any exception thrown inside it ends this
// process, even one it would catch itself.
//
// This program runs the GoogleTest suites of the serial, settings,
// reliability and host tests in such a process. The verdict is that the
// process lived to the end and every test held; otherwise the last "[ RUN ]"
// line printed names the test that took it down. It checks that the mode
// holds (the plug-in's tables are with the shared runtime) and that it has
// teeth (a module that throws and catches ends the process).
//
// This program, GoogleTest with it, is linked statically: its own unwind
// tables went to its own runtime at its start, before the shared one was
// loaded, so its own exceptions still work.

#include "support/BuiltPlugin.h"

#include "Files.h"
#include "PluginCopy.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char kRuntime[] = "libgcc_s_dw2-1.dll";

// Loads the shared runtime from this program's folder, its threads library
// first: the runtime needs it and would not find it beside itself when loaded
// by path.
bool PreloadSharedRuntime() {
    std::string plugin = testsupport::BuiltPluginPath();
    std::string folder = plugin.substr(0, plugin.find_last_of('\\') + 1);
    HMODULE threads = LoadLibraryA((folder + "libwinpthread-1.dll").c_str());
    HMODULE runtime = LoadLibraryA((folder + kRuntime).c_str());
    if (!threads || !runtime) {
        printf("cannot load the shared GCC runtime from %s: %s\n", folder.c_str(),
               hostkit::WindowsError("LoadLibraryA").c_str());
        return false;
    }
    printf("shared GCC runtime loaded at %p\n", static_cast<void*>(runtime));
    return true;
}

// The shared runtime's lookup of the unwind table entry that covers an
// address: null unless some module registered its tables with it.
using FindFde = const void*(__cdecl*)(void* pc, void* bases);

// Before the first test and after the last: the shared runtime is loaded, a
// copy of the plug-in registers its unwind tables with it, this program's own
// code is not registered there, and its own exceptions are caught.
class SharedRuntimeHeld : public ::testing::Environment {
public:
    void SetUp() override { Check(); }
    void TearDown() override { Check(); }

private:
    static void Check() {
        HMODULE runtime = GetModuleHandleA(kRuntime);
        ASSERT_NE(runtime, nullptr) << kRuntime << " is not loaded in this process";
        auto find = reinterpret_cast<FindFde>(
            reinterpret_cast<void (*)()>(GetProcAddress(runtime, "_Unwind_Find_FDE")));
        ASSERT_NE(find, nullptr) << kRuntime << " has no _Unwind_Find_FDE";
        void* bases[3] = {};
        EXPECT_EQ(find(reinterpret_cast<void*>(&Check), bases), nullptr)
            << "this program's own unwind tables are with the shared runtime";
        EXPECT_THROW(throw std::string("caught"), std::string);

        hostkit::TempFolder folder;
        hostkit::PluginCopy plugin;
        ASSERT_EQ(plugin.Open(testsupport::BuiltPluginPath(), folder.path(), "Pellumo.dll"), "");
        FARPROC connect = GetProcAddress(plugin.module(), "Connect");
        ASSERT_NE(connect, nullptr);
        EXPECT_NE(find(reinterpret_cast<void*>(connect), bases), nullptr)
            << "the plug-in did not register its unwind tables with the shared runtime";
        plugin.Unload();
    }
};

// Calls the module that throws and catches: exits 0 when it caught its own
// exception, 2 when it cannot be called.
[[noreturn]] void CallThrower() {
    std::string plugin = testsupport::BuiltPluginPath();
    std::string path = plugin.substr(0, plugin.find_last_of('\\') + 1) + "Thrower.dll";
    HMODULE module = LoadLibraryA(path.c_str());
    FARPROC call = module ? GetProcAddress(module, "ThrowAndCatch") : nullptr;
    if (!call)
        std::exit(2);
    std::exit(reinterpret_cast<int (*)()>(reinterpret_cast<void (*)()>(call))() == 7 ? 0 : 1);
}

// Such a module ends this process: a throw anywhere in the plug-in would too,
// so a test that passes here took no path that throws. 3 is what the
// runtime's abort() exits with.
TEST(SharedRuntime, AThrowInsideAStaticallyLinkedModuleEndsTheProcess) {
    EXPECT_EXIT(CallThrower(), ::testing::ExitedWithCode(3), "");
}

} // namespace

int main(int argc, char** argv) {
    // Unbuffered, so that every line is out before a test can end the process.
    setvbuf(stdout, nullptr, _IONBF, 0);
    ::testing::InitGoogleTest(&argc, argv);
    if (!PreloadSharedRuntime())
        return 2;
    ::testing::AddGlobalTestEnvironment(new SharedRuntimeHeld);
    return RUN_ALL_TESTS();
}
