// The port monitor as the host sees it: Connect and Disconnect, the worker's
// cycle of open, status read, change line and publication, and the wait of
// ten slices between cycles, all on the fake port and the virtual clock.

#include "SerialFixture.h"
#include "support/DeviceNameTable.h"

#include "ImportPatch.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>

namespace serialtest {
namespace {

const std::string kConnected[] = {"Connect\n", "Worker thread created.\n"};

std::vector<std::string> ConnectLines() {
    return std::vector<std::string>(std::begin(kConnected), std::end(kConnected));
}

class PortMonitor : public SerialFixture {};

TEST_F(PortMonitor, DisconnectWithoutWorkerReturnsAtOnce) {
    EXPECT_EQ(api().Disconnect(), 0);
    EXPECT_EQ(host.LogTexts(), std::vector<std::string>{"Disconnect\n"});
    EXPECT_EQ(FakePlatform::VirtualNow(), 0u) << "Disconnect slept although no worker ran";
    EXPECT_EQ(FakePlatform::CreateThreadCalls(), 0);
}

// Ways the open can fail; each is retried every cycle without a log line.
struct OpenRefusal {
    const char* title;
    void (*refuse)(bool on);
};

void PrintTo(const OpenRefusal& c, std::ostream* out) {
    *out << c.title;
}

class PortUnavailable : public SerialFixture, public ::testing::WithParamInterface<OpenRefusal> {};

TEST_P(PortUnavailable, ClearedEveryCycleUntilTheOpenSucceeds) {
    GetParam().refuse(true);
    FakePlatform::SetModemStatus(hostkit::kCts | hostkit::kDsr);
    ConnectAndRunFirstCycle();
    ASSERT_TRUE(FakePlatform::StepCycles(2, kWait));
    EXPECT_EQ(host.LogTexts(), ConnectLines());
    EXPECT_EQ(EventsFrom(0), std::vector<std::string>(3, "clear pellumoState"));
    EXPECT_EQ(FakePlatform::OpenAttempts(), 3);
    EXPECT_EQ(FakePlatform::StatusReads(), 0);

    GetParam().refuse(false);
    ASSERT_TRUE(FakePlatform::StepCycles(2, kWait));
    EXPECT_EQ(EventsFrom(3),
              (std::vector<std::string>{"set pellumoState=48", "set pellumoState=48"}));
    EXPECT_EQ(LogsAfterConnect(), std::vector<std::string>{"pellumo: \\\\.\\COM1 state = 48\n"});
    EXPECT_EQ(FakePlatform::OpenAttempts(), 4);
    EXPECT_EQ(FakePlatform::OpenCount(), 1);

    std::vector<hostkit::OpenCall> opens = FakePlatform::Opens();
    ASSERT_EQ(opens.size(), 4u);
    for (const hostkit::OpenCall& open : opens) {
        EXPECT_EQ(open.name, "\\\\.\\COM1");
        EXPECT_EQ(open.access, static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE));
        EXPECT_EQ(open.share, 0u) << "the port is opened for exclusive use";
        EXPECT_EQ(open.disposition, static_cast<DWORD>(OPEN_EXISTING));
        EXPECT_EQ(open.flags, 0u) << "a plain synchronous handle";
        EXPECT_FALSE(open.securityGiven);
        EXPECT_FALSE(open.templateGiven);
        EXPECT_NE(open.threadId, GetCurrentThreadId()) << "only the worker opens the port";
    }

