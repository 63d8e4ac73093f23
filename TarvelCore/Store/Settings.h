// Typed access to the settings the application and the file system share, and the
// list of connected clouds.
//
// Everything lives in one shared defaults suite (the one named by the app group).
// Each accessor reads the suite on every call and each setter writes through, with no
// cache, so a value one process writes is seen by the other at its next read. A
// missing value or one of the wrong kind reads as the documented default, never as an
// error. Setters throw std::system_error when the suite cannot be written (DamagedSuite
// while the file is damaged: it is never written over).
//
// The cloud list: the default Google Drive and Dropbox accounts (empty slot) always
// exist and have no entry; every other cloud is an entry (slot, name, tag) of its
// provider's list. Tags: 1 and 2 for the default accounts, 3 for an SFTP server with
// the empty slot, 4 and up for the rest, never handed out twice. Every write of a list
// posts "com.tarveldrive.signal"; the scalar setters post nothing (the screens that
// change settings post it themselves).
//
// Settings holds no state besides the suite and the paths: copies share the same
// suite object and it may be used from any thread. Operations are not atomic across
// processes: only the application adds, renames and removes clouds.
#pragma once

#include "CloudAccess/CloudID.h"
#include "CloudRecords/DriveAbout.h"
#include "Platform/DefaultsSuite.h"
#include "Store/FolderNames.h"
#include "Store/ListedDrive.h"
#include "Store/Paths.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvel {

// How uploads are paced: a fixed rate, not at all, or automatically.
class BandwidthMode {
public:
    enum class Kind { fixed, off, automatic };

    static BandwidthMode fixed(double mbps) { return BandwidthMode(Kind::fixed, mbps); }
    static BandwidthMode off() { return BandwidthMode(Kind::off, 0); }
    static BandwidthMode automatic() { return BandwidthMode(Kind::automatic, 0); }

    Kind kind() const { return kind_; }
    // Megabits per second; 0 unless fixed.
    double mbps() const { return mbps_; }

    friend bool operator==(const BandwidthMode&, const BandwidthMode&) = default;

private:
    BandwidthMode(Kind kind, double mbps) : kind_(kind), mbps_(mbps) {}
    Kind kind_;
    double mbps_;
};

class Settings {
public:
    static constexpr int64_t defaultCacheCap = 10000000000;
    static constexpr const char* changedNotification = "com.tarveldrive.signal";

    // The suite named by `appGroup`, else (no name, or one the platform refuses) the
    // standard suite; the paths of the same app group.
    static Settings forAppGroup(const std::optional<std::string>& appGroup);
    // `paths` is needed only to take over the single SFTP server of an installation
    // that predates the cloud list.
    explicit Settings(DefaultsSuite defaults, std::optional<Paths> paths = std::nullopt);

    DefaultsSuite& defaults() const { return *d_; }
    // Why the shared settings file is damaged, read afresh, for the application to
    // show; none while it is sound or missing. While it is damaged it reads as empty
    // and every setter throws DamagedSuite.
    std::optional<SuiteDamage> damage() const { return d_->damage(); }
    const std::optional<Paths>& paths() const { return paths_; }

    // "cacheCapBytes": any number, as a whole number; else defaultCacheCap.
    int64_t cacheCapBytes() const;
    void setCacheCapBytes(int64_t bytes);
    // "parallelUploads": a whole number clamped to 1...8; else 4. The setter clamps too.
    int parallelUploads() const;
    void setParallelUploads(int64_t lanes);
    // "bandwidthMode" "auto", "fixed" (rate from "bandwidthMbps", 0 when missing);
    // anything else is off. Setting off or automatic leaves "bandwidthMbps" alone.
    BandwidthMode bandwidthMode() const;
    void setBandwidthMode(const BandwidthMode& mode);
    // Booleans: the stored boolean, else the registered default, else false.
    bool syncPaused() const;
    void setSyncPaused(bool paused);
    bool pauseOnMetered() const;
    void setPauseOnMetered(bool pause);
    bool searchHotkeyEnabled() const;
    void setSearchHotkeyEnabled(bool enabled);
    // "allowOtherUsers": whether the drive is mounted so that other users (a file
    // server, a container, a backup tool) may reach it; read at mount time.
    bool allowOtherUsers() const;
    void setAllowOtherUsers(bool allowed);
    // "provider": a cloud key; the default Google Drive account when missing or invalid.
    CloudID defaultCloud() const;
    void setDefaultCloud(const CloudID& cloud);
    // "quotas": one [limit or -1, usage] per account; the email is not kept. A stored
    // value that is not a list of lists of whole numbers reads as empty; elements
    // that do not hold exactly two numbers are skipped.
    std::vector<DriveAbout> quotas() const;
    void setQuotas(const std::vector<DriveAbout>& quotas);

    // --- The cloud list ---

    // The provider's list (for SFTP: sftpServers()); empty when missing or unreadable.
    std::vector<ListedDrive> listed(CloudProvider provider) const;
    // The SFTP list. The first read without a stored list takes over the single server
    // of an older installation (its database has an account row) as slot "", name
    // "SFTP", tag 3, and stores the list; it stores nothing when that database exists
    // but cannot be read, so the next read tries again.
    std::vector<ListedDrive> sftpServers() const;
    // The default Google Drive account, the listed Google Drive accounts, the default
    // Dropbox account, the listed Dropbox accounts, the SFTP servers.
    std::vector<CloudID> clouds() const;

    // Records a listed cloud under `name` (stored as typed), or renames its entry when
    // it has one (keeping its tag). Nothing for a default account.
    // REQUIRES: CloudID::isValidSlot(cloud.slot); throws std::invalid_argument otherwise.
    void add(const CloudID& cloud, const std::string& name);
    // Renames a listed cloud's entry (nothing when it has none). For a default account,
    // stores the name under "firstName.<provider>", or removes it when the trimmed,
    // lower-cased name is empty or the provider's own name; then other clouds keep
    // their folders.
    void rename(const CloudID& cloud, const std::string& name);
    // Drops a listed cloud's entry (and "provider" when it names it); other clouds keep
    // their folders. Nothing for a default account.
    void remove(const CloudID& cloud);

    // 1 and 2 for the default accounts; a listed cloud's entry tag; none without entry.
    std::optional<int64_t> tag(const CloudID& cloud) const;
    // The user's name as stored; "google drive", "dropbox" or "sftp server" without one.
    std::string displayName(const CloudID& cloud) const;
    // The cloud's folder in the mounted volume.
    std::string folderName(const CloudID& cloud) const;
    // Whether naming `cloud` so would clash with the folder of another cloud (or with
    // "Google Drive" / "Dropbox", which only the default accounts may use).
    bool folderTaken(const std::string& name, const CloudID& cloud) const;

private:
    CloudListings allListings() const;
    std::optional<std::string> firstName(CloudProvider provider) const;
    DefaultFolderNames currentDefaultFolderNames() const;
    std::map<std::string, std::string> folderNamesOf(const std::vector<CloudID>& clouds) const;
    void keepFolderNames(const CloudListings& oldLists, const DefaultFolderNames& oldDefaults, CloudListings toSave,
                         const DefaultFolderNames& newDefaults, std::optional<CloudProvider> skip);
    void saveList(const std::vector<ListedDrive>& list, CloudProvider provider);

    std::shared_ptr<DefaultsSuite> d_;
    std::optional<Paths> paths_;
};

}  // namespace tarvel
