// Formatted log lines are cut at 1021 characters and always end in one
// newline. The change line carries the port name, so a long name from the
// settings file sets its length exactly.

#include "Files.h"
#include "support/BuiltPlugin.h"

#include "FakePlatform.h"
#include "HostRecorder.h"
#include "PluginCopy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using hostkit::FakePlatform;
using hostkit::HostRecorder;

namespace {

const std::chrono::milliseconds kWait{30000};
const std::string kPrefix = "pellumo: ";
const std::string kSuffix = " state = 16\n";

// The title doubles as the test's name suffix, so each must be unique and hold no spaces or
// punctuation.
struct LineCase {
    const char* title;
    std::string portName;
};

// GoogleTest finds this by argument-dependent lookup and prints the title in place of a name up to
// thousands of characters long.
void PrintTo(const LineCase& c, std::ostream* out) {
    *out << c.title;
}

std::string Text(const std::string& portName) {
    return kPrefix + portName + kSuffix;
}

// A device name that makes the formatted change line this long.
std::string NameForLineLength(size_t length) {
    // The prefix takes 9 characters, the suffix 12 with its newline and the device path's start 4:
    // for 1021 that leaves 996 p's. A length below 25 would wrap around, as size_t is unsigned.
    return "\\\\.\\" + std::string(length - kPrefix.size() - kSuffix.size() - 4, 'p');
}

class ChangeLine : public ::testing::TestWithParam<LineCase> {
protected:
    // The fake's state is static, so it is cleared on both sides of a case, even one that a failed
    // ASSERT ends early.
    void SetUp() override { FakePlatform::Reset(); }
    void TearDown() override { FakePlatform::Reset(); }
    hostkit::TempFolder folder;
};

TEST_P(ChangeLine, ReachesTheHostCutAndEndedByOneNewline) {
    const std::string& portName = GetParam().portName;
    hostkit::PluginCopy plugin;
    ASSERT_EQ(plugin.Open(testsupport::BuiltPluginPath(), folder.path(), "Pellumo.dll"), "");
    FakePlatform::Install(plugin.module());
    ASSERT_TRUE(
        testsupport::WriteFileBytes(folder.path() + "\\Pellumo.cfg",
                                    "{ \"ComPort\" : " + hostkit::JsonString(portName) + " }"));
    HostRecorder host;
    host.Register(plugin.api());
    plugin.api().GetPhoneSettings(&host);

    FakePlatform::SetDeviceName(portName);
    // Tied to kSuffix, which expects this status to be logged as 16.
    FakePlatform::SetModemStatus(hostkit::kCts);
    FakePlatform::SetSleepMode(hostkit::SleepMode::Virtual);
    plugin.api().Connect();
    ASSERT_TRUE(FakePlatform::StepCycles(1, kWait));
    plugin.api().Disconnect();

    std::string text = Text(portName);
    // At 1021 the text's own newline is the last character kept and nothing is added. At 1022 the
    // cut drops it and one is put back; at 1023 the final 6 goes too, leaving "state = 1" and a
    // newline.
    std::string expected = text.substr(0, 1021);
    if (expected.back() != '\n')
        expected += '\n';
    std::vector<std::string> changeLines;
    for (const std::string& line : host.LogTexts())
        if (line.compare(0, kPrefix.size(), kPrefix) == 0)
            changeLines.push_back(line);
    ASSERT_EQ(changeLines.size(), 1u);
    EXPECT_EQ(changeLines[0], expected);
    EXPECT_LE(changeLines[0].size(), 1022u);
}

std::string NewlineAt1021st() {
    std::string name = NameForLineLength(1100);
    // Index 1011 of the name is index 1020 of the line, so the cut text already ends in a newline
    // and must not get a second.
    name[1020 - kPrefix.size()] = '\n';
    return name;
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, ChangeLine,
    ::testing::Values(LineCase{"Short", "\\\\.\\COM7"},
                      LineCase{"EndsInNewlineAt1021", NameForLineLength(1021)},
                      LineCase{"CutBeforeItsNewlineAt1022", NameForLineLength(1022)},
                      LineCase{"CutAt1023", NameForLineLength(1023)},
                      LineCase{"FarTooLong", NameForLineLength(4000)},
                      LineCase{"CutRightAfterAnInnerNewline", NewlineAt1021st()}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.title); });

} // namespace
