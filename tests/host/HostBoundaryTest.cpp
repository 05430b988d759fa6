// The host boundary as a host meets it: exports by name, the records, the
// callback registration and its announcement, the message boxes and the
// ignored notifications.

#include "support/BuiltPlugin.h"

#include "FakePlatform.h"
#include "HostRecorder.h"
#include "PluginCopy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using hostkit::FakePlatform;
using hostkit::HostRecorder;

namespace {

// Checks a built copy of the plug-in from the caller's side of its exported functions. The fixture
// loads a copy from its own temporary folder and installs a fake platform into that module, so
// message boxes are recorded and port opens are counted. Tests then call through the export table
// and compare what came back, what HostRecorder logged and what FakePlatform saw. FakePlatform's
// state is shared by the whole process, which is why the fixture resets it before loading. The
// last test needs no loaded module and reads the version resource from the file.
class HostBoundary : public ::testing::Test {
protected:
    // Reset comes first so that nothing recorded by an earlier test is counted here. Install needs
    // the module handle, so it has to follow Open; the ASSERT stops the test before Install if
    // loading failed.
    void SetUp() override {
        FakePlatform::Reset();
        ASSERT_EQ(plugin.Open(testsupport::BuiltPluginPath(), folder.path(), "Pellumo.dll"), "");
        FakePlatform::Install(plugin.module());
    }

    const hostkit::PluginApi& api() const { return plugin.api(); }

    // Declared before the plug-in on purpose: members are destroyed in reverse order, so the
    // folder outlives the copy that was loaded from it.
    hostkit::TempFolder folder;
    hostkit::PluginCopy plugin;
};

// The number after '@' is the size of the arguments in bytes under 32-bit stdcall: SetCallbacks
// takes four of 4 bytes, hence 16, and Connect takes none, hence 0. Changing an export's
// parameters changes its name here.
const char* const kStdcallExports[] = {
    "GetPhoneInterfaceDescription@4",
    "GetPhoneCapabilities@4",
    "SetCallbacks@16",
    "SetSetVariableCallback@4",
    "SetClearVariableCallback@4",
    "ShowSettings@4",
    "SetRegistrationState@4",
    "SetCallState@8",
    "Ring@4",
    "Connect@0",
    "Disconnect@0",
    "SendMessageText@4",
    "GetPhoneSettings@4",
    "SavePhoneSettings@4",
};

TEST_F(HostBoundary, PlainAndDecoratedNamesAreOneFunction) {
    for (const char* decorated : kStdcallExports) {
        // The position of '@' serves as the length to copy: in "Ring@4" it is 4, which leaves
        // "Ring".
        std::string plain(decorated, std::string(decorated).find('@'));
        FARPROC byPlain = GetProcAddress(plugin.module(), plain.c_str());
        EXPECT_NE(byPlain, nullptr) << plain;
        EXPECT_EQ(byPlain, GetProcAddress(plugin.module(), decorated)) << decorated;
    }
    EXPECT_NE(GetProcAddress(plugin.module(), "SomeFunction"), nullptr);
    // SomeFunction is exported under its plain name alone, so it stays out of the table above.
    EXPECT_EQ(GetProcAddress(plugin.module(), "SomeFunction@4"), nullptr);
}

TEST_F(HostBoundary, SetCallbacksAnnouncesThroughTheNewCallbackAndCookie) {
    HostRecorder first;
    first.Register(api());
    EXPECT_EQ(first.LogTexts(), std::vector<std::string>{"Pellumo dll loaded\n"});

    HostRecorder second;
    second.Register(api());
    EXPECT_EQ(second.LogTexts(), std::vector<std::string>{"Pellumo dll loaded\n"});
    // The first host still has just its own announcement, so the second registration replaced it
    // rather than adding a listener.
    EXPECT_EQ(first.LogCount(), 1u);

    // Later log lines follow the replacement too.
    EXPECT_EQ(api().SendMessageText("SET RTS 1"), -1);
    EXPECT_EQ(first.LogCount(), 1u);
    EXPECT_EQ(second.LogTexts().back(), "Pellumo: COM is not opened\n");
    EXPECT_EQ(first.CookieMismatches() + second.CookieMismatches(), 0u);
}

TEST_F(HostBoundary, LogLinesBeforeSetCallbacksReachNobody) {
    EXPECT_EQ(api().SendMessageText("SET DTR 1"), -1);
    HostRecorder host;
    host.Register(api());
    EXPECT_EQ(host.LogTexts(), std::vector<std::string>{"Pellumo dll loaded\n"});
}

TEST_F(HostBoundary, SetCallbacksWithANullArgumentStoresNothing) {
    HostRecorder host;
    int cookie = 0;
    struct Call {
        void* cookie;
        hostkit::LogCallback log;
        hostkit::ConnectCallback connect;
        hostkit::KeyCallback key;
    };
    // Each row has exactly one null, so a missing check for any single argument shows up as a log
    // line.
    const Call calls[] = {
        {nullptr, HostRecorder::Log, HostRecorder::Connect, HostRecorder::Key},
        {&cookie, nullptr, HostRecorder::Connect, HostRecorder::Key},
        {&cookie, HostRecorder::Log, nullptr, HostRecorder::Key},
        {&cookie, HostRecorder::Log, HostRecorder::Connect, nullptr},
    };
    host.ExpectCookie(&cookie);
    for (const Call& call : calls)
        api().SetCallbacks(call.cookie, call.log, call.connect, call.key);
    EXPECT_EQ(host.LogCount(), 0u);

    // Nothing was stored, so a later log line still has nowhere to go.
    EXPECT_EQ(api().SendMessageText("SET RTS 1"), -1);
    EXPECT_EQ(host.LogCount(), 0u);
}

TEST_F(HostBoundary, InterfaceDescriptionIsOneAndZero) {
    // Start values that differ from the expected 1 and 0, so a call that writes nothing fails the
    // test.
    hostkit::PhoneInterfaceDescription description = {77, -5};
    api().GetPhoneInterfaceDescription(&description);
    EXPECT_EQ(description.a, 1);
    EXPECT_EQ(description.b, 0);
}

TEST_F(HostBoundary, CapabilitiesRecordIsFixedAndZero) {
    hostkit::PhoneCapabilities* first = nullptr;
    hostkit::PhoneCapabilities* second = nullptr;
    api().GetPhoneCapabilities(&first);
    api().GetPhoneCapabilities(&second);
    ASSERT_NE(first, nullptr);
    // Both calls must give the same address: the record is not made anew for each caller.
    EXPECT_EQ(first, second);
    EXPECT_EQ(hostkit::CapabilitiesFirstMember(first), 0);
    EXPECT_EQ(hostkit::CapabilitiesSettingsLoaded(first), 0);
}

TEST_F(HostBoundary, NotificationsAreIgnored) {
    HostRecorder host;
    host.Register(api());
    // Drops the announcement that Register caused; otherwise the log count below would start at
    // one.
    host.Clear();
    const int values[] = {0, 1, -1, 0x7fffffff, static_cast<int>(0x80000000)};
    for (int value : values) {
        EXPECT_EQ(api().SetRegistrationState(value), 0);
        EXPECT_EQ(api().SetCallState(value, -value), 0);
        EXPECT_EQ(api().Ring(value), 0);
    }
    EXPECT_EQ(host.LogCount(), 0u);
    EXPECT_EQ(host.VariableCount(), 0u);
    EXPECT_EQ(FakePlatform::OpenAttempts(), 0);
}

TEST_F(HostBoundary, ShowSettingsShowsTheOneLineBox) {
    FakePlatform::SetMessageBoxResult(IDOK);
    // An invented handle is enough, because the box is faked and the value is merely compared.
    HWND owner = reinterpret_cast<HWND>(0x1234);
    EXPECT_EQ(api().ShowSettings(owner), IDOK);
    EXPECT_EQ(api().ShowSettings(nullptr), IDOK);

    std::vector<hostkit::MessageBoxCall> boxes = FakePlatform::MessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].owner, owner);
    EXPECT_EQ(boxes[1].owner, nullptr);
    for (const hostkit::MessageBoxCall& box : boxes) {
        EXPECT_EQ(box.text, "No additional settings.");
        EXPECT_EQ(box.caption, "Device DLL");
        EXPECT_EQ(box.type, static_cast<UINT>(MB_ICONINFORMATION));
    }
}

