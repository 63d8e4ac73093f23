// Public links to items of a connected drive. A Dropbox item gets Dropbox's own
// shared link. A Google Drive file is made readable by anyone with its link and gets
// a link on the product site whose fragment (never sent to the site) carries what a
// viewer needs: the file key of an encrypted file, the name and the type. A Google
// Drive folder is shared through an encrypted manifest in the drive's root folder
// that lists its files (each made public) and, for every sub-folder, the id and key
// of the sub-folder's own manifest. SFTP servers have no links.
//
// Every key a share needs is looked up before anything is made public: a locked
// drive fails the share with nothing made public. A folder share that fails after it
// made files public reports them (ShareError::madePublic), so none is public without
// the user knowing.
//
// Built per request; immutable. Operations are one sequence of blocking backend
// calls on the caller's thread; concurrent calls are independent.
#pragma once

#include "CloudAccess/CloudDrive.h"
#include "Encryption/DriveNameCipher.h"
#include "Encryption/SymmetricKey.h"
#include "Store/Item.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tarvel {

// A folder share failed after it made files public.
class ShareError : public std::runtime_error {
public:
    ShareError(std::vector<std::string> madePublic, std::exception_ptr cause);
    const std::vector<std::string>& madePublic() const { return madePublic_; }
    const std::exception_ptr& cause() const { return cause_; }

private:
    std::vector<std::string> madePublic_;
    std::exception_ptr cause_;
};

class ShareLinks {
public:
    using MasterKeyFunction = std::function<std::optional<SymmetricKey>()>;
    using Params = std::vector<std::pair<std::string, std::string>>;

    static constexpr const char* manifestName = ".td-share-manifest";
    static constexpr const char* manifestMime = "application/octet-stream";

    // One item of a shared folder; absent fields are left out of the JSON.
    struct Entry {
        std::optional<std::string> id;
        std::string name;
        std::optional<int64_t> size;
        std::optional<std::string> mime;
        std::optional<std::string> k;
        std::optional<bool> folder;
        std::optional<std::string> manifest;
    };
    struct Manifest {
        int v = 1;
        std::string name;
        std::vector<Entry> items;
        // Compact JSON, keys in the order of the fields.
        std::string json() const;
    };

    // `siteDomain`: the product site's host (ServiceURLs::siteDomain). Asks
    // `masterKey` once for the name key the folder manifests read names with.
    ShareLinks(std::shared_ptr<CloudDrive> drive, std::string siteDomain, std::string rootId,
               MasterKeyFunction masterKey);

    // The link of an item of this drive. Throws EngineError encryptedLinkNeedsGoogle
    // (encrypted Dropbox item), locked (no master key for an encrypted file),
    // DriveError invalidResponse (a backend without links), ShareError, and the
    // backend's and encryption layer's errors.
    std::string link(const Item& item, std::stop_token stop = {}) const;
    // The key string of an encrypted item's file key (read from its header); none for
    // a plain item. Throws EngineError locked without a master key.
    std::optional<std::string> fileKey(const Item& item, std::stop_token stop = {}) const;
    // Writes (or rewrites in place) the folder's manifest and those of every
    // sub-folder, making their files public; the manifest's id and key string. A
    // folder listed inside itself gives DriveError invalidResponse, folders nested more
    // than kMaxShareDepth deep DriveError http 400 "shareTooDeep"; nothing is public then.
    std::pair<std::string, std::string> shareFolder(const std::string& id, const std::string& name,
                                                    std::stop_token stop = {}) const;

    static std::string fileURL(const std::string& site, const std::string& id, const std::string& name,
                               const std::optional<std::string>& k);
    // "https://" site "/s/" id "#" k=v&... Throws std::invalid_argument for a site
    // that is not a host name, DriveError invalidResponse for an id that is empty or
    // holds anything but letters, digits, "-", "_" and ".".
    static std::string linkURL(const std::string& site, const std::string& id, const Params& params);
    // Unpadded base64url.
    static std::string keyString(std::string_view bytes);

    static constexpr size_t kMaxShareDepth = 256;

private:
    struct Plan;
    // `within`: the folders being planned around this one.
    std::shared_ptr<Plan> planFolder(const std::string& id, const std::string& name, std::stop_token stop,
                                     std::set<std::string>& within) const;
    std::pair<std::string, std::string> publish(const Plan& plan, std::vector<std::string>& madePublic,
                                                std::stop_token stop) const;

    std::shared_ptr<CloudDrive> drive_;
    std::string site_;
    std::string rootId_;
    MasterKeyFunction masterKey_;
    DriveNameCipher names_;
};

}  // namespace tarvel
