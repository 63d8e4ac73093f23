// Connecting accounts through the model over real stores and settings, scripted
// account services and a FakeClock.
#include "Tarveldrive/Model/Actions/CloudConnect.h"

#include "../App/ModelFixture.h"
#include "FakeActionPorts.h"
#include "Tarveldrive/Model/Actions/SignOut.h"
#include "Tarveldrive/Model/Onboarding/ReadableError.h"
#include "Tarveldrive/Model/Runtime/Sleep.h"

#include "CloudAccess/AuthError.h"
#include "Platform/Cancelled.h"
#include "Platform/Notices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace tarvel::app::testing {
namespace {

namespace fs = std::filesystem;

class CloudConnectTest : public ModelTest, public ConnectWindows, public WebSignIn {
protected:
    FakePrompts prompts;
    std::vector<std::string> browser;
    std::vector<NamePrompt> asked;
    std::optional<std::string> nameAnswer;
    int fronts = 0;
    std::unique_ptr<CloudConnect> connector;

    ~CloudConnectTest() override {
        queue.drain();
        connector.reset();
    }

    CloudConnect& make() {
        if (!model) build();
        connector = std::make_unique<CloudConnect>(*model, prompts, static_cast<ConnectWindows&>(*this), static_cast<WebSignIn&>(*this));
        return *connector;
    }

    // Runs everything that is due now.
    void settle() { queue.drain(); }

    void bringWindowsFront() override { ++fronts; }
    std::optional<std::string> askName(const NamePrompt& prompt) override {
        asked.push_back(prompt);
        return nameAnswer;
    }
    bool quitting() override { return false; }
    bool isPending() override { return true; }
    bool isPendingInBrowser() override { return false; }
    std::optional<std::string> continueInBrowser() override { return "https://accounts.test/pending"; }
    bool openInBrowser(const std::string& url) override {
        browser.push_back(url);
        return true;
    }

    std::vector<std::string> order() const {
        std::vector<std::string> keys;
        for (const auto& c : model->clouds.get()) keys.push_back(c->key());
        return keys;
    }
    bool listed(const CloudID& id) const {
        auto ids = settings->clouds();
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    }
    // The first account made for a fresh identity of `provider`.
    std::shared_ptr<FakeAccount> freshAccount(CloudProvider provider) {
        for (auto& [key, a] : accounts)
            if (key.rfind(Provider::rawValue(provider) + "-", 0) == 0) return a;
        return nullptr;
    }
};

TEST_F(CloudConnectTest, ANewGoogleAccountIsListedAfterTheLastGoogleEntryNamedAndOffered) {
    connect(CloudID::google);
    CloudConnect& c = make();
    const std::vector<std::string> before = order();
    nameAnswer = "  Work drive \n";

    c.addAccount(CloudProvider::google);
    ASSERT_TRUE(model->adding.get());
    const CloudID id = model->adding.get()->id();
    EXPECT_TRUE(id.isListed());
    EXPECT_EQ(c.reconnecting.get(), id);
    settle();

    auto added = model->cloud(id);
    ASSERT_TRUE(added);
    EXPECT_TRUE(added->connected.get());
    EXPECT_EQ(added->email.get(), "new@example.com");
    EXPECT_FALSE(model->adding.get());
    EXPECT_FALSE(c.running());
    EXPECT_FALSE(c.reconnecting.get());
    EXPECT_FALSE(c.reconnectMessage.get());
    EXPECT_TRUE(listed(id));
    // Right after the default Google Drive, before Dropbox.
    std::vector<std::string> expected = before;
    expected.insert(std::find(expected.begin(), expected.end(), "google") + 1, id.key());
    EXPECT_EQ(order(), expected);
    // The tokens went in with the row, as the discovering account's own e-mail; the
    // other Google account was handed to discovery.
    auto& a = *accounts[id.key()];
    EXPECT_EQ(a.calls, (std::vector<std::string>{"signIn", "discover new@example.com", "commit new@example.com"}));
    EXPECT_EQ(a.others, std::vector<std::string>{"me@example.com"});

    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], (NamePrompt{"name this google drive account",
                                    "this is its folder's name in your file manager. you can change it later in "
                                    "settings \u203a general.",
                                    "new@example.com", "save", "keep \u201cnew@example.com\u201d"}));
    // The answer is trimmed before the rename.
    EXPECT_EQ(added->name.get(), "Work drive");
    EXPECT_EQ(settings->displayName(id), "Work drive");

    EXPECT_TRUE(model->onboarded());
    EXPECT_TRUE(model->jobsRunning());
    EXPECT_NE(std::find(notify.posts.begin(), notify.posts.end(), Notices::kSignal), notify.posts.end());
    ASSERT_FALSE(events.empty());
    auto connected = std::find_if(events.begin(), events.end(), [](auto& e) { return e.first == "cloud_connected"; });
    ASSERT_NE(connected, events.end());
    EXPECT_EQ(connected->second, (nlohmann::json{{"provider", "google"}, {"clouds", 2}}));
    EXPECT_EQ(prompts.settingsPanes, std::vector<std::string>{"general"});
}

