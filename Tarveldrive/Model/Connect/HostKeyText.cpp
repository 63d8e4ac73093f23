#include "Tarveldrive/Model/Connect/HostKeyText.h"

#include "SFTP/SSHConnection.h"

namespace tarvel::app {

std::string hostKeyLine(const std::string& key) {
    return key.substr(0, key.find(' ')) + " " + SSHConnect::fingerprint(key);
}

std::string hostKeyFile(const std::string& key) {
    const std::string type = key.substr(0, key.find(' '));
    std::string file = type.rfind("ssh-", 0) == 0 ? type.substr(4) : std::string("<type>");
    if (file.empty() || file.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") != std::string::npos)
        file = "<type>";
    return "/etc/ssh/ssh_host_" + file + "_key.pub";
}

}  // namespace tarvel::app
