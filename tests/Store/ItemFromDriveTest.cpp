/*
 * Checks how a Drive listing entry becomes a store Item, and which entries count as internal and
 * stay hidden. The tests build a DriveFile in memory, pass it with a fake cipher to
 * Item::fromDrive and compare the resulting fields, so no database or network takes part. The app
 * properties steer the conversion: they mark encryption, links, permission bits, quarantine and
 * trash time, and a malformed value falls back instead of failing. Later tests take converted
 * items further, into the name they are stored under and the string that identifies their content
 * version.
 */
#include "CloudRecords/DriveFile.h"
#include "Store/CloudProperties.h"
#include "StoreTestSupport.h"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

using testing::FakeCipher;
using Props = std::map<std::string, std::string>;

constexpr const char* kFolder = "application/vnd.google-apps.folder";

// Two parents are given on purpose, since the conversion must take the first. Empty props leave
// appProperties unset, so rows with {} exercise a file without any property map, not one with an
// empty map.
DriveFile cloudFile(std::string name, std::string mime, std::optional<int64_t> size, Props props) {
    DriveFile f;
    f.id = "id1";
    f.name = std::move(name);
    f.mimeType = std::move(mime);
    f.size = size;
    f.parents = std::vector<std::string>{"p1", "p2"};
    if (!props.empty()) f.appProperties = std::move(props);
    return f;
}

// Rows fill this struct by position, so the field order must match the table. Several neighbours
// are bools, and swapping two of them would still compile while checking the wrong thing.
struct ConversionCase {
    const char* label;
    DriveFile file;
    // Whether the fake cipher can open sealed names and sizes. Without the key an encrypted item
    // still converts, keeping its cloud name and a size worked out from the cloud size.
    bool withKey;
    // Expected fields.
    std::string name;
    // The name as the cloud holds it, expected only when tdEnc is exactly "1". It is set even if
    // the name cannot be opened, in which case name holds the same string.
    std::optional<std::string> encName;
    bool encrypted;
    bool folder;
    // Folders expect 0 whatever the cloud reports, and so does a file without a cloud size. A
    // readable link target replaces the size with its length in bytes: "../a/é" gives 7, because é
    // takes two bytes in UTF-8.
    int64_t size;
    // tdMode is read as octal and cut to the nine permission bits, so "1777" gives 0777. Text that
    // does not parse or overflows leaves the mode unset, except that foreign items get a default.
    std::optional<int64_t> mode;
    // Unset and empty differ here: a stored "-" becomes an empty string, while a missing property,
    // or a foreign file, gives no value.
    std::optional<std::string> quarantine;
    // A tdLink marker turns the type into inode/symlink, except on a folder, which keeps its own
    // type.
    std::optional<std::string> mime;
    bool linkReal;
    // Set for foreign files only. A foreign folder expects false here, although its mode is still
    // adjusted.
    bool linkForeign;
    // Stays unset for an empty target and for an encrypted link, even when tdTarget holds a path
    // in the clear.
    std::optional<std::string> linkTarget;
};

// Owned by the user but last modified by someone else, which is enough to be foreign. Such a file
// loses its execute bits (755 becomes 0644, 777 becomes 0666) and defaults to 0644. A folder gains
// full owner access instead (500 becomes 0700) and defaults to 0755.
DriveFile foreignFile(Props props, bool folder = false) {
    DriveFile f = cloudFile("f", folder ? kFolder : "text/plain", 7, std::move(props));
    f.ownedByMe = true;
    f.lastModifiedByMe = false;
    return f;
}

