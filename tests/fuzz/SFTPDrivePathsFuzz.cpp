// Server names become request paths: whatever a server sends, a joined path must
// name one child of the folder (one component, never "." or "..") or be refused.
#include "CloudAccess/DriveError.h"
#include "SFTP/SFTPDrivePaths.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string name(reinterpret_cast<const char*>(data), size);
    for (const std::string folder : {"/srv/drive", "/srv/drive/", "/"}) {
        std::string joined;
        try {
            joined = tarvel::SFTPDrivePaths::join(folder, name);
        } catch (const tarvel::DriveError&) {
            if (tarvel::SFTPDrivePaths::isSafeName(name)) std::abort();
            continue;
        }
        const std::string child = joined.substr(joined.rfind('/') + 1);
        if (child != name || child == "." || child == ".." || child.empty()) std::abort();
        if (joined.find('\0') != std::string::npos) std::abort();
        if (tarvel::SFTPDrivePaths::folderOf(joined) != (folder == "/srv/drive/" ? "/srv/drive" : folder)) std::abort();
    }
    return 0;
}
