/*
 * Claims key combinations from the X server and turns their presses into calls on the main queue.
 * The main thread asks for grabs and records them, while a reader thread drains the connection,
 * filters repeats, looks a press up in `codes` and posts the callback. A changed keyboard mapping
 * goes from the reader to a posted regrab, which rebuilds the grabs on the main thread. `codes`
 * and the callback are shared under the mutex, and an eventfd wakes the sleeping reader. Posted
 * work holds the state weakly, so it does nothing once the object is gone.
 */
#include "Tarveldrive/Desktop/HotKeys/X11HotKeys.h"
#include "TarvelCore/Platform/ThreadName.h"

#include <xcb/xcb.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tarvel::app {

namespace {

constexpr xcb_keysym_t kNumLock = 0xff7f;

// The key's symbol in its lower- and upper-case forms.
std::array<xcb_keysym_t, 2> symbolsOf(HotKey key) {
    // Latin keysyms equal their character codes, so 'f' is itself the symbol 0x66 and needs no
    // lookup.
    return key == HotKey::palette ? std::array<xcb_keysym_t, 2>{'f', 'F'} : std::array<xcb_keysym_t, 2>{'o', 'O'};
}

}  // namespace

// Held by shared_ptr so that the reader and posted tasks can keep weak references. It closes
// nothing itself: the owner's destructor joins the reader, then releases the connection and the
// eventfd.
struct X11HotKeys::Impl {
    MainQueue& queue;
    xcb_connection_t* conn = nullptr;
    xcb_window_t root = 0;
    int wake = -1;
    std::thread reader;
    std::atomic<bool> stopping{false};

    std::mutex mutex;  // guards what the reader reads: the grabbed codes and the callback
    // The reverse of `grabbed`, kept so the reader can look up a press without touching
    // main-thread state. Whatever changes one map must change the other.
    std::map<xcb_keycode_t, HotKey> codes;
    std::function<void(HotKey, uint32_t)> pressed;

    // Main thread only.
    std::map<HotKey, xcb_keycode_t> grabbed;
    uint16_t numLock = XCB_MOD_MASK_2;

    // Reader thread only: keys held down, for dropping automatic repeats.
    std::set<xcb_keycode_t> down;
    std::optional<std::pair<xcb_keycode_t, xcb_timestamp_t>> lastRelease;

    explicit Impl(MainQueue& q) : queue(q) {}

    // A grab matches the modifier state exactly, so each lock state needs its own. With Control
    // 0x04, Mod1 0x08, Lock 0x02 and Num Lock on Mod2 (0x10), the masks are 0x0c, 0x0e, 0x1c and
    // 0x1e.
    std::vector<uint16_t> variants() const {
        uint16_t base = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
        return {base, uint16_t(base | XCB_MOD_MASK_LOCK), uint16_t(base | numLock),
                uint16_t(base | XCB_MOD_MASK_LOCK | numLock)};
    }

    // Reads the keyboard mapping: which code types `key` in the current layout, and
    // which modifier Num Lock is.
    std::optional<xcb_keycode_t> codeOf(HotKey key) {
        const xcb_setup_t* setup = xcb_get_setup(conn);
        xcb_keycode_t first = setup->min_keycode;
        int count = setup->max_keycode - setup->min_keycode + 1;
        auto* reply = xcb_get_keyboard_mapping_reply(conn, xcb_get_keyboard_mapping(conn, first, uint8_t(count)), nullptr);
        if (!reply) return std::nullopt;
        std::optional<xcb_keycode_t> found;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
        int per = reply->keysyms_per_keycode;
        int total = xcb_get_keyboard_mapping_keysyms_length(reply);
        auto wanted = symbolsOf(key);
        // The unshifted and shifted symbols of the first group only.
        for (int code = 0; code < count && !found; ++code)
            for (int level = 0; level < std::min(per, 2) && !found; ++level) {
                // The reply is a flat table with `per` symbols for each code, starting at the
                // lowest code. With first 8 and per 7, keycode 41 is row 33 and its unshifted
                // symbol sits at index 231.
                int index = code * per + level;
                if (index < total && (syms[index] == wanted[0] || syms[index] == wanted[1]))
                    found = xcb_keycode_t(first + code);
            }
        std::free(reply);
        return found;
    }

