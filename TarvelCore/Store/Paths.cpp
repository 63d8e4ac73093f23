/*
 * Builds the two root folders from which the other paths derive, and prepares them on disk. The
 * constructors and forAppGroup only fill in the roots; createDirectories must run before code that
 * expects the shared folders to exist.
 */
#include "Store/Paths.h"

#include "Platform/BundleInfo.h"
#include "Platform/Locations.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace tarvel {
namespace fs = std::filesystem;

Paths::Paths(fs::path library)
    : support_(library / "Application Support" / "Tarveldrive"), caches_(library / "Caches" / "Tarveldrive") {}

Paths::Paths(fs::path support, fs::path caches, int) : support_(std::move(support)), caches_(std::move(caches)) {}

Paths Paths::forAppGroup(const std::optional<std::string>&) {
    Locations l = Locations::current();
    return Paths(l.data, l.cache, 0);
}

std::optional<std::string> Paths::bundleAppGroup() { return BundleInfo::text("TDAppGroup"); }

namespace {

// The marker that backup tools (and tar --exclude-caches) honour.
constexpr char kCacheTag[] =
    "Signature: 8a477f597d28d172789f06886806bc55\n"
    "# This folder holds Tarvel Drive data that backups should skip.\n";

void markExcludedFromBackups(const fs::path& dir) {
    fs::path tag = dir / "CACHEDIR.TAG";
    std::error_code ec;
    // An existing tag is left alone, so repeated calls do not rewrite it. If the check itself
    // fails, exists gives false and the open below reports the error.
    if (fs::exists(tag, ec)) return;
    int fd = ::open(tag.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw fs::filesystem_error("cannot mark folder", tag, std::error_code(errno, std::generic_category()));
    size_t len = std::strlen(kCacheTag);
    ssize_t n = ::write(fd, kCacheTag, len);
    // Saved at once, because close may change errno.
    int err = errno;
    ::close(fd);
    // A short write sets no errno, so it is reported as EIO.
    if (n != static_cast<ssize_t>(len))
        throw fs::filesystem_error("cannot mark folder", tag, std::error_code(n < 0 ? err : EIO, std::generic_category()));
}

}  // namespace

void Paths::createDirectories() const {
    for (const fs::path& dir : {supportDir(), tempDir(), stagingRoot(), scratchRoot(), chunksRoot()})
        createPrivateDirectories(dir);
    // Runs after the loop above, since open cannot create a tag in a missing folder.
    for (const fs::path& dir : {chunksRoot(), tempDir(), supportDir()}) markExcludedFromBackups(dir);
}

}  // namespace tarvel
