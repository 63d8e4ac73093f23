// The start's sweep of the staging folder: files of finished rows and copies whose
// stage never got as far as its row go; a whole copy that no row knows is kept.
#include "UploadEngine/UploadEngine.h"

#include "Platform/Locations.h"
#include "Platform/Log.h"
#include "Platform/StagedCopy.h"
#include "Store/NameFitting.h"

#include <map>
#include <system_error>
#include <vector>

namespace tarvel {

namespace fs = std::filesystem;

namespace {

const Logger& uploadsLog() {
    static const Logger log("com.tarveldrive", "uploads");
    return log;
}

// The upload a staged file belongs to: its copy "<id>", its header "<id>.hdr", its note
// "<id>.json", or a header being written "<id>.hdr.tmp-<random>" (whether that is the
// case, too).
std::pair<std::string, bool> stagedOwner(const std::string& name) {
    static const std::string kHeaderTemp = ".hdr.tmp-";
    if (size_t at = name.rfind(kHeaderTemp); at != std::string::npos && at > 0) return {name.substr(0, at), true};
    if (name.ends_with(".hdr")) return {name.substr(0, name.size() - 4), false};
    if (name.ends_with(".json") && name.size() > 5) return {name.substr(0, name.size() - 5), false};
    return {name, false};
}

// A cloud name as a local file name: "/" as the drive shows it, and never a name
// that is no file's.
std::string localName(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c == '/')
            out += "\u2215";
        else if (c != '\0')
            out += c;
    }
    if (out.empty() || out == "." || out == "..") return "Unsaved edit";
    return out;
}

}  // namespace

// Staged files that no live row owns are left-overs of a crash between a row's end and
// the removal of its files, or of a copy whose row was never written (its scratch copy
// still holds the edit); so is a header that was never finished, unless its stage is
// under way now. A copy whose note says its row was recorded, but of which the store
// knows no row at all, was never finished, cancelled or superseded here: it is the
// only copy of an edit that never reached the cloud, so it is kept.
void UploadEngine::sweepStaging(Lock&) {
    std::set<std::string> keep;
    try {
        keep = store_.uploadsOwningStagedFiles();
    } catch (...) {
        return;  // without the list nothing can be told apart
    }
    std::map<std::string, std::vector<fs::path>> unowned;
    std::error_code ec;
    for (fs::directory_iterator it(stagingDir_, ec), end; !ec && it != end; it.increment(ec)) {
        const auto [id, temporary] = stagedOwner(it->path().filename().string());
        if (stagingNow_.count(id)) continue;
        if (keep.count(id) && !temporary) continue;
        if (temporary) {
            std::error_code rm;
            fs::remove(it->path(), rm);
            continue;
        }
        unowned[id].push_back(it->path());
    }
    for (const auto& [id, files] : unowned) {
        const fs::path staged = stagingDir_ / id;
        if (std::optional<std::string> name = notedName(staged)) {
            bool known = true;
            try {
                known = store_.upload(id).has_value();
            } catch (...) {
                continue;  // nothing is decided on a store that cannot answer
            }
            if (!known && !keepUnowned(staged, *name)) continue;
        }
        for (const fs::path& f : files) {
            std::error_code rm;
            fs::remove(f, rm);
        }
    }
}

bool UploadEngine::keepUnowned(const fs::path& staged, const std::string& name) {
    const std::string id = staged.filename().string();
    std::error_code ec;
    if (!fs::is_regular_file(staged, ec)) return true;  // a note without its copy
    try {
        createPrivateDirectories(recoveredDir_);
    } catch (const std::exception& e) {
        uploadsLog().error("uploads: staged copy {} has no upload and stays staged: {}", pub(id), why(e.what()));
        return false;
    }
    const std::string base = localName(name);
    fs::path dest = recoveredDir_ / base;
    for (int n = 2; fs::exists(dest, ec) || ec; ++n) {
        if (n > 9999) {
            dest = recoveredDir_ / NameFitting::fit(base, " (" + id + ")");
            break;
        }
        dest = recoveredDir_ / NameFitting::fit(base, " (" + std::to_string(n) + ")");
    }
    fs::rename(staged, dest, ec);
    if (ec) {
        // Another file system: a durable copy, and the staged one goes only then.
        try {
            StagedCopy::copyAndSyncFolder(staged, dest);
        } catch (const std::exception& e) {
            uploadsLog().error("uploads: staged copy {} has no upload and stays staged: {}", pub(id), why(e.what()));
            return false;
        }
    } else {
        try {
            StagedCopy::syncPath(recoveredDir_);
        } catch (const std::exception&) {
        }
    }
    uploadsLog().error("uploads: staged copy {} has no upload in the store; kept as {} in {}", pub(id),
                       dest.filename().string(), pub(recoveredDir_.string()));
    return true;
}

}  // namespace tarvel
