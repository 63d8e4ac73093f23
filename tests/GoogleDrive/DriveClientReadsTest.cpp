// The change feed, the quota, content reads, downloads and sharing, against the
// local Google Drive.
#include "DriveClientFixture.h"

#include "Platform/Encoding.h"
#include "support/TempHome.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

namespace tarvel::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Kind = DriveError::Kind;

// GoogleTest builds a new fixture object for each test, so the fake drive, its request log and the
// recorded sleeps start empty. The absolute request counts below depend on that.
class DriveClientReadsTest : public DriveClientFixture {};

TEST_F(DriveClientReadsTest, PagesThroughTheChangeFeedToTheNewStartToken) {
    // Taken before the files are made, so the feed from this token covers them all. The local name
    // hides the fixture's access token of the same name.
    std::string token = client->startPageToken();
    std::string kept = drive.addFile({.name = "kept", .content = "1"});
    std::string binned = drive.addFile({.name = "binned"});
    std::string gone = drive.addFile({.name = "gone"});
    drive.addFile({.name = "theirs", .ownedByMe = false});
    drive.trashElsewhere(binned);
    drive.removeElsewhere(gone);
    drive.editElsewhere(kept, "22");
    // The client still asks for 1000 per page; the server's cap of 2 splits the four changed files
    // into two pages.
    drive.setMaxPageSize(2);

    std::map<std::string, DriveChange> seen;
    std::optional<std::string> next = token;
    std::optional<std::string> newStart;
    int pages = 0;
    // The page limit ends the loop even if the feed kept handing out next tokens.
    while (next && pages < 10) {
        ChangePage page = client->changes(*next);
        ++pages;
        // Exactly one token comes with each page: a next token while more follows, or the new
        // start token on the last page.
        EXPECT_TRUE(page.nextPageToken.has_value() != page.newStartPageToken.has_value());
        for (const auto& c : page.changes) seen.emplace(c.fileId, c);
        next = page.nextPageToken;
        newStart = page.newStartPageToken;
    }
    EXPECT_EQ(pages, 2);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_FALSE(seen.at(kept).removed);
    EXPECT_EQ(seen.at(kept).file->size, 2) << "a file appears once, as it is now";
    // The field is optional, so comparing with false also fails when the value is absent.
    EXPECT_EQ(seen.at(kept).file->lastModifiedByMe, false);
    EXPECT_FALSE(seen.at(binned).removed) << "the trash is reported as a trashed file";
    EXPECT_EQ(seen.at(binned).file->trashed, true);
    EXPECT_TRUE(seen.at(gone).removed);
    // A removed entry has only its id, so callers must check file before reading it, as the loop
    // over the wide changes does.
    EXPECT_FALSE(seen.at(gone).file);

    for (const auto& r : requests("/drive/v3/changes")) {
        EXPECT_EQ(param(r, "pageSize"), "1000");
        EXPECT_EQ(param(r, "spaces"), "drive");
        EXPECT_EQ(param(r, "fields"), "nextPageToken,newStartPageToken,changes(fileId,removed,file(" +
                                          std::string(DriveClient::fileFields) + "))");
        EXPECT_FALSE(r.query.contains("restrictToMyDrive"));
    }
    EXPECT_EQ(param(requests("/drive/v3/changes").front(), "pageToken"), token);

    // Polling from the new start token: nothing until something changes.
    ASSERT_TRUE(newStart);
    ChangePage quiet = client->changes(*newStart);
    EXPECT_TRUE(quiet.changes.empty());
    // With nothing new, polling returns the same start token, so it can be used again.
    EXPECT_EQ(quiet.newStartPageToken, newStart);

    // A whole-drive client keeps to My Drive and asks the wide field list.
    ChangePage wide = wideClient->changes(token);
    auto sent = lastRequest("/drive/v3/changes");
    EXPECT_EQ(param(sent, "restrictToMyDrive"), "true");
    EXPECT_EQ(param(sent, "fields"), "nextPageToken,newStartPageToken,changes(fileId,removed,file(" +
                                         std::string(DriveClient::wideFileFields) + "))");
    for (const auto& c : wide.changes) EXPECT_NE(c.file ? c.file->name : "", "theirs");
}

TEST_F(DriveClientReadsTest, ReadsTheQuota) {
    drive.addFile({.name = "a", .content = std::string(30, 'x')});
    drive.addFile({.name = "shared", .content = std::string(500, 'x'), .ownedByMe = false});
    // Only owned content counts: 30 bytes, not 530. Without a storage limit the answer has no
    // limit, which is distinct from a limit of 0.
    EXPECT_EQ(client->about(), (DriveAbout{"user@example.test", std::nullopt, 30}));
    EXPECT_EQ(lastRequest("/drive/v3/about").query,
              (std::map<std::string, std::string>{{"fields", "user(emailAddress),storageQuota(limit,usage)"}}));
    drive.setStorageLimit(1000);
    EXPECT_EQ(client->about(), (DriveAbout{"user@example.test", 1000, 30}));
}

