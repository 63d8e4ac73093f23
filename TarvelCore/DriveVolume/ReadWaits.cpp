/*
 * Keeps track of reads in progress and publishes, in a small JSON file, the names of those whose
 * key has been in retry for five seconds or more. The writing side calls begin and end around a
 * read and publish from time to time; the reading side needs only the folder, and names believes
 * the file only while its time stamp is close to now. GuideTrail passes data through files in a
 * folder too: a marker file turns noting on, and noted entries are appended to a second file that
 * seen reads back.
 */
#include "DriveVolume/ReadWaits.h"

#include "Platform/FileOps.h"
#include "Platform/JsonInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace tarvel {

namespace fs = std::filesystem;

namespace {

// Seconds between 1970-01-01 and 2001-01-01, the reference date of the file's "at".
constexpr double kReferenceOffset = 978307200.0;
// Status files are tiny; anything larger is not ours and is not read.
constexpr uintmax_t kMaxStatusFileBytes = 1 << 20;

// The size is checked again after reading because the file may grow between the two steps.
std::optional<std::string> readSmall(const fs::path& path) {
    std::error_code ec;
    uintmax_t size = fs::file_size(path, ec);
    if (ec || size > kMaxStatusFileBytes) return std::nullopt;
    std::optional<std::string> bytes = FileOps::readAll(path);
    if (bytes && bytes->size() > kMaxStatusFileBytes) return std::nullopt;
    return bytes;
}

}  // namespace

ReadWaits::ReadWaits(fs::path file) : file_(std::move(file)) {}

// Each call takes a new token, so two reads of the same key are tracked and ended separately.
int ReadWaits::begin(const std::string& shownName, const std::string& key) {
    began_[++last_] = Reading{shownName, key};
    return last_;
}

void ReadWaits::end(int token) { began_.erase(token); }

void ReadWaits::publish(SystemTime now, bool force) {
    struct Waiting {
        SystemTime since;
        std::string name;
    };
    std::vector<Waiting> waiting;
    for (const auto& [token, r] : began_) {
        std::optional<RetryWatch::Entry> e = retries_->entry(r.key);
        if (!e) continue;
        // The wait is counted from the retry entry's start, not from begin: a read begun just now
        // on a key in retry for 6 s is listed at once.
        if (now - e->since >= std::chrono::seconds(5)) waiting.push_back({e->since, r.name});
    }
    std::stable_sort(waiting.begin(), waiting.end(),
                     [](const Waiting& a, const Waiting& b) { return a.since < b.since; });
    // With the longest wait first, a repeated name keeps its earliest place: A at 20 s, B at 10 s
    // and A at 7 s give A, B.
    std::vector<std::string> names;
    for (Waiting& w : waiting)
        if (std::find(names.begin(), names.end(), w.name) == names.end()) names.push_back(std::move(w.name));
    // An unchanged list leaves the old time stamp in the file, and names ignores a stamp 15 s old,
    // so a lasting list stays visible only if a forced call renews it.
    if (!force && names == shown_) return;
    shown_ = names;
    if (!names.empty()) {
        FileOps::atomicWrite(file_, encode(Shown{now, std::move(names)}));
    } else {
        std::error_code ec;
        fs::remove(file_, ec);
    }
}

std::string ReadWaits::encode(const Shown& shown) {
    double at = std::chrono::duration<double>(shown.at.time_since_epoch()).count() - kReferenceOffset;
    nlohmann::ordered_json j;
    j["at"] = at;
    j["names"] = shown.names;
    // Bytes that are not valid UTF-8 are replaced; the default handler would throw on such a name.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<ReadWaits::Shown> ReadWaits::decode(std::string_view text) {
    nlohmann::json j = JsonInput::parseOrDiscarded(text);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    auto at = j.find("at");
    auto names = j.find("names");
    if (at == j.end() || !at->is_number() || names == j.end() || !names->is_array()) return std::nullopt;
    double seconds = at->get<double>();
    // Keep the time well inside what a time point can hold: nanoseconds in 64 bits
    // reach about 9.2e9 s either side of 1970; this allows about 127 years either side
    // of the reference date.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 4e9) return std::nullopt;
    Shown s;
    s.at = SystemTime(std::chrono::duration_cast<SystemTime::duration>(
        std::chrono::duration<double>(seconds + kReferenceOffset)));
    for (const auto& n : *names) {
        // One entry that is not a string rejects the whole file.
        if (!n.is_string()) return std::nullopt;
        s.names.push_back(n.get<std::string>());
    }
    return s;
}

std::vector<std::string> ReadWaits::names(const fs::path& folder, SystemTime now) {
    std::optional<std::string> bytes = readSmall(folder / fileName);
    if (!bytes) return {};
    std::optional<Shown> s = decode(*bytes);
    if (!s) return {};
    // Subtracting the earlier from the later keeps the gap positive, so a stamp 14 s ahead is
    // accepted and one 15 s ahead is not.
    auto gap = s->at > now ? s->at - now : now - s->at;
    if (gap < std::chrono::seconds(15)) return s->names;
    return {};
}

namespace GuideTrail {

void watch(bool on, const fs::path& folder) {
    std::error_code ec;
    // The old trail goes whether watching starts or stops, so a new watch begins empty.
    fs::remove(folder / trailName, ec);
    if (on) {
        int fd = ::open((folder / watchName).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
    } else {
        fs::remove(folder / watchName, ec);
    }
}

std::set<std::string> seen(const fs::path& folder) {
    std::set<std::string> out;
    std::optional<std::string> bytes = readSmall(folder / trailName);
    if (!bytes) return out;
    size_t start = 0;
    while (start <= bytes->size()) {
        size_t end = bytes->find('\n', start);
        if (end == std::string::npos) end = bytes->size();
        // Empty lines are skipped, and a last line without a newline still counts.
        if (end > start) out.insert(bytes->substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// An entry must hold no newline, since seen splits on it.
void note(const std::string& entry, const fs::path& folder) {
    std::error_code ec;
    if (!fs::exists(folder / watchName, ec)) return;
    int fd = ::open((folder / trailName).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    struct stat st{};
    // The size is tested before the write, so the last entry accepted may carry the file past
    // 65535 bytes.
    if (::fstat(fd, &st) == 0 && st.st_size <= 0xffff) {
        std::string line = entry + "\n";
        [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
    }
    ::close(fd);
}

}  // namespace GuideTrail

}  // namespace tarvel
