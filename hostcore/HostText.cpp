/*
 * Turns port names, raw bytes and line states into text to show, and typed port names into device
 * names. ComNumber is the strict parser of COM names; ComNumberWithZeros strips leading zeros and
 * then leans on it, and for both 0 means no COM number. DeviceNameFor lets DeviceNameProblem judge
 * a name and hands the finding back through `check`. Quote, and RenderStatus for a value that is
 * no bit set, use MakeVisible to spell out control characters. No state is kept between calls.
 */
#include "HostText.h"

#include "Wiring.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace hostcore {

std::string Lower(std::string text) {
    // The cast matters: tolower is undefined for a negative char, which a byte from 0x80 up can
    // be.
    for (char& c : text)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string Trim(const std::string& text) {
    // Text that is all blanks leaves begin equal to end, so the result is empty.
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

namespace {

std::string Hex(unsigned value) {
    char text[16];
    snprintf(text, sizeof text, "0x%X", value);
    return text;
}

} // namespace

// The size limits allow one to four digits, so the result lies in 1 to 9999 and cannot overflow. A
// leading zero is refused: "com12" gives 12, "COM03" gives 0.
unsigned ComNumber(const std::string& name) {
    if (name.size() < 4 || name.size() > 7 || Lower(name.substr(0, 3)) != "com" || name[3] == '0')
        return 0;
    unsigned number = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return 0;
        number = number * 10 + static_cast<unsigned>(name[i] - '0');
    }
    return number;
}

namespace {

bool HasDevicePrefix(const std::string& name) {
    // compare clamps to the text's length, so a name shorter than four characters is simply
    // unequal.
    return name.compare(0, 4, kDevicePrefix) == 0;
}

} // namespace

// Both \\.\com12 and "COM12:" come out as COM12. A name that is no COM number loses only its
// prefix and keeps its case, and a colon on it stays.
std::string ComNameOf(const std::string& deviceName) {
    std::string name = HasDevicePrefix(deviceName) ? deviceName.substr(4) : deviceName;
    // "COM3:", the DOS form, names COM3.
    if (name.size() > 1 && name.back() == ':' && ComNumber(name.substr(0, name.size() - 1)))
        name.pop_back();
    unsigned number = ComNumber(name);
    return number ? "COM" + std::to_string(number) : name;
}

namespace {

// "COM3", "COM03" (any case): 3; 0 for anything else.
unsigned ComNumberWithZeros(const std::string& name) {
    // For "COM03" this finds index 4, and "COM" + "3" gives 3. "COM0" has nothing but zeros after
    // the letters, so npos leads to 0.
    size_t digits = name.find_first_not_of('0', 3);
    if (name.size() < 4 || Lower(name.substr(0, 3)) != "com" || digits == std::string::npos)
        return 0;
    return ComNumber("COM" + name.substr(digits));
}

bool IsReservedName(const std::string& name) {
    static const char* const kReserved[] = {"CON",    "PRN",     "AUX",   "NUL",
                                            "CONIN$", "CONOUT$", "CLOCK$"};
    std::string lower = Lower(name);
    for (const char* reserved : kReserved)
        if (lower == Lower(reserved))
            return true;
    // isdigit needs a non-negative value; DeviceNameProblem has already refused bytes outside 0x21
    // to 0x7E when it calls this.
    return lower.size() == 4 && lower.compare(0, 3, "lpt") == 0 && isdigit(lower[3]);
}

// What makes `device` (the name after \\.\, or the bare name) no serial
// device's name; None when it may be one.
PortNameProblem DeviceNameProblem(const std::string& device, char& sign) {
    // The order of the tests decides which problem is named, and later tests rely on earlier ones.
    // `sign` is set only when the answer is Sign.
    if (device.empty())
        return PortNameProblem::NoName;
    if (device.size() > kLongestDeviceName)
        return PortNameProblem::TooLong;
    for (char ch : device) {
        unsigned char c = static_cast<unsigned char>(ch);
        // This must come before strchr, which would match a NUL character against the list's own
        // terminator.
        if (c <= 0x20 || c >= 0x7F)
            return PortNameProblem::NotPrintable;
        if (strchr("\\/:*?\"<>|", ch)) {
            sign = ch;
            return PortNameProblem::Sign;
        }
    }
    if (device.find_first_not_of("0123456789") == std::string::npos)
        return PortNameProblem::NumberAlone;
    if (IsReservedName(device))
        return PortNameProblem::NotASerialPort;
    // Digits follow but give no number from 1 to 9999, as in "COM0" or "COM12345". The size test
    // leaves a bare "COM" to the next case.
    if (Lower(device.substr(0, 3)) == "com" && device.size() > 3 &&
        device.find_first_not_of("0123456789", 3) == std::string::npos &&
        !ComNumberWithZeros(device))
        return PortNameProblem::ComFromOne;
    // Any other name that starts with "com" is refused too, such as "COMX".
    if (Lower(device.substr(0, 3)) == "com" && !ComNumberWithZeros(device))
        return PortNameProblem::ComTakesNumber;
    return PortNameProblem::None;
}

} // namespace

// A quick guess, looser than DeviceNameFor: whatever follows the prefix is accepted, and neither
// blanks nor a final colon are removed.
bool LooksLikePortName(const std::string& text) {
    return HasDevicePrefix(text) || ComNumberWithZeros(text) != 0;
}

std::string DeviceNameFor(const std::string& typed, PortNameCheck& check) {
    // Clears what an earlier call may have left in the caller's object.
    check = PortNameCheck();
    check.typed = typed;
    std::string name = Trim(typed);
    bool full = HasDevicePrefix(name);
    std::string device = full ? name.substr(4) : name;
    // The DOS form "COM3:" names the same device.
    if (device.size() > 1 && device.back() == ':')
        device.pop_back();
    check.problem = DeviceNameProblem(device, check.sign);
    if (check.problem != PortNameProblem::None) {
        check.device = device;
        return "";
    }
    // A bare "com03" becomes \\.\COM3. With the prefix typed, the rest is kept as written, so
    // \\.\com03 keeps its zero and its case.
    unsigned number = ComNumberWithZeros(device);
    if (!full && number)
        return kDevicePrefix + ("COM" + std::to_string(number));
    return kDevicePrefix + device;
}

std::string MakeVisible(const std::string& text) {
    std::string visible;
    visible.reserve(text.size());
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        // Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable.
        if (c >= 0x20 && c != 0x7F) {
            visible += ch;
            continue;
        }
        switch (c) {
        case '\n':
            visible += "<LF>";
            break;
        case '\r':
            visible += "<CR>";
            break;
        case '\t':
            visible += "<TAB>";
            break;
        case 0x1B:
            visible += "<ESC>";
            break;
        case 0x7F:
            visible += "<DEL>";
            break;
        default: {
            // The longest form, such as <0x01>, takes six characters and the terminator.
            char name[8];
            snprintf(name, sizeof name, "<0x%02X>", c);
            visible += name;
        }
        }
    }
    return visible;
}

