#include "module/PathNames.h"

namespace {

// One rule for both widths: the paths of the file system are wide, the names
// shown to the host are 8-bit, and both must split the same way.
template <typename Text> Text FileNameWithoutExtension(const Text& path) {
    typename Text::size_type slash = path.rfind('\\');
    if (slash == Text::npos)
        return Text();
    Text fileName = path.substr(slash + 1);
    typename Text::size_type dot = fileName.rfind('.');
    if (dot == Text::npos)
        return fileName;
    return fileName.substr(0, dot);
}

template <typename Text> Text WithExtension(const Text& path, const Text& extension) {
    typename Text::size_type dot = path.rfind('.');
    if (dot == Text::npos)
        return Text();
    typename Text::size_type slash = path.rfind('\\');
    if (slash != Text::npos && slash > dot)
        return Text();
    return path.substr(0, dot) + extension;
}

} // namespace

std::string ExtractFileNameWithoutExtension(const std::string& path) {
    return FileNameWithoutExtension(path);
}

std::wstring ExtractFileNameWithoutExtension(const std::wstring& path) {
    return FileNameWithoutExtension(path);
}

std::string ChangeFileExtension(const std::string& path, const std::string& extension) {
    return WithExtension(path, extension);
}

std::wstring ChangeFileExtension(const std::wstring& path, const std::wstring& extension) {
    return WithExtension(path, extension);
}

std::wstring LongPathForm(const std::wstring& path) {
    // The platform's file calls refuse a path of this length or more unless
    // it comes in the form that is passed through without being parsed.
    const std::wstring::size_type kClassicLimit = 260;
    if (path.size() < kClassicLimit || path.compare(0, 4, L"\\\\?\\") == 0 ||
        path.compare(0, 4, L"\\\\.\\") == 0)
        return path;
    if (path.compare(0, 2, L"\\\\") == 0)
        return L"\\\\?\\UNC\\" + path.substr(2);
    if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\')
        return L"\\\\?\\" + path;
    return path;
}
