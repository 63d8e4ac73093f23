#include "Platform/DefaultsSuite.h"

#include "Platform/Clock.h"
#include "Platform/Encoding.h"
#include "Platform/FileOps.h"
#include "Platform/JsonInput.h"
#include "Platform/Locations.h"
#include "Platform/Log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <system_error>

namespace tarvel {
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

const Logger& log() {
    static const Logger logger(kCoreSubsystem, "defaults");
    return logger;
}

[[noreturn]] void fail(const char* what, const fs::path& path) {
    throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The damaged file's bytes in a new dated copy beside it, or the copy made of the same
// bytes before (by this process or another); none when no copy can be written.
std::optional<fs::path> keepAside(const fs::path& file, const std::string& bytes) {
    const std::string prefix = file.filename().string() + ".damaged-";
    std::error_code ec;
    for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->path().filename().string().starts_with(prefix)) continue;
        if (FileOps::readAll(it->path()) == bytes) return it->path();
    }
    const std::time_t now = std::chrono::system_clock::to_time_t(Clock::system().now());
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    for (int n = 1; n <= 100; ++n) {
        fs::path copy = file.parent_path() / (prefix + stamp + (n > 1 ? "-" + std::to_string(n) : ""));
        if (FileOps::writeNew(copy, bytes)) return copy;
        if (errno != EEXIST) break;
    }
    return std::nullopt;
}

}  // namespace

DamagedSuite::DamagedSuite(SuiteDamage damage)
    : std::system_error(EBADMSG, std::generic_category(), "the settings file is damaged: " + damage.reason),
      damage_(std::move(damage)) {}

DefaultsSuite::DefaultsSuite(fs::path folder, std::string name) : file_(std::move(folder) / (name + ".json")) {}

DefaultsSuite::DefaultsSuite(const DefaultsSuite& other) : file_(other.file_) {
    std::lock_guard lock(other.mutex_);
    defaults_ = other.defaults_;
}

std::optional<DefaultsSuite> DefaultsSuite::open(const std::string& name) {
    if (!isValidName(name)) return std::nullopt;
    return DefaultsSuite(Locations::current().config, name);
}

DefaultsSuite DefaultsSuite::standard() { return DefaultsSuite(Locations::current().config, "tarveldrive"); }

