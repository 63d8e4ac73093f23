#include "Tarveldrive/Model/Palette/HotKeyRegistry.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace tarvel::app;

namespace {

class FakeHotKeys final : public HotKeys {
public:
    std::set<HotKey> held;     // taken by us
    std::set<HotKey> refused;  // another program holds them
    int grabs = 0;
    std::function<void(HotKey, uint32_t)> pressed;

    bool grab(HotKey key) override {
        ++grabs;
        if (refused.contains(key)) return false;
        held.insert(key);
        return true;
    }
    void ungrab(HotKey key) override { held.erase(key); }
    void setPressed(std::function<void(HotKey, uint32_t)> p) override { pressed = std::move(p); }
    // The window system delivers a press only for a key we hold.
    void press(HotKey key, uint32_t time = 7) {
        if (held.contains(key) && pressed) pressed(key, time);
    }
};

class HotKeyRegistryTest : public ::testing::Test {
protected:
    FakeClock clock;
    MainQueue queue{clock};
    FakeHotKeys port;
    HotKeyRegistry registry{port, queue};
    std::vector<std::string> ran;
};

TEST_F(HotKeyRegistryTest, RegisteringAgainSwapsTheActionWithoutASecondGrab) {
    EXPECT_TRUE(registry.registerKey(HotKey::palette, [&](uint32_t) { ran.push_back("first"); }));
    EXPECT_TRUE(registry.registerKey(HotKey::palette, [&](uint32_t t) { ran.push_back("second " + std::to_string(t)); }));
    EXPECT_EQ(port.grabs, 1);
    port.press(HotKey::palette, 42);
    EXPECT_TRUE(ran.empty()) << "the action runs on its own turn of the queue";
    queue.drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"second 42"}));
}

TEST_F(HotKeyRegistryTest, UnregisteredKeyDoesNothingUntilRegisteredAgain) {
    registry.registerKey(HotKey::search, [&](uint32_t) { ran.push_back("search"); });
    registry.unregisterKey(HotKey::search);
    EXPECT_FALSE(registry.isRegistered(HotKey::search));
    port.press(HotKey::search);
    // A press already on its way when the key went is dropped too.
    registry.registerKey(HotKey::search, [&](uint32_t) { ran.push_back("search"); });
    port.press(HotKey::search);
    registry.unregisterKey(HotKey::search);
    queue.drain();
    EXPECT_TRUE(ran.empty());
    registry.registerKey(HotKey::search, [&](uint32_t) { ran.push_back("search"); });
    port.press(HotKey::search);
    queue.drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"search"}));
    registry.unregisterKey(HotKey::palette);  // never registered: nothing
    EXPECT_EQ(port.held, (std::set<HotKey>{HotKey::search}));
}

TEST_F(HotKeyRegistryTest, ARefusedKeyIsShownAsNotRegisteredAndRetried) {
    port.refused = {HotKey::palette};
    int changes = 0;
    auto watch = registry.registered.observe([&](const auto&) { ++changes; });
    EXPECT_FALSE(registry.registerKey(HotKey::palette, [&](uint32_t) { ran.push_back("palette"); }));
    EXPECT_FALSE(registry.isRegistered(HotKey::palette));
    EXPECT_EQ(changes, 0);
    port.refused.clear();
    EXPECT_TRUE(registry.registerKey(HotKey::palette, [&](uint32_t) { ran.push_back("palette"); }));
    EXPECT_EQ(port.grabs, 2) << "registering again asks the window system again";
    EXPECT_EQ(changes, 1);
    port.press(HotKey::palette);
    queue.drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"palette"}));
}

}  // namespace
