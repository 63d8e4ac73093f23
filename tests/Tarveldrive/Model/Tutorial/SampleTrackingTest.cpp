// The first lesson's sample-file steps over a model with real stores: the sample
// handed out, the user's drop told from older uploads, several files of one drop
// followed together to their landing, pauses and failures shown, a vanished upload
// sending the lesson back, the trail of opened folders, and the opening noticed only
// when another program reads the landed file after it landed.
#include "../App/ModelFixture.h"
#include "GuideFakes.h"

#include "Tarveldrive/Model/Tutorial/SampleTracking.h"

#include <fstream>

using namespace std::chrono_literals;
using namespace tarvel;
using namespace tarvel::app;
using namespace tarvel::app::testing;
namespace fs = std::filesystem;

namespace {

Item folderItem(const std::string& id, const std::string& parent, const std::string& name) {
    return Item(id, parent, name, std::nullopt, true, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false,
                false, std::nullopt, std::nullopt);
}

Item fileItem(const std::string& id, const std::string& parent, const std::string& name) {
    return Item(id, parent, name, std::nullopt, false, 10, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                false, false, std::nullopt, std::nullopt);
}

class SampleTrackingTest : public ModelTest {
protected:
    void SetUp() override {
        store = connect(CloudID::google);
        store->upsert({folderItem("docs", "root", "Docs")}, true);
        build();
        cloud = entry(CloudID::google);
        fs::create_directories(scratch());  // the drive makes it when it mounts
        ASSERT_TRUE(cloud->connected.get());
        fs::create_directories(dir.path() / "share");
        std::ofstream(dir.path() / "share" / "demo.mp4") << "not really a video";
        CatGuide::Parts p;
        p.queue = &queue;
        p.defaults = &defaults;
        p.panels = &panels;
        p.pointer = &pointer;
        p.windows = &screens;
        p.world = &world;
        sample = std::make_unique<SampleTracking>(*model, program);
        p.sample = sample.get();
        guide = std::make_unique<CatGuide>(std::move(p));
    }
    void TearDown() override {
        guide.reset();
        sample.reset();
        clock.settle();
    }

    void inFlight(std::vector<Upload> uploads) { model->updateInFlight(std::move(uploads), *cloud); }
    Upload drop(const std::string& id, const std::string& parent, int64_t size, int64_t offset = 0,
                UploadState state = UploadState::uploading) {
        Upload u = upload(id, state, size, offset);
        u.parentId = parent;
        return u;
    }
    // The row as the drive leaves it once the file is in the cloud.
    void land(const Upload& u) {
        Upload done = u;
        done.state = UploadState::done;
        done.resultDriveId = "file-" + u.id;
        store->saveUpload(done);
        store->upsert({fileItem(*done.resultDriveId, u.parentId, u.name)}, true);
    }
    void tick() { clock.advance(500ms); }
    std::string stepId() { return guide->step() ? guide->step()->id : "(none)"; }
    std::string title() { return guide->step()->title(*guide); }
    std::string line() { return guide->step()->line(*guide); }
    fs::path scratch() { return paths.scratchDir(CloudID::google); }

