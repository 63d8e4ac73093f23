#include "Platform/DefaultsSuite.h"

#include "Platform/Encoding.h"
#include "Platform/FileOps.h"
#include "Platform/Locations.h"
#include "Platform/Log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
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

}  // namespace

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

json DefaultsSuite::readAll() const {
    std::optional<std::string> text = FileOps::readAll(file_);
    if (!text) return json::object();
    json values = json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (values.is_discarded() || !values.is_object()) {
        log().error("defaults: unreadable suite {}, reading it as empty", pub(file_.filename().string()));
        return json::object();
    }
    return values;
}

void DefaultsSuite::writeAll(const json& values) const {
    // Invalid UTF-8 in a text becomes U+FFFD rather than failing the whole write.
    std::string text = values.dump(2, ' ', false, json::error_handler_t::replace);
    text.push_back('\n');
    if (!FileOps::atomicWrite(file_, text, /*sync=*/true)) fail("cannot write settings", file_);
}

bool DefaultsSuite::update(const std::function<bool(json& values)>& change) {
    createPrivateDirectories(file_.parent_path());
    fs::path lockFile = file_.string() + ".lock";
    FileDescriptor lock(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) fail("cannot open settings lock", lockFile);
    while (::flock(lock.get(), LOCK_EX) != 0)
        if (errno != EINTR) fail("cannot lock settings", lockFile);
    json values = readAll();
    if (!change(values)) return false;
    writeAll(values);
    return true;
}  // closing the lock file releases the lock

std::optional<json> DefaultsSuite::object(const std::string& key) const {
    json values = readAll();
    if (auto it = values.find(key); it != values.end()) return *it;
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