    // The port is free when Disconnect returns; the variable keeps its value.
    size_t events = host.VariableCount();
    EXPECT_EQ(api().Disconnect(), 0);
    EXPECT_FALSE(FakePlatform::PortOpen());
    EXPECT_EQ(FakePlatform::CloseCount(), 1);
    EXPECT_EQ(host.VariableCount(), events);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, PortUnavailable,
    ::testing::Values(OpenRefusal{"Absent", [](bool on) { FakePlatform::SetPresent(!on); }},
                      OpenRefusal{"HeldByAnotherProgram",
                                  [](bool on) { FakePlatform::SetBusy(on); }}),
    [](const ::testing::TestParamInfo<OpenRefusal>& info) {
        return std::string(info.param.title);
    });

TEST_F(PortMonitor, PublishesEveryReadAndLogsOnlyChanges) {
    // The first read of 0 equals the starting lastStatus: published, not logged.
    struct Step {
        DWORD status;
        const char* value;
        bool logged;
    };
    const Step steps[] = {
        {0, "0", false},
        {0, "0", false},
        {hostkit::kCts | hostkit::kDsr, "48", true},
        {hostkit::kCts | hostkit::kDsr, "48", false},
        {0xF0, "240", true},
        // Used whole and unsigned, whatever bits the platform sets.
        {0x80000010, "2147483664", true},
        {0, "0", true},
    };
    bool connected = false;
    std::vector<std::string> expectedEvents, expectedLogs = ConnectLines();
    for (const Step& step : steps) {
        FakePlatform::SetModemStatus(step.status);
        if (!connected) {
            ConnectAndRunFirstCycle();
            connected = true;
        } else {
            ASSERT_TRUE(FakePlatform::StepCycles(1, kWait));
        }
        expectedEvents.push_back(std::string("set pellumoState=") + step.value);
        if (step.logged)
            expectedLogs.push_back(std::string("pellumo: \\\\.\\COM1 state = ") + step.value +
                                   "\n");
    }
    EXPECT_EQ(EventsFrom(0), expectedEvents);
    EXPECT_EQ(host.LogTexts(), expectedLogs);
    for (const hostkit::VariableEvent& e : host.Variables())
        EXPECT_NE(e.threadId, GetCurrentThreadId()) << "published by the worker";
    EXPECT_EQ(FakePlatform::OpenCount(), 1);
}

TEST_F(PortMonitor, FailedReadsClearWithoutReopeningOrForgettingTheLastValue) {
    FakePlatform::SetModemStatus(hostkit::kCts | hostkit::kDsr);
    ConnectAndRunFirstCycle();
    FakePlatform::SetStatusReadsFail(true);
    ASSERT_TRUE(FakePlatform::StepCycles(2, kWait));
    FakePlatform::SetStatusReadsFail(false);
    ASSERT_TRUE(FakePlatform::StepCycles(1, kWait));

    EXPECT_EQ(EventsFrom(0),
              (std::vector<std::string>{"set pellumoState=48", "clear pellumoState",
                                        "clear pellumoState", "set pellumoState=48"}));
    // One change line only: the failed reads left lastStatus at 48.
    EXPECT_EQ(LogsAfterConnect(), std::vector<std::string>{"pellumo: \\\\.\\COM1 state = 48\n"});
    EXPECT_EQ(FakePlatform::StatusReads(), 4);
    EXPECT_EQ(FakePlatform::OpenAttempts(), 1);
    EXPECT_EQ(FakePlatform::CloseCount(), 0);
}

// A removed device is not noticed until a failed command closes the handle;
// the next cycle then opens whatever comPort names at that moment.
TEST_F(PortMonitor, RemovedDeviceIsReopenedAfterAFailedCommandUnderTheCurrentName) {
    FakePlatform::SetModemStatus(hostkit::kCts);
    ConnectAndRunFirstCycle();

    // A new name shows in the change lines at once, but the open port stays.
    LoadPortName("\\\\.\\COM7");
    FakePlatform::SetModemStatus(hostkit::kCts | hostkit::kDsr);
    ASSERT_TRUE(FakePlatform::StepCycles(1, kWait));
    EXPECT_EQ(LogsAfterConnect(), (std::vector<std::string>{"pellumo: \\\\.\\COM1 state = 16\n",
                                                            "pellumo: \\\\.\\COM7 state = 48\n"}));

    // Unplugged, then plugged in again: the old handle only fails.
    size_t events = host.VariableCount();
    FakePlatform::SetStatusReadsFail(true);
    FakePlatform::SetPresent(false);
    ASSERT_TRUE(FakePlatform::StepCycles(2, kWait));
    FakePlatform::SetPresent(true);
    ASSERT_TRUE(FakePlatform::StepCycles(1, kWait));
    EXPECT_EQ(EventsFrom(events), std::vector<std::string>(3, "clear pellumoState"));
    EXPECT_EQ(FakePlatform::OpenAttempts(), 1);

    size_t logs = host.LogCount();
    FakePlatform::FailNextEscapes(1);
    EXPECT_EQ(api().SendMessageText("SET DTR 1"), -2);
    EXPECT_FALSE(FakePlatform::PortOpen());
    EXPECT_EQ(api().SendMessageText("SET DTR 1"), -1);
    EXPECT_EQ(LogsFrom(logs), (std::vector<std::string>{"pellumo: EscapeCommFunction error\n",
                                                        "pellumo: COM is not opened\n"}));

    LoadPortName("\\\\.\\COM9");
    FakePlatform::SetDeviceName("\\\\.\\COM9");
    FakePlatform::SetStatusReadsFail(false);
    events = host.VariableCount();
    ASSERT_TRUE(FakePlatform::StepCycles(1, kWait));
    EXPECT_EQ(FakePlatform::OpenNames(), (std::vector<std::string>{"\\\\.\\COM1", "\\\\.\\COM9"}));
    EXPECT_TRUE(FakePlatform::PortOpen());
    EXPECT_EQ(EventsFrom(events), std::vector<std::string>{"set pellumoState=48"});
    EXPECT_EQ(LogsFrom(logs + 2), std::vector<std::string>{}) << "48 is no change";
    EXPECT_EQ(FakePlatform::CloseCount(), 1);
}

TEST_F(PortMonitor, WaitIsTenSlicesAndAStopIsSeenWithinOne) {
    EXPECT_EQ(api().Connect(), 0);
    ASSERT_TRUE(FakePlatform::Settle(kWait));
    // The first cycle runs at once, before any slice has passed.
    EXPECT_EQ(FakePlatform::StatusReads(), 1);
    EXPECT_EQ(host.SetCount(), 1u);
    EXPECT_EQ(FakePlatform::SliceCount(), 1);
    EXPECT_EQ(FakePlatform::VirtualNow(), 0u);

    ASSERT_TRUE(FakePlatform::StepSlices(9, kWait));
    EXPECT_EQ(FakePlatform::StatusReads(), 1);
    EXPECT_EQ(FakePlatform::SliceCount(), 10);
    EXPECT_EQ(FakePlatform::VirtualNow(), 900u) << "slices of 100 ms";
    ASSERT_TRUE(FakePlatform::StepSlices(1, kWait));
    EXPECT_EQ(FakePlatform::StatusReads(), 2);
    EXPECT_EQ(FakePlatform::SliceCount(), 11);
    EXPECT_EQ(FakePlatform::VirtualNow(), 1000u);

    ASSERT_TRUE(FakePlatform::StepCycles(3, kWait));
    EXPECT_EQ(FakePlatform::StatusReads(), 5);
    EXPECT_EQ(FakePlatform::SliceCount(), 41);
    EXPECT_EQ(FakePlatform::CycleCount(), 5);

    // Stop in the middle of a wait: the worker ends when its current slice
    // does, entering no further slice and running no further cycle.
    ASSERT_TRUE(FakePlatform::StepSlices(4, kWait));
    long slices = FakePlatform::SliceCount();
    unsigned long long before = FakePlatform::VirtualNow();
    EXPECT_EQ(api().Disconnect(), 0);
    EXPECT_FALSE(FakePlatform::PortOpen());
    EXPECT_TRUE(FakePlatform::WaitWorkersExited(kWait));
    EXPECT_EQ(FakePlatform::SliceCount(), slices);
    EXPECT_EQ(FakePlatform::StatusReads(), 5);
    EXPECT_GE(FakePlatform::VirtualNow() - before, 100u)
        << "Disconnect returned before the worker's slice was over";
}

// Only a device name reaches the open call; any other name, which would
// reach a file, a pipe or another host, is a failed open without a call.
class PortNames : public SerialFixture,
                  public ::testing::WithParamInterface<testsupport::DeviceNameCase> {};

TEST_P(PortNames, OnlyDeviceNamesAreOpened) {
    const testsupport::DeviceNameCase& c = GetParam();
    LoadPortName(c.name);
    // The fake would open the name: a refusal is the plug-in's own.
    FakePlatform::SetDeviceName(c.name);
    FakePlatform::SetModemStatus(hostkit::kCts);
    ConnectAndRunFirstCycle();
    ASSERT_TRUE(FakePlatform::StepCycles(2, kWait));

    if (c.opened) {
        std::vector<hostkit::OpenCall> opens = FakePlatform::Opens();
        ASSERT_EQ(opens.size(), 1u);
        EXPECT_EQ(opens[0].name, c.name);
        EXPECT_EQ(opens[0].access, static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE));
        EXPECT_EQ(opens[0].share, 0u);
        EXPECT_EQ(opens[0].disposition, static_cast<DWORD>(OPEN_EXISTING));
        EXPECT_EQ(opens[0].flags, 0u);
        EXPECT_FALSE(opens[0].securityGiven);
        EXPECT_FALSE(opens[0].templateGiven);
        EXPECT_EQ(EventsFrom(0), std::vector<std::string>(3, "set pellumoState=16"));
    } else {
        EXPECT_EQ(FakePlatform::Opens().size(), 0u) << "opened " << c.name;
        EXPECT_EQ(EventsFrom(0), std::vector<std::string>(3, "clear pellumoState"));
        EXPECT_EQ(host.LogTexts(), ConnectLines()) << "a failed open is not logged";
    }
}

