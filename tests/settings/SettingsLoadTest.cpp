// Loading the settings file, observed as a host observes it: the name the
// worker passes to its open call next, and the settings-loaded byte.

#include "SettingsBench.h"

#include <string>
#include <thread>
#include <vector>

using hostkit::FakePlatform;

namespace settingstest {
namespace {

const char kNoFile[] = "<no file>";
const char kFolder[] = "<a folder>";
// A name that is no device name is loaded, but the worker does not open it.
const char kNoOpen[] = "<no open>";

struct LoadCase {
    std::string name;
    std::string file; // the bytes on disk, kNoFile, or kFolder
    std::string port; // what the worker opens next
    uint8_t loaded;   // the settings-loaded byte afterwards
};

void PrintTo(const LoadCase& c, std::ostream* out) {
    *out << c.name;
}

std::string Repeat(const std::string& text, int count) {
    std::string result;
    for (int i = 0; i < count; ++i)
        result += text;
    return result;
}

// The reader's own limit is 1000 levels, the root counting as one.
std::string NestedArrays(int depth) {
    return Repeat("[", depth) + Repeat("]", depth);
}

std::string NestedObjects(int depth) {
    return Repeat("{\"a\":", depth - 1) + "{}" + Repeat("}", depth - 1);
}

// Valid JSON of exactly `size` bytes that names COM5 at its end.
std::string FileOfSize(size_t size) {
    const std::string head = "{\"Pad\": \"", tail = "\", \"ComPort\": \"COM5\"}";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// Many small members, then the name, as a file grown by hand or by a fault.
std::string ManyMembers(size_t size) {
    std::string text = "{";
    for (int i = 0; text.size() < size; ++i)
        text += "\"m" + std::to_string(i) + "\": 1, ";
    return text + "\"ComPort\": \"COM5\"}";
}

std::vector<LoadCase> LoadCases() {
    const std::string D = kDefaultPort;
    return {
        {"NoFile", kNoFile, D, 0},
        {"SettingsPathIsAFolder", kFolder, D, 0},
        {"EmptyFile", "", D, 0},
        {"EmptyObject", "{}", D, 1},
        {"NullRoot", "null", D, 1},
        {"String", "{\"ComPort\": \"COM5\"}", "COM5", 1},
        {"EmptyString", "{\"ComPort\": \"\"}", kNoOpen, 1},
        {"True", "{\"ComPort\": true}", "true", 1},
        {"False", "{\"ComPort\": false}", "false", 1},
        {"NullMember", "{\"ComPort\": null}", kNoOpen, 1},
        {"Number", "{\"ComPort\": 3}", D, 0},
        {"NumberOutOfRange", "{\"ComPort\": -1e999}", D, 0},
        {"Array", "{\"ComPort\": [\"COM5\"]}", D, 0},
        {"Object", "{\"ComPort\": {\"Name\": \"COM5\"}}", D, 0},
        {"RootArrayHoldingTheMember", "[{\"ComPort\": \"COM5\"}]", D, 0},
        {"RootString", "\"COM5\"", D, 0},
        {"RootNumber", "5", D, 0},
        {"RootTrue", "true", D, 0},
        {"MemberInLowerCase", "{\"comport\": \"COM5\"}", D, 1},
        {"MemberInUpperCase", "{\"COMPORT\": \"COM5\"}", D, 1},
        {"OtherMembersOnly", "{\"Port\": \"COM5\", \"Baud\": 9600}", D, 1},
        {"CommentsEverywhere",
         "// before the object\n/* and a block */ {\n"
         "  \"Other\": 1, // between members\n"
         "  /* before the name */ \"ComPort\": /* before the value */ \"COM7\" /* after it */\n"
         "} // after the object\n/* last */",
         "COM7", 1},
        {"CrLfLineEnds", "{\r\n   \"Other\" : 1,\r\n   \"ComPort\" : \"COM8\"\r\n}\r\n", "COM8", 1},
        {"LfLineEnds", "{\n   \"Other\" : 1,\n   \"ComPort\" : \"COM8\"\n}\n", "COM8", 1},
        {"EscapedBackslashes", "{\"ComPort\": \"\\\\\\\\.\\\\COM9\"}", "\\\\.\\COM9", 1},
        {"OtherEscapes", "{\"ComPort\": \"\\u0043OM3\\\"\"}", "COM3\"", 1},
        {"EscapedSlash", "{\"ComPort\": \"COM\\/3\"}", kNoOpen, 1},
        {"ByteOrderMark", "\xEF\xBB\xBF{\"ComPort\": \"COM4\"}", D, 0},
        {"TextAfterTheRoot", "{\"ComPort\": \"COM4\"} {\"ComPort\": \"COM5\"} ]] junk", "COM4", 1},
        {"LastOfDuplicateMembers", "{\"ComPort\": \"COM4\", \"ComPort\": \"COM5\"}", "COM5", 1},
        {"Unterminated", "{\"ComPort\": \"COM4\"", D, 0},
        {"StrayTextBeforeTheValue", "x{\"ComPort\": \"COM4\"}", D, 0},
        {"MissingComma", "{\"Other\": 1 \"ComPort\": \"COM4\"}", D, 0},
        // As deep as the reader goes: taken. One level more: a document
        // that does not parse.
        {"NestedToTheLimit",
         "{\"Deep\": " + NestedArrays(999) +
             ", \"ComPort\": \"COM6\", \"Deeper\": " + NestedObjects(999) + "}",
         "COM6", 1},
        {"ArraysPastTheLimit", "{\"ComPort\": \"COM6\", \"Deep\": " + NestedArrays(1000) + "}", D,
         0},
        {"ObjectsPastTheLimit", "{\"ComPort\": \"COM6\", \"Deep\": " + NestedObjects(1000) + "}", D,
         0},
        {"CommentPastTheLimit", Repeat("[", 1000) + "/* */" + Repeat("]", 1000), D, 0},
        {"UnclosedArraysAtTheLimit", Repeat("[", 1000), D, 0},
        {"UnclosedArraysPastTheLimit", Repeat("[", 1001) + "  ", D, 0},
        {"ObjectsFarPastTheLimit",
         "{\"ComPort\": \"COM6\", \"Deep\": " + NestedObjects(100000) + "}", D, 0},
        // No settings file is that large: one past 64 KiB is not read at all.
        {"SizeAtTheBound", FileOfSize(65536), "COM5", 1},
        {"OneBytePastTheBound", FileOfSize(65537), D, 0},
        {"ManyMembersThenTheName", ManyMembers(4 << 20), D, 0},
        {"NulBytes", std::string(4 << 20, '\0'), D, 0},
    };
}

class LoadTable : public SettingsTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadTable, NextOpenAndLoadedFlag) {
    const LoadCase& c = GetParam();
    if (c.file == kFolder) {
        ASSERT_TRUE(CreateDirectoryA(bench.cfgPath().c_str(), nullptr));
    } else if (c.file != kNoFile) {
        bench.WriteSettings(c.file);
    }

