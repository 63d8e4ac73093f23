// Adding from Dropbox against the local Dropbox: the drive lives in its app folder,
// the full-access app sees the whole account.
#include "Tarveldrive/Model/Connect/DropboxPick.h"
#include "RecordingBrowser.h"

#include "CloudStack/AddPick.h"
#include "Dropbox/DropboxClient.h"
#include "DriveVolume/DriveVolume.h"
#include "Platform/HttpSession.h"
#include "Store/MetadataStore.h"
#include "Tarveldrive/Model/Onboarding/ReadableError.h"
#include "fakes/FakeDropbox.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace tarvel::app {
namespace {

using tarvel::testing::FakeDropbox;

// A full-access session whose calls are written down.
struct ScriptedSession {
    bool signedIn = false;
    std::optional<std::string> email;
    std::vector<std::string> log;
    std::shared_ptr<FullAccess> port() {
        struct Port final : FullAccess {
            ScriptedSession& s;
            explicit Port(ScriptedSession& s) : s(s) {}
            bool isSignedIn() override { return s.signedIn; }
            std::optional<std::string> email() override { return s.email; }
            SignedIn signIn() override {
                s.log.push_back("signIn");
                return SignedIn{"", "refresh", "access", SignedIn::farFuture()};
            }
            void commit(const SignedIn&, const std::string& e) override {
                s.log.push_back("commit " + e);
                s.signedIn = true;
                s.email = e;
            }
            void discard(const SignedIn&) override { s.log.push_back("discard"); }
            void signOut() override {
                s.log.push_back("signOut");
                s.signedIn = false;
                s.email.reset();
            }
        };
        return std::make_shared<Port>(*this);
    }
};

std::string messageOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception&) {
        return readable(std::current_exception());
    }
    return "no error";
}

TEST(DropboxPick, ApprovalOnlyForTheCloudsOwnAccount) {
    FakeDropbox dropbox(FakeDropbox::Options{.email = "Ann@Example.test"});
    HttpSession http{HttpSession::Options{}};
    DropboxAdd full([] { return std::string("fake-access-token"); }, http, dropbox.apiURL());
    struct Case {
        std::optional<std::string> cloudEmail;
        std::vector<std::string> log;
        std::string error;
    } cases[] = {
        {"ann@example.test", {"signIn", "commit Ann@Example.test"}, "no error"},
        {"bob@example.test", {"signIn", "discard"},
         "that was Ann@Example.test. approve with bob@example.test instead."},
        {std::nullopt, {"signIn", "discard"},
         "that was Ann@Example.test. approve with the dropbox account connected to tarvel drive instead."},
    };
    for (const Case& c : cases) {
        ScriptedSession session;
        auto port = session.port();
        EXPECT_EQ(messageOf([&] { DropboxPick::approve(*port, full, c.cloudEmail); }), c.error);
        EXPECT_EQ(session.log, c.log);
    }
    // Already approved: nothing asked.
    ScriptedSession approved;
    approved.signedIn = true;
    auto port = approved.port();
    DropboxPick::approve(*port, full, std::string("x@y"));
    EXPECT_TRUE(approved.log.empty());
}

TEST(DropboxPick, AnotherAccountsApprovalIsSignedOutBeforeTheNotice) {
    struct Case {
        bool signedIn;
        std::optional<std::string> approved, cloud;
        bool keeps;
    } cases[] = {
        {true, "ANN@x", "ann@x", true},
        {true, "bob@x", "ann@x", false},
        {true, std::nullopt, "ann@x", false},
        {true, "bob@x", std::nullopt, true},  // no e-mail on record: kept here
        {false, std::nullopt, "ann@x", false},
    };
    for (const Case& c : cases) {
        ScriptedSession session;
        session.signedIn = c.signedIn;
        session.email = c.approved;
        auto port = session.port();
        EXPECT_EQ(DropboxPick::keepApprovalOf(*port, c.cloud), c.keeps) << c.approved.value_or("-");
    }
}

