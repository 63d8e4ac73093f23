// Seeded random runs of file operations through a real kernel mount of a Google
// Drive cloud (the local server) and of an SFTP cloud (a private sshd), each built
// as the mount program builds it, upload engine and change feed included. Every step
// is checked against the run's model; once the uploads landed the server must hold
// exactly the model (no conflict copies, no upload part files), and so must the
// drive after an unmount, a wiped chunk cache and a remount.
// The test command runs fixed seeds, one CTest entry each so they run side by side.
// A failure names its seed: TD_EXERCISER_SEED=<seed> runs the same operations again;
// TD_EXERCISER=1 runs fresh seeds; TD_EXERCISER_OPEN_REMOVALS=1 makes every run also
// rename and unlink over files still open.
#include "InProcessMount.h"
#include "FileExerciser.h"
#include "FileReads.h"
#include "MountedCases.h"
#include "GoogleCloudSetup.h"
#include "KernelMount.h"

#include "FileSystem/Clouds.h"
#include "FileSystem/TarvelVolume.h"
#include "SFTP/SFTPCloudSetup.h"
#include "SFTP/SshdFixture.h"
#include "Store/Paths.h"
#include "Store/Settings.h"
#include "tarveldrive_fs/CoreBinding.h"
#include "support/Eventually.h"
#include "support/TempHome.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <cstdlib>

namespace tarvel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Operations per run: every kind of step meets every name many times, and a run
// under the sanitizers stays within a minute. TD_EXERCISER_STEPS sets another length.
int exerciserSteps() {
    if (const char* steps = std::getenv("TD_EXERCISER_STEPS"); steps && *steps) return std::atoi(steps);
    return 1500;
}

// One run of the test command.
struct Seed {
    uint64_t seed;
    bool removeOpen;  // also renames and unlinks over files still open
};

void PrintTo(const Seed& s, std::ostream* out) { *out << s.seed << (s.removeOpen ? " over open files" : ""); }

const auto kSeeds = ::testing::Values(Seed{11, false}, Seed{12, true});

std::string seedName(const ::testing::TestParamInfo<Seed>& info) {
    return "seed" + std::to_string(info.param.seed) + (info.param.removeOpen ? "OverOpenFiles" : "");
}

class MountedExerciserTest : public InProcessMountTest {
protected:
    void mountDrive() {
        bringUpDrive();
        volume->followPulls();  // as the mount program does
    }

    // The run in `folder` (made inside the cloud's folder of the mount); `onServer`
    // compares the server's copy with the model (empty when equal).
    void exercise(const Seed& fixed, const CloudID& cloud, const std::string& top,
                  const std::function<std::string(const FileExerciser&)>& onServer) {
        mountDrive();
        const fs::path folder = mount->path() / top / "run";
        ASSERT_TRUE(fs::create_directory(folder));
        const uint64_t seed = FileExerciser::seedFromEnvironment(fixed.seed);
        std::printf("exerciser seed %llu (rerun with TD_EXERCISER_SEED=%llu)\n", static_cast<unsigned long long>(seed),
                    static_cast<unsigned long long>(seed));
        std::fflush(stdout);
        SCOPED_TRACE("exerciser seed " + std::to_string(seed));
        FileExerciser::Options options;
        options.removeOpen = fixed.removeOpen || std::getenv("TD_EXERCISER_OPEN_REMOVALS") != nullptr;
        FileExerciser run(folder, seed, options);
        ASSERT_EQ(run.run(exerciserSteps()), "");
        ASSERT_EQ(run.closeAll(), "");
        EXPECT_EQ(run.compareWith(folder), "") << "after closing every file";

        std::string last;
        EXPECT_TRUE(eventually([&] { return (last = onServer(run)).empty(); }, 180s)) << "the server's copy: " << last;

        takeDownDrive();
        std::error_code ec;
        fs::remove_all(paths->chunksDir(cloud), ec);
        mountDrive();
        EXPECT_EQ(run.compareWith(folder), "") << "after a remount with an empty chunk cache";
        EXPECT_EQ(onServer(run), "") << "the server's copy after the remount";
    }

};

class MountedExerciserSFTPTest : public MountedExerciserTest, public ::testing::WithParamInterface<Seed> {
protected:
    static SshdFixture& sshd() {
        static SshdFixture fixture;
        return fixture;
    }
};

INSTANTIATE_TEST_SUITE_P(Seeds, MountedExerciserSFTPTest, kSeeds, seedName);

TEST_P(MountedExerciserSFTPTest, ARandomRunMatchesItsModelOnTheMountAndOnTheServer) {
    const fs::path served = home() / "server";
    fs::create_directories(served);
    SFTPLogin login = sshd().rootLogin();
    login.folder = served.string();
    const CloudID cloud = connectSFTPCloud(login, "Server");
    // Every name in the server's folder counts (the drive's trash folder aside): an
    // upload's part file left there is a fault.
    exercise(GetParam(), cloud, "Server", [&](const FileExerciser& run) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(served, ec))
            if (entry.path().filename() != "run" && entry.path().filename() != "Tarvel Drive Trash")
                return "an entry beside the run's folder: " + entry.path().filename().string();
        return run.compareWith(served / "run");
    });
}

