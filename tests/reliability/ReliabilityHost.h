// One private copy of the plug-in with the fake port beneath it and a
// recording host above it, and the outcome of a load as a host sees it: the
// name the worker opens next and the settings-loaded byte.
#pragma once

#include "support/BuiltPlugin.h"

#include "FakePlatform.h"
#include "HostRecorder.h"
#include "PluginCopy.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace reliability {

const std::chrono::milliseconds kWait{10000};
const char kDefaultPort[] = "\\\\.\\COM1";

class ReliabilityHost : public ::testing::Test {
protected:
    void SetUp() override {
        hostkit::FakePlatform::Reset();
        ASSERT_EQ(folder.error(), "");
        ASSERT_EQ(plugin.Open(testsupport::BuiltPluginPath(), folder.path(), "Pellumo.dll"), "");
        hostkit::FakePlatform::Install(plugin.module());
        host.Register(plugin.api());
    }

    void TearDown() override {
        if (plugin.loaded())
            api().Disconnect();
        hostkit::FakePlatform::WaitWorkersExited(kWait);
        hostkit::FakePlatform::Reset();
    }

    const hostkit::PluginApi& api() const { return plugin.api(); }
    std::string cfgPath() const { return folder.path() + "\\Pellumo.cfg"; }

    void Load() { ASSERT_EQ(api().GetPhoneSettings(record), 0); }
    void Save() { ASSERT_EQ(api().SavePhoneSettings(record), 0); }

    uint8_t SettingsLoaded() const {
        hostkit::PhoneCapabilities* caps = nullptr;
        api().GetPhoneCapabilities(&caps);
        return hostkit::CapabilitiesSettingsLoaded(caps);
    }

    // The name the port monitor opens: one worker cycle on the virtual clock.
    std::string NextOpenName() {
        hostkit::FakePlatform::SetSleepMode(hostkit::SleepMode::Virtual);
        size_t before = hostkit::FakePlatform::Opens().size();
        api().Connect();
        bool stepped = hostkit::FakePlatform::StepCycles(1, kWait);
        api().Disconnect();
        hostkit::FakePlatform::WaitWorkersExited(kWait);
        std::vector<std::string> names = hostkit::FakePlatform::OpenNames();
        if (!stepped || names.size() <= before)
            return "<no open>";
        return names.back();
    }

    hostkit::TempFolder folder;
    hostkit::PluginCopy plugin;
    hostkit::HostRecorder host;
    unsigned char record[64] = {};
};

} // namespace reliability
