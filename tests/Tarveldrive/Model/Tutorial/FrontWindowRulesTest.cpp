// Telling the file manager's and this program's windows from the others.
#include "Tarveldrive/Model/Tutorial/FrontWindowRules.h"

#include <gtest/gtest.h>

namespace tarvel::testing {
namespace {

using namespace tarvel::app;

TEST(FrontWindowRules, TheFileManagersWindowsByItsDesktopEntry) {
    struct Case {
        const char* desktopId;
        std::optional<std::string> startupClass;
        FrontWindow front;
        bool isFileManager;
    } cases[] = {
        {"org.gnome.Nautilus.desktop", std::nullopt, {1, "org.gnome.Nautilus", "org.gnome.Nautilus"}, true},
        {"org.gnome.Nautilus.desktop", std::nullopt, {1, "nautilus", "Nautilus"}, true},
        {"thunar.desktop", std::nullopt, {1, "thunar", "Thunar"}, true},
        {"org.kde.dolphin.desktop", std::nullopt, {1, "dolphin", "dolphin"}, true},
        {"caja-folder-handler.desktop", std::nullopt, {1, "caja", "Caja"}, true},
        {"pcmanfm-qt.desktop", "pcmanfm-qt", {1, "pcmanfm-qt", "pcmanfm-qt"}, true},
        {"files.desktop", "Xfiles", {1, "xfiles", "XFiles"}, true},
        {"org.gnome.Nautilus.desktop", std::nullopt, {1, "mpv", "mpv"}, false},
        {"thunar.desktop", std::nullopt, {1, "", ""}, false},
        {"", std::nullopt, {1, "", ""}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isFileManagerWindow(c.front, fileManagerNames(c.desktopId, c.startupClass)), c.isFileManager)
            << c.desktopId << " / " << c.front.instance;
}

TEST(FrontWindowRules, OwnWindowByPidElseByClass) {
    EXPECT_TRUE(isOwnWindow({42, "x", "y"}, 42));
    EXPECT_FALSE(isOwnWindow({43, "tarveldrive", "tarveldrive"}, 42)) << "another copy's pid is not ours";
    EXPECT_TRUE(isOwnWindow({std::nullopt, "tarveldrive", "Tarveldrive"}, 42));
    EXPECT_FALSE(isOwnWindow({std::nullopt, "mpv", "mpv"}, 42));
}

TEST(FrontWindowRules, StartupWMClassOnlyFromTheDesktopEntryGroup) {
    EXPECT_EQ(startupWMClassOf("[Desktop Entry]\nName=Files\nStartupWMClass = Thunar \n"), "Thunar");
    EXPECT_EQ(startupWMClassOf("[Desktop Action new]\nStartupWMClass=Other\n[Desktop Entry]\nName=x\n"), std::nullopt);
    EXPECT_EQ(startupWMClassOf("StartupWMClass=NoGroup\n"), std::nullopt);
    EXPECT_EQ(startupWMClassOf("[Desktop Entry]\nStartupWMClass=\n"), std::nullopt);
}

}  // namespace
}  // namespace tarvel::testing
