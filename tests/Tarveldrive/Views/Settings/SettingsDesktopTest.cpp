// The settings window in a real X session (run by tests/desktop/with-xvfb.sh with the
// xcb platform; skipped elsewhere): it keeps its size when the window manager is asked
// to resize it, closing hides the one window for reuse, a sheet is modal to it, and
// real Return and Escape presses reach the sheet's right buttons.
#include "SettingsFixture.h"

#include "Tarveldrive/Views/Settings/CatDemoSheet.h"

#include <QGuiApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarvel::app {
namespace {

using testing::SettingsFixture;
using views::SettingsWindow;

// Runs a program (argv, no shell) and returns its standard output.
std::string run(std::vector<std::string> args) {
    int out[2];
    if (::pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; started == 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(out[0]);
    if (started == 0) ::waitpid(pid, nullptr, 0);
    return text;
}

// Waits (bounded) while Qt and the window manager catch up.
template <class Done>
bool settleUntil(SettingsFixture& f, Done done, int rounds = 200) {
    for (int i = 0; i < rounds; ++i) {
        f.settle();
        if (done()) return true;
        QTest::qWait(25);
    }
    return false;
}

class SettingsDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the X session of with-xvfb.sh";
    }
};

TEST_F(SettingsDesktopTest, TheWindowKeepsItsSizeAndIsReusedAfterClosing) {
    SettingsFixture f(1);
    SettingsWindow window(f.context, "general");
    window.present(std::nullopt);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const std::string id = std::to_string(window.winId());
    run({"xdotool", "windowsize", id, "1100", "800"});
    settleUntil(f, [] { return false; });
    EXPECT_EQ(window.size(), QSize(720, 500));
    const std::string hints = run({"xprop", "-id", id, "WM_NORMAL_HINTS"});
    EXPECT_NE(hints.find("program specified minimum size: 720 by 500"), std::string::npos) << hints;
    EXPECT_NE(hints.find("program specified maximum size: 720 by 500"), std::string::npos) << hints;
    // A window that cannot grow offers no maximise button nor the function behind it.
    const std::string motif = run({"xprop", "-id", id, "_MOTIF_WM_HINTS"});
    unsigned long flags = 0, functions = 0, decorations = 0;
    ASSERT_EQ(std::sscanf(motif.c_str(), "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = %lx, %lx, %lx", &flags, &functions,
                          &decorations),
              3)
        << motif;
    constexpr unsigned long kFunctions = 1, kDecorations = 2, kMaximizeFunction = 0x10, kMaximizeButton = 0x40;
    EXPECT_TRUE((flags & kFunctions) && !(functions & kMaximizeFunction)) << motif;
    EXPECT_TRUE((flags & kDecorations) && !(decorations & kMaximizeButton)) << motif;
    // And the window manager's own verdict from those hints: no maximising, either way.
    const std::string allowed = run({"xprop", "-id", id, "_NET_WM_ALLOWED_ACTIONS"});
    EXPECT_NE(allowed.find("_NET_WM_ACTION_CLOSE"), std::string::npos) << allowed;
    EXPECT_EQ(allowed.find("_NET_WM_ACTION_MAXIMIZE"), std::string::npos) << allowed;
    EXPECT_EQ(allowed.find("_NET_WM_ACTION_RESIZE"), std::string::npos) << allowed;

    // Closed through the window manager: hidden, the same window shows again.
    // On a loaded machine the window manager can take the key before it has made the
    // window active, and drop it: the press is repeated while the window still shows.
    bool hidden = false;
    for (int attempt = 0; attempt < 5 && !hidden; ++attempt) {
        run({"xdotool", "windowactivate", "--sync", id, "key", "alt+F4"});
        hidden = settleUntil(f, [&] { return !window.isVisible(); }, 80);
    }
    ASSERT_TRUE(hidden);
    window.present("storage");
    ASSERT_TRUE(settleUntil(f, [&] { return window.isVisible(); }));
    EXPECT_EQ(std::to_string(window.winId()), id);
    EXPECT_EQ(window.paneWidget()->objectName(), "pane-view-storage");
}

TEST_F(SettingsDesktopTest, ASheetIsModalToTheWindowAndTakesReturnAndEscape) {
    SettingsFixture f(1);
    SettingsWindow window(f.context, "general");
    window.present(std::nullopt);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    for (const char* key : {"Escape", "Return"}) {
        f.events.clear();
        f.program.calls.clear();
        views::CatDemoSheet sheet(f.context.services, f.context.program, &window);
        sheet.open();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
        const std::string sheetId = std::to_string(sheet.winId());
        const std::string transient = run({"xprop", "-id", sheetId, "WM_TRANSIENT_FOR"});
        char parent[32];
        std::snprintf(parent, sizeof parent, "0x%llx", static_cast<unsigned long long>(window.winId()));
        EXPECT_NE(transient.find(parent), std::string::npos) << transient;
        EXPECT_NE(run({"xprop", "-id", sheetId, "_NET_WM_STATE"}).find("_NET_WM_STATE_MODAL"), std::string::npos);
        EXPECT_EQ(QGuiApplication::modalWindow(), sheet.windowHandle());

        run({"xdotool", "key", "--window", sheetId, key});
        ASSERT_TRUE(settleUntil(f, [&] { return !sheet.isVisible(); })) << key;
        EXPECT_EQ(testing::demoLog(f), std::string(key) == "Escape" ? testing::kSkipped : testing::kToured);
        EXPECT_FALSE(sheet.isVisible());
    }
}

}  // namespace
}  // namespace tarvel::app
