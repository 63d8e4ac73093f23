/*
 * Checks the desktop entry that starts the program at login: switching it on and off, how the
 * program's path is written into it, which program it names by default, and the error when its
 * folder can't be made. Entries are written only below temporary folders. The launcher test
 * changes this process's environment and clears the variable again at its end.
 */
#include "Tarveldrive/Desktop/Autostart/XdgAutostart.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace tarvel::app {
namespace {
namespace fs = std::filesystem;

// Gives "" for a file that can't be opened, so a missing entry fails the text checks with empty
// output.
std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(XdgAutostart, EntryStartsTheProgramQuietly) {
    testing::TempDir dir("td-autostart");
    XdgAutostart item("/usr/bin/tarveldrive", dir.path() / "autostart");
    // The autostart folder doesn't exist yet: asking must cope with that, and switching on has to
    // create it.
    EXPECT_FALSE(item.enabled());
    item.setEnabled(true);
    EXPECT_TRUE(item.enabled());
    const std::string text = read(dir.path() / "autostart/tarveldrive.desktop");
    // The newlines on both sides make this match a whole line, not a part of one.
    EXPECT_NE(text.find("\nExec=\"/usr/bin/tarveldrive\" --autostart\n"), std::string::npos) << text;
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    item.setEnabled(true);  // again: same entry, no error
    item.setEnabled(false);
    EXPECT_FALSE(item.enabled());
    item.setEnabled(false);  // nothing to remove is fine
}

TEST(XdgAutostart, ProgramPathIsQuotedAndEscaped) {
    // A path is escaped twice, as a quoted argument and as a desktop entry string: a quote, dollar
    // or backtick gets two backslashes, and one backslash becomes four. A percent sign is doubled
    // because it starts a field code in Exec. A newline is dropped, so what follows it stays
    // inside the quotes.
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/Tarvel Drive/tarveldrive", "Exec=\"/opt/Tarvel Drive/tarveldrive\" --autostart"},
        {"/opt/a\"b$c`d\\e/td", "Exec=\"/opt/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e/td\" --autostart"},
        {"/opt/100%/td", "Exec=\"/opt/100%%/td\" --autostart"},
        {"/opt/x\nExec=/bin/evil", "Exec=\"/opt/xExec=/bin/evil\" --autostart"},
    };
    for (auto [program, line] : cases) {
        std::string entry = XdgAutostart::entry(program);
        EXPECT_NE(entry.find(std::string("\n") + line + "\n"), std::string::npos) << entry;
        const std::string plain = XdgAutostart::entry("/a");
        EXPECT_EQ(std::count(entry.begin(), entry.end(), '\n'), std::count(plain.begin(), plain.end(), '\n'))
            << "no line can be added through the path";
    }
}

// A build's launcher is what a login runs again; anything else named there is not.
TEST(XdgAutostart, ALauncherFromTheEnvironmentIsStartedInsteadOfThisProgram) {
    testing::TempDir dir("td-autostart");
    const fs::path launcher = dir.path() / "launch.sh";
    std::ofstream(launcher) << "#!/bin/sh\n";
    // The fallback in every refused case: the running test binary itself.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const std::pair<std::string, fs::path> cases[] = {
        {launcher.string(), launcher},
        {"launch.sh", self},                          // not absolute
        {(dir.path() / "missing").string(), self},    // not there
    };
    for (const auto& [value, expected] : cases) {
        // Executable here, so that only the variable's value decides these cases.
        fs::permissions(launcher, fs::perms::owner_all);
        ::setenv("TARVELDRIVE_LAUNCHER", value.c_str(), 1);
        EXPECT_EQ(XdgAutostart::defaultProgram(), expected) << value;
    }
    // The same absolute path that was accepted above, now without its execute bit.
    fs::permissions(launcher, fs::perms::owner_read | fs::perms::owner_write);
    ::setenv("TARVELDRIVE_LAUNCHER", launcher.c_str(), 1);
    EXPECT_EQ(XdgAutostart::defaultProgram(), self) << "not executable";
    ::unsetenv("TARVELDRIVE_LAUNCHER");
    EXPECT_EQ(XdgAutostart::defaultProgram(), self);
}

TEST(XdgAutostart, UnwritableFolderThrows) {
    testing::TempDir dir("td-autostart");
    // A plain file in the folder's place makes the creation fail for root too, which missing
    // permissions would not.
    std::ofstream(dir.path() / "autostart") << "a file where the folder should be";
    XdgAutostart item("/usr/bin/tarveldrive", dir.path() / "autostart");
    EXPECT_THROW(item.setEnabled(true), std::system_error);
}

}  // namespace
}  // namespace tarvel::app
