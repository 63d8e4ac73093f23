#include "Tarveldrive/Model/Actions/SignOut.h"

#include "../App/ModelFixture.h"
#include "FakeActionPorts.h"

#include <atomic>
#include <fstream>

using namespace tarvel;
using namespace tarvel::app;
using namespace tarvel::app::testing;
namespace fs = std::filesystem;

namespace {

class SignOutTest : public ModelTest {
protected:
    FakePrompts prompts;
    QuietWindows windows;
    NoWebSignIn signIn;
    std::unique_ptr<CloudConnect> connector;
    std::unique_ptr<SignOut> signOut;
    const CloudID work{CloudProvider::google, "7a7a7a7a"};
    std::shared_ptr<MetadataStore> google, second;

    void ready(bool both = true) {
        settings->add(work, "work");
        google = connect(CloudID::google);
        if (both) second = connect(work, "root-w");
        build();
        connector = std::make_unique<CloudConnect>(*model, prompts, windows, signIn);
        signOut = std::make_unique<SignOut>(*model, prompts, *connector);
    }
    void run(const CloudID& id) {
        start(signOut->signOut(entry(id)));
        queue.drain();
    }
    fs::path stagedFile(const CloudID& id) {
        fs::path f = paths.stagingDir(id) / "staged.bin";
        fs::create_directories(f.parent_path());
        std::ofstream(f) << "bytes";
        return f;
    }
};

TEST_F(SignOutTest, ARefusedSignOutChangesNothing) {
    ready();
    fs::path staged = stagedFile(work);
    second->enqueue(upload("u1", UploadState::uploading));
    run(work);
    ASSERT_EQ(prompts.errors.size(), 1u);
    EXPECT_EQ(prompts.errors[0].first, "can't sign out of " + entry(work)->name.get() + " yet");
    EXPECT_TRUE(account(work).calls.empty());  // nothing put back, forgotten or signed out
    EXPECT_TRUE(fs::exists(staged));
    EXPECT_TRUE(entry(work)->connected.get());
    std::vector<CloudID> listed = settings->clouds();
    EXPECT_NE(std::find(listed.begin(), listed.end(), work), listed.end());
    EXPECT_TRUE(events.empty());
}

TEST_F(SignOutTest, AKeyThatCannotBeForgottenStopsBeforeFoldersAndTokens) {
    ready();
    fs::path staged = stagedFile(CloudID::google);
    account(CloudID::google).forgetAnswer = [] { throw std::runtime_error("the keyring is locked"); };
    run(CloudID::google);  // a default account: still reported
    ASSERT_EQ(prompts.errors.size(), 1u);
    EXPECT_EQ(prompts.errors[0].first, "couldn't sign out of " + entry(CloudID::google)->name.get());
    EXPECT_EQ(prompts.errors[0].second, "its local data couldn't be removed: the keyring is locked. try again.");
    EXPECT_EQ(account(CloudID::google).calls, (std::vector<std::string>{"putBack", "forget"}));
    EXPECT_TRUE(fs::exists(staged));
    EXPECT_TRUE(entry(CloudID::google)->connected.get());
}

TEST_F(SignOutTest, AListedAccountLeavesTheSettingsAndTheList) {
    ready();
    model->setDefaultCloud(work);
    fs::path staged = stagedFile(work);
    run(work);
    EXPECT_TRUE(prompts.errors.empty());
    EXPECT_EQ(account(work).calls, (std::vector<std::string>{"putBack", "forget", "signOut", "close"}));
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_EQ(model->cloud(work), nullptr);
    for (const CloudID& c : settings->clouds()) EXPECT_NE(c, work);
    EXPECT_EQ(model->defaultCloud(), settings->defaultCloud());
    EXPECT_NE(model->defaultCloud(), work);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], std::make_pair(std::string("signed_out"), nlohmann::json{{"provider", "google"}}));
    EXPECT_EQ(unmounts, 0);  // the default account is still connected
}