TEST_F(CloudConnectTest, KeepingTheNameOrAnEmptyAnswerRenamesNothing) {
    for (std::optional<std::string> answer : {std::optional<std::string>(), std::optional<std::string>("   ")}) {
        model.reset();
        accounts.clear();
        asked.clear();
        CloudConnect& c = make();
        nameAnswer = answer;
        c.addAccount(CloudProvider::dropbox);
        const CloudID id = model->adding.get()->id();
        settle();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].message, "name this dropbox account");
        EXPECT_EQ(model->cloud(id)->name.get(), "new@example.com");
        queue.drain();
        connector.reset();
    }
}

// How a failed connect ends: the message, and what happens to the staged tokens and
// the new account's local traces.
TEST_F(CloudConnectTest, FailuresEndWithTheirMessageAndLeaveNoTraceOfTheAddition) {
    struct Case {
        const char* what;
        std::function<void(FakeAccount&)> script;
        std::optional<std::string> message;  // "%": the cloud's name goes there
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"closing the sign-in page", [](FakeAccount& a) { a.signInAnswer = []() -> SignedIn { throw AuthError(AuthError::Kind::cancelled); }; },
         AuthError(AuthError::Kind::cancelled).errorDescription(), {"signIn"}},
        {"a bad answer", [](FakeAccount& a) { a.signInAnswer = []() -> SignedIn { throw AuthError::badResponse("no code"); }; },
         "couldn't connect %: " + AuthError::badResponse("no code").errorDescription(), {"signIn"}},
        {"a cancelled run", [](FakeAccount& a) { a.signInAnswer = []() -> SignedIn { throw Cancelled(); }; },
         std::nullopt, {"signIn"}},
        {"no e-mail anywhere",
         [](FakeAccount& a) {
             a.signInAnswer = [] { return SignedIn{"", "r", "a", SignedIn::farFuture()}; };
             a.aboutAnswer = [] { return DriveAbout{}; };
         },
         "couldn't connect %: couldn't confirm which % account that is. try again.", {"signIn", "discard"}},
        {"a refusal before the save",
         [](FakeAccount& a) { a.refusal = [] { throw ReadableError("this account is already in tarvel drive."); }; },
         "couldn't connect %: this account is already in tarvel drive.",
         {"signIn", "discover new@example.com", "discard"}},
        {"the save fails",
         [](FakeAccount& a) { a.saveFails = true; },
         "couldn't connect %: disk i/o error",
         {"signIn", "discover new@example.com", "rollback", "discard"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        model.reset();
        accounts.clear();
        asked.clear();
        CloudConnect& c = make();
        // The new Google account follows the script.
        onAccountMade = [&k](const CloudID& id, FakeAccount& a) {
            if (id.isListed()) k.script(a);
        };
        c.addAccount(CloudProvider::google);
        onAccountMade = nullptr;
        auto cloud = model->adding.get();
        ASSERT_TRUE(cloud);
        auto& a = *accounts[cloud->key()];
        const std::string name = cloud->name.get();
        settle();
        std::optional<std::string> expected = k.message;
        if (expected) {
            std::string text;
            for (char ch : *expected) text += ch == '%' ? name : std::string(1, ch);
            expected = text;
        }
        EXPECT_EQ(c.reconnectMessage.get(), expected);
        EXPECT_FALSE(c.running());
        EXPECT_FALSE(model->adding.get());
        EXPECT_FALSE(cloud->connected.get());
        EXPECT_FALSE(listed(cloud->id()));
        EXPECT_FALSE(model->cloud(cloud->id()));
        EXPECT_TRUE(asked.empty());
        // Thrown away: key, tokens, folders and the database with its companions.
        std::vector<std::string> calls = k.calls;
        calls.push_back("forget");
        calls.push_back("signOut");
        EXPECT_EQ(a.calls, calls);
        EXPECT_FALSE(fs::exists(paths.dbURL(cloud->id())));
        EXPECT_FALSE(fs::exists(paths.dbURL(cloud->id()).string() + "-wal"));
        EXPECT_TRUE(model->connecting->empty());
        queue.drain();
        connector.reset();
    }
}

TEST_F(CloudConnectTest, TheEmailComesFromTheBackendWhenTheSignInHasNone) {
    CloudConnect& c = make();
    onAccountMade = [](const CloudID& id, FakeAccount& a) {
        if (!id.isListed()) return;
        a.signInAnswer = [] { return SignedIn{"", "r", "a", SignedIn::farFuture()}; };
        a.aboutAnswer = [] { return DriveAbout{std::string("from-about@example.com"), std::nullopt, 0}; };
    };
    c.addAccount(CloudProvider::google);
    auto cloud = model->adding.get();
    auto& a = *accounts[cloud->key()];
    settle();
    EXPECT_TRUE(cloud->connected.get());
    EXPECT_EQ(cloud->email.get(), "from-about@example.com");
    EXPECT_EQ(a.calls.back(), "commit from-about@example.com");
}

TEST_F(CloudConnectTest, AFailureAfterTheSaveKeepsTheAccountConnectedAndListed) {
    CloudConnect& c = make();
    c.addAccount(CloudProvider::google);
    auto cloud = model->adding.get();
    accounts[cloud->key()]->afterSave = [] { throw std::runtime_error("The Old Key Stayed"); };
    settle();
    EXPECT_TRUE(cloud->connected.get());
    EXPECT_TRUE(listed(cloud->id()));
    EXPECT_EQ(model->cloud(cloud->id()), cloud);
    EXPECT_EQ(c.reconnectMessage.get(), "couldn't connect new@example.com: the old key stayed");
    EXPECT_TRUE(fs::exists(paths.dbURL(cloud->id())));
    auto& calls = accounts[cloud->key()]->calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "discard"), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "forget"), 0);
}

