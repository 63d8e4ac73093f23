// Name and access guards shared by the operations that change items.
#include "DriveVolume/DriveVolume.h"
#include "DriveVolume/EngineCall.h"

#include "CloudAccess/EngineError.h"
#include "DriveVolume/ShownNames.h"
#include "Encryption/TDKeys.h"
#include "Encryption/TDNames.h"
#include "Platform/Log.h"
#include "Platform/PosixError.h"
#include "Store/CloudProperties.h"

namespace tarvel {

namespace {

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

const Logger& cryptoLog() {
    static const Logger log(kCoreSubsystem, "crypto");
    return log;
}

}  // namespace

std::string DriveVolume::checkName(const std::string& shown, bool keepLookalike) const {
    if (setup_.kind != DriveKind::googleDrive) {
        // These clouds cannot hold "/" in a name, so its stand-in has nothing to map to.
        if (shown.find(ShownNames::kSlashStandIn) != std::string::npos) throwPosix(EINVAL);
        // The encrypted suffix is peeled off first, so a link suffix sitting in front of it is
        // refused too. The strict size tests mean a suffix counts only with at least one byte
        // before it.
        std::string_view rest = shown;
        if (rest.size() > CloudProperties::encryptedSuffix.size() && endsWith(rest, CloudProperties::encryptedSuffix))
            rest.remove_suffix(CloudProperties::encryptedSuffix.size());
        if (rest.size() > CloudProperties::linkSuffix.size() && endsWith(rest, CloudProperties::linkSuffix))
            throwPosix(EINVAL);
    }
    if (setup_.kind == DriveKind::sftp && setup_.windowsPaths() && shown.find('\\') != std::string::npos)
        throwPosix(EINVAL);
    if (keepLookalike) return shown;
    std::string out;
    out.reserve(shown.size());
    for (size_t i = 0; i < shown.size();) {
        if (shown.compare(i, ShownNames::kSlashStandIn.size(), ShownNames::kSlashStandIn) == 0) {
            out += '/';
            i += ShownNames::kSlashStandIn.size();
        } else {
            out += shown[i++];
        }
    }
    return out;
}

void DriveVolume::awaitDeletesLanded(Lock& l, const std::string& folderKey, const std::string& name) {
    engineCall(l, [&] { setup_.uploads->landDeletes(folderKey, name, std::chrono::seconds(30), {}); });
}

// Throws EACCES until the account's encryption choice is made, and also when encryption is on but
// there is no master key. With encryption off no key is needed.
void DriveVolume::checkWritable(Lock& l) {
    Account a = account(l);
    if (!a.encryptionChosen) throwPosix(EACCES);
    if (!a.encryptionEnabled) return;
    if (!masterKey()) throwPosix(EACCES);
}

void DriveVolume::checkCreatable(Lock& l) {
    if (!account(l).encryptionChosen) throwPosix(EACCES);
}

// The order matters: a key in servedEncrypted_ counts as encrypted even if its stored row says
// plain. The account's setting decides only when there is no key or no row.
bool DriveVolume::needsEncryption(Lock& l, const std::optional<std::string>& k) {
    Account a = account(l);
    if (!k) return a.encryptionEnabled;
    if (servedEncrypted_.count(*k)) return true;
    std::optional<Item> it = store().item(*k);
    return it ? it->isEncrypted : a.encryptionEnabled;
}

// A row that reads as plain is suspect when its id is in servedEncrypted_; the row alone would
// look like an ordinary plain item.
bool DriveVolume::encryptionTagLost(Lock&, const Item& item) const {
    return item.tampered || (!item.isEncrypted && servedEncrypted_.count(item.driveId));
}

void DriveVolume::checkEncryptionTag(Lock& l, const Item& item) {
    if (!encryptionTagLost(l, item)) return;
    cryptoLog().error("refused: {} lost its encryption tag in the cloud", item.driveId);
    throwPosix(EIO);
}

// A key with no stored row passes, since there is no tag to judge.
void DriveVolume::checkEncryptionTag(Lock& l, const std::string& k) {
    if (std::optional<Item> it = store().item(k)) checkEncryptionTag(l, *it);
}

std::string DriveVolume::cloudName(Lock&, const std::string& name, bool encrypted) {
    if (!encrypted) return name;
    std::optional<SymmetricKey> mk = masterKey();
    // Throws rather than falling back to the plain name, which would show it to the cloud.
    if (!mk) throw EngineError(EngineError::Kind::locked);
    return TDNames::encName(name, TDKeys::nameKey(*mk));
}

}  // namespace tarvel
