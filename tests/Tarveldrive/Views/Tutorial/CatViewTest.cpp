// The painted cat: every pose at fixed phases in both appearances (screenshots), poses
// that look different from one another, a clear background, and the clip queue that
// drives it.
#include "Tarveldrive/Views/Tutorial/CatView.h"

#include "../Gallery.h"

#include <gtest/gtest.h>

namespace tarvel::testing {
namespace {

using namespace tarvel::app;
using namespace tarvel::app::views;

struct Named {
    CatPose pose;
    const char* name;
};
const Named kPoses[] = {{CatPose::idle, "idle"},
                        {CatPose::point, "point"},
                        {CatPose::meow, "meow"},
                        {CatPose::ask, "ask"},
                        {CatPose::delighted, "delighted"}};

int inkPixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
    return n;
}

TEST(CatView, EveryPoseAtFixedPhasesInBothAppearances) {
    FakeClock clock;
    MainQueue queue{clock};
    std::vector<QImage> firstFrames;
    for (const auto& pose : kPoses) {
        for (double phase : {0.0, 0.25, 0.5}) {
            const std::string name =
                std::string("tutorial-cat-") + pose.name + "-" + std::to_string(static_cast<int>(phase * 100));
            renderBothAppearances(name,
                                  [&] {
                                      auto* cat = new CatView(queue);
                                      cat->resize(160, 174);
                                      cat->showFrame(pose.pose, phase);
                                      return cat;
                                  },
                                  [&](const QImage& image, Appearance a) {
                                      // Clear around the cat, the cat itself drawn.
                                      EXPECT_EQ(qAlpha(image.pixel(1, image.height() - 2)), 0);
                                      EXPECT_GT(inkPixels(image), 2000);
                                      if (phase == 0.0 && a == Appearance::light) firstFrames.push_back(image);
                                  });
        }
    }
    ASSERT_EQ(firstFrames.size(), 5u);
    for (size_t i = 0; i < firstFrames.size(); ++i)
        for (size_t j = i + 1; j < firstFrames.size(); ++j)
            EXPECT_NE(firstFrames[i], firstFrames[j]) << kPoses[i].name << " looks like " << kPoses[j].name;
}

TEST(CatView, PlaysTheQueuesFrontClipAndStandsStillWhenAsked) {
    FakeClock clock;
    MainQueue queue{clock};
    CatView cat(queue);
    cat.play("point", "meow", 1, false);
    EXPECT_EQ(cat.pose(), CatPose::meow);
    EXPECT_EQ(cat.queue().items(), (std::deque<std::string>{"meow", "point", "point"}));
    cat.play("point", "meow", 1, true);
    EXPECT_FALSE(cat.queue().playing());
    EXPECT_EQ(cat.phase(), 0);
    // An unknown clip name has no painting: skipped like a missing file.
    cat.play("dance", std::nullopt, 2, false);
    EXPECT_EQ(cat.queue().items(), (std::deque<std::string>{"meow"}));
}

TEST(CatView, APlayingCatWakesTheProgramFewerThanTenTimesASecondAndAStillOneNever) {
    FakeClock clock;
    MainQueue queue{clock};
    CatView cat(queue);
    cat.play("idle", std::nullopt, 1, false);
    ASSERT_TRUE(cat.animating());
    EXPECT_GT(CatView::frameInterval(), 125) << "fewer than ten wake-ups a second";
    // The idle clip's blink (its middle 8 %) still falls on a frame.
    EXPECT_LT(CatView::frameInterval(), 0.08 * catClipSeconds(CatPose::idle) * 1000);
    // Its frames keep coming, six a second.
    int frames = 0;
    const Duration end = clock.now() + std::chrono::seconds(1);
    while (const auto next = queue.nextDeadline()) {
        if (*next > end) break;
        clock.advance(*next - clock.now());
        ++frames;
    }
    EXPECT_EQ(frames, 6);
    EXPECT_TRUE(cat.animating());
    cat.play("idle", std::nullopt, 1, true);
    EXPECT_FALSE(cat.animating()) << "reduce motion: no timer at all";
    EXPECT_FALSE(queue.nextDeadline());
}

TEST(CatPoses, NamesAndDurations) {
    for (const auto& pose : kPoses) {
        EXPECT_EQ(catPoseNamed(pose.name), pose.pose);
        EXPECT_GT(catClipSeconds(pose.pose), 0.5);
    }
    EXPECT_EQ(catPoseNamed("cat-idle"), std::nullopt);
}

}  // namespace
}  // namespace tarvel::testing
