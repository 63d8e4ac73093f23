/*
 * Checks the texts and state shown while files are dragged to a drop, and which entries of a
 * dropped URI list become local paths. Clouds are built by a small helper and handed to the state,
 * whose observable values are then read back. The URI test works on real files in a temporary
 * directory.
 */
#include "Tarveldrive/Model/StatusItem/DropState.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace tarvel;
using namespace tarvel::app;

namespace {
// The last two constructor arguments are null, so these clouds serve only code that reads the id
// and the name.
std::shared_ptr<Cloud> cloud(CloudID id, std::string name) {
    return std::make_shared<Cloud>(std::move(id), std::move(name), nullptr, nullptr);
}
}  // namespace

TEST(DropStateTest, Subtitles) {
    struct Case {
        int64_t count;
        std::optional<std::string> target;
        std::string text;
    };
    const Case cases[] = {
        {0, std::nullopt, ""},
        {1, std::nullopt, "1 item"},
        {3, "work drive", "3 items \u00B7 to work drive"},
        {0, "work drive", "to work drive"},
    };
    for (const Case& c : cases) EXPECT_EQ(dropSubtitle(c.count, c.target), c.text);
    EXPECT_EQ(dropCloudRowTitle("home server"), "or to home server");
}

TEST(DropStateTest, FillNamesTheTargetOnlyWithSeveralCloudsAndListsTheOthers) {
    auto google = cloud(CloudID::google, "google drive");
    auto server = cloud(CloudID{CloudProvider::sftp, "0000000a"}, "home server");
    DropState state;
    // With one cloud the target stays unset although google is passed as the chosen one; the
    // second call below adds server, and the name appears.
    state.fill(0, false, {}, {google}, google);
    EXPECT_EQ(state.target.get(), std::nullopt);
    EXPECT_TRUE(state.others->empty());
    state.fill(3, true, {RecentFolder{"f1", "photos", {}}}, {google, server}, google);
    EXPECT_EQ(state.target.get(), std::optional<std::string>("google drive"));
    ASSERT_EQ(state.others->size(), 1u);
    // Compares shared pointers, so the very same cloud object must be listed, not an equal copy.
    EXPECT_EQ(state.others->front(), server);
    EXPECT_EQ(state.count.get(), 3);
    EXPECT_TRUE(state.iconTargeted.get());
    EXPECT_EQ(state.folders->size(), 1u);
}

TEST(DropStateTest, FolderDetails) {
    auto google = cloud(CloudID::google, "google drive");
    auto dropbox = cloud(CloudID::dropbox, "dropbox");
    // Same provider as google but with an id of its own, so the detail has to fall back to the
    // cloud's name, "work drive", to tell the two apart.
    auto extra = cloud(CloudID{CloudProvider::google, "0000000b"}, "work drive");
    auto server = cloud(CloudID{CloudProvider::sftp, ""}, "home server");
    EXPECT_EQ(dropFolderDetail(false, server), std::nullopt);
    EXPECT_EQ(dropFolderDetail(true, google), std::optional<std::string>("google"));
    EXPECT_EQ(dropFolderDetail(true, dropbox), std::optional<std::string>("dropbox"));
    EXPECT_EQ(dropFolderDetail(true, extra), std::optional<std::string>("work drive"));
    EXPECT_EQ(dropFolderDetail(true, server), std::optional<std::string>("home server"));
}

TEST(DropStateTest, OnlyLocalFilesOfAUriListAreKept) {
    tarvel::testing::TempDir dir;
    // Canonical, so the expected paths still match if the temporary directory is itself reached
    // through a symlink.
    const auto base = std::filesystem::canonical(dir.path());
    std::ofstream(base / "a b.txt") << "a";
    std::ofstream(base / "theirs.txt") << "a file of the same name here must not be taken";
    std::filesystem::create_directories(base / "sub");
    const std::string root = "file://" + base.string();
    // The sub/../ entry resolves to "a b.txt" again and must not appear twice. The entry with a
    // raw NUL needs its explicit length of 13, since a string built from the bare literal would
    // end at the NUL.
    const std::string list = "# a comment\r\n" + root + "/a%20b.txt\r\n" + "file://localhost" + base.string() +
                             "/sub\r\n" + "FILE://" + base.string() + "/sub/../a%20b.txt\r\n" +
                             "file://otherhost" + base.string() + "/theirs.txt\n" + "http://example.com/x\n" +
                             "sftp://server/home/x\n" + "file:relative/x\n" + root + "/bad%zz\n" + root +
                             "/nul%00byte\n" + root + std::string("/sub/raw\0nul\n", 13) + root + "/trailing%2\n" + root +
                             "/q.txt?x=1#frag\n";
    const auto files = localFilesFromUriList(list);
    // Results keep the order of the list. q.txt was never created, so a path need not exist to be
    // kept, and its query and fragment are cut off.
    EXPECT_EQ(files, (std::vector<std::filesystem::path>{base / "a b.txt", base / "sub", base / "q.txt"}));
    EXPECT_TRUE(localFilesFromUriList("").empty());
}
