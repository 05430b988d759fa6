// Bad settings files that a table of rows cannot hold: a valid file cut
// short at every byte, and binary files. Each must leave the process running,
// throw nothing out of an export and change nothing it should not. The
// command texts and the single bad files are rows of the command and settings
// tables (tests/support), which the serial and settings tests run.

#include "ReliabilityHost.h"

#include "CommandModel.h"

#include <cstdio>
#include <string>

namespace reliability {

namespace {

void Report(const char* family, size_t count) {
    printf("[ inputs   ] %s: %zu\n", family, count);
    ::testing::Test::RecordProperty(family, static_cast<int>(count));
}

// A file as the plug-in's own save writes it, with a comment before it.
const std::string kValidFile =
    "// the port\r\n{\r\n   \"ComPort\" : \"\\\\\\\\.\\\\COM5\"\r\n}\r\n";
const char kValidPort[] = "\\\\.\\COM5";

struct Outcome {
    std::string port; // the name opened next
    uint8_t loaded;
};

class BadSettings : public ReliabilityHost {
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
    hostkit::Random random(7);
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

// The longest name a load takes is the longest that a save writes within
// the 64 KiB bound: the change line is cut at the log's limit; the save
// writes the name whole, in exactly 64 KiB. One byte more, in a file that is
// itself well within the bound, is refused at the load.
TEST_F(BadSettings, TheLongestNameIsSavedWhole) {
    const std::string head = "{\"ComPort\": \"\\\\\\\\.\\\\", tail = "\"}";
    const std::string savedHead = "{\r\n   \"ComPort\" : \"\\\\\\\\.\\\\",
                      savedTail = "\"\r\n}\r\n";
    std::string longest(64 * 1024 - savedHead.size() - savedTail.size(), 'n');
    std::string tooLong = head + longest + "n" + tail;
    ASSERT_LT(tooLong.size(), 64u * 1024);
    ExpectUnchanged(tooLong, "a name whose save would pass the bound");
    Outcome o = LoadFile(head + longest + tail);
    EXPECT_TRUE(o.port == "\\\\.\\" + longest) << o.port.size() << " bytes opened";
    EXPECT_EQ(o.loaded, 1);
    Save();
    std::string saved = testsupport::ReadFileBytes(cfgPath());
    EXPECT_EQ(saved.size(), 64u * 1024);
    EXPECT_TRUE(saved == savedHead + longest + savedTail);
}

} // namespace
} // namespace reliability