    void readNumLock() {
        // Mod2 stands when either reply is missing or no modifier carries Num Lock, so a failed
        // read still leaves a usable mask.
        numLock = XCB_MOD_MASK_2;
        const xcb_setup_t* setup = xcb_get_setup(conn);
        int count = setup->max_keycode - setup->min_keycode + 1;
        auto* map = xcb_get_keyboard_mapping_reply(
            conn, xcb_get_keyboard_mapping(conn, setup->min_keycode, uint8_t(count)), nullptr);
        auto* mods = xcb_get_modifier_mapping_reply(conn, xcb_get_modifier_mapping(conn), nullptr);
        if (map && mods) {
            std::set<xcb_keycode_t> numCodes;
            const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
            int total = xcb_get_keyboard_mapping_keysyms_length(map);
            for (int i = 0; i < total; ++i)
                if (syms[i] == kNumLock && map->keysyms_per_keycode > 0)
                    numCodes.insert(xcb_keycode_t(setup->min_keycode + i / map->keysyms_per_keycode));
            // Eight rows of `per` codes, where the row number is the modifier's bit: row 4 gives 1
            // << 4 = 0x10, which is Mod2. Unused slots hold 0, below the lowest legal keycode, so
            // they match nothing. If several rows match, the last wins.
            const xcb_keycode_t* modCodes = xcb_get_modifier_mapping_keycodes(mods);
            int per = mods->keycodes_per_modifier;
            for (int mod = 0; mod < 8; ++mod)
                for (int j = 0; j < per; ++j)
                    if (numCodes.contains(modCodes[mod * per + j])) numLock = uint16_t(1u << mod);
        }
        std::free(map);
        std::free(mods);
    }

    // Takes every variant of `code`; on any refusal gives back those taken.
    bool grabCode(xcb_keycode_t code) {
        std::vector<uint16_t> taken;
        bool refused = false;
        for (uint16_t mods : variants()) {
            // The checked form waits for the server's verdict, so a refusal is known before the
            // next variant is tried. Taking a combination this connection already holds is no
            // error, which lets regrab ask for codes still in force.
            auto cookie = xcb_grab_key_checked(conn, 1, root, mods, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            if (xcb_generic_error_t* error = xcb_request_check(conn, cookie)) {
                std::free(error);
                refused = true;
                break;
            }
            taken.push_back(mods);
        }
        if (refused)
            for (uint16_t mods : taken) xcb_ungrab_key(conn, code, root, mods);
        xcb_flush(conn);
        wakeReader();  // a reply read here may have queued events for the reader
        return !refused;
    }

    // Builds its masks from the current `numLock`, so that must still be the value the grabs were
    // made with. regrab, which changes it, releases by the old masks itself.
    void ungrabCode(xcb_keycode_t code) {
        for (uint16_t mods : variants()) xcb_ungrab_key(conn, code, root, mods);
        xcb_flush(conn);
    }

    void wakeReader() {
        uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
    }

    // The keyboard changed: find the keys again and grab their new codes. The new
    // grabs are taken before the old ones go, and a grab that stays the same is never
    // let go: a press typed while the keyboard changes (a device's first key switches
    // the core keyboard's map) must not slip through to the focused window.
    void regrab() {
        const std::map<HotKey, xcb_keycode_t> old = grabbed;
        // Must be taken before readNumLock, which overwrites the mask the old grabs were made
        // with.
        const std::vector<uint16_t> oldVariants = variants();
        readNumLock();
        const std::vector<uint16_t> newVariants = variants();
        grabbed.clear();
        std::map<xcb_keycode_t, HotKey> now;
        for (auto& [key, code] : old) {
            auto fresh = codeOf(key);
            if (fresh && grabCode(*fresh)) {
                grabbed[key] = *fresh;
                now[*fresh] = key;
            }
        }
        for (auto& [key, code] : old)
            for (uint16_t mods : oldVariants) {
                // A grab stays if the key kept its code and the mask is still among the new ones.
                // If Num Lock moves from 0x10 to 0x20 on an unchanged code, 0x0c and 0x0e stay
                // while 0x1c and 0x1e are released.
                auto kept = grabbed.find(key);
                const bool stays = kept != grabbed.end() && kept->second == code &&
                                   std::find(newVariants.begin(), newVariants.end(), mods) != newVariants.end();
                if (!stays) xcb_ungrab_key(conn, code, root, mods);
            }
        xcb_flush(conn);
        // Swapped in whole, so the reader sees the old table or the new one and never a half-built
        // mix.
        std::lock_guard lock(mutex);
        codes = std::move(now);
    }

    void deliver(HotKey key, uint32_t time, const std::shared_ptr<Impl>& self) {
        std::weak_ptr<Impl> weak = self;
        queue.post([weak, key, time] {
            auto impl = weak.lock();
            if (!impl) return;
            std::function<void(HotKey, uint32_t)> call;
            {
                std::lock_guard lock(impl->mutex);
                // Copied out so the call runs without the mutex; a callback that calls setPressed
                // would otherwise deadlock. Reading it here, not when posting, means a press
                // already queued goes to the newest callback.
                call = impl->pressed;
            }
            if (call) call(key, time);
        });
    }

    void handle(xcb_generic_event_t* event, const std::shared_ptr<Impl>& self) {
        // The top bit marks events sent by another client; masking it leaves the plain event type.
        uint8_t type = event->response_type & 0x7f;
        if (type == XCB_KEY_PRESS) {
            auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
            // An automatic repeat is a press while held, or one stamped with the time
            // of the release just before it.
            bool repeat = down.contains(press->detail) ||
                          (lastRelease && lastRelease->first == press->detail && lastRelease->second == press->time);
            // Recorded even for a repeat. When the server repeats with release and press both
            // stamped 500, the release empties `down`, the equal times expose the repeat, and this
            // line marks the key held again.
            down.insert(press->detail);
            if (repeat) return;
            std::optional<HotKey> key;
            {
                std::lock_guard lock(mutex);
                auto it = codes.find(press->detail);
                if (it != codes.end()) key = it->second;
            }
            if (key) deliver(*key, press->time, self);
        } else if (type == XCB_KEY_RELEASE) {
            auto* release = reinterpret_cast<xcb_key_release_event_t*>(event);
            down.erase(release->detail);
            lastRelease = std::make_pair(release->detail, release->time);
        } else if (type == XCB_MAPPING_NOTIFY) {
            auto* mapping = reinterpret_cast<xcb_mapping_notify_event_t*>(event);
            if (mapping->request == XCB_MAPPING_POINTER) return;
            std::weak_ptr<Impl> weak = self;
            // Posted because regrab changes `grabbed` and `numLock`, which belong to the main
            // thread.
            queue.post([weak] {
                if (auto impl = weak.lock()) impl->regrab();
            });
        }
    }

    void run(const std::weak_ptr<Impl>& weak) {
        std::array<pollfd, 2> fds{pollfd{xcb_get_file_descriptor(conn), POLLIN, 0}, pollfd{wake, POLLIN, 0}};
        while (!stopping) {
            auto self = weak.lock();
            if (!self) return;
            // Events may already sit in xcb's own queue, where poll on the socket can't see them,
            // so the queue is emptied before sleeping.
            while (xcb_generic_event_t* event = xcb_poll_for_event(conn)) {
                handle(event, self);
                std::free(event);
            }
            if (xcb_connection_has_error(conn)) return;
            // Lets go of the state before the sleep without limit, so a waiting reader doesn't
            // keep it alive.
            self.reset();
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[1].revents & POLLIN) {
                uint64_t n = 0;
                [[maybe_unused]] auto r = ::read(wake, &n, sizeof n);
            }
        }
    }
};

