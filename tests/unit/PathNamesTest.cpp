// The two path functions against the cases that decide where the settings
// file lies and what the plug-in calls itself.

#include "module/PathNames.h"

#include <gtest/gtest.h>

namespace {

// Each row pairs a module path with the bare name and the settings path expected from it, and one
// parameterised test runs both path functions over the rows. Separate tests cover an extension
// given without its dot and the long form of wide paths.
struct PathCase {
    const char* path;
    const char* name;
    const char* config;
};

// Only a backslash separates folders here. Without one the name is empty, and the last dot
// anywhere in the path is where the extension starts, so "C:/dir.old/name" gives "C:/dir.cfg".
// With one, a dot counts only behind the last backslash; if there is none, the settings path is
// empty.
const PathCase kCases[] = {
    {"C:\\dir\\name.dll", "name", "C:\\dir\\name.cfg"},
    {"C:\\dir\\name", "name", ""},
    {"C:\\dir.old\\name", "name", ""},
    {"C:\\dir.old\\name.dll", "name", "C:\\dir.old\\name.cfg"},
    {"C:\\dir\\name.tar.gz", "name.tar", "C:\\dir\\name.tar.cfg"},
    {"C:\\dir\\name.", "name", "C:\\dir\\name.cfg"},
    {"C:\\dir\\.dll", "", "C:\\dir\\.cfg"},
    {"C:\\dir\\", "", ""},
    {"C:\\dir.old\\", "", ""},
    {"name.dll", "", "name.cfg"},
    {"name", "", ""},
    {"C:/dir/name.dll", "", "C:/dir/name.cfg"},
    {"C:/dir.old/name", "", "C:/dir.cfg"},
    {"", "", ""},
};

class PathNames : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathNames, NameAndSettingsPath) {
    const PathCase& c = GetParam();
    EXPECT_EQ(ExtractFileNameWithoutExtension(c.path), c.name) << c.path;
    EXPECT_EQ(ChangeFileExtension(c.path, ".cfg"), c.config) << c.path;
}

INSTANTIATE_TEST_SUITE_P(Table, PathNames, ::testing::ValuesIn(kCases));

TEST(PathNamesExtension, JoinedUnchangedWithoutDot) {
    EXPECT_EQ(ChangeFileExtension("C:\\dir\\name.dll", "cfg"), "C:\\dir\\namecfg");
}

// The form the wide file calls take: only a full path of 260 characters or
// more changes.
TEST(PathNamesLongPathForm, PrefixedOnlyPastTheClassicLimit) {
    // Long enough to take every path built on it past the limit, so the relative and the already
    // prefixed one stay unchanged for their form, not their length. At the limit itself, "C:\"
    // plus 256 letters is 259 characters and stays, while 257 letters make 260 and gain the
    // prefix.
    const std::wstring tail(300, L'd');
    struct {
        std::wstring path, form;
    } cases[] = {
        {L"C:\\dir\\Pellumo.cfg", L"C:\\dir\\Pellumo.cfg"},
        {L"C:\\" + std::wstring(256, L'd'), L"C:\\" + std::wstring(256, L'd')},
        {L"C:\\" + std::wstring(257, L'd'), L"\\\\?\\C:\\" + std::wstring(257, L'd')},
        {L"C:\\" + tail, L"\\\\?\\C:\\" + tail},
        {L"\\\\server\\share\\" + tail, L"\\\\?\\UNC\\server\\share\\" + tail},
        {L"\\\\?\\C:\\" + tail, L"\\\\?\\C:\\" + tail},
        {L"\\\\.\\COM3", L"\\\\.\\COM3"},
        {L"dir\\" + tail, L"dir\\" + tail},
        {L"", L""},
    };
    // The message gives the length, which tells the boundary rows apart.
    for (const auto& c : cases)
        EXPECT_EQ(LongPathForm(c.path), c.form) << c.path.size();
}

} // namespace