INSTANTIATE_TEST_SUITE_P(Names, PortNames, ::testing::ValuesIn(testsupport::kDeviceNames),
                         [](const ::testing::TestParamInfo<testsupport::DeviceNameCase>& info) {
                             return std::string(info.param.title);
                         });

struct DeviceKindCase {
    const char* title;
    hostkit::DeviceKind kind;
    bool kept;
    std::vector<std::string> questions; // asked of the first handle
};

void PrintTo(const DeviceKindCase& c, std::ostream* out) {
    *out << c.title;
}

class DeviceKinds : public SerialFixture, public ::testing::WithParamInterface<DeviceKindCase> {};

// A device name that opens something other than a serial port (\\.\NUL, a
// file that a driver's name leads to): the handle is asked only read-only
// questions, closed at once, and the cycle goes on as after a failed open,
// each cycle trying again. A serial port is kept.
TEST_P(DeviceKinds, OnlyASerialDeviceIsKeptOpen) {
    const DeviceKindCase& c = GetParam();
    FakePlatform::SetDeviceKind(c.kind);
    FakePlatform::SetModemStatus(hostkit::kCts);
    ConnectAndRunFirstCycle();
    EXPECT_EQ(FakePlatform::DeviceQueries(), c.questions);
    ASSERT_TRUE(FakePlatform::StepCycles(2, kWait));
    EXPECT_EQ(FakePlatform::OpenCount(), c.kept ? 1 : 3);
    EXPECT_EQ(FakePlatform::CloseCount(), c.kept ? 0 : 3);
    EXPECT_EQ(FakePlatform::PortOpen(), c.kept);
    EXPECT_EQ(FakePlatform::StatusReads(), c.kept ? 3 : 0);
    EXPECT_TRUE(FakePlatform::EscapeCodes().empty());
    EXPECT_EQ(EventsFrom(0),
              std::vector<std::string>(3, c.kept ? "set pellumoState=16" : "clear pellumoState"));
    if (!c.kept) {
        EXPECT_EQ(host.LogTexts(), ConnectLines()) << "a failed open is not logged";
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, DeviceKinds,
                         ::testing::Values(DeviceKindCase{"SerialPort",
                                                          hostkit::DeviceKind::SerialPort,
                                                          true,
                                                          {"GetFileType", "GetCommProperties"}},
                                           DeviceKindCase{"OtherCharacterDevice",
                                                          hostkit::DeviceKind::OtherCharacterDevice,
                                                          false,
                                                          {"GetFileType", "GetCommProperties"}},
                                           DeviceKindCase{"DiskFile",
                                                          hostkit::DeviceKind::DiskFile,
                                                          false,
                                                          {"GetFileType"}}),
                         [](const ::testing::TestParamInfo<DeviceKindCase>& info) {
                             return std::string(info.param.title);
                         });

// Disconnect from inside the host's callbacks: ReentryTest.cpp.

// CreateThread through the fake, but the worker is held before its first
// step, so that a test can act before the worker runs at all.
struct CreateThreadCall {
    bool securityGiven;
    SIZE_T stackSize;
    void* parameter;
    DWORD flags;
    bool threadIdGiven;
};

using CreateThreadFn = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE,
                                       LPVOID, DWORD, LPDWORD);
