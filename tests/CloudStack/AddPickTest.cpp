/*
 * Pins the rules for adding a picked cloud file: how names are compared, which names stay
 * internal, which picks are refused and for what reason, and whether a path lies inside a root.
 * These are plain functions tested with literal values. The last test reads a real metadata store
 * in a temporary home, because the names taken in a folder depend on rows and on deletes still
 * queued.
 */
#include "CloudStack/AddPick.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

TEST(AddPickTest, Keys) {
    EXPECT_EQ(AddPick::key("Report.PDF"), AddPick::key("report.pdf"));
    // The same letter as one code point and as e plus a combining accent: without normalization
    // these would count as two names.
    EXPECT_EQ(AddPick::key("caf\xC3\xA9"), AddPick::key("cafe\xCC\x81"));
    EXPECT_EQ(AddPick::key("Stra\xC3\x9F" "e"), AddPick::key("STRASSE"));  // full folding, no locale
    EXPECT_NE(AddPick::key("a.txt"), AddPick::key("b.txt"));
    // U+2215 looks like a slash and compares equal to one. The literal is split because b would be
    // read as another hex digit of the escape.
    EXPECT_EQ(AddPick::key("a/b"), AddPick::key("a\xE2\x88\x95" "b"));  // the shown name counts
}

TEST(AddPickTest, InternalNames) {
    for (const char* name : {"._x", ".td-meta", ".td-", ".fseventsd", ".DS_Store", ".Spotlight-V100", ".Trashes",
                             ".TemporaryItems"})
        EXPECT_TRUE(AddPick::isInternal(name)) << name;
    // Near misses: the match is case-sensitive, "._" counts at the start alone, and ".td" lacks
    // the hyphen of the prefix ".td-".
    for (const char* name : {".ds_store", "x._y", ".td", "td-x", ".Trash", "report.txt"})
        EXPECT_FALSE(AddPick::isInternal(name)) << name;
}

// Starts from a file that is accepted as it stands, so a refusal comes from what the case changes.
DriveFile picked(std::function<void(DriveFile&)> change) {
    DriveFile f;
    f.id = "id";
    f.name = "report.pdf";
    f.mimeType = "application/pdf";
    f.parents = std::vector<std::string>{"p"};
    change(f);
    return f;
}

// Some cases break two rules at once to fix which reason wins: folder before trashed, Google
// document before trashed, trashed before shared.
TEST(AddPickTest, GoogleRefusalsInOrder) {
    const std::vector<std::pair<DriveFile, std::optional<std::string>>> cases = {
        {picked([](DriveFile&) {}), std::nullopt},
        {picked([](DriveFile& f) { f.ownedByMe = true; }), std::nullopt},
        {picked([](DriveFile& f) {
             f.mimeType = DriveFile::folderMimeType;
             f.trashed = true;
         }),
         AddPick::kIsFolder},
        {picked([](DriveFile& f) { f.appProperties = std::map<std::string, std::string>{{"tdMeta", "1"}}; }),
         AddPick::kInternal},
        {picked([](DriveFile& f) { f.name = "._report.pdf"; }), AddPick::kInternal},
        {picked([](DriveFile& f) {
             f.mimeType = "application/vnd.google-apps.document";
             f.trashed = true;
         }),
         AddPick::kGoogleDoc},
        {picked([](DriveFile& f) {
             f.trashed = true;
             f.ownedByMe = false;
         }),
         AddPick::kTrashed},
        {picked([](DriveFile& f) { f.ownedByMe = false; }), AddPick::kShared},
        {picked([](DriveFile& f) { f.parents = std::vector<std::string>{}; }), AddPick::kShared},
        {picked([](DriveFile& f) { f.parents = std::nullopt; }), AddPick::kShared},
    };
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(AddPick::refusal(cases[i].first), cases[i].second) << i;
}

TEST(AddPickTest, DropboxRefusals) {
    // Both a folder and an internal name: the folder reason comes first here too.
    EXPECT_EQ(AddPick::refusal(DropboxAdd::Entry{"id:1", ".td-meta", "/x/.td-meta", true}), AddPick::kIsFolder);
    EXPECT_EQ(AddPick::refusal(DropboxAdd::Entry{"id:1", ".DS_Store", "/.DS_Store", false}), AddPick::kInternal);
    EXPECT_EQ(AddPick::refusal(DropboxAdd::Entry{"id:1", "a.txt", "/a.txt", false}), std::nullopt);
}

TEST(AddPickTest, Inside) {
    // The root is inside itself, but "/workshop" is not inside "/work", so a bare prefix test
    // would fail. With a trailing slash the root needs something below it. Case is ignored beyond
    // ASCII as well.
    const std::vector<std::tuple<const char*, const char*, bool>> cases = {
        {"/Work/Report", "/work", true}, {"/workshop", "/work", false}, {"/work", "/WORK", true},
        {"/work", "/work/", false},      {"/work/a", "/work/", true},   {"/\xC3\x89t\xC3\xA9/x", "/\xC3\xA9t\xC3\xA9", true},
    };
    for (const auto& [path, root, inside] : cases) EXPECT_EQ(AddPick::isInside(path, root), inside) << path << " " << root;
}

class AddPickTakenTest : public testing::TempHome {};

TEST_F(AddPickTakenTest, NamesTakenInAFolder) {
    MetadataStore store(home() / "db.sqlite");
    auto item = [](const std::string& id, const std::string& name) {
        return Item(id, "f", name, std::nullopt, false, 1, std::nullopt, std::nullopt, 1, std::nullopt, false, false,
                    std::nullopt, std::nullopt);
    };
    Item trashed = item("t", "Gone.txt");
    Item shown = item("s", "cloud:name");
    // With a shown name set, that name is the one taken and "cloud:name" stays free.
    shown.shownAs = "Shown Name";
    store.upsert({item("a", "Report.PDF"), trashed, item("d", ".DS_Store"), item("x", "._a"), item("m", ".td-meta"),
                  shown, item("o", "other.txt")},
                 true);
    // Deleted here, the delete not landed yet.
    ASSERT_TRUE(store.queueDelete("t", false));
    // Seven rows leave three names: the three internal ones and the queued delete drop out.
    EXPECT_EQ(AddPick::taken("f", store),
              (std::set<std::string>{AddPick::key("report.pdf"), AddPick::key("shown name"), "other.txt"}));
    EXPECT_TRUE(AddPick::taken("empty", store).empty());
}

}  // namespace
}  // namespace tarvel
