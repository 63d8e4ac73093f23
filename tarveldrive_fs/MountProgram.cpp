#include "tarveldrive_fs/MountProgram.h"

#include "CloudRecords/LinkPath.h"
#include "FileSystem/Clouds.h"
#include "tarveldrive_fs/IdleTrim.h"
#include "FileSystem/FsLog.h"
#include "FileSystem/TarvelVolume.h"
#include "Store/MimeTypes.h"
#include "tarveldrive_fs/CoreBinding.h"
#include "tarveldrive_fs/FuseAdapter.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>

extern char** environ;

namespace tarvel {

namespace {

namespace fs = std::filesystem;
constexpr int kInvalid = 22;  // EINVAL: the mount command's answer to a bad resource

int fail(int code, const std::string& message) {
    std::cerr << "tarveldrive-fs: " << message << "\n";
    return code;
}

// A mount whose daemon died answers ENOTCONN; a lazy unmount clears it. Asked with
// statfs, which always reaches the file system: a stat may be answered from
// attributes the kernel still holds, and the new mount would go on top of the dead one.
void clearDeadMount(const fs::path& mountPoint) {
    struct statfs st{};
    if (::statfs(mountPoint.c_str(), &st) == 0 || errno != ENOTCONN) return;
    std::string prog = "fusermount3", u = "-u", z = "-z", target = mountPoint.string();
    char* argv[] = {prog.data(), u.data(), z.data(), target.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "fusermount3", nullptr, nullptr, argv, environ) != 0) return;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

void writeCode(int fd, unsigned char code) {
    while (::write(fd, &code, 1) < 0 && errno == EINTR) {
    }
    ::close(fd);
}

void detachStdio() {
    int null = ::open("/dev/null", O_RDWR);
    if (null < 0) return;
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (null > 2) ::close(null);
}

// The daemon: mounts, tells the parent, serves, and cleans up after the unmount.
int serve(const fs::path& mountPoint, int reportFd) {
    limitHeapArenas();
    // Tables kept for good are read before any work: built on first use, in the
    // middle of a burst, their blocks would pin the pages of its freed buffers.
    MimeGlobs::system();
    const auto appGroup = Paths::bundleAppGroup();
    Paths paths = Paths::forAppGroup(appGroup);
    try {
        paths.createDirectories();
    } catch (const std::exception& e) {
        fsLog().error("fs: folders not made: {}", why(e.what()));
    }
    LinkPath::setMount(mountPoint);
    const Settings settings = Settings::forAppGroup(appGroup);
    FuseAdapter::Options options;
    options.allowOther = settings.allowOtherUsers();
    Clouds clouds(settings, paths, makeCoreFactory(paths));
    TarvelVolume volume(clouds, TarvelVolume::LinkPlaces{mountPoint, LinkPath::realHome()});
    FuseAdapter adapter(volume, options);
    try {
        adapter.mount(mountPoint);
    } catch (const std::exception& e) {
        std::cerr << "tarveldrive-fs: " << e.what() << "\n";
        writeCode(reportFd, 1);
        return 1;
    }
    adapter.installSignalHandlers();
    clouds.startAll();
    clouds.observeNotices();
    volume.followPulls();
    writeCode(reportFd, 0);
    detachStdio();
    fsLog().info("fs: mounted");
    // Uploads go on long after the writes that made them: the drive is idle only once
    // its clouds stopped committing work too.
    auto trim = makeDriveTrim([&adapter] { return adapter.served(); }, clouds);
    adapter.run();
    trim.reset();
    fsLog().info("fs: unmounting");
    // Pending uploads stay in the store and resume at the next start.
    volume.unmount(std::chrono::seconds(5));
    clouds.stopAll();
    adapter.unmount();
    return 0;
}

}  // namespace

int mountProgram(int argc, char** argv) {
    if (argc != 3) return fail(kInvalid, "usage: tarveldrive-fs <resource folder> <mount point>");
    std::error_code ec;
    const fs::path resource = argv[1];
    const fs::path mountPoint = fs::absolute(argv[2], ec);
    if (!fs::is_directory(resource, ec)) return fail(kInvalid, "the resource is not a folder: " + resource.string());
    clearDeadMount(mountPoint);
    if (!fs::is_directory(mountPoint, ec))
        return fail(kInvalid, "the mount point is not a folder: " + mountPoint.string());

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return fail(1, "no pipe to the daemon");
    const pid_t pid = ::fork();
    if (pid < 0) return fail(1, "the daemon could not start");
    if (pid == 0) {
        ::close(report[0]);
        ::setsid();
        std::_Exit(serve(mountPoint, report[1]));
    }
    ::close(report[1]);
    unsigned char code = 1;
    ssize_t n = 0;
    while ((n = ::read(report[0], &code, 1)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n != 1) return fail(1, "the daemon ended before the drive was mounted");
    return code;
}

}  // namespace tarvel
