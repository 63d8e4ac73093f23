// What the palette and the pills ask of the running program beyond the model: the
// quit and the held relaunch, update checks, the encryption lock, the tutorial's
// lessons, the connect actions, where the tray icon stands, and whether windows fade. The program
// implements all of it; the tests' fakes implement the same interface.
// Main thread only.
#pragma once

#include "CloudAccess/CloudID.h"
#include "Tarveldrive/Model/Ports/LessonOffer.h"
#include "Tarveldrive/Model/Ports/PaletteHost.h"
#include "Tarveldrive/Model/Ports/SoundPlayer.h"
#include "Tarveldrive/Model/Runtime/Task.h"

#include <optional>
#include <string>
#include <vector>

namespace tarvel::app {

class PaletteProgram {
public:
    virtual ~PaletteProgram() = default;
    // A quit request; the quit flow answers it (it may ask first).
    virtual void terminate() = 0;
    // The palette's "quit anyway": the next quit needs no question.
    virtual void setQuitConfirmed() = 0;
    // Runs a relaunch the updater holds back; false when none is held.
    virtual bool runPostponedRelaunch() = 0;
    virtual bool relaunchWaiting() = 0;
    virtual void checkForUpdates() = 0;
    // Whether some connected cloud's encryption is locked on this computer.
    virtual Task<bool> encryptionLocked() = 0;
    virtual std::vector<LessonOffer> lessons() = 0;
    virtual void startLesson(const std::string& id) = 0;
    // Signing a cloud in again, and adding an account.
    virtual void reconnect(const CloudID& id) = 0;
    virtual void addAccount(CloudProvider provider) = 0;
    // Where the tray icon stands; none without a tray host.
    virtual std::optional<Anchor> trayAnchor() = 0;
    // Where the palette's sounds play (links copied).
    virtual SoundPlayer& sounds() = 0;
    // A compositor draws the windows' opacity, so the palette can fade.
    virtual bool compositing() = 0;
};

}  // namespace tarvel::app
