// The real `tarveldrive` program in a private X session (tests/desktop/with-xvfb.sh
// with TD_X11_SESSION=1): an error alert runs modally, so what its action does next
// waits for it. The palette's Ctrl+O opens the drive, which cannot mount here (the
// file system program is not on the PATH): the "isn't mounted" alert comes forward
// alone, and only once Return has dismissed it does the settings window come forward.
// At the first start of a user set up before, on a real mount of the local Google
// Drive, the settings window and the one-time palette come up, and the cat demo's
// sheet waits for the palette to go.
#include "CloudAccess/CloudID.h"
#include "FileSystem/GoogleCloudSetup.h"
#include "MountedProgram.h"
#include "Program.h"
#include "Tarveldrive/Model/Runtime/Defaults.h"
#include "X11Tools.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace tarvel::testing {
namespace {

namespace fs = std::filesystem;

class ProgramAlert : public MountedProgram {
protected:
    // How often the log holds `what`.
    size_t logged(const std::string& what) const {
        const std::string text = readFile(log);
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    // Whether the window manager has given `window` (an id as x11-window.sh prints it)
    // the keyboard.
    bool focused(const std::string& window) const {
        return !window.empty() && runTool("xprop -root _NET_ACTIVE_WINDOW | sed -n 's/.*# //p'") == window + "\n";
    }

    fs::path log;
};

TEST_F(ProgramAlert, X11TheAlertComesForwardAloneAndTheSettingsWindowAfterIt) {
    const char* display = std::getenv("DISPLAY");
    if (!std::getenv("TD_X11_SESSION") || !display) GTEST_SKIP() << "needs tests/desktop/with-xvfb.sh";
    LocalGoogleCloud cloud(home() / "config.json");
    app::Defaults::standard().set("encryptionChosen." + CloudID::google.key() + "." + cloud.rootId(), true);
    app::Defaults::standard().set("onboarded", true);
    app::Defaults::standard().set("popoverShownOnce", true);
    app::Defaults::standard().set("demoOffered", true);
    std::vector<std::string> env = environment();
    // Without the file system program the drive never mounts.
    env.insert(env.end(), {std::string("DISPLAY=") + display, "QT_QPA_PLATFORM=xcb", "PATH=/usr/bin:/bin"});
    if (const char* lsan = std::getenv("LSAN_OPTIONS")) env.push_back(std::string("LSAN_OPTIONS=") + lsan);
    log = home() / "app.log";
    Program app(home(), {"--autostart"}, log, env);
    ASSERT_TRUE(eventually([&] { return logged("settings shown at") > 0; })) << readFile(log);
    ASSERT_TRUE(eventually([&] { return logged("hot key Ctrl+Alt+F registered") > 0; })) << readFile(log);
    ASSERT_TRUE(eventually([&] { return !shownWindow("tarvel drive settings").empty(); })) << readFile(log);
    const size_t settingsShown = logged("settings shown at");

    // Ctrl+O in the palette: the drive's folder, which needs the drive mounted.
    runTool("xdotool key --clearmodifiers ctrl+alt+f");
    ASSERT_TRUE(eventually([&] { return focused(shownWindow("tarvel drive palette")); })) << readFile(log);
    runTool("xdotool key --clearmodifiers ctrl+o");

    std::string alert;
    ASSERT_TRUE(eventually([&] {
        alert = shownWindow("tarvel drive");
        return !alert.empty();
    })) << readFile(log);
    EXPECT_EQ(logged("error alert shown"), 1u) << readFile(log);
    // The settings window is brought forward in the same turn as the alert when the
    // alert does not wait: by the time the alert is on screen it would have been.
    EXPECT_EQ(logged("settings shown at"), settingsShown) << "the settings window came forward with the alert\n"
                                                          << readFile(log);
    EXPECT_TRUE(eventually([&] { return focused(alert); })) << "the alert does not have the keyboard";

    runTool("xdotool key --clearmodifiers Return");
    ASSERT_TRUE(eventually([&] { return logged("alert dismissed") == 1; })) << readFile(log);
    ASSERT_TRUE(eventually([&] { return logged("settings shown at") > settingsShown; })) << readFile(log);
    EXPECT_TRUE(shownWindow("tarvel drive").empty()) << "the alert went with Return";
    EXPECT_TRUE(eventually([&] { return focused(shownWindow("tarvel drive settings")); }))
        << "the settings window came forward after the alert";

    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.exitStatus(), 0) << readFile(log);
}

TEST_F(ProgramAlert, X11TheCatDemoWaitsForTheFirstStartsPalette) {
    const char* display = std::getenv("DISPLAY");
    if (!std::getenv("TD_X11_SESSION") || !display) GTEST_SKIP() << "needs tests/desktop/with-xvfb.sh";
    LocalGoogleCloud cloud(home() / "config.json");
    app::Defaults::standard().set("encryptionChosen." + CloudID::google.key() + "." + cloud.rootId(), true);
    // Connected but never onboarded: carried over, the settings window opens on its
    // general pane, then the one-time palette comes up.
    std::vector<std::string> env = environment();
    env.insert(env.end(), {std::string("DISPLAY=") + display, "QT_QPA_PLATFORM=xcb"});
    if (const char* lsan = std::getenv("LSAN_OPTIONS")) env.push_back(std::string("LSAN_OPTIONS=") + lsan);
    log = home() / "app.log";
    Program app(home(), {"--autostart"}, log, env);
    const auto stored = [](const char* key) { return app::Defaults::standard().boolean(key); };
    ASSERT_TRUE(eventually([&] { return !shownWindow("tarvel drive settings").empty() || !app.running(); }))
        << readFile(log);
    ASSERT_TRUE(eventually([&] { return !shownWindow("tarvel drive palette").empty() || !app.running(); }))
        << readFile(log);
    // The general pane has seen the drive on (it marks the checklist done as it would
    // offer the demo), while the palette stands.
    ASSERT_TRUE(eventually([&] { return stored("setupChecklistDone") || !app.running(); }, std::chrono::seconds(90)))
        << readFile(log);
    ASSERT_TRUE(app.running()) << readFile(log);
    EXPECT_FALSE(shownWindow("tarvel drive palette").empty());
    EXPECT_FALSE(stored("demoOffered")) << "the demo came up over the palette";

    ASSERT_TRUE(eventually([&] { return focused(shownWindow("tarvel drive palette")); })) << readFile(log);
    runTool("xdotool key --clearmodifiers Escape");
    ASSERT_TRUE(eventually([&] { return shownWindow("tarvel drive palette").empty(); })) << readFile(log);
    EXPECT_TRUE(eventually([&] { return stored("demoOffered"); })) << "the demo follows once the palette went\n"
                                                                    << readFile(log);

    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.exitStatus(), 0) << readFile(log);
    EXPECT_FALSE(listed());
}

}  // namespace
}  // namespace tarvel::testing
