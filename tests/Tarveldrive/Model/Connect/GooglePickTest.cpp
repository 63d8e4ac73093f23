// Adding from Google Drive against the local Google Drive server, through the real
// client, with the picker's browser played over a raw socket.
#include "Tarveldrive/Model/Connect/GooglePick.h"
#include "RecordingBrowser.h"

#include "CloudAccess/DriveError.h"
#include "CloudStack/AddPick.h"
#include "GoogleDrive/DriveClient.h"
#include "Platform/Cancelled.h"
#include "Platform/HttpSession.h"
#include "Platform/Url.h"
#include "Tarveldrive/Model/Onboarding/ReadableError.h"
#include "fakes/FakeGoogleDrive.h"
#include "fakes/RecordingClock.h"
#include "support/Eventually.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

namespace tarvel::app {
namespace {

using tarvel::testing::FakeGoogleDrive;

// Sends one request line to 127.0.0.1:port and reads the answer to its end.
std::string browse(uint16_t port, const std::string& target) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    std::string out;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buf[2048];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

std::map<std::string, std::string> queryOf(const std::string& url) {
    std::map<std::string, std::string> out;
    auto items = parseQuery(url.substr(url.find('?') + 1));
    for (auto& item : items.value_or(std::vector<QueryItem>{})) out[item.name] = item.value.value_or("");
    return out;
}

class GooglePickTest : public ::testing::Test {
protected:
    FakeGoogleDrive drive;
    HttpSession session{HttpSession::Options{}};
    tarvel::testing::RecordingClock clock;
    std::shared_ptr<DriveClient> client = std::make_shared<DriveClient>(
        session, [](bool) { return std::string("fake-access-token"); }, false, DriveClient::Options{drive.baseURL(), &clock});
    std::string root = drive.addFolder({.name = "Tarvel Drive"});
    std::string dest = drive.addFolder({.name = "reports", .parent = root});
    std::string elsewhere = drive.addFolder({.name = "old", .parent = std::nullopt});

