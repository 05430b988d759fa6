#include "settings/SettingsFile.h"

#include "module/PathNames.h"
#include "rules/BackupNames.h"
#include "rules/SettingsBound.h"

#include <windows.h>

#include <json/reader.h>
#include <json/value.h>

#include <io.h>

#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const char kMember[] = "ComPort";

// Loads and saves of this process take turns at the file: a save cannot
// replace a file that a load holds open.
SRWLOCK fileLock = SRWLOCK_INIT;

class FileTurn {
public:
    FileTurn() { AcquireSRWLockExclusive(&fileLock); }
    ~FileTurn() { ReleaseSRWLockExclusive(&fileLock); }
    FileTurn(const FileTurn&) = delete;
    FileTurn& operator=(const FileTurn&) = delete;
};

enum class ReadResult { Read, CannotRead, NotAFile, TooLarge };

// Only a file on a disk is read: a read of a pipe, or of a link to a
// terminal, would wait for data that may never come, with the host's thread
// waiting on it. The open itself does not wait.
bool IsDiskFile(FILE* file) {
    return GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))) == FILE_TYPE_DISK;
}

class Document {
public:
    Document() = default;
    ~Document() { free(text); }
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // Reads the whole file in text mode, unless it is larger than a
    // settings file can be. Plain malloc rather than a growing string: a
    // failed allocation is a failed read, not an exception.
    ReadResult Read(const std::wstring& path) {
        FileTurn turn;
        FILE* file = _wfopen(LongPathForm(path).c_str(), L"r");
        if (!file)
            return ReadResult::CannotRead;
        ReadResult result = ReadResult::NotAFile;
        if (IsDiskFile(file))
            result = _filelengthi64(_fileno(file)) > static_cast<long long>(kSettingsFileLimit)
                         ? ReadResult::TooLarge
                         : ReadAll(file);
        fclose(file);
        return result;
    }

    const char* begin() const { return text; }
    const char* end() const { return text + length; }

private:
    // Bounded again while reading: the file may grow after its size was
    // taken. One byte past the limit tells a larger file.
    ReadResult ReadAll(FILE* file) {
        const size_t kRoom = kSettingsFileLimit + 1;
        size_t capacity = 0;
        for (;;) {
            if (length == capacity) {
                if (capacity == kRoom)
                    return ReadResult::TooLarge;
                size_t grown = capacity ? capacity * 2 : 4096;
                if (grown > kRoom)
                    grown = kRoom;
                char* larger = static_cast<char*>(realloc(text, grown));
                if (!larger)
                    return ReadResult::CannotRead;
                text = larger;
                capacity = grown;
            }
            size_t got = fread(text + length, 1, capacity - length, file);
            length += got;
            if (got == 0)
                return ferror(file) ? ReadResult::CannotRead : ReadResult::Read;
        }
    }

    char* text = nullptr;
    size_t length = 0;
};

bool IsReaderSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Skips a comment starting at p (which holds '/'); returns where scanning
// goes on. An unknown '/' is left for the reader to reject.
const char* SkipComment(const char* p, const char* end) {
    if (p + 1 >= end)
        return p + 1;
    if (p[1] == '*') {
        for (p += 2; p + 1 < end; ++p)
            if (p[0] == '*' && p[1] == '/')
                return p + 2;
        return end;
    }
    if (p[1] == '/') {
        for (p += 2; p < end; ++p)
            if (*p == '\n' || *p == '\r')
                return p + 1;
        return end;
    }
    return p + 1;
}

const char* SkipString(const char* p, const char* end) {
    for (++p; p < end; ++p) {
        if (*p == '\\')
            ++p;
        else if (*p == '"')
            return p + 1;
    }
    return end;
}

