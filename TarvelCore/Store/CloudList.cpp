// The cloud-list operations of Settings.
#include "Store/Settings.h"

#include "Platform/Log.h"
#include "Platform/Notices.h"
#include "Platform/TextFold.h"
#include "Platform/UnicodeText.h"
#include "Store/AccountProbe.h"

#include <algorithm>
#include <stdexcept>

namespace tarvel {
using json = nlohmann::json;

namespace {

// Tags 1 and 2 belong to the two built-in clouds and 3 to the SFTP server with the empty slot;
// add() hands out numbers from 4 upward for the rest.
constexpr int64_t kGoogleTag = 1;
constexpr int64_t kDropboxTag = 2;
constexpr int64_t kFormerSFTPTag = 3;
constexpr int64_t kFirstListedTag = 4;

const Logger& log() {
    static const Logger logger(kCoreSubsystem, "settings");
    return logger;
}

std::string firstNameKey(CloudProvider p) { return "firstName." + Provider::rawValue(p); }

std::vector<ListedDrive>::const_iterator findSlot(const std::vector<ListedDrive>& list, const std::string& slot) {
    return std::find_if(list.begin(), list.end(), [&](const ListedDrive& e) { return e.slot == slot; });
}

}  // namespace

// SFTP takes its own path because its first read may have to create the list. A missing list and
// one that cannot be decoded both read as empty.
std::vector<ListedDrive> Settings::listed(CloudProvider provider) const {
    if (provider == CloudProvider::sftp) return sftpServers();
    std::optional<std::string> bytes = d_->data(listKey(provider));
    if (!bytes) return {};
    return decodeList(*bytes).value_or(std::vector<ListedDrive>{});
}

// Once a list is stored, even an empty one, it is the answer and the old database is no longer
// consulted. Without one, a missing database stores an empty list, and a database with an account
// stores one entry with the empty slot and tag 3.
std::vector<ListedDrive> Settings::sftpServers() const {
    const std::string key = listKey(CloudProvider::sftp);
    if (std::optional<std::string> bytes = d_->data(key)) return decodeList(*bytes).value_or(std::vector<ListedDrive>{});
    if (!paths_) return {};

    // An installation from before the cloud list had at most one SFTP server, with
    // the empty slot; its database tells whether it was ever signed in.
    bool takeOver = false;
    std::filesystem::path db = paths_->dbURL(CloudID::sftp);
    std::error_code ec;
    if (std::filesystem::exists(db, ec)) {
        if (!storeHasAccount(db)) return {};  // nothing stored: tried again next time
        takeOver = true;
    }
    std::vector<ListedDrive> list;
    if (takeOver) list.push_back({"", Provider::domainName(CloudProvider::sftp), kFormerSFTPTag});
    try {
        // Under the suite's lock, so a list another process stored meanwhile wins.
        d_->update([&](json& values) {
            // The list is looked up again because it may have appeared since the check at the top.
            // Only a value that is not data is overwritten.
            if (auto it = values.find(key); it != values.end()) {
                if (std::optional<std::string> bytes = DefaultsSuite::bytesOf(*it)) {
                    list = decodeList(*bytes).value_or(std::vector<ListedDrive>{});
                    return false;
                }
            }
            values[key] = DefaultsSuite::dataValue(encodeList(list));
            return true;
        });
    } catch (const std::exception& e) {
        // A read never fails: the list is still right, and the next read stores it.
        log().error("settings: cannot store the sftp list: {}", why(e.what()));
    }
    return list;
}

CloudListings Settings::allListings() const {
    CloudListings all;
    for (CloudProvider p : Provider::allCases) all[p] = listed(p);
    return all;
}

// The order is fixed: Google and its further drives, Dropbox and its further drives, then the SFTP
// servers, each in list order.
std::vector<CloudID> Settings::clouds() const {
    CloudListings all = allListings();
    std::vector<CloudID> result{CloudID::google};
    for (const ListedDrive& e : all.google) result.emplace_back(CloudProvider::google, e.slot);
    result.push_back(CloudID::dropbox);
    for (const ListedDrive& e : all.dropbox) result.emplace_back(CloudProvider::dropbox, e.slot);
    for (const ListedDrive& e : all.sftp) result.emplace_back(CloudProvider::sftp, e.slot);
    return result;
}

// Posts only after the list is stored, so an observer that reads the settings in response finds
// the new state.
void Settings::saveList(const std::vector<ListedDrive>& list, CloudProvider provider) {
    d_->setData(listKey(provider), encodeList(list));
    Notices::post(changedNotification);
}

// A slot already in the list is only renamed and keeps its tag. A built-in cloud is ignored, since
// it has no list entry; an invalid slot throws before anything is read or written.
void Settings::add(const CloudID& cloud, const std::string& name) {
    if (!CloudID::isValidSlot(cloud.slot)) throw std::invalid_argument("not a valid cloud slot");
    if (!cloud.isListed()) return;
    std::vector<ListedDrive> list = listed(cloud.provider);
    if (auto it = findSlot(list, cloud.slot); it != list.end()) {
        // findSlot returns a const iterator, so its position is turned into an index to change the
        // entry.
        list[static_cast<size_t>(it - list.begin())].name = name;
        saveList(list, cloud.provider);
        return;
    }
    int64_t tag = kFormerSFTPTag;
    if (!cloud.slot.empty()) {
        int64_t highest = 0;
        CloudListings all = allListings();
        for (CloudProvider p : Provider::allCases)
            for (const ListedDrive& e : all[p]) highest = std::max(highest, e.tag);
        // The last tag given is remembered apart from the lists, so removing a cloud does not free
        // its number. With 5 the highest in the lists and 7 remembered, the next is 8; with
        // neither, it is 4. Despite its key, the counter serves all providers.
        highest = std::max(highest, d_->integer("sftpLastTag").value_or(0));
        // Must precede the addition below, because signed overflow is undefined.
        if (highest == INT64_MAX) throw std::overflow_error("no cloud tag is left");
        tag = std::max(highest + 1, kFirstListedTag);
        // Stored before the list: if saving the list then fails, a number is skipped rather than
        // given out twice.
        d_->set("sftpLastTag", tag);
    }
    list.push_back({cloud.slot, name, tag});
    saveList(list, cloud.provider);
}

// A listed cloud is renamed in its entry, and an unknown slot is ignored. A built-in cloud keeps
// its name under a key of its own; a blank name or one that matches the default removes that key.
void Settings::rename(const CloudID& cloud, const std::string& name) {
    if (cloud.isListed()) {
        std::vector<ListedDrive> list = listed(cloud.provider);
        auto it = findSlot(list, cloud.slot);
        if (it == list.end()) return;
        list[static_cast<size_t>(it - list.begin())].name = name;
        saveList(list, cloud.provider);
        return;
    }
    // This trimmed, lowercased copy serves the comparison only; the name is stored as it was
    // given.
    std::string plain = lowercased(trimWhitespace(name));
    if (!plain.empty() && plain != Provider::displayName(cloud.provider) &&
        plain != lowercased(Provider::domainName(cloud.provider))) {
        d_->set(firstNameKey(cloud.provider), name);
        Notices::post(changedNotification);
        return;
    }
    // Back to the default name: the other clouds keep the folders they have now.
    CloudListings lists = allListings();
    bool google = cloud.provider == CloudProvider::google;
    // Works out the defaults as they will be: the name of the cloud being reset counts as absent,
    // the other built-in cloud keeps its own.
    DefaultFolderNames after = defaultFolderNames(google ? std::nullopt : firstName(CloudProvider::google),
                                                  google ? firstName(CloudProvider::dropbox) : std::nullopt);
    // Has to run before the key is removed, because currentDefaultFolderNames reads it; afterwards
    // old and new defaults would be equal and no folder would be held in place.
    keepFolderNames(lists, currentDefaultFolderNames(), lists, after, std::nullopt);
    d_->remove(firstNameKey(cloud.provider));
    Notices::post(changedNotification);
}

// Drops the entry while the remaining clouds keep their folders. The default choice is cleared
// first if it points at this cloud.
void Settings::remove(const CloudID& cloud) {
    if (!cloud.isListed()) return;
    if (defaultCloud() == cloud) d_->remove("provider");
    CloudListings toSave = allListings();
    std::vector<ListedDrive>& list = toSave[cloud.provider];
    list.erase(std::remove_if(list.begin(), list.end(), [&](const ListedDrive& e) { return e.slot == cloud.slot; }),
               list.end());
    DefaultFolderNames defaults = currentDefaultFolderNames();
    // Nothing has been saved yet, so allListings() still includes the removed cloud and yields the
    // old folders. The defaults are the same on both sides, as only a list changes.
    keepFolderNames(allListings(), defaults, std::move(toSave), defaults, cloud.provider);
}

// Compares the folder of each cloud before and after the change and writes the old folder into the
// name where they differ. If two clouds have the folders "Work" and "Work 2" and the first goes,
// the second would become "Work", so its name is set to "Work 2". A removed cloud is missing from
// the new map and is passed over.
void Settings::keepFolderNames(const CloudListings& oldLists, const DefaultFolderNames& oldDefaults,
                               CloudListings toSave, const DefaultFolderNames& newDefaults,
                               std::optional<CloudProvider> skip) {
    std::map<std::string, std::string> oldMap = folderMap(oldLists, oldDefaults);
    // A cloud that would gain or lose a numeric suffix takes its old folder as its name;
    // that can shift another cloud in turn, hence the bounded repeat.
    for (size_t round = 0; round <= oldMap.size(); ++round) {
        // Recomputed in each round, since a name set in the last one can move another folder.
        // Three old folders allow at most four rounds.
        std::map<std::string, std::string> newMap = folderMap(toSave, newDefaults);
        std::map<std::string, std::string> moved;
        for (const auto& [key, folder] : oldMap)
            if (auto it = newMap.find(key); it != newMap.end() && it->second != folder) moved[key] = folder;
        if (moved.empty()) break;
        for (CloudProvider p : Provider::allCases)
            for (ListedDrive& e : toSave[p])
                if (auto it = moved.find(entryKey(p, e.slot)); it != moved.end()) e.name = it->second;
    }
    for (CloudProvider p : Provider::allCases)
        if (p != skip && toSave[p] != listed(p)) saveList(toSave[p], p);
    if (skip) saveList(toSave[*skip], *skip);
}

// Empty for a cloud that is not in its list; the built-in clouds have a tag without any stored
// state.
std::optional<int64_t> Settings::tag(const CloudID& cloud) const {
    if (cloud == CloudID::google) return kGoogleTag;
    if (cloud == CloudID::dropbox) return kDropboxTag;
    std::vector<ListedDrive> list = listed(cloud.provider);
    auto it = findSlot(list, cloud.slot);
    if (it == list.end()) return std::nullopt;
    return it->tag;
}

std::optional<std::string> Settings::firstName(CloudProvider provider) const {
    return d_->string(firstNameKey(provider));
}

// A missing entry and an empty name both fall back to the provider's display name, so the result
// does not show whether the cloud is listed.
std::string Settings::displayName(const CloudID& cloud) const {
    std::optional<std::string> name;
    if (cloud.isListed()) {
        std::vector<ListedDrive> list = listed(cloud.provider);
        if (auto it = findSlot(list, cloud.slot); it != list.end()) name = it->name;
    } else {
        name = firstName(cloud.provider);
    }
    return name && !name->empty() ? *name : Provider::displayName(cloud.provider);
}

DefaultFolderNames Settings::currentDefaultFolderNames() const {
    return defaultFolderNames(firstName(CloudProvider::google), firstName(CloudProvider::dropbox));
}

// Reads the lists once for all the clouds asked for. Each of them gets an entry, an unlisted one
// under its provider's domain name, and folderName relies on that when it calls at().
std::map<std::string, std::string> Settings::folderNamesOf(const std::vector<CloudID>& clouds) const {
    DefaultFolderNames defaults = currentDefaultFolderNames();
    std::map<std::string, std::string> map = folderMap(allListings(), defaults);
    std::map<std::string, std::string> result;
    for (const CloudID& cloud : clouds) {
        std::string key = entryKey(cloud.provider, cloud.slot);
        if (!cloud.isListed()) result[key] = cloud.provider == CloudProvider::google ? defaults.google : defaults.dropbox;
        else if (auto it = map.find(key); it != map.end()) result[key] = it->second;
        else result[key] = Provider::domainName(cloud.provider);
    }
    return result;
}

std::string Settings::folderName(const CloudID& cloud) const {
    return folderNamesOf({cloud}).at(entryKey(cloud.provider, cloud.slot));
}

// Tells whether the folder that `name` would lead to is used by another cloud. The cloud's own
// folder is left out, so keeping its present name is no clash; an unusable name is judged as the
// provider's domain name.
bool Settings::folderTaken(const std::string& name, const CloudID& cloud) const {
    std::optional<std::string> usable = usableFolderName(name);
    std::string candidate = foldName(usable ? *usable : Provider::domainName(cloud.provider));
    std::vector<CloudID> others = clouds();
    others.erase(std::remove(others.begin(), others.end(), cloud), others.end());
    std::vector<std::string> inUse;
    for (const auto& [key, folder] : folderNamesOf(others)) inUse.push_back(folder);
    // The built-in clouds' domain names count as taken even while those clouds have names of their
    // own, which leaves them free for a return to the default.
    if (cloud != CloudID::google) inUse.push_back(Provider::domainName(CloudProvider::google));
    if (cloud != CloudID::dropbox) inUse.push_back(Provider::domainName(CloudProvider::dropbox));
    // Both sides are folded, so names that differ only in ways foldName removes count as the same
    // folder.
    return std::any_of(inUse.begin(), inUse.end(), [&](const std::string& n) { return foldName(n) == candidate; });
}

}  // namespace tarvel