X11HotKeys::X11HotKeys(MainQueue& queue, const std::string& display) : impl_(std::make_shared<Impl>(queue)) {
    int screen = 0;
    impl_->conn = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen);
    if (xcb_connection_has_error(impl_->conn)) {
        // xcb_connect returns a connection object even on failure, and that object must still be
        // released.
        xcb_disconnect(impl_->conn);
        throw std::runtime_error("no X server answers");
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(impl_->conn));
    for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
    impl_->root = it.data->root;
    impl_->readNumLock();
    impl_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl_->wake < 0) {
        xcb_disconnect(impl_->conn);
        throw std::runtime_error("no event descriptor for the hot keys");
    }
    // The thread starts last because run needs the connection and the eventfd at once. The raw
    // pointer stays valid since the destructor joins the thread before `impl_` is released.
    std::weak_ptr<Impl> weak = impl_;
    impl_->reader = std::thread([weak, impl = impl_.get()] {
        nameThisThread("td-hotkeys");
        impl->run(weak);
    });
}

X11HotKeys::~X11HotKeys() {
    // Set before the wake, or the reader could wake, find no reason to stop and sleep again. The
    // ungrabs and the disconnect wait for the join because the reader uses the same connection.
    impl_->stopping = true;
    impl_->wakeReader();
    impl_->reader.join();
    for (auto& [key, code] : impl_->grabbed) impl_->ungrabCode(code);
    xcb_disconnect(impl_->conn);
    ::close(impl_->wake);
}

bool X11HotKeys::grab(HotKey key) {
    // A second grab of the same key succeeds without asking the server. False means the layout has
    // no such symbol or a variant was refused, and then nothing is recorded.
    if (impl_->grabbed.contains(key)) return true;
    auto code = impl_->codeOf(key);
    if (!code || !impl_->grabCode(*code)) return false;
    impl_->grabbed[key] = *code;
    std::lock_guard lock(impl_->mutex);
    impl_->codes[*code] = key;
    return true;
}

void X11HotKeys::ungrab(HotKey key) {
    auto it = impl_->grabbed.find(key);
    if (it == impl_->grabbed.end()) return;
    // `it` supplies the code for both the server and the table, so the entry in `grabbed` goes
    // last. Presses read after the table entry is gone are ignored.
    impl_->ungrabCode(it->second);
    {
        std::lock_guard lock(impl_->mutex);
        impl_->codes.erase(it->second);
    }
    impl_->grabbed.erase(it);
}

void X11HotKeys::setPressed(std::function<void(HotKey, uint32_t)> pressed) {
    std::lock_guard lock(impl_->mutex);
    impl_->pressed = std::move(pressed);
}

}  // namespace tarvel::app