// True when the document nests arrays and objects more than
// kSettingsDepthLimit levels deep (the root counting as one) within the root
// value, which the reader reads alone: such a document is not read, whatever
// the innermost level holds. Mirrors how the reader tokenises (strings, both
// comment styles), so that every bracket it would take as a level is
// counted; counting on past a place where the reader stops only refuses
// more.
bool NestsTooDeep(const char* p, const char* end) {
    size_t depth = 0;
    while (p < end) {
        char c = *p;
        if (IsReaderSpace(c)) {
            ++p;
        } else if (c == '/') {
            p = SkipComment(p, end);
        } else if (c == '[' || c == '{') {
            if (depth == kSettingsDepthLimit)
                return true;
            ++depth;
            ++p;
        } else if (depth == 0) {
            return false; // a scalar root, or a stray bracket the reader refuses
        } else if (c == ']' || c == '}') {
            if (--depth == 0)
                return false; // the root value is complete
            ++p;
        } else if (c == '"') {
            p = SkipString(p, end);
        } else {
            ++p;
        }
    }
    return false;
}

} // namespace

namespace {

const char* KindOf(const Json::Value& value) {
    switch (value.type()) {
    case Json::nullValue:
        return "null";
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
        return "a number";
    case Json::stringValue:
        return "a string";
    case Json::booleanValue:
        return value.asBool() ? "true" : "false";
    case Json::arrayValue:
        return "an array";
    case Json::objectValue:
        return "an object";
    }
    return "";
}

// Where the reader stopped, as a user counts lines and columns.
// Line and column (from 1) of `at`, and the text from there to the first of
// `lineEnds`.
void LocatePlace(const Document& document, const char* at, const char* lineEnds, size_t& line,
                 size_t& column, std::string& text) {
    line = 1;
    const char* lineStart = document.begin();
    for (const char* p = document.begin(); p < at; ++p)
        if (*p == '\n') {
            ++line;
            lineStart = p + 1;
        }
    column = static_cast<size_t>(at - lineStart) + 1;
    const char* lineEnd = at;
    // strchr finds the terminator for a NUL, which ends no line.
    while (lineEnd < document.end() && (*lineEnd == '\0' || !strchr(lineEnds, *lineEnd)))
        ++lineEnd;
    text.assign(at, lineEnd);
}

void LocateError(const Json::Reader& reader, const Document& document, SettingsReading& reading) {
    std::vector<Json::Reader::StructuredError> errors = reader.getStructuredErrors();
    if (errors.empty())
        return;
    const Json::Reader::StructuredError& first = errors.front();
    reading.readerError = first.message;
    if (first.offset_start < 0 || first.offset_start > document.end() - document.begin())
        return;
    LocatePlace(document, document.begin() + first.offset_start, "\n", reading.line, reading.column,
                reading.textThere);
}

// A file saved as UTF-16: a byte-order mark of that form, or the first two
// characters each a byte and a zero byte, in either order.
bool LooksLikeUtf16(const char* p, size_t length) {
    if (length >= 2 && ((p[0] == '\xFF' && p[1] == '\xFE') || (p[0] == '\xFE' && p[1] == '\xFF')))
        return true;
    if (length < 4)
        return false;
    bool littleEndian = p[0] && !p[1] && p[2] && !p[3];
    bool bigEndian = !p[0] && p[1] && !p[2] && p[3];
    return littleEndian || bigEndian;
}

// Text after the root value, which the reader ignores: where it starts, and
// the rest of that line. White space and comments do not count.
void LocateIgnoredText(const Json::Value& root, const Document& document,
                       SettingsReading& reading) {
    ptrdiff_t limit = root.getOffsetLimit();
    if (limit <= 0 || limit > document.end() - document.begin())
        return;
    const char* p = document.begin() + limit;
    while (p < document.end()) {
        if (IsReaderSpace(*p))
            ++p;
        else if (*p == '/' && p + 1 < document.end() && (p[1] == '/' || p[1] == '*'))
            p = SkipComment(p, document.end());
        else
            break;
    }
    if (p >= document.end())
        return;
    LocatePlace(document, p, "\n\r", reading.ignoredLine, reading.ignoredColumn,
                reading.ignoredText);
}

bool SameLetters(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && !b[i];
}

} // namespace

