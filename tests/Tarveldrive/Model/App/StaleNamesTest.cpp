#include "ModelFixture.h"

#include "DriveVolume/DriveVolume.h"
#include "Platform/Notices.h"

#include <sys/stat.h>

#include <fstream>

using namespace tarvel;
using namespace tarvel::app;
using namespace tarvel::app::testing;

namespace {

uint64_t inodeOf(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_ino;
}

std::vector<std::string> names(MetadataStore& store) {
    std::vector<std::string> out;
    for (const StaleName& s : store.staleNames()) out.push_back(s.name);
    std::sort(out.begin(), out.end());
    return out;
}

class StaleNamesTest : public ModelTest {
protected:
    std::shared_ptr<MetadataStore> store = connect(CloudID::google, "root");
    std::filesystem::path folder;

    void SetUp() override {
        build();
        folder = model->cloudFolder(*entry(CloudID::google));
        std::filesystem::create_directories(folder);
    }
    std::filesystem::path file(const std::string& name) {
        std::ofstream(folder / name) << "x";
        return folder / name;
    }
};

}  // namespace

TEST_F(StaleNamesTest, TheSameFileIsReleasedAndEverythingElseDroppedUntouched) {
    const uint64_t same = inodeOf(file("same.txt"));
    file("other.txt");
    std::filesystem::create_directory(folder / "a-folder");
    store->addStaleNames({
        {"root", "same.txt", same},
        {"root", "other.txt", same + 1000},  // another file holds the name now
        {"root", "a-folder", inodeOf(folder / "a-folder")},
        {"root", "gone.txt", 42},  // nothing there: released
        {"root", "a/b", 7},        // never a single name
        {"nowhere", "x.txt", 9},   // a folder the model cannot find
    });
    model->releaseStaleNames();
    clock.settle();
    EXPECT_FALSE(std::filesystem::exists(folder / "same.txt"));
    EXPECT_TRUE(std::filesystem::exists(folder / "other.txt"));
    EXPECT_TRUE(std::filesystem::is_directory(folder / "a-folder"));
    EXPECT_TRUE(names(*store).empty());
    EXPECT_FALSE(model->releasing());
}

TEST_F(StaleNamesTest, OffTheDriveEveryNameIsDroppedAndNothingRemoved) {
    folderOnDrive = false;
    const uint64_t same = inodeOf(file("same.txt"));
    store->addStaleNames({{"root", "same.txt", same}});
    model->releaseStaleNames();
    clock.settle();
    EXPECT_TRUE(std::filesystem::exists(folder / "same.txt"));
    EXPECT_TRUE(names(*store).empty());
}

TEST_F(StaleNamesTest, TheRefreshMarkerMakesAndRemovesAFolder) {
    store->addStaleNames({{"root", DriveVolume::refreshName, 1}});
    model->releaseStaleNames();
    clock.settle();
    EXPECT_FALSE(std::filesystem::exists(folder / DriveVolume::refreshName));
    EXPECT_TRUE(names(*store).empty());
}

TEST_F(StaleNamesTest, ANameAnotherPassIsReleasingStaysAsItIs) {
    const uint64_t same = inodeOf(file("busy.txt"));
    StaleName busy{"root", "busy.txt", same};
    store->addStaleNames({busy});
    ASSERT_TRUE(store->startReleasing(busy));
    model->releaseStaleNames();
    clock.settle();
    EXPECT_TRUE(std::filesystem::exists(folder / "busy.txt"));
    EXPECT_EQ(names(*store), std::vector<std::string>{"busy.txt"});
}

TEST_F(StaleNamesTest, NoticesDuringAPassFoldIntoOneMorePass) {
    store->addStaleNames({{"root", "a.txt", 1}});
    model->releaseStaleNames();
    EXPECT_TRUE(model->releasing());  // its end waits on the main queue
    model->releaseStaleNames();
    model->releaseStaleNames();
    store->addStaleNames({{"root", "b.txt", 2}});
    clock.settle();
    EXPECT_FALSE(model->releasing());
    EXPECT_TRUE(names(*store).empty());  // the one further pass took the later name
}

TEST_F(ModelTest, KeptFoldersAreMadeForLinksOfConnectedNonSftpClouds) {
    auto store = connect(CloudID::google, "root");
    const std::filesystem::path home = dir.path() / "home";
    const std::string uuid = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
    const std::filesystem::path kept = home / ".tarveldrive/local" / uuid;
    std::filesystem::create_directories(kept / "exists");
    std::ofstream(kept / "exists/keep") << "mine";
    auto link = [](const std::string& id, const std::string& target) {
        Item item(id, "root", id, std::nullopt, false, 0, Item::linkMime, std::nullopt, std::nullopt, std::nullopt,
                  false, false, std::nullopt, std::nullopt);
        item.linkTarget = target;
        return item;
    };
    const std::string stored = "/~/.tarveldrive/local/" + uuid + "/";
    store->upsert({link("l1", stored + "Projects"), link("l2", stored + "exists"), link("l3", stored + "../escape"),
                   link("l4", "/~/.tarveldrive/local/not-a-uuid/x")},
                  true);
    AppModel& m = build();
    m.makeKeptFolderLinks();
    EXPECT_TRUE(std::filesystem::is_directory(kept / "Projects"));
    EXPECT_TRUE(std::filesystem::exists(kept / "exists/keep"));
    EXPECT_FALSE(std::filesystem::exists(home / ".tarveldrive/local/escape"));
    EXPECT_FALSE(std::filesystem::exists(home / ".tarveldrive/local/not-a-uuid"));
}

TEST_F(StaleNamesTest, StartReleasesWhatWaitedAndEachNoticeRunsAnotherPass) {
    const uint64_t early = inodeOf(file("early.txt"));
    store->addStaleNames({{"root", "early.txt", early}});
    model->start();
    clock.settle();
    EXPECT_FALSE(std::filesystem::exists(folder / "early.txt"));
    const uint64_t later = inodeOf(file("later.txt"));
    store->addStaleNames({{"root", "later.txt", later}});
    notify.deliver(Notices::kStaleNames);
    clock.settle();
    EXPECT_FALSE(std::filesystem::exists(folder / "later.txt"));
    EXPECT_TRUE(names(*store).empty());
}

TEST_F(ModelTest, TheChangedNoticeRestartsTheUploadObservation) {
    auto store = connect(CloudID::google);
    AppModel& m = build();
    m.start();
    clock.settle();
    Cloud& c = *entry(CloudID::google);
    const uint64_t before = c.observeRestarts;
    clock.advance(AppModel::observeRestartGap);
    notify.deliver(Notices::kChanged);
    clock.settle();
    EXPECT_EQ(c.observeRestarts, before + 1);
}

TEST_F(ModelTest, KeptFoldersSkipSftpClouds) {
    const CloudID server(CloudProvider::sftp, "0000ffff");
    settings->add(server, "server");
    auto store = connect(server, "sftp-root:x");
    const std::string stored = "/~/.tarveldrive/local/0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0/Server";
    Item item("l1", "sftp-root:x", "l1", std::nullopt, false, 0, Item::linkMime, std::nullopt, std::nullopt,
              std::nullopt, false, false, std::nullopt, std::nullopt);
    item.linkTarget = stored;
    store->upsert({item}, true);
    build().makeKeptFolderLinks();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "home/.tarveldrive/local"));
}