CreateThreadFn fakeCreateThread = nullptr;
std::mutex heldMutex;
std::vector<CreateThreadCall> createThreadCalls;
HANDLE heldThread = nullptr;

HANDLE WINAPI HeldCreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack,
                               LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                               LPDWORD threadId) {
    std::lock_guard<std::mutex> lock(heldMutex);
    createThreadCalls.push_back(
        {security != nullptr, stack, parameter, flags, threadId != nullptr});
    HANDLE thread =
        fakeCreateThread(security, stack, start, parameter, flags | CREATE_SUSPENDED, threadId);
    if (thread)
        DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &heldThread,
                        THREAD_SUSPEND_RESUME | SYNCHRONIZE, FALSE, 0);
    return thread;
}

TEST_F(PortMonitor, ConnectThenDisconnectBeforeTheWorkerRuns) {
    createThreadCalls.clear(); // of an earlier run of this test (--gtest_repeat)
    fakeCreateThread = reinterpret_cast<CreateThreadFn>(
        hostkit::PatchImport(plugin.module(), "KERNEL32.dll", "CreateThread",
                             reinterpret_cast<void*>(HeldCreateThread)));
    ASSERT_NE(fakeCreateThread, nullptr);
    EXPECT_EQ(api().Connect(), 0);
    {
        std::lock_guard<std::mutex> lock(heldMutex);
        ASSERT_EQ(createThreadCalls.size(), 1u);
        const CreateThreadCall& call = createThreadCalls[0];
        EXPECT_FALSE(call.securityGiven);
        EXPECT_EQ(call.stackSize, 0u);
        EXPECT_EQ(call.parameter, nullptr);
        EXPECT_EQ(call.flags, 0u) << "the worker runs at once";
        EXPECT_FALSE(call.threadIdGiven) << "the thread id is never used";
        ASSERT_NE(heldThread, nullptr);
    }

    // Let the worker go only once Disconnect has stopped it (moved the
    // generation on) and waits for it.
    std::thread release([] {
        while (FakePlatform::VirtualNow() < 50)
            Sleep(1);
        ResumeThread(heldThread);
    });
    EXPECT_EQ(api().Disconnect(), 0);
    release.join();
    EXPECT_EQ(WaitForSingleObject(heldThread, 5000), WAIT_OBJECT_0);
    CloseHandle(heldThread);
    heldThread = nullptr;

    EXPECT_EQ(host.LogTexts(),
              (std::vector<std::string>{"Connect\n", "Worker thread created.\n", "Disconnect\n"}));
    EXPECT_EQ(FakePlatform::OpenAttempts(), 0);
    EXPECT_EQ(host.VariableCount(), 0u);
    // Even a worker that never cycled has lower-cased the name.
    EXPECT_EQ(api().SendMessageText("SET RTS 1"), -1);
    EXPECT_EQ(host.LogTexts().back(), "pellumo: COM is not opened\n");
}

