#include "Tarveldrive/Model/Tutorial/BackgroundReaders.h"

#include <gtest/gtest.h>

namespace tarvel::app {
namespace {

TEST(BackgroundReaders, ThumbnailersAndIndexersAreKnownByTheKernelsCutOfTheirNames) {
    struct Case {
        const char* name;
        bool background;
    } cases[] = {
        {"tumblerd", true},
        {"totem-video-thu", true},  // totem-video-thumbnailer
        {"gdk-pixbuf-thum", true},
        {"ffmpegthumbnail", true},
        {"tracker-extract", true},  // tracker-extract-3 and tracker-extract alike
        {"tracker-miner-f", true},
        {"localsearch-ext", true},
        {"localsearch-3", true},
        {"baloo_file", true},
        {"baloo_file_extr", true},
        {"kioworker", true},
        // Programs a user opens files with, and near misses.
        {"mpv", false},
        {"vlc", false},
        {"totem", false},
        {"nautilus", false},
        {"tumbler", false},
        {"totem-video-thumbnailer", false},  // never recorded uncut
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isBackgroundReader(c.name), c.background);
    }
}

}  // namespace
}  // namespace tarvel::app