namespace {

// The file as a save writes it, around the quoted name: the one-member
// object in the writer's styled layout, each line ending in CR LF as a
// text-mode stream writes it.
const char kFileStart[] = "{\r\n   \"ComPort\" : \"";
const char kFileEnd[] = "\"\r\n}\r\n";

// The escapes the writer uses for a name's bytes; null for a byte written
// as \u00XX (the other control characters) or as it is.
const char* ShortEscape(char c) {
    switch (c) {
    case '"':
        return "\\\"";
    case '\\':
        return "\\\\";
    case '\b':
        return "\\b";
    case '\f':
        return "\\f";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    }
    return nullptr;
}

// The size of the file a save writes for the name [begin, end).
size_t SavedSize(const char* begin, const char* end) {
    size_t size = sizeof kFileStart - 1 + sizeof kFileEnd - 1;
    for (const char* p = begin; p < end; ++p) {
        if (ShortEscape(*p))
            size += 2;
        else if (static_cast<unsigned char>(*p) < 0x20)
            size += 6;
        else
            size += 1;
    }
    return size;
}

} // namespace

SettingsReading ReadSettings(const std::wstring& path, bool explain) {
    SettingsReading reading;
    if (path.empty()) {
        reading.reason = SettingsReason::NoPath;
        return reading;
    }
    Document document;
    ReadResult read = document.Read(path);
    if (read != ReadResult::Read) {
        if (read == ReadResult::TooLarge)
            reading.reason = SettingsReason::TooLarge;
        if (read == ReadResult::NotAFile)
            reading.reason = SettingsReason::NotAFile;
        return reading;
    }
    size_t length = static_cast<size_t>(document.end() - document.begin());
    if (length == 0) {
        reading.reason = SettingsReason::Empty;
        return reading;
    }
    // The reader fails on it; said apart because editors add it unasked.
    if (length >= 3 && memcmp(document.begin(), "\xEF\xBB\xBF", 3) == 0) {
        reading.reason = SettingsReason::ByteOrderMark;
        return reading;
    }
    if (NestsTooDeep(document.begin(), document.end())) {
        reading.reason = SettingsReason::TooDeep;
        return reading;
    }

    Json::Value root;
    Json::Reader reader;
    if (!reader.parse(document.begin(), document.end(), root)) {
        reading.reason = SettingsReason::NotJson;
        if (explain) {
            LocateError(reader, document, reading);
            reading.utf16 = LooksLikeUtf16(document.begin(), length);
        }
        return reading;
    }
    if (explain)
        LocateIgnoredText(root, document, reading);
    if (!root.isObject() && !root.isNull()) {
        reading.reason = SettingsReason::RootNotObject;
        reading.kind = KindOf(root);
        return reading;
    }
    if (root.isNull()) {
        reading.outcome = SettingsLoad::KeepCurrent;
        reading.reason = SettingsReason::NullRoot;
        return reading;
    }
    if (!root.isMember(kMember)) {
        reading.outcome = SettingsLoad::KeepCurrent;
        reading.reason = SettingsReason::NoMember;
        if (explain)
            for (const std::string& name : root.getMemberNames())
                if (SameLetters(name, kMember))
                    reading.otherCase = name;
        return reading;
    }

    // Only these kinds convert without throwing; the others change nothing.
    const Json::Value& member = root[kMember];
    reading.kind = KindOf(member);
    if (!(member.isString() || member.isBool() || member.isNull())) {
        reading.reason = SettingsReason::MemberKind;
        return reading;
    }
    // A name whose save would not fit the bound is refused here, so that
    // every name a load takes, its next save writes and the load after it
    // takes back.
    const char* begin = nullptr;
    const char* end = nullptr;
    if (member.isString() && member.getString(&begin, &end) &&
        SavedSize(begin, end) > kSettingsFileLimit) {
        reading.reason = SettingsReason::NameTooLong;
        return reading;
    }
    reading.outcome = SettingsLoad::Replace;
    reading.reason = SettingsReason::PortName;
    reading.portName = member.asString();
    return reading;
}

SettingsLoad ReadPortName(const std::wstring& path, std::string& portName) {
    SettingsReading reading = ReadSettings(path, false);
    if (reading.outcome == SettingsLoad::Replace)
        portName = reading.portName;
    return reading.outcome;
}

