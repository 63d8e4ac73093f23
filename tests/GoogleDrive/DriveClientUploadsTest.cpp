// Resumable uploads against the local Google Drive: sessions, chunks, status
// queries, resuming after lost answers and partial persistence, dead sessions.
#include "DriveClientFixture.h"

#include "Platform/Encoding.h"
#include "Platform/Log.h"

#include <nlohmann/json.hpp>

#include <future>

namespace tarvel::testing {
namespace {

using json = nlohmann::json;
using Kind = DriveError::Kind;

constexpr int64_t kChunk = FakeGoogleDrive::chunkGranularity;  // 256 KiB
const std::string kUpload = "/upload/drive/v3/files";

// Makes content in which a misplaced chunk shows up. i * 131 alone repeats every 256 bytes, so all
// chunks would be equal; the i / 7 term breaks that. Byte 0 is 0, for instance, while byte 262144,
// the first of the second chunk, is 37449 & 0xff = 73. Swapped, repeated or dropped chunks
// therefore change the checksum.
std::string pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return s;
}

class DriveClientUploadsTest : public DriveClientFixture {
protected:
    // Metadata for a new file in the drive's root with one property. The property's value is
    // optional because the same type serves updates, where an empty value deletes the key.
    DriveMetadata newFile(const std::string& name) {
        DriveMetadata m;
        m.name = name;
        m.parents = std::vector<std::string>{drive.rootId()};
        m.appProperties = std::map<std::string, std::optional<std::string>>{{"tdMode", "644"}};
        return m;
    }
    // The Content-Range of each PUT, in the order sent. The request that opens a session is a POST
    // or PATCH and is left out; status queries are PUTs in the resumable protocol, so they would
    // appear here too.
    std::vector<std::string> contentRanges() {
        std::vector<std::string> out;
        for (const auto& r : requests(kUpload))
            if (r.method == "PUT") out.push_back(r.header("Content-Range"));
        return out;
    }
};

TEST_F(DriveClientUploadsTest, UploadsAnEmptyFile) {
    DriveFile f = client->upload("", newFile("empty"), "text/plain", std::nullopt);
    EXPECT_EQ(f.name, "empty");
    EXPECT_EQ(f.size, 0);
    EXPECT_EQ(f.md5Checksum, "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(f.appProperties, (std::map<std::string, std::string>{{"tdMode", "644"}}));

    auto sent = requests(kUpload);
    // Even without content there are two requests, one to open the session and one PUT to finish
    // it. Opening alone creates no file.
    ASSERT_EQ(sent.size(), 2u);
    const auto& open = sent[0];
    EXPECT_EQ(open.method, "POST");
    EXPECT_EQ(open.query, (std::map<std::string, std::string>{{"uploadType", "resumable"},
                                                             {"fields", std::string(DriveClient::fileFields)}}));
    EXPECT_EQ(open.header("X-Upload-Content-Type"), "text/plain");
    EXPECT_EQ(open.header("X-Upload-Content-Length"), "0");
    EXPECT_EQ(json::parse(open.body),
              json::parse(R"({"name":"empty","parents":[")" + drive.rootId() + R"("],"appProperties":{"tdMode":"644"}})"));
    const auto& put = sent[1];
    EXPECT_EQ(put.method, "PUT");
    // A range is written as first and last byte, which cannot express zero bytes, so the empty
    // upload uses the form with an asterisk and the total.
    EXPECT_EQ(put.header("Content-Range"), "bytes */0");
    EXPECT_TRUE(put.body.empty());
    EXPECT_TRUE(put.header("Authorization").empty()) << "session requests carry no token";
    EXPECT_EQ(drive.file(f.id)->content, "");
}

TEST_F(DriveClientUploadsTest, ExactlyOneChunkCompletesTheUpload) {
    const std::string content = pattern(kChunk);
    std::string session = client->startResumableUpload(newFile("one"), kChunk, "application/octet-stream", std::nullopt);
    UploadStatus status = client->uploadChunk(session, content, 0, kChunk);
    ASSERT_TRUE(status.isComplete());
    EXPECT_EQ(status.file->size, kChunk);
    EXPECT_EQ(status.file->md5Checksum, hexEncode(md5(content)));
    // The last position in a range is inclusive: 262144 bytes starting at 0 end at 262143. Since
    // this reaches the total, the one chunk is also the final one, and the answer carries the
    // file.
    EXPECT_EQ(contentRanges(), std::vector<std::string>{"bytes 0-262143/262144"});
}

TEST_F(DriveClientUploadsTest, OneChunkPlusOneByte) {
    const std::string content = pattern(kChunk + 1);
    std::string session = client->startResumableUpload(newFile("more"), kChunk + 1, "application/octet-stream", std::nullopt);
    // The first chunk is a full 256 KiB and is kept whole, so the next offset is 262144. Only the
    // final chunk may have another size, here the single byte 262144-262144.
    EXPECT_EQ(client->uploadChunk(session, content.substr(0, kChunk), 0, kChunk + 1),
              UploadStatus::incomplete(kChunk));
    UploadStatus last = client->uploadChunk(session, content.substr(kChunk), kChunk, kChunk + 1);
    ASSERT_TRUE(last.isComplete());
    EXPECT_EQ(last.file->md5Checksum, hexEncode(md5(content)));
    EXPECT_EQ(drive.file(last.file->id)->content, content);
    EXPECT_EQ(contentRanges(), (std::vector<std::string>{"bytes 0-262143/262145", "bytes 262144-262144/262145"}));
}

TEST_F(DriveClientUploadsTest, ResumesAfterPartialPersistenceAndALostAnswer) {
    // The total is 3 * 262144 + 10 = 786442 bytes, so the upload cannot end on a chunk border.
    const int64_t total = 3 * kChunk + 10;
    const std::string content = pattern(static_cast<size_t>(total));
    std::string session = client->startResumableUpload(newFile("resumed"), total, "application/octet-stream", std::nullopt);

    // A fresh session holds nothing: 308 without a Range header.
    EXPECT_EQ(client->queryUploadStatus(session, total), UploadStatus::incomplete(0));

    // A chunk that is not a whole number of 256 KiB is kept only that far.
    EXPECT_EQ(client->uploadChunk(session, content.substr(0, kChunk + 100), 0, total),
              UploadStatus::incomplete(kChunk));

    // The next chunk arrives in part, and its answer is lost on the way.
    drive.keepAtMostNext(kChunk + 5);
    drive.loseAnswerNext(kUpload);
    try {
        // This sends 524288 bytes from offset 262144. The fake keeps at most 262149 of them, cut
        // down to a whole 262144, so the session then holds 524288 bytes. The client cannot know
        // this, because it sees only a broken connection.
        client->uploadChunk(session, content.substr(kChunk, 2 * kChunk), kChunk, total);
        ADD_FAILURE() << "a lost answer was taken for one";
    } catch (const TransportError& e) {
        EXPECT_EQ(e.kind(), TransportError::Kind::connectionLost);
    }
    EXPECT_TRUE(clock.sleeps().empty()) << "a chunk is never sent again by the runner";

    UploadStatus where = client->queryUploadStatus(session, total);
    ASSERT_EQ(where, UploadStatus::incomplete(2 * kChunk));
    // The caller resumes from the offset the server reports, not from what it sent. The remaining
    // 786442 - 524288 = 262154 bytes are the final chunk, so they need not be a multiple of 256
    // KiB.
    UploadStatus done = client->uploadChunk(session, content.substr(where.nextOffset),
                                            where.nextOffset, total);
    ASSERT_TRUE(done.isComplete());
    EXPECT_EQ(done.file->size, total);
    EXPECT_EQ(done.file->md5Checksum, hexEncode(md5(content)));
    EXPECT_EQ(drive.file(done.file->id)->content, content);
    EXPECT_EQ(contentRanges().back(), "bytes 524288-786441/786442");
}

TEST_F(DriveClientUploadsTest, ALostFinalAnswerIsFoundCompleteByTheStatusQuery) {
    const std::string content = pattern(1000);
    std::string session = client->startResumableUpload(newFile("final"), 1000, "text/plain", std::nullopt);
    // The server takes in the whole content and creates the file, and only the answer gets lost.
    // Starting over in a new session would create a second file, so the caller must ask for the
    // status first.
    drive.loseAnswerNext(kUpload);
    EXPECT_THROW(client->uploadChunk(session, content, 0, 1000), TransportError);
    UploadStatus status = client->queryUploadStatus(session, 1000);
    ASSERT_TRUE(status.isComplete());
    EXPECT_EQ(status.file->md5Checksum, hexEncode(md5(content)));
    EXPECT_EQ(drive.children(drive.rootId()).size(), 1u) << "one file, not two";
}

TEST_F(DriveClientUploadsTest, ADeadSessionIsAnExpiredUpload) {
    for (int status : {404, 410}) {
        SCOPED_TRACE(status);
        // Each round opens a new session, since the expiry has ended the one before. The chunk and
        // the status query must both report the same error, for 404 as well as 410, so the caller
        // knows to start afresh.
        std::string session = client->startResumableUpload(newFile("dead"), 10, "text/plain", std::nullopt);
        drive.expireUploadSessions(status);
        EXPECT_EQ(driveErrorOf([&] { client->uploadChunk(session, "0123456789", 0, 10); }),
                  DriveError(Kind::uploadSessionExpired));
        EXPECT_EQ(driveErrorOf([&] { client->queryUploadStatus(session, 10); }), DriveError(Kind::uploadSessionExpired));
    }
    // A dead session does not come back, so neither call may spend time on retries.
    EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(DriveClientUploadsTest, OverwritesContentWhateverTheBaseVersion) {
    std::string id = drive.addFile({.name = "keep.txt", .appProperties = {{"tdMode", "600"}}, .content = "old"});
    // The edit raises the file to version 2, so the base version 1 and the hash of "old" are out
    // of date by the time of the upload. It must go through all the same and give version 3.
    drive.editElsewhere(id, "changed elsewhere");
    DriveMetadata m;
    m.baseVersion = 1;
    m.baseHash = hexEncode(md5("old"));
    DriveFile f = client->upload("new", m, "text/plain", id);
    // The metadata has neither name nor properties, so those of the existing file stay as they
    // were and only the content changes.
    EXPECT_EQ(f.id, id);
    EXPECT_EQ(f.name, "keep.txt");
    EXPECT_EQ(f.appProperties, (std::map<std::string, std::string>{{"tdMode", "600"}}));
    EXPECT_EQ(f.version, 3);
    EXPECT_EQ(drive.file(id)->content, "new");

    auto open = requests(kUpload + "/" + id).front();
    EXPECT_EQ(open.method, "PATCH");
    EXPECT_EQ(open.body, "{}") << "base version and hash are never sent";
    EXPECT_EQ(open.header("X-Upload-Content-Length"), "3");
}

TEST_F(DriveClientUploadsTest, OpeningASessionNeedsALocation) {
    // A success without a Location header leaves the client no address to send content to, so it
    // has to count as an invalid answer.
    drive.server().failNext(kUpload, {.status = 200, .body = ""});
    EXPECT_EQ(driveErrorOf([&] { client->startResumableUpload(newFile("x"), 1, "text/plain", std::nullopt); }),
              DriveError(Kind::invalidResponse));
    EXPECT_EQ(driveErrorOf([&] { client->upload("x", DriveMetadata{}, "text/plain", "missing"); }),
              DriveError(Kind::notFound));
}

TEST_F(DriveClientUploadsTest, FullStorageAndTheDailyLimitRefuseSessions) {
    // 900 of 1000 bytes are taken. The declared length decides when the session opens, before any
    // content travels: 900 + 101 is one byte too many, while 900 + 100 fills the storage exactly
    // and is accepted.
    drive.addFile({.name = "big", .content = std::string(900, 'b')});
    drive.setStorageLimit(1000);
    EXPECT_EQ(driveErrorOf([&] { client->startResumableUpload(newFile("x"), 101, "text/plain", std::nullopt); }),
              DriveError(Kind::quotaExceeded));
    EXPECT_NO_THROW(client->upload(std::string(100, 'x'), newFile("fits"), "text/plain", std::nullopt));

    // The storage limit is lifted first, so that only the daily limit can refuse. 51 bytes alone
    // would be under 150, but the 100 uploaded above count too and make it 151.
    drive.setStorageLimit(std::nullopt);
    drive.setDailyUploadLimit(150);
    EXPECT_EQ(driveErrorOf([&] { client->startResumableUpload(newFile("y"), 51, "text/plain", std::nullopt); }),
              DriveError(Kind::dailyUploadCapReached));
}

TEST_F(DriveClientUploadsTest, ChunksAreSentOnceAndStatusQueriesRetried) {
    std::string session = client->startResumableUpload(newFile("x"), 10, "text/plain", std::nullopt);
    drive.failNext(kUpload, 503, "backendError", "Backend Error", 1);
    EXPECT_EQ(driveErrorOf([&] { client->uploadChunk(session, "0123456789", 0, 10); }),
              DriveError::http(503, "backendError", "Backend Error"));
    EXPECT_TRUE(clock.sleeps().empty());

    // The last argument makes two answers in a row fail. The status query waits twice and succeeds
    // on its third send, whereas the chunk above gave up after its first. Asking for the status
    // changes nothing, so repeating it is harmless.
    drive.failNext(kUpload, 503, "backendError", "Backend Error", 1, 2);
    EXPECT_EQ(client->queryUploadStatus(session, 10), UploadStatus::incomplete(0));
    EXPECT_EQ(clock.sleeps().size(), 2u);

    // Refusals other than quota and rate limits come through as they are.
    drive.failNext(kUpload, 403, "forbidden", "Nope");
    EXPECT_EQ(driveErrorOf([&] { client->queryUploadStatus(session, 10); }), DriveError::http(403, "forbidden", "Nope"));

    // A 401 on a request without a token cannot be mended by a refresh.
    drive.failNext(kUpload, 401, "authError", "Invalid Credentials");
    // The count of token requests is taken before the call and must not move, as a new token would
    // not alter a request that carries none.
    int calls = tokenCalls;
    EXPECT_EQ(driveErrorOf([&] { client->uploadChunk(session, "0123456789", 0, 10); }), DriveError(Kind::signedOut));
    EXPECT_EQ(tokenCalls, calls);
}

// The content of a whole small upload goes out once: a failed send is the caller's
// to retry (with a fresh session), never resent blindly on the same one.
TEST_F(DriveClientUploadsTest, AWholeSmallUploadSendsItsContentOnce) {
    drive.server().stallNext(kUpload);  // holds the session open until the PUT's refusal is set
    // The upload blocks on the stalled opening request, so it needs a thread of its own.
    // launch::async matters: a deferred task would not start before get(), and nothing would ever
    // stall.
    auto pending = std::async(std::launch::async, [&] { client->upload("0123456789", newFile("x"), "text/plain", std::nullopt); });
    // The failure may be set only once the opening request has reached the server. Opening and
    // content share one path, so a failure set earlier would strike the opening instead of the
    // PUT.
    ASSERT_TRUE(drive.server().waitForStalled(1));
    drive.failNext(kUpload, 503, "backendError", "Backend Error");
    drive.server().releaseStalls();
    // get() rethrows on this thread what the upload threw on the other.
    EXPECT_EQ(driveErrorOf([&] { pending.get(); }), DriveError::http(503, "backendError", "Backend Error"));
    EXPECT_EQ(contentRanges(), std::vector<std::string>{"bytes 0-9/10"});
    EXPECT_TRUE(clock.sleeps().empty());
}

// Lines caught by keepLine, which has no state of its own and so writes to this variable at
// namespace scope. The test clears it before it installs the sink.
std::vector<std::string> logged;
void keepLine(LogLevel, const std::string&, const std::string&, const std::string& text) { logged.push_back(text); }

TEST_F(DriveClientUploadsTest, SessionAddressesNeverReachTheLog) {
    std::string session = client->startResumableUpload(newFile("x"), 10, "text/plain", std::nullopt);
    // "upload_id=" is 10 characters long, so the id starts 10 past the place where it is found and
    // runs to the end of the address.
    const std::string id = session.substr(session.find("upload_id=") + 10);
    logged.clear();
    Logger::setSinkForTesting(keepLine);
    // Two failures cover both calls below. The chunk uses up the first and throws at once; the
    // query meets the second, retries and succeeds. The expiry afterwards adds a refusal of
    // another kind.
    drive.failNext(kUpload, 503, "backendError", "Backend Error", std::nullopt, 2);
    EXPECT_THROW(client->uploadChunk(session, "0123456789", 0, 10), DriveError);
    EXPECT_NO_THROW(client->queryUploadStatus(session, 10));
    drive.expireUploadSessions();
    EXPECT_THROW(client->queryUploadStatus(session, 10), DriveError);
    // The sink is removed before the assertions, since a failing ASSERT leaves the test at once
    // and would leave the sink in place for later tests.
    Logger::setSinkForTesting(nullptr);
    // Without this check the loop below would pass on an empty log and prove nothing.
    ASSERT_FALSE(logged.empty()) << "refusals are logged";
    for (const auto& line : logged) {
        EXPECT_EQ(line.find(id), std::string::npos) << line;
        EXPECT_EQ(line.find("upload_id"), std::string::npos) << line;
    }
}

TEST_F(DriveClientUploadsTest, AFinishedAnswerThatIsNoFileIsInvalid) {
    std::string session = client->startResumableUpload(newFile("x"), 3, "text/plain", std::nullopt);
    // Status 200 says the upload is finished, but the body has no id and so describes no file. The
    // client must not report completion with an empty file.
    drive.server().failNext(kUpload, {.status = 200, .body = R"({"kind":"drive#file"})"});
    EXPECT_EQ(driveErrorOf([&] { client->uploadChunk(session, "abc", 0, 3); }), DriveError(Kind::invalidResponse));
}

}  // namespace
}  // namespace tarvel::testing
