// The real `tarveldrive` program (offscreen) in a fresh home, where nothing is set up:
// the start-up opens the onboarding on its first page; when this computer is not
// ready for the drive (here the drive's folder is taken by a plain file) the
// readiness guide comes up in front of it, naming what is wrong; and the start-up's
// lesson offer runs a few seconds in, recording the version that ran.
#include "Program.h"
#include "Platform/DefaultMountPoint.h"
#include "Tarveldrive/Desktop/Fuse/SystemFuseProbe.h"
#include "Tarveldrive/Model/Runtime/Defaults.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

namespace tarvel::testing {
namespace {

namespace fs = std::filesystem;

bool logged(const fs::path& log, const std::string& line) {
    return readFile(log).find(line) != std::string::npos;
}

class ProgramOnboardingTest : public TempHome {
protected:
    fs::path log() const { return home() / "app.log"; }
};

TEST_F(ProgramOnboardingTest, NothingSetUpOpensTheOnboardingAndOffersLessonsLater) {
    Program app(home(), {}, log());
    ASSERT_GT(app.pid(), 0);
    EXPECT_TRUE(eventually([&] { return logged(log(), "onboarding shown on page drive") || !app.running(); },
                           std::chrono::seconds(60)))
        << readFile(log());
    ASSERT_TRUE(app.running()) << readFile(log());
    // The lesson offer 4 s after start-up stores the version that ran (and offers
    // nothing on a first run).
    EXPECT_TRUE(eventually([&] { return app::Defaults::standard().suite().string("lastVersionRun").has_value(); },
                           std::chrono::seconds(60)))
        << readFile(log());
    EXPECT_FALSE(logged(log(), "lesson offered")) << "nothing is offered before the user is onboarded";
    // The probe ran long before the offer: on a computer ready for the drive no guide
    // stands in the way.
    if (app::SystemFuseProbe().probe(home() / kDefaultMountFolderName, false).ready())
        EXPECT_FALSE(logged(log(), "readiness guide shown")) << readFile(log());
    // The onboarding shows that the program runs: no settings window beside it.
    EXPECT_FALSE(logged(log(), "settings shown")) << readFile(log());
    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.exitStatus(), 0) << readFile(log());
    EXPECT_FALSE(logged(log(), "onboarding closed")) << "a quit is not the user closing it";
}

TEST_F(ProgramOnboardingTest, AFolderThatCannotTakeTheDriveShowsTheReadinessGuide) {
    const fs::path point = home() / kDefaultMountFolderName;
    std::ofstream(point) << "not a folder";
    Program app(home(), {}, log());
    ASSERT_GT(app.pid(), 0);
    EXPECT_TRUE(eventually([&] { return logged(log(), "readiness guide shown") || !app.running(); },
                           std::chrono::seconds(60)))
        << readFile(log());
    EXPECT_TRUE(logged(log(), "onboarding shown on page drive")) << readFile(log());
    EXPECT_TRUE(logged(log(), "this computer isn't ready for the drive:")) << readFile(log());
    ASSERT_TRUE(app.running()) << readFile(log());
    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.exitStatus(), 0) << readFile(log());
    EXPECT_TRUE(fs::is_regular_file(point)) << "the user's file is left alone";
}

TEST_F(ProgramOnboardingTest, AnOnboardedUserSeesNoOnboarding) {
    app::Defaults::standard().set("onboarded", true);
    app::Defaults::standard().set("popoverShownOnce", true);
    Program app(home(), {}, log());
    ASSERT_GT(app.pid(), 0);
    // The lesson offer is the start-up's last step: the first window was chosen by then.
    EXPECT_TRUE(eventually([&] { return app::Defaults::standard().suite().string("lastVersionRun").has_value(); },
                           std::chrono::seconds(60)))
        << readFile(log());
    EXPECT_FALSE(logged(log(), "onboarding shown")) << readFile(log());
    // No tray host here: the settings window shows that the program runs.
    EXPECT_TRUE(logged(log(), "settings shown at general")) << readFile(log());
    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.exitStatus(), 0) << readFile(log());
}

}  // namespace
}  // namespace tarvel::testing
