// The request forms and the verdicts, against the local Dropbox: bodies and headers
// the real service accepts, and what its error answers become.
#include "DropboxFixture.h"

#include "CloudRecords/DriveFile.h"

namespace tarvel::testing {
namespace {

using namespace std::chrono_literals;

// Sends calls through the client, or raw requests through the session, then checks both ends: what
// the server recorded and which value or DriveError the caller got. Faults are queued on the
// server before the call that meets them, so the order of queueing and calling matters. Token and
// sleep counts add up over a test and are not reset between its steps. The timestamp test needs no
// client and reads the server's entries directly.
TEST_F(DropboxFixture, CallsWithoutArgumentsSendNullAndTheAccountIsRead) {
    DriveAbout about = client->about();
    EXPECT_EQ(about.email, "user@example.test");
    // 2 GiB, or 2,147,483,648 bytes; the int64_t keeps the shift from overflowing a 32-bit int.
    EXPECT_EQ(about.limit, int64_t(2) << 30);
    for (const char* endpoint : {"users/get_current_account", "users/get_space_usage"}) {
        auto r = server.requests(endpoint).at(0);
        EXPECT_EQ(r.body, "null");
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        EXPECT_EQ(r.method, "POST");
    }
}

TEST_F(DropboxFixture, NonAsciiNamesTravelEscapedAndArriveWhole) {
    // The name mixes two-byte and four-byte UTF-8 with DEL (0x7F), which is ASCII but still has to
    // be escaped in a header.
    std::string name = "Ä \xF0\x9F\x98\x80 caf\xC3\xA9\x7F.txt";
    DriveMetadata md;
    md.name = name;
    DriveFile f = client->upload("hello", md, "text/plain", std::nullopt);
    EXPECT_EQ(f.name, name);
    std::string header = server.requests("files/upload").at(0).header("Dropbox-API-Arg");
    // The emoji U+1F600 lies above U+FFFF, so JSON needs a surrogate pair: 0xF600 is left after
    // subtracting 0x10000, which gives 0xD800 + 0x3D and 0xDC00 + 0x200.
    EXPECT_NE(header.find("\\u00c4 \\ud83d\\ude00 caf\\u00e9\\u007f.txt"), std::string::npos) << header;
    EXPECT_NE(header.find("\"path\":\"/"), std::string::npos);
    ASSERT_TRUE(server.entry("/" + name));
    EXPECT_EQ(server.entry("/" + name)->content, "hello");
    // Both ends of the range count: bytes 1 to 3 of "hello" are "ell", three bytes.
    EXPECT_EQ(client->readRange(f.id, {1, 3}), "ell");
    EXPECT_EQ(server.requests("files/download").at(0).header("Range"), "bytes=1-3");
}

TEST_F(DropboxFixture, TheServerRefusesWhatDropboxRefuses) {
    // An unknown argument, a non-ASCII header and a body on an argument-less call.
    HttpRequest unknown;
    unknown.method = "POST";
    unknown.url = server.apiURL() + "/2/files/get_metadata";
    unknown.headers = {{"Authorization", "Bearer fake-access-token"}, {"Content-Type", "application/json"}};
    unknown.body = R"({"path":"/a","tdFileID":"x"})";
    EXPECT_EQ(session.send(unknown).status, 400);
    HttpRequest raw;
    raw.method = "POST";
    raw.url = server.contentURL() + "/2/files/upload";
    raw.headers = {{"Authorization", "Bearer fake-access-token"},
                   {"Content-Type", "application/octet-stream"},
                   {"Dropbox-API-Arg", "{\"path\":\"/\xC3\x84\"}"}};
    EXPECT_EQ(session.send(raw).status, 400);
    // The copy keeps the headers that the next calls need, so the 400 and the 200 below differ
    // only in the body, "{}" against "null".
    HttpRequest account = unknown;
    account.url = server.apiURL() + "/2/users/get_current_account";
    account.body = "{}";
    EXPECT_EQ(session.send(account).status, 400);
    account.body = "null";
    EXPECT_EQ(session.send(account).status, 200);
    account.method = "GET";
    EXPECT_NE(session.send(account).status, 200);
}

TEST_F(DropboxFixture, Verdicts) {
    server.addFile("/a.txt", "a");
    // Two 401s: one forced refresh, then signed out.
    server.expireTokenNext(2);
    EXPECT_EQ(driveErrorOf([&] { client->about(); }).kind(), DriveError::Kind::signedOut);
    EXPECT_EQ(forcedRefreshes.load(), 1);

    // One 401: refreshed and answered.
    server.expireTokenNext(1);
    EXPECT_EQ(client->get(server.entry("/a.txt")->id).name, "a.txt");
    // The count is a running total: one refresh from the signed-out case and one from this call.
    EXPECT_EQ(forcedRefreshes.load(), 2);

    // Eight overloads: seven back-offs, then the rate-limit error.
    server.failNext("files/get_metadata", 503, "", std::nullopt, 8);
    DriveError busy = driveErrorOf([&] { client->get("id:whatever"); });
    EXPECT_EQ(busy.kind(), DriveError::Kind::http);
    // The server answered 503, yet the caller sees 429: overload is reported under one status once
    // the sends run out.
    EXPECT_EQ(busy.status(), 429);
    EXPECT_EQ(clock.sleeps().size(), 7u);

    // A 429 with Retry-After is retried on the runner's own back-off and then answered.
    server.failNext("files/get_metadata", 429, "too_many_requests", 30);
    EXPECT_EQ(client->get(server.entry("/a.txt")->id).name, "a.txt");
    // Seven sleeps from the overload case plus one for this single 429.
    EXPECT_EQ(clock.sleeps().size(), 8u);

    // No fault is queued here; the server simply has no such id.
    EXPECT_EQ(driveErrorOf([&] { client->get("id:gone"); }).kind(), DriveError::Kind::notFound);
    server.failNext("files/get_metadata", 409, "path/conflict/folder");
    DriveError conflict = driveErrorOf([&] { client->get("id:x"); });
    // A conflict keeps its 409 and its error text, so the whole error is compared and not only its
    // kind.
    EXPECT_EQ(conflict, DriveError::http(409, "path/conflict/folder/..", "path/conflict/folder/.."));
    server.failNext("files/get_metadata", 507);
    EXPECT_EQ(driveErrorOf([&] { client->get("id:x"); }).kind(), DriveError::Kind::quotaExceeded);
    server.failNext("files/get_metadata", 409, "path/too_many_write_operations");
    // The write-contention 409 before it is retried and the 501 is not, so the call ends with 501.
    // Without the retry the status would be 409.
    server.failNext("files/get_metadata", 501, "not_implemented");
    EXPECT_EQ(driveErrorOf([&] { client->get("id:x"); }).status(), 501);

    // A connection dropped mid-answer is a lost connection: sent again.
    server.dropNext("files/get_metadata");
    EXPECT_EQ(client->get(server.entry("/a.txt")->id).name, "a.txt");
}

TEST_F(DropboxFixture, AnswersThatDoNotDecodeAreInvalid) {
    FakeServer::Fault fault;
    fault.status = 200;
    fault.body = R"({"entries":[],"cursor":"c"})";  // no has_more
    server.api().failNext("/2/files/list_folder", fault);
    EXPECT_EQ(driveErrorOf([&] { client->list(rootId(), std::nullopt); }).kind(), DriveError::Kind::invalidResponse);
    fault.body = R"({"used":5})";  // no allocation
    server.api().failNext("/2/users/get_space_usage", fault);
    // A readable account answer is not enough: about() fails when the space usage alone cannot be
    // decoded.
    EXPECT_EQ(driveErrorOf([&] { client->about(); }).kind(), DriveError::Kind::invalidResponse);
}

// The local Dropbox dates writes by the real clock (or a test's), in whole seconds.
TEST(FakeDropboxTimes, WritesGetTheClocksTimeInWholeSeconds) {
    FakeDropbox real;
    // Rounded down because the server drops fractions: a write at 10.7 s is dated 10 s, which
    // would be earlier than an unrounded start of 10.2 s.
    const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const std::string now = real.entry(real.addFile("/now.txt", "x"))->serverModified;
    const auto parsed = DriveFile::parseDate(now);
    ASSERT_TRUE(parsed) << now;
    EXPECT_GE(*parsed, before);
    EXPECT_LE(*parsed, std::chrono::system_clock::now());

    // The 999 ms show that times are cut and not rounded: the entry is dated 17:46:40, not
    // 17:46:41.
    ManualClock clock(SystemTime(std::chrono::milliseconds(1'900'000'000'999)));
    FakeDropbox::Options options;
    options.clock = &clock;
    FakeDropbox fixed(options);
    EXPECT_EQ(fixed.entry(fixed.addFile("/a.txt", "a"))->serverModified, "2030-03-17T17:46:40Z");
    // 61 seconds change both the minute and the second, from 17:46:40 to 17:47:41.
    clock.advance(61s);
    fixed.editElsewhere("/a.txt", "b");
    EXPECT_EQ(fixed.entry("/a.txt")->serverModified, "2030-03-17T17:47:41Z");
}

}  // namespace
}  // namespace tarvel::testing
