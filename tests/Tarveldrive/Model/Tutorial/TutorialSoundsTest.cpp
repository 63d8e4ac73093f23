// The tutorial's sounds made from code: whole 16-bit mono WAV files of a fraction of a
// second whose loudest sample is the guide's volume, the same bytes every time.
#include "Tarveldrive/Model/Tutorial/TutorialSounds.h"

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

TEST(TutorialSounds, EachIsAWholeWavFileAtTheGuidesVolume) {
    for (const char* name : {"step", "done", "meow"}) {
        SCOPED_TRACE(name);
        const auto wav = tutorialSoundWav(name);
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
        EXPECT_GT(seconds, 0.15);
        EXPECT_LT(seconds, 1.0);
        int peak = 0;
        for (size_t at = 44; at + 1 < wav->size(); at += 2) peak = std::max(peak, std::abs(int(s16(*wav, at))));
        EXPECT_NEAR(peak, kSoundVolume * 32767, 1);
        EXPECT_EQ(tutorialSoundWav(name), wav) << "made the same way each time";
    }
    EXPECT_NE(tutorialSoundWav("step"), tutorialSoundWav("done"));
    EXPECT_EQ(tutorialSoundWav("Pop"), std::nullopt);
}

}  // namespace
}  // namespace tarvel::testing
