/*
 * Checks how Drive records are read from JSON and written to it, how free space is worked out over
 * several accounts, and how upload states compare. Decoding tests build on a smallest valid file
 * record and add or replace fields. They pin down two kinds of bad input: text that is no valid
 * number or date leaves its field empty, while a wrong JSON kind or a missing required field
 * throws and loses the whole record.
 */
#include "Encryption/TDE1.h"
#include "CloudRecords/ChangePage.h"
#include "CloudRecords/DriveAbout.h"
#include "CloudRecords/DriveFile.h"
#include "CloudRecords/DriveMetadata.h"
#include "CloudRecords/FileList.h"
#include "CloudRecords/UploadStatus.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace tarvel {
namespace {

using nlohmann::json;

// The three fields here are the base of a valid record. update() overwrites existing keys, so
// extra can replace a field as well as add one.
json fileWith(json extra) {
    json j = {{"id", "f1"}, {"name", "a.txt"}, {"mimeType", "text/plain"}};
    j.update(extra);
    return j;
}

TEST(DriveFileTest, DecodesNumberTexts) {
    struct Case {
        json size;
        std::optional<int64_t> expected;
        bool sizeRefused = false;  // a whole number no file's length can be
    };
    // Each text is tried as a size and as a version. 9223372036854775808 is one above the 64-bit
    // maximum, so it is unreadable and gives nullopt, while -3 is readable but no possible size
    // and makes the record throw. The largest accepted size is TDE1::maxCiphertextSize, and one
    // more byte is refused.
    const Case cases[] = {
        {"0", 0},
        {"", std::nullopt},
        {"12a", std::nullopt},
        {"-3", -3, true},
        {"+7", 7},
        {"9223372036854775807", std::numeric_limits<int64_t>::max(), true},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min(), true},
        {std::to_string(TDE1::maxCiphertextSize), TDE1::maxCiphertextSize},
        {std::to_string(TDE1::maxCiphertextSize + 1), TDE1::maxCiphertextSize + 1, true},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size.dump());
        if (c.sizeRefused) EXPECT_THROW(DriveFile::fromJSON(fileWith({{"size", c.size}})), json::out_of_range);
        else EXPECT_EQ(DriveFile::fromJSON(fileWith({{"size", c.size}})).size, c.expected);
        // The version has no such range, so even the numbers refused as sizes decode here.
        EXPECT_EQ(DriveFile::fromJSON(fileWith({{"version", c.size}})).version, c.expected);
    }
}

TEST(DriveFileTest, WrongKindsFailTheWholeRecord) {
    // Drive sends 64-bit numbers as text, so a bare JSON number is the wrong kind even though its
    // value would fit.
    EXPECT_THROW(DriveFile::fromJSON(fileWith({{"size", 12}})), json::exception);
    EXPECT_THROW(DriveFile::fromJSON(fileWith({{"trashed", "yes"}})), json::exception);
    EXPECT_THROW(DriveFile::fromJSON(fileWith({{"appProperties", {{"k", 1}}}})), json::exception);
    // The mimeType is missing, and a record without it is refused.
    EXPECT_THROW(DriveFile::fromJSON(json{{"id", "x"}, {"name", "n"}}), json::exception);
    EXPECT_THROW(DriveFile::fromJSON(fileWith({{"lastModifyingUser", "me"}})), json::exception);
}

TEST(DriveFileTest, DecodesEveryField) {
    DriveFile f = DriveFile::fromJSON(fileWith({{"md5Checksum", "abc"},
                                                {"modifiedTime", "2024-05-01T10:20:30.123Z"},
                                                {"createdTime", "not a date"},
                                                {"parents", {"p1", "p2"}},
                                                {"appProperties", {{"tdMode", "644"}}},
                                                {"trashed", false},
                                                {"ownedByMe", true},
                                                {"isAppAuthorized", true},
                                                {"lastModifyingUser", {{"me", true}}},
                                                {"unknown", 1}}));
    EXPECT_EQ(f.md5Checksum, "abc");
    ASSERT_TRUE(f.modifiedTime);
    EXPECT_EQ(f.modifiedTime->time_since_epoch(), std::chrono::milliseconds(1714558830123));
    // An unreadable date costs only its own field; the rest of the record still decodes.
    EXPECT_FALSE(f.createdTime);
    EXPECT_EQ(f.parents, (std::vector<std::string>{"p1", "p2"}));
    EXPECT_EQ(f.appProperties->at("tdMode"), "644");
    EXPECT_EQ(f.trashed, false);
    EXPECT_EQ(f.ownedByMe, true);
    EXPECT_EQ(f.isAppAuthorized, true);
    EXPECT_EQ(f.lastModifiedByMe, true);
    // Nothing in the JSON sets this flag, so it stays false after decoding.
    EXPECT_FALSE(f.madeEmpty);
}

