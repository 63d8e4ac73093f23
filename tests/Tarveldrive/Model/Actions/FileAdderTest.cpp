#include "Tarveldrive/Model/Actions/FileAdder.h"

#include "../App/ModelFixture.h"
#include "FakeActionPorts.h"
#include "FileText.h"

#include <fstream>
#include <iterator>

using namespace tarvel;
using namespace tarvel::app;
using namespace tarvel::app::testing;
namespace fs = std::filesystem;

namespace {

Item folderItem(const std::string& id, const std::string& parent, const std::string& name) {
    return Item(id, parent, name, std::nullopt, true, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false,
                false, std::nullopt, std::nullopt);
}

class FileAdderTest : public ModelTest {
protected:
    FakePrompts prompts;
    fs::path src = dir.path() / "src";
    std::unique_ptr<FileAdder> adder;

    FileAdderTest() { fs::create_directories(src); }

    AppModel& ready() {
        AppModel& m = build();
        adder = std::make_unique<FileAdder>(m, prompts);
        fs::create_directories(googleFolder());
        return m;
    }
    fs::path googleFolder() { return model->cloudFolder(*entry(CloudID::google)); }
    void add(std::vector<fs::path> items, std::optional<RecentFolder> folder = std::nullopt,
             std::shared_ptr<Cloud> cloud = nullptr, const std::string& source = "drop") {
        adder->addFiles(std::move(items), std::move(folder), std::move(cloud), source);
        queue.drain();
    }
    static void write(const fs::path& p, const std::string& text) { tarvel::app::testing::writeFile(p, text); }
    static std::string read(const fs::path& p) { return tarvel::app::testing::readFile(p); }
};

TEST_F(FileAdderTest, ADropLandsInTheDefaultCloudAndIsCountedOnce) {
    connect(CloudID::google);
    AppModel& m = ready();
    write(src / "a.txt", "hello");
    fs::create_directories(src / "empty");

    add({src / "a.txt", src / "empty"});
    EXPECT_EQ(read(googleFolder() / "a.txt"), "hello");
    EXPECT_TRUE(fs::is_directory(googleFolder() / "empty"));
    EXPECT_TRUE(prompts.errors.empty());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "files_added");
    EXPECT_EQ(events[0].second, (nlohmann::json{{"count", 2},
                                                 {"size", "<10MB"},
                                                 {"source", "drop"},
                                                 {"into_folder", false},
                                                 {"provider", "google"}}));
    EXPECT_EQ(m.defaultCloud(), CloudID::google);

    // Nothing given: nothing happens at all.
    add({});
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(FileAdderTest, TheFolderDecidesTheCloudAndIsRecordedEvenWhenEverythingFails) {
    connect(CloudID::dropbox);
    auto store = connect(CloudID::google);
    store->upsert({folderItem("f-work", "root", "Work")}, true);
    AppModel& m = ready();
    m.setDefaultCloud(CloudID::dropbox);
    fs::create_directories(googleFolder() / "Work");

    add({src / "missing.txt"}, RecentFolder{"f-work", "Work", {}}, entry(CloudID::dropbox), "palette");
    ASSERT_EQ(prompts.errors.size(), 1u);
    EXPECT_EQ(prompts.errors[0].first, "1 item wasn't added");
    EXPECT_EQ(prompts.errors[0].second, "missing.txt: no such file or directory.");
    EXPECT_EQ(m.defaultCloud(), CloudID::google);
    auto recent = store->recentFolders(4);
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0].id, "f-work");
    EXPECT_EQ(events.at(0).second["into_folder"], true);
    EXPECT_EQ(events.at(0).second["provider"], "google");

    write(src / "b.txt", "b");
    add({src / "b.txt"}, RecentFolder{"f-work", "Work", {}});
    EXPECT_EQ(read(googleFolder() / "Work" / "b.txt"), "b");
}

