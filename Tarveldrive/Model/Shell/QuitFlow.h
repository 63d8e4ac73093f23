// Quitting without losing work. A quit asked for while files are being saved into the
// drive or uploads are pending is questioned in the palette (and refused for now);
// otherwise, or once confirmed, or when the session itself ends (log-out, shut-down,
// SIGTERM/SIGHUP), the quit goes ahead: the quitting pill shows, the drive is
// unmounted by force in the background, and the program ends when the unmount is done
// or after 10 s, whichever comes first. A second request while quitting gets the same
// single answer.
//
// Main thread only; the unmount's completion and the time limit arrive there.
#pragma once

#include "Tarveldrive/Model/Runtime/Clock.h"

#include <chrono>
#include <functional>

namespace tarvel::app {

class QuitFlow {
public:
    static constexpr Duration kQuitLimit = std::chrono::seconds(10);

    enum class Reply { now, cancel, later };

    struct Hooks {
        std::function<bool()> launched;
        std::function<bool()> isMounted;
        // Recounts unsaved edits; true when files are being saved or uploads (not
        // being cancelled) remain.
        std::function<bool()> workPending;
        std::function<bool()> statusItemMade;  // false when start-up was refused
        std::function<void()> askQuit;          // the palette's quit question
        std::function<void()> storeQuitStarted; // "quitStarted" = true
        std::function<void(bool)> setKeepUnmounted;
        std::function<void()> closePalette;
        std::function<void()> showQuitting;     // the quitting pill
        // Forced unmount in the background; `done` runs on the main thread.
        std::function<void(std::function<void()> done)> unmountForced;
        std::function<void(Duration, std::function<void()>)> after;
        std::function<void()> terminate;        // the deferred answer: go on quitting
    };

    explicit QuitFlow(Hooks hooks);

    // A request to quit. `systemQuit`: the session is ending (never questioned).
    Reply shouldTerminate(bool systemQuit);

    bool quitting() const { return quitting_; }
    bool quitConfirmed() const { return quitConfirmed_; }
    void setQuitConfirmed(bool value) { quitConfirmed_ = value; }

private:
    void answer();

    Hooks hooks_;
    bool quitting_ = false;
    bool quitConfirmed_ = false;
    bool answered_ = false;
};

}  // namespace tarvel::app
