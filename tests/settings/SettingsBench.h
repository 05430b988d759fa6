// A host for the settings tests: one private copy of the plug-in in a folder
// of its own, the fake port beneath it, a virtual clock for its worker, and
// the outcome of a load as a host sees it: the name the worker opens next and
// the settings-loaded byte behind the capabilities record.
#pragma once

#include "Files.h"
#include "support/BuiltPlugin.h"

#include "FakePlatform.h"
#include "HostRecorder.h"
#include "PluginCopy.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace settingstest {

using hostkit::FolderEntries;

const std::chrono::milliseconds kWait{10000};
const char kDefaultPort[] = "\\\\.\\COM1";

// What a save of the default name leaves on disk.
const char kDefaultFile[] = "{\r\n   \"ComPort\" : \"\\\\\\\\.\\\\COM1\"\r\n}\r\n";

// The file as the plug-in writes it for a value already in JSON form.
inline std::string StyledFile(const std::string& jsonValue) {
    return "{\r\n   \"ComPort\" : " + jsonValue + "\r\n}\r\n";
}

class SettingsBench {
public:
    SettingsBench() {
        // The host's settings record is opaque to the plug-in: a page that
        // faults on any access shows that neither export looks into it.
        record_ = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS);
    }
    ~SettingsBench() {
        plugin_.Unload();
        if (record_)
            VirtualFree(record_, 0, MEM_RELEASE);
    }

    // Copies the DLL to folder\fileName and loads it as a host would.
    std::string Open(const std::string& folder, const std::string& fileName = "Pellumo.dll") {
        folder_ = folder;
        std::string::size_type dot = fileName.rfind('.');
        cfgPath_ = folder + "\\" + fileName.substr(0, dot) + ".cfg";
        std::string error = plugin_.Copy(testsupport::BuiltPluginPath(), folder, fileName);
        return error.empty() ? Load() : error;
    }

    // Unloads the module and loads it again: every module-level value starts
    // afresh, as in a new host session.
    std::string Reload() {
        if (!hostkit::FakePlatform::WaitWorkersExited(kWait))
            return "worker still running";
        plugin_.Unload();
        return Load();
    }

    const hostkit::PluginApi& api() const { return plugin_.api(); }
    hostkit::HostRecorder& host() { return host_; }
    HMODULE module() const { return plugin_.module(); }
    const std::string& folder() const { return folder_; }
    const std::string& cfgPath() const { return cfgPath_; }
    void* record() const { return record_; }

    void WriteSettings(const std::string& bytes) {
        ASSERT_TRUE(testsupport::WriteFileBytes(cfgPath_, bytes)) << cfgPath_;
    }
    std::string SettingsBytes() const { return testsupport::ReadFileBytes(cfgPath_); }

    // Each export returns 0 and says nothing to the host (a save that cannot
    // keep the old file aside says so: SaveSettingsLogging).
    void LoadSettings(void* record) {
        size_t logs = host_.LogCount();
        EXPECT_EQ(api().GetPhoneSettings(record), 0);
        EXPECT_EQ(host_.LogCount(), logs) << "GetPhoneSettings logged";
    }
    void LoadSettings() { LoadSettings(record_); }
    void SaveSettings(void* record) {
        size_t logs = host_.LogCount();
        EXPECT_EQ(api().SavePhoneSettings(record), 0);
        EXPECT_EQ(host_.LogCount(), logs) << "SavePhoneSettings logged";
    }
    void SaveSettings() { SaveSettings(record_); }
    // A save that may say something to the host: the lines it logged.
    std::vector<std::string> SaveSettingsLogging() {
        size_t logs = host_.LogCount();
        EXPECT_EQ(api().SavePhoneSettings(record_), 0);
        std::vector<std::string> texts = host_.LogTexts();
        return std::vector<std::string>(texts.begin() + static_cast<std::ptrdiff_t>(logs),
                                        texts.end());
    }

    uint8_t SettingsLoaded() const {
        hostkit::PhoneCapabilities* caps = nullptr;
        api().GetPhoneCapabilities(&caps);
        return caps ? hostkit::CapabilitiesSettingsLoaded(caps) : 0xFF;
    }

    // Starts a worker, lets it run one cycle, stops it, and returns the name
    // it passed to its open call ("<no open>" when it made none).
    std::string NextOpenName() {
        size_t before = hostkit::FakePlatform::OpenNames().size();
        api().Connect();
        bool stepped = hostkit::FakePlatform::StepCycles(1, kWait);
        api().Disconnect();
        EXPECT_TRUE(stepped) << "the worker did not finish a cycle";
        std::vector<std::string> names = hostkit::FakePlatform::OpenNames();
        return names.size() > before ? names[before] : "<no open>";
    }

private:
    std::string Load() {
        std::string error = plugin_.Load();
        if (!error.empty())
            return error;
        hostkit::FakePlatform::Install(plugin_.module());
        hostkit::FakePlatform::SetSleepMode(hostkit::SleepMode::Virtual);
        host_.Register(plugin_.api());
        return "";
    }

    hostkit::PluginCopy plugin_;
    hostkit::HostRecorder host_;
    std::string folder_;
    std::string cfgPath_;
    void* record_ = nullptr;
};

// Every settings test starts from a fresh fake platform and a fresh copy.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        hostkit::FakePlatform::Reset();
        ASSERT_EQ(folder.error(), "");
        ASSERT_EQ(bench.Open(folder.path()), "");
    }
    void TearDown() override {
        bench.api().Disconnect();
        hostkit::FakePlatform::WaitWorkersExited(kWait);
        hostkit::FakePlatform::Reset();
    }

    hostkit::TempFolder folder;
    SettingsBench bench;
};

} // namespace settingstest
