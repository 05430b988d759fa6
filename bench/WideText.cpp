/*
 * Converts text between UTF-16 and an 8-bit code page, ANSI or UTF-8. The four public functions
 * only choose the code page; two private helpers do the work, asking Windows for the length first
 * and then converting into a string of that size.
 */
#include "WideText.h"

#include <windows.h>

namespace bench {

namespace {

std::string ToBytes(UINT codePage, const std::wstring& text) {
    // Windows treats a source length of 0 as an error, so empty text is answered here.
    if (text.empty())
        return "";
    int length = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()),
                                     nullptr, 0, nullptr, nullptr);
    // A failed measurement gives an empty result. The source length is passed explicitly, so no
    // terminator is counted.
    std::string bytes(length > 0 ? length : 0, '\0');
    if (length > 0)
        WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), &bytes[0],
                            length, nullptr, nullptr);
    return bytes;
}

std::wstring FromBytes(UINT codePage, const std::string& bytes) {
    if (bytes.empty())
        return L"";
    int length =
        MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(length > 0 ? length : 0, L'\0');
    if (length > 0)
        MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), &text[0],
                            length);
    return text;
}

} // namespace

std::string Narrow(const std::wstring& text) {
    return ToBytes(CP_ACP, text);
}

std::wstring WideFromAnsi(const std::string& text) {
    return FromBytes(CP_ACP, text);
}

std::string Utf8(const std::wstring& text) {
    return ToBytes(CP_UTF8, text);
}

std::wstring WideFromUtf8(const std::string& text) {
    return FromBytes(CP_UTF8, text);
}

} // namespace bench
