// The real `tarveldrive` program with an SFTP server (a private sshd) in a private X
// session with a tray host (tests/desktop/with-xvfb.sh --tray with TD_TRAY_SESSION=1,
// under scripts/with-test-services.sh; skipped elsewhere): a file lands; the server's
// host key is regenerated and a second file waits on the refusal; the user quits from
// the palette (the tray icon's click, then Ctrl+Q) and the program ends with its
// drive unmounted. Started again once the new key is trusted, or once the server has
// its old key back, it lands the file that waited and a new one; trusted while it
// runs, it lands them without a new start.
#include "CloudAccess/CloudSessions.h"
#include "CloudAccess/DriveError.h"
#include "MountedProgram.h"
#include "Program.h"
#include "SFTP/SFTPCloudSetup.h"
#include "SFTP/SFTPDrive.h"
#include "SFTP/SshdFixture.h"
#include "Store/MetadataStore.h"
#include "Store/Paths.h"
#include "Store/Settings.h"
#include "Tarveldrive/Model/Runtime/Defaults.h"
#include "X11Tools.h"
#include "fakes/SecretsDir.h"
#include "support/ProcessEnd.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tarvel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How the refusal ends: the user trusts the new key (as the sheet saves it), or the
// server is given its old key back; after a quit and a new start, or while the
// program runs.
struct Ending {
    const char* name;
    bool trust;
    bool afterQuit;
};

class ProgramKeyChangeTest : public MountedProgram, public ::testing::WithParamInterface<Ending> {
protected:
    void SetUp() override {
        if (!inTraySession()) GTEST_SKIP() << kTraySessionNeeded;
        MountedProgram::SetUp();
        if (IsSkipped()) return;
        log = home() / "app.log";
    }

    std::unique_ptr<Program> start() {
        // The build's own configuration, as the server's login was saved with it.
        std::vector<std::string> env{"PATH=" + fs::path(TD_FS_PROGRAM).parent_path().string() + ":/usr/bin:/bin",
                                     "QT_QPA_PLATFORM=xcb", std::string("DISPLAY=") + std::getenv("DISPLAY")};
        if (const char* lsan = std::getenv("LSAN_OPTIONS")) env.push_back(std::string("LSAN_OPTIONS=") + lsan);
        return std::make_unique<Program>(home(), std::vector<std::string>{"--autostart"}, log, env);
    }

    // Quits as a person does: the icon's click opens the palette, Ctrl+Q in it; the
    // program ends, and its drive with it.
    void quitFromThePalette(Program& app) {
        std::optional<std::string> icon;
        ASSERT_TRUE(eventually([&] { return (icon = dockedIcon(app.pid())).has_value() || !app.running(); }, 30s));
        ASSERT_TRUE(icon) << readFile(log);
        const pid_t daemon = control->daemonOf(mountPoint);
        clickCentre(*icon, 1);
        ASSERT_TRUE(eventually(
            [&] { return runTool("xdotool getwindowfocus -f getwindowname").rfind("tarvel drive palette", 0) == 0; },
            20s))
            << "a click on the icon opened no palette";
        runTool("xdotool key --clearmodifiers ctrl+q");
        EXPECT_EQ(app.exitStatus(), std::optional<int>(0)) << readFile(log);
        EXPECT_NE(readFile(log).find("command quit"), std::string::npos) << readFile(log);
        EXPECT_FALSE(listed()) << "the quit left the drive mounted";
        EXPECT_TRUE(processEnds(daemon)) << "the file system program outlived the quit";
    }

    fs::path log;
};

TEST_P(ProgramKeyChangeTest, AFileWaitingOnAChangedKeyLandsOnceTheKeyIsSettledAndAQuitMeanwhileEndsTheProgram) {
    SshdFixture sshd;
    const fs::path serverDir = home() / "server";
    fs::create_directories(serverDir);
    SFTPLogin login = sshd.rootLogin();
    login.folder = serverDir.string();
    const CloudID cloud = connectSFTPCloud(login, "home server");
    app::Defaults::standard().set("encryptionChosen." + cloud.key() + "." + SFTPDrive::rootID(login), true);
    app::Defaults::standard().set("onboarded", true);
    app::Defaults::standard().set("popoverShownOnce", true);
    app::Defaults::standard().set("demoOffered", true);
    const fs::path folder = mountPoint / Settings::forAppGroup(Paths::bundleAppGroup()).folderName(cloud);
    auto landed = [&](const std::string& name) {
        std::ifstream in(serverDir / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {}) == "the words of " + name;
    };
    auto write = [&](const std::string& name) { std::ofstream(folder / name) << "the words of " << name; };

    auto app = start();
    ASSERT_TRUE(eventually([&] { return fs::is_directory(folder) || !app->running(); }, 90s)) << readFile(log);
    write("before.txt");
    ASSERT_TRUE(eventually([&] { return landed("before.txt"); }, 60s)) << readFile(log);

    const std::string oldKey = sshd.hostKey();
    const std::string newKey = sshd.replaceHostKey();
    ASSERT_NE(newKey, oldKey);
    write("during.txt");
    // The upload is refused for the key (the dropped connection may fail it first).
    MetadataStore store(Paths::forAppGroup(Paths::bundleAppGroup()).dbURL(cloud));
    const std::string refused = DriveError(DriveError::Kind::signedOut).errorDescription();
    auto waiting = [&] {
        for (const Upload& u : store.pendingUploads())
            if (u.name == "during.txt" && u.state == UploadState::failed && u.lastError == refused) return true;
        return false;
    };
    ASSERT_TRUE(eventually(waiting, 60s)) << readFile(log);
    EXPECT_FALSE(fs::exists(serverDir / "during.txt"));

    auto settle = [&] {
        if (GetParam().trust) {
            // As the sheet saves the login when the user trusts the new key.
            login.hostKey = newKey;
            CloudSessions::auth(cloud, TDConfig(), 0s, secretsDir())->commit(login.signedIn());
        } else {
            sshd.restoreHostKey();
        }
    };
    if (GetParam().afterQuit) {
        ASSERT_NO_FATAL_FAILURE(quitFromThePalette(*app));
        EXPECT_TRUE(waiting()) << "the refused upload is not kept for the next start";
        settle();
        app = start();
        ASSERT_TRUE(eventually([&] { return fs::is_directory(folder) || !app->running(); }, 90s)) << readFile(log);
    } else {
        settle();
    }
    write("after.txt");
    EXPECT_TRUE(eventually([&] { return landed("during.txt") && landed("after.txt"); }, 120s)) << readFile(log);
    quitFromThePalette(*app);
}

// The old key back while the program runs is left out: the drive holds a refused
// login back for ten minutes before it tries the same login again.
INSTANTIATE_TEST_SUITE_P(Endings, ProgramKeyChangeTest,
                         ::testing::Values(Ending{"TrustNewKeyAfterAQuit", true, true},
                                           Ending{"OldKeyBackAfterAQuit", false, true},
                                           Ending{"TrustNewKeyWhileRunning", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvel::testing