class MountedExerciserDriveTest : public MountedExerciserTest {
protected:
    void SetUp() override {
        MountedExerciserTest::SetUp();
        if (!IsSkipped()) google = std::make_unique<LocalGoogleCloud>(home() / "config.json");
    }
    // Outlives the unmount in TearDown: no request may go to another host meanwhile.
    std::unique_ptr<LocalGoogleCloud> google;
};

class MountedExerciserDriveSeeds : public MountedExerciserDriveTest, public ::testing::WithParamInterface<Seed> {};

INSTANTIATE_TEST_SUITE_P(Seeds, MountedExerciserDriveSeeds, kSeeds, seedName);

TEST_P(MountedExerciserDriveSeeds, ARandomRunMatchesItsModelOnTheMountAndOnTheServer) {
    FakeGoogleDrive& server = google->server();
    exercise(GetParam(), CloudID::google, "Google Drive", [&](const FileExerciser& run) -> std::string {
        std::optional<std::string> folder;
        for (const auto& f : server.children(google->rootId()))
            if (f.name == "run" && !f.trashed) folder = f.id;
        if (!folder) return "no folder \"run\" on the server";
        std::map<std::string, std::string> held;
        for (const auto& f : server.children(*folder)) {
            if (f.trashed) continue;
            if (held.count(f.name)) return "two files named " + f.name;
            held[f.name] = f.content;
        }
        const auto want = run.expected();
        for (const auto& [name, bytes] : held) {
            auto it = want.find(name);
            if (it == want.end()) return "a file the run never made: " + name;
            if (it->second != bytes)
                return name + ": " + std::to_string(bytes.size()) + " bytes, expected " + std::to_string(it->second.size());
        }
        for (const auto& [name, bytes] : want)
            if (!held.count(name)) return "missing: " + name;
        return {};
    });
}

// One writer's successive saves are never taken for a conflict: the server ends with
// the last save alone in the folder.
TEST_F(MountedExerciserDriveTest, OneWritersQuickSavesLandAsTheLastSave) {
    FakeGoogleDrive& server = google->server();
    mountDrive();
    const fs::path folder = mount->path() / "Google Drive" / "saves";
    ASSERT_TRUE(fs::create_directory(folder));
    const std::string last = saveOneFileOverAndOver(folder / "saved.bin", 60);
    std::string held;
    EXPECT_TRUE(eventually([&] {
        held.clear();
        std::optional<std::string> id;
        for (const auto& f : server.children(google->rootId()))
            if (f.name == "saves" && !f.trashed) id = f.id;
        if (!id) return false;
        bool right = true;
        int files = 0;
        for (const auto& f : server.children(*id)) {
            if (f.trashed) continue;
            ++files;
            held += " " + f.name + " (" + std::to_string(f.content.size()) + " bytes)";
            right = right && f.name == "saved.bin" && f.content == last;
        }
        return right && files == 1;
    }, 60s)) << "the server holds" << held << "; the last save has " << last.size() << " bytes";
    EXPECT_TRUE(contentsOf(folder / "saved.bin") == last);
}

// Google Drive keeps folder times: a time set on a folder, to the millisecond, and the
// time a change of its entries gives it both reach the server.
TEST_F(MountedExerciserDriveTest, AFoldersTimesReachTheServer) {
    FakeGoogleDrive& server = google->server();
    mountDrive();
    const fs::path folder = mount->path() / "Google Drive" / "dated";
    ASSERT_TRUE(fs::create_directory(folder));
    auto onServer = [&]() -> std::optional<SystemTime> {
        for (const auto& f : server.children(google->rootId()))
            if (f.name == "dated" && !f.trashed) return f.modifiedTime;
        return std::nullopt;
    };
    const SystemTime set{std::chrono::milliseconds(1'600'000'000'250)};
    const struct timespec times[2] = {{UTIME_OMIT, UTIME_OMIT}, {1'600'000'000, 250'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0) << std::strerror(errno);
    EXPECT_TRUE(eventually([&] { return onServer() == set; }, 60s))
        << "the time set; the server has " << (onServer() ? onServer()->time_since_epoch().count() : -1);

    const SystemTime before = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    const int fd = ::open((folder / "entry.txt").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::close(fd), 0);
    EXPECT_TRUE(eventually([&] { return onServer() >= before; }, 60s)) << "the time of the new entry";
    EXPECT_EQ(sinceEpoch(statOf(folder).st_mtim), onServer()->time_since_epoch()) << "the same time on both sides";
}

}  // namespace
}  // namespace tarvel::testing