TEST(ItemFromDriveTest, ConversionTable) {
    // Sizes of encrypted rows follow a fixed order. A sealed size that opens wins: "size:42" gives
    // 42. With no key or no tdSize, the size is derived from the cloud size, here 100 less: 500
    // gives 400, but 50 would leave nothing and stays 50. A sealed size that is present but
    // unusable with the key keeps the cloud size, so "junk" gives 300, not 200. The largest
    // accepted value is 18014398509481984 (2 to the 54th); one more falls back to 300.
    const ConversionCase cases[] = {
        // label, file, key | name, encName, encrypted, folder, size, mode, quarantine, mime, real, foreign, target
        {"plain file", cloudFile("a.txt", "text/plain", 12, {}), true,
         "a.txt", std::nullopt, false, false, 12, std::nullopt, std::nullopt, "text/plain", false, false, std::nullopt},
        {"no cloud size", cloudFile("a.txt", "text/plain", std::nullopt, {}), true,
         "a.txt", std::nullopt, false, false, 0, std::nullopt, std::nullopt, "text/plain", false, false, std::nullopt},
        {"tdEnc true is not encrypted", cloudFile("sealed:x", "text/plain", 150, {{"tdEnc", "true"}}), true,
         "sealed:x", std::nullopt, false, false, 150, std::nullopt, std::nullopt, "text/plain", false, false, std::nullopt},
        {"tdEnc 0 is not encrypted", cloudFile("n", "text/plain", 5, {{"tdEnc", "0"}}), true,
         "n", std::nullopt, false, false, 5, std::nullopt, std::nullopt, "text/plain", false, false, std::nullopt},
        {"encrypted name and sealed size", cloudFile("sealed:doc.pdf", "application/octet-stream", 500,
                                                     {{"tdEnc", "1"}, {"tdSize", "size:42"}}), true,
         "doc.pdf", "sealed:doc.pdf", true, false, 42, std::nullopt, std::nullopt, "application/octet-stream", false, false, std::nullopt},
        {"name that does not open", cloudFile("garbage", "text/plain", 500, {{"tdEnc", "1"}}), true,
         "garbage", "garbage", true, false, 400, std::nullopt, std::nullopt, "text/plain", false, false, std::nullopt},
        {"name that is not text", cloudFile("sealed:\xC3\xA9", "text/plain", 500, {{"tdEnc", "1"}}), true,
         "sealed:\xC3\xA9", "sealed:\xC3\xA9", true, false, 400, std::nullopt, std::nullopt, "text/plain", false, false, std::nullopt},
        {"no key: cloud name, derived size", cloudFile("sealed:a", "text/plain", 300, {{"tdEnc", "1"}, {"tdSize", "size:9"}}), false,
         "sealed:a", "sealed:a", true, false, 200, std::nullopt, std::nullopt, "text/plain", false, false, std::nullopt},
        {"no key, size that derives to nothing", cloudFile("sealed:a", "text/plain", 50, {{"tdEnc", "1"}}), false,
         "sealed:a", "sealed:a", true, false, 50, std::nullopt, std::nullopt, "text/plain", false, false, std::nullopt},
        {"no key, no cloud size", cloudFile("sealed:a", "text/plain", std::nullopt, {{"tdEnc", "1"}}), false,
         "sealed:a", "sealed:a", true, false, 0, std::nullopt, std::nullopt, "text/plain", false, false, std::nullopt},
        {"sealed size that does not open", cloudFile("sealed:a", "text/plain", 300, {{"tdEnc", "1"}, {"tdSize", "junk"}}), true,
         "a", "sealed:a", true, false, 300, std::nullopt, std::nullopt, "text/plain", false, false, std::nullopt},
        {"sealed size beyond the signed range", cloudFile("sealed:a", "text/plain", 300,
                                                          {{"tdEnc", "1"}, {"tdSize", "size:9223372036854775808"}}), true,
         "a", "sealed:a", true, false, 300, std::nullopt, std::nullopt, "text/plain", false, false, std::nullopt},
        {"sealed size at the signed limit", cloudFile("sealed:a", "text/plain", 300,
                                                      {{"tdEnc", "1"}, {"tdSize", "size:9223372036854775807"}}), true,
         "a", "sealed:a", true, false, 300, std::nullopt, std::nullopt, "text/plain", false, false, std::nullopt},
        {"sealed size past the format's largest file", cloudFile("sealed:a", "text/plain", 300,
                                                                 {{"tdEnc", "1"}, {"tdSize", "size:18014398509481985"}}), true,
         "a", "sealed:a", true, false, 300, std::nullopt, std::nullopt, "text/plain", false, false, std::nullopt},
        {"sealed size of the format's largest file", cloudFile("sealed:a", "text/plain", 300,
                                                               {{"tdEnc", "1"}, {"tdSize", "size:18014398509481984"}}), true,
         "a", "sealed:a", true, false, 18014398509481984, std::nullopt, std::nullopt, "text/plain", false, false, std::nullopt},
        {"encrypted folder", cloudFile("sealed:dir", kFolder, 99, {{"tdEnc", "1"}, {"tdSize", "size:5"}}), true,
         "dir", "sealed:dir", true, true, 0, std::nullopt, std::nullopt, kFolder, false, false, std::nullopt},
        {"mode 1777 keeps nine bits", cloudFile("m", "text/plain", 1, {{"tdMode", "1777"}}), true,
         "m", std::nullopt, false, false, 1, 0777, std::nullopt, "text/plain", false, false, std::nullopt},
        {"mode that does not parse", cloudFile("m", "text/plain", 1, {{"tdMode", "abc"}}), true,
         "m", std::nullopt, false, false, 1, std::nullopt, std::nullopt, "text/plain", false, false, std::nullopt},
        {"signed mode", cloudFile("m", "text/plain", 1, {{"tdMode", "+640"}}), true,
         "m", std::nullopt, false, false, 1, 0640, std::nullopt, "text/plain", false, false, std::nullopt},
        {"mode beyond 64 bits", cloudFile("m", "text/plain", 1, {{"tdMode", "7777777777777777777777777"}}), true,
         "m", std::nullopt, false, false, 1, std::nullopt, std::nullopt, "text/plain", false, false, std::nullopt},
        {"foreign file 755", foreignFile({{"tdMode", "755"}}), true,
         "f", std::nullopt, false, false, 7, 0644, std::nullopt, "text/plain", false, true, std::nullopt},
        {"foreign file 777", foreignFile({{"tdMode", "777"}}), true,
         "f", std::nullopt, false, false, 7, 0666, std::nullopt, "text/plain", false, true, std::nullopt},
        {"foreign file without mode ignores quarantine", foreignFile({{"tdQuar", "q"}}), true,
         "f", std::nullopt, false, false, 7, 0644, std::nullopt, "text/plain", false, true, std::nullopt},
        {"foreign folder 500", foreignFile({{"tdMode", "500"}}, true), true,
         "f", std::nullopt, false, true, 0, 0700, std::nullopt, kFolder, false, false, std::nullopt},
        {"foreign folder without mode", foreignFile({}, true), true,
         "f", std::nullopt, false, true, 0, 0755, std::nullopt, kFolder, false, false, std::nullopt},
        {"tdForeign marks a file foreign", cloudFile("f", "text/plain", 3, {{"tdForeign", "1"}}), true,
         "f", std::nullopt, false, false, 3, 0644, std::nullopt, "text/plain", false, true, std::nullopt},
        {"quarantine dash is empty", cloudFile("q", "text/plain", 3, {{"tdQuar", "-"}}), true,
         "q", std::nullopt, false, false, 3, std::nullopt, "", "text/plain", false, false, std::nullopt},
        {"quarantine value", cloudFile("q", "text/plain", 3, {{"tdQuar", "0081;abc"}}), true,
         "q", std::nullopt, false, false, 3, std::nullopt, "0081;abc", "text/plain", false, false, std::nullopt},
        {"link marker 1", cloudFile("l", "text/plain", 3, {{"tdLink", "1"}, {"tdTarget", "../a/é"}}), true,
         "l", std::nullopt, false, false, 7, std::nullopt, std::nullopt, "inode/symlink", false, false, "../a/é"},
        {"real link", cloudFile("l", "text/plain", 3, {{"tdLink", "real"}, {"tdTarget", "/x"}}), true,
         "l", std::nullopt, false, false, 2, std::nullopt, std::nullopt, "inode/symlink", true, false, "/x"},
        {"link with empty target keeps the cloud size", cloudFile("l", "text/plain", 3, {{"tdLink", "1"}, {"tdTarget", ""}}), true,
         "l", std::nullopt, false, false, 3, std::nullopt, std::nullopt, "inode/symlink", false, false, std::nullopt},
        {"encrypted link gets no target", cloudFile("sealed:l", "text/plain", 150,
                                                    {{"tdEnc", "1"}, {"tdLink", "1"}, {"tdTarget", "/x"}}), true,
         "l", "sealed:l", true, false, 50, std::nullopt, std::nullopt, "inode/symlink", false, false, std::nullopt},
        {"folder with a link marker stays a folder", cloudFile("d", kFolder, std::nullopt, {{"tdLink", "1"}}), true,
         "d", std::nullopt, false, true, 0, std::nullopt, std::nullopt, kFolder, false, false, std::nullopt},
        {"symlink type without marker", cloudFile("s", "inode/symlink", 4, {}), true,
         "s", std::nullopt, false, false, 4, std::nullopt, std::nullopt, "inode/symlink", false, false, std::nullopt},
    };
    for (const ConversionCase& c : cases) {
        // Names the failing row, as the expectations below are shared by the whole table.
        SCOPED_TRACE(c.label);
        Item i = Item::fromDrive(c.file, FakeCipher(c.withKey));
        EXPECT_EQ(i.driveId, "id1");
        EXPECT_EQ(i.parentId, "p1");
        EXPECT_EQ(i.name, c.name);
        // The folded form must come from the opened name, not from the sealed one, or lookups by
        // folded name would miss encrypted items.
        EXPECT_EQ(i.folded, Item::fold(c.name));
        EXPECT_EQ(i.encName, c.encName);
        EXPECT_EQ(i.isEncrypted, c.encrypted);
        EXPECT_EQ(i.isFolder, c.folder);
        EXPECT_EQ(i.size, c.size);
        EXPECT_EQ(i.mode, c.mode);
        EXPECT_EQ(i.quarantine, c.quarantine);
        EXPECT_EQ(i.mime, c.mime);
        EXPECT_EQ(i.linkReal, c.linkReal);
        EXPECT_EQ(i.linkForeign, c.linkForeign);
        EXPECT_EQ(i.linkTarget, c.linkTarget);
        // Holds for the rows with a name or size that does not open as well: conversion alone does
        // not mark an item as tampered.
        EXPECT_FALSE(i.tampered);
        EXPECT_FALSE(i.pinned);
        // The conversion leaves the file number unset.
        EXPECT_FALSE(i.fileId);
    }
}

