#include "Tarveldrive/Desktop/Mount/FuseMountControl.h"

#include "Platform/Locations.h"
#include "Platform/Log.h"
#include "Tarveldrive/Desktop/Mount/MountTable.h"

#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <thread>
#include <unistd.h>

namespace tarvel::app {

namespace fs = std::filesystem;

namespace {

const Logger& appLog() {
    static const Logger log("com.tarveldrive.app", "app");
    return log;
}

// A command line is at most this long for the daemon; longer ones are someone else's.
constexpr std::size_t kMaxCommandLine = 64 * 1024;
// Dead mounts stacked at the mount point that one preparation clears.
constexpr int kMaxDeadMounts = 8;

std::string plain(const fs::path& path) {
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::string readSmall(const fs::path& file, std::size_t limit) {
    std::ifstream in(file, std::ios::binary);
    std::string text(limit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(limit));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

std::vector<std::string> commandLine(const fs::path& procEntry) {
    std::vector<std::string> args;
    const std::string raw = readSmall(procEntry / "cmdline", kMaxCommandLine);
    std::size_t pos = 0;
    while (pos < raw.size()) {
        std::size_t end = raw.find('\0', pos);
        if (end == std::string::npos) end = raw.size();
        args.emplace_back(raw, pos, end - pos);
        pos = end + 1;
    }
    return args;
}

// Whether the process leads its own session, as the daemon does after it detaches.
bool leadsSession(const fs::path& procEntry, pid_t pid) {
    const std::string stat = readSmall(procEntry / "stat", 4096);
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return false;
    // After the name: state ppid pgrp session ...
    std::size_t pos = close + 1;
    long session = -1;
    for (int field = 0; field < 4; ++field) {
        while (pos < stat.size() && stat[pos] == ' ') ++pos;
        const std::size_t start = pos;
        while (pos < stat.size() && stat[pos] != ' ') ++pos;
        if (field == 3) std::from_chars(stat.data() + start, stat.data() + pos, session);
    }
    return session == pid;
}

// The mount a descriptor lies on, from /proc/self/fdinfo (no request to the drive).
std::optional<std::uint64_t> mountIdOf(int fd) {
    std::ifstream in("/proc/self/fdinfo/" + std::to_string(fd));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("mnt_id:", 0) != 0) continue;
        std::size_t pos = 7;
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
        std::uint64_t id = 0;
        const auto [end, ec] = std::from_chars(line.data() + pos, line.data() + line.size(), id);
        if (ec == std::errc()) return id;
    }
    return std::nullopt;
}

// The program beside the running one (an installed set), else its bare name, which
// the run looks up in PATH.
fs::path besideThisProgram(const char* name) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && ::access((self.parent_path() / name).c_str(), X_OK) == 0) return self.parent_path() / name;
    return fs::path(name);
}

}  // namespace

FuseMountControl::FuseMountControl() : FuseMountControl(Options{}) {
    options_.program = besideThisProgram("tarveldrive-fs");
}

FuseMountControl::FuseMountControl(Options options) : options_(std::move(options)) {}

FuseMountControl::~FuseMountControl() { releaseRoot(); }

std::optional<MountControl::Flags> FuseMountControl::mountFlags(const fs::path& mountPoint) {
    const auto entry = entryAt(parseMountTable(readMountInfo(options_.mountInfo)), mountPoint);
    if (!entry || entry->type != kDriveMountType) return std::nullopt;
    if (daemonOf(mountPoint) == 0) return std::nullopt;
    return mountFlagsOf(entry->options);
}

bool FuseMountControl::listed(const fs::path& mountPoint) {
    const auto entry = entryAt(parseMountTable(readMountInfo(options_.mountInfo)), mountPoint);
    return entry && entry->type == kDriveMountType;
}

void FuseMountControl::makeFolder(const fs::path& folder) { createPrivateDirectories(folder); }

