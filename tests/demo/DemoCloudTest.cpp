// The demo cloud's own decisions: when another cloud counts as configured, where its
// sign-in is kept, what taking the demo out removes, and how the sample tree reaches
// the server (its shape, what is skipped, and the limits that keep a wrong folder
// out).
#include "CloudAccess/CloudSessions.h"
#include "Store/MetadataStore.h"
#include "demo/DemoCloud.h"
#include "demo/DemoConfig.h"
#include "demo/DemoServers.h"
#include "demo/SampleTree.h"
#include "fakes/FakeGoogleDrive.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace tarvel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void writeFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

unsigned modeOf(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class DemoCloudTest : public TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        fs::create_directories(home() / "config");
        settings = std::make_unique<Settings>(DefaultsSuite(home() / "config", "tarveldrive"));
        paths = std::make_unique<Paths>(home() / "Library");
        paths->createDirectories();
    }
    void withAccount(const CloudID& cloud, bool row) {
        MetadataStore store(paths->dbURL(cloud));
        if (row) store.setAccount(Account("me@example.test", "root", "trash", std::nullopt, std::nullopt, false,
                                          std::nullopt, true));
    }
    std::unique_ptr<Settings> settings;
    std::unique_ptr<Paths> paths;
};

TEST_F(DemoCloudTest, OnlyAnotherCloudWithAnAccountRowCountsAsConfigured) {
    const CloudID listed(CloudProvider::dropbox, "0000abcd");
    const CloudID unlisted(CloudProvider::google, "0000beef");
    struct Case {
        const char* what;
        std::function<void()> arrange;
        bool ready;
    } cases[] = {
        {"nothing at all", [] {}, false},
        {"the demo itself", [&] { settings->add(demo::cloud(), demo::kFolderName); withAccount(demo::cloud(), true); }, false},
        {"a listed cloud whose store has no row", [&] { settings->add(listed, "Work"); withAccount(listed, false); }, false},
        {"a store of a cloud the list does not hold", [&] { withAccount(unlisted, true); }, false},
        {"the default Google Drive account with a row", [&] { withAccount(CloudID::google, true); }, true},
        {"a listed cloud with a row", [&] { withAccount(listed, true); }, true},
    };
    for (const auto& c : cases) {
        c.arrange();
        EXPECT_EQ(demo::otherCloudReady(*settings, *paths), c.ready) << c.what;
    }
    EXPECT_FALSE(fs::exists(paths->dbURL(CloudID::dropbox))) << "a store was created by looking";
}

// Connecting signs the demo in as a real account is, but keeps the tokens in the
// demo's own folder: the user's keyring never sees them.
TEST_F(DemoCloudTest, TheDemoKeepsItsSignInBesideItsConfigurationAndNeverInTheKeyring) {
    demo::DemoServers servers;
    const demo::DemoConfig demoConfig(home() / "run");
    fs::create_directories(home() / "run");
    writeFile(home() / "samples" / "notes.txt", "hello\n");

    // Not yet in effect: nothing is signed in anywhere.
    EXPECT_THROW(demo::connect(servers, home() / "samples", *settings, *paths, demoConfig), std::runtime_error);
    EXPECT_FALSE(settings->tag(demo::cloud()));

    demoConfig.write(nlohmann::json{{"TDKeychainGroup", "kept"}}, servers.drive().baseURL(), servers.oauth().baseURL());
    EXPECT_EQ(modeOf(demoConfig.file()), 0600u);
    ::setenv("TARVELDRIVE_CONFIG", demoConfig.file().c_str(), 1);
    demo::connect(servers, home() / "samples", *settings, *paths, demoConfig);
    EXPECT_EQ(TDConfig::fromMainBundle().keychainGroup, "kept") << "the user's own keys are kept";
    EXPECT_TRUE(CloudSessions::auth(demo::cloud(), TDConfig::fromMainBundle(), 0s, paths->secretsDir())->isSignedIn());
    ::unsetenv("TARVELDRIVE_CONFIG");
    EXPECT_TRUE(settings->tag(demo::cloud()));
    size_t secrets = 0;
    for (const auto& entry : fs::recursive_directory_iterator(demoConfig.secrets())) {
        EXPECT_EQ(modeOf(entry.path()), entry.is_directory() ? 0700u : 0600u) << entry.path();
        secrets += entry.is_regular_file();
    }
    EXPECT_GT(secrets, 0u);
    EXPECT_EQ(modeOf(demoConfig.secrets()), 0700u);
    // The user's keyring (the test services' Secret Service) holds nothing of it.
    EXPECT_FALSE(CloudSessions::auth(demo::cloud(), TDConfig(), 0s, paths->secretsDir())->isSignedIn());

    demoConfig.remove();
    EXPECT_FALSE(fs::exists(demoConfig.file()));
    EXPECT_FALSE(fs::exists(demoConfig.secrets()));
}

