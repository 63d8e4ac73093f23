// The first lesson's sample-file steps: hand the user a sample video, take the first
// upload that was not in flight when the drop step began as their drop (and every
// other new upload of that cloud as part of it), follow it to its landing through the
// cloud's in-flight list and its upload rows, ask the drive for a trail of listed
// folders to notice the cloud's folder and the file's folder being opened, and notice
// the landed file being read by another program while that program is in front (a
// thumbnailer's or indexer's reading, which the drive records by name, is passed over).
//
// What the steps remember lives in the guide (`CatGuide::tracking` and the observed
// sample fields); these functions keep nothing of their own. A failed store read
// counts as no row; an unreadable trail as an empty one. Main queue only.
#pragma once

#include "Tarveldrive/Model/App/AppModel.h"
#include "Tarveldrive/Model/Ports/ActiveWindow.h"
#include "Tarveldrive/Model/Tutorial/CatGuide.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarvel::app {

// Port: what the steps need of the program beyond the model.
class SampleWorld {
public:
    virtual ~SampleWorld() = default;
    // The sample video the program carries; none when it carries none.
    virtual std::optional<std::filesystem::path> sampleVideo() = 0;
    // The user's documents folder (made when missing by the caller's rules).
    virtual std::filesystem::path documents() = 0;
    // Shows the file selected in the file manager.
    virtual void reveal(const std::filesystem::path& file) = 0;
    // The window in front now (none where it cannot be told), and whether it is the
    // file manager's or this program's.
    virtual std::optional<FrontWindow> front() = 0;
    virtual bool isFileManager(const FrontWindow& window) = 0;
    virtual bool isOwn(const FrontWindow& window) = 0;
};

class SampleTracking final : public SampleSteps {
public:
    // REQUIRES: both outlive this.
    SampleTracking(AppModel& model, SampleWorld& world) : model_(model), world_(world) {}

    void prepare(CatGuide& guide) override;
    bool dropDone(CatGuide& guide) override;
    bool lookDone(CatGuide& guide) override;
    void watchTrail(CatGuide& guide) override;
    bool sidebarDone(CatGuide& guide) override;
    bool folderDone(CatGuide& guide) override;
    bool openDone(CatGuide& guide) override;
    void stopWatching(CatGuide& guide) override;
    void trailsOff(CatGuide& guide) override;

private:
    std::shared_ptr<Cloud> trackedCloud(const CatGuide& guide) const;
    WallTime now() const;

    AppModel& model_;
    SampleWorld& world_;
};

// The folder the sample goes in, and the sample's name there.
inline constexpr const char* kSampleFolder = "try tarvel drive";
inline constexpr const char* kSampleName = "tarvel drive demo.mp4";

// "google drive", "dropbox", or an SFTP server's own name.
std::string cloudLabel(const Cloud& cloud);

// Bytes sent over bytes in all of these uploads, from 0 to 1 (0 when there is nothing
// to send).
double uploadFraction(const std::vector<Upload>& uploads);

// The folder as the user sees it below the drive: the parts of `folder` past the
// mount point's, joined by " › ".
std::string shownFolderPath(const std::filesystem::path& mountPoint, const std::filesystem::path& folder);

}  // namespace tarvel::app
