#include "Tarveldrive/Model/Actions/ItemOpener.h"

#include "../App/ModelFixture.h"
#include "FakeActionPorts.h"

using namespace tarvel;
using namespace tarvel::app;
using namespace tarvel::app::testing;

namespace {

class ItemOpenerTest : public ModelTest {
protected:
    FakePrompts prompts;
    FakeDesktop desktop;
    std::unique_ptr<ItemOpener> opener;
    std::shared_ptr<MetadataStore> google;

    void ready() {
        google = connect(CloudID::google);
        google->upsert({Item("doc", "root", "Doc.txt", std::nullopt, false, 3, std::nullopt, std::nullopt, std::nullopt,
                             std::nullopt, false, false, std::nullopt, std::nullopt),
                        // A parent chain that never reaches the root: no path can be formed.
                        Item("loop-a", "loop-b", "A", std::nullopt, false, 3, std::nullopt, std::nullopt, std::nullopt,
                             std::nullopt, false, false, std::nullopt, std::nullopt),
                        Item("loop-b", "loop-a", "B", std::nullopt, true, 0, std::nullopt, std::nullopt, std::nullopt,
                             std::nullopt, false, false, std::nullopt, std::nullopt)},
                       true);
        build();
        opener = std::make_unique<ItemOpener>(*model, desktop, prompts);
    }
    std::filesystem::path folder() { return model->cloudFolder(*entry(CloudID::google)); }
};

TEST_F(ItemOpenerTest, WithTheDriveMountedEachRequestActsAtOnce) {
    ready();
    opener->openDrive();
    opener->openItem("doc", "Doc.txt");
    opener->revealItem("doc");
    // Not in the database: the cloud's folder itself.
    opener->openItem("unknown", "Unknown");
    EXPECT_EQ(desktop.opened, (std::vector<std::filesystem::path>{folder(), folder() / "Doc.txt", folder()}));
    EXPECT_EQ(desktop.revealed, std::vector<std::vector<std::filesystem::path>>{{folder() / "Doc.txt"}});
    EXPECT_TRUE(google->item("doc")->lastOpenedAt.has_value());
    EXPECT_EQ(mountCalls, 0);
}

TEST_F(ItemOpenerTest, AnUnmountedDriveIsMountedFirstOrTheUserIsToldWhy) {
    ready();
    mounted = false;
    mountAnswer = [this] { mounted = true; };
    opener->openItem("doc", "Doc.txt");
    EXPECT_TRUE(desktop.opened.empty());  // waits for the mount
    queue.drain();
    EXPECT_EQ(mountCalls, 1);
    EXPECT_EQ(desktop.opened, std::vector<std::filesystem::path>{folder() / "Doc.txt"});

    mounted = false;
    mountAnswer = [] { throw std::runtime_error("no fuse"); };
    opener->revealItem("doc");
    queue.drain();
    EXPECT_TRUE(desktop.revealed.empty());
    ASSERT_EQ(prompts.errors.size(), 1u);
    EXPECT_EQ(prompts.errors[0].first, "the drive isn't mounted");
    EXPECT_EQ(prompts.errors[0].second,
              "turn it on in settings \u203a general (if this computer asks, allow the tarvel drive file system).");
    EXPECT_EQ(prompts.settingsPanes, std::vector<std::string>{"general"});
}

TEST_F(ItemOpenerTest, WithNothingReadyToMountNoMountIsTried) {
    build();
    opener = std::make_unique<ItemOpener>(*model, desktop, prompts);
    mounted = false;
    opener->openDrive();
    queue.drain();
    EXPECT_EQ(mountCalls, 0);
    ASSERT_EQ(prompts.errors.size(), 1u);
    EXPECT_EQ(prompts.errors[0].first, "the drive isn't mounted");
}

TEST_F(ItemOpenerTest, AnItemWithoutAPathIsNeitherOpenedNorShown) {
    ready();
    opener->openItem("loop-a", "A");
    opener->revealItem("loop-a");
    EXPECT_TRUE(desktop.opened.empty());
    EXPECT_TRUE(desktop.revealed.empty());
    ASSERT_EQ(prompts.errors.size(), 2u);
    EXPECT_EQ(prompts.errors[0].first, "couldn't open A");
    EXPECT_EQ(prompts.errors[1].first, "couldn't find that file in your file manager");
    // Opened counts even when the file cannot be located.
    EXPECT_TRUE(google->item("loop-a")->lastOpenedAt.has_value());
}

}  // namespace
