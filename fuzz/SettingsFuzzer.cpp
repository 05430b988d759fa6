// Coverage-guided fuzzing of the settings reader and writer (the unchanged
// plug-in/settings/SettingsFile.cpp), built natively against the
// distribution's jsoncpp of the same release and the stand-in of shim/.
// Each input is written as the settings file and loaded with no handler
// around the call: a throw ends the run as a crash. The outcome is checked
// against the reader itself, run on the same bytes with a handler: a
// document the reader parses without throwing must not be refused unless the
// value it gives nests deeper than kSettingsDepthLimit levels (counted in
// that value, not in the text), and the rules of the file (object or null
// root; string, boolean or null member) decide the rest. A name that is taken is saved and loaded
// back; a name that does not survive that round trip is counted and shown at the end.

#include "Shim.h"
#include "settings/SettingsFile.h"

#include <windows.h>

#include <json/reader.h>
#include <json/value.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <unistd.h>

namespace {

std::string folder;
long long loads, refusedDeep, replaced, roundTripLosses;

const char* Name(SettingsLoad outcome) {
    switch (outcome) {
    case SettingsLoad::Unchanged:
        return "Unchanged";
    case SettingsLoad::KeepCurrent:
        return "KeepCurrent";
    default:
        return "Replace";
    }
}

// Levels of arrays and objects in `value`, itself included.
size_t Depth(const Json::Value& value) {
    if (!value.isArray() && !value.isObject())
        return 0;
    size_t deepest = 0;
    for (const Json::Value& inner : value) {
        size_t depth = Depth(inner);
        if (depth > deepest)
            deepest = depth;
    }
    return deepest + 1;
}

SettingsLoad Expect(const std::string& document, std::string& name, bool& threw) {
    Json::Value root;
    Json::Reader reader;
    threw = false;
    if (document.size() > kSettingsFileLimit)
        return SettingsLoad::Unchanged; // never read
    bool parsed = false;
    try {
        parsed = reader.parse(document.data(), document.data() + document.size(), root);
    } catch (const std::exception&) {
        threw = true;
    }
    if (threw || !parsed || !(root.isObject() || root.isNull()))
        return SettingsLoad::Unchanged;
    if (Depth(root) > kSettingsDepthLimit) {
        ++refusedDeep;
        return SettingsLoad::Unchanged;
    }
    if (root.isNull() || !root.isMember("ComPort"))
        return SettingsLoad::KeepCurrent;
    const Json::Value& member = root["ComPort"];
    if (!(member.isString() || member.isBool() || member.isNull()))
        return SettingsLoad::Unchanged;
    name = member.asString();
    return SettingsLoad::Replace;
}

void Summary() {
    fprintf(stderr,
            "settings fuzzer: %lld loads, %lld refused as too deep, %lld names "
            "taken, %lld names that a save and load did not give back unchanged\n",
            loads, refusedDeep, replaced, roundTripLosses);
}

std::string Shown(const std::string& text) {
    std::string out;
    for (unsigned char c : text.substr(0, 80)) {
        char escaped[8];
        snprintf(escaped, sizeof escaped, c >= 32 && c < 127 && c != '\\' ? "%c" : "\\x%02x", c);
        out += escaped;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/pellumo-settings-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made)
        abort();
    folder = made;
    atexit(Summary);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string document(reinterpret_cast<const char*>(data), size);
    std::string path = folder + "/Pellumo.cfg";
    FILE* file = fopen(path.c_str(), "wb");
    if (!file || fwrite(document.data(), 1, size, file) != size || fclose(file) != 0)
        abort();

    std::string name = "<untouched>";
    SettingsLoad outcome = ReadPortName(shim::WindowsPath(path), name);
    ++loads;
    // The bench's explaining reading comes to the same outcome.
    if (ReadSettings(shim::WindowsPath(path), true).outcome != outcome)
        abort();
    std::string expectedName;
    bool threw = false;
    SettingsLoad expected = Expect(document, expectedName, threw);
    refusedDeep += threw ? 1 : 0;
    if (outcome != expected) {
        fprintf(stderr, "settings fuzzer: %s where the reader gives %s for \"%s\"\n", Name(outcome),
                Name(expected), Shown(document).c_str());
        abort();
    }
    if (outcome != SettingsLoad::Replace) {
        if (name != "<untouched>")
            abort();
        return 0;
    }
    if (name != expectedName)
        abort();
    ++replaced;

    std::wstring saved = shim::WindowsPath(folder + "/Saved.cfg");
    WritePortName(saved, name);
    std::string back;
    if (ReadPortName(saved, back) != SettingsLoad::Replace || back != name) {
        if (roundTripLosses++ < 5)
            fprintf(stderr, "settings fuzzer: saved \"%s\", loaded back \"%s\"\n",
                    Shown(name).c_str(), Shown(back).c_str());
    }
    return 0;
}
