// Bad input at the host boundary: command texts that are null, empty,
// megabytes long or full of control bytes and bytes above 127, and settings
// files that are binary, cut short at every byte, nested a hundred thousand
// deep, tens of megabytes long or full of broken escapes. Each must leave the
// process running, throw nothing out of an export and change nothing it
// should not.
//
// Command texts lie read-only against an inaccessible page, so a write into
// the text or a read past its end faults at once.

#include "ReliabilityHost.h"

#include "support/CommandModel.h"
#include "support/GuardedText.h"

#include <cstdio>
#include <vector>

using hostkit::FakePlatform;

namespace reliability {

namespace {

using BadInput = ReliabilityHost;

void Report(const char* family, size_t count) {
    printf("[ inputs   ] %s: %zu\n", family, count);
    ::testing::Test::RecordProperty(family, static_cast<int>(count));
}

// ---- command texts

struct TextCase {
    const char* name;
    std::string text;
    bool verb;      // begins with "SET ": -1 and a log line while the port is closed
    DWORD function; // the line change made while the port is open, or 0
};

void PrintTo(const TextCase& c, std::ostream* out) {
    *out << c.name;
}

const size_t kMegabytes = 4 << 20;

std::vector<TextCase> TextCases() {
    return {
        {"Empty", "", false, 0},
        {"VerbAlone", "SET", false, 0},
        {"VerbAndSpace", "SET ", true, 0},
        {"VerbAndLine", "SET RTS ", true, CLRRTS},
        {"MegabytesOfDigits", "SET RTS " + std::string(kMegabytes, '9'), true, SETRTS},
        {"MegabytesOfZerosThenOne", "SET DTR " + std::string(kMegabytes, '0') + "1", true, SETDTR},
        {"MegabytesOfZeros", "SET DTR " + std::string(kMegabytes, '0'), true, CLRDTR},
        {"MegabytesOfSpaceBeforeTheValue", "SET RTS " + std::string(kMegabytes, ' ') + "1", true,
         SETRTS},
        {"MegabytesAfterTheVerb", "SET " + std::string(kMegabytes, 'R'), true, 0},
        {"MegabytesOfNothing", std::string(kMegabytes, 'A'), false, 0},
        {"TabForTheVerbsSpace", "SET\tRTS 1", false, 0},
        {"TabForTheLinesSpace", "SET RTS\t1", true, 0},
        {"ControlWhiteSpaceBeforeTheValue", "SET DTR \t\n\v\f\r1", true, SETDTR},
        {"BellAndEscapeBeforeTheValue",
         "SET DTR \a\x1b"
         "1",
         true, CLRDTR},
        {"CarriageReturnInTheLine", "SET RT\rS 1", true, 0},
        {"DeleteAfterTheVerb", "SET \x7fRTS 1", true, 0},
        {"CtrlZAfterTheValue", "SET RTS 1\x1a", true, SETRTS},
        {"AccentedVerb", "S\xc9T RTS 1", false, 0},
        {"HighByteCaseOfTheVerb",
         "\xd3"
         "ET RTS 1",
         false, 0},
        {"NoBreakSpaceBeforeTheValue",
         "SET RTS \xa0"
         "1",
         true, CLRRTS},
        {"SuperscriptOneAsTheValue", "SET DTR \xb9", true, CLRDTR},
        {"Utf8AfterTheValue", "SET DTR 1\xe2\x82\xac", true, SETDTR},
        {"AllHighBytes", std::string("SET RTS ") + "\x80\x81\xfe\xff", true, CLRRTS},
    };
}

class BadCommandText : public BadInput, public ::testing::WithParamInterface<TextCase> {};

TEST_P(BadCommandText, AnsweredByTheGrammarAndNothingElseChanges) {
    const TextCase& c = GetParam();
    soak::Expected model = soak::Expect(c.text.c_str());
    ASSERT_EQ(model.verb, c.verb) << "the soak's command model disagrees with this row";
    ASSERT_EQ(model.function, c.function) << "the soak's command model disagrees with this row";
    soak::GuardedText guard(c.text.size());
    ASSERT_TRUE(guard.ok());

    // Port closed: no worker has started.
    host.Clear();
    EXPECT_EQ(api().SendMessageText(guard.Place(c.text, true)), c.verb ? -1 : -2);
    EXPECT_EQ(host.LogTexts(), c.verb ? std::vector<std::string>{"Pellumo: COM is not opened\n"}
                                      : std::vector<std::string>{});

    // Port open, held by a worker that waits on the virtual clock.
    FakePlatform::SetSleepMode(hostkit::SleepMode::Virtual);
    ASSERT_EQ(api().Connect(), 0);
    ASSERT_TRUE(FakePlatform::StepCycles(1, kWait));
    ASSERT_TRUE(FakePlatform::PortOpen());
    host.Clear();
    EXPECT_EQ(api().SendMessageText(guard.Place(c.text, true)), -2);
    EXPECT_EQ(host.LogCount(), 0u);
    EXPECT_EQ(FakePlatform::EscapeCodes(),
              c.function ? std::vector<DWORD>{c.function} : std::vector<DWORD>{});
    EXPECT_TRUE(FakePlatform::PortOpen());
    EXPECT_EQ(FakePlatform::OpenCount(), 1);
    EXPECT_TRUE(guard.Holds(c.text));
}

INSTANTIATE_TEST_SUITE_P(Texts, BadCommandText, ::testing::ValuesIn(TextCases()),
                         [](const ::testing::TestParamInfo<TextCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(BadInput, NullCommandTextIsNoCommand) {
    EXPECT_EQ(api().SendMessageText(nullptr), -2);
    FakePlatform::SetSleepMode(hostkit::SleepMode::Virtual);
    ASSERT_EQ(api().Connect(), 0);
    ASSERT_TRUE(FakePlatform::StepCycles(1, kWait));
    host.Clear();
    EXPECT_EQ(api().SendMessageText(nullptr), -2);
    EXPECT_EQ(host.LogCount(), 0u);
    EXPECT_TRUE(FakePlatform::EscapeCodes().empty());
    EXPECT_TRUE(FakePlatform::PortOpen());
}

// ---- settings files

// A file as the plug-in's own save writes it, with a comment before it.
const std::string kValidFile =
    "// the port\r\n{\r\n   \"ComPort\" : \"\\\\\\\\.\\\\COM5\"\r\n}\r\n";
const char kValidPort[] = "\\\\.\\COM5";

struct Outcome {
    std::string port; // the name opened next
    uint8_t loaded;
};

class BadSettings : public BadInput {
protected:
    Outcome LoadFile(const std::string& bytes) {
        EXPECT_TRUE(testsupport::WriteFileBytes(cfgPath(), bytes));
        EXPECT_EQ(api().GetPhoneSettings(record), 0);
        return {NextOpenName(), SettingsLoaded()};
    }

    void ExpectUnchanged(const std::string& bytes, const std::string& what) {
        Outcome o = LoadFile(bytes);
        EXPECT_EQ(o.port, kDefaultPort) << what;
        EXPECT_EQ(o.loaded, 0) << what;
    }
};

TEST_F(BadSettings, EveryCutOfAValidFile) {
    // Every proper prefix up to the closing brace lacks part of the object;
    // from the brace on, the whole object is there.
    size_t brace = kValidFile.find('}');
    size_t tried = 0;
    for (size_t cut = 0; cut <= brace; ++cut, ++tried)
        ExpectUnchanged(kValidFile.substr(0, cut), "cut at byte " + std::to_string(cut));
    for (size_t cut = brace + 1; cut <= kValidFile.size(); ++cut, ++tried) {
        Outcome o = LoadFile(kValidFile.substr(0, cut));
        EXPECT_EQ(o.port, kValidPort) << "cut at byte " << cut;
        EXPECT_EQ(o.loaded, 1) << "cut at byte " << cut;
    }
    Report("truncated at every byte offset", tried);
}

TEST_F(BadSettings, BinaryFiles) {
    soak::Random random(7);
    const size_t kFiles = 48;
    for (size_t i = 0; i < kFiles; ++i) {
        std::string bytes(1 + random.Below(i % 4 ? 512 : 65536), '\0');
        for (char& b : bytes)
            b = static_cast<char>(random.Next());
        // Never a JSON value's first character, so never a document.
        bytes[0] = static_cast<char>(1 + random.Below(8));
        ExpectUnchanged(bytes, "binary file " + std::to_string(i));
    }
    // Behind a whole object, binary bytes are text after the root, which the
    // reader accepts; a text-mode read ends at the first Ctrl-Z.
    Outcome o = LoadFile(kValidFile + std::string("\0\x1a\xff\xfe\x01", 5) + "]]}}");
    EXPECT_EQ(o.port, kValidPort);
    Report("binary", kFiles + 1);
}

std::string Repeat(const std::string& text, size_t count) {
    std::string result;
    result.reserve(text.size() * count);
    for (size_t i = 0; i < count; ++i)
        result += text;
    return result;
}

// Seven times the reader's limit, which a file within the size bound can
// still hold.
TEST_F(BadSettings, NestedFarPastTheReadersLimit) {
    const size_t kDeep = 7000;
    const std::string member = "\"ComPort\": \"COM7\"";
    const std::vector<std::string> refused = {
        Repeat("[", kDeep) + Repeat("]", kDeep),
        Repeat("[", kDeep),
        Repeat("{\"a\":", kDeep),
        Repeat("[{\"a\":", kDeep / 2) + "1" + Repeat("}]", kDeep / 2),
        "{" + member + ", \"deep\": " + Repeat("[", kDeep) + Repeat("]", kDeep) + "}",
        "{" + member + ", \"deep\": " + Repeat("[ /* */ ", kDeep) + "}",
        Repeat("[\"]\",", kDeep) + Repeat("]", kDeep),
    };
    for (size_t i = 0; i < refused.size(); ++i)
        ExpectUnchanged(refused[i], "nested case " + std::to_string(i));

    // Brackets inside a string or a comment nest nothing.
    std::string inString = Repeat("[", kDeep) + "\\\"" + Repeat("{", kDeep);
    Outcome o = LoadFile("{\"ComPort\": \"" + inString + "\"}");
    EXPECT_EQ(o.port, Repeat("[", kDeep) + "\"" + Repeat("{", kDeep));
    o = LoadFile("/* " + Repeat("[{", kDeep) + " */ {" + member + "} // " + Repeat("[", kDeep));
    EXPECT_EQ(o.port, "COM7");
    Report("nested 7000 deep", refused.size() + 2);
}

// No settings file is that large: past 64 KiB nothing is read, whatever the
// file holds, so that no load needs memory in proportion to it.
TEST_F(BadSettings, TensOfMegabytes) {
    const size_t kSize = 24 << 20;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"megabytes of garbage", std::string(kSize, 'x')},
        {"megabytes of NUL bytes", std::string(kSize, '\0')},
        {"an unterminated huge string", "{\"ComPort\": \"" + std::string(kSize, 'x')},
        {"white space, then the object", std::string(kSize, ' ') + "{\"ComPort\": \"COM8\"}"},
        {"a huge member beside the name",
         "{\"Pad\": \"" + std::string(kSize, 'p') + "\", \"ComPort\": \"COM9\"}"},
        {"the name huge", "{\"ComPort\": \"" + std::string(kSize, 'n') + "\"}"},
        {"nested 100000 deep", Repeat("[", 100000) + Repeat("]", 100000)},
    };
    for (const auto& file : files)
        ExpectUnchanged(file.second, file.first);

    // The longest name a file can hold: the change line is cut at the log's
    // limit; the save writes it whole.
    const std::string head = "{\"ComPort\": \"", tail = "\"}";
    std::string longest(64 * 1024 - head.size() - tail.size(), 'n');
    Outcome o = LoadFile(head + longest + tail);
    EXPECT_EQ(o.port, longest);
    Save();
    EXPECT_EQ(testsupport::ReadFileBytes(cfgPath()),
              "{\r\n   \"ComPort\" : \"" + longest + "\"\r\n}\r\n");
    Report("tens of megabytes", files.size() + 1);
}

struct EscapeCase {
    const char* value; // between the quotes
    bool taken;
    const char* port; // as the worker opens it (up to a NUL)
};

TEST_F(BadSettings, BrokenAndOddEscapes) {
    const EscapeCase cases[] = {
        {"COM\\q", false, ""},
        {"COM\\x41", false, ""},
        {"COM\\u12", false, ""},
        {"COM\\u12G4", false, ""},
        {"COM\\ud800", false, ""},
        {"COM\\ud800xxxxxx", false, ""},
        {"COM\\", false, ""},
        {"COM\\\\\\", false, ""},
        {"\\'COM\\'", false, ""},
        {"COM\\U0041", false, ""},
        // What the reader accepts, the plug-in takes as the reader decodes it.
        {"COM\\udc00", true, "COM\xed\xb0\x80"},
        {"COM\\ud800\\u0041", true, "COM\xf0\x90\x81\x81"},
        {"A\\u0000B", true, "A"},
        {"COM\\u00e9", true, "COM\xc3\xa9"},
        {"C\tO\x01M", true, "C\tO\x01M"},
    };
    size_t tried = 0;
    for (const EscapeCase& c : cases) {
        if (c.taken)
            continue;
        ExpectUnchanged(std::string("{\"ComPort\": \"") + c.value + "\"}", c.value);
        ++tried;
    }
    for (const EscapeCase& c : cases) {
        if (!c.taken)
            continue;
        Outcome o = LoadFile(std::string("{\"ComPort\": \"") + c.value + "\"}");
        EXPECT_EQ(o.port, c.port) << c.value;
        EXPECT_EQ(o.loaded, 1) << c.value;
        ++tried;
    }
    Report("invalid and odd escapes", tried);
}

} // namespace
} // namespace reliability