// The run waits behind key work already queued; meanwhile a request for the same cloud
// opens its sign-in page again and any other request is ignored, each bringing the
// settings window forward.
TEST_F(CloudConnectTest, DiscoveryWaitsForKeyWorkAndRequestsDuringARunStartNothing) {
    connect(CloudID::google);
    CloudConnect& c = make();
    auto google = entry(CloudID::google);
    auto dropbox = entry(CloudID::dropbox);
    std::function<Task<void>()> unlocking = [this]() -> Task<void> {
        co_await sleepFor(queue, std::chrono::seconds(5), {});
    };
    start(model->keyWork().submit<void>(unlocking));

    account(CloudID::google).signInAnswer = [] { return SignedIn{"me@example.com", "r", "a", SignedIn::farFuture()}; };
    c.connect(google);
    settle();
    EXPECT_EQ(account(CloudID::google).calls, std::vector<std::string>{"signIn"});
    EXPECT_TRUE(c.running());
    EXPECT_EQ(model->connecting.get(), std::set<std::string>{"google"});

    c.connect(google);
    c.connect(dropbox);
    c.addAccount(CloudProvider::google);
    settle();
    EXPECT_EQ(browser, std::vector<std::string>{"https://accounts.test/pending"});
    EXPECT_TRUE(account(CloudID::dropbox).calls.empty());
    EXPECT_FALSE(model->adding.get());
    EXPECT_EQ(prompts.settingsPanes.size(), 3u);

    clock.advance(std::chrono::seconds(5));
    settle();
    EXPECT_EQ(account(CloudID::google).calls,
              (std::vector<std::string>{"signIn", "discover me@example.com", "commit me@example.com"}));
    EXPECT_FALSE(c.running());
    EXPECT_TRUE(model->connecting->empty());
    // A known account reconnected: no naming question.
    EXPECT_TRUE(asked.empty());
}

