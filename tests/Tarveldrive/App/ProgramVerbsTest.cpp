// The real `tarveldrive` program's settings window and the file manager's verbs:
// with no tray host the window is made at start (once onboarded) and comes forward
// when a later launch asks; "copy link" and "add from cloud" refuse what lies outside
// the drive, and a file of the mounted local Google Drive gets the share link's
// confirmation. In a real X session (run
// under tests/desktop/with-xvfb.sh with TD_X11_SESSION=1) the confirmation is answered
// with the keyboard: Return cancels and copies nothing, "copy link" makes the file
// public on the server and puts its link on the clipboard another X client reads.
#include "FileSystem/GoogleCloudSetup.h"
#include "MountedProgram.h"
#include "Program.h"
#include "Store/Paths.h"
#include "Store/Settings.h"
#include "Tarveldrive/Model/Runtime/Defaults.h"
#include "X11Tools.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <set>

namespace tarvel::testing {
namespace {

namespace fs = std::filesystem;

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Waits until the log holds `what` at least `times` times.
bool logs(const fs::path& log, const std::string& what, size_t times = 1) {
    return eventually([&] { return occurrences(readFile(log), what) >= times; });
}

class ProgramSettings : public TempHome {};

TEST_F(ProgramSettings, WindowIsMadeAtStartAndComesForwardForALaterLaunch) {
    // Onboarded: on a first run the onboarding is the window that shows.
    app::Defaults::standard().set("onboarded", true);
    app::Defaults::standard().set("popoverShownOnce", true);
    const fs::path log = home() / "app.log";
    Program app(home(), {}, log);
    ASSERT_TRUE(logs(log, "settings shown at general")) << readFile(log);
    const size_t before = occurrences(readFile(log), "settings shown at");

    Program second(home(), {}, home() / "second.log");
    EXPECT_EQ(second.exitStatus(), 0);
    EXPECT_TRUE(logs(log, "settings shown at general", before + 1)) << readFile(log);
    ASSERT_TRUE(app.running()) << readFile(log);
    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.exitStatus(), 0) << readFile(log);
}

class ProgramVerbs : public MountedProgram {
protected:
    // Starts the program over the local Google Drive with notes.txt in its folder and
    // waits for the drive. Returns the file's path in the drive.
    fs::path startMounted(const std::vector<std::string>& extraEnv = {}) {
        log = home() / "app.log";
        cloud = std::make_unique<LocalGoogleCloud>(home() / "config.json");
        fileId = cloud->server().addFile({.name = "notes.txt", .parent = cloud->rootId(), .content = "hello"});
        app::Defaults::standard().set("encryptionChosen." + CloudID::google.key() + "." + cloud->rootId(), true);
        // Offered the tour already: else its sheet opens over the settings window when
        // the drive comes on and takes the keys meant for the confirmation.
        app::Defaults::standard().set("demoOffered", true);
        // Likewise the one-time palette after the first mount: it comes up whenever the
        // drive is seen on, which on a slow machine is after the confirmation opened,
        // and takes the keyboard from it.
        app::Defaults::standard().set("popoverShownOnce", true);
        folder = mountPoint / Settings::forAppGroup(Paths::bundleAppGroup()).folderName(CloudID::google);
        std::vector<std::string> env = environment();
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        this->env = env;
        app = std::make_unique<Program>(home(), std::vector<std::string>{"--autostart"}, log, env);
        EXPECT_TRUE(eventually([&] { return fs::exists(folder / "notes.txt") || !app->running(); },
                               std::chrono::seconds(90)))
            << readFile(log);
        return folder / "notes.txt";
    }
    // A later launch handing `args` over; true when it ended well.
    bool launch(std::vector<std::string> args) {
        Program later(home(), std::move(args), home() / "later.log", env);
        return later.exitStatus() == 0;
    }
    void quit() {
        ::kill(app->pid(), SIGTERM);
        EXPECT_EQ(app->exitStatus(), 0) << readFile(log);
        EXPECT_FALSE(listed());
    }
    bool shared() const {
        auto file = cloud->server().file(fileId);
        return file && !file->permissions.empty();
    }

