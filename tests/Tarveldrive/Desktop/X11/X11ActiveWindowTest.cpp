// Runs only inside the private X session of tests/desktop/with-xvfb.sh, whose window
// manager (openbox) keeps _NET_ACTIVE_WINDOW: two windows of made-up programs are
// activated in turn and the reading follows, with each window's class pair and pid.
#include "Tarveldrive/Desktop/X11/XcbActiveWindow.h"

#include "support/Eventually.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace tarvel::app;
using tarvel::testing::eventually;

namespace {

class X11ActiveWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("TD_X11_SESSION")) GTEST_SKIP() << "needs the private X session";
        c = xcb_connect(nullptr, nullptr);
        ASSERT_FALSE(xcb_connection_has_error(c));
        screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        reader = XcbActiveWindow::open();
        ASSERT_NE(reader, nullptr);
    }
    void TearDown() override {
        if (c) xcb_disconnect(c);
    }
    uint32_t atom(const char* name) {
        auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const uint32_t a = r ? r->atom : 0;
        free(r);
        return a;
    }
    // A mapped window whose WM_CLASS is `instance` and `klass`, with `pid` unless 0.
    uint32_t window(const std::string& instance, const std::string& klass, uint32_t pid) {
        const uint32_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 10, 10, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        const std::string both = instance + '\0' + klass + '\0';
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            uint32_t(both.size()), both.data());
        if (pid) xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        xcb_map_window(c, w);
        xcb_flush(c);
        return w;
    }
    // Asks the window manager to activate `w`, as a pager does.
    void activate(uint32_t w) {
        xcb_client_message_event_t m{};
        m.response_type = XCB_CLIENT_MESSAGE;
        m.format = 32;
        m.window = w;
        m.type = atom("_NET_ACTIVE_WINDOW");
        m.data.data32[0] = 2;
        m.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(c, 0, screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&m));
        xcb_flush(c);
    }
    bool frontBecomes(const FrontWindow& expected) {
        return eventually([&] { return reader->front() == expected; }, std::chrono::seconds(10));
    }

    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;
    std::unique_ptr<XcbActiveWindow> reader;
};

TEST_F(X11ActiveWindowTest, FollowsTheActiveWindowWithItsClassAndPid) {
    const uint32_t files = window("nautilus", "org.gnome.Nautilus", 4242);
    const uint32_t player = window("mpv", "mpv", 0);
    activate(files);
    EXPECT_TRUE(frontBecomes(FrontWindow{4242, "nautilus", "org.gnome.Nautilus"}));
    activate(player);
    EXPECT_TRUE(frontBecomes(FrontWindow{std::nullopt, "mpv", "mpv"})) << "a window without a pid still has its class";
    xcb_destroy_window(c, player);
    xcb_destroy_window(c, files);
    xcb_flush(c);
    EXPECT_TRUE(eventually([&] {
        auto f = reader->front();
        return !f || f->instance.empty();
    }, std::chrono::seconds(10))) << "no active window once both are gone";
}

}  // namespace
