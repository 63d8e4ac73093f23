// The tutorial's three short sounds, made from code: "step" (a passed step: two rising
// notes), "done" (a finished lesson: a rising three-note chord) and "meow" (an offer:
// a voiced glide up and down). Each is a whole WAV file (16-bit mono PCM, 22,050 Hz)
// whose loudest sample stays at 0.6 of full scale, the volume the guide plays at.
// Pure and deterministic.
#pragma once

#include <optional>
#include <string>

namespace tarvel::app {

inline constexpr int kSoundRate = 22050;
inline constexpr double kSoundVolume = 0.6;

// The WAV bytes of the sound called `name`; none for a name the tutorial does not use.
std::optional<std::string> tutorialSoundWav(const std::string& name);

}  // namespace tarvel::app
