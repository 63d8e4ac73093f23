// The real `tarveldrive` program's first lesson on a real mount of the local Google
// Drive, in a private X session (tests/desktop/with-xvfb.sh with TD_X11_SESSION=1):
// the palette's lesson row starts it; a file written into the drive is taken as the
// drop and followed to its landing; the file manager the session names for folders
// (a made-up one here) coming to the front passes "finder"; listing the drive's folder
// leaves the trail that passes "sidebar" and "folder"; and reading the landed file
// while another program is in front passes "open".
#include "FileSystem/GoogleCloudSetup.h"
#include "MountedProgram.h"
#include "Program.h"
#include "Store/Paths.h"
#include "Store/Settings.h"
#include "Tarveldrive/Model/Runtime/Defaults.h"

#include "DriveVolume/ReadWaits.h"
#include "X11Tools.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace tarvel::testing {
namespace {

namespace fs = std::filesystem;

// Windows of made-up programs, activated as a pager asks the window manager to.
class FakeWindows {
public:
    FakeWindows() : c_(xcb_connect(nullptr, nullptr)), screen_(xcb_setup_roots_iterator(xcb_get_setup(c_)).data) {}
    ~FakeWindows() { xcb_disconnect(c_); }
    uint32_t open(const std::string& instance, const std::string& klass) {
        const uint32_t w = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, screen_->root, 200, 200, 300, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
        const std::string both = instance + '\0' + klass + '\0';
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            uint32_t(both.size()), both.data());
        xcb_map_window(c_, w);
        xcb_flush(c_);
        return w;
    }
    void activate(uint32_t w) {
        const char name[] = "_NET_ACTIVE_WINDOW";
        auto* atom = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(std::strlen(name)), name), nullptr);
        xcb_client_message_event_t m{};
        m.response_type = XCB_CLIENT_MESSAGE;
        m.format = 32;
        m.window = w;
        m.type = atom ? atom->atom : 0;
        m.data.data32[0] = 2;
        free(atom);
        xcb_send_event(c_, 0, screen_->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&m));
        xcb_flush(c_);
    }

private:
    xcb_connection_t* c_;
    xcb_screen_t* screen_;
};

bool logged(const fs::path& log, const std::string& what) { return readFile(log).find(what) != std::string::npos; }

class ProgramLessons : public MountedProgram {
protected:
    // The session's file manager: the desktop entry xdg-mime names for folders.
    void nameFileManager() {
        fs::create_directories(home() / ".config");
        fs::create_directories(home() / ".local/share/applications");
        std::ofstream(home() / ".config/mimeapps.list") << "[Default Applications]\ninode/directory=fakefiles.desktop\n";
        std::ofstream(home() / ".local/share/applications/fakefiles.desktop")
            << "[Desktop Entry]\nType=Application\nName=Fake files\nExec=true %U\nMimeType=inode/directory;\n"
               "StartupWMClass=FakeFiles\n";
    }
};

