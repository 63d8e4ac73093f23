// Server paths of the SFTP drive: joining a name to a folder path and the folder of a
// path. A name from a server or a caller holding "/" or NUL, or being "." or "..",
// would make a request act on another place than the item, so it is refused before it
// becomes part of any path. Pure; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tarvel::SFTPDrivePaths {

// True when `name` can stand as one component of a server path.
bool isSafeName(std::string_view name);
// folder + "/" + name, with no second "/" after a folder that ends in one.
// Throws DriveError http 400 "sftpBadName" for a name that is not safe.
std::string join(std::string_view folder, std::string_view name);
// The path without its last component (a trailing "/" first dropped): "/a/b" for
// "/a/b/c", "/" for "/a", "" for a path without "/".
std::string folderOf(std::string_view path);

}  // namespace tarvel::SFTPDrivePaths
