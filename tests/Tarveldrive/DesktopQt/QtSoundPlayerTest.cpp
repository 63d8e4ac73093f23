// The program's sounds handed to the session's sound service: nothing without a sound
// server; with one, the made WAV is written once (0600) and its path handed to the
// sink (a recording one here: nothing is heard); the music plays again each time it
// has played to its end, until stopped.
#include "Tarveldrive/Desktop/Qt/QtSoundPlayer.h"
#include "Tarveldrive/Desktop/Qt/SoundSink.h"
#include "Tarveldrive/Model/Theme/Sounds.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace tarvel::app;
namespace fs = std::filesystem;

namespace {

struct RecordingSink final : SoundSink {
    struct Played {
        fs::path file;
        uint32_t id;
        bool music;
        std::function<void()> finished;
    };
    std::vector<Played>* played;
    std::vector<uint32_t>* cancelled;
    bool refuse = false;
    RecordingSink(std::vector<Played>* p, std::vector<uint32_t>* c) : played(p), cancelled(c) {}
    bool play(const fs::path& file, uint32_t id, bool music, std::function<void()> finished) override {
        if (refuse) return false;
        played->push_back({file, id, music, std::move(finished)});
        return true;
    }
    void cancel(uint32_t id) override { cancelled->push_back(id); }
};

class QtSoundPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(runtime);
        ::unsetenv("PULSE_SERVER");
    }
    void serverUp() {
        fs::create_directories(runtime / "pulse");
        std::ofstream(runtime / "pulse" / "native");
    }
    std::unique_ptr<QtSoundPlayer> player(fs::path runtimeDir) {
        return std::make_unique<QtSoundPlayer>(sounds, std::move(runtimeDir),
                                               std::make_unique<RecordingSink>(&played, &cancelled));
    }

    tarvel::testing::TempDir dir{"td-sounds"};
    fs::path runtime = dir.path() / "run";
    fs::path sounds = dir.path() / "sounds";
    std::vector<RecordingSink::Played> played;
    std::vector<uint32_t> cancelled;
};

TEST_F(QtSoundPlayerTest, NoSoundServerPlaysNothing) {
    auto p = player(runtime);
    EXPECT_FALSE(p->serverPresent());
    p->play("step");
    EXPECT_FALSE(p->startLoop()) << "nothing to hear: the music is off";
    player({})->play("step");
    EXPECT_TRUE(played.empty());
    EXPECT_FALSE(fs::exists(sounds / "step.wav"));
}

TEST_F(QtSoundPlayerTest, WithAServerTheMadeSoundGoesToTheSink) {
    serverUp();
    auto p = player(runtime);
    ASSERT_TRUE(p->serverPresent());
    p->play("meow");
    const fs::path file = sounds / "meow.wav";
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].file, file);
    EXPECT_FALSE(played[0].music);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, soundWav("meow"));

    p->play("no such sound");
    p->play("Pop");
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[1].file, sounds / "Pop.wav");
    EXPECT_NE(played[1].id, played[0].id);
    EXPECT_FALSE(fs::exists(sounds / "no such sound.wav"));
}

TEST_F(QtSoundPlayerTest, TheMusicLoopsUntilStopped) {
    serverUp();
    auto p = player(runtime);
    ASSERT_TRUE(p->startLoop());
    EXPECT_TRUE(p->startLoop()) << "already playing: not doubled";
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].file, sounds / (std::string(kIntroMusic) + ".wav"));
    EXPECT_TRUE(played[0].music);
    played[0].finished();  // played to its end: again from the start
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[1].id, played[0].id);
    p->stop();
    EXPECT_FALSE(p->looping());
    EXPECT_EQ(cancelled, std::vector<uint32_t>{played[1].id});
    played[1].finished();  // an end reported after the stop starts nothing
    EXPECT_EQ(played.size(), 2u);
}

TEST_F(QtSoundPlayerTest, NoSinkIsSilent) {
    serverUp();
    QtSoundPlayer p(sounds, runtime, nullptr);
    p.play("done");
    EXPECT_FALSE(p.startLoop());
    EXPECT_FALSE(fs::exists(sounds / "done.wav")) << "nothing is written without a sink";
}

}  // namespace