TEST(DriveFileTest, LastModifiedByMeIsNeverAbsent) {
    // No user, a user without "me", a null "me" and a null user all mean false. A user that is
    // plain text is a wrong kind and throws, as tested above.
    for (json extra : {json::object(), json{{"lastModifyingUser", json::object()}},
                       json{{"lastModifyingUser", {{"me", nullptr}}}}, json{{"lastModifyingUser", nullptr}}}) {
        EXPECT_EQ(DriveFile::fromJSON(fileWith(extra)).lastModifiedByMe, false) << extra.dump();
    }
}

TEST(DriveFileTest, ParsesDates) {
    using std::chrono::milliseconds;
    // The ends of the clock's range are not whole milliseconds. They are rounded down just as the
    // parsed times are below, so a clamped date compares equal to them; rounding toward zero would
    // differ for the earliest one.
    const int64_t kLatest = std::chrono::floor<milliseconds>(SystemTime::max().time_since_epoch()).count();
    const int64_t kEarliest = std::chrono::floor<milliseconds>(SystemTime::min().time_since_epoch()).count();
    struct Case {
        const char* text;
        std::optional<int64_t> millis;
    };
    // The offset is subtracted to reach UTC: 12:20:30+0200 is 10:20:30Z. A fraction may have one
    // digit, so .5 is 500 milliseconds, but a point without digits, a missing zone or a day the
    // calendar lacks gives nullopt.
    const Case cases[] = {
        {"2024-05-01T10:20:30.123Z", 1714558830123},
        {"2024-05-01T10:20:30Z", 1714558830000},
        {"2024-05-01T12:20:30+0200", 1714558830000},
        {"1970-01-01T00:00:00.5Z", 500},
        {"2024-02-29T00:00:00Z", 1709164800000},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2024-05-01 10:20:30Z", std::nullopt},
        {"2024-05-01T10:20:30", std::nullopt},
        {"2024-05-01T10:20:30.Z", std::nullopt},
        {"2024-13-01T10:20:30Z", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
        // Beyond the 64-bit nanosecond range (1677-09-21 ... 2262-04-11), or pushed
        // beyond it by the offset: clamped to the end, never wrapped around.
        {"9999-12-31T23:59:59Z", kLatest},
        {"2262-04-11T23:47:16.854Z", 9223372036854},
        {"2262-04-11T23:47:17Z", kLatest},
        {"2262-04-11T23:47:16.854-2359", kLatest},
        {"0001-01-01T00:00:00Z", kEarliest},
        {"1677-09-21T00:12:44Z", -9223372036000},
        {"1677-09-21T00:12:43Z", kEarliest},
        {"1677-09-21T00:12:44+2359", kEarliest},
    };
    for (const auto& c : cases) {
        auto t = DriveFile::parseDate(c.text);
        if (!c.millis) {
            EXPECT_FALSE(t) << c.text;
            continue;
        }
        ASSERT_TRUE(t) << c.text;
        EXPECT_EQ(std::chrono::floor<milliseconds>(t->time_since_epoch()).count(), *c.millis) << c.text;
    }
}

TEST(DriveFileTest, FolderTypeIsExact) {
    DriveFile f{.id = "1", .name = "n", .mimeType = "application/vnd.google-apps.folder"};
    EXPECT_TRUE(f.isFolder());
    // The type is compared whole: neither a different letter case nor a trailing space may count
    // as a folder.
    f.mimeType = "application/vnd.google-apps.Folder";
    EXPECT_FALSE(f.isFolder());
    f.mimeType = "application/vnd.google-apps.folder ";
    EXPECT_FALSE(f.isFolder());
}

TEST(DriveMetadataTest, EncodesOnlyPresentFields) {
    EXPECT_EQ(DriveMetadata{}.toJSON(), json::object());
    EXPECT_EQ(DriveMetadata{.name = "a"}.toJSON(), (json{{"name", "a"}}));
    // An entry without a value must be written as null and not dropped, because null is what makes
    // Drive clear that property.
    DriveMetadata m{.name = "a", .appProperties = std::map<std::string, std::optional<std::string>>{{"tdMode", std::nullopt}, {"k", "v"}}};
    // The base version and hash are set here but must not appear in the JSON below; the id does.
    m.baseVersion = 4;
    m.baseHash = "h";
    m.id = "id1";
    EXPECT_EQ(m.toJSON(), (json{{"name", "a"}, {"appProperties", {{"tdMode", nullptr}, {"k", "v"}}}, {"id", "id1"}}));
}

TEST(ChangeRecordsTest, DecodeListsAndFeedPages) {
    FileList list = FileList::fromJSON({{"files", {fileWith(json::object())}}, {"nextPageToken", "p2"}});
    ASSERT_EQ(list.files.size(), 1u);
    EXPECT_EQ(list.nextPageToken, "p2");
    // A list without "files" is an error and is not taken for an empty list.
    EXPECT_THROW(FileList::fromJSON(json::object()), json::exception);

    ChangePage page = ChangePage::fromJSON(
        {{"changes", {{{"fileId", "f1"}, {"removed", false}, {"file", fileWith({{"trashed", true}})}},
                      {{"fileId", "f2"}, {"removed", true}}}},
         {"newStartPageToken", "42"}});
    ASSERT_EQ(page.changes.size(), 2u);
    EXPECT_EQ(page.changes[0].file->trashed, true);
    EXPECT_FALSE(page.changes[0].removed);
    EXPECT_TRUE(page.changes[1].removed);
    // A removed change carries no file record, so callers must check before using it.
    EXPECT_FALSE(page.changes[1].file);
    EXPECT_EQ(page.newStartPageToken, "42");
    EXPECT_FALSE(page.nextPageToken);
    EXPECT_THROW(ChangePage::fromJSON({{"changes", {{{"fileId", "f"}}}}}), json::exception);
}

TEST(DriveAboutTest, VolumeSpace) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    using Space = DriveAbout::Space;
    struct Case {
        std::vector<DriveAbout> accounts;
        int64_t macFree;
        Space expected;
    };
    // Each result is free space, then total. Free is the most room in any one account, not the
    // sum, and at most the local disk's free space; total is all usage plus free. With 30 of 100
    // and 45 of 50 used, the rooms are 70 and 5, so free is 70 and total is 75 + 70 = 145. A disk
    // with 50 free caps the first account alone to 50 and 80. Overfull accounts have no room,
    // negative usage counts as zero, and sums stop at the 64-bit maximum.
    const Case cases[] = {
        {{}, 500, {500, 500}},
        {{}, -1, {0, 0}},
        {{{std::nullopt, 100, 30}}, 900, {70, 100}},
        {{{std::nullopt, 100, 30}}, 50, {50, 80}},
        {{{std::nullopt, std::nullopt, 5}}, 900, {900, 905}},
        {{{std::nullopt, 100, 30}, {std::nullopt, 50, 45}}, 900, {70, 145}},
        {{{std::nullopt, 100, 150}}, 900, {0, 150}},
        {{{std::nullopt, std::nullopt, kMax - 10}}, 900, {900, kMax}},
        {{{std::nullopt, kMax, -5}}, kMax, {kMax, kMax}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(DriveAbout::volumeSpace(cases[i].accounts, cases[i].macFree), cases[i].expected) << "case " << i;
    }
}

TEST(UploadStatusTest, Equality) {
    DriveFile f{.id = "1", .name = "n", .mimeType = "t"};
    EXPECT_EQ(UploadStatus::incomplete(5), UploadStatus::incomplete(5));
    EXPECT_NE(UploadStatus::incomplete(5), UploadStatus::incomplete(6));
    EXPECT_EQ(UploadStatus::complete(f), UploadStatus::complete(f));
    // A finished upload differs from an unfinished one even at offset 0.
    EXPECT_NE(UploadStatus::complete(f), UploadStatus::incomplete(0));
}

}  // namespace
}  // namespace tarvel