class DropboxMoves : public ::testing::Test {
protected:
    FakeDropbox dropbox;
    HttpSession http{HttpSession::Options{}};
    DropboxAdd full{[] { return std::string("fake-access-token"); }, http, dropbox.apiURL()};
    const std::string appFolder = "/Apps/Tarvel Drive";
    std::string marker = dropbox.addFile(appFolder + "/.td-root", "");
    std::string reports = dropbox.addFolder(appFolder + "/reports");
    ScriptedSession session;
    std::shared_ptr<FullAccess> port = session.port();

    // The drive's own app sees its app folder as the top of the account.
    std::function<DropboxAdd::Entry(const std::string&)> own = [this](const std::string& path) {
        return full.entry(appFolder + path);
    };
};

TEST_F(DropboxMoves, MovesIntoTheTargetWithNotes) {
    std::string a = dropbox.addFile("/Documents/a.txt", "a");
    std::string there = dropbox.addFile(appFolder + "/Reports/THERE.txt", "t");
    std::string clash = dropbox.addFile("/Other/A.TXT", "b");
    std::string folder = dropbox.addFolder("/Pictures");
    std::string junk = dropbox.addFile("/Other/.DS_Store", "j");
    std::string meta = dropbox.addFile("/Other/.td-meta", "m");
    std::string taken = dropbox.addFile("/Other/b.txt", "b");
    std::set<std::string> names = {AddPick::key("b.txt")};
    auto out = DropboxPick::moves(own, full, *port, reports,
                                  {a, there, clash, folder, junk, meta, taken, "id:missing"}, names,
                                  std::string("ann@x"));
    EXPECT_EQ(out.moved, 1);
    EXPECT_EQ(out.already, 1);
    EXPECT_EQ(out.notes, (std::vector<std::string>{
                             "“A.TXT”: a file with that name is already there",
                             "“Pictures” is a folder; pick the files inside it",
                             "“.DS_Store” belongs to tarvel drive itself",
                             "“.td-meta” belongs to tarvel drive itself",
                             "“b.txt”: a file with that name is already there",
                             "one file couldn't be reached: pick from ann@x",
                         }));
    EXPECT_EQ(dropbox.pathDisplay(a), appFolder + "/reports/a.txt");
    EXPECT_EQ(dropbox.pathDisplay(clash), "/Other/A.TXT");
    EXPECT_TRUE(names.contains(AddPick::key("a.txt")));
    EXPECT_TRUE(session.log.empty());
}

TEST_F(DropboxMoves, TopFolderAndRefusedDestinations) {
    std::string a = dropbox.addFile("/Documents/a.txt", "a");
    std::string outside = dropbox.addFolder("/Elsewhere");
    std::string aFile = dropbox.addFile(appFolder + "/f.txt", "f");
    std::set<std::string> names;
    for (const std::optional<std::string>& dest :
         {std::optional<std::string>(outside), std::optional<std::string>(aFile), std::optional<std::string>("id:gone")})
        EXPECT_EQ(messageOf([&] { DropboxPick::moves(own, full, *port, dest, {a}, names, std::nullopt); }),
                  AddFrom::kTargetGone);
    EXPECT_EQ(dropbox.count("files/move_v2"), 0u);

    auto out = DropboxPick::moves(own, full, *port, std::nullopt, {a}, names, std::nullopt);
    EXPECT_EQ(out.moved, 1);
    EXPECT_EQ(dropbox.pathDisplay(a), appFolder + "/a.txt");
}

TEST_F(DropboxMoves, AnApprovalThatCannotSeeTheDriveIsSignedOut) {
    // The marker the drive's app sees is not in the approved account.
    session.signedIn = true;
    auto elsewhere = [](const std::string&) { return DropboxAdd::Entry{"id:notInThisAccount", ".td-root", "/x", false}; };
    std::set<std::string> names;
    EXPECT_NE(messageOf([&] { DropboxPick::moves(elsewhere, full, *port, std::nullopt, {}, names, std::nullopt); }),
              "no error");
    EXPECT_EQ(session.log, std::vector<std::string>{"signOut"});
    EXPECT_FALSE(session.signedIn);
}