namespace {

// Tries this many names for the temporary file before giving up.
const int kTemporaryNames = 100;

// Pellumo.cf~ beside Pellumo.cfg, then Pellumo.cf~1, Pellumo.cf~2, ...
std::wstring TemporaryName(const std::wstring& path, int attempt) {
    std::wstring name = path;
    name.back() = L'~';
    return attempt > 0 ? name + std::to_wstring(attempt) : name;
}

SaveResult Failed(const char* call, DWORD error) {
    SaveResult result;
    result.failedCall = call;
    result.error = error;
    return result;
}

// A file of our own, created exclusively: an existing file, folder or link of
// that name is never opened, so it is neither consumed nor followed.
HANDLE CreateTemporary(const std::wstring& path, std::wstring& temporary, SaveResult& result) {
    for (int attempt = 0; attempt < kTemporaryNames; ++attempt) {
        temporary = TemporaryName(path, attempt);
        HANDLE file =
            CreateFileW(LongPathForm(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            return file;
        DWORD error = GetLastError();
        result = Failed("CreateFile", error);
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            break;
    }
    return INVALID_HANDLE_VALUE;
}

SaveResult WriteAndClose(HANDLE file, const std::string& bytes) {
    SaveResult result;
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
        result = Failed("WriteFile", GetLastError());
    else if (written != bytes.size())
        result = Failed("WriteFile", ERROR_HANDLE_DISK_FULL);
    else if (!FlushFileBuffers(file))
        result = Failed("FlushFileBuffers", GetLastError());
    if (!CloseHandle(file) && !result.failedCall)
        result = Failed("CloseHandle", GetLastError());
    return result;
}

} // namespace

std::string SettingsFileBytes(const std::string& portName) {
    std::string bytes = kFileStart;
    bytes.reserve(SavedSize(portName.data(), portName.data() + portName.size()));
    for (char c : portName) {
        unsigned char byte = static_cast<unsigned char>(c);
        const char* escape = ShortEscape(c);
        if (escape) {
            bytes += escape;
        } else if (byte < 0x20) {
            static const char kHex[] = "0123456789abcdef";
            bytes += "\\u00";
            bytes += kHex[byte >> 4];
            bytes += kHex[byte & 0xF];
        } else {
            bytes += c;
        }
    }
    return bytes + kFileEnd;
}

namespace {

// The caller holds the file turn.
SaveResult ReplaceInTurn(const std::wstring& path, const std::string& bytes) {
    std::wstring temporary;
    SaveResult result;
    HANDLE file = CreateTemporary(path, temporary, result);
    if (file == INVALID_HANDLE_VALUE)
        return result;
    result = WriteAndClose(file, bytes);
    if (!result.failedCall &&
        !MoveFileExW(LongPathForm(temporary).c_str(), LongPathForm(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        result = Failed("MoveFileEx", GetLastError());
    if (result.failedCall)
        DeleteFileW(LongPathForm(temporary).c_str());
    return result;
}

// An empty path means the module could not find itself: write nothing
// rather than a file in whatever folder happens to be current.
SaveResult NoPath() {
    return Failed("GetModuleFileName", ERROR_FILE_NOT_FOUND);
}

// Moves the file at path, whole and unread, to the first backup name that
// nothing has. Each name is claimed with an empty file of our own first:
// anything of that name, even a link that leads nowhere, makes the claim
// fail and the next name is tried. The move then replaces only our own empty
// file, in one step, so whatever is at path at that moment is what is kept.
// `backup` stays empty when there is nothing at path.
SaveResult MoveAside(const std::wstring& path, std::wstring& backup) {
    backup.clear();
    if (GetFileAttributesW(LongPathForm(path).c_str()) == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        // Anything but "not there" may hide a file that must not be lost.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return SaveResult();
        return Failed("GetFileAttributes", error);
    }
    for (int number = 0; number < kBackupNames; ++number) {
        std::wstring name = BackupName(path, number);
        HANDLE claim =
            CreateFileW(LongPathForm(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (claim == INVALID_HANDLE_VALUE) {
            DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
                continue;
            return Failed("CreateFile", error);
        }
        CloseHandle(claim);
        if (MoveFileExW(LongPathForm(path).c_str(), LongPathForm(name).c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            backup = name;
            return SaveResult();
        }
        DWORD error = GetLastError();
        DeleteFileW(LongPathForm(name).c_str());
        // Gone since it was seen: nothing to keep.
        if (error == ERROR_FILE_NOT_FOUND)
            return SaveResult();
        return Failed("MoveFileEx", error);
    }
    SaveResult full = Failed("CreateFile", ERROR_FILE_EXISTS);
    full.noBackupName = true;
    return full;
}

// True when the file at path is a file on a disk that holds exactly
// `bytes`: read in binary, and no further than one byte past them.
bool HoldsExactly(const std::wstring& path, const std::string& bytes) {
    FILE* file = _wfopen(LongPathForm(path).c_str(), L"rb");
    if (!file)
        return false;
    bool same = false;
    if (IsDiskFile(file)) {
        std::vector<char> held(bytes.size() + 1);
        size_t got = fread(held.data(), 1, held.size(), file);
        same = got == bytes.size() && memcmp(held.data(), bytes.data(), got) == 0;
    }
    fclose(file);
    return same;
}

// How often a save moves aside a version that another program put in place
// meanwhile before it leaves that version as the file.
const int kPlaceAttempts = 8;

} // namespace

SaveResult ReplaceFileBytes(const std::wstring& path, const std::string& bytes) {
    if (path.empty())
        return NoPath();
    FileTurn turn;
    return ReplaceInTurn(path, bytes);
}

SaveResult WritePortName(const std::wstring& path, const std::string& portName) {
    return ReplaceFileBytes(path, SettingsFileBytes(portName));
}

SaveResult ReplaceKeepingOldFile(const std::wstring& path, const std::string& bytes) {
    if (path.empty())
        return NoPath();
    FileTurn turn;
    DWORD attributes = GetFileAttributesW(LongPathForm(path).c_str());
    // A folder is never moved: the write below fails on it and leaves it.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return ReplaceInTurn(path, bytes);
    // The new file is whole on the disk before anything is moved.
    std::wstring temporary;
    SaveResult result;
    HANDLE file = CreateTemporary(path, temporary, result);
    if (file == INVALID_HANDLE_VALUE)
        return result;
    result = WriteAndClose(file, bytes);
    std::vector<std::wstring> kept;
    for (int attempt = 0; !result.failedCall; ++attempt) {
        if (attempt == kPlaceAttempts) {
            result = Failed("MoveFileEx", ERROR_ALREADY_EXISTS);
            break;
        }
        std::wstring backup;
        result = MoveAside(path, backup);
        if (result.failedCall) {
            // With every name taken, a file that holds this save already
            // needs none: the save is done.
            if (result.noBackupName && HoldsExactly(path, bytes))
                result = SaveResult();
            break;
        }
        if (!backup.empty())
            kept.push_back(backup);
        // The name is taken only while nothing has it: a version put there
        // since the move is not replaced but moved aside in the next turn.
        if (MoveFileExW(LongPathForm(temporary).c_str(), LongPathForm(path).c_str(),
                        MOVEFILE_WRITE_THROUGH)) {
            // Compared only now that they are out of the way: a backup that
            // holds what was written keeps nothing the file does not hold.
            for (const std::wstring& name : kept)
                if (HoldsExactly(name, bytes))
                    DeleteFileW(LongPathForm(name).c_str());
                else if (result.backup.empty())
                    result.backup = name;
            return result;
        }
        DWORD error = GetLastError();
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
            continue;
        result = Failed("MoveFileEx", error);
        // Back under its own name, unless something has taken it meanwhile.
        if (!backup.empty() && MoveFileExW(LongPathForm(backup).c_str(), LongPathForm(path).c_str(),
                                           MOVEFILE_WRITE_THROUGH))
            kept.pop_back();
    }
    DeleteFileW(LongPathForm(temporary).c_str());
    if (!kept.empty())
        result.backup = kept.front();
    return result;
}

SaveResult WritePortNameKeepingOtherFile(const std::wstring& path, const std::string& portName) {
    return ReplaceKeepingOldFile(path, SettingsFileBytes(portName));
}
