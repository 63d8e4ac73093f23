// Untar of a source tree of 5,000 small files onto the mounted drive until every
// file landed on the local Google Drive server, against the same untar onto a local
// folder (made durable with sync). As in real source trees, some names differ from a
// sibling's only in letter case ("FILE0.C" beside "file0.c"): each is a file of its
// own, and a run where any did not land says so and fails. The drive runs as in use: a real kernel mount
// served in this process, the real upload engine with its quiet period for new
// files, the server in this process. Ratio = drive time / local time (1 = as fast).
// Needs /dev/fuse; the mount is always removed (fusermount3 -u -z). UNTAR_FOLDERS (1 to
// 50, of 100 files each) trims the tree for a quick look.
#include "ChunkedReads/RangeReader.h"
#include "CloudStack/EngineBinding.h"
#include "DriveVolume/DriveVolume.h"
#include "FileSystem/Clouds.h"
#include "FileSystem/TarvelVolume.h"
#include "GoogleDrive/DriveClient.h"
#include "Platform/FileOps.h"
#include "Platform/HttpSession.h"
#include "UploadEngine/UploadEngine.h"
#include "fakes/FakeGoogleDrive.h"
#include "tarveldrive_fs/FuseAdapter.h"
#include "LocalGoogleDrive.h"
#include "MountedDrive.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace tarvel;
using Steady = std::chrono::steady_clock;

constexpr int kFilesPerFolder = 100;

int folderCount() {
    const char* v = std::getenv("UNTAR_FOLDERS");
    const int n = v ? std::atoi(v) : 0;
    return n >= 1 && n <= 50 ? n : 50;
}

double seconds(Steady::time_point since) { return std::chrono::duration<double>(Steady::now() - since).count(); }

}  // namespace

int main() {
    const int folders = folderCount();
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        std::printf("untar bench: no /dev/fuse, skipped\n");
        return 0;
    }
    const fs::path dir = fs::temp_directory_path() / ("td-untar-bench-" + FileOps::uuidString());
    for (const char* sub : {"tree", "local", "mnt", "config", "staging"}) fs::create_directories(dir / sub);
    // A source tree: 50 folders of 100 files of 200 bytes to about 8 KB; one file in
    // ten is an upper-case variant of the name before it.
    for (int d = 0; d < folders; ++d) {
        const fs::path folder = dir / "tree" / "src" / ("module" + std::to_string(d));
        fs::create_directories(folder);
        for (int f = 0; f < kFilesPerFolder; ++f) {
            std::string name = f % 10 == 1 ? "FILE" : "file";
            name += std::to_string(f % 10 == 1 ? f - 1 : f);
            name += f % 10 == 1 ? ".C" : ".c";
            std::ofstream(folder / name) << std::string(static_cast<size_t>(200 + (d * 131 + f * 977) % 8000),
                                                        static_cast<char>('a' + f % 26));
        }
    }
    const std::string tarball = (dir / "tree.tar").string();
    if (bench::runCommand({"tar", "-cf", tarball, "-C", (dir / "tree").string(), "src"}) != 0) return 1;
    const int total = folders * kFilesPerFolder;

    auto start = Steady::now();
    bench::runCommand({"tar", "-xf", tarball, "-C", (dir / "local").string()});
    bench::runCommand({"sync", "-f", (dir / "local").string()});
    const double local = seconds(start);

    bench::LocalGoogleDrive google(dir, /*startEngine=*/true);
    const testing::FakeGoogleDrive& server = google.server;
    double drive = 0, untarOnly = 0;
    int landed = 0;
    {
        Clouds clouds(google.settings, google.paths, google.factory());
        std::optional<bench::Mounted> mounted(std::in_place, clouds, dir / "mnt");
        start = Steady::now();
        bench::runCommand({"tar", "-xf", tarball, "-C", (dir / "mnt" / "Google Drive").string()});
        untarOnly = seconds(start);
        // Landed: every file is on the server. A benchmark may poll; ten minutes at most.
        while ((landed = server.filesBelow(server.rootId())) < total && seconds(start) < 600)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        drive = seconds(start);
        mounted.reset();
        google.stopEngine();
    }
    // The untar's time a file shows the mount's own cost; the local side is well under
    // a second, so the ratio moves with the machine's load.
    std::printf("untar of %d small files: drive %.2f s until landed (the untar itself %.2f s, %.1f ms a file, "
                "quiet period %.0f s) | local %.2f s: ratio %.2fx%s\n",
                total, drive, untarOnly, untarOnly * 1000 / total, UploadEngine::newFileQuiet, local, drive / local,
                landed < total ? " (NOT all landed)" : "");
    std::error_code ec;
    fs::remove_all(dir, ec);
    return landed < total ? 1 : 0;
}