// Covers the ownership flags one by one, then the trash time, none of which needs a key.
TEST(ItemFromDriveTest, ForeignnessAndTrashTime) {
    struct Case {
        std::optional<bool> ownedByMe, lastModifiedByMe;
        bool foreign;
    };
    // Only an explicit false makes a file foreign, and either flag is enough. Flags the cloud left
    // out count as not foreign, otherwise a listing without them would strip modes and quarantine.
    for (const Case& c : {Case{std::nullopt, std::nullopt, false}, Case{true, false, true}, Case{false, true, true},
                          Case{true, true, false}}) {
        DriveFile f = cloudFile("f", "text/plain", 1, {});
        f.ownedByMe = c.ownedByMe;
        f.lastModifiedByMe = c.lastModifiedByMe;
        EXPECT_EQ(Item::fromDrive(f, FakeCipher(false)).linkForeign, c.foreign);
    }
    DriveFile f = cloudFile("f", "text/plain", 1, {{"tdDeletedAt", "2024-05-01T10:20:30.5Z"}});
    // Without parents the item has no parentId rather than an empty one.
    f.parents.reset();
    Item i = Item::fromDrive(f, FakeCipher(false));
    EXPECT_FALSE(i.parentId);
    // Stops the test here if no time was parsed, because the next line dereferences it.
    ASSERT_TRUE(i.trashedAt);
    // The fraction must survive: 10:20:30.5 is 1714558830 seconds plus 500 ms.
    EXPECT_EQ(i.trashedAt->time_since_epoch(), std::chrono::milliseconds(1714558830500));
    // The same moment without a fraction must parse too.
    EXPECT_EQ(Item::fromDrive(cloudFile("f", "text/plain", 1, {{"tdDeletedAt", "2024-05-01T10:20:30Z"}}), FakeCipher(false))
                  .trashedAt->time_since_epoch(),
              std::chrono::seconds(1714558830));
    // Unreadable text gives no trash time; the conversion itself still succeeds.
    EXPECT_FALSE(Item::fromDrive(cloudFile("f", "text/plain", 1, {{"tdDeletedAt", "yesterday"}}), FakeCipher(false)).trashedAt);
}