TEST_F(PortMonitor, FailedThreadCreationPutsTheCountsBack) {
    FakePlatform::SetCreateThreadFails(true);
    EXPECT_EQ(api().Connect(), 0);
    EXPECT_EQ(host.LogTexts(),
              (std::vector<std::string>{"Connect\n", "Failed to create worker thread."}));
    EXPECT_EQ(FakePlatform::CreateThreadCalls(), 1);
    EXPECT_EQ(api().Disconnect(), 0);
    EXPECT_EQ(FakePlatform::VirtualNow(), 0u) << "Disconnect waited for a worker that never was";
    EXPECT_EQ(api().SendMessageText("SET RTS 1"), -1);
    EXPECT_EQ(host.LogTexts().back(), "Pellumo: COM is not opened\n") << "no worker has started";
    EXPECT_EQ(FakePlatform::OpenAttempts(), 0);

    FakePlatform::SetCreateThreadFails(false);
    ConnectAndRunFirstCycle();
    EXPECT_TRUE(FakePlatform::PortOpen());
    EXPECT_EQ(host.SetCount(), 1u);
}

TEST_F(PortMonitor, SecondConnectRunsASecondWorkerBesideTheFirst) {
    ConnectAndRunFirstCycle();
    ASSERT_EQ(api().Connect(), 0);
    EXPECT_EQ(FakePlatform::LiveWorkers(), 2);
    ASSERT_TRUE(FakePlatform::StepCycles(1, kWait));

    size_t events = host.VariableCount();
    size_t logs = host.LogCount();
    FakePlatform::SetModemStatus(hostkit::kRing);
    ASSERT_TRUE(FakePlatform::StepCycles(1, kWait));
    // Both publish the same variable, each writes its own change line, and
    // they share the one open port.
    EXPECT_EQ(EventsFrom(events), std::vector<std::string>(2, "set pellumoState=64"));
    EXPECT_EQ(LogsFrom(logs), std::vector<std::string>(2, "pellumo: \\\\.\\COM1 state = 64\n"));
    EXPECT_EQ(FakePlatform::OpenCount(), 1);

    // Disconnect returns once both are counted out and the last has closed
    // the port; a thread may still be leaving its last slice.
    EXPECT_EQ(api().Disconnect(), 0);
    EXPECT_FALSE(FakePlatform::PortOpen());
    // (False when both had already ended: no slice left to release.)
    FakePlatform::StepSlices(1, kWait);
    EXPECT_TRUE(FakePlatform::WaitWorkersExited(kWait));
    EXPECT_EQ(FakePlatform::CloseCount(), 1);
}

