// A cloud file as an item row, and the names derived from an item.
#include "Encryption/TDE1.h"
#include "CloudRecords/DriveFile.h"
#include "Store/CloudProperties.h"
#include "Store/Item.h"
#include "Encryption/NameCipher.h"

#include <limits>

namespace tarvel {

namespace {

using Props = std::map<std::string, std::string>;

// Points into the map, so the result lasts only as long as the map's entry does. Null means the
// key is absent, which differs from a key with an empty value.
const std::string* property(const Props& props, std::string_view key) {
    auto it = props.find(std::string(key));
    return it == props.end() ? nullptr : &it->second;
}

// Only the exact text "1" counts; a missing key and any other value are both a no.
bool isOne(const Props& props, std::string_view key) {
    const std::string* v = property(props, key);
    return v && *v == "1";
}

// Base-8 text with an optional sign; none when it does not parse or leaves the
// 64-bit range. A negative number keeps its two's-complement bits for the mask.
std::optional<int64_t> octal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // A sign without digits is not a number.
    if (text.empty()) return std::nullopt;
    uint64_t magnitude = 0;
    const uint64_t limit = negative ? uint64_t(1) << 63 : uint64_t(std::numeric_limits<int64_t>::max());
    for (char c : text) {
        if (c < '0' || c > '7') return std::nullopt;
        // Checks before multiplying, so the product cannot wrap. For "755" the value runs 7, 61,
        // 493.
        if (magnitude > (limit - uint64_t(c - '0')) / 8) return std::nullopt;
        magnitude = magnitude * 8 + uint64_t(c - '0');
    }
    // Negating as unsigned also covers the lowest 64-bit value, whose magnitude has no positive
    // signed form. "-1" gives all bits set, which the mode mask cuts to 0777.
    return negative ? static_cast<int64_t>(uint64_t(0) - magnitude) : static_cast<int64_t>(magnitude);
}

// Prefers the sealed size, which needs both the name key and the property; otherwise the plain
// size is worked out from the cloud's size.
int64_t encryptedSize(const DriveFile& file, const Props& props, const NameCipher& cipher) {
    const int64_t cloudSize = file.size.value_or(0);
    const std::string* sealed = property(props, CloudProperties::sealedSize);
    if (cipher.hasNameKey() && sealed) {
        try {
            uint64_t size = cipher.decSize(*sealed);
            // A sealed size beyond what the format holds cannot be a real file: keep the
            // cloud's (which its record's decoding bounded).
            if (size <= uint64_t(TDE1::maxPlaintextSize)) return static_cast<int64_t>(size);
        } catch (...) {
        }
        // A sealed size that does not decode or is too large ends here with the cloud's size,
        // without trying the calculation below.
        return cloudSize;
    }
    if (!file.size) return 0;
    try {
        return cipher.plaintextSize(*file.size);
    } catch (...) {
        return *file.size;
    }
}

}  // namespace

bool Item::encryptedOnCloud(const DriveFile& file) {
    return file.appProperties && isOne(*file.appProperties, CloudProperties::encrypted);
}

Item Item::fromDrive(const DriveFile& file, const NameCipher& cipher) {
    // An empty map to refer to, so that the lookups below work alike for a file without
    // properties.
    static const Props none;
    const Props& props = file.appProperties ? *file.appProperties : none;
    const bool encrypted = encryptedOnCloud(file);
    const bool folder = file.mimeType == DriveFile::folderMimeType;
    // Any one of these signs is enough. The result decides the mode and whether the quarantine
    // value is read.
    const bool foreign = isOne(props, CloudProperties::foreign) || file.ownedByMe == false ||
                         file.lastModifiedByMe == false;

    Item item;
    item.driveId = file.id;
    if (file.parents && !file.parents->empty()) item.parentId = file.parents->front();
    item.name = file.name;
    // encName keeps the cloud's name as it came. Without the key, or when decoding throws, `name`
    // stays that same text, so the item can still be listed.
    if (encrypted) {
        item.encName = file.name;
        if (cipher.hasNameKey()) {
            try {
                item.name = cipher.decName(file.name);
            } catch (...) {
            }
        }
    }
    item.isFolder = folder;
    item.size = folder ? 0 : encrypted ? encryptedSize(file, props, cipher) : file.size.value_or(0);
    item.mime = file.mimeType;
    item.md5 = file.md5Checksum;
    item.version = file.version;
    item.modifiedTime = file.modifiedTime;
    item.isEncrypted = encrypted;
    if (const std::string* deleted = property(props, CloudProperties::deletedAt)) item.trashedAt = DriveFile::parseDate(*deleted);
    // Must follow the decoding above, since the key has to match the plain name.
    item.folded = fold(item.name);

    std::optional<int64_t> m;
    if (const std::string* text = property(props, CloudProperties::mode)) {
        // The mask drops file type and set-id bits: "100755" becomes 0755.
        if (auto parsed = octal(*text)) m = *parsed & 0777;
    }
    // An own item keeps its mode, or none, for which shownMode supplies the default. A foreign
    // folder keeps full access for the owner, so 0055 becomes 0755. A foreign file is readable and
    // writable by the owner and loses every execute bit: 0755 becomes 0600 | 0044, which is 0644.
    if (!foreign) item.mode = m;
    else if (folder) item.mode = m ? *m | 0700 : 0755;
    else item.mode = m ? 0600 | (*m & 0066) : 0644;

    if (!folder) {
        // Set for every foreign file, not just for links; the merge relies on it to recognize
        // foreign content later.
        item.linkForeign = foreign;
        if (!foreign) {
            if (const std::string* q = property(props, CloudProperties::quarantine)) item.quarantine = *q == "-" ? "" : *q;
        }
        if (const std::string* link = property(props, CloudProperties::link)) {
            // Replaces the cloud's type, because isLink() goes by the mime alone.
            item.mime = linkMime;
            item.linkReal = *link == "real";
            const std::string* target = property(props, CloudProperties::linkTarget);
            // An encrypted link gets no target here and keeps the size found above. For a plain
            // one the size is the target's length in bytes, so "../a" gives 4.
            if (!encrypted && target && !target->empty()) {
                item.linkTarget = *target;
                item.size = static_cast<int64_t>(target->size());
            }
        }
    }
    return item;
}

// An encrypted link held as a file with encName "Xq" is stored as "Xq.tdlink.tdenc".
std::string Item::storedName() const {
    std::string stored = isEncrypted && encName ? *encName : name;
    if (mime && *mime == linkMime && !linkReal) stored += CloudProperties::linkSuffix;
    if (isEncrypted) stored += CloudProperties::encryptedSuffix;
    return stored;
}

std::string Item::contentVersion() const { return contentVersion(md5, version); }

std::string Item::contentVersion(const std::optional<std::string>& md5, std::optional<int64_t> version) {
    // The checksum wins, so a new version number with the same checksum counts as the same
    // content. Two items with neither value both give "0" and compare equal.
    if (md5) return *md5;
    if (version) return std::to_string(*version);
    return "0";
}

bool CloudProperties::isHiddenInternal(const DriveFile& file) {
    if (!file.appProperties) return false;
    for (std::string_view key : internalKeys)
        if (isOne(*file.appProperties, key)) return true;
    return false;
}

}  // namespace tarvel
