// Releasing the names the system still holds for items the file system found
// changed, and making the kept-on-this-computer folders that links point into.
#include "Tarveldrive/Model/App/AppModel.h"

#include "CloudRecords/LinkPath.h"
#include "DriveVolume/DriveVolume.h"
#include "Tarveldrive/Model/Runtime/AppLog.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace tarvel::app {

namespace {

struct Work {
    std::shared_ptr<MetadataStore> store;
    std::vector<std::pair<StaleName, std::filesystem::path>> names;
};

void drop(MetadataStore& store, const StaleName& name) {
    try {
        store.dropStaleName(name);
    } catch (...) {
    }
}

// Whether `folder` is a FUSE folder below the drive's live mount: statfs
// reports only FUSE's magic, so the mount itself comes from the mount control.
bool onDriveBySystem(const std::filesystem::path& folder, const std::filesystem::path& mountPoint,
                     ModelDrive& drive) {
    struct statfs fs {};
    if (::statfs(folder.c_str(), &fs) != 0) return false;
    constexpr unsigned long fuseMagic = 0x65735546;
    if (static_cast<unsigned long>(fs.f_type) != fuseMagic) return false;
    if (!LinkPath::isInside(folder.string(), mountPoint.string())) return false;
    return drive.isMounted();
}

void releasePass(const std::vector<Work>& work, const std::function<bool(const std::filesystem::path&)>& onDrive) {
    for (const Work& w : work) {
        for (const auto& [stale, folder] : w.names) {
            const std::filesystem::path target = folder / stale.name;
            if (!onDrive(folder)) {
                drop(*w.store, stale);
                continue;
            }
            if (stale.name == DriveVolume::refreshName) {
                // Making and removing the marker folder makes the volume read the
                // folder again.
                if (::mkdir(target.c_str(), 0700) == 0) ::rmdir(target.c_str());
                drop(*w.store, stale);
                continue;
            }
            struct stat st {};
            bool release;
            if (::lstat(target.c_str(), &st) == 0)
                release = S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_ino) == stale.itemId;
            else
                release = errno == ENOENT;
            if (!release) {
                drop(*w.store, stale);
                continue;
            }
            bool stamped = false;
            try {
                stamped = w.store->startReleasing(stale);
            } catch (...) {
            }
            if (!stamped) continue;
            ::unlink(target.c_str());
            try {
                w.store->finishReleasing(stale);
            } catch (...) {
            }
        }
    }
}

}  // namespace

std::function<bool(const std::filesystem::path&)> AppModel::onDriveCheck() const {
    if (parts_.onDrive) return parts_.onDrive;
    return [point = parts_.drive->mountPoint(), drive = parts_.drive](const std::filesystem::path& folder) {
        return onDriveBySystem(folder, point, *drive);
    };
}

void AppModel::releaseStaleNames() {
    if (releasing_) {
        releaseAgain_ = true;
        return;
    }
    std::vector<Work> work;
    for (const auto& c : connectedClouds()) {
        if (!c->store()) continue;
        std::vector<StaleName> names;
        try {
            names = c->store()->staleNames();
        } catch (...) {
            continue;
        }
        if (names.empty()) continue;
        Work w{c->store(), {}};
        for (const StaleName& stale : names) {
            if (stale.name.find('/') != std::string::npos) {
                drop(*c->store(), stale);
                continue;
            }
            try {
                w.names.emplace_back(stale, localPath(*c, stale.dir));
            } catch (...) {
                drop(*c->store(), stale);
            }
        }
        work.push_back(std::move(w));
    }
    if (work.empty()) return;
    releasing_ = true;
    std::function<bool(const std::filesystem::path&)> onDrive = onDriveCheck();
    parts_.background->run([work = std::move(work), onDrive] { releasePass(work, onDrive); },
                           [this, alive = std::weak_ptr<bool>(alive_)](Result<void>) {
                               if (!alive.lock()) return;
                               releasing_ = false;
                               if (releaseAgain_) {
                                   releaseAgain_ = false;
                                   releaseStaleNames();
                               }
                           });
}

void AppModel::makeKeptFolderLinks() {
    const std::filesystem::path home = parts_.realHome.empty() ? LinkPath::realHome() : parts_.realHome;
    for (const auto& c : connectedClouds()) {
        if (c->id().provider == CloudProvider::sftp) continue;
        std::vector<std::string> targets;
        if (c->store()) {
            try {
                targets = c->store()->keptLinkTargets();
            } catch (...) {
            }
        }
        for (const std::string& target : targets) {
            std::optional<std::string> local = LinkPath::local(target, home);
            if (!local) continue;
            std::error_code error;
            if (std::filesystem::symlink_status(*local, error).type() != std::filesystem::file_type::not_found)
                continue;
            std::filesystem::create_directories(*local, error);
            if (error) appLog().error("kept folder not made: {}", pub(error.message()));
        }
    }
}

}  // namespace tarvel::app