TEST_F(PortMonitor, PollingGoesOnWithoutVariableCallbacks) {
    api().SetSetVariableCallback(nullptr);
    api().SetClearVariableCallback(nullptr);
    FakePlatform::SetModemStatus(hostkit::kCts);
    ConnectAndRunFirstCycle();
    ASSERT_TRUE(FakePlatform::StepCycles(1, kWait));
    EXPECT_EQ(host.VariableCount(), 0u);
    EXPECT_EQ(FakePlatform::StatusReads(), 2);
    EXPECT_EQ(LogsAfterConnect(), std::vector<std::string>{"pellumo: \\\\.\\COM1 state = 16\n"});

    // Registered while the worker runs: the next publication uses it.
    api().SetSetVariableCallback(&HostRecorder::SetVariable);
    ASSERT_TRUE(FakePlatform::StepCycles(1, kWait));
    EXPECT_EQ(EventsFrom(0), std::vector<std::string>{"set pellumoState=16"});

    // Emptied while the worker runs: publications are dropped, nothing logged.
    size_t logs = host.LogCount();
    api().SetSetVariableCallback(nullptr);
    ASSERT_TRUE(FakePlatform::StepCycles(2, kWait));
    FakePlatform::SetStatusReadsFail(true);
    ASSERT_TRUE(FakePlatform::StepCycles(1, kWait));
    EXPECT_EQ(host.VariableCount(), 1u);
    EXPECT_EQ(host.LogCount(), logs);
    EXPECT_EQ(FakePlatform::StatusReads(), 6);

    api().SetClearVariableCallback(&HostRecorder::ClearVariable);
    ASSERT_TRUE(FakePlatform::StepCycles(1, kWait));
    EXPECT_EQ(EventsFrom(1), std::vector<std::string>{"clear pellumoState"});
}

bool ModuleLoaded(const std::string& path) {
    return GetModuleHandleA(path.c_str()) != nullptr;
}

// Each worker keeps the module loaded while it runs and lets go as it ends;
// nothing is left behind per Connect.
TEST_F(PortMonitor, EveryConnectGivesItsModuleReferenceBack) {
    std::string path = plugin.path();
    FakePlatform::SetCreateThreadFails(true);
    api().Connect();
    FakePlatform::SetCreateThreadFails(false);
    // One round before counting, so that whatever the process sets up on
    // first use is in place.
    ConnectAndRunFirstCycle();
    api().Disconnect();
    ASSERT_TRUE(FakePlatform::WaitWorkersExited(kWait));
    FakePlatform::Reset();
    FakePlatform::SetSleepMode(hostkit::SleepMode::Virtual);

    for (int round = 0; round < 3; ++round) {
        ConnectAndRunFirstCycle();
        if (round == 2) {
            ASSERT_EQ(api().Connect(), 0);
        }
        EXPECT_EQ(api().Disconnect(), 0);
        ASSERT_TRUE(AllWorkersEnd());
    }
    EXPECT_EQ(FakePlatform::ThreadsCreated(), 4);
    // An ended thread stays known by its id only while a handle to it is
    // open; the fake keeps one to each worker until it is reset.
    FakePlatform::Reset();
    std::set<DWORD> workers;
    for (const hostkit::VariableEvent& e : host.Variables())
        workers.insert(e.threadId);
    EXPECT_GE(workers.size(), 4u);
    for (DWORD id : workers) {
        HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, id);
        EXPECT_EQ(thread, nullptr) << "a handle to worker " << id << " was left open";
        if (thread)
            CloseHandle(thread);
    }

    plugin.Unload();
    EXPECT_FALSE(ModuleLoaded(path)) << "a worker reference was never released";
}