bool DefaultsSuite::isValidName(const std::string& name) {
    if (name.empty() || name.size() > 128 || name.front() == '.') return false;
    for (unsigned char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

namespace {

// What tells one version of a suite file from another without reading it: every write
// renames a new file into place (a new inode), and an edit in place changes the size
// or the times.
struct FileVersion {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime{};
    struct timespec ctime{};
    bool operator==(const FileVersion& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
               ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

// Raised by every write of this process: two writes in the same clock tick can leave a
// new file of the same size on a freed inode number, which a stat cannot tell apart.
std::atomic<uint64_t> writesHere{0};

std::optional<FileVersion> versionOf(const fs::path& file) {
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return FileVersion{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

}  // namespace

// Read once and kept, process-wide, for as long as the file stays the same version
// (a stat tells): the engines ask for settings many times per new file.
std::shared_ptr<const DefaultsSuite::Reading> DefaultsSuite::read() const {
    struct Kept {
        FileVersion version;
        uint64_t writes;
        std::shared_ptr<const Reading> reading;
    };
    static std::mutex keptMutex;
    static std::map<fs::path, Kept> kept;
    const uint64_t writes = writesHere.load();
    const std::optional<FileVersion> before = versionOf(file_);
    if (before) {
        std::lock_guard lock(keptMutex);
        if (auto it = kept.find(file_);
            it != kept.end() && it->second.version == *before && it->second.writes == writes)
            return it->second.reading;
    }
    auto reading = std::make_shared<const Reading>(readFile());
    // Kept under the version seen before the read: a change during the read shows as
    // another version next time, and the file is read again.
    std::lock_guard lock(keptMutex);
    if (before) kept[file_] = Kept{*before, writes, reading};
    else kept.erase(file_);
    return reading;
}

DefaultsSuite::Reading DefaultsSuite::readFile() const {
    std::optional<std::string> text = FileOps::readAll(file_);
    if (!text) {
        if (errno == ENOENT || errno == ENOTDIR) return {json::object(), std::nullopt};
        return {json::object(), noteDamage(std::nullopt, "it cannot be read: " + std::string(std::strerror(errno)))};
    }
    try {
        json values = JsonInput::parse(*text);
        if (values.is_object()) return {std::move(values), std::nullopt};
        return {json::object(), noteDamage(text, "it holds json that is not an object")};
    } catch (const json::parse_error& e) {
        std::string reason = "it is not valid json";
        if (e.byte > 0) reason += " (at byte " + std::to_string(e.byte) + ")";
        return {json::object(), noteDamage(text, std::move(reason))};
    }
}

// Each damaged content is kept and logged once per process, however often it is read.
SuiteDamage DefaultsSuite::noteDamage(const std::optional<std::string>& bytes, std::string reason) const {
    static std::mutex notedMutex;
    static std::map<fs::path, std::pair<std::string, SuiteDamage>> noted;  // file -> (content, damage)
    const std::string content = bytes ? *bytes : reason;
    std::lock_guard lock(notedMutex);
    if (auto it = noted.find(file_); it != noted.end() && it->second.first == content) return it->second.second;

    SuiteDamage damage{std::move(reason), std::nullopt};
    if (bytes) damage.keptAs = keepAside(file_, *bytes);
    log().error("defaults: the settings file {} is damaged ({}); it is left as it is, its bytes are kept in {}, "
                "and no setting is saved until it is repaired or replaced",
                pub(file_.string()), pub(damage.reason),
                pub(damage.keptAs ? damage.keptAs->filename().string() : std::string("no copy")));
    noted[file_] = {content, damage};
    return damage;
}

void DefaultsSuite::writeAll(const json& values) const {
    // Invalid UTF-8 in a text becomes U+FFFD rather than failing the whole write.
    std::string text = values.dump(2, ' ', false, json::error_handler_t::replace);
    text.push_back('\n');
    const bool written = FileOps::atomicWrite(file_, text, /*sync=*/true);
    ++writesHere;
    if (!written) fail("cannot write settings", file_);
}

bool DefaultsSuite::update(const std::function<bool(json& values)>& change) {
    createPrivateDirectories(file_.parent_path());
    fs::path lockFile = file_.string() + ".lock";
    FileDescriptor lock(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) fail("cannot open settings lock", lockFile);
    while (::flock(lock.get(), LOCK_EX) != 0)
        if (errno != EINTR) fail("cannot lock settings", lockFile);
    // Read afresh under the lock: a version kept from before another writer's rename in
    // the same instant must not be written back over it.
    Reading reading = readFile();
    // Written over, a damaged file would lose every value it still holds.
    if (reading.damage) throw DamagedSuite(*reading.damage);
    if (!change(reading.values)) return false;
    writeAll(reading.values);
    return true;
}  // closing the lock file releases the lock

std::optional<SuiteDamage> DefaultsSuite::damage() const { return read()->damage; }

std::optional<json> DefaultsSuite::object(const std::string& key) const {
    const std::shared_ptr<const Reading> reading = read();
    if (auto it = reading->values.find(key); it != reading->values.end()) return *it;
    std::lock_guard lock(mutex_);
    if (auto it = defaults_.find(key); it != defaults_.end()) return it->second;
    return std::nullopt;
}

void DefaultsSuite::set(const std::string& key, const json& value) {
    update([&](json& values) {
        values[key] = value;
        return true;
    });
}

void DefaultsSuite::remove(const std::string& key) {
    update([&](json& values) { return values.erase(key) > 0; });
}

std::optional<std::string> DefaultsSuite::string(const std::string& key) const {
    auto value = object(key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<bool> DefaultsSuite::boolean(const std::string& key) const {
    auto value = object(key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<int64_t> DefaultsSuite::integer(const std::string& key) const {
    auto value = object(key);
    return value ? wholeNumber(*value) : std::nullopt;
}

std::optional<double> DefaultsSuite::number(const std::string& key) const {
    auto value = object(key);
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

std::optional<std::string> DefaultsSuite::data(const std::string& key) const {
    auto value = object(key);
    return value ? bytesOf(*value) : std::nullopt;
}

void DefaultsSuite::setData(const std::string& key, const std::string& bytes) { set(key, dataValue(bytes)); }

void DefaultsSuite::registerDefaults(const std::map<std::string, json>& defaults) {
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : defaults) defaults_[key] = value;
}

json DefaultsSuite::dataValue(const std::string& bytes) { return json{{"$data", base64Encode(bytes)}}; }

std::optional<std::string> DefaultsSuite::bytesOf(const json& value) {
    if (!value.is_object() || value.size() != 1) return std::nullopt;
    auto it = value.find("$data");
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return base64Decode(it->get_ref<const std::string&>());
}

std::optional<int64_t> DefaultsSuite::wholeNumber(const json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        uint64_t u = value.get<uint64_t>();
        if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (value.is_number_float()) {
        double d = value.get<double>();
        // -2^63 is exact; 2^63 is the first value that does not fit.
        if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            return std::nullopt;
        return static_cast<int64_t>(d);
    }
    return std::nullopt;
}

}  // namespace tarvel
