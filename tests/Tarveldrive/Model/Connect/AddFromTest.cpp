#include "Tarveldrive/Model/Connect/AddFrom.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tarvel::app {
namespace {

using AddFrom::Alert;
using AddFrom::Target;

TEST(AddFrom, OfferingRule) {
    const CloudID google{CloudProvider::google, ""}, dropbox{CloudProvider::dropbox, ""};
    EXPECT_TRUE(AddFrom::offers(google, true, "client", ""));
    EXPECT_FALSE(AddFrom::offers(google, true, "", "key"));
    EXPECT_FALSE(AddFrom::offers(google, false, "client", "key"));
    EXPECT_FALSE(AddFrom::offers(CloudID{CloudProvider::google, "1a2b3c4d"}, true, "client", "key"));
    EXPECT_TRUE(AddFrom::offers(dropbox, true, "", "key"));
    EXPECT_FALSE(AddFrom::offers(dropbox, true, "client", ""));
    EXPECT_FALSE(AddFrom::offers(CloudID{CloudProvider::sftp, ""}, true, "client", "key"));
}

TEST(AddFrom, FindingTheCloudOfAFolder) {
    const std::vector<AddFrom::CloudEntry> clouds = {
        {"Google Drive", false, false},  // not connected: never the owner
        {"Google Drive", true, true},
        {"Dropbox", true, true},
        {"home server", true, false},
    };
    const std::string outside = "pick a folder inside tarvel drive, then try again.";
    struct Case {
        std::string folder;
        std::variant<size_t, Alert> expected;
    } cases[] = {
        {"/mnt/td/Google Drive/docs", size_t{1}},
        {"/mnt/td/Dropbox/", size_t{2}},
        {"/mnt/td/./Dropbox/a/../b", size_t{2}},
        {"/mnt/td", Alert{"“td” isn't in tarvel drive", outside}},
        {"/mnt/td/google drive/docs", Alert{"“docs” isn't in tarvel drive", outside}},  // case differs
        {"/mnt/tdx/Dropbox", Alert{"“Dropbox” isn't in tarvel drive", outside}},
        {"/home/me/Dropbox", Alert{"“Dropbox” isn't in tarvel drive", outside}},
        {"/mnt/td/home server/x",
         Alert{"nothing to add from for home server", "“add from…” works with google drive and dropbox."}},
    };
    for (const Case& c : cases) EXPECT_EQ(AddFrom::findCloud("/mnt/td", c.folder, clouds), c.expected) << c.folder;
}

TEST(AddFrom, AccountChecks) {
    EXPECT_EQ(AddFrom::accountCheck("dropbox", false, false),
              (Alert{"connect dropbox first", "connect it in settings › general, then try again."}));
    EXPECT_EQ(AddFrom::accountCheck("google drive", true, true),
              (Alert{"sign in to google drive again first", "it's signed out. reconnect it in settings › general."}));
    EXPECT_EQ(AddFrom::accountCheck("dropbox", true, false), std::nullopt);
}

TEST(AddFrom, TargetFolder) {
    auto item = [](std::string id, bool folder) {
        Item i;
        i.driveId = std::move(id);
        i.isFolder = folder;
        return i;
    };
    std::vector<std::vector<std::string>> asked;
    AddFrom::ItemLookup lookup = [&](const std::vector<std::string>& parts) -> std::optional<Item> {
        asked.push_back(parts);
        if (parts == std::vector<std::string>{"docs", "reports"}) return item("F2", true);
        if (parts == std::vector<std::string>{"notes.txt"}) return item("T1", false);
        if (parts == std::vector<std::string>{"broken"}) throw std::runtime_error("db");
        return std::nullopt;
    };
    const std::string notYet = "try again once it has uploaded.";
    struct Case {
        std::optional<std::string> folder;
        std::variant<Target, Alert> expected;
    } cases[] = {
        {std::nullopt, Target{"root", std::nullopt, "Dropbox"}},
        {"/mnt/td/Dropbox", Target{"root", std::nullopt, "Dropbox"}},
        {"/mnt/td/Dropbox/docs/reports/", Target{"F2", "F2", "Dropbox \u203A docs \u203A reports"}},
        {"/mnt/td/Dropbox/notes.txt", Alert{"“notes.txt” isn't a folder in your Dropbox yet", notYet}},
        {"/mnt/td/Dropbox/new", Alert{"“new” isn't a folder in your Dropbox yet", notYet}},
        {"/mnt/td/Dropbox/broken", Alert{"“broken” isn't a folder in your Dropbox yet", notYet}},
        {"/mnt/td/dropbox/docs", Alert{"“docs” isn't in your Dropbox", std::nullopt}},
        {"/mnt/td", Alert{"“td” isn't in your Dropbox", std::nullopt}},
    };
    for (const Case& c : cases) {
        std::optional<std::filesystem::path> folder;
        if (c.folder) folder = *c.folder;
        EXPECT_EQ(AddFrom::target("/mnt/td/Dropbox", folder, "Dropbox", "root", lookup), c.expected)
            << c.folder.value_or("none");
    }
    EXPECT_EQ(asked.front(), (std::vector<std::string>{"docs", "reports"}));
}

TEST(AddFrom, NotesAndNotice) {
    EXPECT_TRUE(AddFrom::runNotes(CloudProvider::google, true, false).empty());
    auto both = AddFrom::runNotes(CloudProvider::dropbox, true, true);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0],
              "dropbox will ask you to approve tarvel drive (extended). it's used only to move the files you pick.");
    EXPECT_EQ(both[1],
              "this dropbox is encrypted, but files added this way stay unencrypted: dropbox can read them. to encrypt "
              "one, copy it into tarvel drive from this computer instead.");

    EXPECT_EQ(AddFrom::noticeHiddenKey("google drive"), "addFromNoticeHidden.google drive");
    EXPECT_EQ(AddFrom::notice("dropbox", "Dropbox › a", {}, true), std::nullopt);
    auto shown = AddFrom::notice("dropbox", "Dropbox › a", {"n1", "n2"}, true);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->message, "add files from dropbox");
    EXPECT_EQ(shown->informative,
              "pick files in your browser. tarvel drive will move them into “Dropbox › a”: they leave their current "
              "place in dropbox and show up here. nothing is copied or deleted, and you can move them back any time."
              "\n\nanyone who could see a file only through its old folder's sharing will lose access to it."
              "\n\nn1\n\nn2");
    EXPECT_TRUE(AddFrom::notice("dropbox", "x", {}, false));
}

