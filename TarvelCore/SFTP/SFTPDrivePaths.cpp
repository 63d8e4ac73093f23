#include "SFTP/SFTPDrivePaths.h"

#include "SFTP/SFTPIdentity.h"

namespace tarvel::SFTPDrivePaths {

bool isSafeName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::string join(std::string_view folder, std::string_view name) {
    if (!isSafeName(name)) throw SFTPIdentity::badName();
    std::string out(folder);
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

std::string folderOf(std::string_view path) {
    if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return "";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

}  // namespace tarvel::SFTPDrivePaths
