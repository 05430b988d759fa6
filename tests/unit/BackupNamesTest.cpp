// The backup names as they are built and as they are read back: a name is a
// backup exactly when BackupName builds it, and gives its number back.

#include "rules/BackupNames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NameCase {
    const wchar_t* name;
    int number; // -1: no backup of Pellumo.cfg
};

const NameCase kNames[] = {
    {L"Pellumo.cfg.bak", 0},
    {L"Pellumo.cfg.1.bak", 1},
    {L"Pellumo.cfg.10.bak", 10},
    {L"Pellumo.cfg.999.bak", 999},
    // Windows compares file names without regard to case.
    {L"PELLUMO.CFG.BAK", 0},
    {L"pellumo.cfg.7.Bak", 7},
    // Numbers BackupName never writes.
    {L"Pellumo.cfg.0.bak", -1},
    {L"Pellumo.cfg.04.bak", -1},
    {L"Pellumo.cfg.1000.bak", -1},
    {L"Pellumo.cfg.-1.bak", -1},
    {L"Pellumo.cfg.+1.bak", -1},
    {L"Pellumo.cfg. 1.bak", -1},
    {L"Pellumo.cfg.1 .bak", -1},
    {L"Pellumo.cfg..bak", -1},
    {L"Pellumo.cfg.old.bak", -1},
    {L"Pellumo.cfg.1.2.bak", -1},
    {L"Pellumo.cfg1.bak", -1},
    // Other files.
    {L"Pellumo.cfg", -1},
    {L"Pellumo.cfg.bak.txt", -1},
    {L"Pellumo.cfg.1.bak~", -1},
    {L"Other.cfg.1.bak", -1},
    {L"Pellumo.cf.bak", -1},
    {L".bak", -1},
    {L"", -1},
};

void PrintTo(const NameCase& c, std::ostream* out) {
    *out << ::testing::PrintToString(std::wstring(c.name));
}

class BackupNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(BackupNames, NumberOfAName) {
    const NameCase& c = GetParam();
    EXPECT_EQ(BackupNumber(L"Pellumo.cfg", c.name), c.number);
}

INSTANTIATE_TEST_SUITE_P(Names, BackupNames, ::testing::ValuesIn(kNames));

// Every name built is read back as its own number, beside a folder in any
// script.
TEST(BackupNamesBuilt, EveryNumberReadsBack) {
    const std::wstring folder = L"C:\\Телефон\\";
    for (const wchar_t* base : {L"Pellumo.cfg", L"Телефон.cfg"})
        for (int number = 0; number < kBackupNames; ++number) {
            std::wstring built = BackupName(folder + base, number);
            ASSERT_EQ(built.compare(0, folder.size(), folder), 0);
            ASSERT_EQ(BackupNumber(base, built.substr(folder.size())), number) << number;
        }
}

} // namespace
