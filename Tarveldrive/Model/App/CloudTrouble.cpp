#include "Tarveldrive/Model/App/CloudTrouble.h"

#include "SFTP/SSHConnection.h"
#include "Tarveldrive/Model/Texts/PlatformTexts.h"

namespace tarvel::app {

std::string keyFingerprintLine(const std::string& key) {
    if (key.empty()) return "unknown";
    return key.substr(0, key.find(' ')) + " " + SSHConnect::fingerprint(key);
}

Trouble keyChangeTrouble(const std::string& cloudName, const KeyChange& change) {
    const std::string type = change.presented.substr(0, change.presented.find(' '));
    std::string file = type.rfind("ssh-", 0) == 0 ? type.substr(4) : std::string("<type>");
    // The key's type comes from the server: only a plain word goes into the command.
    if (file.empty() || file.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") != std::string::npos)
        file = "<type>";
    return {cloudName + "'s key changed",
            cloudName + " now shows the key " + keyFingerprintLine(change.presented) + ", not the one you trusted (" +
                keyFingerprintLine(change.trusted) +
                "). if you didn't reinstall or rebuild the server, someone may be in between. on the server, "
                "`ssh-keygen -lf /etc/ssh/ssh_host_" +
                file +
                "_key.pub` shows its real key: reconnect to trust the new key only when they match, or put the old "
                "key back on the server. nothing syncs until then; files stay put.",
            cloudName + "'s key changed"};
}

Trouble storeTrouble(const std::string& cloudName, const StoreStatus& status, const std::filesystem::path& storeFile,
                     const std::filesystem::path& recovered) {
    const std::string what = status.state == "damaged" ? "is damaged" : "can't be read";
    return {cloudName + "'s file list " + what,
            "tarvel drive stopped showing " + cloudName + ": its list of files on " + std::string(texts::thisComputer) +
                " (" + storeFile.string() + ") " + what + " (" + status.reason +
                "). move that file aside, then sign in to " + cloudName +
                " again: the list is built anew from the cloud, and files that were waiting to upload are kept, in " +
                recovered.string() + " when the new list can't take them back.",
            cloudName + "'s file list " + what};
}

Trouble settingsTrouble(const SuiteDamage& damage) {
    std::string kept = damage.keptAs ? "; a copy is kept as " + damage.keptAs->string() : std::string();
    return {"the settings file is damaged",
            "tarvel drive can't read its settings file (" + damage.reason + kept +
                "), so your clouds don't show and nothing new is saved. remove the file (or put a sound copy back) "
                "and sign in to your clouds again: files waiting to upload stay on " +
                std::string(texts::thisComputer) + ".",
            "settings file damaged"};
}

}  // namespace tarvel::app
