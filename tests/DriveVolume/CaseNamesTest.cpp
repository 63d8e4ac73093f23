// Names that differ only in letter case, per kind of cloud: Dropbox folds case, so a
// case variant of a sibling's name is refused (EEXIST) on creation and rename; SFTP
// servers and Google Drive keep case, so there it is another item, made, looked up,
// listed and claimed on its own. Canonically equal names are one name everywhere.
#include "OpsFixture.h"

#include <gtest/gtest.h>

#include <future>

namespace tarvel::testing {
namespace {

using Kind = DriveVolume::DriveKind;

// Supplies the last part of each test's name. GoogleTest accepts only letters, digits and
// underscores there, so the names are spelled without spaces. The return after the switch is
// reached only by a value outside the three cases.
std::string kindName(const ::testing::TestParamInfo<Kind>& info) {
    switch (info.param) {
        case Kind::googleDrive: return "GoogleDrive";
        case Kind::dropbox: return "Dropbox";
        case Kind::sftp: return "SFTP";
    }
    return "unknown";
}

class CaseNames : public OpsFixture, public ::testing::WithParamInterface<Kind> {
protected:
    // Runs before each test body, so the kind is in place when the test opens the volume. Dropbox
    // and SFTP get pathAddr, Dropbox alone gets forReal.
    void SetUp() override {
        OpsFixture::SetUp();
        kind = GetParam();
        ops->pathAddr = kind != Kind::googleDrive;
        ops->forReal = kind == Kind::dropbox;
    }
    bool folds() const { return GetParam() == Kind::dropbox; }
    // Keyed by the exact name, so two case variants in one folder give two entries.
    std::map<std::string, std::string> listing(uint64_t folder) {
        std::map<std::string, std::string> out;  // shown name -> key
        for (const auto& n : volume->list(folder)) out[n.name] = keyOf(n.id);
        return out;
    }
};

TEST_P(CaseNames, CreationAndRenameRefuseACaseVariantOnlyWhereTheCloudFoldsCase) {
    cloud("f1", "report", "Report.txt");
    // Here the accented letter is one code point, U+00E9. A case below spells it as a plain e
    // followed by the combining accent U+0301, which is canonically the same name and is refused
    // on all three clouds.
    cloud("f2", "menu", "Caf\xC3\xA9.txt");
    cloud("f3", "notes", "notes.txt");
    cloud("f4", "todo", "todo.txt");
    cloudFile("d1", "Docs", "root", true);
    openOps();
    volume->list(DriveVolume::rootID);
    volume->createFile("Draft.txt", DriveVolume::rootID);
    struct Case {
        const char* what;
        std::function<void()> call;
        int folding;  // errno on a cloud that folds case (0: allowed)
        int keeping;  // and on one that keeps it
    };
    const uint64_t root = DriveVolume::rootID;
    // The cases run in order on one volume and build on each other. Where case is kept,
    // report.txt, DOCS, draft.TXT and NOTES.txt really get made, and f3 really becomes REPORT.TXT
    // beside two other spellings of that name.
    const Case cases[] = {
        {"a file beside a cloud file's case variant", [&] { volume->createFile("report.txt", root); }, EEXIST, 0},
        {"a folder beside a cloud folder's case variant", [&] { volume->createFolder("DOCS", root); }, EEXIST, 0},
        {"a file beside a new file's case variant", [&] { volume->createFile("draft.TXT", root); }, EEXIST, 0},
        {"a link beside a case variant", [&] { volume->createLink("NOTES.txt", "x", root); }, EEXIST, 0},
        {"the exact name of a cloud file", [&] { volume->createFile("Report.txt", root); }, EEXIST, EEXIST},
        {"the exact name of a new file", [&] { volume->createFile("Draft.txt", root); }, EEXIST, EEXIST},
        {"a canonically equal name", [&] { volume->createFile("Cafe\xCC\x81.txt", root); }, EEXIST, EEXIST},
        {"a rename onto a sibling's case variant",
         [&] { volume->rename(idOf("f3"), "REPORT.TXT", root, std::nullopt, false); }, EEXIST, 0},
        {"a change of an item's own letter case",
         [&] { volume->rename(idOf("f4"), "TODO.txt", root, std::nullopt, false); }, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(errnoOf(c.call), folds() ? c.folding : c.keeping) << c.what;

    // What each name leads to afterwards: lookups are exact on every cloud.
    EXPECT_EQ(keyOf(volume->lookup("Report.txt", root).id), "f1");
    // Where case folds, the rename of f3 was refused and it still answers to notes.txt. Elsewhere
    // it moved to REPORT.TXT, and the link NOTES.txt doesn't match this spelling.
    EXPECT_EQ(errnoOf([&] { volume->lookup("notes.txt", root); }), folds() ? 0 : ENOENT);
    EXPECT_EQ(keyOf(volume->lookup("TODO.txt", root).id), "f4");
    const std::map<std::string, std::string> shown = listing(root);
    if (folds()) {
        EXPECT_EQ(errnoOf([&] { volume->lookup("report.txt", root); }), ENOENT);
        EXPECT_EQ(shown.size(), 6u);  // the five cloud items and the new file
    } else {
        // Three spellings now lead to three items: Report.txt to f1, report.txt to the new file
        // and REPORT.TXT to the renamed f3.
        EXPECT_NE(keyOf(volume->lookup("report.txt", root).id), "f1");
        EXPECT_EQ(keyOf(volume->lookup("REPORT.TXT", root).id), "f3");
        for (const char* name : {"Report.txt", "report.txt", "REPORT.TXT", "Docs", "DOCS", "Draft.txt", "draft.TXT",
                                 "NOTES.txt", "TODO.txt"})
            EXPECT_EQ(shown.count(name), 1u) << name << " is shown as it is";
    }
}

TEST_P(CaseNames, CreatesOfTwoCaseVariantsWaitForEachOtherOnlyWhereTheCloudFoldsCase) {
    openOps();
    volume->list(DriveVolume::rootID);
    ops->pathAddr = false;  // folders go straight to the cloud, where they can be held
    ops->holdCreates();
    auto first = std::async(std::launch::async, [&] { return errnoOf([&] { volume->createFolder("Inc", 2); }); });
    // The first create must be held inside the cloud call before the second starts; otherwise the
    // two could run one after the other and never meet.
    ASSERT_TRUE(ops->waitCreates(1));
    auto second = std::async(std::launch::async, [&] { return errnoOf([&] { volume->createFolder("INC", 2); }); });
    if (folds()) {
        ASSERT_TRUE(claimWaiters(1)) << "the second create waits for the first one's claim";
    } else {
        ASSERT_TRUE(ops->waitCreates(2)) << "the second create went on to the cloud";
    }
    ops->openCreates();
    EXPECT_EQ(first.get(), 0);
    EXPECT_EQ(second.get(), folds() ? EEXIST : 0);
    // The refused create never reached the cloud: it waited, found the name taken and ended with
    // EEXIST after a single cloud call.
    EXPECT_EQ(ops->count("createFolder"), folds() ? 1 : 2);
}

TEST_P(CaseNames, NewFilesOfCaseVariantNamesAreTwoCopies) {
    openOps();
    volume->list(DriveVolume::rootID);
    // Both new names exist only as local copies, so this checks that the scratch files are kept
    // apart, not just the cloud items.
    const uint64_t upper = volume->createFile("xt_CONNMARK.h", DriveVolume::rootID).id;
    const int second = errnoOf([&] { volume->createFile("xt_connmark.h", DriveVolume::rootID); });
    if (folds()) {
        EXPECT_EQ(second, EEXIST);
        return;
    }
    ASSERT_EQ(second, 0);
    const uint64_t lower = volume->lookup("xt_connmark.h", DriveVolume::rootID).id;
    EXPECT_NE(upper, lower);
    // The two texts differ in length as well as in bytes, so a shared file would show in either
    // read.
    volume->write(upper, std::span<const char>("UPPER", 5), 0);
    volume->write(lower, std::span<const char>("lower!", 6), 0);
    EXPECT_EQ(readAll(upper), "UPPER");
    EXPECT_EQ(readAll(lower), "lower!");
    EXPECT_EQ(volume->lookup("xt_CONNMARK.h", DriveVolume::rootID).id, upper);
    auto l = volume->lock();
    // The index by name must find one key under each spelling; two keys under one name would mean
    // that the variants were filed together.
    const ScratchMap& copies = volume->scratch(l);
    for (const char* name : {"xt_CONNMARK.h", "xt_connmark.h"}) {
        const ScratchMap::Keys* keys = copies.byName("root", name);
        ASSERT_NE(keys, nullptr) << name;
        EXPECT_EQ(keys->size(), 1u) << name;
    }
}

// Each test above runs once per kind, and folds() picks the expected result.
INSTANTIATE_TEST_SUITE_P(Kinds, CaseNames, ::testing::Values(Kind::dropbox, Kind::googleDrive, Kind::sftp), kindName);

}  // namespace
}  // namespace tarvel::testing
