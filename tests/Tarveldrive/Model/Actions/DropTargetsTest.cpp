#include "Tarveldrive/Model/Actions/DropTargets.h"

#include "../App/ModelFixture.h"

using namespace tarvel;
using namespace tarvel::app;
using namespace tarvel::app::testing;

namespace {

Item node(const std::string& id, const std::string& name, bool folder = true,
          std::optional<SystemTime> trashed = std::nullopt) {
    return Item(id, "root", name, std::nullopt, folder, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                false, false, std::nullopt, trashed);
}

SystemTime at(int seconds) { return SystemTime(std::chrono::seconds(1'700'000'000 + seconds)); }

std::vector<std::string> ids(const std::vector<RecentFolder>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
}

TEST_F(ModelTest, TheFourNewestRecentFoldersOfAllCloudsComeFirst) {
    auto g = connect(CloudID::google);
    auto d = connect(CloudID::dropbox);
    g->upsert({node("g1", "G1"), node("g2", "G2"), node("g3", "G3"), node("g-root", "Filler")}, true);
    d->upsert({node("d1", "D1"), node("d2", "D2"), node("d3", "D3")}, true);
    g->touchRecentFolder("g1", "G1", at(1));
    g->touchRecentFolder("g2", "G2", at(5));
    g->touchRecentFolder("g3", "G3", at(3));
    d->touchRecentFolder("d1", "D1", at(6));
    d->touchRecentFolder("d2", "D2", at(2));
    d->touchRecentFolder("d3", "D3", at(4));
    build();
    std::vector<RecentFolder> rows = DropTargets::folderRows(*model);
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"d1", "g2", "d3", "g3"}));
    EXPECT_EQ(rows[0].usedAt, at(6));
}

TEST_F(ModelTest, GoneAndTrashedFoldersMakeRoomForRootFoldersOfTheDefaultCloud) {
    auto g = connect(CloudID::google);
    g->upsert({node("r1", "Recent"), node("r2", "Trashed", true, at(0)), node("b", "Beta"), node("a", "Alpha"),
               node("dot", ".hidden"), node("file", "AFile.txt", false), node("t", "Tossed", true, at(0)),
               node("c", "Gamma")},
              true);
    g->queueDelete("r2", false);  // moved to the trash here, not yet deleted in the cloud
    g->queueDelete("t", false);
    g->touchRecentFolder("r1", "Recent", at(3));
    g->touchRecentFolder("r2", "Trashed", at(2));
    g->touchRecentFolder("deleted", "Deleted", at(1));
    g->touchRecentFolder("a", "Alpha", at(0));
    build();
    std::vector<RecentFolder> rows = DropTargets::folderRows(*model);
    // Recent rows by date, then root folders by name, none twice, no files, no dot names.
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"r1", "a", "b", "c"}));
    EXPECT_EQ(rows[2].name, "Beta");
    EXPECT_EQ(rows[2].usedAt, SystemTime{});
}

TEST_F(ModelTest, WithoutAConnectedCloudTheListIsEmpty) {
    build();
    EXPECT_TRUE(DropTargets::folderRows(*model).empty());
}

}  // namespace
