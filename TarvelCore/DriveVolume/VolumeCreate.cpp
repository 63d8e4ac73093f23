// Creating folders and files, and the name checks and claims that creates, links
// and renames share.
#include "DriveVolume/DriveVolume.h"
#include "DriveVolume/EngineCall.h"

#include "CloudAccess/EngineError.h"
#include "DriveVolume/ShownNames.h"
#include "DriveVolume/UpperUUID.h"
#include "Encryption/DriveNameCipher.h"
#include "Platform/PosixError.h"
#include "Store/CloudProperties.h"

namespace tarvel {

namespace {

constexpr std::string_view kReadmeName = "Tarvel Drive README.txt";
constexpr std::string_view kSftpTrashName = "Tarvel Drive Trash";
constexpr std::string_view kSftpKeyName = "Tarvel Drive Key";
constexpr Duration kCreateWait = std::chrono::seconds(30);

}  // namespace

bool DriveVolume::isRefusedName(const std::string& name) {
    return ShownNames::isSystemJunk(name) || name.rfind(".td-", 0) == 0;
}

bool DriveVolume::isReservedName(Lock& l, const std::string& name, const std::string& folderKey) {
    std::string root;
    try {
        root = rootKey(l);
    } catch (const std::exception&) {
        return false;
    }
    if (folderKey != root) return false;
    if (ShownNames::fold(name) == ShownNames::fold(kReadmeName)) return true;
    return setup_.kind == DriveKind::sftp && (name == kSftpTrashName || name == kSftpKeyName);
}

void DriveVolume::ensureNameFree(Lock& l, const std::string& name, const std::string& folderKey) {
    std::string root = rootKey(l);
    LocalName found = resolveLocally(l, name, folderKey, root);
    if (found.kind == LocalName::Kind::entry) throwPosix(EEXIST);
    const NameRule rule = names();
    if (found.kind == LocalName::Kind::none) {
        // Lookups here tell letter case apart, but a cloud that folds case keeps one
        // item per folded name: there an item that differs only in case takes the
        // name too.
        for (const Item& it : store().children(folderKey, name, rule))
            if (isVisible(it, folderKey == root)) throwPosix(EEXIST);
        return;
    }
    for (const Node& n : localListing(l, folderKey, root))
        if (rule.same(n.name, name)) throwPosix(EEXIST);
}

std::string DriveVolume::claim(Lock& l, const std::string& name, const std::string& folderKey) {
    std::string claimKey = folderKey + "/" + names().key(name);
    ++claimWaiters_;
    claimsChanged_.wait(l, [&] { return making_.count(claimKey) == 0; });
    --claimWaiters_;
    ensureNameFree(l, name, folderKey);
    making_.insert(claimKey);
    return claimKey;
}

void DriveVolume::unclaim(Lock&, const std::string& claimKey) {
    if (making_.erase(claimKey)) claimsChanged_.notify_all();
}

void DriveVolume::awaitCreated(Lock& l, const std::string& k) {
    engineCall(l, [&] { setup_.uploads->ensureCreated(k, kCreateWait, {}); });
}

void DriveVolume::checkPathFits(uint64_t in, const std::string& name) {
    if (!setup_.drive->pathAddressed()) return;  // ids, not paths: no length to run out of
    Lock l(mutex_);
    const std::string parent = key(l, in);
    std::string sent;
    try {
        sent = checkName(name, false);
        if (account(l).encryptionEnabled) sent = cloudName(l, sent, true);
    } catch (const std::exception&) {
        return;  // the operation itself refuses the name
    }
    // The cloud works out the path from the store: no request, but its own lock.
    if (!unlocked(l, [&] { return setup_.drive->pathFits(parent, sent); })) throwPosix(ENAMETOOLONG);
}

DriveVolume::Making DriveVolume::beginMaking(Lock& l, const std::string& name, uint64_t in) {
    if (isRefusedName(name)) throwPosix(EACCES);
    std::string parent = key(l, in);
    if (isReservedName(l, name, parent)) throwPosix(EACCES);
    checkFolderLive(l, parent);
    std::string claimKey = claim(l, name, parent);
    return Making{*this, l, std::move(parent), std::move(claimKey)};
}

DriveVolume::Node DriveVolume::createFolder(const std::string& name, uint64_t in) {
    Lock l(mutex_);
    const Making making = beginMaking(l, name, in);
    const std::string& parent = making.parent;

    checkCreatable(l);
    const bool encrypt = account(l).encryptionEnabled;
    if (std::optional<Node> made = createFolderLocally(l, name, parent, encrypt)) return *made;

    // Made directly in the cloud, once deletes of the name and the parent's own
    // creation have landed.
    std::string stored = checkName(name, false);
    awaitDeletesLanded(l, parent, stored);
    ensureNameFree(l, name, parent);
    awaitCreated(l, parent);
    stored = checkName(name, false);
    std::string sent = cloudName(l, stored, encrypt);
    std::optional<std::map<std::string, std::string>> props;
    if (encrypt) props = std::map<std::string, std::string>{{std::string(CloudProperties::encrypted), "1"}};
    const DriveFile file = unlocked(l, [&] { return setup_.drive->createFolder(sent, parent, props); });
    store().upsert({itemOf(file)}, false);
    if (setup_.kind != DriveKind::sftp) fetched_.insert(file.id);
    return node(l, file.id, std::nullopt);
}

std::optional<DriveVolume::Node> DriveVolume::createFolderLocally(Lock& l, const std::string& name,
                                                                  const std::string& parent, bool encrypt) {
    std::optional<std::string> id;
    const bool pathAddressed = setup_.drive->pathAddressed();
    if (pathAddressed) {
        const std::vector<std::string> ids = unlocked(l, [&] { return setup_.drive->generateIds(1); });
        if (!ids.empty()) id = ids.front();
        if (!id) return std::nullopt;
    }
    if (!fetched_.count(parent) && !store().isPendingCreate(parent)) {
        fetchListing(l, parent, std::nullopt);
        checkFolderLive(l, parent);
        ensureNameFree(l, name, parent);
    }
    if (!fetched_.count(parent) && !store().isPendingCreate(parent)) return std::nullopt;
    std::string stored = checkName(name, false);
    std::optional<std::string> encName;
    if (encrypt) encName = cloudName(l, stored, true);
    if (!id) id = store().takeId();
    if (!id) return std::nullopt;

    Item row(*id, parent, stored, encName, true, 0, std::nullopt, std::nullopt, std::nullopt, clock().now(), encrypt,
             false, std::nullopt, std::nullopt);
    store().queueCreate(row);
    fetched_.insert(*id);
    unlocked(l, [&] { setup_.uploads->kickCreates(); });
    return node(l, *id, std::nullopt);
}

DriveVolume::Node DriveVolume::createFile(const std::string& name, uint64_t in, std::optional<int64_t> mode) {
    if (isRefusedName(name)) throwPosix(EACCES);
    // Its own name: no other operation can meet it before it is in the scratch map.
    // A create refused below removes it again.
    struct MadeData {
        std::optional<std::filesystem::path> url = {};
        ~MadeData() {
            if (!url) return;
            Scratch unused;
            unused.url = *url;
            removeFileQuietly(unused.url);
            removeSidecarQuietly(unused);
        }
    } made{newDataFile()};
    Lock l(mutex_);
    std::string parent = key(l, in);
    if (isReservedName(l, name, parent)) throwPosix(EACCES);
    checkFolderLive(l, parent);
    ensureNameFree(l, name, parent);
    checkWritable(l);
    std::string k = "new:" + upperUUID();
    std::string stored = checkName(name, false);
    // On a cloud that addresses items by path the first upload would land under the
    // name a pending delete still holds: that delete goes first, as for folders.
    if (setup_.drive->pathAddressed()) {
        awaitDeletesLanded(l, parent, stored);
        ensureNameFree(l, name, parent);
    }
    newScratch(l, k, parent, stored, std::nullopt, mode, made.url);
    made.url.reset();
    return node(l, k, std::nullopt);
}

}  // namespace tarvel