    std::shared_ptr<MetadataStore> store;
    std::shared_ptr<Cloud> cloud;
    tarvel::testing::guide::FakePanels panels;
    tarvel::testing::guide::FakePointer pointer;
    tarvel::testing::guide::FakeScreens screens;
    std::unique_ptr<CatGuide> guide;
    bool sampleShipped = true;
    fs::path documents = dir.path() / "home" / "Documents";
    std::vector<fs::path> revealed;
    std::optional<FrontWindow> front;
    // The program's side: the sample it ships, the documents folder, what is in front.
    struct Program : SampleWorld {
        SampleTrackingTest& t;
        explicit Program(SampleTrackingTest& test) : t(test) {}
        std::optional<fs::path> sampleVideo() override {
            if (!t.sampleShipped) return std::nullopt;
            return t.dir.path() / "share" / "demo.mp4";
        }
        fs::path documents() override { return t.documents; }
        void reveal(const fs::path& p) override { t.revealed.push_back(p); }
        std::optional<FrontWindow> front() override { return t.front; }
        bool isFileManager(const FrontWindow& f) override { return f.instance == "nautilus"; }
        bool isOwn(const FrontWindow& f) override { return f.pid == 77; }
    };
    // The lessons' reading of the model and the window in front.
    struct World : tarvel::testing::guide::FakeWorld {
        SampleTrackingTest& t;
        explicit World(SampleTrackingTest& test) : t(test) {}
        std::vector<CloudProvider> connectedProviders() const override {
            std::vector<CloudProvider> out;
            for (const auto& c : t.model->connectedClouds()) out.push_back(c->id().provider);
            return out;
        }
        bool fileManagerFrontmost() const override { return t.front && t.front->instance == "nautilus"; }
    };
    Program program{*this};
    World world{*this};
    std::vector<std::string>& sounds = world.sounds;
    std::unique_ptr<SampleTracking> sample;
};

TEST_F(SampleTrackingTest, TheSampleIsCopiedOnceAndRevealedAndAMissingOneSaysNothing) {
    guide->start("basics");
    const fs::path copy = documents / "try tarvel drive" / "tarvel drive demo.mp4";
    ASSERT_TRUE(fs::exists(copy));
    EXPECT_EQ(revealed, std::vector<fs::path>{copy});
    std::ofstream(copy) << "the user's own edit";
    guide->start("basics");
    std::ifstream in(copy);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "the user's own edit") << "an existing copy is left in place";
    EXPECT_EQ(revealed.size(), 2u);

    sampleShipped = false;
    guide->start("basics");
    EXPECT_EQ(revealed.size(), 2u);
    EXPECT_EQ(guide->error.get(), std::nullopt);
}

TEST_F(SampleTrackingTest, ASampleThatCannotBePlacedSaysSoAndAnyFileStillCounts) {
    fs::create_directories(documents.parent_path());
    std::ofstream(documents) << "a file where the folder goes";
    guide->start("basics");
    ASSERT_TRUE(guide->error.get());
    EXPECT_EQ(guide->error.get()->rfind("couldn't open the sample: ", 0), 0u) << *guide->error.get();
    EXPECT_TRUE(guide->error.get()->ends_with(". drag any file of yours instead.")) << *guide->error.get();
    EXPECT_TRUE(revealed.empty());
    inFlight({drop("mine", "root", 10)});
    tick();
    EXPECT_EQ(stepId(), "look");
}

TEST_F(SampleTrackingTest, AnOlderUploadIsIgnoredAndAThreeFileDropLandsTogether) {
    const Upload older = drop("older", "root", 1000);
    inFlight({older});
    guide->start("basics");
    tick();
    EXPECT_EQ(stepId(), "drop") << "an upload in flight before the step is not the user's";
    const Upload a = drop("a", "docs", 100), b = drop("b", "docs", 200), c = drop("c", "docs", 700);
    inFlight({older, a});
    tick();
    ASSERT_EQ(stepId(), "look");
    EXPECT_EQ(guide->fileName.get(), "a.bin");
    EXPECT_EQ(guide->fileSize.get(), 100);
    EXPECT_EQ(guide->fileCloud.get(), "google drive");
    EXPECT_EQ(guide->folderPath.get(), model->settings().folderName(CloudID::google) + " › Docs");
    EXPECT_EQ(title(), "uploading…");

    // The rest of the drop arrives; their bytes count together, the older one's not.
    inFlight({older, drop("a", "docs", 100, 100), drop("b", "docs", 200, 100), drop("c", "docs", 700, 300)});
    tick();
    EXPECT_EQ(guide->sending.get(), (Sending{Sending::Kind::sending, 0.5}));
    land(a);
    land(b);
    inFlight({older, drop("c", "docs", 700, 600)});
    tick();
    EXPECT_EQ(guide->sending.get().kind, Sending::Kind::sending) << "look waits for every file of the drop";
    land(c);
    inFlight({older});
    tick();
    EXPECT_EQ(guide->sending.get().kind, Sending::Kind::done);
    EXPECT_EQ(guide->tracking.fileId, "file-a") << "the first file of the drop is the one followed";
    EXPECT_EQ(title(), "it's in your google drive!");
    EXPECT_EQ(guide->step()->pose(*guide), (Pose{"idle", "delighted"}));
    EXPECT_EQ(sounds.back(), "step.m4a");
    clock.advance(3s);
    EXPECT_EQ(stepId(), "look") << "the landing stays on screen three seconds";
    tick();
    EXPECT_EQ(stepId(), "finder");
}

