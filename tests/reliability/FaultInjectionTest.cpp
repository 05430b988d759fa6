// Faults beneath the plug-in that the serial and settings tests leave out,
// each with the outcome the host must see: a settings file that cannot be
// read, a folder that refuses new files, a current folder that must not be
// read from, and a port on which every line change fails.

#include "Files.h"
#include "ReliabilityHost.h"

#include "ImportPatch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

using hostkit::FakePlatform;

namespace reliability {
namespace {

using hostkit::FolderEntries;

const char kNamedFile[] = "{ \"ComPort\" : \"COM5\" }\n";

using Fault = ReliabilityHost;

// Another program holds the file open without sharing: the load reads
// nothing and changes nothing; once it lets go, the next load takes the name.
TEST_F(Fault, SettingsFileHeldOpenByAnotherProgramIsNotRead) {
    ASSERT_TRUE(testsupport::WriteFileBytes(cfgPath(), kNamedFile));
    HANDLE held =
        CreateFileA(cfgPath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << hostkit::WindowsError("CreateFileA");
    Load();
    EXPECT_EQ(SettingsLoaded(), 0);
    EXPECT_EQ(NextOpenName(), kDefaultPort);
    CloseHandle(held);

    Load();
    EXPECT_EQ(SettingsLoaded(), 1);
    EXPECT_EQ(NextOpenName(), "COM5");
    EXPECT_EQ(testsupport::ReadFileBytes(cfgPath()), kNamedFile);
}

// A read that fails part-way, after a whole valid object has come in: what
// was read must not be taken as the file.
typedef size_t(__cdecl* FreadFn)(void*, size_t, size_t, FILE*);
FreadFn realFread;
bool readFailed;

size_t __cdecl FreadFailingAfterTheObject(void* buffer, size_t size, size_t count, FILE* file) {
    if (readFailed)
        return 0;
    size_t got = realFread(buffer, size, count < 40 ? count : 40, file);
    readFailed = true;
    return got;
}

int __cdecl FerrorAfterTheFailure(FILE* file) {
    return readFailed ? 1 : ferror(file);
}

TEST_F(Fault, SettingsReadFailingPartWayChangesNothing) {
    // The first 40 bytes hold a complete object of their own.
    std::string file = "{\"ComPort\":\"COM6\"}" + std::string(22, ' ') + "// more " +
                       std::string(8000, 'x') + "\n";
    ASSERT_TRUE(testsupport::WriteFileBytes(cfgPath(), file));
    realFread = reinterpret_cast<FreadFn>(
        hostkit::PatchImport(plugin.module(), "msvcrt.dll", "fread",
                             reinterpret_cast<void*>(FreadFailingAfterTheObject)));
    ASSERT_NE(realFread, nullptr);
    ASSERT_NE(hostkit::PatchImport(plugin.module(), "msvcrt.dll", "ferror",
                                   reinterpret_cast<void*>(FerrorAfterTheFailure)),
              nullptr);
    readFailed = false;
    Load();
    EXPECT_TRUE(readFailed);
    EXPECT_EQ(SettingsLoaded(), 0);
    EXPECT_EQ(NextOpenName(), kDefaultPort);
}

// A folder where the user may read but not create, replace or delete files
// (a protected program folder). Every call the plug-in could create a file
// with is refused there; reading still works.
std::wstring protectedFolder;
typedef FILE*(__cdecl* WfopenFn)(const wchar_t*, const wchar_t*);
typedef FILE*(__cdecl* WfsopenFn)(const wchar_t*, const wchar_t*, int);
WfopenFn realWfopen;
WfsopenFn realWfsopen;
int refusals;

bool InProtectedFolder(const wchar_t* path) {
    return path && _wcsnicmp(path, protectedFolder.c_str(), protectedFolder.size()) == 0;
}

bool Writes(const wchar_t* mode) {
    return mode && (wcschr(mode, L'w') || wcschr(mode, L'a') || wcschr(mode, L'+'));
}

FILE* Refuse() {
    ++refusals;
    errno = EACCES;
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
}

FILE* __cdecl ProtectedWfopen(const wchar_t* path, const wchar_t* mode) {
    return InProtectedFolder(path) && Writes(mode) ? Refuse() : realWfopen(path, mode);
}

FILE* __cdecl ProtectedWfsopen(const wchar_t* path, const wchar_t* mode, int share) {
    return InProtectedFolder(path) && Writes(mode) ? Refuse() : realWfsopen(path, mode, share);
}

FILE* __cdecl ProtectedFopen(const char*, const char*) {
    return Refuse(); // the plug-in names its files in wide text only
}

HANDLE WINAPI ProtectedCreateFileW(LPCWSTR path, DWORD access, DWORD share,
                                   LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                   HANDLE model) {
    if (InProtectedFolder(path) && (access & GENERIC_WRITE || disposition != OPEN_EXISTING)) {
        Refuse();
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(path, access, share, security, disposition, flags, model);
}

BOOL WINAPI ProtectedMoveFileExW(LPCWSTR, LPCWSTR, DWORD) {
    ++refusals;
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

BOOL WINAPI ProtectedDeleteFileW(LPCWSTR) {
    ++refusals;
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

struct ProtectedCase {
    const char* name;
    const char* file; // null: no settings file yet
};

void PrintTo(const ProtectedCase& c, std::ostream* out) {
    *out << c.name;
}

class ReadOnlyFolder : public ReliabilityHost,
                       public ::testing::WithParamInterface<ProtectedCase> {};

TEST_P(ReadOnlyFolder, LoadReadsSaveLeavesEverythingAsItWas) {
    const ProtectedCase& c = GetParam();
    if (c.file) {
        ASSERT_TRUE(testsupport::WriteFileBytes(cfgPath(), c.file));
    }
    protectedFolder = hostkit::Wide(folder.path() + "\\");
    refusals = 0;
    HMODULE module = plugin.module();
    realWfopen = reinterpret_cast<WfopenFn>(hostkit::PatchImport(
        module, "msvcrt.dll", "_wfopen", reinterpret_cast<void*>(ProtectedWfopen)));
    realWfsopen = reinterpret_cast<WfsopenFn>(hostkit::PatchImport(
        module, "msvcrt.dll", "_wfsopen", reinterpret_cast<void*>(ProtectedWfsopen)));
    ASSERT_TRUE(realWfopen || realWfsopen) << "the plug-in opens its files some other way";
    ASSERT_NE(hostkit::PatchImport(module, "KERNEL32.dll", "CreateFileW",
                                   reinterpret_cast<void*>(ProtectedCreateFileW)),
              nullptr);
    hostkit::PatchImport(module, "msvcrt.dll", "fopen", reinterpret_cast<void*>(ProtectedFopen));
    hostkit::PatchImport(module, "KERNEL32.dll", "MoveFileExW",
                         reinterpret_cast<void*>(ProtectedMoveFileExW));
    hostkit::PatchImport(module, "KERNEL32.dll", "DeleteFileW",
                         reinterpret_cast<void*>(ProtectedDeleteFileW));
    std::vector<std::string> before = FolderEntries(folder.path());

    Load();
    EXPECT_EQ(SettingsLoaded(), c.file ? 1 : 0);
    std::string port = NextOpenName();
    EXPECT_EQ(port, c.file ? "COM5" : kDefaultPort);
    Save();
    Save();
    EXPECT_GT(refusals, 0) << "the save never tried to write";
    EXPECT_EQ(FolderEntries(folder.path()), before);
    if (c.file) {
        EXPECT_EQ(testsupport::ReadFileBytes(cfgPath()), c.file);
    }
    // The plug-in goes on as before.
    EXPECT_EQ(NextOpenName(), port);
    EXPECT_EQ(FakePlatform::Violations().total(), 0);
}

INSTANTIATE_TEST_SUITE_P(Folders, ReadOnlyFolder,
                         ::testing::Values(ProtectedCase{"WithTheSettingsFile", kNamedFile},
                                           ProtectedCase{"WithoutOne", nullptr}),
                         [](const ::testing::TestParamInfo<ProtectedCase>& info) {
                             return std::string(info.param.name);
                         });

// When the module cannot find its own file, there is no settings path: a
// settings file in the current folder, under either name the plug-in could
// make up from an empty path, is not read.
DWORD WINAPI FailingGetModuleFileNameW(HMODULE, LPWSTR, DWORD) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
}

TEST(FailedModuleLookup, SettingsInTheCurrentFolderAreNotRead) {
    FakePlatform::Reset();
    hostkit::TempFolder folder;
    hostkit::TempFolder current;
    hostkit::PluginCopy plugin;
    ASSERT_EQ(plugin.Copy(testsupport::BuiltPluginPath(), folder.path(), "Pellumo.dll"), "");
    {
        hostkit::LoadTimeOverride lookup("KERNEL32.dll");
        ASSERT_TRUE(
            lookup.Add("GetModuleFileNameW", reinterpret_cast<void*>(FailingGetModuleFileNameW)))
            << lookup.error();
        ASSERT_EQ(plugin.Load(), "");
    }
    FakePlatform::Install(plugin.module());
    for (const char* name : {".cfg", "Pellumo.cfg", "cfg"})
        ASSERT_TRUE(testsupport::WriteFileBytes(current.path() + "\\" + name, kNamedFile));
    char previous[MAX_PATH + 1] = {};
    GetCurrentDirectoryA(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryA(current.path().c_str()));

    unsigned char record[16] = {};
    EXPECT_EQ(plugin.api().GetPhoneSettings(record), 0);
    hostkit::PhoneCapabilities* caps = nullptr;
    plugin.api().GetPhoneCapabilities(&caps);
    EXPECT_EQ(hostkit::CapabilitiesSettingsLoaded(caps), 0);
    SetCurrentDirectoryA(previous);
    plugin.Unload();
    FakePlatform::Reset();
}

// Every line change fails: each command logs the failure and closes the
// port, the commands after it find the port closed, and every next cycle
// opens it again; no call ever reaches a closed handle.
TEST_F(Fault, EveryLineChangeFailing) {
    FakePlatform::SetEscapeFails(true);
    FakePlatform::SetModemStatus(hostkit::kDsr);
    FakePlatform::SetSleepMode(hostkit::SleepMode::Virtual);
    ASSERT_EQ(api().Connect(), 0);
    for (int round = 1; round <= 5; ++round) {
        ASSERT_TRUE(FakePlatform::StepCycles(1, kWait));
        ASSERT_TRUE(FakePlatform::PortOpen()) << "round " << round;
        host.Clear();
        EXPECT_EQ(api().SendMessageText("SET RTS 1"), -2);
        EXPECT_FALSE(FakePlatform::PortOpen());
        EXPECT_EQ(api().SendMessageText("SET DTR 0"), -1);
        EXPECT_EQ(api().SendMessageText("SET FOO 1"), -1);
        EXPECT_EQ(host.LogTexts(), (std::vector<std::string>{"pellumo: EscapeCommFunction error\n",
                                                             "pellumo: COM is not opened\n",
                                                             "pellumo: COM is not opened\n"}));
        EXPECT_EQ(FakePlatform::OpenCount(), round);
        EXPECT_EQ(FakePlatform::CloseCount(), round);
    }
    ASSERT_TRUE(FakePlatform::StepCycles(1, kWait));
    // Each reopened port still reads and publishes; no change line, since
    // the bit set never changed.
    std::vector<hostkit::VariableEvent> events = host.Variables();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().value, "32");
    for (const std::string& line : host.LogTexts())
        EXPECT_EQ(line.find(" state = "), std::string::npos) << line;
    EXPECT_EQ(api().Disconnect(), 0);
    EXPECT_FALSE(FakePlatform::PortOpen());
    EXPECT_EQ(FakePlatform::OpenCount(), FakePlatform::CloseCount());
    EXPECT_EQ(FakePlatform::EscapeCodes(), std::vector<DWORD>(5, SETRTS));
    EXPECT_EQ(FakePlatform::Violations().total(), 0) << FakePlatform::Violations().firstBadHandle;
}

} // namespace
} // namespace reliability
