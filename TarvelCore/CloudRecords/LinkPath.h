// The forms of symbolic-link targets the drive stores, and the folders they refer to.
//
// A link made on the drive must keep working on another computer with another home
// folder and mount point, so targets are stored in portable forms:
//   - the portable form: a target inside the drive, relative to the link's folder;
//   - the stored local form: "/~/.tarveldrive/local/<UUID>/<name>", a target in this
//     computer's kept-local folder, independent of the home folder.
// A target read from the cloud steers a local path, so containment is always judged
// on normalised paths (".." resolved), never on a text prefix.
// Static functions without shared state (realHome and mount are computed once);
// safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel::LinkPath {

// The prefix of the stored local form.
inline constexpr std::string_view localStored = "/~/.tarveldrive/local/";

// The user's real home folder (the password database's entry, else $HOME).
const std::filesystem::path& realHome();
// The drive's mount point: the default one ("~/Tarvel Drive", shared with the MCP
// server) unless a mount point was configured with setMount.
std::filesystem::path mount();
// Sets the configured mount point (the application's setting); empty restores the
// default. Thread-safe.
void setMount(const std::filesystem::path& mountPoint);
// `home`/.tarveldrive/local: the kept-local folder.
std::filesystem::path localRoot(const std::filesystem::path& home);

// "/" followed by the path's components with "." dropped and ".." applied (never
// climbing above "/").
std::string normalize(std::string_view path);
// Whether every ".." comes before the first named component ("." ignored).
bool upsFirst(std::string_view path);
// Whether a relative target climbs at most `depth` folders (absolute: false).
bool staysInside(std::string_view target, int depth);
// Whether `path`, normalised, is `root` (normalised) or lies below it.
bool isInside(std::string_view path, std::string_view root);
// The target to store for a link in folder `in` of the drive rooted at `root`: a
// relative target unchanged, an absolute one rewritten relative to `in`; none when
// the folder or the target lies outside the root.
std::optional<std::string> portable(std::string_view target, std::string_view in, std::string_view root);
// The local path a stored local target stands for under `home`, or none.
std::optional<std::string> local(std::string_view stored, const std::filesystem::path& home);
// The stored local form of a target inside `home`'s kept-local folder, or none.
std::optional<std::string> storedLocal(std::string_view target, const std::filesystem::path& home);
// Whether a link target from someone else leaves the drive: an absolute target
// outside `mountPoint` (after normalising), or a relative one that climbs above the
// drive root from a link `depth` folders below it (after normalising; a ".." after a
// named component counts as leaving, as only a walk through known items could tell).
bool escapesDrive(std::string_view target, int depth, std::string_view mountPoint);

}  // namespace tarvel::LinkPath
