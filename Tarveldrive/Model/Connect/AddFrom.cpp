#include "Tarveldrive/Model/Connect/AddFrom.h"

#include "Tarveldrive/Model/Texts/PlatformTexts.h"

#include <algorithm>

namespace tarvel::app::AddFrom {

namespace fs = std::filesystem;

namespace {

// The components of a folder's standardised path ("/a/b/" and "/a/./b" are "/a/b").
std::vector<std::string> components(const fs::path& path) {
    std::vector<std::string> out;
    for (const fs::path& part : path.lexically_normal()) {
        std::string text = part.string();
        if (!text.empty()) out.push_back(std::move(text));
    }
    return out;
}

bool startsWith(const std::vector<std::string>& whole, const std::vector<std::string>& prefix) {
    return whole.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

std::string lastComponent(const fs::path& path) {
    auto parts = components(path);
    return parts.empty() ? std::string() : parts.back();
}

std::string files(int64_t count) { return std::to_string(count) + (count == 1 ? " file" : " files"); }

}  // namespace

std::string label(const std::string& name) { return "“" + name + "”"; }

std::string providerWord(CloudProvider provider) {
    switch (provider) {
        case CloudProvider::google: return "google drive";
        case CloudProvider::dropbox: return "dropbox";
        case CloudProvider::sftp: return "sftp server";
    }
    return {};
}

bool offers(const CloudID& id, bool connected, const std::string& googlePickerClientID,
            const std::string& dropboxFullAppKey) {
    if (!connected || !id.slot.empty()) return false;
    if (id.provider == CloudProvider::google) return !googlePickerClientID.empty();
    if (id.provider == CloudProvider::dropbox) return !dropboxFullAppKey.empty();
    return false;
}

std::variant<size_t, Alert> findCloud(const fs::path& mountPoint, const fs::path& folder,
                                      const std::vector<CloudEntry>& clouds) {
    const auto mount = components(mountPoint);
    const auto parts = components(folder);
    if (parts.size() > mount.size() && startsWith(parts, mount)) {
        const std::string& top = parts[mount.size()];
        for (size_t i = 0; i < clouds.size(); ++i) {
            if (!clouds[i].connected || clouds[i].folderName != top) continue;
            if (clouds[i].offers) return i;
            return Alert{"nothing to add from for " + clouds[i].folderName,
                         "“add from…” works with google drive and dropbox."};
        }
    }
    return Alert{"“" + lastComponent(folder) + "” isn't in tarvel drive",
                 "pick a folder inside tarvel drive, then try again."};
}

std::optional<Alert> accountCheck(const std::string& word, bool hasAccount, bool signedOut) {
    if (!hasAccount) return Alert{"connect " + word + " first", "connect it in settings › general, then try again."};
    if (signedOut)
        return Alert{"sign in to " + word + " again first", "it's signed out. reconnect it in settings › general."};
    return std::nullopt;
}

std::variant<Target, Alert> target(const fs::path& cloudFolder, const std::optional<fs::path>& folder,
                                   const std::string& folderName, const std::string& rootId, const ItemLookup& lookup) {
    if (!folder) return Target{rootId, std::nullopt, folderName};
    const auto base = components(cloudFolder);
    const auto parts = components(*folder);
    if (!startsWith(parts, base)) return Alert{"“" + lastComponent(*folder) + "” isn't in your " + folderName, std::nullopt};
    if (parts.size() == base.size()) return Target{rootId, std::nullopt, folderName};
    std::vector<std::string> below(parts.begin() + static_cast<std::ptrdiff_t>(base.size()), parts.end());
    std::optional<Item> item;
    try {
        item = lookup(below);
    } catch (...) {
        item.reset();
    }
    if (!item || !item->isFolder)
        return Alert{"“" + lastComponent(*folder) + "” isn't a folder in your " + folderName + " yet",
                     "try again once it has uploaded."};
    std::string display = folderName;
    for (const std::string& part : below) display += " \u203A " + part;
    return Target{item->driveId, item->driveId, display};
}

std::vector<std::string> runNotes(CloudProvider provider, bool needsApproval, bool encrypted) {
    std::vector<std::string> notes;
    const std::string word = providerWord(provider);
    if (provider == CloudProvider::dropbox && needsApproval)
        notes.push_back("dropbox will ask you to approve tarvel drive (extended). it's used only to move the files you "
                        "pick.");
    if (encrypted)
        notes.push_back("this " + word + " is encrypted, but files added this way stay unencrypted: " + word +
                        " can read them. to encrypt one, copy it into tarvel drive from " +
                        std::string(texts::thisComputer) + " instead.");
    return notes;
}

std::string noticeHiddenKey(const std::string& word) { return "addFromNoticeHidden." + word; }

std::optional<Notice> notice(const std::string& word, const std::string& displayName,
                             const std::vector<std::string>& notes, bool hidden) {
    // An extra note always brings a hidden notice back.
    if (hidden && notes.empty()) return std::nullopt;
    std::string text = "pick files in your browser. tarvel drive will move them into “" + displayName +
                       "”: they leave their current place in " + word +
                       " and show up here. nothing is copied or deleted, and you can move them back any time.";
    text += "\n\nanyone who could see a file only through its old folder's sharing will lose access to it.";
    for (const std::string& note : notes) text += "\n\n" + note;
    return Notice{"add files from " + word, text};
}

Summary summary(int64_t moved, int64_t already, const std::vector<std::string>& notes, const std::string& displayName) {
    Summary out;
    if (moved >= 1) out.title = files(moved) + " moved to " + displayName;
    else if (already >= 1) out.title = "already in " + displayName;
    else out.title = "nothing was added";

    std::vector<std::string> lines;
    const size_t shown = std::min<size_t>(notes.size(), 5);
    lines.assign(notes.begin(), notes.begin() + static_cast<std::ptrdiff_t>(shown));
    if (notes.size() > 5) lines.push_back("and " + std::to_string(notes.size() - 5) + " more");
    if (already >= 1 && (moved >= 1 || !notes.empty()))
        lines.insert(lines.begin(), files(already) + (already == 1 ? " was" : " were") + " there already.");
    if (lines.empty()) {
        if (moved >= 1) lines.push_back("they'll show in " + std::string(texts::fileManager) + " in a moment.");
        else lines.push_back(files(already) + " you picked " + (already == 1 ? "is" : "are") + " in this folder already.");
    }
    for (size_t i = 0; i < lines.size(); ++i) out.text += (i ? "\n" : "") + lines[i];
    out.pop = notes.empty();
    return out;
}

}  // namespace tarvel::app::AddFrom