TEST_F(PortMonitor, HostUnloadingWhileTheWorkerRunsLeavesTheModuleLoaded) {
    std::string path = plugin.path();
    ConnectAndRunFirstCycle();
    plugin.Unload();
    ASSERT_TRUE(ModuleLoaded(path));
    size_t events = host.VariableCount();
    ASSERT_TRUE(FakePlatform::StepCycles(2, kWait));
    EXPECT_EQ(host.VariableCount(), events + 2) << "the worker goes on";

    // A host that takes the module again can still stop the worker; then the
    // module goes with the host's last reference.
    HMODULE again = nullptr;
    ASSERT_TRUE(GetModuleHandleExA(0, path.c_str(), &again));
    auto disconnect = reinterpret_cast<hostkit::DisconnectFn>(GetProcAddress(again, "Disconnect"));
    ASSERT_NE(disconnect, nullptr);
    EXPECT_EQ(disconnect(), 0);
    ASSERT_TRUE(FakePlatform::WaitWorkersExited(kWait));
    EXPECT_FALSE(FakePlatform::PortOpen());
    FreeLibrary(again);
    EXPECT_FALSE(ModuleLoaded(path));
}

// A host thread held inside a call (its "COM is not opened" log callback has
// not returned) while a worker ends: the worker keeps the module loaded even
// once the host has let its own reference go, and the host's other threads'
// calls go on meanwhile. The worker ends, and lets go, once that call has
// returned.
TEST_F(PortMonitor, AnEndingWorkerKeepsTheModuleWhileAHostThreadIsInside) {
    std::string path = plugin.path();
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(release, nullptr);
    std::atomic<DWORD> heldThread{0};
    std::atomic<bool> held{false};
    host.OnLog([&](const char*) {
        if (GetCurrentThreadId() == heldThread) {
            held = true;
            WaitForSingleObject(release, INFINITE);
        }
    });
    std::atomic<int> heldResult{0};
    auto* work = new std::function<void()>([&] {
        heldThread = GetCurrentThreadId();
        heldResult = api().SendMessageText("SET RTS 1");
    });
    HANDLE inside = CreateThread(nullptr, 0, RunAndDelete, work, 0, nullptr);
    ASSERT_NE(inside, nullptr);
    for (int waited = 0; !held && waited < 10000; ++waited)
        Sleep(1);
    ASSERT_TRUE(held);

    ConnectAndRunFirstCycle();
    EXPECT_EQ(api().Disconnect(), 0);
    EXPECT_TRUE(FinishesWithin(kWait, [this] {
        for (int i = 0; i < 1000; ++i)
            api().SendMessageText("SET DTR 0");
    })) << "the other host threads wait for the ending worker";
    plugin.Unload();
    Sleep(300);
    EXPECT_TRUE(ModuleLoaded(path)) << "the worker let the module go under a host thread";

    // A reference of the test's own while the held call returns: the few
    // instructions of a return after its count are the gap that the guide
    // forbids unloading into, and no DLL can close it.
    HMODULE kept = nullptr;
    ASSERT_TRUE(GetModuleHandleExA(0, path.c_str(), &kept));
    SetEvent(release);
    EXPECT_EQ(WaitForSingleObject(inside, static_cast<DWORD>(kWait.count())), WAIT_OBJECT_0);
    EXPECT_EQ(heldResult, -1);
    CloseHandle(inside);
    CloseHandle(release);
    EXPECT_TRUE(AllWorkersEnd()) << "the worker did not end once the call had returned";
    FreeLibrary(kept);
    EXPECT_FALSE(ModuleLoaded(path)) << "the worker kept the module after it ended";
}

// The settings box, as a host thread keeps it open: ShowSettings does not
// return until the test lets it.
HANDLE boxClosed = nullptr;
std::atomic<bool> boxOpen{false};
int WINAPI HeldMessageBox(HWND, LPCSTR, LPCSTR, UINT) {
    boxOpen = true;
    WaitForSingleObject(boxClosed, INFINITE);
    return IDOK;
}