std::string Quote(const std::string& text) {
    std::string quoted;
    size_t used = 0;
    // The limit applies to the visible text, not the bytes read, and is tested before each byte,
    // so the result may pass it by up to five characters. The count added below is of bytes left
    // out.
    while (used < text.size() && quoted.size() < kLongestQuote)
        quoted += MakeVisible(text.substr(used++, 1));
    if (used < text.size())
        quoted += "... and " + std::to_string(text.size() - used) + " more bytes";
    return quoted;
}

std::string RenderStatus(const VariableView& view) {
    switch (view.state) {
    case VariableView::State::NotYetSet:
        return "no host variable published yet";
    case VariableView::State::Cleared:
        return view.name + " cleared: no port status";
    case VariableView::State::Set:
        break;
    }
    // The core's one reading of a publication, as the lamps, the timeline
    // and the checks read it.
    Publication reading = PublicationOf(true, view.value);
    if (!reading.known)
        return view.name + " = \"" + MakeVisible(view.value) + "\" (not a bit set)";
    unsigned long bits = reading.bits;

    struct Line {
        const char* name;
        unsigned long bit;
    };
    const Line lines[] = {{"CTS", 0x10}, {"DSR", 0x20}, {"RING", 0x40}, {"DCD", 0x80}};
    std::string text;
    for (const Line& line : lines) {
        std::string field = std::string(line.name) + ((bits & line.bit) ? " on" : " off");
        // Padding to ten keeps the columns in place whether a line is on or off; "RING off" is the
        // longest at eight.
        field.resize(10, ' ');
        text += field;
    }
    text += view.name + " = " + view.value;
    // The four named lines fill 0xF0. A value of 0x31 shows CTS and DSR on, then reports 0x1 as
    // other bits.
    unsigned long other = bits & ~0xF0ul;
    if (other)
        text += " (other bits " + Hex(static_cast<unsigned>(other)) + ")";
    return text;
}

std::string DescribeResult(int result) {
    std::string text = std::to_string(result);
    if (result == -1)
        text += " (port not open)";
    return text;
}

} // namespace hostcore