TEST_F(DemoCloudTest, ForgettingTheDemoTakesItsEntryConfigurationAndLocalStateAndNothingElse) {
    const TDConfig config;
    const CloudID other(CloudProvider::google, "0000abcd");
    const demo::DemoConfig demoConfig(home() / "run");
    settings->add(demo::cloud(), demo::kFolderName);
    settings->add(other, "Work");
    withAccount(demo::cloud(), true);
    withAccount(other, true);
    writeFile(paths->scratchDir(demo::cloud()) / "a", "x");
    writeFile(paths->chunksDir(demo::cloud()) / "b", "x");
    writeFile(paths->stagingDir(other) / "c", "x");
    writeFile(demoConfig.file(), "{}");
    writeFile(demoConfig.secrets() / "com.tarveldrive.google" / "token", "demo-refresh");
    auto otherSignIn = CloudSessions::auth(other, config, 0s, paths->secretsDir());
    otherSignIn->commit(SignedIn{"me@example.test", "other-refresh", "", SystemTime{}});

    demo::forget(*settings, *paths, demoConfig);

    EXPECT_FALSE(settings->tag(demo::cloud()));
    EXPECT_FALSE(fs::exists(demoConfig.file()));
    EXPECT_FALSE(fs::exists(demoConfig.secrets()));
    EXPECT_FALSE(fs::exists(paths->dbURL(demo::cloud())));
    EXPECT_FALSE(fs::exists(paths->scratchDir(demo::cloud())));
    EXPECT_FALSE(fs::exists(paths->chunksDir(demo::cloud())));
    EXPECT_TRUE(settings->tag(other));
    EXPECT_TRUE(otherSignIn->isSignedIn());
    EXPECT_TRUE(fs::exists(paths->dbURL(other)));
    EXPECT_TRUE(fs::exists(paths->stagingDir(other) / "c"));
    otherSignIn->signOut();
}

TEST_F(DemoCloudTest, TheSampleTreeReachesTheServerWithItsFoldersAndBytes) {
    const fs::path samples = home() / "samples";
    const std::string binary("\x00\xff\x10 bytes\n", 10);
    writeFile(samples / "notes.txt", "hello\n");
    writeFile(samples / "Pictures" / "dot.ppm", binary);
    fs::create_directories(samples / "Empty");
    fs::create_symlink("/etc/passwd", samples / "link");
    writeFile(samples / std::string("bad\xff.txt"), "x");
    FakeGoogleDrive drive;
    const std::string top = drive.addFolder({.name = "Tarvel Drive"});

    demo::addSampleTree(drive, samples, top);

    std::map<std::string, FakeGoogleDrive::File> found;
    for (const auto& f : drive.children(top)) found[f.name] = f;
    ASSERT_EQ(found.size(), 3u) << "the link and the name that is not UTF-8 are skipped";
    EXPECT_EQ(found.at("notes.txt").content, "hello\n");
    EXPECT_EQ(found.at("notes.txt").mimeType, "text/plain");
    EXPECT_TRUE(found.at("Empty").isFolder());
    ASSERT_TRUE(found.at("Pictures").isFolder());
    auto inner = drive.children(found.at("Pictures").id);
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(inner[0].content, binary);
}

TEST_F(DemoCloudTest, ASampleTreePastALimitIsRefused) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"too many entries",
         [](const fs::path& d) {
             for (int i = 0; i <= demo::kMaxEntries; ++i) writeFile(d / std::to_string(i), "");
         }},
        {"too deep",
         [](const fs::path& d) {
             fs::path p = d;
             for (int i = 0; i < demo::kMaxDepth; ++i) p /= "d";
             fs::create_directories(p);
         }},
        {"too large",
         [](const fs::path& d) {
             writeFile(d / "a", std::string(size_t(demo::kMaxBytes / 2), 'a'));
             writeFile(d / "b", std::string(size_t(demo::kMaxBytes / 2) + 1, 'b'));
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path dir = home() / ("case" + std::to_string(n++));
        fs::create_directories(dir);
        c.make(dir);
        FakeGoogleDrive drive;
        EXPECT_THROW(demo::addSampleTree(drive, dir, drive.addFolder({.name = "top"})), std::runtime_error) << c.what;
    }
}

TEST_F(DemoCloudTest, ATreeAtTheLimitsIsTaken) {
    const fs::path dir = home() / "samples";
    fs::path p = dir;
    for (int i = 1; i < demo::kMaxDepth; ++i) p /= "d";
    writeFile(p / "deepest", std::string(size_t(demo::kMaxBytes), 'x'));
    for (int i = demo::kMaxDepth; i < demo::kMaxEntries; ++i) writeFile(dir / ("f" + std::to_string(i)), "");
    FakeGoogleDrive drive;
    EXPECT_NO_THROW(demo::addSampleTree(drive, dir, drive.addFolder({.name = "top"})));
}

}  // namespace
}  // namespace tarvel::testing
