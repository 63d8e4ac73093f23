// The real `tarveldrive` program on a real mount of the local Google Drive, in a
// private X session (tests/desktop/with-xvfb.sh with TD_X11_SESSION=1): Ctrl+Q in its
// window quits when the only upload left is a failed one, which carries on at the
// next start and so needs no question; the drive is unmounted first.
#include "FileSystem/GoogleCloudSetup.h"
#include "MountedProgram.h"
#include "Program.h"
#include "Store/MetadataStore.h"
#include "Store/Paths.h"
#include "Store/Settings.h"
#include "Tarveldrive/Model/Runtime/Defaults.h"
#include "X11Tools.h"

#include <gtest/gtest.h>

namespace tarvel::testing {
namespace {

namespace fs = std::filesystem;

class ProgramQuit : public MountedProgram {};

TEST_F(ProgramQuit, X11CtrlQQuitsWithAFailedUploadLeft) {
    const char* display = std::getenv("DISPLAY");
    if (!std::getenv("TD_X11_SESSION") || !display) GTEST_SKIP() << "needs tests/desktop/with-xvfb.sh";
    LocalGoogleCloud cloud(home() / "config.json");
    app::Defaults::standard().set("encryptionChosen." + CloudID::google.key() + "." + cloud.rootId(), true);
    app::Defaults::standard().set("onboarded", true);
    app::Defaults::standard().set("popoverShownOnce", true);
    app::Defaults::standard().set("demoOffered", true);
    {
        // A failed upload without a retry time: the engine leaves it where it is.
        MetadataStore store(Paths::forAppGroup(Paths::bundleAppGroup()).dbURL(CloudID::google));
        const auto made = std::chrono::system_clock::now();
        Upload failed(std::nullopt, cloud.rootId(), std::nullopt, "stuck.bin", 10, std::nullopt, std::nullopt, false,
                      "U-failed", made);
        failed.state = UploadState::failed;
        store.enqueue(failed);
    }
    const fs::path folder = mountPoint / Settings::forAppGroup(Paths::bundleAppGroup()).folderName(CloudID::google);
    std::vector<std::string> env = environment();
    env.insert(env.end(), {std::string("DISPLAY=") + display, "QT_QPA_PLATFORM=xcb"});
    if (const char* lsan = std::getenv("LSAN_OPTIONS")) env.push_back(std::string("LSAN_OPTIONS=") + lsan);
    const fs::path log = home() / "app.log";
    Program app(home(), {"--autostart"}, log, env);
    ASSERT_TRUE(eventually([&] { return fs::is_directory(folder) || !app.running(); }, std::chrono::seconds(90)))
        << readFile(log);
    ASSERT_TRUE(eventually([&] { return readFile(log).find("settings shown at") != std::string::npos; }))
        << readFile(log);
    std::string window;
    ASSERT_TRUE(eventually([&] {
        window = runTool("xdotool search --onlyvisible --name '^tarvel drive settings$' | tail -n 1");
        window.erase(window.find_last_not_of('\n') + 1);
        return !window.empty();
    })) << readFile(log);
    ASSERT_TRUE(eventually([&] {
        runTool("xdotool windowactivate --sync " + window);
        return runTool("xdotool getwindowfocus -f") == window + "\n";
    })) << readFile(log);

    runTool("xdotool key --clearmodifiers ctrl+q");
    EXPECT_EQ(app.exitStatus(), 0) << "Ctrl+Q did not quit\n" << readFile(log);
    EXPECT_NE(readFile(log).find("command quit"), std::string::npos);
    EXPECT_FALSE(listed()) << "the quit unmounts the drive";
}

}  // namespace
}  // namespace tarvel::testing
