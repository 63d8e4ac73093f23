/*
 * Checks the note placed in a cloud's root folder: its exact text per provider, when it is
 * uploaded, and what the uploaded file carries. The text is compared with golden files. The upload
 * tests run against an in-memory drive and a store whose account row names the root, and they
 * count upload calls to tell a written note from a skipped one.
 */
#include "CloudStack/Readme.h"
#include "fakes/MemoryDrive.h"
#include "support/TempHome.h"
#include "support/BuildPaths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tarvel {
namespace {

// Read as binary so that line endings are compared as they are. A file that cannot be opened gives
// an empty string, which the caller has to check.
std::string golden(const std::string& name) {
    std::ifstream in(std::filesystem::path(TD_CLOUDSTACK_GOLDEN) / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ReadmeTest, TheTextOfEachProvider) {
    const std::vector<std::tuple<CloudProvider, std::string, std::string>> cases = {
        {CloudProvider::google, "Google Drive", "readme-google.txt"},
        {CloudProvider::dropbox, "Dropbox (work)", "readme-dropbox.txt"},
        {CloudProvider::sftp, "nas.local", "readme-sftp.txt"},
    };
    for (const auto& [provider, folder, file] : cases) {
        SCOPED_TRACE(file);
        const std::string expected = golden(file);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(Readme::text(provider, folder), expected);
    }
}

// The members are public because the seeding functions in the case table reach them through a
// plain reference to this class, which protected access would not allow.
class ReadmeWriteTest : public testing::TempHome {
public:
    void SetUp() override {
        TempHome::SetUp();
        store = std::make_unique<MetadataStore>(home() / "db.sqlite");
        drive = std::make_unique<testing::MemoryDrive>();
    }
    // The drive stays until the next set-up replaces it.
    void TearDown() override {
        store.reset();
        TempHome::TearDown();
    }
    void putAccount() {
        store->setAccount(Account("me@example.com", "root", "trash", std::nullopt, std::nullopt, false, std::nullopt, false));
    }
    void putFile(const std::string& id, const std::string& name, const std::string& parent = "root",
                      std::optional<std::string> readmeMark = std::nullopt) {
        drive->put(id, "x", parent, name);
        // The mark is a property added to the record after the file is put; without one the record
        // is left as it is.
        if (readmeMark)
            drive->setRecord(id, [&](DriveFile& f) {
                f.appProperties = std::map<std::string, std::string>{{"tdReadme", *readmeMark}};
            });
    }
    std::unique_ptr<testing::MemoryDrive> drive;
    std::unique_ptr<MetadataStore> store;
};

TEST_F(ReadmeWriteTest, WhatCountsAsTheNote) {
    struct Case {
        const char* name;
        std::function<void(ReadmeWriteTest&)> seed;
        bool uploads;
    };
    // A note counts as present when a file directly in the root has the exact name or the mark
    // "1". Another mark value, another case or another folder does not count, and the note is
    // uploaded.
    const std::vector<Case> cases = {
        {"an empty root", nullptr, true},
        {"the user's own file of that name", [](ReadmeWriteTest& t) { t.putFile("f", "Tarvel Drive README.txt"); }, false},
        {"a renamed note keeping its mark", [](ReadmeWriteTest& t) { t.putFile("f", "notes.txt", "root", "1"); }, false},
        {"a mark of another value", [](ReadmeWriteTest& t) { t.putFile("f", "notes.txt", "root", "0"); }, true},
        {"a name differing in case", [](ReadmeWriteTest& t) { t.putFile("f", "tarvel drive readme.txt"); }, true},
        {"the note moved into a folder",
         [](ReadmeWriteTest& t) { t.putFile("f", "Tarvel Drive README.txt", "sub", "1"); }, true},
        {"the note on the second listing page",
         [](ReadmeWriteTest& t) {
             // One entry per page puts the note on page two, so a search that stops after the
             // first page would upload a duplicate.
             t.drive->setPageSize(1);
             t.putFile("a", "a.txt");
             t.putFile("f", "Tarvel Drive README.txt");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each case an empty drive, store and call count. The framework has already run one
        // set-up and will run the last tear-down, so this order keeps them paired.
        TearDown();
        SetUp();
        putAccount();
        if (c.seed) c.seed(*this);
        Readme::writeIfMissing(*drive, *store, CloudProvider::dropbox, "Dropbox");
        EXPECT_EQ(drive->count("upload"), c.uploads ? 1 : 0);
    }
}

TEST_F(ReadmeWriteTest, TheUploadedNote) {
    putAccount();
    Readme::writeIfMissing(*drive, *store, CloudProvider::google, "Google Drive");
    std::optional<DriveFile> note;
    for (const DriveFile& f : drive->listAll("root"))
        if (f.name == Readme::name) note = f;
    ASSERT_TRUE(note);
    EXPECT_EQ(note->mimeType, "text/plain");
    EXPECT_EQ(note->parents, std::vector<std::string>{"root"});
    // The mark is what lets a later run recognise the note after the user renames it.
    EXPECT_EQ(note->appProperties, (std::map<std::string, std::string>{{"tdReadme", "1"}}));
    EXPECT_EQ(drive->content(note->id), Readme::text(CloudProvider::google, "Google Drive"));
}

TEST_F(ReadmeWriteTest, NoAccountRowAsksNothingAndAFailedListingUploadsNothing) {
    // Without an account row there is no root to look in, so the drive is not called at all.
    Readme::writeIfMissing(*drive, *store, CloudProvider::google, "x");
    EXPECT_TRUE(drive->calls().empty());
    putAccount();
    // A failed listing cannot tell whether the note exists, so the error goes to the caller and
    // nothing is uploaded.
    drive->failNext("list", std::make_exception_ptr(std::runtime_error("offline")));
    EXPECT_THROW(Readme::writeIfMissing(*drive, *store, CloudProvider::google, "x"), std::runtime_error);
    EXPECT_EQ(drive->count("upload"), 0);
}

}  // namespace
}  // namespace tarvel
