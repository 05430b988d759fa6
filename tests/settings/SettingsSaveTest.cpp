// Saving the settings file: the exact bytes on disk, and a failed save that
// leaves the old file as it was and nothing else behind.

#include "SettingsBench.h"

#include "ImportPatch.h"

#include <cstdio>
#include <string>
#include <vector>

using hostkit::FakePlatform;

namespace settingstest {
namespace {

const char kPluginFile[] = "Pellumo.dll";
const char kSettingsFile[] = "Pellumo.cfg";

TEST_F(SettingsTest, SaveWritesTheDefaultNameAsThreeStyledLines) {
    bench.SaveSettings();
    EXPECT_EQ(bench.SettingsBytes(), kDefaultFile);
    EXPECT_EQ(FolderEntries(folder.path()), (std::vector<std::string>{kSettingsFile, kPluginFile}));

    // The record is not looked at: a null one saves the same.
    ASSERT_TRUE(DeleteFileA(bench.cfgPath().c_str()));
    bench.SaveSettings(nullptr);
    EXPECT_EQ(bench.SettingsBytes(), kDefaultFile);

    // Loading it back keeps the name and counts as a load.
    bench.LoadSettings();
    EXPECT_EQ(bench.SettingsLoaded(), 1);
    EXPECT_EQ(bench.NextOpenName(), kDefaultPort);
}

// The file holds only the member; the user's own text, which the save did
// not write, is kept as a backup, once.
TEST_F(SettingsTest, SaveAfterALoadKeepsOnlyTheMemberAndTheOldFileAsABackup) {
    const std::string own = "// my port\n{\n  \"Baud\": 9600, /* unused */\n  \"ComPort\": "
                            "\"COM7\",\n  \"Extra\": {\"a\": [1, 2]}\n}\n";
    bench.WriteSettings(own);
    bench.LoadSettings();
    bench.SaveSettings();
    EXPECT_EQ(bench.SettingsBytes(), StyledFile("\"COM7\""));
    EXPECT_EQ(testsupport::ReadFileBytes(bench.cfgPath() + ".bak"), own);
    bench.LoadSettings();
    bench.SaveSettings();
    EXPECT_EQ(FolderEntries(folder.path()),
              (std::vector<std::string>{kSettingsFile, "Pellumo.cfg.bak", kPluginFile}))
        << "a file the save wrote itself is not kept";
}

// Bytes the plug-in has not written are never lost: a file changed by hand
// since the load, and a file whose member the load did not take, are kept.
TEST_F(SettingsTest, SaveKeepsAFileItDidNotWrite) {
    bench.WriteSettings("{\"ComPort\": \"COM5\"}");
    bench.LoadSettings();
    bench.SaveSettings();
    const std::string corrected = "{\"ComPort\": \"COM6\"}";
    bench.WriteSettings(corrected);
    bench.SaveSettings();
    EXPECT_EQ(bench.SettingsBytes(), StyledFile("\"COM5\""));
    EXPECT_EQ(testsupport::ReadFileBytes(bench.cfgPath() + ".1.bak"), corrected);

    const std::string otherCase = "{\"comport\": \"COM6\"}";
    bench.WriteSettings(otherCase);
    bench.LoadSettings();
    bench.SaveSettings();
    EXPECT_EQ(bench.SettingsBytes(), StyledFile("\"COM5\""));
    EXPECT_EQ(testsupport::ReadFileBytes(bench.cfgPath() + ".2.bak"), otherCase);
}

struct RoundTrip {
    const char* name;
    const char* json;   // a name as a JSON string, as the writer renders it
    const char* opened; // the name as the worker opens it; null: no device name, not opened
};

void PrintTo(const RoundTrip& c, std::ostream* out) {
    *out << c.name;
}

class SaveRoundTrip : public SettingsTest, public ::testing::WithParamInterface<RoundTrip> {};

// Load a name, save it, start a new session on the saved file: the worker
// opens the same name, and a save writes the same file again.
TEST_P(SaveRoundTrip, SavedNameLoadsBackUnchanged) {
    const RoundTrip& c = GetParam();
    bench.WriteSettings(std::string("{\"ComPort\":") + c.json + "} // compact\n");
    bench.LoadSettings();
    bench.SaveSettings();
    EXPECT_EQ(bench.SettingsBytes(), StyledFile(c.json));

    ASSERT_EQ(bench.Reload(), "");
    EXPECT_EQ(bench.SettingsLoaded(), 0);
    bench.LoadSettings();
    EXPECT_EQ(bench.SettingsLoaded(), 1);
    EXPECT_EQ(bench.NextOpenName(), c.opened ? c.opened : "<no open>");
    ASSERT_TRUE(DeleteFileA(bench.cfgPath().c_str()));
    bench.SaveSettings();
    EXPECT_EQ(bench.SettingsBytes(), StyledFile(c.json));
}

INSTANTIATE_TEST_SUITE_P(
    Names, SaveRoundTrip,
    ::testing::Values(
        RoundTrip{"DeviceNamespace", "\"\\\\\\\\.\\\\COM12\"", "\\\\.\\COM12"},
        RoundTrip{"ShortName", "\"COM3\"", "COM3"},
        RoundTrip{"Quote", "\"\\\\\\\\.\\\\COM\\\"1\"", "\\\\.\\COM\"1"},
        RoundTrip{"ControlCharacters", "\"\\\\\\\\.\\\\a\\tb\\nc\\rd\\be\\ff\"",
                  "\\\\.\\a\tb\nc\rd\be\ff"},
        RoundTrip{"ControlCharactersWithoutAShortEscape",
                  "\"\\\\\\\\.\\\\a\\\"b\\tc\\u0001\\u001a\\u001f\"", "\\\\.\\a\"b\tc\x01\x1a\x1f"},
        // Bytes of any code page, and no valid UTF-8 at all, are written as
        // they are: the reader takes them back unchanged.
        RoundTrip{"InvalidUtf8", "\"\\\\\\\\.\\\\COM\xE9\xE9\xE9\"", "\\\\.\\COM\xE9\xE9\xE9"},
        RoundTrip{"Utf8AndDelete", "\"\\\\\\\\.\\\\K\xC3\x96M\x7F\"", "\\\\.\\K\xC3\x96M\x7F"},
        RoundTrip{"SlashAndSpaces", "\" COM/1 \"", nullptr}, RoundTrip{"Empty", "\"\"", nullptr}),
    [](const ::testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

// A module deep in the folder tree: the settings path is within the
// platform's path limit, so the save must succeed, whatever it writes first.
TEST(SettingsDeepFolder, SaveBesideAModuleNearThePathLimit) {
    FakePlatform::Reset();
    hostkit::TempFolder root;
    ASSERT_EQ(root.error(), "");
    const size_t kSettingsPathLength = 256;
    std::string folder = root.path();
    const size_t folderLength = kSettingsPathLength - 1 - std::string(kSettingsFile).size();
    while (folder.size() < folderLength) {
        size_t room = folderLength - folder.size() - 1;
        folder += "\\" + std::string(room > 60 ? 60 : room, 'd');
    }
    ASSERT_EQ(folder.size(), folderLength);
    {
        SettingsBench bench;
        ASSERT_EQ(bench.Open(folder), "");
        ASSERT_EQ(bench.cfgPath().size(), kSettingsPathLength);
        bench.SaveSettings();
        EXPECT_EQ(bench.SettingsBytes(), kDefaultFile);
        EXPECT_EQ(FolderEntries(folder), (std::vector<std::string>{kSettingsFile, kPluginFile}));

        bench.WriteSettings("{\"ComPort\": \"COM4\"}");
        bench.LoadSettings();
        EXPECT_EQ(bench.NextOpenName(), "COM4");
    }
    FakePlatform::WaitWorkersExited(kWait);
    FakePlatform::Reset();
}

// --- what lies where the save's temporary file would go

struct InTheWay {
    const char* name;
    void (*prepare)(const std::string& folder);
};

void PrintTo(const InTheWay& c, std::ostream* out) {
    *out << c.name;
}

void AnUnrelatedFile(const std::string& folder) {
    testsupport::WriteFileBytes(folder + "\\Pellumo.cf~", "someone else's notes");
}

void AFolder(const std::string& folder) {
    CreateDirectoryA((folder + "\\Pellumo.cf~").c_str(), nullptr);
    testsupport::WriteFileBytes(folder + "\\Pellumo.cf~\\inside.txt", "keep");
}

void TwoFiles(const std::string& folder) {
    testsupport::WriteFileBytes(folder + "\\Pellumo.cf~", "one");
    testsupport::WriteFileBytes(folder + "\\Pellumo.cf~1", "two");
}

std::vector<std::string> Snapshot(const std::string& folder);

class SaveBesideWhatIsInTheWay : public SettingsTest,
                                 public ::testing::WithParamInterface<InTheWay> {};

// The temporary file takes a name that nothing has: whatever was there stays
// as it was, and the save still succeeds.
TEST_P(SaveBesideWhatIsInTheWay, LeavesItAsItWasAndSaves) {
    // What the save writes itself: no backup is kept.
    bench.WriteSettings(kDefaultFile);
    GetParam().prepare(folder.path());
    std::vector<std::string> before = Snapshot(folder.path());
    bench.SaveSettings();
    std::vector<std::string> after = Snapshot(folder.path());
    EXPECT_EQ(bench.SettingsBytes(), kDefaultFile);
    for (std::string& entry : before)
        if (entry.compare(0, 12, "Pellumo.cfg:") == 0)
            entry = std::string("Pellumo.cfg: ") + kDefaultFile;
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Entries, SaveBesideWhatIsInTheWay,
                         ::testing::Values(InTheWay{"UnrelatedFile", AnUnrelatedFile},
                                           InTheWay{"Folder", AFolder},
                                           InTheWay{"TwoFiles", TwoFiles}),
                         [](const ::testing::TestParamInfo<InTheWay>& info) {
                             return std::string(info.param.name);
                         });

// --- saves that cannot complete

const char kOldFile[] = "// the user's own file\n{ \"ComPort\": \"COM3\" }\n";

// Everything in the folder, with each file's bytes.
std::vector<std::string> Snapshot(const std::string& folder) {
    std::vector<std::string> entries;
    for (const std::string& name : FolderEntries(folder)) {
        std::string path = folder + "\\" + name;
        DWORD attributes = GetFileAttributesA(path.c_str());
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            entries.push_back(name + "\\ " + testing::PrintToString(Snapshot(path)));
        else if (name != kPluginFile)
            entries.push_back(name + ": " + testsupport::ReadFileBytes(path));
        else
            entries.push_back(name);
    }
    return entries;
}

struct Unwritable {
    const char* name;
    void (*prepare)(const std::string& cfgPath);
    bool holdOpen; // the test holds the file open without sharing during the save
};

void PrintTo(const Unwritable& c, std::ostream* out) {
    *out << c.name;
}

void MakeAFolderOfIt(const std::string& cfgPath) {
    CreateDirectoryA(cfgPath.c_str(), nullptr);
    testsupport::WriteFileBytes(cfgPath + "\\inside.txt", "keep");
}

void WriteTheOldFile(const std::string& cfgPath) {
    testsupport::WriteFileBytes(cfgPath, kOldFile);
}

class SaveIntoUnwritable : public SettingsTest, public ::testing::WithParamInterface<Unwritable> {};

TEST_P(SaveIntoUnwritable, ChangesNothing) {
    GetParam().prepare(bench.cfgPath());
    std::vector<std::string> before = Snapshot(folder.path());
    HANDLE held = INVALID_HANDLE_VALUE;
    if (GetParam().holdOpen) {
        held = CreateFileA(bench.cfgPath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE) << hostkit::WindowsError("CreateFileA");
    }
    bench.SaveSettings();
    if (held != INVALID_HANDLE_VALUE)
        CloseHandle(held);
    EXPECT_EQ(Snapshot(folder.path()), before);

    // The plug-in goes on working: the name is still the default one.
    EXPECT_EQ(bench.NextOpenName(), kDefaultPort);
}

INSTANTIATE_TEST_SUITE_P(
    Places, SaveIntoUnwritable,
    ::testing::Values(Unwritable{"SettingsPathIsAFolder", MakeAFolderOfIt, false},
                      Unwritable{"FileHeldOpenWithoutSharing", WriteTheOldFile, true}),
    [](const ::testing::TestParamInfo<Unwritable>& info) { return std::string(info.param.name); });

// Fakes of the file calls of the plug-in's save, each failing one step after
// the text has begun to reach the disk; each passes the call on first.
std::string saveFolder;
int fakeCalls;
bool partialTextOnDisk;

// True when the folder holds a file besides the plug-in and its settings
// that already has some bytes in it (by its size: the plug-in may hold it
// open without sharing).
bool PartialFileInFolder() {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((saveFolder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    bool partial = false;
    do {
        std::string name = found.cFileName;
        if (name != kPluginFile && name != kSettingsFile && name != "." && name != ".." &&
            found.nFileSizeLow > 0)
            partial = true;
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return partial;
}

// Half the bytes reach the file; the call says it wrote that much.
BOOL WINAPI ShortWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                           LPOVERLAPPED overlapped) {
    ++fakeCalls;
    BOOL ok = WriteFile(file, data, size / 2, written, overlapped);
    partialTextOnDisk = ok && size / 2 > 0 && PartialFileInFolder();
    return ok;
}

// Half the bytes reach the file, then the disk is full.
BOOL WINAPI FullDiskWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                              LPOVERLAPPED overlapped) {
    ShortWriteFile(file, data, size, written, overlapped);
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

BOOL WINAPI FailingFlushFileBuffers(HANDLE) {
    ++fakeCalls;
    partialTextOnDisk = PartialFileInFolder();
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
}

BOOL WINAPI FailingCloseHandle(HANDLE handle) {
    ++fakeCalls;
    partialTextOnDisk = PartialFileInFolder();
    CloseHandle(handle);
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
}

// Only the move of the new file into place fails: the old file's own moves
// to its backup and back succeed.
BOOL WINAPI FailingMoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
    if (!wcsstr(from, L".cf~"))
        return MoveFileExW(from, to, flags);
    ++fakeCalls;
    partialTextOnDisk = PartialFileInFolder();
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

struct FailingStep {
    const char* name;
    const char* dll;
    const char* function;
    void* fake;
};

void PrintTo(const FailingStep& c, std::ostream* out) {
    *out << c.name;
}

class SaveFailingPartWay : public SettingsTest,
                           public ::testing::WithParamInterface<FailingStep> {};

TEST_P(SaveFailingPartWay, LeavesTheOldFileAndNoTemporaryFile) {
    const FailingStep& step = GetParam();
    HMODULE module = bench.module();
    saveFolder = folder.path();
    fakeCalls = 0;
    partialTextOnDisk = false;
    ASSERT_NE(hostkit::PatchImport(module, step.dll, step.function, step.fake), nullptr)
        << "the plug-in does not import " << step.function;

    bench.WriteSettings(kOldFile);
    bench.SaveSettings();
    EXPECT_GT(fakeCalls, 0);
    EXPECT_TRUE(partialTextOnDisk) << "the save failed before any text reached the disk";
    EXPECT_EQ(bench.SettingsBytes(), kOldFile);
    EXPECT_EQ(FolderEntries(folder.path()), (std::vector<std::string>{kSettingsFile, kPluginFile}));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SaveFailingPartWay,
    ::testing::Values(FailingStep{"ShortWrite", "KERNEL32.dll", "WriteFile",
                                  reinterpret_cast<void*>(ShortWriteFile)},
                      FailingStep{"DiskFull", "KERNEL32.dll", "WriteFile",
                                  reinterpret_cast<void*>(FullDiskWriteFile)},
                      FailingStep{"SyncFails", "KERNEL32.dll", "FlushFileBuffers",
                                  reinterpret_cast<void*>(FailingFlushFileBuffers)},
                      FailingStep{"CloseFails", "KERNEL32.dll", "CloseHandle",
                                  reinterpret_cast<void*>(FailingCloseHandle)},
                      FailingStep{"ReplaceFails", "KERNEL32.dll", "MoveFileExW",
                                  reinterpret_cast<void*>(FailingMoveFileExW)}),
    [](const ::testing::TestParamInfo<FailingStep>& info) { return std::string(info.param.name); });

// --- a save after a load that took nothing from the file

const char kBackup[] = "Pellumo.cfg.bak";

struct NotTaken {
    std::string name;
    std::string file;
    bool heldDuringTheLoad; // open without sharing while the plug-in loads
};

void PrintTo(const NotTaken& c, std::ostream* out) {
    *out << c.name;
}

std::vector<NotTaken> NotTakenFiles() {
    const std::string named = "{ \"ComPort\": \"\\\\\\\\.\\\\COM7\" }\n";
    return {
        {"TrailingComma", "{ \"ComPort\": \"\\\\\\\\.\\\\COM7\", }\n", false},
        {"ByteOrderMark", "\xEF\xBB\xBF" + named, false},
        {"SingleBackslashes", "{ \"ComPort\": \"\\\\.\\COM7\" }\n", false},
        {"MemberNumber", "{ \"ComPort\": 7 }", false},
        {"RootArray", "[" + named + "]", false},
        {"Empty", "", false},
        {"TooLarge", std::string(70000, ' ') + named, false},
        {"NulBytes", std::string(1 << 20, '\0'), false},
        {"HeldByAnEditor", named, true},
    };
}

class SaveAfterALoadThatTookNothing : public SettingsTest,
                                      public ::testing::WithParamInterface<NotTaken> {};

// The user's own file, typo and all, is kept byte for byte under the backup
// name before the save writes; the save's own file is not kept again.
TEST_P(SaveAfterALoadThatTookNothing, KeepsTheFileAsABackup) {
    const NotTaken& c = GetParam();
    bench.WriteSettings(c.file);
    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.heldDuringTheLoad) {
        held = CreateFileA(bench.cfgPath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE) << hostkit::WindowsError("CreateFileA");
    }
    bench.LoadSettings();
    if (held != INVALID_HANDLE_VALUE)
        CloseHandle(held);
    ASSERT_EQ(bench.SettingsLoaded(), 0) << "the load took the file";

    bench.SaveSettings();
    EXPECT_EQ(bench.SettingsBytes(), kDefaultFile);
    EXPECT_EQ(testsupport::ReadFileBytes(folder.path() + "\\" + kBackup), c.file);
    const std::vector<std::string> entries{kSettingsFile, kBackup, kPluginFile};
    EXPECT_EQ(FolderEntries(folder.path()), entries);

    bench.SaveSettings();
    EXPECT_EQ(FolderEntries(folder.path()), entries);
    EXPECT_EQ(bench.SettingsBytes(), kDefaultFile);
}

INSTANTIATE_TEST_SUITE_P(Files, SaveAfterALoadThatTookNothing, ::testing::ValuesIn(NotTakenFiles()),
                         [](const ::testing::TestParamInfo<NotTaken>& info) {
                             return info.param.name;
                         });

const char kNotTaken[] = "{ \"ComPort\": 7 }";

void LoadAFileThatIsNotTaken(SettingsBench& bench) {
    bench.WriteSettings(kNotTaken);
    bench.LoadSettings();
    ASSERT_EQ(bench.SettingsLoaded(), 0);
}

// Backups are numbered as the bench's --use numbers them; an earlier backup,
// or a folder under a backup's name, is left as it was.
TEST_F(SettingsTest, BackupTakesTheFirstFreeNameAndReplacesNothing) {
    const std::string at = folder.path() + "\\";
    ASSERT_TRUE(testsupport::WriteFileBytes(at + "Pellumo.cfg.bak", "first"));
    ASSERT_TRUE(CreateDirectoryA((at + "Pellumo.cfg.1.bak").c_str(), nullptr));
    ASSERT_TRUE(testsupport::WriteFileBytes(at + "Pellumo.cfg.1.bak\\inside.txt", "keep"));
    ASSERT_TRUE(testsupport::WriteFileBytes(at + "Pellumo.cfg.2.bak", "third"));
    LoadAFileThatIsNotTaken(bench);
    std::vector<std::string> expected = Snapshot(folder.path());
    expected[0] = std::string("Pellumo.cfg: ") + kDefaultFile;
    expected.insert(expected.begin() + 3, std::string("Pellumo.cfg.3.bak: ") + kNotTaken);

    bench.SaveSettings();
    EXPECT_EQ(Snapshot(folder.path()), expected);
}

// No name left: nothing is written, the file stays where it is, and each
// such save says so in the log. A file that holds what the save writes needs
// no backup: that save is done, and says nothing.
TEST_F(SettingsTest, WithEveryBackupNameTakenNothingIsWrittenAndTheLogSaysSo) {
    const std::string at = folder.path() + "\\";
    ASSERT_TRUE(testsupport::WriteFileBytes(at + "Pellumo.cfg.bak", "0"));
    for (int number = 1; number < 1000; ++number)
        ASSERT_TRUE(testsupport::WriteFileBytes(
            at + "Pellumo.cfg." + std::to_string(number) + ".bak", std::to_string(number)));
    LoadAFileThatIsNotTaken(bench);
    std::vector<std::string> before = Snapshot(folder.path());
    const std::vector<std::string> said{
        "Pellumo: Settings not saved, because all 1000 backup names are taken.\n"};
    EXPECT_EQ(bench.SaveSettingsLogging(), said);
    EXPECT_EQ(bench.SaveSettingsLogging(), said);
    EXPECT_EQ(Snapshot(folder.path()), before);

    bench.WriteSettings(kDefaultFile);
    before = Snapshot(folder.path());
    bench.SaveSettings();
    EXPECT_EQ(Snapshot(folder.path()), before);
    ASSERT_TRUE(DeleteFileA(bench.cfgPath().c_str()));
    bench.SaveSettings();
    EXPECT_EQ(bench.SettingsBytes(), kDefaultFile);
}

// A file that cannot be moved away (an editor holds it without sharing) is
// not written over either; once it is free the next save keeps it.
TEST_F(SettingsTest, FileThatCannotBeKeptIsNotWritten) {
    LoadAFileThatIsNotTaken(bench);
    std::vector<std::string> before = Snapshot(folder.path());
    HANDLE held =
        CreateFileA(bench.cfgPath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << hostkit::WindowsError("CreateFileA");
    bench.SaveSettings();
    CloseHandle(held);
    EXPECT_EQ(Snapshot(folder.path()), before);

    bench.SaveSettings();
    EXPECT_EQ(testsupport::ReadFileBytes(folder.path() + "\\" + kBackup), kNotTaken);
    EXPECT_EQ(bench.SettingsBytes(), kDefaultFile);
}

// A write that fails after the file was kept puts it back under its name.
TEST_P(SaveFailingPartWay, AfterALoadThatTookNothingPutsTheFileBack) {
    const FailingStep& step = GetParam();
    saveFolder = folder.path();
    fakeCalls = 0;
    LoadAFileThatIsNotTaken(bench);
    std::vector<std::string> before = Snapshot(folder.path());
    ASSERT_NE(hostkit::PatchImport(bench.module(), step.dll, step.function, step.fake), nullptr);
    bench.SaveSettings();
    EXPECT_GT(fakeCalls, 0);
    EXPECT_EQ(Snapshot(folder.path()), before);
}

// --- another program that saves while the plug-in saves

// Before the n-th file call of the plug-in's save, an editor puts a version
// of its own in place: a temporary file of its own, then a move that takes
// the name. The fakes pass every call on.
std::string raceCfg;
int raceCalls, raceAt;
std::vector<std::string> placed;

void EditorStep() {
    if (++raceCalls != raceAt)
        return;
    std::string version =
        "{ \"ComPort\": \"COM8\" } // the editor's, at call " + std::to_string(raceAt) + "\n";
    std::string temporary = saveFolder + "\\edit.tmp";
    // The editor keeps what it replaces, so that anything missing afterwards
    // was lost by the save.
    MoveFileExA(raceCfg.c_str(), (saveFolder + "\\edit.old").c_str(), MOVEFILE_REPLACE_EXISTING);
    if (testsupport::WriteFileBytes(temporary, version) &&
        MoveFileExA(temporary.c_str(), raceCfg.c_str(), MOVEFILE_REPLACE_EXISTING))
        placed.push_back(version);
    DeleteFileA(temporary.c_str());
}

HANDLE WINAPI RaceCreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                              DWORD disposition, DWORD flags, HANDLE model) {
    EditorStep();
    return CreateFileW(name, access, share, sa, disposition, flags, model);
}
BOOL WINAPI RaceWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                          LPOVERLAPPED overlapped) {
    EditorStep();
    return WriteFile(file, data, size, written, overlapped);
}
BOOL WINAPI RaceFlushFileBuffers(HANDLE file) {
    EditorStep();
    return FlushFileBuffers(file);
}
BOOL WINAPI RaceCloseHandle(HANDLE handle) {
    EditorStep();
    return CloseHandle(handle);
}
BOOL WINAPI RaceMoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
    EditorStep();
    return MoveFileExW(from, to, flags);
}
BOOL WINAPI RaceDeleteFileW(LPCWSTR name) {
    EditorStep();
    return DeleteFileW(name);
}
DWORD WINAPI RaceGetFileAttributesW(LPCWSTR name) {
    EditorStep();
    return GetFileAttributesW(name);
}
FILE* __cdecl RaceWfopen(const wchar_t* name, const wchar_t* mode) {
    EditorStep();
    return _wfopen(name, mode);
}
size_t __cdecl RaceFread(void* buffer, size_t size, size_t count, FILE* file) {
    EditorStep();
    return fread(buffer, size, count, file);
}
int __cdecl RaceFclose(FILE* file) {
    EditorStep();
    return fclose(file);
}

// Whatever step of the save the editor's version lands on, it ends up as the
// file or as a backup, and so does the file that was there before; nothing
// else is left behind. The file there before: the user's own, exactly what
// the save writes, or none.
TEST_F(SettingsTest, VersionPutInPlaceAtAnyStepOfASaveIsKept) {
    saveFolder = folder.path();
    raceCfg = bench.cfgPath();
    struct Patch {
        const char* dll;
        const char* function;
        void* fake;
    };
    const Patch patches[] = {
        {"KERNEL32.dll", "CreateFileW", reinterpret_cast<void*>(RaceCreateFileW)},
        {"KERNEL32.dll", "WriteFile", reinterpret_cast<void*>(RaceWriteFile)},
        {"KERNEL32.dll", "FlushFileBuffers", reinterpret_cast<void*>(RaceFlushFileBuffers)},
        {"KERNEL32.dll", "CloseHandle", reinterpret_cast<void*>(RaceCloseHandle)},
        {"KERNEL32.dll", "MoveFileExW", reinterpret_cast<void*>(RaceMoveFileExW)},
        {"KERNEL32.dll", "DeleteFileW", reinterpret_cast<void*>(RaceDeleteFileW)},
        {"KERNEL32.dll", "GetFileAttributesW", reinterpret_cast<void*>(RaceGetFileAttributesW)},
        {"msvcrt.dll", "_wfopen", reinterpret_cast<void*>(RaceWfopen)},
        {"msvcrt.dll", "fread", reinterpret_cast<void*>(RaceFread)},
        {"msvcrt.dll", "fclose", reinterpret_cast<void*>(RaceFclose)},
    };
    for (const Patch& patch : patches)
        ASSERT_NE(hostkit::PatchImport(bench.module(), patch.dll, patch.function, patch.fake),
                  nullptr)
            << "the plug-in does not import " << patch.function;

    for (const char* before : {kOldFile, kDefaultFile, static_cast<const char*>(nullptr)}) {
        // One save without the editor counts the calls; then one save for
        // each call, and one past the last.
        int calls = 0;
        for (raceAt = 0; raceAt <= calls + 1; ++raceAt) {
            for (const std::string& name : FolderEntries(folder.path()))
                if (name != kPluginFile) {
                    ASSERT_TRUE(DeleteFileA((folder.path() + "\\" + name).c_str())) << name;
                }
            std::vector<std::string> versions;
            if (before) {
                bench.WriteSettings(before);
                versions.push_back(before);
            }
            raceCalls = 0;
            placed.clear();
            bench.SaveSettings();
            if (raceAt == 0)
                calls = raceCalls;
            versions.insert(versions.end(), placed.begin(), placed.end());

            std::vector<std::string> kept;
            for (const std::string& entry : Snapshot(folder.path())) {
                std::string name = entry.substr(0, entry.find(':'));
                EXPECT_TRUE(name == kPluginFile || name == kSettingsFile || name == "edit.old" ||
                            (name.rfind("Pellumo.cfg.", 0) == 0 && name.size() > 4 &&
                             name.compare(name.size() - 4, 4, ".bak") == 0))
                    << "left behind: " << name;
                if (name != kPluginFile)
                    kept.push_back(entry.substr(entry.find(": ") + 2));
            }
            const char* shown = before ? before : "no file";
            for (const std::string& version : versions)
                EXPECT_NE(std::find(kept.begin(), kept.end(), version), kept.end())
                    << "lost with the editor at call " << raceAt << " of " << calls
                    << ", the file before: " << shown << "\nthe version: " << version;
            if (raceAt == 0) {
                EXPECT_EQ(bench.SettingsBytes(), kDefaultFile);
                EXPECT_GT(calls, 0);
            }
        }
    }
}

} // namespace
} // namespace settingstest
