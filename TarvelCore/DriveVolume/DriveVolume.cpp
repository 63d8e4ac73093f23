// Construction, node identities and attributes.
#include "DriveVolume/DriveVolume.h"
#include "DriveVolume/UpperUUID.h"

#include "CloudAccess/EngineError.h"
#include "CloudRecords/LinkPath.h"
#include "DriveVolume/ShownNames.h"
#include "Platform/FileOps.h"
#include "Platform/Locations.h"
#include "Platform/Notices.h"
#include "Platform/PosixError.h"

#include <sys/stat.h>

#include <cctype>

namespace tarvel {

namespace fs = std::filesystem;

// Setup_ must be initialised first: the clock, names() and the scratch folder in the lines below
// are all read from it. The rest runs without the lock until the leftovers are in hand, since no
// task or caller can reach the volume yet.
DriveVolume::DriveVolume(Setup setup)
    : setup_(std::move(setup)),
      mountedAt_(setup_.clock->now()),
      scratch_(names()),
      waits_(setup_.scratchDir / ReadWaits::fileName) {
    // Callbacks left empty get a default here, so later code can call them unchecked. The master
    // key function gets none; masterKey() tests for it instead.
    if (!setup_.postPulled) setup_.postPulled = [] { Notices::post(Notices::kPulled); };
    if (!setup_.windowsPaths) setup_.windowsPaths = [] { return false; };
    if (!setup_.availableSpace)
        setup_.availableSpace = [](const fs::path& folder) { return FileOps::availableSpace(folder); };
    try {
        createPrivateDirectories(setup_.scratchDir);
    } catch (const std::exception&) {
        // A volume without its scratch folder still lists and reads; writes fail later.
    }
    Leftovers found = loadLeftovers(setup_.scratchDir, store());
    // As when a landed copy is settled: the reader may keep older bytes under the name
    // the cloud gave the landed ones.
    if (setup_.reader)
        for (const auto& [id, version] : found.landed) setup_.reader->discard(id, version);
    std::set<std::string> finished;
    Lock l(mutex_);
    leftovers_ = std::move(found.dirty);
    for (Scratch& s : found.live) {
        // A copy of a cloud item is keyed by that item's id. A new file gets a fresh UUID at each
        // start, so its key does not carry over from the earlier run.
        std::string k = s.target ? *s.target : "new:" + upperUUID();
        // Looks for new files whose upload finished before this start. If the store cannot be
        // read, the copy is still taken back, only not listed for settling.
        if (!s.target && s.upload) {
            try {
                if (std::optional<Upload> row = store().upload(*s.upload); row && row->state == UploadState::done)
                    finished.insert(k);
            } catch (const std::exception&) {
            }
        }
        scratch_.set(std::move(s), k);
    }
    // The task captures the set by value because it outlives this scope. Its own lock waits until
    // the constructor releases the one held here, so it sees the scratch map complete.
    if (!finished.empty())
        tasks_.start([this, finished](std::stop_token) {
            Lock task(mutex_);
            settle(task, finished);
        });
    startRecovery(l);
}

// Tasks are stopped first so that none can write a scratch file after the final flush. The mutex
// is not held here, because a task may need it to finish.
DriveVolume::~DriveVolume() {
    tasks_.stopAll();
    syncToDisk();
}

// Runs during construction, before the mutex and the maps exist, so it may depend on setup_ alone.
NameRule DriveVolume::names() const {
    return setup_.kind == DriveKind::dropbox ? NameRule::foldingCase() : NameRule::keepingCase();
}

std::optional<SymmetricKey> DriveVolume::masterKey() const {
    return setup_.masterKey ? setup_.masterKey() : std::nullopt;
}

// `cipher` is filled by the first encrypted file and reused after that. A missing key stores a
// default cipher too, so a page with 40 encrypted files asks for the key once, even when there is
// none.
Item DriveVolume::itemOf(const DriveFile& file, std::optional<DriveNameCipher>& cipher) const {
    if (!Item::encryptedOnCloud(file)) return Item::fromDrive(file, DriveNameCipher());
    if (!cipher) {
        std::optional<SymmetricKey> mk = masterKey();
        cipher = mk ? DriveNameCipher::forMasterKey(*mk) : DriveNameCipher();
    }
    return Item::fromDrive(file, *cipher);
}

Item DriveVolume::itemOf(const DriveFile& file) const {
    std::optional<DriveNameCipher> cipher;
    return itemOf(file, cipher);
}

// ---- Node identities ------------------------------------------------------------

std::string DriveVolume::rootKey(Lock&) {
    if (cachedRoot_) return *cachedRoot_;
    std::optional<Account> a = store().account();
    if (!a) throw EngineError(EngineError::Kind::notBootstrapped);
    // Cached for the life of the volume. A missing row throws before this point, so the next call
    // asks the store again.
    cachedRoot_ = a->rootId;
    return a->rootId;
}

Account DriveVolume::account(Lock&) {
    std::optional<Account> a = store().account();
    if (!a) throw EngineError(EngineError::Kind::notBootstrapped);
    return *a;
}

uint64_t DriveVolume::id(Lock& l, const std::string& key) {
    std::string root = rootKey(l);
    return id(l, key, root, nullptr);
}

// `given` spares a store read when the caller already has the row. The root and numbers already
// handed out are answered first, so a key keeps its number even if the row's number later differs.
uint64_t DriveVolume::id(Lock& l, const std::string& key, const std::string& root, const Item* given) {
    if (key == root) return rootID;
    if (auto it = ids_.find(key); it != ids_.end()) return it->second;
    if (key.rfind("new:", 0) == 0) return allocateID(l, key);
    std::optional<Item> read;
    if (!given) {
        read = store().item(key);
        if (!read) return allocateID(l, key);
        given = &*read;
    }
    // A stored number below 17 is not an item number (2 would alias the root).
    if (given->fileId && *given->fileId >= kFirstItemNumber && *given->fileId < kItemNumberLimit) {
        auto n = static_cast<uint64_t>(*given->fileId);
        // A stored number already held by another key is not shared. The item gets a new one
        // below, or two items would answer to one node.
        if (!keys_.count(n)) {
            ids_[key] = n;
            keys_[n] = key;
            return n;
        }
    }
    return allocateID(l, key);
}

// New files have no row to hold a number, so theirs come from a reserved range whose end is
// exclusive. With 100 to 164 reserved, 100 through 163 are handed out and the next call reserves
// again.
uint64_t DriveVolume::allocateID(Lock&, const std::string& key) {
    int64_t n = 0;
    if (key.rfind("new:", 0) == 0) {
        if (spareFirst_ >= spareEnd_) {
            auto [first, end] = store().reserveFileIds();
            spareFirst_ = first;
            spareEnd_ = end;
        }
        n = spareFirst_++;
    } else {
        n = store().newFileId(key);
    }
    ids_[key] = static_cast<uint64_t>(n);
    keys_[static_cast<uint64_t>(n)] = key;
    return static_cast<uint64_t>(n);
}

std::string DriveVolume::key(Lock& l, uint64_t nodeId) {
    if (nodeId == rootID) return rootKey(l);
    if (auto it = keys_.find(nodeId); it != keys_.end()) return it->second;
    throwPosix(ENOENT);
}

// Moves a node to another key without changing its number, so ids the file system already holds
// stay valid. The maps change before the store is written, so a failed write costs only the stored
// number.
void DriveVolume::rekey(Lock&, const std::string& oldKey, const std::string& newKey) {
    auto it = ids_.find(oldKey);
    if (it == ids_.end()) return;
    uint64_t n = it->second;
    ids_.erase(it);
    ids_[newKey] = n;
    keys_[n] = newKey;
    try {
        store().setFileId(newKey, static_cast<int64_t>(n));
    } catch (const std::exception&) {
        // The node keeps its id for this volume; a later one numbers it from the row.
    }
    if (auto d = display_.find(oldKey); d != display_.end()) {
        std::string shown = d->second;
        display_.erase(d);
        display_[newKey] = shown;
        std::string shownKey = names().key(shown);
        // Only index entries that still point at the old key are redirected; a name since taken by
        // another item is left alone.
        for (auto& [folder, index] : shownIndex_)
            if (auto e = index.find(shownKey); e != index.end() && e->second == oldKey) e->second = newKey;
    }
    if (auto h = handedOut_.find(oldKey); h != handedOut_.end()) {
        HandedOut moved = std::move(h->second);
        handedOut_.erase(h);
        handedOut_[newKey] = std::move(moved);
    }
}

DriveVolume::Node DriveVolume::attributes(uint64_t nodeId) {
    // Answered before locking, so the root has attributes even while the lock is held or the
    // account row is absent.
    if (nodeId == rootID) return Node::make(rootID, rootID, "", true, 0, std::nullopt, false, 0755);
    Lock l(mutex_);
    return node(l, key(l, nodeId), std::nullopt);
}

DriveVolume::Node DriveVolume::scratchNode(Lock& l, const std::string& k, const Scratch& copy,
                                           const std::optional<std::string>& givenRoot) {
    int64_t size = 0;
    SystemTime modified = clock().now();
    struct stat st{};
    // Uses lstat so that a link is measured itself, not what it points to. If the data file cannot
    // be examined, the node shows size 0 and the current time.
    if (::lstat(copy.url.c_str(), &st) == 0) {
        size = st.st_size;
        modified = SystemTime(std::chrono::duration_cast<SystemTime::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    }
    std::string root = givenRoot ? *givenRoot : rootKey(l);
    int64_t mode = 0644;
    std::optional<SystemTime> accessed = copy.accessed;
    // The row only fills gaps. A copy with mode 0600 but no access time keeps 0600 and takes just
    // the time. If the read fails, the mode stays 0644.
    if (copy.target && (!copy.mode || !accessed)) {
        try {
            if (std::optional<Item> t = store().item(*copy.target)) {
                if (!copy.mode && t->mode) mode = *t->mode;
                if (!accessed) accessed = t->accessedAt;
            }
        } catch (const std::exception&) {
        }
    }
    if (copy.mode) mode = *copy.mode;
    uint64_t nodeId = id(l, k, root, nullptr);
    uint64_t parent = id(l, copy.parent, root, nullptr);
    auto d = display_.find(k);
    std::string name = d != display_.end() ? d->second : ShownNames::displayName(copy.name);
    Node n = Node::make(nodeId, parent, std::move(name), false, size, modified, copy.linkTarget.has_value(), mode);
    n.accessed = accessed;
    return n;
}

DriveVolume::Node DriveVolume::node(Lock& l, const std::string& k, const std::optional<std::string>& root) {
    // A scratch copy wins over the store row, so a file being written shows its local size and
    // time.
    if (const Scratch* copy = scratch_.find(k)) {
        Scratch c = *copy;
        return scratchNode(l, k, c, root);
    }
    std::optional<Item> it = store().item(k);
    if (!it) throwPosix(ENOENT);
    return node(l, *it, root ? *root : rootKey(l));
}

DriveVolume::Node DriveVolume::node(Lock& l, const Item& item, const std::string& root) {
    if (item.isEncrypted) servedEncrypted_.insert(item.driveId);
    uint64_t nodeId = id(l, item.driveId, root, &item);
    // An item without a recorded parent is shown directly under the root.
    uint64_t parent = id(l, item.parentId ? *item.parentId : root, root, nullptr);
    std::optional<std::string> handed = handedOutName(l, item, root);
    std::string name = handed ? *handed : ShownNames::displayName(item.name);
    std::optional<SystemTime> modified = item.localModified ? item.localModified : item.modifiedTime;
    int64_t size = item.size;
    // A link's size has to be the length of the text shown as its target, which can differ from
    // the stored one.
    if (std::optional<std::string> shown = shownLinkTarget(item)) size = static_cast<int64_t>(shown->size());
    Node n = Node::make(nodeId, parent, std::move(name), item.isFolder, size, modified, item.isLink(), item.mode);
    if (!item.isFolder) n.content = item.contentVersion();
    n.accessed = item.accessedAt;
    return n;
}

std::optional<std::string> DriveVolume::shownLinkTarget(const Item& item) const {
    if (!item.isLink() || item.linkForeign || setup_.kind == DriveKind::sftp || !item.linkTarget) return std::nullopt;
    return LinkPath::local(*item.linkTarget, LinkPath::realHome());
}

// An item counts as its own descendant. The limit ends the walk if parents form a loop: it
// compares the item and up to 63 ancestors, then answers false.
bool DriveVolume::isDescendant(Lock&, const std::string& k, const std::string& ancestor) {
    std::string current = k;
    for (int i = 0; i < 64; ++i) {
        if (current == ancestor) return true;
        std::optional<Item> it = store().item(current);
        if (!it || !it->parentId) return false;
        current = *it->parentId;
    }
    return false;
}

// Looks only at the item and its direct parent; an item deeper inside a trashed folder is not
// reported. A store error counts as not trashed.
bool DriveVolume::isTrashed(Lock&, const Item& item) {
    if (item.trashedAt) return true;
    if (!item.parentId) return false;
    try {
        std::optional<Account> a = store().account();
        return a && a->trashId && *a->trashId == *item.parentId;
    } catch (const std::exception&) {
        return false;
    }
}

void DriveVolume::checkFolderLive(Lock& l, const std::string& folderKey) {
    if (folderKey == rootKey(l)) return;
    if (store().inDeletedTree(folderKey)) throwPosix(ENOENT);
}

}  // namespace tarvel
