// The hot keys on X11: each key is grabbed on the root window with Control+Alt, in
// its four variants with and without Caps Lock and Num Lock, so it works whatever
// lock is on. A grab another client already holds (X answers BadAccess for any
// variant) counts as refused and leaves none of the variants taken. Keys are found by
// their symbol in the current layout, not by position, and grabbed again when the
// keyboard mapping changes. Presses come from a reader thread of our own connection
// and are handed to the main queue; automatic repeats are dropped.
//
// Construct, grab, ungrab and destroy on the main queue's thread. Throws
// std::runtime_error when no X server answers.
#pragma once

#include "Tarveldrive/Model/Ports/HotKeys.h"
#include "Tarveldrive/Model/Runtime/MainQueue.h"

#include <memory>
#include <string>

namespace tarvel::app {

class X11HotKeys final : public HotKeys {
public:
    // `display` empty: $DISPLAY.
    explicit X11HotKeys(MainQueue& queue, const std::string& display = {});
    ~X11HotKeys() override;
    X11HotKeys(const X11HotKeys&) = delete;
    X11HotKeys& operator=(const X11HotKeys&) = delete;

    bool grab(HotKey key) override;
    void ungrab(HotKey key) override;
    void setPressed(std::function<void(HotKey key, uint32_t eventTime)> pressed) override;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace tarvel::app