    std::string file(const std::string& name, const std::string& parent) {
        return drive.addFile({.name = name, .parent = parent, .content = "x", .mimeType = "text/plain"});
    }
    size_t count(const std::string& method) {
        size_t n = 0;
        for (auto& r : drive.server().requests())
            if (r.method == method && r.path.rfind("/drive/v3/files/", 0) == 0) ++n;
        return n;
    }
};

TEST_F(GooglePickTest, MovesEachPickedFileOnceWithNotesInPickOrder) {
    std::string a = file("a.txt", elsewhere);
    std::string twoParents = file("two.txt", elsewhere);
    std::string other = drive.addFolder({.name = "other", .parent = std::nullopt});
    drive.addParentElsewhere(twoParents, other);
    std::string there = file("there.txt", dest);
    std::string clash = file("A.TXT", elsewhere);
    std::string folder = drive.addFolder({.name = "pics", .parent = elsewhere});
    std::string takenName = file("b.txt", elsewhere);
    std::string trashed = drive.addFile({.name = "t.txt", .parent = elsewhere, .content = "x", .trashed = true});

    auto out = GooglePick::moves(*client, dest, root,
                                 {a, twoParents, there, clash, folder, takenName, "no-such-id", trashed},
                                 {AddPick::key("b.txt")}, std::string("ann@example.test"));
    EXPECT_EQ(out.moved, 2);
    EXPECT_EQ(out.already, 1);
    EXPECT_EQ(out.notes,
              (std::vector<std::string>{
                  "“A.TXT”: a file with that name is already there",
                  "“pics” is a folder; pick the files inside it",
                  "“b.txt”: a file with that name is already there",
                  "one file couldn't be reached: it's on a shared drive, or in another google account than "
                  "ann@example.test",
                  "“t.txt” is in the trash",
              }));
    EXPECT_EQ(drive.file(a)->parents, std::vector<std::string>{dest});
    EXPECT_EQ(drive.file(twoParents)->parents, std::vector<std::string>{dest});
    EXPECT_EQ(drive.file(clash)->parents, std::vector<std::string>{elsewhere});
    // The target and its one parent, then one read per file and one change per move.
    EXPECT_EQ(count("GET"), 2u + 8u);
    EXPECT_EQ(count("PATCH"), 2u);
}

TEST_F(GooglePickTest, TargetChecksFailBeforeAnyChange) {
    std::string a = file("a.txt", elsewhere);
    // Exactly maxDepth levels below the root passes; one more fails.
    std::string parent = root;
    std::vector<std::string> chain;
    for (int depth = 1; depth <= GooglePick::maxDepth + 1; ++depth) {
        parent = drive.addFolder({.name = "d" + std::to_string(depth), .parent = parent});
        chain.push_back(parent);
    }
    std::string trashedFolder = drive.addFolder({.name = "gone", .parent = root, .trashed = true});
    std::string outside = drive.addFolder({.name = "outside", .parent = std::nullopt});
    std::string aFile = file("f.txt", root);
    for (const std::string& bad : {chain.back(), trashedFolder, outside, aFile, std::string("missing")}) {
        try {
            GooglePick::moves(*client, bad, root, {a}, {}, std::nullopt);
            ADD_FAILURE() << bad;
        } catch (const ReadableError& e) {
            EXPECT_STREQ(e.what(), AddFrom::kTargetGone);
        }
    }
    EXPECT_EQ(count("PATCH"), 0u);
    EXPECT_EQ(drive.file(a)->parents, std::vector<std::string>{elsewhere});

    auto deep = GooglePick::moves(*client, chain[GooglePick::maxDepth - 1], root, {a}, {}, std::nullopt);
    EXPECT_EQ(deep.moved, 1);

    // The drive's top folder itself: one lookup for the target.
    std::string b = file("b.txt", elsewhere);
    const size_t gets = count("GET");
    auto top = GooglePick::moves(*client, root, root, {b}, {}, std::nullopt);
    EXPECT_EQ(top.moved, 1);
    EXPECT_EQ(count("GET"), gets + 1 + 1);
}

TEST(GooglePickAddress, ItemsInOrderAndTheChallenge) {
    // RFC 7636's example verifier and challenge.
    EXPECT_EQ(GooglePick::codeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    std::string url = GooglePick::authorizeUrl("https://accounts.test", "cid", 4321, "ch", "st", std::string("a@b"));
    EXPECT_EQ(url,
              "https://accounts.test/o/oauth2/v2/auth?client_id=cid&redirect_uri=http%3A%2F%2F127.0.0.1%3A4321"
              "&response_type=code&code_challenge=ch&code_challenge_method=S256"
              "&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fdrive.file&prompt=consent&trigger_onepick=true"
              "&allow_multiple=true&state=st&login_hint=a%40b");
    EXPECT_EQ(GooglePick::authorizeUrl("https://accounts.test", "cid", 4321, "ch", "st", std::nullopt)
                  .find("login_hint"),
              std::string::npos);
}

TEST_F(GooglePickTest, ANewerPickSilencesTheOlderAndItsOwnRedirectFinishesIt) {
    MainQueue queue;
    Background background(queue, 1);
    RecordingBrowser browser;
    std::vector<std::string>& opened = browser.urls;
    GooglePicks picks({&background, nullptr, "https://accounts.test", "cid", &browser});
    std::string a = file("a.txt", elsewhere);

    std::optional<std::exception_ptr> firstEnd;
    start(picks.run(client, dest, root, {}, std::nullopt), [&](std::exception_ptr e) { firstEnd = e; });
    ASSERT_EQ(opened.size(), 1u);
    auto firstListener = picks.pendingGooglePick();

    std::optional<std::exception_ptr> secondEnd;
    std::optional<AddFrom::Outcome> outcome;
    auto second = [&]() -> Task<void> { outcome = co_await picks.run(client, dest, root, {}, std::nullopt); };
    start(second(), [&](std::exception_ptr e) { secondEnd = e; });
    ASSERT_TRUE(tarvel::testing::eventually([&] {
        queue.drain();
        return firstEnd.has_value();
    }));
    bool cancelled = false;
    try {
        std::rethrow_exception(*firstEnd);
    } catch (const Cancelled&) {
        cancelled = true;
    }
    EXPECT_TRUE(cancelled);
    ASSERT_EQ(opened.size(), 2u);
    auto q1 = queryOf(opened[0]), q2 = queryOf(opened[1]);
    EXPECT_NE(q1["code_challenge"], q2["code_challenge"]);
    EXPECT_NE(q1["state"], q2["state"]);
    EXPECT_FALSE(secondEnd);

    // The old pick's redirect reaches nothing; the new one's finishes the run.
    uint16_t port = static_cast<uint16_t>(std::stoi(q2["redirect_uri"].substr(q2["redirect_uri"].rfind(':') + 1)));
    EXPECT_NE(browse(port, "/?state=" + q1["state"] + "&picked_file_ids=" + a).find("404"), std::string::npos);
    EXPECT_NE(browse(port, "/?state=" + q2["state"] + "&picked_file_ids=" + a).find("200 OK"), std::string::npos);
    ASSERT_TRUE(tarvel::testing::eventually([&] {
        queue.drain();
        return secondEnd.has_value();
    }));
    EXPECT_FALSE(*secondEnd);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->moved, 1);
    EXPECT_FALSE(picks.pendingGooglePick());
}

TEST_F(GooglePickTest, NothingPickedGivesNothing) {
    MainQueue queue;
    Background background(queue, 1);
    RecordingBrowser browser;
    GooglePicks picks({&background, nullptr, "https://accounts.test", "cid", &browser});
    bool ended = false;
    std::optional<AddFrom::Outcome> outcome{AddFrom::Outcome{}};
    auto run = [&]() -> Task<void> { outcome = co_await picks.run(client, dest, root, {}, std::nullopt); };
    start(run(), [&](std::exception_ptr e) {
        EXPECT_FALSE(e);
        ended = true;
    });
    ASSERT_EQ(browser.urls.size(), 1u);
    auto q = queryOf(browser.urls.front());
    uint16_t port = static_cast<uint16_t>(std::stoi(q["redirect_uri"].substr(q["redirect_uri"].rfind(':') + 1)));
    browse(port, "/?state=" + q["state"]);
    ASSERT_TRUE(tarvel::testing::eventually([&] {
        queue.drain();
        return ended;
    }));
    EXPECT_FALSE(outcome);
    EXPECT_EQ(count("GET"), 0u);
}

}  // namespace
}  // namespace tarvel::app
