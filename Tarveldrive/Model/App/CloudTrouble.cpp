#include "Tarveldrive/Model/App/CloudTrouble.h"

#include "Tarveldrive/Model/Connect/HostKeyText.h"
#include "Tarveldrive/Model/Texts/PlatformTexts.h"

namespace tarvel::app {

Trouble keyChangeTrouble(const std::string& cloudName, const KeyChange& change) {
    return {cloudName + "'s key changed",
            cloudName + " now shows the key " + hostKeyLine(change.presented) + ", not the one you trusted (" +
                (change.trusted.empty() ? std::string("unknown") : hostKeyLine(change.trusted)) +
                "). if you didn't reinstall or rebuild the server, someone may be in between. on the server, "
                "`ssh-keygen -lf " +
                hostKeyFile(change.presented) +
                "` shows its real key: reconnect to trust the new key only when they match, or put the old key back "
                "on the server. nothing syncs until then; files stay put.",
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

Trouble settingsTrouble(const SuiteDamage& damage, const std::filesystem::path& file) {
    std::string kept = damage.keptAs ? "; a copy is kept as " + damage.keptAs->string() : std::string();
    return {"the settings file is damaged",
            "tarvel drive can't read its settings file, " + file.string() + " (" + damage.reason + kept +
                "), so your clouds don't show and nothing new is saved. remove that file (or put a sound copy in "
                "its place) and sign in to your clouds again: files waiting to upload stay on " +
                std::string(texts::thisComputer) + ".",
            "settings file damaged"};
}

}  // namespace tarvel::app