TEST_F(FileAdderTest, EachRefusalShowsItsAlertAndCopiesNothing) {
    connect(CloudID::google, "root", /*encryptionChosen=*/false);
    connect(CloudID::dropbox);
    ready();
    write(src / "a.txt", "a");

    add({src / "a.txt"}, RecentFolder{"gone-id", "Old", {}});
    add({src / "a.txt"}, std::nullopt, entry(CloudID::google));
    mounted = false;
    mountAnswer = [] { throw std::runtime_error("no fuse"); };
    add({src / "a.txt"}, std::nullopt, entry(CloudID::dropbox));

    ASSERT_EQ(prompts.errors.size(), 3u);
    EXPECT_EQ(prompts.errors[0], std::make_pair(std::string("\u201cOld\u201d is gone"),
                                                std::string("it was moved or deleted. drop the files on tarvel drive, "
                                                            "or on another folder.")));
    EXPECT_EQ(prompts.errors[1].first, "choose encryption for " + entry(CloudID::google)->name.get() + " first");
    EXPECT_EQ(prompts.errors[1].second, "turn it on or keep it off in settings \u203a general, then add the files again.");
    EXPECT_EQ(prompts.errors[2].first, "the drive isn't mounted, so nothing was added");
    EXPECT_EQ(prompts.errors[2].second, "turn it on in settings \u203a general (if this computer asks, allow the tarvel "
                                        "drive file system), then add the files again.");
    EXPECT_EQ(prompts.settingsPanes, (std::vector<std::string>{"general", "general"}));
    EXPECT_FALSE(fs::exists(googleFolder() / "a.txt"));
    EXPECT_TRUE(events.empty());
}

TEST_F(FileAdderTest, WithNoConnectedCloudTheUserIsSentToSettings) {
    ready();
    write(src / "a.txt", "a");
    add({src / "a.txt"});
    ASSERT_EQ(prompts.errors.size(), 1u);
    EXPECT_EQ(prompts.errors[0].first, "connect a cloud first");
    EXPECT_EQ(prompts.errors[0].second,
              "connect google drive, dropbox or an sftp server in settings \u203a general, then add the files again.");
    EXPECT_EQ(prompts.settingsPanes, std::vector<std::string>{"general"});
}

TEST_F(FileAdderTest, AnUnmountedDriveIsMountedFirstWhenTheModelIsReady) {
    connect(CloudID::google);
    ready();
    mounted = false;
    mountAnswer = [this] { mounted = true; };
    write(src / "a.txt", "a");
    add({src / "a.txt"});
    EXPECT_EQ(mountCalls, 1);
    EXPECT_EQ(read(googleFolder() / "a.txt"), "a");
}

TEST_F(FileAdderTest, AnItemHoldingTheTargetStopsEverything) {
    connect(CloudID::google);
    ready();
    write(src / "a.txt", "a");
    // The drive's own folder dropped onto itself, spelled with a detour.
    fs::path self = googleFolder().parent_path() / "." / googleFolder().filename();
    add({src / "a.txt", self});
    ASSERT_EQ(prompts.errors.size(), 1u);
    EXPECT_EQ(prompts.errors[0].first, "\u201c" + googleFolder().filename().string() + "\u201d can't go inside itself");
    EXPECT_EQ(prompts.errors[0].second, "pick a folder outside it, then add it again.");
    EXPECT_FALSE(fs::exists(googleFolder() / "a.txt"));
    EXPECT_TRUE(events.empty());
}

TEST_F(FileAdderTest, TheSummaryNamesFiveFailuresAndSaysWhetherTheRestArrived) {
    std::error_code gone = std::make_error_code(std::errc::no_such_file_or_directory);
    struct Case {
        std::vector<std::string> names;
        size_t given;
        std::string title;
        std::string message;
    };
    const std::string reason = ": no such file or directory.";
    std::vector<Case> cases = {
        {{"1", "2", "3", "4", "5", "6"}, 6, "6 items weren't added",
         "1" + reason + "\n2" + reason + "\n3" + reason + "\n4" + reason + "\n5" + reason + "\nand 1 more"},
        {{"photos/a.jpg"}, 1, "1 item wasn't added", "photos/a.jpg" + reason + "\n\neverything else was added."},
        {{"a", "b"}, 3, "2 items weren't added", "a" + reason + "\nb" + reason + "\n\neverything else was added."},
        {{"a", "b"}, 2, "2 items weren't added", "a" + reason + "\nb" + reason},
    };
    for (const Case& c : cases) {
        std::vector<CopyFailure> failures;
        for (const std::string& n : c.names) failures.push_back({n, gone});
        FileAdder::Summary s = FileAdder::summary(failures, c.given);
        EXPECT_EQ(s.title, c.title);
        EXPECT_EQ(s.message, c.message);
    }
}

}  // namespace
