// A sound player that only remembers what it was asked to play (no sound in tests),
// and a music player that remembers whether its loop runs.
#pragma once

#include "Tarveldrive/Model/Onboarding/AppWindows.h"
#include "Tarveldrive/Model/Ports/SoundPlayer.h"

#include <string>
#include <vector>

namespace tarvel::testing {

struct RecordingSounds final : app::SoundPlayer, app::MusicPlayer {
    std::vector<std::string> played;
    bool looping = false;
    int loops = 0;
    void play(const std::string& name) override { played.push_back(name); }
    bool startLoop() override {
        looping = true;
        ++loops;
        return true;
    }
    void stop() override { looping = false; }
};

}  // namespace tarvel::testing
