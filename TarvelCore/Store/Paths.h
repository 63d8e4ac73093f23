// Every folder and file one installation keeps on this machine.
//
// Two roots: the support folder (durable data: databases, staging, scratch, secrets)
// and the cache folder (chunk caches, temporary files). Built from the XDG locations
// (forAppGroup) or, for tests, from one Library-style folder (Paths(library)), which
// keeps the layout names "Application Support/Tarveldrive" and "Caches/Tarveldrive".
// Only the cloud key varies in the names below the roots.
// A pure value: apart from createDirectories() nothing touches the disk. Safe from
// any thread.
#pragma once

#include "CloudAccess/CloudID.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tarvel {

class Paths {
public:
    // Library-style layout under `library`.
    explicit Paths(std::filesystem::path library);
    // The installation's paths from the XDG locations. The app group only names the
    // settings suite on this platform; every process of one user shares these folders.
    static Paths forAppGroup(const std::optional<std::string>& appGroup);
    // The build's "TDAppGroup" when it is text; none otherwise.
    static std::optional<std::string> bundleAppGroup();

    const std::filesystem::path& supportDir() const { return support_; }
    std::filesystem::path chunksRoot() const { return caches_ / "chunks"; }
    std::filesystem::path tempDir() const { return caches_ / "tmp"; }
    std::filesystem::path stagingRoot() const { return support_ / "staging"; }
    std::filesystem::path scratchRoot() const { return support_ / "scratch"; }
    std::filesystem::path fsResourceDir() const { return support_ / "fs"; }
    std::filesystem::path secretsDir() const { return support_ / "secrets"; }

    std::filesystem::path dbURL(const CloudID& cloud) const { return support_ / ("db-" + cloud.key() + ".sqlite"); }
    // Why the cloud's store is not served, when it is not (see StoreStatus).
    std::filesystem::path storeStatusURL(const CloudID& cloud) const {
        return support_ / ("db-" + cloud.key() + ".status");
    }
    std::filesystem::path stagingDir(const CloudID& cloud) const { return stagingRoot() / cloud.key(); }
    std::filesystem::path scratchDir(const CloudID& cloud) const { return scratchRoot() / cloud.key(); }
    // Where the upload engine keeps staged copies that no upload of the store knows
    // (made when first needed; kept when the cloud's other folders are removed).
    std::filesystem::path recoveredDir(const CloudID& cloud) const { return support_ / "recovered" / cloud.key(); }
    std::filesystem::path chunksDir(const CloudID& cloud) const { return chunksRoot() / cloud.key(); }

    // Makes the shared folders, 0700, in the order support, temp, staging, scratch,
    // chunks; then marks chunks, temp and support excluded from backups with a
    // CACHEDIR.TAG file. Existing folders are fine. The first failure is thrown
    // (std::filesystem::filesystem_error) and nothing after it is attempted.
    void createDirectories() const;

    friend bool operator==(const Paths&, const Paths&) = default;

private:
    Paths(std::filesystem::path support, std::filesystem::path caches, int);
    std::filesystem::path support_;
    std::filesystem::path caches_;
};

}  // namespace tarvel
