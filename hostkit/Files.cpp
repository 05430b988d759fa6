#include "Files.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

namespace hostkit {

bool ReadFileBytes(const std::string& path, std::string& bytes) {
    bytes.clear();
    FILE* file = _wfopen(Wide(path).c_str(), L"rb");
    if (!file)
        return false;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.append(chunk, got);
    // fread returns 0 both at the end and on an error, so ferror must tell them apart before the
    // file is closed.
    bool complete = !ferror(file);
    fclose(file);
    return complete;
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
    FILE* file = _wfopen(Wide(path).c_str(), L"wb");
    if (!file)
        return false;
    bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands first so that the file is closed even after a short write. It also flushes the
    // buffer, so a late write failure shows up here.
    return fclose(file) == 0 && written;
}

bool FileExists(const std::string& path) {
    return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(Wide(folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    // FindFirstFileW has already delivered an entry, so the body runs before the next one is
    // fetched.
    do {
        std::string name = Utf8(found.cFileName);
        if (name != "." && name != "..")
            names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

std::string JsonString(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        switch (c) {
        case '\\':
            quoted += "\\\\";
            break;
        case '"':
            quoted += "\\\"";
            break;
        case '\n':
            quoted += "\\n";
            break;
        case '\r':
            quoted += "\\r";
            break;
        case '\t':
            quoted += "\\t";
            break;
        default:
            quoted += c;
        }
    }
    return quoted + "\"";
}

} // namespace hostkit