TEST_F(SignOutTest, TheLastAccountKeepsItsEntryStopsTheJobsAndUnmounts) {
    ready(false);
    model->setSetupChecklistDone(true);
    model->startJobs();
    account(CloudID::google).unchecked = {"a.txt", "b.txt"};
    run(CloudID::google);
    ASSERT_NE(entry(CloudID::google), nullptr);
    EXPECT_FALSE(entry(CloudID::google)->connected.get());
    EXPECT_FALSE(entry(CloudID::google)->email.get().has_value());
    EXPECT_FALSE(model->jobsRunning());
    EXPECT_EQ(unmounts, 1);
    EXPECT_FALSE(model->setupChecklistDone());
    EXPECT_TRUE(model->defaults().boolean("setupInSettings"));
    // The put-back alert comes after the sign-out is done.
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(prompts.errors.size(), 1u);
    EXPECT_EQ(prompts.errors[0].first, "some originals may still be hidden on the server");
    EXPECT_EQ(prompts.errors[0].second,
              "tarvel drive couldn't check a.txt, b.txt on the server (edits that never finished). if one of them is "
              "missing, look in its folder for a hidden file named like .\u2026.tarveldrive-aside and rename it back.");
}

// A list the upload observation posts while the sign-out's last step waits to run is
// older than the sign-out: it must not put the uploads back on the signed-out cloud.
TEST_F(SignOutTest, AnUploadListPostedJustBeforeTheSignOutEndsIsDropped) {
    std::atomic<int> posts{0};
    queue.setWakeup([&posts] { ++posts; });
    ready(false);
    Upload asked = upload("asked", UploadState::uploading);
    asked.cancelRequested = true;  // listed, yet no reason to refuse the sign-out
    google->enqueue(asked);
    std::shared_ptr<Cloud> cloud = entry(CloudID::google);
    model->observeUploads();
    ASSERT_TRUE(tarvel::testing::eventually([&] {
        queue.runReady();
        return cloud->inFlight->size() == 1;
    }));
    start(signOut->signOut(cloud));
    // Step until the work off the queue is done and its result waits to be run.
    ASSERT_TRUE(tarvel::testing::eventually([&] {
        queue.runReady();
        const auto& calls = account(CloudID::google).calls;
        return !calls.empty() && calls.back() == "close";
    }));
    const int before = posts.load();
    cloud->observeTask->restart();
    ASSERT_TRUE(tarvel::testing::eventually([&] { return posts.load() > before; }));
    queue.drain();
    EXPECT_FALSE(cloud->connected.get());
    EXPECT_TRUE(cloud->inFlight->empty());
}

}  // namespace

namespace {

// A default account signed out goes back to its own folder name, and the drive looks
// up the folder it had (the custom name, taken at the start); a listed account's SFTP
// sheet closes with it.
TEST_F(SignOutTest, TheDefaultAccountLosesItsCustomNameAndItsFolderIsLookedUp) {
    ready();
    settings->rename(CloudID::google, "my drive");
    entry(CloudID::google)->name.set(settings->displayName(CloudID::google));
    const std::string custom = settings->folderName(CloudID::google);
    ASSERT_NE(custom, settings->folderName(work));
    const fs::path mnt = dir.path() / "mnt";
    fs::create_directories(mnt / custom);
    connector->sftpForm.set(entry(work));

    run(CloudID::google);
    EXPECT_NE(settings->folderName(CloudID::google), custom) << "the custom name is dropped";
    EXPECT_EQ(entry(CloudID::google)->name.get(), settings->displayName(CloudID::google));
    EXPECT_EQ(connector->sftpForm.get(), entry(work)) << "another account's sheet stays";
    clock.advance(std::chrono::seconds(1));
    queue.drain();
    EXPECT_FALSE(fs::exists(mnt / custom)) << "the old folder is looked up again";

    run(work);
    EXPECT_EQ(connector->sftpForm.get(), nullptr) << "the signed-out account's sheet closes";
}

}  // namespace