TEST_F(CloudConnectTest, AnSftpServerWithoutALoginOpensItsSheet) {
    CloudConnect& c = make();
    c.reconnectMessage.set("an old failure");
    c.addSFTPServer();
    auto server = model->adding.get();
    ASSERT_TRUE(server);
    EXPECT_EQ(server->id().provider, CloudProvider::sftp);
    EXPECT_EQ(c.sftpForm.get(), server);
    EXPECT_FALSE(c.reconnectMessage.get());
    EXPECT_FALSE(c.running());
    EXPECT_FALSE(c.addingLike.get());
    EXPECT_TRUE(fs::exists(paths.dbURL(server->id())));

    // Closing the sheet abandons it: the database and its companions go.
    std::ofstream(paths.dbURL(server->id()).string() + "-wal") << "x";
    c.cancelAdding();
    EXPECT_FALSE(c.sftpForm.get());
    EXPECT_FALSE(model->adding.get());
    EXPECT_FALSE(fs::exists(paths.dbURL(server->id())));
    EXPECT_FALSE(fs::exists(paths.dbURL(server->id()).string() + "-wal"));
}

TEST_F(CloudConnectTest, TheSheetsLoginConnectsTheServerUnderItsOwnName) {
    CloudConnect& c = make();
    c.addSFTPServer();
    auto server = model->adding.get();
    auto& a = *accounts[server->key()];
    SFTPLogin login;
    login.host = "nas.local";
    login.user = "ann";
    login.folder = "/srv/files";
    SignedIn record = login.signedIn();
    record.email = login.email();
    a.signInAnswer = []() -> SignedIn { throw std::logic_error("no web sign-in for a server"); };

    c.renameTopFolder(server, "home nas");
    c.connect(server, record);
    // The sheet closes itself while the run goes on: the addition stays.
    c.cancelAdding();
    EXPECT_EQ(model->adding.get(), server);
    settle();

    EXPECT_TRUE(server->connected.get());
    EXPECT_EQ(server->name.get(), "home nas");
    EXPECT_EQ(settings->displayName(server->id()), "home nas");
    EXPECT_EQ(a.calls, (std::vector<std::string>{"stage ann@nas.local", "discover ann@nas.local", "commit ann@nas.local"}));
    EXPECT_TRUE(a.others.empty());
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(order().back(), server->key());

    // Another server added like this one offers its account text.
    c.addSFTPServer(server);
    EXPECT_EQ(c.addingLike.get(), "ann@nas.local");
}

TEST_F(CloudConnectTest, AFailedSftpServerKeepsItsFilesForTheNextTry) {
    CloudConnect& c = make();
    c.addSFTPServer();
    auto server = model->adding.get();
    accounts[server->key()]->refusal = [] { throw ReadableError("that folder is gone."); };
    SFTPLogin login;
    login.host = "nas.local";
    login.user = "ann";
    c.connect(server, login.signedIn());
    settle();
    EXPECT_FALSE(server->connected.get());
    EXPECT_FALSE(model->adding.get());
    EXPECT_TRUE(fs::exists(paths.dbURL(server->id())));
    EXPECT_EQ(std::count(accounts[server->key()]->calls.begin(), accounts[server->key()]->calls.end(), "forget"), 0);
}

