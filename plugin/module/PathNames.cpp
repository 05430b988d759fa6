#include "module/PathNames.h"

std::string ExtractFileNameWithoutExtension(const std::string& path) {
    std::string::size_type slash = path.rfind('\\');
    if (slash == std::string::npos)
        return std::string();
    std::string fileName = path.substr(slash + 1);
    std::string::size_type dot = fileName.rfind('.');
    if (dot == std::string::npos)
        return fileName;
    return fileName.substr(0, dot);
}

std::string ChangeFileExtension(const std::string& path, const std::string& extension) {
    std::string::size_type dot = path.rfind('.');
    if (dot == std::string::npos)
        return std::string();
    std::string::size_type slash = path.rfind('\\');
    if (slash != std::string::npos && slash > dot)
        return std::string();
    return path.substr(0, dot) + extension;
}