TEST(DropboxPicks, AnswersNewerPicksAndTheTimeout) {
    FakeClock clock;
    MainQueue queue(clock);
    RecordingBrowser browser;
    std::vector<std::string>& opened = browser.urls;
    DropboxPicks picks(queue, "https://site.test", browser);
    std::optional<std::vector<std::string>> first, second;
    auto wait = [&](std::optional<std::vector<std::string>>& into) -> Task<void> { into = co_await picks.pick(); };
    start(wait(first));
    ASSERT_EQ(opened.size(), 1u);
    const std::string state1 = *picks.pendingState();
    EXPECT_EQ(opened[0], "https://site.test/add/dropbox?state=" + state1);
    EXPECT_FALSE(picks.handleUrl("tarveldrive://add-dropbox?state=wrong&ids=id:A"));
    clock.settle();
    EXPECT_FALSE(first);

    start(wait(second));  // a newer pick ends the first with nothing
    clock.settle();
    EXPECT_EQ(first, std::vector<std::string>{});
    const std::string state2 = *picks.pendingState();
    EXPECT_NE(state1, state2);
    EXPECT_FALSE(picks.handleUrl("tarveldrive://add-dropbox?state=" + state1 + "&ids=id:A"));
    EXPECT_TRUE(picks.handleUrl("tarveldrive://add-dropbox?state=" + state2 + "&ids=id:A,notanid,id:B"));
    clock.settle();
    EXPECT_EQ(second, (std::vector<std::string>{"id:A", "id:B"}));
    EXPECT_FALSE(picks.pendingState());
    EXPECT_FALSE(picks.handleUrl("tarveldrive://add-dropbox?state=" + state2 + "&ids=id:C"));

    std::optional<std::vector<std::string>> third;
    start(wait(third));
    clock.advance(DropboxPicks::limit - std::chrono::seconds(1));
    EXPECT_FALSE(third);
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(third, std::vector<std::string>{});
    EXPECT_FALSE(picks.pendingState());
}


// In the program the pick waits in the URL router: the answer opened through
// "tarveldrive:" resumes it, and a pick that ended any other way leaves nothing there.
TEST(DropboxPicks, ThePendingPickIsTheRoutersPick) {
    FakeClock clock;
    MainQueue queue(clock);
    struct Fronts final : UrlRouter::Program {
        int count = 0;
        void bringWindowsFront() override { ++count; }
    } front;
    const int& fronts = front.count;
    UrlRouter router(front);
    RecordingBrowser browser;
    std::vector<std::string>& opened = browser.urls;
    auto picks = std::make_unique<DropboxPicks>(queue, "https://site.test", browser, &router);
    std::optional<std::vector<std::string>> first, second, third;
    auto wait = [&](std::optional<std::vector<std::string>>& into) -> Task<void> { into = co_await picks->pick(); };
    auto answer = [](const std::string& state, const std::string& ids) {
        return "tarveldrive://add-dropbox?state=" + state + "&ids=" + ids;
    };

    start(wait(first));
    const std::string state1 = *picks->pendingState();
    EXPECT_TRUE(router.pickPending());
    EXPECT_EQ(router.handleURLs({answer("other", "id:A")}), 0u);
    start(wait(second));  // ends the first with nothing
    clock.settle();
    EXPECT_EQ(first, std::vector<std::string>{});
    const std::string state2 = *picks->pendingState();
    EXPECT_EQ(router.handleURLs({answer(state1, "id:A")}), 0u) << "the replaced pick's answer reaches nothing";
    EXPECT_EQ(router.handleURLs({answer(state2, "id:B,id:C")}), 1u);
    clock.settle();
    EXPECT_EQ(second, (std::vector<std::string>{"id:B", "id:C"}));
    EXPECT_FALSE(picks->pendingState());
    EXPECT_FALSE(router.pickPending());
    EXPECT_EQ(fronts, 1);

    start(wait(third));
    EXPECT_TRUE(router.pickPending());
    clock.advance(DropboxPicks::limit);
    EXPECT_EQ(third, std::vector<std::string>{});
    EXPECT_FALSE(router.pickPending()) << "the timeout clears the router's pick too";

    std::optional<std::vector<std::string>> fourth;
    start(wait(fourth));
    const std::string state4 = *picks->pendingState();
    picks.reset();
    EXPECT_FALSE(router.pickPending()) << "no completion left pointing at a destroyed pick";
    EXPECT_EQ(router.handleURLs({answer(state4, "id:D")}), 0u);
    clock.settle();
    EXPECT_EQ(fourth, std::vector<std::string>{}) << "the waiting run ends with nothing";
}

