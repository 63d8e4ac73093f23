// The readiness guide's panel over a real guide model: its rows while checks fail,
// the copy button handing over the exact command, the success state, and the back
// button closing the guide. Screenshots in both appearances.
#include "Tarveldrive/Views/Onboarding/FuseGuideView.h"

#include "../Gallery.h"

#include <QAbstractButton>
#include <QLabel>
#include <gtest/gtest.h>

namespace tarvel::testing {
namespace {

using namespace tarvel::app;
using namespace tarvel::app::views;

struct StillProbe : FuseProbe {
    FuseReadiness next;
    FuseReadiness probe(const std::filesystem::path&, bool) override { return next; }
};

// The program's side of the guide's buttons, recorded.
struct RecordingActions final : FuseGuideView::Actions {
    std::vector<std::string> copied;
    int backs = 0;
    void copy(const std::string& command) override { copied.push_back(command); }
    void back() override { ++backs; }
};

struct PanelRig : FuseGuide::Program {
    FakeClock clock;
    MainQueue queue{clock};
    Background background{queue, 0};
    StillProbe probe;
    bool mounted = false;
    std::unique_ptr<FuseGuide> guide;
    PanelRig() {
        probe.next.checks = {{FuseCheck::kernelModule, true, {}, {}},
                             {FuseCheck::deviceAccess, false, "you may not read and write /dev/fuse",
                              "sudo chmod 0666 /dev/fuse"},
                             {FuseCheck::fusermount, false, "fusermount3 isn't installed", "sudo apt install fuse3"},
                             {FuseCheck::mountPoint, true, {}, {}}};
        FuseGuide::Parts p;
        p.queue = &queue;
        p.background = &background;
        p.probe = &probe;
        p.program = this;
        guide = std::make_unique<FuseGuide>(p);
        guide->show();
        clock.settle();
    }
    std::filesystem::path mountPoint() override { return {}; }
    bool wantsAllowOther() override { return false; }
    bool isMounted() override { return mounted; }
    void mountDrive() override {}
    bool mayMount() override { return false; }
    void track(const std::string&, const nlohmann::json&) override {}
};

QAbstractButton* buttonNamed(QWidget& w, const QString& text) {
    for (auto* b : w.findChildren<QAbstractButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

bool showsText(QWidget& w, const QString& text) {
    for (auto* l : w.findChildren<QLabel*>())
        if (l->text() == text) return true;
    return false;
}

TEST(FuseGuideView, StepsWithCommandsToCopy) {
    RecordingActions none;
    PanelRig rig;
    renderBothAppearances("onboarding-fuse-guide-steps", [&] { return new FuseGuideView(*rig.guide, none); });
    RecordingActions actions;
    FuseGuideView view(*rig.guide, actions);
    EXPECT_TRUE(showsText(view, "turn on the drive"));
    EXPECT_TRUE(showsText(view, "let your account use /dev/fuse"));
    EXPECT_TRUE(showsText(view, "sudo apt install fuse3"));
    const auto copies = view.findChildren<QAbstractButton*>();
    int copyButtons = 0;
    for (auto* b : copies)
        if (b->text() == "copy") {
            b->click();
            ++copyButtons;
        }
    EXPECT_EQ(copyButtons, 2) << "one per failed check";
    EXPECT_EQ(actions.copied, (std::vector<std::string>{"sudo chmod 0666 /dev/fuse", "sudo apt install fuse3"}));
}

// Shown, not merely present: a rebuilt panel keeps nothing of its earlier state.
int visibleWithText(QWidget& w, const QString& text) {
    int n = 0;
    for (auto* l : w.findChildren<QLabel*>())
        if (l->text() == text && l->isVisibleTo(&w)) ++n;
    return n;
}

TEST(FuseGuideView, AProbeThatClearsAStepLeavesNoTraceOfIt) {
    RecordingActions none;
    PanelRig rig;
    FuseGuideView view(*rig.guide, none);
    ASSERT_EQ(visibleWithText(view, "once, on this computer"), 1);
    rig.probe.next.checks[1] = {FuseCheck::deviceAccess, true, {}, {}};
    rig.clock.advance(FuseGuide::tickInterval);
    rig.clock.settle();
    EXPECT_EQ(visibleWithText(view, "last step"), 1);
    EXPECT_EQ(visibleWithText(view, "once, on this computer"), 0);
    EXPECT_EQ(visibleWithText(view, "you may not read and write /dev/fuse"), 0);
    EXPECT_EQ(visibleWithText(view, "fusermount3 isn't installed"), 1);
    EXPECT_EQ(visibleWithText(view, "turn on the drive"), 1);
    saveScreenshot(view, "onboarding-fuse-guide-last-step");
}

TEST(FuseGuideView, TheDriveIsOnAndBackClosesTheGuide) {
    RecordingActions none;
    PanelRig rig;
    rig.mounted = true;
    rig.clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(rig.guide->on.get());
    renderBothAppearances("onboarding-fuse-guide-on", [&] { return new FuseGuideView(*rig.guide, none); });
    RecordingActions actions;
    FuseGuideView view(*rig.guide, actions);
    EXPECT_TRUE(showsText(view, "the drive is on"));
    EXPECT_FALSE(showsText(view, "let your account use /dev/fuse")) << "no steps once on";
    auto* back = buttonNamed(view, "back to tarvel drive");
    ASSERT_NE(back, nullptr);
    back->click();
    EXPECT_EQ(actions.backs, 1);
    EXPECT_FALSE(rig.guide->open.get());
}

}  // namespace
}  // namespace tarvel::testing
