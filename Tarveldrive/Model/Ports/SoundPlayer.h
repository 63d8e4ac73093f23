// Port: plays one of the program's short sounds by name ("step", "done", "meow") and
// returns at once; the sound plays to its end. Where nothing can play it (no sound
// server, no player), nothing happens and nothing is said. Main thread.
#pragma once

#include <string>

namespace tarvel::app {

class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    virtual void play(const std::string& name) = 0;
};

}  // namespace tarvel::app