class SwitchTest : public CloudConnectTest {
protected:
    std::shared_ptr<MetadataStore> store;
    fs::path scratch;
    void SetUp() override {
        store = connect(CloudID::google);
        scratch = paths.scratchDir(CloudID::google);
        fs::create_directories(scratch);
        fs::create_directories(paths.stagingDir(CloudID::google));
        std::ofstream(paths.stagingDir(CloudID::google) / "old-upload") << "bytes";
        settings->rename(CloudID::google, "Old Name");
        make();
    }
    void pendingUploads(int n) {
        for (int i = 0; i < n; ++i) store->enqueue(upload("u" + std::to_string(i), UploadState::queued));
    }
    void unsavedEdit() { std::ofstream(scratch / "00000001-0000-0000-0000-000000000000") << "edit"; }
    void signInAs(const std::string& email, const std::string& root) {
        account(CloudID::google).signInAnswer = [email] { return SignedIn{email, "r", "a", SignedIn::farFuture()}; };
        account(CloudID::google).rootId = root;
        connector->connect(entry(CloudID::google));
        settle();
    }
};

TEST_F(SwitchTest, PendingWorkRefusesAnotherAccount) {
    struct Case {
        int uploads;
        bool edit;
        std::string email;
        std::string message;
    };
    const std::string cancel = "let them finish (or cancel them in tarvel drive, Ctrl+Alt+F), then";
    const std::vector<Case> cases = {
        {1, false, "b@example.com",
         "that's b@example.com, not me@example.com. 1 file still waiting to upload to me@example.com. sign in as "
         "me@example.com, or " + cancel + " sign out to switch accounts."},
        {3, true, "b@example.com",
         "that's b@example.com, not me@example.com. 3 files still waiting to upload to me@example.com. sign in as "
         "me@example.com, or " + cancel + " sign out to switch accounts."},
        {0, true, "ME@example.com",
         "your tarvel drive folder in ME@example.com is a new one. some edits still waiting to upload to the old one. "
         "let them finish saving, then sign out to start fresh."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.email + " " + std::to_string(k.uploads));
        for (const Upload& u : store->pendingUploads()) store->removeUpload(u.id);
        fs::remove_all(scratch);
        fs::create_directories(scratch);
        pendingUploads(k.uploads);
        if (k.edit) unsavedEdit();
        account(CloudID::google).calls.clear();
        signInAs(k.email, "another-root");
        EXPECT_EQ(connector->reconnectMessage.get(), "couldn't connect Old Name: " + k.message);
        EXPECT_EQ(store->account()->email, "me@example.com");
        EXPECT_TRUE(fs::exists(paths.stagingDir(CloudID::google) / "old-upload"));
        EXPECT_EQ(account(CloudID::google).calls.back(), "discard");
    }
}

TEST_F(SwitchTest, AnotherAccountWithNothingPendingClearsTheOldFoldersAndTheCustomName) {
    pendingUploads(1);
    store->requestCancel("u0");  // cancelled uploads don't hold the switch back
    signInAs("b@example.com", "another-root");
    EXPECT_FALSE(connector->reconnectMessage.get()) << *connector->reconnectMessage.get();
    EXPECT_FALSE(fs::exists(paths.stagingDir(CloudID::google)));
    EXPECT_EQ(entry(CloudID::google)->name.get(), settings->displayName(CloudID::google));
    EXPECT_NE(entry(CloudID::google)->name.get(), "Old Name");
    EXPECT_EQ(entry(CloudID::google)->email.get(), "b@example.com");
}

TEST_F(SwitchTest, AnEditSavedDuringTheSwitchKeepsTheFolders) {
    // The check passes; the edit arrives while the row is being saved.
    account(CloudID::google).afterSave = [this] { unsavedEdit(); };
    signInAs("b@example.com", "another-root");
    EXPECT_TRUE(entry(CloudID::google)->connected.get());
    EXPECT_TRUE(fs::exists(scratch / "00000001-0000-0000-0000-000000000000"));
    EXPECT_TRUE(fs::exists(paths.stagingDir(CloudID::google) / "old-upload"));
    // The file system heard of the switch before the recount.
    EXPECT_NE(std::find(notify.posts.begin(), notify.posts.end(), Notices::kSignal), notify.posts.end());
}

TEST_F(SwitchTest, TheSameAccountAgainKeepsEverything) {
    pendingUploads(2);
    signInAs("me@example.com", "root");
    EXPECT_FALSE(connector->reconnectMessage.get());
    EXPECT_TRUE(fs::exists(paths.stagingDir(CloudID::google) / "old-upload"));
    EXPECT_EQ(entry(CloudID::google)->name.get(), "Old Name");
}

