// The "reads-waiting" status file in a cloud's scratch folder: the shown names of
// files whose reads have waited at least 5 s on cloud requests that are being
// retried, for the application to show.
//
// The file holds {"at": <seconds since 2001-01-01 UTC>, "names": [...]}, written
// atomically (0600); readers ignore it 15 s after its "at". File errors are ignored
// on both sides.
// The volume's instance is guarded by the volume's lock; `retries` has its own lock
// (the cloud layer updates it from other threads). The static readers are pure
// functions of the folder's files and safe from any thread or process.
#pragma once

#include "CloudAccess/RetryWatch.h"
#include "Platform/Clock.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

class ReadWaits {
public:
    static constexpr const char* fileName = "reads-waiting";

    // What the file holds.
    struct Shown {
        SystemTime at;
        std::vector<std::string> names;
    };

    explicit ReadWaits(std::filesystem::path file);

    const std::filesystem::path& file() const { return file_; }
    const std::shared_ptr<RetryWatch>& retries() const { return retries_; }
    const std::vector<std::string>& shown() const { return shown_; }

    // Registers a read of the file with this shown name and key; its token.
    int begin(const std::string& shownName, const std::string& key);
    void end(int token);
    // Whether a registered read has not ended.
    bool reading() const { return !began_.empty(); }

    // Writes the names of the reads retrying for at least 5 s (oldest first, each
    // once), or removes the file when there are none. Without `force`, names equal to
    // the last written ones leave the file alone.
    void publish(SystemTime now, bool force);

    // The names of a fresh "reads-waiting" in `folder` (|at - now| < 15 s), else none.
    static std::vector<std::string> names(const std::filesystem::path& folder, SystemTime now);
    // The file's JSON form, and its decoding (none when it is not one). Never throw.
    static std::string encode(const Shown& shown);
    static std::optional<Shown> decode(std::string_view text);

private:
    struct Reading {
        std::string name;
        std::string key;
    };
    std::filesystem::path file_;
    std::shared_ptr<RetryWatch> retries_ = std::make_shared<RetryWatch>();
    std::map<int, Reading> began_;
    int last_ = 0;
    std::vector<std::string> shown_;
};

// The application's guided tour watches which folders of the drive the user opens:
// while "guide-watch" exists in the scratch folder, every listing appends a line
// ("top" or the folder's cloud id) to "guide-trail" (0600), which stops growing past
// 65535 bytes. Static functions; file errors are ignored; safe from any thread.
namespace GuideTrail {

inline constexpr const char* watchName = "guide-watch";
inline constexpr const char* trailName = "guide-trail";

void watch(bool on, const std::filesystem::path& folder);
std::set<std::string> seen(const std::filesystem::path& folder);
void note(const std::string& entry, const std::filesystem::path& folder);

}  // namespace GuideTrail

}  // namespace tarvel