// A whole run: approval for the cloud's own account, the pick page, the answer through
// the router, and the moves; another account's approval ends before the pick page.
TEST_F(DropboxMoves, AWholeRunApprovesPicksAndMoves) {
    FakeClock clock;
    MainQueue queue(clock);
    Background background(queue, 0);
    struct NoWindows final : UrlRouter::Program {
        void bringWindowsFront() override {}
    } windows;
    UrlRouter router(windows);
    RecordingBrowser browser;
    std::vector<std::string>& opened = browser.urls;
    DropboxPicks picks(queue, "https://site.test", browser, &router);
    std::string a = dropbox.addFile("/Documents/a.txt", "a");
    std::string b = dropbox.addFile("/Documents/b.txt", "b");
    auto fullAdd = std::make_shared<DropboxAdd>([] { return std::string("fake-access-token"); }, http, dropbox.apiURL());
    auto ownEntry = [this](const std::string& path, std::stop_token) { return own(path); };

    std::optional<AddFrom::Outcome> outcome;
    // Lives as long as the test: a coroutine lambda's captures stay in the lambda.
    auto body = [&](DropboxRun run) -> Task<void> { outcome = co_await picks.run(background, std::move(run)); };
    auto runWith = [&](std::optional<std::string> email, std::optional<std::exception_ptr>& ended) {
        outcome.reset();
        start(body(DropboxRun{port, ownEntry, fullAdd, reports, {AddPick::key("taken.txt")}, email}),
              [&](std::exception_ptr e) { ended = e; });
        clock.settle();
    };

    std::optional<std::exception_ptr> refused;
    runWith(std::string("bob@example.test"), refused);
    ASSERT_TRUE(refused && *refused);
    EXPECT_EQ(messageOf([&] { std::rethrow_exception(*refused); }),
              "that was user@example.test. approve with bob@example.test instead.");
    EXPECT_TRUE(opened.empty()) << "no pick page before the approval";
    EXPECT_FALSE(router.pickPending());
    EXPECT_EQ(session.log, (std::vector<std::string>{"signIn", "discard"}));

    std::optional<std::exception_ptr> ended;
    session.log.clear();
    runWith(std::string("USER@example.test"), ended);
    EXPECT_EQ(session.log, (std::vector<std::string>{"signIn", "commit user@example.test"}));
    ASSERT_EQ(opened.size(), 1u);
    ASSERT_TRUE(router.pickPending());
    EXPECT_FALSE(ended) << "waits for the pick page's answer";
    EXPECT_EQ(dropbox.count("files/move_v2"), 0u);
    const std::string state = *picks.pendingState();
    EXPECT_EQ(opened[0], "https://site.test/add/dropbox?state=" + state);
    EXPECT_EQ(router.handleURLs({"tarveldrive://add-dropbox?state=" + state + "&ids=" + a + "," + b}), 1u);
    clock.settle();
    ASSERT_TRUE(ended);
    EXPECT_FALSE(*ended);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->moved, 2);
    EXPECT_EQ(dropbox.pathDisplay(a), appFolder + "/reports/a.txt");
    EXPECT_EQ(dropbox.pathDisplay(b), appFolder + "/reports/b.txt");

    // Approved now: nothing asked; an answer with no usable ids ends silently.
    std::optional<std::exception_ptr> silent;
    session.log.clear();
    runWith(std::string("user@example.test"), silent);
    EXPECT_TRUE(session.log.empty());
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(router.handleURLs({"tarveldrive://add-dropbox?state=" + *picks.pendingState() + "&ids=notanid"}), 1u);
    clock.settle();
    ASSERT_TRUE(silent);
    EXPECT_FALSE(*silent);
    EXPECT_FALSE(outcome);
    EXPECT_EQ(dropbox.count("files/move_v2"), 2u);
}

}  // namespace
}  // namespace tarvel::app

