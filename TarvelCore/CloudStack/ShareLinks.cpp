/*
 * Turns an item of a connected drive into a public link. link() picks the way by backend: Dropbox
 * makes its own link, while Google Drive gets a read permission and a URL whose fragment holds
 * what the viewer needs. A folder goes through two passes: planFolder() walks the whole tree and
 * gathers keys without changing anything in the cloud, then publish() opens files and writes
 * manifests, sub-folders before their parent. The ids of opened files travel in one shared list,
 * from which shareFolder() builds the error if a later step fails.
 */
#include "CloudStack/ShareLinks.h"

#include "CloudAccess/DriveError.h"
#include "CloudAccess/EngineError.h"
#include "Dropbox/DropboxClient.h"
#include "Encryption/Base64URL.h"
#include "Encryption/TDE1.h"
#include "Encryption/TDKeys.h"
#include "GoogleDrive/DriveClient.h"
#include "Store/CloudProperties.h"
#include "Store/MimeTypes.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tarvel {

namespace {

constexpr int64_t kHeaderLast = 95;  // bytes 0 to 95: the encrypted-file header

// The characters a URL can carry as they are. Ids and host names are checked with it too, so
// widening it loosens those checks as well.
bool passesUnencoded(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

std::string percentEncoded(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are read as unsigned: a negative char would index before the start of kHex. A
    // slash, 0x2F, gives 2 and 15, so "%2F"; a two-byte UTF-8 letter gives two such groups.
    for (unsigned char c : value) {
        if (passesUnencoded(c)) {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

// Checks characters, not syntax: colons and brackets let a port or an IPv6 address through, while
// a slash, "@", "?" or "#" is refused because it would end or change the host part of the link.
bool isHostName(std::string_view site) {
    if (site.empty()) return false;
    for (unsigned char c : site)
        if (!passesUnencoded(c) && c != ':' && c != '[' && c != ']') return false;
    return true;
}

std::string text(const std::exception_ptr& error) {
    // Rethrowing a null exception_ptr is undefined (it ends the program).
    if (!error) return "unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

DriveNameCipher namesFor(const std::optional<SymmetricKey>& masterKey) {
    return masterKey ? DriveNameCipher::forMasterKey(*masterKey) : DriveNameCipher();
}

}  // namespace

// The base class is built first, so the message uses the list and the cause before the members
// take them over.
ShareError::ShareError(std::vector<std::string> madePublic, std::exception_ptr cause)
    : std::runtime_error("sharing stopped after " + std::to_string(madePublic.size()) +
                         " files were made public: " + text(cause)),
      madePublic_(std::move(madePublic)),
      cause_(std::move(cause)) {}

// One folder as it will be shared: every key already in hand.
struct ShareLinks::Plan {
    // Either sub is set, for a folder, or the item is a file and k may hold its key; k stays empty
    // for a plain file.
    struct Child {
        Item item;
        std::optional<std::string> k;  // files: the file key's string
        std::shared_ptr<Plan> sub;     // folders
    };
    std::string id;
    std::string name;
    std::vector<Child> children;
    std::optional<std::string> existing;  // the manifest written before, rewritten in place
    std::optional<SymmetricKey> wrapKey;
    std::optional<SymmetricKey> manifestKey;
};

// Fields are tested one by one, so a plain 5-byte file gives
// {"id":"A1","name":"a.txt","size":5,"mime":"text/plain"} with no k. dump() throws on a name that
// isn't valid UTF-8.
std::string ShareLinks::Manifest::json() const {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const Entry& e : this->items) {
        nlohmann::ordered_json j = nlohmann::ordered_json::object();
        if (e.id) j["id"] = *e.id;
        j["name"] = e.name;
        if (e.size) j["size"] = *e.size;
        if (e.mime) j["mime"] = *e.mime;
        if (e.k) j["k"] = *e.k;
        if (e.folder) j["folder"] = *e.folder;
        if (e.manifest) j["manifest"] = *e.manifest;
        items.push_back(std::move(j));
    }
    nlohmann::ordered_json m = nlohmann::ordered_json::object();
    m["v"] = v;
    m["name"] = name;
    m["items"] = std::move(items);
    return m.dump();
}

// names_ is built from the masterKey_ member, since the parameter has been moved from by then, so
// masterKey_ has to stay declared before names_. A drive locked at this point leaves the object
// with a cipher without a key, even if it is unlocked later.
ShareLinks::ShareLinks(std::shared_ptr<CloudDrive> drive, std::string siteDomain, std::string rootId,
                       MasterKeyFunction masterKey)
    : drive_(std::move(drive)),
      site_(std::move(siteDomain)),
      rootId_(std::move(rootId)),
      masterKey_(std::move(masterKey)),
      names_(namesFor(masterKey_ ? masterKey_() : std::nullopt)) {}

std::string ShareLinks::keyString(std::string_view bytes) { return Base64URL::encode(bytes); }

std::string ShareLinks::linkURL(const std::string& site, const std::string& id, const Params& params) {
    if (!isHostName(site)) throw std::invalid_argument("the share-link site is not a host name");
    // The id comes from the cloud and goes in unencoded: one with other characters
    // would move the fragment or the path of the link.
    if (id.empty() || !std::all_of(id.begin(), id.end(), [](unsigned char c) { return passesUnencoded(c); }))
        throw DriveError(DriveError::Kind::invalidResponse);
    std::string url = "https://" + site + "/s/" + id + "#";
    for (size_t i = 0; i < params.size(); ++i) {
        if (i) url += '&';
        url += params[i].first + "=" + percentEncoded(params[i].second);
    }
    return url;
}

std::string ShareLinks::fileURL(const std::string& site, const std::string& id, const std::string& name,
                                const std::optional<std::string>& k) {
    // The name is base64url-encoded, so "hi" travels as n=aGk. The type is only percent-encoded:
    // text/plain becomes m=text%2Fplain.
    Params params;
    if (k) params.emplace_back("k", *k);
    params.emplace_back("n", keyString(name));
    params.emplace_back("m", MIME::of(name));
    return linkURL(site, id, params);
}

std::optional<std::string> ShareLinks::fileKey(const Item& item, std::stop_token stop) const {
    if (!item.isEncrypted) return std::nullopt;
    std::optional<SymmetricKey> masterKey = masterKey_ ? masterKey_() : std::nullopt;
    if (!masterKey) throw EngineError(EngineError::Kind::locked);
    // The range is inclusive: 0 to 95 is 96 bytes, enough for the header without fetching the
    // content.
    const std::string header = drive_->readRange(item.driveId, ByteRange{0, kHeaderLast}, stop);
    const SymmetricKey fk = TDE1::Header::parse(header).fileKey(*masterKey);
    return keyString(fk.data());
}

std::string ShareLinks::link(const Item& item, std::stop_token stop) const {
    if (auto* dropbox = dynamic_cast<DropboxClient*>(drive_.get())) {
        if (item.isEncrypted) throw EngineError(EngineError::Kind::encryptedLinkNeedsGoogle);
        return dropbox->sharedLink(item.driveId, stop);
    }
    auto* google = dynamic_cast<DriveClient*>(drive_.get());
    if (!google) throw DriveError(DriveError::Kind::invalidResponse);
    if (item.isFolder) {
        auto [manifest, k] = shareFolder(item.driveId, item.name, stop);
        // The link points at the manifest, not at the folder itself, and f=1 tells it from a
        // file's link.
        return linkURL(site_, manifest, {{"k", k}, {"f", "1"}});
    }
    // The key first: a locked drive makes nothing public.
    std::optional<std::string> k = fileKey(item, stop);
    google->createPermissionAnyoneReader(item.driveId, stop);
    return fileURL(site_, item.driveId, item.name, k);
}

std::shared_ptr<ShareLinks::Plan> ShareLinks::planFolder(const std::string& id, const std::string& name,
                                                         std::stop_token stop, std::set<std::string>& within) const {
    // A cloud may answer a folder inside itself, or folders without end: the plan (and
    // the stack it takes) must end all the same.
    if (within.size() >= kMaxShareDepth) throw DriveError::http(400, "shareTooDeep", "folders nested too deep to share");
    // within holds the path from the shared folder down to this one. insert() reports false for an
    // id already on that path, which is a cycle; a folder met again on another branch passes,
    // since its id was erased on the way out.
    if (!within.insert(id).second) throw DriveError(DriveError::Kind::invalidResponse);
    auto plan = std::make_shared<Plan>();
    plan->id = id;
    plan->name = name;
    for (const DriveFile& child : drive_->listAll(id, stop)) {
        if (CloudProperties::isHiddenInternal(child)) continue;
        Plan::Child c{Item::fromDrive(child, names_), std::nullopt, nullptr};
        if (c.item.isFolder) c.sub = planFolder(child.id, c.item.name, stop, within);
        else c.k = fileKey(c.item, stop);
        plan->children.push_back(std::move(c));
    }
    within.erase(id);
    std::optional<SymmetricKey> masterKey = masterKey_ ? masterKey_() : std::nullopt;
    // Wraps the manifest key in the manifest's header. Using the master key lets a later share
    // recover that key from the header; without one the wrapping key is random and lives only in
    // the plan.
    plan->wrapKey = masterKey ? std::move(*masterKey) : SymmetricKey::random();
    for (const DriveFile& f : drive_->listAll(rootId_, stop)) {
        if (!f.appProperties) continue;
        auto it = f.appProperties->find("tdManifestFor");
        if (it != f.appProperties->end() && it->second == id) {
            plan->existing = f.id;
            break;
        }
    }
    if (plan->existing) {
        // The earlier manifest's key keeps earlier links working; any failure here
        // just gives the manifest a new key.
        try {
            const std::string header = drive_->readRange(*plan->existing, ByteRange{0, kHeaderLast}, stop);
            plan->manifestKey = TDE1::Header::parse(header).fileKey(*plan->wrapKey);
        } catch (...) {
        }
    }
    if (!plan->manifestKey || plan->manifestKey->size() != SymmetricKey::byteCount)
        plan->manifestKey = SymmetricKey::random();
    return plan;
}

std::pair<std::string, std::string> ShareLinks::publish(const Plan& plan, std::vector<std::string>& madePublic,
                                                        std::stop_token stop) const {
    auto& google = dynamic_cast<DriveClient&>(*drive_);
    Manifest manifest;
    manifest.name = plan.name;
    for (const Plan::Child& c : plan.children) {
        Entry e;
        e.name = c.item.name;
        if (c.sub) {
            // The sub-folder is published first, since this entry needs its manifest's id and key.
            auto [id, k] = publish(*c.sub, madePublic, stop);
            e.k = k;
            e.folder = true;
            e.manifest = id;
        } else {
            google.createPermissionAnyoneReader(c.item.driveId, stop);
            // Noted as soon as the permission is granted, so a failure in any later step can
            // report it.
            madePublic.push_back(c.item.driveId);
            e.id = c.item.driveId;
            e.size = c.item.size;
            e.mime = MIME::of(c.item.name);
            e.k = c.k;
        }
        manifest.items.push_back(std::move(e));
    }
    const TDE1::Header header(*plan.manifestKey, *plan.wrapKey);
    const std::string content = TDE1::encrypt(manifest.json(), *plan.manifestKey, header);
    DriveFile written;
    if (plan.existing) {
        // Empty metadata leaves the name, folder and properties alone. The id stays too, so links
        // already given out lead to the new list.
        written = drive_->upload(content, DriveMetadata{}, manifestMime, plan.existing, stop);
    } else {
        DriveMetadata metadata;
        metadata.name = manifestName;
        metadata.parents = std::vector<std::string>{rootId_};
        metadata.appProperties =
            std::map<std::string, std::optional<std::string>>{{"tdManifest", "1"}, {"tdManifestFor", plan.id}};
        written = drive_->upload(content, metadata, manifestMime, std::nullopt, stop);
    }
    google.createPermissionAnyoneReader(written.id, stop);
    return {written.id, keyString(plan.manifestKey->data())};
}

std::pair<std::string, std::string> ShareLinks::shareFolder(const std::string& id, const std::string& name,
                                                            std::stop_token stop) const {
    if (!dynamic_cast<DriveClient*>(drive_.get())) throw DriveError(DriveError::Kind::invalidResponse);
    std::set<std::string> within;
    std::shared_ptr<Plan> plan = planFolder(id, name, stop, within);
    std::vector<std::string> madePublic;
    try {
        return publish(*plan, madePublic, stop);
    } catch (...) {
        // With no file opened, the first error goes out as it is, so callers can still tell its
        // kind.
        if (madePublic.empty()) throw;
        throw ShareError(std::move(madePublic), std::current_exception());
    }
}

}  // namespace tarvel