// A settings box left open while a worker ends, beside host threads that
// call now and then: the ending worker waits (its look for a moment with
// none inside gives up, and it asks), the other threads' calls go on
// meanwhile, and once the box is closed the worker is handed the next such
// moment and ends; the callers that meet the closed gate go on after it.
TEST_F(PortMonitor, ASettingsBoxLeftOpenKeepsOnlyTheEndingWorkerWaiting) {
    boxClosed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(boxClosed, nullptr);
    boxOpen = false;
    ASSERT_NE(hostkit::PatchImport(plugin.module(), "USER32.dll", "MessageBoxA",
                                   reinterpret_cast<void*>(&HeldMessageBox)),
              nullptr);
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([&] {
            // No command, so nothing is logged however many calls there are.
            while (!stop.load(std::memory_order_relaxed)) {
                api().SendMessageText("hello");
                ++calls;
                SwitchToThread();
            }
        });

    for (int round = 0; round < 5 && !HasFailure(); ++round) {
        ResetEvent(boxClosed);
        boxOpen = false;
        ConnectAndRunFirstCycle();
        auto* work = new std::function<void()>([this] { api().ShowSettings(nullptr); });
        HANDLE box = CreateThread(nullptr, 0, RunAndDelete, work, 0, nullptr);
        ASSERT_NE(box, nullptr);
        for (int waited = 0; !boxOpen && waited < 10000; ++waited)
            Sleep(1);
        ASSERT_TRUE(boxOpen);
        EXPECT_EQ(api().Disconnect(), 0);

        long before = calls;
        Sleep(500);
        EXPECT_GT(calls - before, 0) << "round " << round << ": the callers wait for the worker";
        EXPECT_FALSE(FakePlatform::WaitWorkersExited(std::chrono::milliseconds(0)))
            << "round " << round << ": the worker ended under the open box";

        SetEvent(boxClosed);
        EXPECT_EQ(WaitForSingleObject(box, static_cast<DWORD>(kWait.count())), WAIT_OBJECT_0);
        CloseHandle(box);
        EXPECT_TRUE(AllWorkersEnd()) << "round " << round;
        before = calls;
        for (int waited = 0; calls == before && waited < 10000; ++waited)
            Sleep(1);
        EXPECT_GT(calls - before, 0) << "round " << round << ": a caller stayed at the gate";
    }
    stop = true;
    for (std::thread& t : callers)
        t.join();
    CloseHandle(boxClosed);
}

// A copy whose file name is in mixed case.
class ModuleNameCase : public SerialFixture {
protected:
    std::string FileName() const override { return "PeLLuMo-X2.dll"; }
};

TEST_F(ModuleNameCase, AsTheFileIsNamedUntilTheFirstWorkerStartsThenLowerCase) {
    EXPECT_EQ(api().SendMessageText("SET RTS 1"), -1);
    FakePlatform::SetCreateThreadFails(true);
    api().Connect();
    FakePlatform::SetCreateThreadFails(false);
    EXPECT_EQ(api().SendMessageText("SET RTS 1"), -1);

    FakePlatform::SetModemStatus(hostkit::kDsr);
    ConnectAndRunFirstCycle();
    FakePlatform::FailNextEscapes(1);
    EXPECT_EQ(api().SendMessageText("SET RTS 1"), -2);
    EXPECT_EQ(api().Disconnect(), 0);
    EXPECT_EQ(api().SendMessageText("SET RTS 1"), -1);
    ConnectAndRunFirstCycle();
    EXPECT_EQ(api().Disconnect(), 0);
    EXPECT_EQ(api().SendMessageText("SET RTS 1"), -1);

    std::vector<std::string> serialLines;
    for (const std::string& line : host.LogTexts())
        if (line.find(": ") != std::string::npos)
            serialLines.push_back(line);
    EXPECT_EQ(serialLines, (std::vector<std::string>{
                               "PeLLuMo-X2: COM is not opened\n",
                               "PeLLuMo-X2: COM is not opened\n",
                               "pellumo-x2: \\\\.\\COM1 state = 32\n",
                               "pellumo-x2: EscapeCommFunction error\n",
                               "pellumo-x2: COM is not opened\n",
                               "pellumo-x2: \\\\.\\COM1 state = 32\n",
                               "pellumo-x2: COM is not opened\n",
                           }));
    for (const hostkit::VariableEvent& e : host.Variables())
        EXPECT_EQ(e.name, "pellumo-x2State");
}

} // namespace
} // namespace serialtest
