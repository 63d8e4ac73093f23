// Runs only inside the private X session of tests/desktop/with-xvfb.sh (it grabs keys
// on the display it finds, which must not be a person's desktop).
#include "Tarveldrive/Desktop/HotKeys/X11HotKeys.h"
#include "Tarveldrive/Desktop/Mount/RunTool.h"

#include "support/Eventually.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <vector>

using namespace tarvel::app;
using tarvel::testing::eventually;

namespace {

std::filesystem::path tool(const std::string& name) {
    std::stringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin");
    std::string dir;
    while (std::getline(path, dir, ':'))
        if (std::filesystem::exists(std::filesystem::path(dir) / name)) return std::filesystem::path(dir) / name;
    return "/usr/bin/" + name;
}

void press(const std::string& keys) { runTool(tool("xdotool"), {"key", keys}); }

class X11HotKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("TD_X11_SESSION")) GTEST_SKIP() << "needs the private X session";
        keys = std::make_unique<X11HotKeys>(queue);
        keys->setPressed([this](HotKey key, uint32_t time) { presses.emplace_back(key, time); });
    }
    void TearDown() override {
        keys.reset();
        queue.drain();
    }
    bool pressesReach(size_t n) {
        return eventually([&] {
            queue.runReady();
            return presses.size() >= n;
        });
    }

    MainQueue queue;
    std::unique_ptr<X11HotKeys> keys;
    std::vector<std::pair<HotKey, uint32_t>> presses;
};

TEST_F(X11HotKeysTest, CtrlAltFReachesUsWithAndWithoutTheLocks) {
    ASSERT_TRUE(keys->grab(HotKey::palette));
    ASSERT_TRUE(keys->grab(HotKey::palette)) << "taking it again is harmless";
    press("ctrl+alt+f");
    ASSERT_TRUE(pressesReach(1));
    EXPECT_EQ(presses[0].first, HotKey::palette);
    EXPECT_NE(presses[0].second, 0u) << "the press carries the server's time";
    press("Num_Lock");
    press("ctrl+alt+f");
    ASSERT_TRUE(pressesReach(2)) << "Num Lock on";
    press("Caps_Lock");
    press("ctrl+alt+f");
    ASSERT_TRUE(pressesReach(3)) << "Num Lock and Caps Lock on";
    press("Num_Lock");
    press("Caps_Lock");

    // Given back: a press goes elsewhere. X keeps order, so had it reached us it would
    // come before the next one, which is taken again.
    keys->ungrab(HotKey::palette);
    press("ctrl+alt+f");
    ASSERT_TRUE(keys->grab(HotKey::search));
    press("ctrl+alt+o");
    ASSERT_TRUE(pressesReach(4));
    EXPECT_EQ(presses.size(), 4u);
    EXPECT_EQ(presses[3].first, HotKey::search);
}

TEST_F(X11HotKeysTest, AGrabAnotherClientHoldsIsRefused) {
    // Another program takes Ctrl+Alt+F with Num Lock on, one of our four variants.
    int screen = 0;
    xcb_connection_t* other = xcb_connect(nullptr, &screen);
    ASSERT_FALSE(xcb_connection_has_error(other));
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    const xcb_setup_t* setup = xcb_get_setup(other);
    auto* map = xcb_get_keyboard_mapping_reply(
        other, xcb_get_keyboard_mapping(other, setup->min_keycode, uint8_t(setup->max_keycode - setup->min_keycode + 1)),
        nullptr);
    ASSERT_TRUE(map);
    xcb_keycode_t code = 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
    for (int i = 0; i < xcb_get_keyboard_mapping_keysyms_length(map) && !code; ++i)
        if (syms[i] == 'f') code = xcb_keycode_t(setup->min_keycode + i / map->keysyms_per_keycode);
    std::free(map);
    ASSERT_NE(code, 0);
    auto cookie = xcb_grab_key_checked(other, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_2, code,
                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    ASSERT_EQ(xcb_request_check(other, cookie), nullptr);

    EXPECT_FALSE(keys->grab(HotKey::palette));
    // None of our variants stayed taken: a third program can take the plain one.
    xcb_connection_t* third = xcb_connect(nullptr, &screen);
    ASSERT_FALSE(xcb_connection_has_error(third));
    auto plain = xcb_grab_key_checked(third, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, code,
                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    xcb_generic_error_t* error = xcb_request_check(third, plain);
    EXPECT_EQ(error, nullptr) << "our refused grab left a variant taken";
    std::free(error);
    xcb_disconnect(third);
    xcb_disconnect(other);
    // Once the other program is gone, asking again works.
    ASSERT_TRUE(keys->grab(HotKey::palette));
    press("ctrl+alt+f");
    ASSERT_TRUE(pressesReach(1));
    EXPECT_EQ(presses.size(), 1u);
}

}  // namespace
