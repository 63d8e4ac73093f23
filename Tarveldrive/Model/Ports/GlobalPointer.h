// Port: the pointer as the whole desktop sees it, not only over our windows: where
// it is, whether the left button is held, presses in other programs, and a counter
// that moves whenever a drag-and-drop starts anywhere (it stays still while a button
// is merely held, as when resizing a window), how many files the drag in progress
// carries (asked of the program that drags them, as its drag starts), and notice of
// its moves so that a follower can stop asking while it is still. Main thread; the callbacks run on the
// main thread too.
#pragma once

#include "Tarveldrive/Model/StatusItem/ScreenGeometry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tarvel::app {

class GlobalPointer {
public:
    class Watch {
    public:
        virtual ~Watch() = default;
    };

    virtual ~GlobalPointer() = default;
    virtual ScreenPoint location() const = 0;
    virtual bool leftButtonDown() const = 0;
    virtual int64_t dragCounter() const = 0;
    // The number of local files the latest drag carries; none until its program has
    // answered, or when it does not say.
    virtual std::optional<int64_t> dragFiles() const = 0;
    // Calls `pressed` on each left-button press anywhere until the watch is destroyed;
    // none when presses cannot be watched.
    virtual std::unique_ptr<Watch> watchLeftPresses(std::function<void()> pressed) = 0;
    // Calls `moved` when the pointer moves anywhere until the watch is destroyed (maybe
    // once per event of a move: a caller wanting one notice drops the watch); none
    // when moves cannot be watched. Destroying the watch from `moved` is not allowed.
    virtual std::unique_ptr<Watch> watchMotion(std::function<void()> moved) = 0;
};

}  // namespace tarvel::app