// A stored name is the cloud name if there is one, else the plain name, followed by ".tdlink" for
// a link that is not real and then ".tdenc" for an encrypted item. The order of the suffixes
// matters, as "sealed:l.tdlink.tdenc" shows.
TEST(ItemFromDriveTest, StoredNamesAndContentVersions) {
    FakeCipher key(true);
    Item link = Item::fromDrive(cloudFile("l", "text/plain", 1, {{"tdLink", "1"}, {"tdTarget", "/t"}}), key);
    EXPECT_EQ(link.storedName(), "l.tdlink");
    Item real = Item::fromDrive(cloudFile("l", "text/plain", 1, {{"tdLink", "real"}, {"tdTarget", "/t"}}), key);
    EXPECT_EQ(real.storedName(), "l");
    // No target is given, so the link suffix has to come from the link type and not from
    // linkTarget.
    Item encLink = Item::fromDrive(cloudFile("sealed:l", "text/plain", 150, {{"tdEnc", "1"}, {"tdLink", "1"}}), key);
    EXPECT_EQ(encLink.storedName(), "sealed:l.tdlink.tdenc");
    // Clearing encName makes the name fall back to the opened "l", and the changed type drops
    // ".tdlink", leaving "l.tdenc".
    Item noEncName = encLink;
    noEncName.encName.reset();
    noEncName.mime = "text/plain";
    EXPECT_EQ(noEncName.storedName(), "l.tdenc");

    // The content version prefers the checksum, then the version number, then "0". The fields are
    // filled in rising priority, so each step must override the one before: "0", "42", "abc".
    Item plain = Item::fromDrive(cloudFile("a", "text/plain", 1, {}), key);
    EXPECT_EQ(plain.contentVersion(), "0");
    plain.version = 42;
    EXPECT_EQ(plain.contentVersion(), "42");
    plain.md5 = "abc";
    EXPECT_EQ(plain.contentVersion(), "abc");
}

// A file is hidden when one of the internal markers equals exactly "1". Neither "true" nor "0"
// hides it, and encryption alone does not either, so ordinary encrypted files stay visible.
TEST(ItemFromDriveTest, HiddenInternalFiles) {
    struct Case {
        Props props;
        bool hidden;
    };
    const Case cases[] = {
        {{}, false},
        {{{"tdMeta", "1"}}, true},
        {{{"tdManifest", "1"}}, true},
        {{{"tdTrash", "1"}}, true},
        {{{"tdRoot", "1"}}, true},
        {{{"tdReadme", "1"}}, true},
        {{{"tdReadme", "true"}}, false},
        {{{"tdMeta", "0"}, {"tdEnc", "1"}}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(CloudProperties::isHiddenInternal(cloudFile("x", "text/plain", 1, c.props)), c.hidden);
    DriveFile none = cloudFile("x", "text/plain", 1, {});
    // A missing property map must read as having no markers, without being dereferenced.
    none.appProperties.reset();
    EXPECT_FALSE(CloudProperties::isHiddenInternal(none));
}

}  // namespace
}  // namespace tarvel
