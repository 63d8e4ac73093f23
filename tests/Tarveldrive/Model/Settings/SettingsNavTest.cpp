// The settings window's pane choice: clicks, requests from outside, unknown ids and
// the rebuild of a pane on every visit.
#include "Tarveldrive/Model/Settings/SettingsNav.h"

#include <gtest/gtest.h>

namespace tarvel::app {
namespace {

TEST(SettingsNavTest, TheSidebarListsTheSixPanesInOrder) {
    std::vector<std::string> ids, titles;
    for (const SettingsPaneEntry& e : SettingsPanes::table()) {
        ids.push_back(e.id);
        titles.push_back(e.title);
        EXPECT_FALSE(e.icon.empty());
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"general", "uploads", "storage", "ai", "about", "help"}));
    EXPECT_EQ(titles, (std::vector<std::string>{"general", "uploads", "storage", "ai apps", "about", "help"}));
}

TEST(SettingsNavTest, UnknownIdsShowTheGeneralPaneWithNoRowSelected) {
    for (const char* id : {"general", "", "nope", "General"}) EXPECT_EQ(SettingsPanes::shownPane(id), "general") << id;
    for (const char* id : {"uploads", "storage", "ai", "about", "help"}) EXPECT_EQ(SettingsPanes::shownPane(id), id);

    SettingsNav nav;
    SettingsPanes panes("nope", nav);
    EXPECT_EQ(SettingsPanes::shownPane(panes.pane().get()), "general");
    for (const SettingsPaneEntry& e : SettingsPanes::table()) EXPECT_FALSE(panes.isSelected(e.id)) << e.id;
}

TEST(SettingsNavTest, ClickingTheShownPaneChangesNothing) {
    SettingsNav nav;
    SettingsPanes panes("storage", nav);
    int changes = 0;
    Subscription s = panes.pane().observe([&](const std::string&) { ++changes; });
    panes.select("storage");
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(panes.generation(), 0u);
    panes.select("ai");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(panes.generation(), 1u);
}

TEST(SettingsNavTest, EveryRequestReachesTheWindowAndIsCleared) {
    SettingsNav nav;
    nav.requested.set("about");  // made before the window: not applied
    SettingsPanes panes("general", nav);
    EXPECT_EQ(panes.pane().get(), "general");
    nav.requested.set(std::nullopt);

    nav.requested.set("uploads");
    EXPECT_EQ(panes.pane().get(), "uploads");
    EXPECT_EQ(nav.requested.get(), std::nullopt);

    // A click elsewhere, then the same request again: it switches again.
    panes.select("help");
    nav.requested.set("uploads");
    EXPECT_EQ(panes.pane().get(), "uploads");
    EXPECT_EQ(nav.requested.get(), std::nullopt);

    // Requesting the pane already shown clears the request and keeps the pane (and
    // its state: no rebuild).
    const uint64_t before = panes.generation();
    nav.requested.set("uploads");
    EXPECT_EQ(nav.requested.get(), std::nullopt);
    EXPECT_EQ(panes.generation(), before);
}

TEST(SettingsNavTest, LeavingAndComingBackRebuildsThePane) {
    SettingsNav nav;
    SettingsPanes panes("ai", nav);
    const uint64_t first = panes.generation();
    panes.select("general");
    panes.select("ai");
    EXPECT_GT(panes.generation(), first + 1);
}

}  // namespace
}  // namespace tarvel::app
