// The program's sounds made from code: whole 16-bit mono WAV files, the short ones a
// fraction of a second whose loudest sample is the guide's volume, the music a loop of
// seconds, quieter; the same bytes every time.
#include "Tarveldrive/Model/Theme/Sounds.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

namespace tarvel::testing {
namespace {

using namespace tarvel::app;

uint32_t u32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}
int16_t s16(const std::string& s, size_t at) { return int16_t(uint16_t(uint8_t(s[at])) | uint16_t(uint8_t(s[at + 1])) << 8); }

TEST(Sounds, EachIsAWholeWavFileAtItsVolume) {
    for (const char* name : {"step", "done", "meow", "Pop", kIntroMusic}) {
        SCOPED_TRACE(name);
        const auto wav = soundWav(name);
        ASSERT_TRUE(wav);
        ASSERT_GT(wav->size(), 44u);
        EXPECT_EQ(wav->substr(0, 4), "RIFF");
        EXPECT_EQ(u32(*wav, 4), wav->size() - 8);
        EXPECT_EQ(wav->substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(u32(*wav, 24), uint32_t(kSoundRate));
        EXPECT_EQ(wav->substr(36, 4), "data");
        const uint32_t data = u32(*wav, 40);
        EXPECT_EQ(data, wav->size() - 44);
        const double seconds = double(data) / 2 / kSoundRate;
        const bool music = std::string(name) == kIntroMusic;
        EXPECT_GT(seconds, music ? 4.0 : 0.05);
        EXPECT_LT(seconds, music ? 20.0 : 1.0);
        int peak = 0;
        for (size_t at = 44; at + 1 < wav->size(); at += 2) peak = std::max(peak, std::abs(int(s16(*wav, at))));
        EXPECT_NEAR(peak, (music ? kMusicVolume : kSoundVolume) * 32767, 1);
        EXPECT_EQ(soundWav(name), wav) << "made the same way each time";
    }
    EXPECT_NE(soundWav("step"), soundWav("done"));
    EXPECT_NE(soundWav("Pop"), soundWav("meow"));
    EXPECT_EQ(soundWav("Basso"), std::nullopt);
    EXPECT_EQ(soundWav("../step"), std::nullopt);
}

}  // namespace
}  // namespace tarvel::testing
