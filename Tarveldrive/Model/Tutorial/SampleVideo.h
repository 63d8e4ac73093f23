// The first lesson's sample video as a file: JPEG pictures, one a frame, put in an MP4
// (ISO base media) file with one video track whose samples are the pictures as they
// are ("mp4v" with the JPEG object type, as players read motion JPEG in MP4). No
// sound track. Pure; the pictures are the caller's.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarvel::app {

// The MP4 file's bytes; none when there are no frames, a size or rate is not
// positive, or the file would not fit the 32-bit offsets of its boxes.
std::optional<std::string> mjpegMp4(const std::vector<std::string>& jpegFrames, int width, int height, int framesPerSecond);

}  // namespace tarvel::app