TEST_F(CloudConnectTest, ATakenFolderNameIsRefusedAndChangesNothing) {
    connect(CloudID::google);
    CloudConnect& c = make();
    settings->rename(CloudID::google, "Work");
    entry(CloudID::google)->name.set("Work");
    auto dropbox = entry(CloudID::dropbox);
    const std::string before = dropbox->name.get();
    c.renameTopFolder(dropbox, "Work");
    ASSERT_EQ(prompts.errors.size(), 1u);
    EXPECT_EQ(prompts.errors[0], std::make_pair(std::string("\u201cWork\u201d is taken"),
                                                std::string("another drive's folder in your file manager already has "
                                                            "that name. pick another one.")));
    EXPECT_EQ(dropbox->name.get(), before);
    EXPECT_EQ(settings->displayName(CloudID::dropbox), before);
}

// The refresh looks both names up again at about 1, 3, 8 and 18 s, only while the
// drive is mounted; a marker left behind is made again; odd names are skipped.
TEST_F(CloudConnectTest, TopFolderRefreshPasses) {
    connect(CloudID::google);
    CloudConnect& c = make();
    const fs::path mnt = dir.path() / "mnt";
    fs::create_directories(mnt);
    auto plant = [&] {
        for (const char* name : {"old", "new"}) fs::create_directories(mnt / name);
        fs::create_directories(mnt / "kept");
        std::ofstream(mnt / "kept" / "file") << "x";
    };
    plant();
    fs::create_directories(mnt / ".td-refresh");  // left by an earlier run
    start(c.refreshTopFolders({"old", "new", "", "a/b", "kept", "new"}));
    const std::pair<int, bool> passes[] = {{999, false}, {1, true}, {1999, false}, {1, true},
                                           {4999, false}, {1, true}, {9999, false}, {1, true}};
    for (auto [ms, ran] : passes) {
        clock.advance(std::chrono::milliseconds(ms));
        settle();
        EXPECT_EQ(!fs::exists(mnt / "old"), ran) << clock.now().count();
        EXPECT_EQ(!fs::exists(mnt / "new"), ran);
        EXPECT_TRUE(fs::exists(mnt / "kept" / "file"));
        // The leftover marker goes with the first pass; each pass removes its own.
        if (ran) EXPECT_FALSE(fs::exists(mnt / ".td-refresh"));
        if (ran) plant();
    }
    // After the fourth pass nothing more; and an unmounted drive is left alone.
    clock.advance(std::chrono::seconds(60));
    settle();
    EXPECT_TRUE(fs::exists(mnt / "old"));
    folderOnDrive = false;
    start(c.refreshTopFolders({"old"}));
    clock.advance(std::chrono::seconds(20));
    settle();
    EXPECT_TRUE(fs::exists(mnt / "old"));

    // Refreshes ended early (the connect host going) still run their passes at once.
    folderOnDrive = true;
    start(c.refreshTopFolders({"old"}));
    clock.advance(std::chrono::milliseconds(500));
    settle();
    EXPECT_TRUE(fs::exists(mnt / "old"));
    c.stop();
    settle();
    EXPECT_FALSE(fs::exists(mnt / "old")) << "the stopped wait ran its pass";
}

TEST_F(CloudConnectTest, ForgettingAKeyAtSignOutWaitsForKeyWork) {
    connect(CloudID::google);
    connect(CloudID::dropbox);
    make();
    std::function<Task<void>()> settingUp = [this]() -> Task<void> {
        co_await sleepFor(queue, std::chrono::seconds(3), {});
    };
    start(model->keyWork().submit<void>(settingUp));
    SignOut signOut(*model, prompts, *connector);
    start(signOut.signOut(entry(CloudID::dropbox)));
    settle();
    EXPECT_EQ(account(CloudID::dropbox).calls, std::vector<std::string>{"putBack"});
    clock.advance(std::chrono::seconds(3));
    settle();
    EXPECT_EQ(account(CloudID::dropbox).calls, (std::vector<std::string>{"putBack", "forget", "signOut", "close"}));
}

}  // namespace
}  // namespace tarvel::app::testing
