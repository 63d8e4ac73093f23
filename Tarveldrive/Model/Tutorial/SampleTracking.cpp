#include "Tarveldrive/Model/Tutorial/SampleTracking.h"

#include "Tarveldrive/Model/Connect/AddFrom.h"
#include "Tarveldrive/Model/Onboarding/ReadableError.h"
#include "Tarveldrive/Model/Tutorial/BackgroundReaders.h"

#include "DriveVolume/ReadWaits.h"

#include <algorithm>
#include <system_error>

namespace tarvel::app {

namespace fs = std::filesystem;

namespace {

constexpr auto kLandedShownFor = std::chrono::seconds(3);


// The row when it has landed: done, with the cloud's id of the file.
std::optional<Upload> landedUpload(const Cloud& cloud, const std::string& id) {
    if (!cloud.store()) return std::nullopt;
    try {
        std::optional<Upload> row = cloud.store()->upload(id);
        if (row && row->state == UploadState::done && row->resultDriveId) return row;
    } catch (const std::exception&) {
        // A failed read counts as no row.
    }
    return std::nullopt;
}

}  // namespace

std::shared_ptr<Cloud> SampleTracking::trackedCloud(const CatGuide& g) const {
    if (!g.tracking.uploadCloud) return nullptr;
    return model_.cloud(*g.tracking.uploadCloud);
}

WallTime SampleTracking::now() const { return model_.queue().clock().wallNow(); }

void SampleTracking::prepare(CatGuide& g) {
    g.resetTracking();
    g.tracking.known.clear();
    for (const Upload& u : model_.allUploads()) g.tracking.known.insert(u.id);
    const std::optional<fs::path> source = world_.sampleVideo();
    if (!source) return;
    try {
        const fs::path folder = world_.documents() / kSampleFolder;
        fs::create_directories(folder);
        const fs::path copy = folder / kSampleName;
        if (!fs::exists(copy)) fs::copy_file(*source, copy);
        world_.reveal(copy);
    } catch (const std::exception& e) {
        g.error.set("couldn't open the sample: " + readable(e) + ". drag any file of yours instead.");
    }
}

bool SampleTracking::dropDone(CatGuide& g) {
    for (const auto& cloud : model_.connectedClouds()) {
        for (const Upload& u : cloud->inFlight.get()) {
            if (g.tracking.known.count(u.id)) continue;
            g.tracking.uploadId = u.id;
            g.tracking.uploadCloud = cloud->id();
            g.tracking.dropIds = {u.id};
            g.tracking.folderId = u.parentId;
            g.fileName.set(u.name);
            g.fileSize.set(u.size);
            g.fileCloud.set(cloudLabel(*cloud));
            std::string shown;
            try {
                shown = shownFolderPath(model_.mountPoint(), model_.localPath(*cloud, u.parentId));
            } catch (const std::exception&) {
                // The folder's place cannot be told: its cloud's folder name below.
            }
            g.folderPath.set(shown.empty() ? model_.settings().folderName(cloud->id()) : shown);
            g.sending.set(Sending{Sending::Kind::sending, 0});
            return true;
        }
    }
    return false;
}

bool SampleTracking::lookDone(CatGuide& g) {
    if (g.sending.get().kind == Sending::Kind::done)
        return !g.tracking.landedAt || now() - *g.tracking.landedAt > kLandedShownFor;
    const std::shared_ptr<Cloud> cloud = trackedCloud(g);
    if (!g.tracking.uploadId || !cloud) return false;
    std::vector<Upload> mine;
    for (const Upload& u : cloud->inFlight.get())
        if (!g.tracking.known.count(u.id)) mine.push_back(u);
    for (const Upload& u : mine) g.tracking.dropIds.insert(u.id);

    Sending next;
    if (!mine.empty()) {
        const auto any = [&](auto test) { return std::any_of(mine.begin(), mine.end(), test); };
        if (any([](const Upload& u) { return u.state == UploadState::failed && !u.retryAt; }))
            next = {Sending::Kind::failed, 0};
        else if (any([](const Upload& u) { return u.state == UploadState::paused; }))
            next = {Sending::Kind::paused, 0};
        else
            next = {Sending::Kind::sending, uploadFraction(mine)};
    } else {
        // Everything of the drop left the in-flight list: did all of it arrive?
        for (const std::string& id : g.tracking.dropIds) {
            if (landedUpload(*cloud, id)) continue;
            g.goToStep("drop");
            g.error.set("that upload didn't finish, so not all of it went to your cloud. drag the video again.");
            return false;
        }
        const std::optional<Upload> landed = landedUpload(*cloud, *g.tracking.uploadId);
        g.tracking.fileId = landed ? landed->resultDriveId : std::nullopt;
        g.tracking.landedAt = now();
        next = {Sending::Kind::done, 0};
    }
    if (next.kind == Sending::Kind::done) {
        // The cat cheers: its clips restart with the step's "delighted" clip.
        g.playSound("step", "m4a");
        g.beat.set(g.beat.get() + 1);
    }
    if (!(next == g.sending.get())) {
        g.sending.set(next);
        g.relayoutSoon();
    }
    return false;
}

void SampleTracking::watchTrail(CatGuide& g) {
    const std::shared_ptr<Cloud> cloud = trackedCloud(g);
    if (!cloud) return;
    const fs::path dir = model_.paths().scratchDir(cloud->id());
    GuideTrail::watch(true, dir);
    g.tracking.watching = dir;
}

bool SampleTracking::sidebarDone(CatGuide& g) {
    if (!g.tracking.watching) return false;
    const auto seen = GuideTrail::seen(*g.tracking.watching);
    return seen.count("top") || seen.count(g.tracking.folderId);
}

bool SampleTracking::folderDone(CatGuide& g) {
    if (!g.tracking.watching) return false;
    return GuideTrail::seen(*g.tracking.watching).count(g.tracking.folderId) > 0;
}

void SampleTracking::stopWatching(CatGuide& g) {
    if (!g.tracking.watching) return;
    GuideTrail::watch(false, *g.tracking.watching);
    g.tracking.watching.reset();
}

void SampleTracking::trailsOff(CatGuide&) {
    for (const auto& cloud : model_.clouds.get()) GuideTrail::watch(false, model_.paths().scratchDir(cloud->id()));
}

bool SampleTracking::openDone(CatGuide& g) {
    const std::optional<FrontWindow> front = world_.front();
    const std::shared_ptr<Cloud> cloud = trackedCloud(g);
    if (!g.tracking.fileId || !cloud || !cloud->store()) return false;
    std::optional<Item> item;
    try {
        item = cloud->store()->item(*g.tracking.fileId);
    } catch (const std::exception&) {
        return false;
    }
    if (!item || !item->lastOpenedAt) return false;
    // A thumbnailer or indexer set off by the file manager's listing is not the user.
    if (item->lastOpenedBy && isBackgroundReader(*item->lastOpenedBy)) return false;
    const WallTime since = g.tracking.landedAt.value_or(WallTime::min());
    if (!(*item->lastOpenedAt > since) || !front) return false;
    if (world_.isFileManager(*front)) return false;
    if (world_.isOwn(*front)) return false;
    g.opened.set(true);
    return true;
}

std::string cloudLabel(const Cloud& cloud) {
    if (cloud.id().provider == CloudProvider::sftp) return cloud.name.get();
    return AddFrom::providerWord(cloud.id().provider);
}

double uploadFraction(const std::vector<Upload>& uploads) {
    // Summed as doubles: sizes come from rows another process writes.
    double total = 0, sent = 0;
    for (const Upload& u : uploads) {
        total += static_cast<double>(u.size);
        sent += static_cast<double>(u.offset);
    }
    if (total <= 0) return 0;
    return std::min(1.0, sent / total);
}

std::string shownFolderPath(const fs::path& mountPoint, const fs::path& folder) {
    std::vector<std::string> mount, parts;
    for (const auto& p : mountPoint.lexically_normal())
        if (!p.empty()) mount.push_back(p.string());
    for (const auto& p : folder.lexically_normal())
        if (!p.empty()) parts.push_back(p.string());
    std::string out;
    for (size_t i = std::min(mount.size(), parts.size()); i < parts.size(); ++i) {
        if (!out.empty()) out += " › ";
        out += parts[i];
    }
    return out;
}

}  // namespace tarvel::app
