// The real `tarveldrive` program (offscreen) in a temporary home with a Google Drive
// account connected to the local servers: at start it mounts the drive through the
// real `tarveldrive-fs`, a listing of the drive's root shows the cloud's folder and
// the file on the server, the job loop mounts it again after its daemon is killed,
// SIGTERM unmounts the drive before the program ends, and an upload pending at the
// quit is sent after the next start.
// A watchdog detaches the mount and ends the daemon when the test hangs.
#include "FileSystem/GoogleCloudSetup.h"
#include "MountedProgram.h"
#include "Program.h"
#include "Platform/Locations.h"
#include "Store/Paths.h"
#include "Store/Settings.h"
#include "Tarveldrive/Desktop/Mount/FuseMountControl.h"
#include "Tarveldrive/Desktop/Mount/MountTable.h"
#include "Tarveldrive/Model/Runtime/Defaults.h"
#include "support/ProcessEnd.h"

#include <gtest/gtest.h>

#include <set>

namespace tarvel::testing {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names(const fs::path& folder) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) out.insert(entry.path().filename().string());
    return out;
}

class ProgramMountTest : public MountedProgram {};

TEST_F(ProgramMountTest, MountsAtStartListsTheCloudAndUnmountsOnSigterm) {
    LocalGoogleCloud cloud(home() / "config.json");
    cloud.server().addFile({.name = "notes.txt", .parent = cloud.rootId(), .content = "hello"});
    // Onboarding records the encryption choice; the drive mounts only once it is made.
    app::Defaults::standard().set("encryptionChosen." + CloudID::google.key() + "." + cloud.rootId(), true);
    const std::string folder = Settings::forAppGroup(Paths::bundleAppGroup()).folderName(CloudID::google);

    const fs::path log = home() / "app.log";
    Program app(home(), {"--autostart"}, log, environment());
    ASSERT_GT(app.pid(), 0);
    ASSERT_TRUE(eventually([&] { return control->mountFlags(mountPoint).has_value() || !app.running(); },
                           std::chrono::seconds(90)))
        << readFile(log);
    ASSERT_TRUE(app.running()) << readFile(log);
    EXPECT_EQ(names(mountPoint), std::set<std::string>{folder});
    EXPECT_TRUE(eventually([&] { return names(mountPoint / folder).count("notes.txt") == 1; })) << readFile(log);
    const pid_t first = control->daemonOf(mountPoint);
    ASSERT_GT(first, 0);

    // The job loop runs: a killed daemon's dead mount is found and mounted again.
    ::kill(first, SIGKILL);
    ASSERT_TRUE(processEnds(first));
    ASSERT_TRUE(eventually([&] { return control->daemonOf(mountPoint) > 0 || !app.running(); }, std::chrono::seconds(90)))
        << readFile(log);
    EXPECT_TRUE(eventually([&] { return names(mountPoint / folder).count("notes.txt") == 1; })) << readFile(log);
    const pid_t daemon = control->daemonOf(mountPoint);

    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.exitStatus(), 0) << readFile(log);
    EXPECT_FALSE(listed()) << "the quit unmounts the drive";
    EXPECT_TRUE(processEnds(daemon)) << "the file system program ends with its mount";
}

TEST_F(ProgramMountTest, AnUploadPendingAtQuitIsSentAfterTheNextStart) {
    LocalGoogleCloud cloud(home() / "config.json");
    app::Defaults::standard().set("encryptionChosen." + CloudID::google.key() + "." + cloud.rootId(), true);
    const fs::path folder = mountPoint / Settings::forAppGroup(Paths::bundleAppGroup()).folderName(CloudID::google);
    auto uploaded = [&] {
        for (const auto& f : cloud.server().children(cloud.rootId()))
            if (f.name == "draft.txt" && f.content == "unsent words") return true;
        return false;
    };

    const fs::path log = home() / "app.log";
    {
        Program app(home(), {"--autostart"}, log, environment());
        ASSERT_TRUE(eventually([&] { return control->mountFlags(mountPoint).has_value() || !app.running(); },
                               std::chrono::seconds(90)))
            << readFile(log);
        ASSERT_TRUE(eventually([&] { return fs::is_directory(folder); }));
        // Every answer of the server is late from here on: the upload cannot finish
        // before the quit.
        cloud.server().setLatency(std::chrono::seconds(20));
        std::ofstream(folder / "draft.txt") << "unsent words";
        ::kill(app.pid(), SIGTERM);
        EXPECT_EQ(app.exitStatus(), 0) << readFile(log);
        EXPECT_FALSE(listed());
    }
    ASSERT_FALSE(uploaded());

    cloud.server().setLatency(std::chrono::milliseconds(0));
    Program again(home(), {"--autostart"}, log, environment());
    EXPECT_TRUE(eventually(uploaded, std::chrono::seconds(120))) << readFile(log);
    ::kill(again.pid(), SIGTERM);
    EXPECT_EQ(again.exitStatus(), 0) << readFile(log);
}

}  // namespace
}  // namespace tarvel::testing
