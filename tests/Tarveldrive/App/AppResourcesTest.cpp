// The program's resources: beside the program first, then in the desktop's data
// folders, and none where neither has the file; the first lesson's sample video is
// built beside the program, a six-second video whose frames are pictures.
#include "Tarveldrive/App/AppResources.h"

#include "Tarveldrive/Model/Tutorial/SampleTracking.h"
#include "support/BuildPaths.h"
#include "support/TempHome.h"

#include "../Mp4Boxes.h"

#include <QCoreApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace tarvel::app {
namespace {

namespace fs = std::filesystem;

// Points both XDG variables at folders inside a temporary directory, so lookups there see only
// what put() writes. Neither folder exists until a test puts something in it.
class AppResourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS"})
            if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
        ::setenv("XDG_DATA_HOME", (dir_.path() / "home").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (dir_.path() / "system").string().c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_DATA_DIRS");
        // Both variables were unset just above, so one that had no value before the test stays
        // absent instead of being left empty.
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }
    fs::path put(const fs::path& folder, const std::string& name) {
        fs::create_directories(folder);
        std::ofstream(folder / name) << "x";
        return folder / name;
    }

    tarvel::testing::TempDir dir_;
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(AppResourcesTest, BesideTheProgramFirstThenTheDataFolders) {
    // The process id keeps runs side by side from sharing a name, which matters because one copy
    // goes into the real resource folder.
    const std::string name = "resource-test-" + std::to_string(::getpid()) + ".mp4";
    EXPECT_EQ(locateResource(name), std::nullopt) << "in neither";

    // Files are added from the lowest priority to the highest, so each new one has to win over
    // those already there.
    const fs::path system = put(dir_.path() / "system" / "tarveldrive", name);
    EXPECT_EQ(locateResource(name), system);
    const fs::path user = put(dir_.path() / "home" / "tarveldrive", name);
    EXPECT_EQ(locateResource(name), user) << "the user's data folder before the system's";

    const fs::path beside = put(resourceFolder(), name);
    EXPECT_EQ(locateResource(name), beside);
    // This folder lies outside the temporary directory, so it is cleaned up by hand. The file must
    // also go before a folder can take its name.
    fs::remove(beside);
    // A folder of that name is no resource.
    fs::create_directories(resourceFolder() / name);
    EXPECT_EQ(locateResource(name), user);
    fs::remove(resourceFolder() / name);
}

TEST(SampleVideoResource, TheBuildMakesTheFirstLessonsVideoBesideTheProgram) {
    // Two steps up from the program: x/bin/app leads to x/share/tarveldrive.
    const fs::path file = fs::path(TD_APP_PROGRAM).parent_path().parent_path() / "share" / "tarveldrive" / kSampleName;
    ASSERT_TRUE(fs::exists(file)) << file;
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<std::string> frames = tarvel::testing::mp4Samples(bytes);
    // 6 × 12 = 72. Stopping here on a mismatch also keeps front() and back() below off an empty
    // list.
    ASSERT_EQ(frames.size(), 72u) << "six seconds at twelve frames a second";
    // The JPEG reader is a plugin found through the application's library paths.
    int argc = 1;
    char name[] = "test";
    // QCoreApplication keeps referring to argc and argv, so they are declared before it and
    // outlive it.
    char* argv[] = {name, nullptr};
    std::optional<QCoreApplication> app;
    // Qt allows one application object per process, so one is made only if none exists yet.
    if (!QCoreApplication::instance()) app.emplace(argc, argv);
    const QImage first = QImage::fromData(reinterpret_cast<const uchar*>(frames.front().data()),
                                          static_cast<int>(frames.front().size()), "JPEG");
    const QImage last = QImage::fromData(reinterpret_cast<const uchar*>(frames.back().data()),
                                         static_cast<int>(frames.back().size()), "JPEG");
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.size(), QSize(640, 360));
    // Images in different formats can compare unequal whatever their pixels, so the last frame is
    // converted to the first one's format.
    EXPECT_NE(first, last.convertToFormat(first.format())) << "the scene moves";
}

}  // namespace
}  // namespace tarvel::app
