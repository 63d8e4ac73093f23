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
#include "Tarveldrive/Model/Runtime/Task.h"

#include <chrono>
#include <functional>

namespace tarvel::app {

class QuitFlow {
public:
    static constexpr Duration kQuitLimit = std::chrono::seconds(10);

    enum class Reply { now, cancel, later };

    // What quitting needs of the program; the program implements all of it.
    class Program {
    public:
        virtual ~Program() = default;
        virtual bool launched() = 0;
        virtual bool isMounted() = 0;
        virtual bool statusItemMade() = 0;  // false when start-up was refused
        // Rescans the files still being saved into the drive (the model's
        // `unsavedEditNames`).
        virtual Task<void> refreshUnsavedEdits() = 0;
        // Files being saved (as just refreshed) or uploads queued, uploading or
        // committing that are not being cancelled. Paused and failed uploads carry
        // on at the next start: they never hold a quit back.
        virtual bool workToFinish() = 0;
        virtual void askQuit() = 0;           // the palette's quit question
        virtual void storeQuitStarted() = 0;  // "quitStarted" = true
        virtual void setKeepUnmounted(bool keep) = 0;
        virtual void closePalette() = 0;
        virtual void showQuitting() = 0;      // the quitting pill
        // Forced unmount in the background; `done` runs on the main thread.
        virtual void unmountForced(std::function<void()> done) = 0;
        virtual void after(Duration delay, std::function<void()> work) = 0;
        virtual void terminate() = 0;         // the deferred answer: go on quitting
    };

    explicit QuitFlow(Program& program);

    // A request to quit. `systemQuit`: the session is ending (never questioned).
    // The question waits for the unsaved-edit rescan; everything else answers at once.
    Task<Reply> shouldTerminate(bool systemQuit);

    bool quitting() const { return quitting_; }
    bool quitConfirmed() const { return quitConfirmed_; }
    void setQuitConfirmed(bool value) { quitConfirmed_ = value; }

private:
    bool questioned(bool systemQuit) const;
    Reply goAhead();
    void answer();

    Program& program_;
    bool quitting_ = false;
    bool quitConfirmed_ = false;
    bool answered_ = false;
};

}  // namespace tarvel::app