namespace tarvel::app {
namespace {

// A folder made through the drive before the add: its create landed on Dropbox, and
// the store keeps it under the provisional id the drive gave it ("/.td-new-…"), which
// is what the folder's path finds. The run moves into the folder Dropbox made.
TEST(DropboxPicks, AddsIntoAFolderMadeOnThisComputer) {
    tarvel::testing::TempDir dir;
    FakeDropbox dropbox;
    HttpSession http{HttpSession::Options{}};
    // Here the drive's app folder is the whole account, as the drive's client sees it.
    dropbox.addFile("/.td-root", "");
    auto store = std::make_shared<MetadataStore>(dir.path() / "dropbox.sqlite");
    DropboxClient::Options options;
    options.apiHost = dropbox.apiURL();
    options.contentHost = dropbox.contentURL();
    DropboxClient drive(http, [](bool) { return std::string("fake-access-token"); }, nullptr, store, options);
    const std::string rootId = drive.rootID();
    store->setAccount(Account("user@example.test", rootId, std::nullopt, std::nullopt, std::nullopt, false,
                              std::nullopt, true));
    const std::string made = drive.generateIds(1).at(0);
    store->upsert({Item(made, rootId, "made here", std::nullopt, true, 0, "application/vnd.google-apps.folder",
                        std::nullopt, std::nullopt, std::nullopt, false, false, std::nullopt, std::nullopt)},
                  true);
    auto landed = drive.createFolders({{made, "made here", rootId, {}}});
    ASSERT_TRUE(landed[made].file) << "the folder's create lands";

    const auto aimed = AddFrom::target("/mnt/Dropbox", std::filesystem::path("/mnt/Dropbox/made here"), "Dropbox",
                                       rootId, [&](const std::vector<std::string>& parts) {
                                           return DriveVolume::item(parts, *store);
                                       });
    ASSERT_TRUE(std::holds_alternative<AddFrom::Target>(aimed));
    const AddFrom::Target target = std::get<AddFrom::Target>(aimed);
    ASSERT_TRUE(target.itemId && target.itemId->starts_with("/.td-new-")) << target.itemId.value_or("-");
    EXPECT_EQ(DropboxPick::destination(target.itemId, store.get()), dropbox.entry("/made here")->id);
    EXPECT_EQ(DropboxPick::destination(std::nullopt, store.get()), std::nullopt) << "the top folder stays none";
    EXPECT_EQ(DropboxPick::destination(std::string("id:known"), store.get()), "id:known");

    FakeClock clock;
    MainQueue queue(clock);
    Background background(queue, 0);
    RecordingBrowser browser;
    DropboxPicks picks(queue, "https://site.test", browser);
    ScriptedSession session;
    session.signedIn = true;
    session.email = "user@example.test";
    auto full = std::make_shared<DropboxAdd>([] { return std::string("fake-access-token"); }, http, dropbox.apiURL());
    const std::string a = dropbox.addFile("/Documents/a.txt", "a");
    auto own = [full](const std::string& path, std::stop_token) { return full->entry(path); };
    std::optional<AddFrom::Outcome> outcome;
    std::optional<std::exception_ptr> ended;
    auto body = [&](DropboxRun run) -> Task<void> { outcome = co_await picks.run(background, std::move(run)); };
    start(body(DropboxRun{session.port(), own, full, target.itemId, {}, std::string("user@example.test"), store}),
          [&](std::exception_ptr e) { ended = e; });
    clock.settle();
    ASSERT_TRUE(picks.pendingState());
    ASSERT_TRUE(picks.handleUrl("tarveldrive://add-dropbox?state=" + *picks.pendingState() + "&ids=" + a));
    clock.settle();
    ASSERT_TRUE(ended);
    EXPECT_EQ(messageOf([&] { if (*ended) std::rethrow_exception(*ended); }), "no error");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->moved, 1);
    EXPECT_EQ(dropbox.pathDisplay(a), "/made here/a.txt");
}

}  // namespace
}  // namespace tarvel::app
