// The desktop-wide pointer where the toolkit talks to an X server, fed from the Qt
// loop: its events are handled when its socket is readable and before the loop sleeps
// (events xcb read while waiting for a reply never make the socket readable again).
// Main thread.
#pragma once

#include "Tarveldrive/Desktop/X11/XcbGlobalPointer.h"

#include <QMetaObject>
#include <QSocketNotifier>

#include <memory>

namespace tarvel::app {

class PointerEvents {
public:
    // None off X11, or where the server lacks XInput2 or XFixes.
    static std::unique_ptr<PointerEvents> open();
    ~PointerEvents();
    PointerEvents(const PointerEvents&) = delete;
    PointerEvents& operator=(const PointerEvents&) = delete;

    XcbGlobalPointer& pointer() { return *pointer_; }

private:
    explicit PointerEvents(std::unique_ptr<XcbGlobalPointer> pointer);

    std::unique_ptr<XcbGlobalPointer> pointer_;
    std::unique_ptr<QSocketNotifier> readable_;
    QMetaObject::Connection beforeSleep_;
};

}  // namespace tarvel::app
