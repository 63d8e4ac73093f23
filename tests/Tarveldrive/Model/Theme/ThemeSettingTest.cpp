#include "Tarveldrive/Model/Theme/ThemeSetting.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace tarvel;
using namespace tarvel::app;

namespace {

struct Suites {
    tarvel::testing::TempDir dir;
    DefaultsSuite own{dir.path(), "tarveldrive-app"};
    DefaultsSuite shared{dir.path(), "tarveldrive"};
};

}  // namespace

TEST(ThemeSettingTest, ReadingTable) {
    struct Case {
        std::optional<std::string> own;
        std::optional<std::string> shared;
        std::string read;
        AppearanceChoice choice;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "light", AppearanceChoice::light},
        {std::nullopt, "dark", "night", AppearanceChoice::night},
        {std::nullopt, "night", "night", AppearanceChoice::night},
        {"system", "night", "system", AppearanceChoice::system},  // the application's own value wins
        {"light", "night", "light", AppearanceChoice::light},
        {std::nullopt, "Night", "Night", AppearanceChoice::light},  // read back unchanged, drawn light
        {std::nullopt, "sepia", "sepia", AppearanceChoice::light},
    };
    for (const Case& c : cases) {
        Suites s;
        if (c.own) s.own.set("theme", *c.own);
        if (c.shared) s.shared.set("theme", *c.shared);
        ThemeSetting setting(&s.own, &s.shared);
        std::vector<AppearanceChoice> applied;
        setting.apply = [&](AppearanceChoice choice) { applied.push_back(choice); };
        EXPECT_EQ(setting.currentTheme(), c.read) << c.read;
        setting.applyTheme();
        EXPECT_EQ(applied, std::vector<AppearanceChoice>{c.choice}) << c.read;
    }
}

TEST(ThemeSettingTest, ANumberStoredUnderTheKeyIsNoTextAndReadsAsLight) {
    Suites s;
    s.shared.set("theme", 3);
    EXPECT_EQ(ThemeSetting(&s.own, &s.shared).currentTheme(), "light");
}

TEST(ThemeSettingTest, SetThemeWritesOnlyTheSharedSuiteAndApplies) {
    Suites s;
    ThemeSetting setting(&s.own, &s.shared);
    std::vector<AppearanceChoice> applied;
    setting.apply = [&](AppearanceChoice choice) { applied.push_back(choice); };
    setting.setTheme("system");
    EXPECT_EQ(s.shared.string("theme"), "system");
    EXPECT_FALSE(s.own.string("theme").has_value());
    setting.setTheme("light");
    EXPECT_EQ(applied, (std::vector{AppearanceChoice::system, AppearanceChoice::light}));
}

TEST(ThemeSettingTest, WithoutASharedSuiteNothingIsStoredButTheThemeIsStillApplied) {
    Suites s;
    ThemeSetting setting(&s.own, nullptr);
    std::vector<AppearanceChoice> applied;
    setting.apply = [&](AppearanceChoice choice) { applied.push_back(choice); };
    setting.setTheme("night");
    // What reading gives, not what was asked.
    EXPECT_EQ(applied, std::vector<AppearanceChoice>{AppearanceChoice::light});
    EXPECT_FALSE(s.shared.string("theme").has_value());
}

TEST(ThemeSettingTest, DrawingAppearanceFollowsTheChoiceAndTheDesktop) {
    EXPECT_EQ(drawingAppearance(AppearanceChoice::light, true), Appearance::light);
    EXPECT_EQ(drawingAppearance(AppearanceChoice::night, false), Appearance::night);
    EXPECT_EQ(drawingAppearance(AppearanceChoice::system, true), Appearance::night);
    EXPECT_EQ(drawingAppearance(AppearanceChoice::system, false), Appearance::light);
    EXPECT_EQ(drawingAppearance(AppearanceChoice::system, std::nullopt), Appearance::light);
}

TEST(ThemeSettingTest, TheTrayPanelIsTheDesktopsSchemeAndDarkWithoutOne) {
    EXPECT_EQ(trayPanelAppearance(true), Appearance::night);
    EXPECT_EQ(trayPanelAppearance(false), Appearance::light);
    EXPECT_EQ(trayPanelAppearance(std::nullopt), Appearance::night) << "most panels are dark";
}

TEST(ThemeSettingTest, ColoursResolvePerAppearanceAndPetalIsTheSameInBoth) {
    EXPECT_EQ(colours::ink.resolve(Appearance::light), 0x161714u);
    EXPECT_EQ(colours::ink.resolve(Appearance::night), 0xF2F2EEu);
    EXPECT_EQ(colours::canvas.resolve(Appearance::night), 0x000000u);
    EXPECT_EQ(colours::petal.resolve(Appearance::light), colours::petal.resolve(Appearance::night));
}
