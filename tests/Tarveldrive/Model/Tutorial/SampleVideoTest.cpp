// The sample video's file: an MP4 whose boxes nest and add up, whose one video track
// says how many frames at which rate and size, and whose sample tables lead to each
// picture as it was given; refused for what it cannot hold.
#include "Tarveldrive/Model/Tutorial/SampleVideo.h"

#include "../../Mp4Boxes.h"

#include <gtest/gtest.h>

namespace tarvel::testing {
namespace {

using namespace tarvel::app;

TEST(SampleVideo, ThePicturesAreTheTracksSamplesInOrder) {
    const std::vector<std::string> frames = {"\xFF\xD8 first \xFF\xD9", "\xFF\xD8 the second, longer \xFF\xD9",
                                             std::string("\xFF\xD8\0\0\xFF\xD9", 6)};
    const auto mp4 = mjpegMp4(frames, 640, 360, 12);
    ASSERT_TRUE(mp4);
    const auto top = mp4Boxes(*mp4, 0, mp4->size());
    ASSERT_TRUE(top) << "every box's size adds up to the file";
    ASSERT_EQ(top->size(), 3u);
    EXPECT_EQ((*top)[0].type, "ftyp");
    EXPECT_EQ(mp4->substr((*top)[0].start, 4), "isom");
    EXPECT_EQ((*top)[1].type, "mdat");
    EXPECT_EQ((*top)[2].type, "moov");
    EXPECT_EQ(mp4Samples(*mp4), frames);

    const auto mvhd = mp4Find(*mp4, {"moov", "mvhd"}, true);
    ASSERT_TRUE(mvhd);
    EXPECT_EQ(be32(*mp4, mvhd->start + 8), 1000u) << "milliseconds";
    EXPECT_EQ(be32(*mp4, mvhd->start + 12), 250u) << "three frames at twelve a second";
    const auto tkhd = mp4Find(*mp4, {"moov", "trak", "tkhd"}, true);
    ASSERT_TRUE(tkhd);
    EXPECT_EQ(be32(*mp4, tkhd->start + 72), 640u << 16);
    EXPECT_EQ(be32(*mp4, tkhd->start + 76), 360u << 16);
    const auto hdlr = mp4Find(*mp4, {"moov", "trak", "mdia", "hdlr"}, true);
    ASSERT_TRUE(hdlr);
    EXPECT_EQ(mp4->substr(hdlr->start + 4, 4), "vide");
    const auto stsd = mp4Find(*mp4, {"moov", "trak", "mdia", "minf", "stbl", "stsd"}, true);
    ASSERT_TRUE(stsd);
    const auto entries = mp4Boxes(*mp4, stsd->start + 4, stsd->size - 4);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].type, "mp4v");
    // The JPEG object type in the elementary stream's decoder configuration.
    const auto esds = mp4Boxes(*mp4, (*entries)[0].start + 78, (*entries)[0].size - 78);
    ASSERT_TRUE(esds);
    ASSERT_EQ((*esds)[0].type, "esds");
    EXPECT_NE(mp4->substr((*esds)[0].start, (*esds)[0].size).find("\x04\x0D\x6C\x11"), std::string::npos);
    const auto stts = mp4Find(*mp4, {"moov", "trak", "mdia", "minf", "stbl", "stts"}, true);
    ASSERT_TRUE(stts);
    EXPECT_EQ(be32(*mp4, stts->start + 4), 3u);
    EXPECT_EQ(be32(*mp4, stts->start + 8), 1u) << "one tick of the twelve-a-second clock each";
}

TEST(SampleVideo, NothingToHoldOrNoSizeIsRefused) {
    EXPECT_FALSE(mjpegMp4({}, 640, 360, 12));
    EXPECT_FALSE(mjpegMp4({"x"}, 0, 360, 12));
    EXPECT_FALSE(mjpegMp4({"x"}, 640, -1, 12));
    EXPECT_FALSE(mjpegMp4({"x"}, 640, 360, 0));
    EXPECT_FALSE(mjpegMp4({"x"}, 70000, 360, 12));
}

}  // namespace
}  // namespace tarvel::testing
