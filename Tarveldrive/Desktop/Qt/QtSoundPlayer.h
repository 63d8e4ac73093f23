// The program's sounds on a Linux desktop: the WAV made from code (Sounds) is
// written once into a folder of ours (0600, through a temporary file and a rename) and
// handed to the session's sound service through a SoundSink (libcanberra). The
// onboarding's music plays the same way and starts again each time it has played to
// its end, until it is stopped. Silent when the session has no sound server (no
// PULSE_SERVER, no pulse or pipewire socket in the runtime folder), without a sink,
// or for a name we make no sound for.
// Main thread only.
#pragma once

#include "Tarveldrive/Model/Onboarding/AppWindows.h"
#include "Tarveldrive/Model/Ports/SoundPlayer.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace tarvel::app {

class SoundSink;

class QtSoundPlayer final : public SoundPlayer, public MusicPlayer {
public:
    // `folder`: where the WAV files go; `runtimeDir`: the session's XDG_RUNTIME_DIR
    // (empty: none); `sink`: where they play (none: nowhere).
    QtSoundPlayer(std::filesystem::path folder, std::filesystem::path runtimeDir, std::unique_ptr<SoundSink> sink);
    ~QtSoundPlayer() override;
    // This session's: the files in the user's cache folder ("tarveldrive/sounds"), the
    // runtime folder from XDG_RUNTIME_DIR, libcanberra as the sink. Requires a
    // QCoreApplication.
    static std::unique_ptr<QtSoundPlayer> forSession();

    // SoundPlayer
    void play(const std::string& name) override;
    // MusicPlayer: the looped intro music.
    bool startLoop() override;
    void stop() override;

    // Whether a sound server answers for this session.
    bool serverPresent() const;
    bool looping() const { return looping_; }

private:
    // The sound's file, written when missing; empty when it cannot be.
    std::filesystem::path fileFor(const std::string& name) const;
    bool playMusic();

    std::filesystem::path folder_;
    std::filesystem::path runtimeDir_;
    std::unique_ptr<SoundSink> sink_;
    uint32_t nextId_ = 1;
    uint32_t musicId_ = 0;
    bool looping_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarvel::app
