/*
 * Finds out whether the drive can be mounted through FUSE, and for each obstacle gives a sentence
 * and a shell command that addresses it. probe runs its checks one after another and collects
 * every result, so one failure doesn't hide the next. The checks only read: the commands are
 * returned as text and not run here. System files are looked up below options_.root and judged by
 * the user and group ids in options_, while the mount point itself is used as given.
 */
#include "Tarveldrive/Desktop/Fuse/SystemFuseProbe.h"

#include "Tarveldrive/Model/Texts/ShellQuote.h"

#include "Tarveldrive/Desktop/Mount/MountTable.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvel::app {

namespace fs = std::filesystem;

namespace {

// Small system files only; a huge or endless file is cut here.
constexpr std::size_t kMaxRead = 1 << 20;

// A file that can't be opened gives an empty text, which the callers read as a list without the
// line they look for. The buffer has its full size from the start because files in /proc report a
// size of 0; gcount then cuts it to what was read.
std::string readSmall(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::string text(kMaxRead, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// relative_path drops the leading slash, without which the join would discard the root: "/r" /
// "/dev/fuse" is just "/dev/fuse", but this gives "/r/dev/fuse".
fs::path under(const fs::path& root, const fs::path& path) {
    return root / path.relative_path();
}

FuseCheckResult failed(FuseCheck check, std::string problem, std::string command) {
    return {check, false, std::move(problem), std::move(command)};
}

FuseCheckResult passed(FuseCheck check) {
    return {check, true, {}, {}};
}

bool isDriveType(std::string_view type) {
    return type == kDriveMountType;
}

}  // namespace

// Takes the effective ids, which the kernel checks file access against. The effective group is
// added by itself because getgroups may leave it out.
SystemFuseProbe::SystemFuseProbe() : SystemFuseProbe([] {
    Options o;
    o.uid = ::geteuid();
    o.gids.push_back(::getegid());
    // A size of 0 only asks for the number of groups; the second call fetches them, and its own
    // count decides how many are used.
    const int n = ::getgroups(0, nullptr);
    if (n > 0) {
        std::vector<gid_t> groups(static_cast<std::size_t>(n));
        const int got = ::getgroups(n, groups.data());
        if (got > 0) o.gids.insert(o.gids.end(), groups.begin(), groups.begin() + got);
    }
    return o;
}()) {}

SystemFuseProbe::SystemFuseProbe(Options options) : options_(std::move(options)) {}

// The app:: is needed: the bare name would find this member and call itself for ever.
std::string SystemFuseProbe::shellQuoted(std::string_view text) { return app::shellQuoted(text); }

// The results keep this order. The check for other users' access is added only when the caller
// wants that access, so its absence isn't a failure.
FuseReadiness SystemFuseProbe::probe(const fs::path& mountPointPath, bool wantAllowOther) {
    FuseReadiness r;
    r.checks.push_back(kernelModule());
    r.checks.push_back(deviceAccess());
    r.checks.push_back(fusermount());
    r.checks.push_back(mountPoint(mountPointPath));
    if (wantAllowOther) r.checks.push_back(allowOther());
    return r;
}

// As in the kernel, the first class that fits decides alone: the owner of a file with mode 0466 is
// refused, although others may read and write it. Both bits are required, and root passes whatever
// the mode.
bool SystemFuseProbe::mayReadWrite(uid_t owner, gid_t group, mode_t mode) const {
    if (options_.uid == 0) return true;
    if (owner == options_.uid) return (mode & (S_IRUSR | S_IWUSR)) == (S_IRUSR | S_IWUSR);
    for (gid_t g : options_.gids)
        if (g == group) return (mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    return (mode & (S_IROTH | S_IWOTH)) == (S_IROTH | S_IWOTH);
}

FuseCheckResult SystemFuseProbe::kernelModule() const {
    // "nodev\tfuse" in the list of a kernel that has it, module or built in.
    std::istringstream lines(readSmall(under(options_.root, "/proc/filesystems")));
    for (std::string line; std::getline(lines, line);) {
        // The name follows the last tab, and the whole of it is compared, so "fuseblk" and
        // "fusectl" don't count as "fuse".
        const auto tab = line.rfind('\t');
        if (line.substr(tab == std::string::npos ? 0 : tab + 1) == "fuse") return passed(FuseCheck::kernelModule);
    }
    std::error_code ec;
    // Second source, for when the list doesn't name it. With `ec` a missing folder is a plain
    // false and nothing is thrown.
    if (fs::is_directory(under(options_.root, "/sys/module/fuse"), ec)) return passed(FuseCheck::kernelModule);
    return failed(FuseCheck::kernelModule, "the kernel's FUSE module isn't loaded", "sudo modprobe fuse");
}

FuseCheckResult SystemFuseProbe::deviceAccess() const {
    // In the command for a missing device, mknod runs only if modprobe fails.
    const fs::path device = under(options_.root, "/dev/fuse");
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0)
        return failed(FuseCheck::deviceAccess, "/dev/fuse is missing",
                      "sudo modprobe fuse || sudo mknod -m 0666 /dev/fuse c 10 229");
    if (!mayReadWrite(st.st_uid, st.st_gid, st.st_mode))
        return failed(FuseCheck::deviceAccess, "you may not read and write /dev/fuse", "sudo chmod 0666 /dev/fuse");
    return passed(FuseCheck::deviceAccess);
}

FuseCheckResult SystemFuseProbe::fusermount() const {
    // The first folder that holds a regular file of this name settles the check; later folders
    // aren't looked at.
    for (const auto& folder : options_.binFolders) {
        // `shown` is the path for messages and commands, without the root; `file` is the one that
        // is examined.
        const fs::path shown = fs::path("/") / folder.relative_path() / "fusermount3";
        const fs::path file = under(options_.root, shown);
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // Set-uid lends the rights of the file's owner, so the bit helps only if that owner is
        // root. The command runs chown first because changing the owner can clear the set-uid bit.
        if (st.st_uid != 0 || (st.st_mode & S_ISUID) == 0)
            return failed(FuseCheck::fusermount, shown.string() + " isn't set-uid root",
                          "sudo chown root:root " + shellQuoted(shown.string()) + " && sudo chmod u+s " +
                              shellQuoted(shown.string()));
        // The file belongs to root at this point, so the bit for others is the one tested for an
        // ordinary user.
        if ((st.st_mode & S_IXOTH) == 0 && options_.uid != 0)
            return failed(FuseCheck::fusermount, shown.string() + " isn't executable for you",
                          "sudo chmod o+x " + shellQuoted(shown.string()));
        return passed(FuseCheck::fusermount);
    }
    return failed(FuseCheck::fusermount, "fusermount3 isn't installed", "sudo apt install fuse3");
}

// Goes from what is mounted at the path to the path itself: a foreign mount, the drive's own
// mount, a missing path, and last an existing folder, which must be the user's and empty.
FuseCheckResult SystemFuseProbe::mountPoint(const fs::path& point) const {
    const std::string quoted = shellQuoted(point.string());
    const std::string unmountCommand = "fusermount3 -u -z " + quoted;
    // The table first: a stat of a mount whose daemon hangs would never return.
    const auto entry = entryAt(parseMountTable(readSmall(under(options_.root, options_.mountInfo))), point);
    // The type picks the command: "fuse.sshfs" can be released with fusermount3, while "ext4"
    // needs umount as root.
    if (entry && !isDriveType(entry->type))
        return failed(FuseCheck::mountPoint, "something else is mounted at " + point.string(),
                      entry->type.starts_with("fuse") ? unmountCommand : "sudo umount " + quoted);
    if (entry) {
        // driveLive, when set, replaces the stat. Otherwise any answer but ENOTCONN counts as
        // live, since that is the error a mount gives once its daemon is gone.
        struct stat st {};
        const bool live = options_.driveLive ? options_.driveLive(point)
                                             : ::stat(point.c_str(), &st) == 0 || errno != ENOTCONN;
        // A live drive passes here, before the tests for owner and emptiness, which are meant for
        // a bare folder.
        if (live) return passed(FuseCheck::mountPoint);
        return failed(FuseCheck::mountPoint, point.string() + " is a dead mount", unmountCommand);
    }
    struct stat st {};
    if (::stat(point.c_str(), &st) != 0) {
        // Kept at once, because the calls that build the messages may change errno.
        const int err = errno;
        if (err == ENOTCONN)
            return failed(FuseCheck::mountPoint, point.string() + " is a dead mount", unmountCommand);
        if (err != ENOENT)
            return failed(FuseCheck::mountPoint, point.string() + " can't be used", "sudo chown \"$USER\" " + quoted);
        // Missing: the application makes it when the nearest existing folder lets it.
        fs::path parent = point.parent_path();
        while (::stat(parent.c_str(), &st) != 0 && parent != parent.parent_path()) parent = parent.parent_path();
        // `st` now describes the nearest existing folder above: for /home/a/x/Drive with no x,
        // that is /home/a. The loop stops at the root, which is its own parent.
        const bool writable = options_.uid == 0 || (st.st_uid == options_.uid && (st.st_mode & S_IWUSR) != 0) ||
                              (st.st_mode & S_IWOTH) != 0;
        if (!writable)
            return failed(FuseCheck::mountPoint, "the folder for the drive can't be made",
                          "sudo mkdir -p " + quoted + " && sudo chown \"$USER\" " + quoted);
        return passed(FuseCheck::mountPoint);
    }
    // The command renames the file instead of deleting it: "Drive" becomes "Drive (old)", which
    // frees the path.
    if (!S_ISDIR(st.st_mode))
        return failed(FuseCheck::mountPoint, point.string() + " isn't a folder",
                      "mv " + quoted + " " + shellQuoted(point.string() + " (old)"));
    if (options_.uid != 0 && st.st_uid != options_.uid)
        return failed(FuseCheck::mountPoint, point.string() + " isn't yours", "sudo chown \"$USER\" " + quoted);
    std::error_code ec;
    // An error while looking into the folder fails the check too, as it can't then be known to be
    // empty.
    if (!fs::is_empty(point, ec) || ec)
        return failed(FuseCheck::mountPoint, point.string() + " holds files the drive would hide",
                      "mv " + quoted + " " + shellQuoted(point.string() + " (old)"));
    return passed(FuseCheck::mountPoint);
}

FuseCheckResult SystemFuseProbe::allowOther() const {
    std::istringstream lines(readSmall(under(options_.root, "/etc/fuse.conf")));
    for (std::string line; std::getline(lines, line);) {
        // Blanks around the option are ignored, and so is a carriage return at the end. The rest
        // must match in full, so "#user_allow_other" doesn't count; a missing file has no lines
        // and fails as well.
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos) continue;
        const auto end = line.find_last_not_of(" \t\r");
        if (line.substr(start, end - start + 1) == "user_allow_other") return passed(FuseCheck::allowOther);
    }
    // tee runs under sudo because a shell's own redirection would be opened with the user's
    // rights; -a keeps the settings already in the file.
    return failed(FuseCheck::allowOther, "/etc/fuse.conf doesn't allow other users' access",
                  "echo user_allow_other | sudo tee -a /etc/fuse.conf");
}

}  // namespace tarvel::app