TEST_F(ProgramLessons, X11ThePalettesRowStartsTheFirstLessonWhichFollowsADropToItsOpening) {
    const char* display = std::getenv("DISPLAY");
    if (!std::getenv("TD_X11_SESSION") || !display) GTEST_SKIP() << "needs tests/desktop/with-xvfb.sh";
    nameFileManager();
    LocalGoogleCloud cloud(home() / "config.json");
    app::Defaults::standard().set("encryptionChosen." + CloudID::google.key() + "." + cloud.rootId(), true);
    // A returning user: no first-run popover holds the palette open.
    app::Defaults::standard().set("onboarded", true);
    app::Defaults::standard().set("popoverShownOnce", true);
    // ... who was offered the tour when the drive first went on: else the offer's sheet
    // opens over the settings window whenever the drive comes on, and takes the keyboard.
    app::Defaults::standard().set("demoOffered", true);
    const fs::path folder = mountPoint / Settings::forAppGroup(Paths::bundleAppGroup()).folderName(CloudID::google);
    const fs::path scratch = Paths::forAppGroup(Paths::bundleAppGroup()).scratchDir(CloudID::google);
    std::vector<std::string> env = environment();
    env.insert(env.end(), {std::string("DISPLAY=") + display, "QT_QPA_PLATFORM=xcb"});
    if (const char* lsan = std::getenv("LSAN_OPTIONS")) env.push_back(std::string("LSAN_OPTIONS=") + lsan);
    const fs::path log = home() / "app.log";
    Program app(home(), {"--autostart"}, log, env);
    auto waitFor = [&](const std::string& line) {
        return eventually([&] { return logged(log, line) || !app.running(); }, std::chrono::seconds(90)) &&
               app.running();
    };
    ASSERT_TRUE(eventually([&] { return fs::is_directory(folder) || !app.running(); }, std::chrono::seconds(90)))
        << readFile(log);
    ASSERT_TRUE(waitFor("hot key Ctrl+Alt+F registered")) << readFile(log);
    ASSERT_TRUE(waitFor("file manager: fakefiles.desktop")) << readFile(log);
    // The settings window a returning user sees at start is mapped first: mapped after
    // the palette, it could take the keyboard and close it.
    ASSERT_TRUE(eventually(
        [] { return !runTool("xdotool search --onlyvisible --name '^tarvel drive settings$'").empty(); }))
        << readFile(log);

    runTool("xdotool key --clearmodifiers ctrl+alt+f");
    ASSERT_TRUE(eventually(
        [] { return !runTool("xdotool search --onlyvisible --name '^tarvel drive palette$'").empty(); }))
        << readFile(log);
    // Mapped is not yet focused: typed before the palette has the keyboard, the words
    // would go to the window that had it.
    ASSERT_TRUE(eventually([] {
        const std::string palette = runTool("xdotool search --onlyvisible --name '^tarvel drive palette$'");
        return !palette.empty() && runTool("xdotool getwindowfocus -f") == palette;
    })) << runTool("xdotool getwindowfocus -f getwindowname") << readFile(log);
    runTool("xdotool type --delay 20 'show me around'");
    runTool("xdotool key Return");
    ASSERT_TRUE(waitFor("lesson_step basics/drop")) << readFile(log);
    EXPECT_TRUE(waitFor("lesson started: basics"));

    // The drop: a file written into the drive, its upload slow enough to be seen.
    cloud.server().setLatency(std::chrono::milliseconds(1500));
    std::ofstream(folder / "clip.mp4") << std::string(100'000, 'v');
    ASSERT_TRUE(waitFor("lesson_step basics/look")) << readFile(log);
    cloud.server().setLatency(std::chrono::milliseconds(0));
    ASSERT_TRUE(waitFor("lesson_step basics/finder")) << readFile(log);

    FakeWindows windows;
    const uint32_t player = windows.open("mpv", "mpv");
    windows.activate(player);
    const uint32_t files = windows.open("fakefiles", "FakeFiles");
    windows.activate(files);
    ASSERT_TRUE(waitFor("lesson_step basics/sidebar")) << readFile(log);
    // The step is logged as it begins, before it asks the drive for a trail.
    EXPECT_TRUE(eventually([&] { return fs::exists(scratch / GuideTrail::watchName); })) << "the drive is asked for a trail";

    // The user opens the cloud's folder, which holds the file.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) {
    }
    ASSERT_TRUE(waitFor("lesson_step basics/open")) << readFile(log);
    EXPECT_TRUE(eventually([&] { return !fs::exists(scratch / GuideTrail::watchName); }))
        << "the trail ends with the folder steps";

    // Another program comes to the front and reads the file from the cloud.
    windows.activate(player);
    {
        const int fd = ::open((folder / "clip.mp4").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);  // past the kernel's cache, to the drive
        char buffer[4096];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
        ::close(fd);
    }
    ASSERT_TRUE(waitFor("lesson_step basics/done")) << readFile(log);

    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.exitStatus(), 0) << readFile(log);
    EXPECT_FALSE(listed());
}

}  // namespace
}  // namespace tarvel::testing
