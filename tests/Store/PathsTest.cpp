/*
 * Checks how a Paths value lays out its folders, below a given library root or below the places
 * that environment variables name, and what createDirectories leaves on disk. The first test only
 * compares path values and never touches the disk. The fixture tests build on home() from
 * TempHome, so the folders they create stay below it. A cloud with an account id gets its own
 * database, staging and chunk location.
 */
#include "Store/Paths.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace tarvel {
namespace {
namespace fs = std::filesystem;

TEST(PathsTest, LayoutBelowLibrary) {
    Paths p(fs::path("/L"));
    CloudID dbx(CloudProvider::dropbox, "0a1b2c3d");
    struct Case {
        fs::path actual;
        const char* expected;
    } cases[] = {
        {p.supportDir(), "/L/Application Support/Tarveldrive"},
        {p.dbURL(CloudID::google), "/L/Application Support/Tarveldrive/db-google.sqlite"},
        {p.dbURL(dbx), "/L/Application Support/Tarveldrive/db-dropbox-0a1b2c3d.sqlite"},
        {p.stagingDir(dbx), "/L/Application Support/Tarveldrive/staging/dropbox-0a1b2c3d"},
        {p.scratchDir(CloudID::sftp), "/L/Application Support/Tarveldrive/scratch/sftp"},
        {p.fsResourceDir(), "/L/Application Support/Tarveldrive/fs"},
        {p.chunksRoot(), "/L/Caches/Tarveldrive/chunks"},
        {p.chunksDir(dbx), "/L/Caches/Tarveldrive/chunks/dropbox-0a1b2c3d"},
        {p.tempDir(), "/L/Caches/Tarveldrive/tmp"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.actual, fs::path(c.expected));
}

class PathsHomeTest : public testing::TempHome {};

TEST_F(PathsHomeTest, XdgLocationsUnderPortableHome) {
    Paths p = Paths::forAppGroup(std::nullopt);
    EXPECT_EQ(p.supportDir(), home() / "data");
    EXPECT_EQ(p.chunksRoot(), home() / "cache" / "chunks");
    EXPECT_EQ(Paths::forAppGroup(std::string("group.other")), p);
}

TEST_F(PathsHomeTest, XdgVariablesWithoutPortableHome) {
    ::unsetenv("TARVELDRIVE_HOME");
    // Copied into a string at once, because the setenv calls below may invalidate the pointer that
    // getenv returned.
    std::string saved = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    ::setenv("XDG_DATA_HOME", (home() / "xdg-data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", "relative/ignored", 1);
    // The XDG rules want absolute paths, so the relative cache value is passed over and the chunks
    // land below the default .cache folder.
    Paths p = Paths::forAppGroup(std::nullopt);
    EXPECT_EQ(p.supportDir(), home() / "xdg-data" / "tarveldrive");
    EXPECT_NE(p.chunksRoot().string().find("/.cache/tarveldrive/chunks"), std::string::npos);
    ::unsetenv("XDG_CACHE_HOME");
    if (saved.empty()) ::unsetenv("XDG_DATA_HOME"); else ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

TEST_F(PathsHomeTest, CreateDirectoriesTwiceMakesPrivateMarkedFolders) {
    Paths p(home() / "Library");
    p.createDirectories();
    // The second call meets folders and tags that already exist and must not throw.
    p.createDirectories();
    for (const fs::path& dir : {p.supportDir(), p.tempDir(), p.stagingRoot(), p.scratchRoot(), p.chunksRoot()}) {
        struct stat st{};
        ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    }
    for (const fs::path& dir : {p.chunksRoot(), p.tempDir(), p.supportDir()})
        EXPECT_TRUE(fs::exists(dir / "CACHEDIR.TAG")) << dir;
    EXPECT_FALSE(fs::exists(p.stagingRoot() / "CACHEDIR.TAG"));
}

TEST_F(PathsHomeTest, FailureToCreateSupportCreatesNothingElse) {
    // A file where the support folder's parent should be.
    fs::create_directories(home() / "Library");
    // The temporary stream closes at the end of this statement, so a regular file already blocks
    // the path when createDirectories runs.
    std::ofstream(home() / "Library" / "Application Support") << "x";
    Paths p(home() / "Library");
    EXPECT_THROW(p.createDirectories(), fs::filesystem_error);
    // These lie below Caches, which nothing blocks. Their absence shows that the support folder
    // comes first and that its failure stops the rest.
    EXPECT_FALSE(fs::exists(p.tempDir()));
    EXPECT_FALSE(fs::exists(p.chunksRoot()));
}

}  // namespace
}  // namespace tarvel
