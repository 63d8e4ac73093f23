// Test support: the ports of an SFTP sheet adding a server the drive has never had —
// no stored login, no other drives, nothing being reconnected, every folder name
// free, nothing to rename. A test fills in how the server is probed and checked, and
// what a connect does.
#pragma once

#include "Tarveldrive/Model/Connect/SftpConnectModel.h"

#include <optional>
#include <string>
#include <vector>

namespace tarvel::testing {

inline app::SftpConnectPorts newSftpServerPorts(app::Background& background, const CloudID& cloud,
                                                const std::string& localUser) {
    app::SftpConnectPorts p;
    p.background = &background;
    p.cloud = cloud;
    p.cloudName = "sftp server";
    p.localUser = localUser;
    p.storedLogin = [](const CloudID&) { return std::optional<SFTPLogin>(); };
    p.rootId = [](const CloudID&) { return std::optional<std::string>(); };
    p.others = [] { return std::vector<app::SftpOtherDrive>{}; };
    p.reconnecting = [] { return std::optional<std::string>(); };
    p.folderTaken = [](const std::string&) { return false; };
    p.displayName = [] { return std::string("sftp server"); };
    p.beingAdded = [] { return true; };
    p.renameTopFolder = [](const std::string&) {};
    p.done = [] {};
    return p;
}

}  // namespace tarvel::testing
