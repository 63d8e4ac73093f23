#include "Platform/Locations.h"

#include "Platform/DefaultMountPoint.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace tarvel {
namespace fs = std::filesystem;

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// An XDG variable counts only when it holds an absolute path.
fs::path xdg(const char* name, const fs::path& fallback) {
    std::string v = env(name);
    if (!v.empty() && v.front() == '/') return fs::path(v);
    return fallback;
}

}  // namespace

fs::path Locations::home() {
    std::string h = env("HOME");
    if (!h.empty()) return fs::path(h);
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
    return fs::path("/");
}

Locations Locations::current() {
    std::string portable = env("TARVELDRIVE_HOME");
    if (!portable.empty()) {
        fs::path root = fs::absolute(fs::path(portable));
        return {root / "data", root / "cache", root / "config", root / "run"};
    }
    fs::path h = home();
    Locations l;
    l.data = xdg("XDG_DATA_HOME", h / ".local/share") / "tarveldrive";
    l.cache = xdg("XDG_CACHE_HOME", h / ".cache") / "tarveldrive";
    l.config = xdg("XDG_CONFIG_HOME", h / ".config") / "tarveldrive";
    std::string runtime = env("XDG_RUNTIME_DIR");
    l.runtime = (!runtime.empty() && runtime.front() == '/') ? fs::path(runtime) / "tarveldrive" : l.cache / "run";
    return l;
}

fs::path Locations::defaultMountPoint() { return home() / kDefaultMountFolderName; }

void createPrivateDirectories(const fs::path& dir) {
    if (dir.empty()) return;
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return;
    fs::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir) createPrivateDirectories(parent);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        throw fs::filesystem_error("cannot create folder", dir, std::error_code(errno, std::generic_category()));
    }
    if (!fs::is_directory(dir, ec)) {
        throw fs::filesystem_error("not a folder", dir, std::make_error_code(std::errc::not_a_directory));
    }
}

}  // namespace tarvel