TEST(AddFrom, SummaryTable) {
    std::vector<std::string> seven = {"n1", "n2", "n3", "n4", "n5", "n6", "n7"};
    std::vector<std::string> five(seven.begin(), seven.begin() + 5);
    std::vector<std::string> six(seven.begin(), seven.begin() + 6);
    struct Case {
        int64_t moved, already;
        std::vector<std::string> notes;
        AddFrom::Summary expected;
    } cases[] = {
        {3, 0, {}, {"3 files moved to reports", "they'll show in your file manager in a moment.", true}},
        {1, 0, {}, {"1 file moved to reports", "they'll show in your file manager in a moment.", true}},
        {1, 2, {}, {"1 file moved to reports", "2 files were there already.", true}},
        {0, 1, {}, {"already in reports", "1 file you picked is in this folder already.", true}},
        {0, 3, {}, {"already in reports", "3 files you picked are in this folder already.", true}},
        {0, 0, {"n1", "n2"}, {"nothing was added", "n1\nn2", false}},
        {0, 0, five, {"nothing was added", "n1\nn2\nn3\nn4\nn5", false}},
        {0, 0, six, {"nothing was added", "n1\nn2\nn3\nn4\nn5\nand 1 more", false}},
        {2, 1, seven, {"2 files moved to reports", "1 file was there already.\nn1\nn2\nn3\nn4\nn5\nand 2 more", false}},
        {0, 1, {"n1"}, {"already in reports", "1 file was there already.\nn1", false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AddFrom::summary(c.moved, c.already, c.notes, "reports"), c.expected)
            << c.moved << " " << c.already << " " << c.notes.size();
}

}  // namespace
}  // namespace tarvel::app