TEST_F(DriveClientReadsTest, ContentHashIsLowerCaseMD5) {
    auto hash = client->contentHash();
    ASSERT_TRUE(hash);
    EXPECT_EQ((*hash)(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ((*hash)("abc"), "900150983cd24fb0d6963f7d28e17f72");
    std::string id = drive.addFile({.name = "x", .content = "some content"});
    // Ties the local hash to the checksum the server reports, so the two strings can be compared
    // directly.
    EXPECT_EQ((*hash)("some content"), client->get(id).md5Checksum);
}

TEST_F(DriveClientReadsTest, WarmingUpAsksTheQuotaAndSwallowsFailures) {
    // A 400 is not retried, so the failed warm-up costs one request and the successful one
    // another, two in total.
    drive.failNext("/drive/v3/about", 400, "badRequest");
    EXPECT_NO_THROW(client->warmContentConnection());
    EXPECT_NO_THROW(client->warmContentConnection());
    EXPECT_EQ(requests("/drive/v3/about").size(), 2u);
}

TEST_F(DriveClientReadsTest, ReadsRanges) {
    std::string id = drive.addFile({.name = "digits", .content = "0123456789"});
    const std::string path = "/drive/v3/files/" + id;
    struct Case {
        int64_t first, last;
        std::string expected;
    };
    // Both ends are inclusive, so {2, 5} is four bytes. An end past the file is clipped: {5, 100}
    // of ten bytes returns the last five.
    const Case cases[] = {{2, 5, "2345"}, {0, 0, "0"}, {5, 100, "56789"}, {9, 9, "9"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(client->readRange(id, {c.first, c.last}), c.expected);
        auto sent = lastRequest(path);
        EXPECT_EQ(sent.header("Range"), "bytes=" + std::to_string(c.first) + "-" + std::to_string(c.last));
        EXPECT_EQ(sent.query, (std::map<std::string, std::string>{{"alt", "media"}}));
    }

    // Past the end: 416, as an error, after one send.
    size_t before = requests(path).size();
    // The last byte is at index 9, so a range starting at 10 has nothing to return. The count is
    // taken relative to the earlier reads of the same path and shows that a 416 is not retried.
    EXPECT_EQ(driveErrorOf([&] { client->readRange(id, {10, 20}); }).status(), 416);
    EXPECT_EQ(requests(path).size() - before, 1u);

    // A server that ignores the range sends the whole file: more than was asked for
    // is no answer to the request, and it is not held in memory.
    drive.setIgnoreRange(true);
    EXPECT_EQ(driveErrorOf([&] { client->readRange(id, {2, 5}); }), DriveError(Kind::invalidResponse));
    EXPECT_EQ(driveErrorOf([&] { client->readRange(id, {0, 3}); }), DriveError(Kind::invalidResponse));
    // Whole and short enough, but not from the byte asked for.
    EXPECT_EQ(driveErrorOf([&] { client->readRange(id, {2, 20}); }), DriveError(Kind::invalidResponse));
    // Ignoring the range does no harm here, because the whole ten-byte file is exactly what {0, 9}
    // asks for. By contrast, {2, 20} has room for ten bytes but would get them from offset 0.
    EXPECT_EQ(client->readRange(id, {0, 9}), "0123456789");
    drive.setIgnoreRange(false);

    // Another success status carries no content.
    drive.server().failNext(path, {.status = 204, .body = ""});
    EXPECT_EQ(driveErrorOf([&] { client->readRange(id, {0, 1}); }), DriveError(Kind::invalidResponse));

    std::string folder = drive.addFolder({.name = "f"});
    EXPECT_EQ(driveErrorOf([&] { client->readRange(folder, {0, 1}); }).reason(), "fileNotDownloadable");
    EXPECT_EQ(driveErrorOf([&] { client->readRange("missing", {0, 1}); }), DriveError(Kind::notFound));
}

TEST_F(DriveClientReadsTest, ShortBodiesAreSentAgainAndFailWhenTheyStayShort) {
    std::string content(200'000, 'q');
    std::string id = drive.addFile({.name = "big", .content = content});
    const std::string path = "/drive/v3/files/" + id;

    // Only the first body is cut, so the second send succeeds after a single back-off wait.
    drive.cutMediaNext(1000);
    EXPECT_EQ(client->readRange(id, {0, 199'999}), content);
    EXPECT_EQ(requests(path).size(), 2u);
    EXPECT_EQ(clock.sleeps().size(), 1u);

    // Eight cut bodies use up the eight sends of one call. The failure surfaces as a
    // TransportError, not a DriveError, and the path's total goes from 2 to 10.
    drive.cutMediaNext(1000, 8);
    try {
        client->readRange(id, {0, 199'999});
        ADD_FAILURE() << "a body cut short eight times was accepted";
    } catch (const TransportError& e) {
        EXPECT_EQ(e.kind(), TransportError::Kind::connectionLost);
    }
    EXPECT_EQ(requests(path).size(), 10u);
}

TEST_F(DriveClientReadsTest, AStreamedRangeResumesAfterWhatTheSinkHas) {
    std::string content;
    // i * 7 alone would repeat every 256 bytes. Adding i / 256 shifts each block by one, so a
    // resume that is off by 256 bytes still shows up as a mismatch.
    for (int i = 0; i < 300'000; ++i) content += static_cast<char>(i * 7 + i / 256);
    std::string id = drive.addFile({.name = "stream", .content = content});
    // The cut comes after the sink has already taken bytes that cannot be called back. Starting
    // the range over would append them twice, so the retry has to continue from the first byte not
    // yet delivered.
    drive.cutMediaNext(70'000);
    std::string got;
    size_t pieces = 0;
    client->streamRange(id, {1000, 250'999}, [&](std::string_view bytes) {
        got.append(bytes);
        ++pieces;
    });
    EXPECT_EQ(got, content.substr(1000, 250'000));  // each byte once, in order
    EXPECT_GT(pieces, 1u);
}

TEST_F(DriveClientReadsTest, AStalledBodyCarriesOnWhenTheServerResumes) {
    std::string content(300'000, 'z');
    std::string id = drive.addFile({.name = "slow", .content = content});
    drive.stallMediaNext(100'000);
    // The read blocks while the server stalls, so it runs on its own thread and this one is free
    // to release the body. get() rethrows anything the read threw.
    auto read = std::async(std::launch::async, [&] { return client->readRange(id, {0, 299'999}); });
    ASSERT_TRUE(drive.waitForMediaStall());
    drive.releaseMedia();
    EXPECT_EQ(read.get(), content);
}

TEST_F(DriveClientReadsTest, DownloadsReplaceTheDestinationOnlyOnSuccess) {
    TempDir dir;
    const fs::path destination = dir.path() / "copy";
    // The temporary stream closes at the end of the statement, so "old" is on disk before the
    // download starts.
    std::ofstream(destination) << "old";
    auto contents = [&] {
        std::ifstream in(destination);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    // Counts everything in the directory, so a leftover temporary file would make it 2.
    auto entries = [&] { return static_cast<size_t>(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator())); };

    std::string id = drive.addFile({.name = "f", .content = std::string(70'000, 'n')});
    client->download(id, destination);
    EXPECT_EQ(contents(), std::string(70'000, 'n'));
    EXPECT_EQ(entries(), 1u) << "no temporary file stays";
    EXPECT_TRUE(lastRequest("/drive/v3/files/" + id).header("Range").empty());

    std::ofstream(destination) << "old";
    EXPECT_EQ(driveErrorOf([&] { client->download("missing", destination); }), DriveError(Kind::notFound));
    EXPECT_EQ(contents(), "old");

    // An accepted answer that is not the whole file places nothing.
    drive.server().failNext("/drive/v3/files/" + id, {.status = 206, .body = "part", .contentType = "text/plain"});
    // 206 is a success status, but no range was requested, so a partial body must not replace the
    // destination.
    EXPECT_EQ(driveErrorOf([&] { client->download(id, destination); }), DriveError(Kind::invalidResponse));
    EXPECT_EQ(contents(), "old");

    // A body cut short is fetched again whole.
    drive.cutMediaNext(10);
    // The retry starts from nothing: keeping the first attempt's bytes would give more than
    // 70,000.
    client->download(id, destination);
    EXPECT_EQ(contents(), std::string(70'000, 'n'));
    EXPECT_EQ(entries(), 1u);
}

TEST_F(DriveClientReadsTest, SharesWithAnyoneWhoHasTheLink) {
    std::string id = drive.addFile({.name = "f"});
    const std::string path = "/drive/v3/files/" + id + "/permissions";
    client->createPermissionAnyoneReader(id);
    client->createPermissionAnyoneReader(id);
    auto sent = requests(path);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(json::parse(sent[0].body), json::parse(R"({"role":"reader","type":"anyone"})"));
    EXPECT_EQ(sent[0].query, (std::map<std::string, std::string>{{"fields", "id"}}));
    auto shared = drive.file(id)->permissions;
    // Both calls reach the server as POSTs, yet the file ends up with one permission, so sharing
    // twice is harmless.
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0].type, "anyone");
    EXPECT_EQ(shared[0].role, "reader");

    EXPECT_EQ(driveErrorOf([&] { client->createPermissionAnyoneReader("missing"); }), DriveError(Kind::notFound));
}

}  // namespace
}  // namespace tarvel::testing
