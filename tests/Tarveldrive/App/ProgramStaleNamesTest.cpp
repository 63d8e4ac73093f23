// Releasing stale names through the real mounted drive: the running `tarveldrive`
// (offscreen, the local Google Drive server, the real `tarveldrive-fs`) answers the
// stale-names notice by removing each name that still leads to the same file through
// the drive. The file system answers that removal by letting the name go, never by
// deleting the file: it stays on the drive and in the cloud, and the row goes.
// A watchdog detaches the mount and ends the daemon when the test hangs.
#include "FileSystem/GoogleCloudSetup.h"
#include "MountedProgram.h"
#include "Program.h"
#include "Platform/Notices.h"
#include "Store/MetadataStore.h"
#include "Store/Paths.h"
#include "Store/Settings.h"
#include "Tarveldrive/Model/Runtime/Defaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

namespace tarvel::testing {
namespace {

namespace fs = std::filesystem;

class ProgramStaleNamesTest : public MountedProgram {};

uint64_t inodeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_ino;
}

TEST_F(ProgramStaleNamesTest, ANameLeadingToItsOwnFileIsLetGoAndTheFileStays) {
    LocalGoogleCloud cloud(home() / "config.json");
    cloud.server().addFile({.name = "kept.txt", .parent = cloud.rootId(), .content = "still here"});
    cloud.server().addFile({.name = "moved.txt", .parent = cloud.rootId(), .content = "another file now"});
    app::Defaults::standard().set("encryptionChosen." + CloudID::google.key() + "." + cloud.rootId(), true);
    app::Defaults::standard().set("onboarded", true);
    const fs::path folder = mountPoint / Settings::forAppGroup(Paths::bundleAppGroup()).folderName(CloudID::google);

    const fs::path log = home() / "app.log";
    Program app(home(), {"--autostart"}, log, environment());
    ASSERT_TRUE(eventually([&] { return fs::exists(folder / "kept.txt") || !app.running(); }, std::chrono::seconds(90)))
        << readFile(log);
    ASSERT_TRUE(app.running()) << readFile(log);
    const uint64_t kept = inodeOf(folder / "kept.txt");
    const uint64_t moved = inodeOf(folder / "moved.txt");

    const Paths paths = Paths::forAppGroup(Paths::bundleAppGroup());
    MetadataStore store(paths.dbURL(CloudID::google));
    // The same inode is released through the drive; a name that leads to another
    // file now is only forgotten.
    store.addStaleNames({{cloud.rootId(), "kept.txt", kept}, {cloud.rootId(), "moved.txt", moved + kept + 1}});
    Notices::post(Notices::kStaleNames);
    EXPECT_TRUE(eventually([&] { return store.staleNames().empty(); }, std::chrono::seconds(30))) << readFile(log);

    EXPECT_EQ(readFile(folder / "kept.txt"), "still here");
    EXPECT_EQ(inodeOf(folder / "kept.txt"), kept);
    EXPECT_EQ(readFile(folder / "moved.txt"), "another file now");
    std::set<std::string> inCloud;
    for (const auto& f : cloud.server().children(cloud.rootId()))
        if (!f.trashed) inCloud.insert(f.name);
    EXPECT_TRUE(inCloud.count("kept.txt") && inCloud.count("moved.txt"));

    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.exitStatus(), 0) << readFile(log);
    EXPECT_FALSE(listed());
}

}  // namespace
}  // namespace tarvel::testing
