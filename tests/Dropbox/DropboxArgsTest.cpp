// The texts the Dropbox client writes and reads without a server: the API-Arg header,
// the content hash, commit dictionaries, session URLs, stored names and tag paths.
#include "CloudAccess/DriveError.h"
#include "CloudRecords/DriveFile.h"
#include "Dropbox/ContentHasher.h"
#include "Dropbox/DropboxArgs.h"
#include "Dropbox/DropboxNames.h"
#include "Dropbox/DropboxRecords.h"
#include "Encryption/CryptoError.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <random>

namespace tarvel::dropbox {
namespace {

using json = nlohmann::json;

TEST(DropboxArgs, HeaderTextIsPrintableAsciiWithSortedKeysAndPlainSlashes) {
    struct Case {
        json value;
        std::string text;
    } cases[] = {
        {{{"path", "/Ä b/c"}}, R"({"path":"/\u00c4 b/c"})"},
        {{{"path", "/\xF0\x9F\x98\x80"}}, R"({"path":"/\ud83d\ude00"})"},
        {{{"path", "/a\x7F"}}, R"({"path":"/a\u007f"})"},
        {{{"path", "/line\nbreak\x01"}}, R"({"path":"/line\nbreak\u0001"})"},
        {{{"path", "/p"}, {"mode", "add"}, {"autorename", true}}, R"({"autorename":true,"mode":"add","path":"/p"})"},
        {{{"z", {{"b", 1}, {"a", 2}}}, {"a", 0}}, R"({"a":0,"z":{"a":2,"b":1}})"},
        {{{"path", "/bad\xFF"}}, "{}"},
    };
    for (const auto& c : cases) {
        std::string text = apiArg(c.value);
        EXPECT_EQ(text, c.text);
        // Reads the bytes as unsigned; a plain char may be signed and would turn bytes from 0x80
        // up into negative numbers.
        for (unsigned char ch : text) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << text;
    }
}

// Dropbox's published hash, computed here without the client's code.
std::string independentHash(const std::string& bytes) {
    std::string digests;
    // Each block of 4194304 bytes is hashed alone, and the raw digests, not their hex text, are
    // joined and hashed again. Empty input skips the loop, so the result is the SHA-256 of
    // nothing.
    for (size_t at = 0; at < bytes.size(); at += 4194304) {
        unsigned char d[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(bytes.data() + at), std::min<size_t>(4194304, bytes.size() - at), d);
        digests.append(reinterpret_cast<char*>(d), sizeof d);
    }
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(digests.data()), digests.size(), d);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : d) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// The sizes sit on the edges of the block rule: nothing, one byte, exactly one block, one byte
// more, and two blocks with a rest. Both forms of contentHash, over a string and over a reader
// callback, must agree with the independent hash.
TEST(DropboxArgs, ContentHashMatchesTheBlockwiseDefinition) {
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(3);
    for (size_t size : {size_t(0), size_t(1), size_t(4194304), size_t(4194305), size_t(8388608 + 17)}) {
        std::string bytes(size, '\0');
        for (auto& c : bytes) c = static_cast<char>(rng());
        std::string expected = independentHash(bytes);
        EXPECT_EQ(contentHash(bytes), expected) << size;
        std::vector<std::pair<int64_t, size_t>> reads;
        std::string streamed = contentHash(static_cast<int64_t>(size), [&](int64_t offset, size_t count) {
            reads.emplace_back(offset, count);
            return bytes.substr(static_cast<size_t>(offset), count);
        });
        EXPECT_EQ(streamed, expected) << size;
        // One byte past the block means a second read of exactly that byte, not of a full block.
        if (size == 4194305) {
            EXPECT_EQ(reads, (std::vector<std::pair<int64_t, size_t>>{{0, 4194304}, {4194304, 1}}));
        }
        // An exact block ends after one read; an empty second block would add a digest and change
        // the hash.
        if (size == 4194304) {
            EXPECT_EQ(reads.size(), 1u);
        }
    }
    EXPECT_EQ(contentHash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// The streaming hasher gives the same hash however the bytes are cut, including cuts
// on and next to block boundaries and a whole block followed by more.
TEST(DropboxArgs, ContentHasherIsIndependentOfHowBytesArrive) {
    std::mt19937 rng(7);
    std::string bytes(size_t(8388608 + 5), '\0');
    for (auto& c : bytes) c = static_cast<char>(rng());
    const std::vector<std::vector<size_t>> cuts = {
        {bytes.size()},
        {4194304, 4194304, 5},
        {4194303, 1, 1, 4194303, 6},
        {1, 4194304, 4194300},
        {4194304, 0, 4194304},  // ends on a block boundary: no empty trailing block
    };
    for (const auto& pieces : cuts) {
        ContentHasher hasher;
        size_t at = 0;
        for (size_t n : pieces) {
            hasher.update(std::string_view(bytes).substr(at, n));
            at += n;
        }
        // Some cuts end before the buffer does, for example 1 + 4194304 + 4194300 = 8388605 of
        // 8388613 bytes, so the expected hash covers just the part that was fed.
        EXPECT_EQ(hasher.finish(), independentHash(bytes.substr(0, at))) << pieces.size() << " pieces, " << at;
    }
}

// Times are turned into UTC whole seconds: 13:30:05 at +01:30 becomes 12:00:05Z. Text that is no
// date, and years outside four usable digits such as 0000 and 10000, leave the field out rather
// than failing the commit.
TEST(DropboxArgs, CommitsCarryClientModifiedOnlyForUsableTimes) {
    struct Case {
        std::optional<std::string> time;
        std::optional<std::string> expected;
    } cases[] = {
        {"2024-02-29T12:00:00.000Z", "2024-02-29T12:00:00Z"},
        {"2024-02-29T13:30:05+01:30", "2024-02-29T12:00:05Z"},
        {"yesterday", std::nullopt},
        {"0000-12-31T23:59:59Z", std::nullopt},
        {"10000-01-01T00:00:00Z", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        json commit = commitArg("/a", "add", c.time);
        EXPECT_EQ(commit["path"], "/a");
        EXPECT_EQ(commit["autorename"], true);
        EXPECT_EQ(commit["mute"], true);
        // Absence is tested with contains, because operator[] on a mutable json would add the key
        // with a null value.
        if (c.expected)
            EXPECT_EQ(commit["client_modified"], *c.expected);
        else
            EXPECT_FALSE(commit.contains("client_modified")) << c.time.value_or("(none)");
    }
}

// The URL carries the session id and the encoded commit, so an upload can be taken up again from
// the URL alone. The id here holds ":" and "/" and the path holds "?", "+" and a non-ASCII letter,
// to show that none of them upsets the split.
TEST(DropboxArgs, SessionURLsKeepTheCommitAndRefuseOtherForms) {
    json commit = {{"path", "/Ä/x+y?"}, {"mode", {{".tag", "update"}, {"update", "015f"}}}, {"tdFileID", "id:a"}};
    std::string url = sessionURL("pid_upload_session:AB/c", commit);
    EXPECT_TRUE(url.starts_with("dropbox-upload:"));
    auto parts = sessionParts(url);
    EXPECT_EQ(parts.sessionId, "pid_upload_session:AB/c");
    EXPECT_EQ(parts.commit, commit);
    EXPECT_TRUE(sessionURL("", commit).starts_with("dropbox-upload:?commit="));

    // Another scheme, a missing query, another key, a missing value and JSON that is not an object
    // all report an expired session.
    for (const char* bad : {"sftp-upload:abc", "dropbox-upload:abc", "dropbox-upload:abc?other=1",
                            "dropbox-upload:abc?commit", "dropbox-upload:abc?commit=WzFd" /* [1] */}) {
        try {
            sessionParts(bad);
            ADD_FAILURE() << bad;
        } catch (const DriveError& e) {
            EXPECT_EQ(e.kind(), DriveError::Kind::uploadSessionExpired) << bad;
        }
    }
    // Five characters can never be unpadded base64, so the decoder's own error comes through
    // rather than a DriveError.
    EXPECT_THROW(sessionParts("dropbox-upload:abc?commit=e30xx"), CryptoError);  // length 1 mod 4
    EXPECT_EQ(sessionParts("dropbox-upload:?commit=e30").commit, json::object());  // "{}" unpadded
}

// The encryption mark is cut first and the link mark second, the reverse of how storedName appends
// them. With the second argument true the link mark stays part of the name. A name that is nothing
// but a mark is kept whole, since cutting it would leave an empty name.
TEST(DropboxNames, StoredNamesAndMarks) {
    EXPECT_EQ(storedNameParts("a.tdlink.tdenc", false), (NameParts{"a", true, true}));
    EXPECT_EQ(storedNameParts("a.tdlink.tdenc", true), (NameParts{"a.tdlink", true, false}));
    EXPECT_EQ(storedNameParts(".tdenc", false), (NameParts{".tdenc", false, false}));
    EXPECT_EQ(storedNameParts(".tdlink", false), (NameParts{".tdlink", false, false}));
    EXPECT_EQ(storedName("a", true, true), "a.tdlink.tdenc");

    DropboxMeta m{"file", "id:1", "report.pdf.tdenc", "/report.pdf.tdenc", "015f", 5, "h", "2024-01-01T00:00:00Z",
                  std::nullopt};
    DriveFile f = fileFromMeta(m, "dbx-root:x");
    EXPECT_EQ(f.name, "report.pdf");
    EXPECT_EQ(f.appProperties, (std::map<std::string, std::string>{{"tdEnc", "1"}}));
    EXPECT_EQ(f.version, revisionVersion("015f"));
    EXPECT_GE(*f.version, 0);
    EXPECT_EQ(f.size, 5);
    // The checksum field carries Dropbox's content hash here, not an MD5.
    EXPECT_EQ(f.md5Checksum, "h");

    // The readme is recognised by its name together with a root id as parent; the same name in
    // another folder gets no mark.
    DropboxMeta readme{"file", "id:2", "Tarvel Drive README.txt", std::nullopt, "1", 1, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(fileFromMeta(readme, "dbx-root:x").appProperties->at("tdReadme"), "1");
    EXPECT_FALSE(fileFromMeta(readme, "id:folder").appProperties);
    // Without a tag the revision decides: an entry with none is a folder, and one with a revision
    // is a file.
    DropboxMeta untagged{std::nullopt, "id:3", ".td-trash", std::nullopt, std::nullopt, std::nullopt,
                         std::nullopt, std::nullopt, std::nullopt};
    DriveFile trash = fileFromMeta(untagged, "r");
    EXPECT_TRUE(trash.isFolder());
    EXPECT_EQ(trash.appProperties->at("tdTrash"), "1");
    EXPECT_FALSE(trash.size);
    untagged.rev = "9";
    EXPECT_FALSE(fileFromMeta(untagged, "r").isFolder());
    // An unreadable client date is not replaced by the server's.
    DropboxMeta dated{"file", "id:4", "d", std::nullopt, "1", 0, std::nullopt, "2024-01-01T00:00:00Z", "bad"};
    EXPECT_FALSE(fileFromMeta(dated, "r").modifiedTime);
}

TEST(DropboxRecords, TagPathsAndDeepValues) {
    // Each tag names the key to descend into next, so this walk goes failure, path, conflict,
    // folder. In the success reply no key is called "success", so the walk stops there and the
    // metadata's own tag is not added.
    json failure = json::parse(R"({".tag":"failure","failure":{".tag":"path","path":{".tag":"conflict","conflict":{".tag":"folder"}}}})");
    EXPECT_EQ(tagPath(failure), "failure/path/conflict/folder");
    EXPECT_EQ(tagPath(json::parse(R"({".tag":"success","metadata":{".tag":"folder"}})")), "success");
    EXPECT_EQ(tagPath(json::array()), "");
    EXPECT_EQ(tagPath(json::object()), "");
    // The key occurs twice; the value nested in objects is returned, not the 1 inside the array.
    json offset = json::parse(R"({"a":[{"correct_offset":1}],"error":{"lookup_failed":{"correct_offset":4096}}})");
    ASSERT_TRUE(deepValue("correct_offset", offset));
    EXPECT_EQ(*deepValue("correct_offset", offset), 4096);
    EXPECT_FALSE(deepValue("missing", offset));

    // A listing without has_more is refused: guessing false would silently drop the pages that
    // follow.
    EXPECT_THROW(Listing::fromJSON(json::parse(R"({"entries":[],"cursor":"c"})")), json::exception);
    EXPECT_THROW(Listing::fromJSON(json::parse(R"({"entries":[{"id":"x"}],"cursor":"c","has_more":false})")),
                 json::exception);
    EXPECT_THROW(DropboxMeta::fromJSON(json::parse(R"({"name":"a","size":"5"})")), json::exception);
    // Counts that would wrap or run backwards are refused where they are read.
    EXPECT_THROW(DropboxMeta::fromJSON(json::parse(R"({"name":"a","size":-1})")), json::exception);
    // This is 2^64 - 1, which would turn into -1 in a signed 64-bit size.
    EXPECT_THROW(DropboxMeta::fromJSON(json::parse(R"({"name":"a","size":18446744073709551615})")), json::exception);
    // A size beyond the largest file the drive can hold would reach the chunk arithmetic of reads.
    EXPECT_THROW(DropboxMeta::fromJSON(json::parse(R"({"name":"a","size":9223372036854775807})")), json::exception);
    // The limit is inclusive: the largest size itself passes and one byte more does not.
    EXPECT_THROW(DropboxMeta::fromJSON(json{{"name", "a"}, {"size", DriveFile::largestSize + 1}}), json::exception);
    EXPECT_EQ(DropboxMeta::fromJSON(json{{"name", "a"}, {"size", DriveFile::largestSize}}).size, DriveFile::largestSize);
    // The second value is 2^63, one more than a signed 64-bit number can hold. Fractions and
    // numbers in quotes are refused rather than rounded or parsed.
    for (const char* bad : {"-4096", "9223372036854775808", "4.5", "\"4096\""}) {
        json v = json::parse(bad);
        EXPECT_FALSE(byteCount(&v)) << bad;
    }
    // Zero is a real count and has to stay distinct from an absent one.
    json zero = 0;
    EXPECT_EQ(byteCount(&zero), 0);
    EXPECT_FALSE(byteCount(nullptr));
}

}  // namespace
}  // namespace tarvel::dropbox
