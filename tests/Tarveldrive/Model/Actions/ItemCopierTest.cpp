#include "Tarveldrive/Model/Actions/ItemCopier.h"

#include "support/TempHome.h"
#include "FileText.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>

using namespace tarvel::app;
namespace fs = std::filesystem;

namespace {

class ItemCopierTest : public ::testing::Test {
protected:
    tarvel::testing::TempDir dir{"td-copier"};
    fs::path from = dir.path() / "from";
    fs::path to = dir.path() / "to";
    ItemCopier copier;

    ItemCopierTest() {
        fs::create_directories(from);
        fs::create_directories(to);
    }

    static void write(const fs::path& p, const std::string& text) { tarvel::app::testing::writeFile(p, text); }
    static std::string read(const fs::path& p) { return tarvel::app::testing::readFile(p); }
    static std::set<std::string> names(const fs::path& folder) {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
        return out;
    }
};

TEST_F(ItemCopierTest, ATakenNameMovesTheCopyToTheNextFreeNumberAndLeavesTheOthers) {
    write(from / "report.pdf", "new report");
    write(to / "report.pdf", "first");
    write(to / "report 2.pdf", "second");

    EXPECT_TRUE(copier.copyItem(from / "report.pdf", to).empty());
    EXPECT_EQ(read(to / "report 3.pdf"), "new report");
    EXPECT_EQ(read(to / "report.pdf"), "first");
    EXPECT_EQ(read(to / "report 2.pdf"), "second");
    EXPECT_EQ(ItemCopier::freeDestination("report.pdf", to), to / "report 4.pdf");
    EXPECT_EQ(ItemCopier::freeDestination("notes", to), to / "notes");
}

TEST_F(ItemCopierTest, AFolderWithATakenNameArrivesNumberedWithAllItsContent) {
    write(from / "photos" / "a.jpg", "aaa");
    write(from / "photos" / "2024" / "b.jpg", std::string(3 << 20, 'b'));  // several pump rounds
    write(from / "photos" / ".hidden", "kept");
    fs::create_directories(to / "photos");
    write(to / "photos" / "mine.txt", "theirs");

    EXPECT_TRUE(copier.copyItem(from / "photos", to).empty());
    EXPECT_EQ(names(to / "photos"), std::set<std::string>{"mine.txt"});
    EXPECT_EQ(read(to / "photos 2" / "a.jpg"), "aaa");
    EXPECT_EQ(read(to / "photos 2" / "2024" / "b.jpg"), std::string(3 << 20, 'b'));
    EXPECT_EQ(read(to / "photos 2" / ".hidden"), "kept");
}

TEST_F(ItemCopierTest, HousekeepingFilesAreLeftOutOnlyInsideFolders) {
    write(from / "docs" / ".DS_Store", "x");
    write(from / "docs" / "._a.txt", "x");
    fs::create_directories(from / "docs" / ".Trashes" / "501");
    write(from / "docs" / "a.txt", "a");
    write(from / ".DS_Store", "top");

    EXPECT_TRUE(copier.copyItems({from / "docs", from / ".DS_Store"}, to).empty());
    EXPECT_EQ(names(to / "docs"), std::set<std::string>{"a.txt"});
    EXPECT_EQ(read(to / ".DS_Store"), "top");
}

TEST_F(ItemCopierTest, LinksAreCopiedAsLinksSoALoopIsNeverFollowed) {
    fs::create_directories(from / "tree");
    fs::create_directory_symlink(".", from / "tree" / "loop");
    fs::create_symlink("../outside.txt", from / "tree" / "out");
    write(from / "outside.txt", "not copied through the link");

    EXPECT_TRUE(copier.copyItem(from / "tree", to).empty());
    ASSERT_TRUE(fs::is_symlink(to / "tree" / "loop"));
    EXPECT_EQ(fs::read_symlink(to / "tree" / "loop"), ".");
    ASSERT_TRUE(fs::is_symlink(to / "tree" / "out"));
    EXPECT_EQ(fs::read_symlink(to / "tree" / "out"), "../outside.txt");
    EXPECT_EQ(names(to / "tree"), (std::set<std::string>{"loop", "out"}));
}

TEST_F(ItemCopierTest, ANameAnotherWriterTakesAtTheLastMomentIsLeftAlone) {
    // Same size as the source: size alone never makes the other file "already copied".
    write(from / "a.txt", "ours");
    for (const std::string other : {"", "them"}) {
        SCOPED_TRACE(other.empty() ? "an empty new file" : "a file of the same size");
        fs::remove_all(to);
        fs::create_directories(to);
        ItemCopier racing;
        racing.beforeCreate = [&, done = false](const fs::path& destination) mutable {
            if (done) return;
            done = true;
            write(destination, other);
        };
        EXPECT_TRUE(racing.copyItem(from / "a.txt", to).empty());
        EXPECT_EQ(read(to / "a.txt"), other);
        EXPECT_EQ(read(to / "a 2.txt"), "ours");
    }
}

TEST_F(ItemCopierTest, AfterTheLastNumberTheItemFailsAndNothingThereIsTouched) {
    write(from / "a.txt", "ours");
    int taken = 0;
    copier.beforeCreate = [&](const fs::path& destination) {
        ++taken;
        write(destination, "theirs");
    };
    std::vector<CopyFailure> failures = copier.copyItem(from / "a.txt", to);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].name, "a.txt");
    EXPECT_EQ(failures[0].error, std::errc::file_exists);
    EXPECT_EQ(taken, ItemCopier::lastNumber);  // a.txt, a 2.txt ... a 100.txt
    EXPECT_EQ(read(to / "a 100.txt"), "theirs");
    EXPECT_FALSE(fs::exists(to / "a 101.txt"));
    for (const auto& e : fs::directory_iterator(to)) EXPECT_EQ(read(e.path()), "theirs") << e.path();
}

TEST_F(ItemCopierTest, FailuresInsideAFolderAreNamedByTheirPathAndTheRestArrives) {
    write(from / "photos" / "2024" / "a.jpg", "a");
    ASSERT_EQ(::mkfifo((from / "photos" / "2024" / "pipe").c_str(), 0600), 0);
    write(from / "photos" / "b.jpg", "b");

    std::vector<CopyFailure> failures = copier.copyItems({from / "photos", from / "missing.txt"}, to);
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].name, "photos/2024/pipe");
    EXPECT_EQ(failures[1].name, "missing.txt");
    EXPECT_EQ(failures[1].error, std::errc::no_such_file_or_directory);
    EXPECT_EQ(read(to / "photos" / "2024" / "a.jpg"), "a");
    EXPECT_EQ(read(to / "photos" / "b.jpg"), "b");
    EXPECT_FALSE(fs::exists(to / "missing.txt"));
}

TEST_F(ItemCopierTest, ADanglingLinkIsCopiedAsALink) {
    fs::create_symlink("nowhere", from / "sealed");
    EXPECT_TRUE(copier.copyItem(from / "sealed", to).empty());
    EXPECT_TRUE(fs::is_symlink(to / "sealed"));
}

}  // namespace