    bench.LoadSettings();
    EXPECT_EQ(bench.SettingsLoaded(), c.loaded);
    EXPECT_EQ(bench.NextOpenName(), c.port);
    // The load reads the file and leaves it as it was.
    if (c.file != kNoFile && c.file != kFolder) {
        EXPECT_EQ(bench.SettingsBytes(), c.file);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, LoadTable, ::testing::ValuesIn(LoadCases()),
                         [](const ::testing::TestParamInfo<LoadCase>& info) {
                             return info.param.name;
                         });

// The flag, once set, stays set; a later load that takes nothing leaves the
// name from the one before. Nothing is cached: each load reads the file anew.
TEST_F(SettingsTest, EachLoadReadsTheFileAgain) {
    bench.WriteSettings("{\"ComPort\": \"COM5\"}");
    bench.LoadSettings();
    bench.WriteSettings("{\"ComPort\": 7}");
    bench.LoadSettings();
    EXPECT_EQ(bench.SettingsLoaded(), 1);
    EXPECT_EQ(bench.NextOpenName(), "COM5");

    DeleteFileA(bench.cfgPath().c_str());
    bench.LoadSettings();
    EXPECT_EQ(bench.NextOpenName(), "COM5");

    bench.WriteSettings("{\"ComPort\": \"COM6\"}");
    bench.LoadSettings();
    EXPECT_EQ(bench.NextOpenName(), "COM6");
}

// A null record breaks the host's contract; where that does not stop the
// process (a release build has no assertions), the load goes on as usual.
TEST_F(SettingsTest, LoadWithANullRecordStillLoads) {
    bench.WriteSettings("{\"ComPort\": \"COM5\"}");
    bench.LoadSettings(nullptr);
    EXPECT_EQ(bench.SettingsLoaded(), 1);
    EXPECT_EQ(bench.NextOpenName(), "COM5");
}

// A running worker keeps the port it has open; the loaded name shows in its
// next change line at once and is opened at its next open: after a failed
// command closed the port, or after a reconnect.
TEST_F(SettingsTest, RunningWorkerOpensTheLoadedNameAtItsNextOpen) {
    FakePlatform::SetDeviceName("\\\\.\\COM5");
    bench.WriteSettings("{\"ComPort\": \"\\\\\\\\.\\\\COM5\"}");
    bench.LoadSettings();
    ASSERT_EQ(bench.api().Connect(), 0);
    ASSERT_TRUE(FakePlatform::StepCycles(1, kWait));
    ASSERT_TRUE(FakePlatform::PortOpen());

    FakePlatform::SetDeviceName("\\\\.\\COM6");
    bench.WriteSettings("{\"ComPort\": \"\\\\\\\\.\\\\COM6\"}");
    bench.LoadSettings();
    FakePlatform::SetModemStatus(hostkit::kCts);
    ASSERT_TRUE(FakePlatform::StepCycles(2, kWait));
    EXPECT_EQ(FakePlatform::OpenNames(), std::vector<std::string>{"\\\\.\\COM5"});
    EXPECT_TRUE(bench.host().WaitForLogText("pellumo: \\\\.\\COM6 state = 16\n", kWait));

    FakePlatform::FailNextEscapes(1);
    EXPECT_EQ(bench.api().SendMessageText("SET DTR 1"), -2);
    EXPECT_FALSE(FakePlatform::PortOpen());
    ASSERT_TRUE(FakePlatform::StepCycles(1, kWait));
    EXPECT_EQ(FakePlatform::OpenNames(), (std::vector<std::string>{"\\\\.\\COM5", "\\\\.\\COM6"}));
    EXPECT_TRUE(FakePlatform::PortOpen());
    EXPECT_EQ(bench.api().Disconnect(), 0);

    bench.WriteSettings("{\"ComPort\": \"COM7\"}");
    bench.LoadSettings();
    EXPECT_EQ(bench.NextOpenName(), "COM7");
    EXPECT_EQ(FakePlatform::Violations().total(), 0) << FakePlatform::Violations().firstOverlap;
}

// The worker holds the port lock for its whole cycle, host callbacks
// included. A load that arrives meanwhile waits for the cycle to end before
// it changes the name and the flag, so the worker never sees a name change
// in the middle of its cycle.
TEST_F(SettingsTest, LoadWaitsForTheWorkersCycle) {
    bench.WriteSettings("{\"ComPort\": \"COM5\"}");
    bool hooked = false;
    uint8_t loadedDuringCycle = 0xFF;
    std::thread loader;
    bench.host().OnSetVariable([&](const char*, const char*) {
        if (hooked)
            return;
        hooked = true;
        loader = std::thread([&] { bench.api().GetPhoneSettings(bench.record()); });
        // Long enough for an unguarded load to finish many times over.
        for (int i = 0; i < 30 && bench.SettingsLoaded() == 0; ++i)
            Sleep(10);
        loadedDuringCycle = bench.SettingsLoaded();
    });
    ASSERT_EQ(bench.api().Connect(), 0);
    bool stepped = FakePlatform::StepCycles(1, kWait);
    if (loader.joinable())
        loader.join();
    bench.host().OnSetVariable(nullptr);
    ASSERT_TRUE(stepped);
    ASSERT_TRUE(hooked);
    EXPECT_EQ(loadedDuringCycle, 0);
    EXPECT_EQ(bench.SettingsLoaded(), 1);
    EXPECT_EQ(bench.api().Disconnect(), 0);
    EXPECT_EQ(bench.NextOpenName(), "COM5");
}

} // namespace
} // namespace settingstest
