// The names under which a settings file that is replaced is kept, built and
// read back here only. Header-only: the tools find backups under the same
// names, and keep them through the plug-in's own save (ReplaceKeepingOldFile).
//
// The one backup policy, for the plug-in and the tools alike: a save first
// moves the file that is there, whole and unread, to the first backup name
// that nothing has (a file, folder or link of that name is passed over and
// never opened), then puts its own file in place, and only then compares: a
// backup that holds exactly what was written is removed again. Every other
// version stays, even one that repeats an earlier backup. With no name left
// a save over a file that differs writes nothing and says so.
#pragma once

#include <windows.h>

#include <string>

// Backups are numbered: NAME.bak, NAME.1.bak ... NAME.999.bak.
const int kBackupNames = 1000;

// The log line of a save that wrote nothing because every name is taken
// (with the module's name and kBackupNames).
const char kNoBackupNameLog[] = "%s: Settings not saved, because all %d backup names are taken.\n";

inline std::wstring BackupName(const std::wstring& path, int number) {
    if (number == 0)
        return path + L".bak";
    return path + L"." + std::to_wstring(number) + L".bak";
}

// The number of the backup `name` (a file name, no folder) for the settings
// file named `base` (0 for NAME.bak, 2 for NAME.2.bak), or -1 for any name
// BackupName does not build. Letters compare as Windows compares file names.
inline int BackupNumber(const std::wstring& base, const std::wstring& name) {
    const std::wstring suffix = L".bak";
    auto same = [](const std::wstring& a, const std::wstring& b) {
        return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                    static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
    };
    if (name.size() < base.size() + suffix.size() || !same(name.substr(0, base.size()), base) ||
        !same(name.substr(name.size() - suffix.size()), suffix))
        return -1;
    std::wstring middle = name.substr(base.size(), name.size() - base.size() - suffix.size());
    if (middle.empty())
        return 0;
    // ".1" to ".999": no leading zero, nothing but digits.
    if (middle.size() < 2 || middle.size() > 4 || middle[0] != L'.' || middle[1] == L'0' ||
        middle.find_first_not_of(L"0123456789", 1) != std::wstring::npos)
        return -1;
    int number = 0;
    for (size_t i = 1; i < middle.size(); ++i)
        number = number * 10 + (middle[i] - L'0');
    return number;
}
