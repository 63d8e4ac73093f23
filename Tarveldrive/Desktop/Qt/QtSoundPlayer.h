// The tutorial's sounds on a Linux desktop: the WAV made from code (TutorialSounds) is
// written once into a folder of ours (0600, through a temporary file and a rename) and
// handed to the session's sound server through its own player (pw-play for PipeWire,
// else paplay), started detached. Silent when the session has no sound server (no
// PULSE_SERVER, no pulse or pipewire socket in the runtime folder), when no player is
// found in PATH, or for a name we make no sound for.
// Main thread only.
#pragma once

#include "Tarveldrive/Model/Ports/SoundPlayer.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tarvel::app {

class QtSoundPlayer final : public SoundPlayer {
public:
    // `folder`: where the WAV files go; `runtimeDir`: the session's XDG_RUNTIME_DIR
    // (empty: none); `players`: the programs tried, in order.
    QtSoundPlayer(std::filesystem::path folder, std::filesystem::path runtimeDir,
                  std::vector<std::string> players = {"pw-play", "paplay"});

    void play(const std::string& name) override;
    // Whether a sound server answers for this session.
    bool serverPresent() const;

private:
    // The sound's file, written when missing; empty when it cannot be.
    std::filesystem::path fileFor(const std::string& name) const;

    std::filesystem::path folder_;
    std::filesystem::path runtimeDir_;
    std::vector<std::string> players_;
};

}  // namespace tarvel::app