    fs::path log;
    std::unique_ptr<LocalGoogleCloud> cloud;
    std::string fileId;
    fs::path folder;
    std::vector<std::string> env;
    std::unique_ptr<Program> app;
};

TEST_F(ProgramVerbs, RefusesWhatIsOutsideTheDriveAndAsksBeforeSharing) {
    const fs::path notes = startMounted();
    ASSERT_TRUE(app->running()) << readFile(log);

    // Outside the drive: one alert each, nothing asked, nothing shared.
    std::ofstream(home() / "elsewhere.txt") << "x";
    ASSERT_TRUE(launch({"--copy-link", (home() / "elsewhere.txt").string()}));
    EXPECT_TRUE(logs(log, "alert shown", 1)) << readFile(log);
    ASSERT_TRUE(launch({"--add-from-cloud", home().string()}));
    EXPECT_TRUE(logs(log, "error alert shown", 1)) << readFile(log);
    // The cloud's own folder is no file to share either.
    ASSERT_TRUE(launch({"--copy-link", folder.string()}));
    EXPECT_TRUE(logs(log, "alert shown", 3)) << readFile(log);
    EXPECT_EQ(occurrences(readFile(log), "confirmation shown"), 0u);

    // A file of the drive: the question comes up; the program quits while it waits.
    ASSERT_TRUE(launch({"--copy-link", notes.string()}));
    EXPECT_TRUE(logs(log, "confirmation shown")) << readFile(log);
    EXPECT_FALSE(shared()) << "nothing is made public before the answer";
    quit();
    EXPECT_FALSE(shared());
}

// Presses `keys` in the confirmation box of the running program.
void answer(const std::string& keys, const fs::path& log) {
    std::string window;
    eventually([&] { return !(window = shownWindow("tarvel drive")).empty(); });
    ASSERT_FALSE(window.empty()) << "no confirmation window among\n"
                                 << runTool("xwininfo -root -tree") << "\nthe program's log:\n" << readFile(log);
    runTool("xdotool windowactivate --sync " + window);
    runTool("xdotool key --clearmodifiers --window " + window + " " + keys);
}

TEST_F(ProgramVerbs, X11ReturnCancelsAndCopyLinkPutsTheLinkOnTheClipboard) {
    const char* display = std::getenv("DISPLAY");
    if (!std::getenv("TD_X11_SESSION") || !display) GTEST_SKIP() << "needs tests/desktop/with-xvfb.sh";
    std::vector<std::string> x11 = {std::string("DISPLAY=") + display, "QT_QPA_PLATFORM=xcb"};
    if (const char* lsan = std::getenv("LSAN_OPTIONS")) x11.push_back(std::string("LSAN_OPTIONS=") + lsan);
    const fs::path notes = startMounted(x11);
    ASSERT_TRUE(app->running()) << readFile(log);
    // xclip stays to serve the selection: nothing of it may hold the output pipe.
    runTool("printf before | xclip -selection clipboard -i >/dev/null");

    ASSERT_TRUE(launch({"--copy-link", notes.string()}));
    ASSERT_TRUE(logs(log, "confirmation shown")) << readFile(log);
    ASSERT_NO_FATAL_FAILURE(answer("Return", log));
    ASSERT_TRUE(logs(log, "confirmation answered 1")) << readFile(log);
    EXPECT_FALSE(shared()) << "Return is cancel";
    EXPECT_EQ(runTool("xclip -o -selection clipboard"), "before");

    // The file manager's form: a file:// URL, its space percent-encoded.
    std::string url = "file://" + notes.string();
    for (size_t at = url.find(' '); at != std::string::npos; at = url.find(' ', at)) url.replace(at, 1, "%20");
    ASSERT_TRUE(launch({"--copy-link", url}));
    ASSERT_TRUE(logs(log, "confirmation shown", 2)) << readFile(log);
    // From the return button (cancel) to "copy link", and press it.
    ASSERT_NO_FATAL_FAILURE(answer("Tab space", log));
    ASSERT_TRUE(logs(log, "confirmation answered 0")) << readFile(log);
    std::string link;
    EXPECT_TRUE(eventually([&] { return (link = runTool("xclip -o -selection clipboard")) != "before"; })) << readFile(log);
    EXPECT_EQ(link.rfind("https://", 0), 0u) << link;
    EXPECT_NE(link.find("/s/" + fileId + "#"), std::string::npos) << link;
    EXPECT_EQ(link.find('\n'), std::string::npos) << "one file, one line";
    EXPECT_TRUE(shared()) << "the file is readable by anyone with the link";
    quit();
}

}  // namespace
}  // namespace tarvel::testing
