// The program's sounds, made from code: "step" (a passed step of a lesson: two rising
// notes), "done" (a finished lesson: a rising three-note chord), "meow" (a lesson's
// offer and the cat's celebration: a voiced glide up and down), "Pop" (links copied,
// files moved in: a short bubble) and "soft-piano" (the onboarding's music: a few
// bars of soft piano that loop seamlessly). Each is a whole WAV file (16-bit mono PCM,
// 22,050 Hz); a short sound's loudest sample stays at 0.6 of full scale, the volume
// the guide plays at, the music's at 0.3 so that it stays in the background.
// Pure and deterministic.
#pragma once

#include <optional>
#include <string>

namespace tarvel::app {

inline constexpr int kSoundRate = 22050;
inline constexpr double kSoundVolume = 0.6;
inline constexpr double kMusicVolume = 0.3;
inline constexpr const char* kIntroMusic = "soft-piano";

// The WAV bytes of the sound called `name`; none for a name the program has no sound for.
std::optional<std::string> soundWav(const std::string& name);

}  // namespace tarvel::app
