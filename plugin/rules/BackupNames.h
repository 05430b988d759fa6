// The names under which a settings file that is replaced is kept. Header-only:
// the tools keep and find backups under the same names.
#pragma once

#include <string>

// Backups are numbered: NAME.bak, NAME.1.bak ... NAME.999.bak.
const int kBackupNames = 1000;

inline std::wstring BackupName(const std::wstring& path, int number) {
    if (number == 0)
        return path + L".bak";
    return path + L"." + std::to_wstring(number) + L".bak";
}
