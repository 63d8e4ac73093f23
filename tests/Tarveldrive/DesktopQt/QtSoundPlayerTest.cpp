// The tutorial's sounds handed to the session's player: nothing without a sound
// server; with one, the made WAV is written once (0600) and its path handed to the
// first player found in PATH (a recording script here: nothing is heard).
#include "Tarveldrive/Desktop/Qt/QtSoundPlayer.h"
#include "Tarveldrive/Model/Tutorial/TutorialSounds.h"

#include "support/Eventually.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace tarvel::app;
namespace fs = std::filesystem;

namespace {

class QtSoundPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(bin);
        fs::create_directories(runtime);
        const fs::path script = bin / "td-recording-player";
        std::ofstream(script) << "#!/bin/sh\necho \"$1\" >> '" << (dir.path() / "played").string() << "'\n";
        fs::permissions(script, fs::perms::owner_all);
        oldPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
        ::unsetenv("PULSE_SERVER");
    }
    void TearDown() override { ::setenv("PATH", oldPath.c_str(), 1); }
    std::string played() {
        std::ifstream in(dir.path() / "played");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    tarvel::testing::TempDir dir{"td-sounds"};
    fs::path bin = dir.path() / "bin";
    fs::path runtime = dir.path() / "run";
    fs::path sounds = dir.path() / "sounds";
    std::string oldPath;
};

TEST_F(QtSoundPlayerTest, NoSoundServerPlaysNothing) {
    QtSoundPlayer player(sounds, runtime, {"td-recording-player"});
    EXPECT_FALSE(player.serverPresent());
    player.play("step");
    QtSoundPlayer noRuntime(sounds, {}, {"td-recording-player"});
    noRuntime.play("step");
    EXPECT_FALSE(fs::exists(sounds / "step.wav"));
}

TEST_F(QtSoundPlayerTest, WithAServerTheMadeSoundGoesToThePlayer) {
    fs::create_directories(runtime / "pulse");
    std::ofstream(runtime / "pulse" / "native");
    QtSoundPlayer player(sounds, runtime, {"td-no-such-player", "td-recording-player"});
    ASSERT_TRUE(player.serverPresent());
    player.play("meow");
    const fs::path file = sounds / "meow.wav";
    ASSERT_TRUE(tarvel::testing::eventually([&] { return played() == file.string() + "\n"; })) << played();
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, tutorialSoundWav("meow"));

    player.play("no such sound");
    player.play("meow");
    ASSERT_TRUE(tarvel::testing::eventually([&] { return played() == file.string() + "\n" + file.string() + "\n"; }))
        << played();
    EXPECT_FALSE(fs::exists(sounds / "no such sound.wav"));
}

TEST_F(QtSoundPlayerTest, NoPlayerInPathIsSilent) {
    fs::create_directories(runtime);
    std::ofstream(runtime / "pipewire-0");
    QtSoundPlayer player(sounds, runtime, {"td-no-such-player"});
    EXPECT_TRUE(player.serverPresent());
    player.play("done");
    EXPECT_FALSE(fs::exists(sounds / "done.wav")) << "nothing is written for no player";
}

}  // namespace
