// Hot key to window on screen, measured the way a person meets it: a key press sent
// through XTest, timed until the X server reports a window mapped on the root.
//   measure <letter> <rounds>  presses Ctrl+Alt+<letter> `rounds` times; after each
//                              map, presses it again and waits for the unmap (the
//                              key is a toggle); prints "<p50 ms> <p99 ms>"
//   reference <letter>         a minimal client: grabs Ctrl+Alt+<letter> (with the
//                              Lock and NumLock variants) and maps or unmaps a
//                              680 x 500 window on each press; runs until killed
// XTest is loaded at run time: only its run-time library is installed.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;
using FakeKey = int (*)(Display*, unsigned int, Bool, unsigned long);

// Waits up to `timeout` for an event of `type` on the root's substructure.
bool waitFor(Display* display, int type, std::chrono::milliseconds timeout) {
    auto deadline = Steady::now() + timeout;
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == type) return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
        if (left <= 0) return false;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        ::poll(&fd, 1, int(left));
    }
}

void press(Display* display, FakeKey fake, KeySym letter) {
    KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    KeyCode alt = XKeysymToKeycode(display, XK_Alt_L);
    KeyCode key = XKeysymToKeycode(display, letter);
    fake(display, control, True, 0);
    fake(display, alt, True, 0);
    fake(display, key, True, 0);
    fake(display, key, False, 0);
    fake(display, alt, False, 0);
    fake(display, control, False, 0);
    XFlush(display);
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

int measure(KeySym letter, int rounds) {
    void* library = ::dlopen("libXtst.so.6", RTLD_NOW);
    auto fake = library ? reinterpret_cast<FakeKey>(::dlsym(library, "XTestFakeKeyEvent")) : nullptr;
    Display* display = XOpenDisplay(nullptr);
    if (!fake || !display) {
        std::fprintf(stderr, "hotkey-map: no XTest or no display\n");
        return 1;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, True);
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        XSync(display, True);  // drop what came before this press
        auto start = Steady::now();
        press(display, fake, letter);
        if (!waitFor(display, MapNotify, std::chrono::seconds(5))) {
            std::fprintf(stderr, "hotkey-map: no window mapped after press %d\n", i + 1);
            return 1;
        }
        times.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
        // Let the opening finish before the toggle closes it again.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        press(display, fake, letter);
        if (!waitFor(display, UnmapNotify, std::chrono::seconds(5))) {
            std::fprintf(stderr, "hotkey-map: the window stayed after press %d\n", i + 1);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    std::printf("%.3f %.3f\n", percentile(times, 0.5), percentile(times, 0.99));
    XCloseDisplay(display);
    return 0;
}

int reference(KeySym letter) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 1;
    Window root = DefaultRootWindow(display);
    KeyCode key = XKeysymToKeycode(display, letter);
    for (unsigned extra : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
        XGrabKey(display, key, ControlMask | Mod1Mask | extra, root, True, GrabModeAsync, GrabModeAsync);
    Window window = XCreateSimpleWindow(display, root, 380, 200, 680, 500, 0, 0, WhitePixel(display, 0));
    XStoreName(display, window, "hot key reference");
    XSync(display, False);
    bool shown = false;
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != KeyPress) continue;
        shown = !shown;
        if (shown) XMapRaised(display, window);
        else XUnmapWindow(display, window);
        XFlush(display);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    KeySym letter = argc > 2 ? XStringToKeysym(argv[2]) : NoSymbol;
    if (mode == "measure" && argc == 4 && letter != NoSymbol) return measure(letter, std::max(1, std::atoi(argv[3])));
    if (mode == "reference" && argc == 3 && letter != NoSymbol) return reference(letter);
    std::fprintf(stderr, "usage: %s measure <letter> <rounds> | reference <letter>\n", argv[0]);
    return 2;
}