TEST_F(HostBoundary, SomeFunctionShowsTheTextItIsGiven) {
    FakePlatform::SetMessageBoxResult(IDCANCEL);
    EXPECT_EQ(api().SomeFunction("Door open"), IDCANCEL);
    std::vector<hostkit::MessageBoxCall> boxes = FakePlatform::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].owner, nullptr);
    EXPECT_EQ(boxes[0].text, "Door open");
    EXPECT_EQ(boxes[0].caption, "DLL Message");
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_ICONINFORMATION));

    // A null text is passed on; the fake records it as empty.
    EXPECT_EQ(api().SomeFunction(nullptr), IDCANCEL);
    // An ASSERT, since the next line indexes the second box.
    ASSERT_EQ(FakePlatform::MessageBoxes().size(), 2u);
    EXPECT_EQ(FakePlatform::MessageBoxes()[1].text, "");
}

// Looks in one language and code page block only. A string stored under another block is not found
// and comes back empty, so a comparison with "1.0" fails instead of crashing.
std::string VersionString(const std::vector<char>& info, const char* name) {
    std::string key = std::string("\\StringFileInfo\\040904b0\\") + name;
    char* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length))
        return std::string();
    // The query returns a pointer into info, so the text is copied out here.
    return std::string(value);
}

TEST(VersionResource, FileAndProductVersionOnePointZero) {
    std::string path = testsupport::BuiltPluginPath();
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    // The high word is the major number and the low word the minor one: 0x00010000 is 1 and 0,
    // that is 1.0.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    EXPECT_EQ(VersionString(info, "FileVersion"), "1.0");
    EXPECT_EQ(VersionString(info, "ProductVersion"), "1.0");
    EXPECT_NE(VersionString(info, "FileDescription").find("plug-in for the SIP softphone"),
              std::string::npos);
}

} // namespace