void FuseMountControl::prepareMountPoint(const fs::path& mountPoint) {
    // A killed daemon leaves its mount answering "not connected" to everything, the
    // folder's own checks included: detach it first.
    for (int i = 0; i < kMaxDeadMounts; ++i) {
        const auto entry = entryAt(parseMountTable(readMountInfo(options_.mountInfo)), mountPoint);
        if (!entry || entry->type != kDriveMountType || daemonOf(mountPoint) != 0) break;
        appLog().info("dead mount of the drive cleared");
        runTool(fusermount(), {"-u", "-z", plain(mountPoint)}, options_.limits);
    }
    fs::create_directories(mountPoint);
    DIR* dir = ::opendir(mountPoint.c_str());
    if (dir == nullptr) throw fs::filesystem_error("mount point", mountPoint, std::error_code(errno, std::generic_category()));
    bool empty = true;
    while (dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    // FUSE would mount over the files and hide them until the drive goes again.
    if (!empty) throw MountError(notEmptyMessage(mountPoint));
}

void FuseMountControl::runFileSystem(const fs::path& resource, const fs::path& mountPoint) {
    try {
        runTool(options_.program, {resource.string(), plain(mountPoint)}, options_.limits);
    } catch (const MountError&) {
        // A daemon the stopped start left behind would mount later, behind the model's back.
        if (const pid_t daemon = daemonOf(mountPoint)) ::kill(daemon, SIGTERM);
        throw;
    }
}

bool FuseMountControl::unmount(const fs::path& mountPoint, bool force) {
    const pid_t daemon = force ? daemonOf(mountPoint) : 0;
    bool done = true;
    try {
        if (force)
            runTool(fusermount(), {"-u", "-z", plain(mountPoint)}, options_.limits);
        else
            runTool(fusermount(), {"-u", plain(mountPoint)}, options_.limits);
    } catch (const MountError& e) {
        appLog().info("unmount refused: {}", pub(std::string(e.what())));
        done = false;
    }
    // Detached or not, the daemon flushes for at most 5 s and ends.
    if (daemon != 0) ::kill(daemon, SIGTERM);
    return done;
}

void FuseMountControl::pause(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

bool FuseMountControl::holdRoot(const fs::path& mountPoint) {
    std::lock_guard lock(heldLock_);
    if (held_ >= 0) return true;
    if (!mountFlags(mountPoint)) return false;
    const int fd = ::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // Only the drive's root is worth holding: had it gone in between, this would be
    // the folder beneath.
    const auto id = mountIdOf(fd);
    const auto entry = entryAt(parseMountTable(readMountInfo(options_.mountInfo)), mountPoint);
    if (!id || !entry || entry->id != *id || entry->type != kDriveMountType) {
        ::close(fd);
        return false;
    }
    held_ = fd;
    heldMount_ = *id;
    return true;
}

void FuseMountControl::releaseRoot() {
    std::lock_guard lock(heldLock_);
    if (held_ < 0) return;
    ::close(held_);
    held_ = -1;
    heldMount_ = 0;
}

bool FuseMountControl::heldRootDetached() {
    std::lock_guard lock(heldLock_);
    if (held_ < 0) return false;
    return !listsMount(parseMountTable(readMountInfo(options_.mountInfo)), heldMount_);
}

pid_t FuseMountControl::daemonOf(const fs::path& mountPoint) const {
    const std::string wanted = plain(mountPoint);
    const std::string program = options_.program.filename().string();
    auto serves = [&](const fs::path& entry) {
        const auto args = commandLine(entry);
        return args.size() == 3 && fs::path(args[0]).filename() == program && plain(args[2]) == wanted;
    };
    // The status is asked for often while the drive syncs: the daemon found last time
    // is checked alone first (a reused pid fails the check), and every process's
    // command line is read only when it no longer serves the mount.
    std::lock_guard lock(daemonLock_);
    if (lastDaemon_ > 0) {
        const fs::path entry = fs::path("/proc") / std::to_string(lastDaemon_);
        if (serves(entry) && leadsSession(entry, lastDaemon_)) return lastDaemon_;
        lastDaemon_ = 0;
    }
    pid_t found = 0;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return 0;
    while (dirent* e = ::readdir(proc)) {
        pid_t pid = 0;
        const std::string_view name = e->d_name;
        const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (ec != std::errc() || end != name.data() + name.size() || pid <= 0) continue;
        const fs::path entry = fs::path("/proc") / name;
        if (!serves(entry)) continue;
        found = pid;
        // The starting parent has the same command line until it exits; the daemon
        // is the one that leads its own session.
        if (leadsSession(entry, pid)) {
            lastDaemon_ = pid;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

std::string FuseMountControl::notEmptyMessage(const fs::path& mountPoint) {
    return "the folder " + plain(mountPoint) + " isn't empty, so the drive can't be mounted there. move what's in it elsewhere, then try again.";
}

fs::path FuseMountControl::fusermount() const { return options_.fusermount; }

}  // namespace tarvel::app
