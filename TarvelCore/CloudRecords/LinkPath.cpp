#include "CloudRecords/LinkPath.h"

#include "Platform/Locations.h"
#include "Platform/Strings.h"

#include <pwd.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace tarvel::LinkPath {

namespace fs = std::filesystem;

namespace {

std::mutex mountMutex;
fs::path configuredMount;

bool isUUID(std::string_view s) {
    if (s.size() != 36) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string withoutTrailingSlash(fs::path p) {
    std::string s = p.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

const fs::path& realHome() {
    static const fs::path home = [] {
        if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
        return Locations::home();
    }();
    return home;
}

fs::path mount() {
    std::lock_guard lock(mountMutex);
    return configuredMount.empty() ? Locations::defaultMountPoint() : configuredMount;
}

void setMount(const fs::path& mountPoint) {
    std::lock_guard lock(mountMutex);
    configuredMount = mountPoint;
}

fs::path localRoot(const fs::path& home) { return home / ".tarveldrive" / "local"; }

std::string normalize(std::string_view path) {
    std::vector<std::string> stack;
    for (std::string& c : splitNonEmpty(path, '/')) {
        if (c == ".") continue;
        if (c == "..") {
            if (!stack.empty()) stack.pop_back();
            continue;
        }
        stack.push_back(std::move(c));
    }
    std::string out;
    for (const std::string& c : stack) out += "/" + c;
    return out.empty() ? "/" : out;
}

bool upsFirst(std::string_view path) {
    bool named = false;
    for (const std::string& c : splitNonEmpty(path, '/')) {
        if (c == ".") continue;
        if (c == "..") {
            if (named) return false;
        } else {
            named = true;
        }
    }
    return true;
}

bool staysInside(std::string_view target, int depth) {
    if (!target.empty() && target.front() == '/') return false;
    if (!upsFirst(target)) return false;
    int ups = 0;
    for (const std::string& c : splitNonEmpty(target, '/'))
        if (c == "..") ++ups;
    return depth >= ups;
}

bool isInside(std::string_view path, std::string_view root) {
    std::string r = normalize(root);
    std::string p = normalize(path);
    return r == "/" || p == r || (p.size() > r.size() && startsWith(p, r) && p[r.size()] == '/');
}

std::optional<std::string> portable(std::string_view target, std::string_view in, std::string_view root) {
    std::string d = normalize(in);
    if (!isInside(d, root)) return std::nullopt;
    if (target.empty() || !upsFirst(target)) return std::nullopt;
    bool absolute = target.front() == '/';
    std::string n = normalize(absolute ? std::string(target) : d + "/" + std::string(target));
    if (!isInside(n, root)) return std::nullopt;
    if (!absolute) return std::string(target);
    std::vector<std::string> dc = splitNonEmpty(d, '/');
    std::vector<std::string> nc = splitNonEmpty(n, '/');
    size_t k = 0;
    while (k < dc.size() && k < nc.size() && dc[k] == nc[k]) ++k;
    std::string out;
    for (size_t i = k; i < dc.size(); ++i) out += out.empty() ? ".." : "/..";
    for (size_t i = k; i < nc.size(); ++i) out += (out.empty() ? "" : "/") + nc[i];
    return out.empty() ? "." : out;
}

std::optional<std::string> local(std::string_view stored, const fs::path& home) {
    if (!startsWith(stored, localStored)) return std::nullopt;
    std::string_view rest = stored.substr(localStored.size());
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view uuid = rest.substr(0, slash);
    std::string_view name = rest.substr(slash + 1);
    if (name.find('/') != std::string_view::npos) return std::nullopt;
    if (!isUUID(uuid)) return std::nullopt;
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos ||
        name.size() > 255)
        return std::nullopt;
    return withoutTrailingSlash(localRoot(home)) + "/" + std::string(uuid) + "/" + std::string(name);
}

std::optional<std::string> storedLocal(std::string_view target, const fs::path& home) {
    std::string p = withoutTrailingSlash(localRoot(home)) + "/";
    if (!target.empty() && target.back() == '/') target.remove_suffix(1);
    if (!startsWith(target, p)) return std::nullopt;
    std::string c = std::string(localStored) + std::string(target.substr(p.size()));
    if (!local(c, home)) return std::nullopt;
    return c;
}

bool escapesDrive(std::string_view target, int depth, std::string_view mountPoint) {
    if (target.empty()) return true;
    if (target.front() == '/') return !isInside(target, mountPoint);
    return !staysInside(target, depth);
}

}  // namespace tarvel::LinkPath
