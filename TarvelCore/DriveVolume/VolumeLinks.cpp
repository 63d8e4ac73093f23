// Symbolic links: a link file on every cloud (its content the stored target), or a
// real link on an SFTP server when the target stays inside the drive.
#include "DriveVolume/DriveVolume.h"
#include "DriveVolume/EngineCall.h"

#include "CloudAccess/EngineError.h"
#include "CloudRecords/LinkPath.h"
#include "DriveVolume/UpperUUID.h"
#include "Encryption/DriveNameCipher.h"
#include "Encryption/TDE1.h"
#include "Encryption/TDKeys.h"
#include "Encryption/TDNames.h"
#include "Platform/Log.h"
#include "Platform/PosixError.h"
#include "Platform/UnicodeText.h"
#include "Store/CloudProperties.h"

#include <array>

namespace tarvel {

namespace {

// Longest target, in bytes, that createLink also puts in the linkTarget property; a 117-byte
// target goes without it.
constexpr size_t kTargetPropertyLimit = 116;
// Bounds the climb in depthBelowRoot, which would not end if stored parents formed a loop.
constexpr int kDepthLimit = 4096;

const Logger& cryptoLog() {
    static const Logger log(kCoreSubsystem, "crypto");
    return log;
}

// A stored target: 1 to 1023 bytes without NUL.
bool storableTarget(std::string_view t) {
    return !t.empty() && t.size() <= DriveVolume::kLinkTargetLimit && t.find('\0') == std::string_view::npos;
}

}  // namespace

// Makes a link in one of two ways. A target that is neither kept-local nor allowed as a real link
// becomes a scratch copy, which close then takes on. The others are created on the drive within
// this call and stored from its answer.
DriveVolume::Node DriveVolume::createLink(const std::string& name, const std::string& givenTarget, uint64_t in) {
    Lock l(mutex_);
    const Making making = beginMaking(l, name, in);
    const std::string& parent = making.parent;
    checkWritable(l);

    std::string target = givenTarget;
    const std::optional<std::string> localPath = LinkPath::local(target, LinkPath::realHome());
    if (localPath) {
        if (setup_.kind == DriveKind::sftp) throwPosix(EOPNOTSUPP);
        if (store().hasLink(target)) {
            // Each link of one kept-local target gets its own folder.
            target = std::string(LinkPath::localStored) + upperUUID() + "/" +
                     std::filesystem::path(*localPath).filename().string();
        }
    }
    // Tested after the rewrite above, so the length limit applies to the target that is really
    // stored, including the added folder and UUID.
    if (target.empty() || target.find('\0') != std::string::npos) throwPosix(ENOENT);
    if (target.size() > kLinkTargetLimit) throwPosix(ENAMETOOLONG);
    const bool encrypted = account(l).encryptionEnabled;

    // realLinkAllowed is false for encrypted accounts and for every kind but SFTP. What gets past
    // this block is therefore a kept-local target off SFTP, or an unencrypted SFTP link that stays
    // inside the drive.
    if (!localPath && !realLinkAllowed(l, target, parent, encrypted)) {
        std::string k = "new:" + upperUUID();
        std::string stored = checkName(name, false);
        newScratch(l, k, parent, stored, target);
        uint64_t nodeId = id(l, k);
        unlocked(l, [&] {
            try {
                close(nodeId);
            } catch (const std::exception&) {
                // The copy stays and a failed close retries itself.
            }
        });
        return node(l, k, std::nullopt);
    }

    std::string stored = checkName(name, false);
    // Earlier deletes of this name are dealt with before the name is tested, so that an item on
    // its way out does not block the new link.
    awaitDeletesLanded(l, parent, stored);
    ensureNameFree(l, name, parent);
    awaitCreated(l, parent);
    std::map<std::string, std::string> props{{std::string(CloudProperties::link), "1"}};
    std::string content = target;
    // Stays empty for an encrypted link, so the readable target is not handed to the drive beside
    // the sealed content.
    std::optional<std::string> clearTarget;
    std::optional<SymmetricKey> mk;
    if (encrypted) {
        mk = masterKey();
        if (!mk) throw EngineError(EngineError::Kind::locked);
        SymmetricKey fileKey = SymmetricKey::random();
        TDE1::Header header(fileKey, *mk);
        content = TDE1::encrypt(target, fileKey, header);
        props[std::string(CloudProperties::encrypted)] = "1";
        props[std::string(CloudProperties::sealedSize)] = TDNames::encSize(target.size(), TDKeys::nameKey(*mk));
    } else {
        clearTarget = target;
        if (target.size() <= kTargetPropertyLimit) props[std::string(CloudProperties::linkTarget)] = target;
    }
    std::string sent = cloudName(l, checkName(name, false), encrypted);
    const DriveFile file =
        unlocked(l, [&] { return setup_.drive->createLink(sent, parent, content, clearTarget, props); });
    // The encrypted answer is read with the master key fetched before the lock was released, the
    // same one that sealed the name and content.
    Item item = encrypted ? Item::fromDrive(file, DriveNameCipher::forMasterKey(*mk)) : itemOf(file);
    if (!item.isLink()) throwPosix(EIO);
    // Filling in the target lets readLink answer from the row without fetching content, and makes
    // the size that of the target rather than of the sealed content.
    if (!item.linkTarget) {
        item.linkTarget = target;
        item.size = static_cast<int64_t>(target.size());
    }
    store().upsert({item}, false);
    return node(l, file.id, std::nullopt);
}

// Looks for the target in the scratch copy, then the stored row, then the file's content. A target
// from the row or content must pass storableTarget, and one marked linkForeign must also be shown
// to stay inside the drive.
std::string DriveVolume::readLink(uint64_t nodeId) {
    Lock l(mutex_);
    std::string k = key(l, nodeId);
    if (const Scratch* s = scratch_.find(k); s && s->linkTarget) return *s->linkTarget;
    std::optional<Item> item = store().item(k);
    if (!item || !item->isLink()) throwPosix(EINVAL);
    checkEncryptionTag(l, *item);
    std::string target;
    const bool fromContent = !item->linkTarget;
    if (fromContent) {
        // The extra byte exposes content that is too long: it fills limit + 1 bytes and
        // storableTarget refuses it, where a buffer of exactly the limit would pass a cut-off
        // target.
        std::array<char, kLinkTargetLimit + 1> buf{};
        const size_t got = unlocked(l, [&] { return read(nodeId, 0, buf); });
        target.assign(buf.data(), got);
        if (!isValidUTF8(target)) throwPosix(EIO);
    } else {
        target = *item->linkTarget;
    }
    if (!storableTarget(target)) throwPosix(EIO);
    if (fromContent) {
        // Saving the target only spares later calls the read, so a failure here does not fail this
        // one.
        try {
            store().setLinkTarget(k, target);
        } catch (const std::exception&) {
        }
    }
    Item shown = *item;
    shown.linkTarget = target;
    if (std::optional<std::string> path = shownLinkTarget(shown)) return *path;
    if (item->linkForeign) {
        // A link made by someone else must not lead out of the drive. An absolute
        // target is refused whatever it names: where the drive is mounted on another
        // machine says nothing about this one.
        const int depth = depthBelowRoot(l, *item);
        // The text test comes first with the link's depth; the walk then follows the stored items,
        // because a path that looks harmless can still pass through another link.
        if (!LinkPath::staysInside(target, depth) || linkWalkFails(l, target, item->parentId)) {
            cryptoLog().error("refused: a link from someone else points outside the drive");
            throwPosix(EPERM);
        }
    }
    return target;
}

bool DriveVolume::realLinkAllowed(Lock& l, const std::string& target, const std::string& folderKey, bool encrypted) {
    if (setup_.kind != DriveKind::sftp || encrypted) return false;
    if (folderKey == rootKey(l)) return LinkPath::staysInside(target, 0);
    std::optional<Item> folder = store().item(folderKey);
    if (!folder) return true;
    // The link sits one level below its folder. For a folder directly in the root depthBelowRoot
    // gives 0, so the depth passed is 1.
    return LinkPath::staysInside(target, depthBelowRoot(l, *folder) + 1);
}

// Counts the folders between the item and the root: 0 for an item directly in the root, 1 for one
// inside a top folder. A parent with no stored row is counted and ends the climb.
int DriveVolume::depthBelowRoot(Lock& l, const Item& item) {
    const std::string root = rootKey(l);
    int count = 0;
    std::optional<std::string> p = item.parentId;
    while (p) {
        if (*p == root || count == kDepthLimit) return count;
        std::optional<Item> parent = store().item(*p);
        ++count;
        if (!parent) return count;
        p = parent->parentId;
    }
    return count;
}

// Follows the target part by part from the link's folder and returns true as soon as a part is not
// a definite entry or is itself a link, the last part included. Names that are missing or unsure
// therefore count as failures.
bool DriveVolume::linkWalkFails(Lock& l, const std::string& target, const std::optional<std::string>& folderKey) {
    const std::string root = rootKey(l);
    std::string current = folderKey ? *folderKey : root;
    size_t start = 0;
    // With "a/" the second pass starts at the end of the text and yields an empty part, which is
    // skipped; the next start lies past the end and stops the loop.
    while (start <= target.size()) {
        size_t end = target.find('/', start);
        if (end == std::string::npos) end = target.size();
        std::string part = target.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            std::optional<Item> it = store().item(current);
            // Without a stored parent the walk falls back to the root, so ".." cannot take it
            // above the drive.
            current = it && it->parentId ? *it->parentId : root;
            continue;
        }
        LocalName found = resolveLocally(l, part, current, root);
        if (found.kind != LocalName::Kind::entry || !found.node || found.node->isLink) return true;
        current = key(l, found.node->id);
    }
    return false;
}

}  // namespace tarvel
