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
// REQUIRES: the model outlives the steps.
#pragma once

#include "Tarveldrive/Model/App/AppModel.h"
#include "Tarveldrive/Model/Ports/ActiveWindow.h"
#include "Tarveldrive/Model/Tutorial/CatGuide.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarvel::app {

struct SampleWorld {
    AppModel* model = nullptr;
    // The sample video the program carries; none when it carries none.
    std::function<std::optional<std::filesystem::path>()> sampleVideo;
    // The user's documents folder (made when missing by the caller's rules).
    std::function<std::filesystem::path()> documents;
    // Shows the file selected in the file manager.
    std::function<void(const std::filesystem::path&)> reveal;
    // The window in front now, and whether it is the file manager's or this program's.
    std::function<std::optional<FrontWindow>()> front;
    std::function<bool(const FrontWindow&)> isFileManager;
    std::function<bool(const FrontWindow&)> isOwn;
};

// The folder the sample goes in, and the sample's name there.
inline constexpr const char* kSampleFolder = "try tarvel drive";
inline constexpr const char* kSampleName = "tarvel drive demo.mp4";

CatGuide::SampleSteps sampleSteps(SampleWorld world);

// "google drive", "dropbox", or an SFTP server's own name.
std::string cloudLabel(const Cloud& cloud);

// Bytes sent over bytes in all of these uploads, from 0 to 1 (0 when there is nothing
// to send).
double uploadFraction(const std::vector<Upload>& uploads);

// The folder as the user sees it below the drive: the parts of `folder` past the
// mount point's, joined by " › ".
std::string shownFolderPath(const std::filesystem::path& mountPoint, const std::filesystem::path& folder);

}  // namespace tarvel::app