TEST_F(SampleTrackingTest, PausedAndFailedUploadsAreShownUntilTheyMoveOn) {
    guide->start("basics");
    Upload u = drop("u", "root", 100);
    inFlight({u});
    tick();
    ASSERT_EQ(stepId(), "look");
    struct Case {
        const char* what;
        UploadState state;
        bool retryPlanned;
        Sending::Kind shown;
        const char* title;
        const char* line;
    } cases[] = {
        {"paused", UploadState::paused, false, Sending::Kind::paused, "waiting to upload",
         "it goes up by itself once it can."},
        {"failed for good", UploadState::failed, false, Sending::Kind::failed, "the upload failed",
         "the tarvel in your tray says why."},
        {"failed, tried again later", UploadState::failed, true, Sending::Kind::sending, "uploading…", "u.bin · 100 bytes"},
        {"resumed", UploadState::uploading, false, Sending::Kind::sending, "uploading…", "u.bin · 100 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Upload now = drop("u", "root", 100, 0, c.state);
        if (c.retryPlanned) now.retryAt = clock.wallNow() + 60s;
        inFlight({now});
        tick();
        EXPECT_EQ(stepId(), "look");
        EXPECT_EQ(guide->sending.get().kind, c.shown);
        EXPECT_EQ(title(), c.title);
        if (c.shown != Sending::Kind::sending) EXPECT_EQ(line(), c.line);
    }
}

TEST_F(SampleTrackingTest, AnUploadThatLeftWithoutLandingSendsTheLessonBackToDrop) {
    guide->start("basics");
    const Upload u = drop("u", "root", 100), v = drop("v", "root", 100);
    inFlight({u, v});
    tick();
    tick();  // "look" counts both into the drop
    land(u);
    store->removeUpload("v");  // cancelled: its row is gone
    inFlight({});
    tick();
    EXPECT_EQ(stepId(), "drop");
    EXPECT_EQ(guide->error.get(), "that upload didn't finish, so not all of it went to your cloud. drag the video again.");
    EXPECT_EQ(guide->sending.get().kind, Sending::Kind::none);
    EXPECT_EQ(revealed.size(), 2u) << "the sample is shown again";
    EXPECT_FALSE(guide->tracking.uploadId);
}

TEST_F(SampleTrackingTest, ALandingInTheTopFolderAndTheTrailOfOpenedFolders) {
    guide->start("basics");
    const Upload u = drop("u", "root", 100);
    inFlight({u});
    tick();
    EXPECT_EQ(guide->folderPath.get(), model->settings().folderName(CloudID::google));
    land(u);
    inFlight({});
    tick();
    front = FrontWindow{1, "nautilus", "org.gnome.Nautilus"};
    clock.advance(3500ms);
    // The file manager was already in front: "finder" is passed over.
    ASSERT_EQ(stepId(), "sidebar");
    EXPECT_TRUE(fs::exists(scratch() / GuideTrail::watchName));
    tick();
    EXPECT_EQ(stepId(), "sidebar");
    GuideTrail::note("some-other-folder", scratch());
    tick();
    EXPECT_EQ(stepId(), "sidebar");
    GuideTrail::note("top", scratch());  // the drive lists the cloud's top folder
    tick();
    EXPECT_EQ(stepId(), "folder");
    EXPECT_EQ(title(), "open “" + model->settings().folderName(CloudID::google) + "”");
    tick();
    EXPECT_EQ(stepId(), "folder") << "the top folder is not the file's folder id";
    GuideTrail::note("root", scratch());
    tick();
    EXPECT_EQ(stepId(), "open");
    EXPECT_FALSE(fs::exists(scratch() / GuideTrail::watchName)) << "the trail stops at the open step";
}

TEST_F(SampleTrackingTest, OpeningNeedsALaterReadByAnotherProgramInFront) {
    guide->start("basics");
    const Upload u = drop("u", "docs", 100);
    inFlight({u});
    tick();
    land(u);
    store->markOpened("file-u", clock.wallNow());  // read before the landing was seen
    clock.advance(1s);
    inFlight({});
    tick();
    guide->goToStep("open");
    front = FrontWindow{500, "mpv", "mpv"};
    tick();
    EXPECT_EQ(stepId(), "open") << "a reading before the landing does not count";

    clock.advance(1s);
    store->markOpened("file-u", clock.wallNow());
    struct Case {
        const char* what;
        std::optional<FrontWindow> front;
        bool done;
    } cases[] = {
        {"nothing in front", std::nullopt, false},
        {"the file manager in front", FrontWindow{9, "nautilus", "org.gnome.Nautilus"}, false},
        {"this program in front", FrontWindow{77, "tarveldrive", "tarveldrive"}, false},
        {"a player in front", FrontWindow{500, "mpv", "mpv"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        front = c.front;
        tick();
        EXPECT_EQ(stepId(), c.done ? "done" : "open");
        EXPECT_EQ(guide->opened.get(), c.done);
    }
    EXPECT_EQ(line(), "opened from your cloud, 0 bytes on this computer.");
}

TEST_F(SampleTrackingTest, AThumbnailersOrIndexersReadingIsNoOpening) {
    guide->start("basics");
    const Upload u = drop("u", "docs", 100);
    inFlight({u});
    tick();
    land(u);
    inFlight({});
    tick();
    guide->goToStep("open");
    front = FrontWindow{500, "mpv", "mpv"};
    // As the drive records readers: the program's name cut to 15 bytes.
    struct Case {
        std::optional<std::string> reader;
        bool done;
    } cases[] = {
        {"tumblerd", false},        {"totem-video-thu", false}, {"ffmpegthumbnail", false},
        {"gdk-pixbuf-thum", false}, {"tracker-extract", false}, {"localsearch-ext", false},
        {"baloo_file_extr", false}, {"kioworker", false},       {"mpv", true},
        {std::nullopt, true},  // not known (an older drive): as before
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reader.value_or("(none)"));
        guide->goToStep("open");
        clock.advance(1s);
        store->markOpenedAll(std::vector<MetadataStore::OpenedMark>{{"file-u", c.reader}}, clock.wallNow());
        tick();
        EXPECT_EQ(stepId(), c.done ? "done" : "open");
        EXPECT_EQ(guide->opened.get(), c.done);
        guide->opened.set(false);
    }
}

TEST_F(SampleTrackingTest, AStartSwitchesEveryTrailOffAndClosingStopsWatching) {
    const CloudID dropbox = CloudID::dropbox;
    fs::create_directories(paths.scratchDir(dropbox));
    GuideTrail::watch(true, paths.scratchDir(dropbox));
    guide->start("basics");
    EXPECT_FALSE(fs::exists(paths.scratchDir(dropbox) / GuideTrail::watchName));
    inFlight({drop("u", "root", 100)});
    tick();
    land(drop("u", "root", 100));
    inFlight({});
    tick();
    clock.advance(3500ms);
    ASSERT_EQ(stepId(), "finder");
    front = FrontWindow{1, "nautilus", "org.gnome.Nautilus"};
    tick();
    ASSERT_EQ(stepId(), "sidebar");
    ASSERT_TRUE(fs::exists(scratch() / GuideTrail::watchName));
    guide->close("closed");
    EXPECT_FALSE(fs::exists(scratch() / GuideTrail::watchName));
}

TEST(SampleTracking, UploadFraction) {
    auto u = [](int64_t size, int64_t offset) {
        Upload x;
        x.size = size;
        x.offset = offset;
        return x;
    };
    struct Case {
        std::vector<Upload> uploads;
        double fraction;
    } cases[] = {
        {{}, 0}, {{u(0, 0), u(0, 5)}, 0}, {{u(100, 50)}, 0.5}, {{u(100, 100), u(300, 0)}, 0.25}, {{u(10, 40)}, 1},
        {{u(INT64_MAX, INT64_MAX), u(INT64_MAX, 0)}, 0.5},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(uploadFraction(c.uploads), c.fraction);
}

TEST(SampleTracking, ShownFolderPath) {
    struct Case {
        const char* mount;
        const char* folder;
        const char* shown;
    } cases[] = {
        {"/home/a/Tarvel Drive", "/home/a/Tarvel Drive/Google Drive/Docs", "Google Drive › Docs"},
        {"/home/a/Tarvel Drive/", "/home/a/Tarvel Drive/./Google Drive", "Google Drive"},
        {"/home/a/Tarvel Drive", "/home/a", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(shownFolderPath(c.mount, c.folder), c.shown) << c.folder;
}

}  // namespace
