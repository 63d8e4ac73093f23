// An SFTP cloud's service stack over a real sshd: stopping the stack ends its
// connection (seen through a loopback proxy) and the drive does not open another; an
// upload refused because the server's host key changed lands as soon as the refusal
// ends, whether the user trusts the new key or the server gets its old key back.
#include "CloudAccess/CloudSessions.h"
#include "CloudAccess/DriveError.h"
#include "CloudStack/CloudStack.h"
#include "CloudStack/ScopedBackend.h"
#include "Platform/Cancelled.h"
#include "SFTP/SFTPDrive.h"
#include "SFTP/SFTPUploadSession.h"
#include "SFTP/SFTPIdentity.h"
#include "SFTP/SshdFixture.h"
#include "SFTP/TcpProxy.h"
#include "fakes/SecretsDir.h"
#include "support/Eventually.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tarvel {
namespace {

using namespace std::chrono_literals;

class SFTPStackTest : public testing::TempHome {};

// A signed-in SFTP cloud over the fixture's server, writing into a folder of the
// test's home, with its store holding the account.
struct SignedInCloud {
    SignedInCloud(testing::SshdFixture& sshd, const std::filesystem::path& home)
        : login(sshd.rootLogin()), folder(home / "drive") {
        login.folder = folder.string();
        std::filesystem::create_directories(folder);
        auth->commit(login.signedIn());
        store->setAccount(Account(login.email(), root(), SFTPIdentity::trashID(root()), std::nullopt, std::nullopt,
                                  false, std::nullopt, false));
    }
    std::string root() const { return SFTPDrive::rootID(login); }
    // Hands the stack a closed local file to upload as `name` into the folder.
    void stage(CloudStack& stack, const std::filesystem::path& local, const std::string& name,
               const std::string& id) const {
        stack.uploads->stage(local, root(), name, std::nullopt, std::nullopt, std::nullopt, false, std::nullopt,
                             std::nullopt, id);
    }

    const CloudID cloud = CloudID::freshSFTP();
    SFTPLogin login;
    const std::filesystem::path folder;
    std::shared_ptr<MetadataStore> store = std::make_shared<MetadataStore>(folder.parent_path() / "db.sqlite");
    std::shared_ptr<AuthSession> auth = CloudSessions::auth(cloud, TDConfig(), 0s, testing::secretsDir());
};

TEST_F(SFTPStackTest, StoppingTheStackClosesItsConnection) {
    testing::SshdFixture sshd;
    testing::TcpProxy proxy(sshd.port());
    const CloudID cloud = CloudID::freshSFTP();
    SFTPLogin login = sshd.rootLogin(proxy.port());
    login.folder = (home() / "drive").string();
    std::filesystem::create_directories(login.folder);
    CloudSessions::auth(cloud, TDConfig(), 0s, testing::secretsDir())->commit(login.signedIn());

    auto stack = CloudStack::make(cloud, TDConfig(), std::nullopt);
    ASSERT_TRUE(stack);
    auto* drive = dynamic_cast<SFTPDrive*>(stack->drive.get());
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(drive->findOrCreateRoot().id, SFTPDrive::rootID(login));
    EXPECT_EQ(proxy.connections(), 1);
    EXPECT_EQ(proxy.open(), 1);

    stack->stop();
    // The stack still holds the drive: only the stop can have ended the connection.
    EXPECT_TRUE(testing::eventually([&] { return proxy.open() == 0; })) << "the connection outlived the stop";
    // And it refuses to open another one.
    const std::string root = drive->root();
    EXPECT_THROW(drive->list(root, std::nullopt), Cancelled);
    EXPECT_EQ(proxy.connections(), 1);
}

// How the refusal ends: the user trusts the new key (the sheet saves the login with
// it), or the server is given its old key back.
enum class Ending { trustNewKey, oldKeyBack };

class SFTPKeyChangeTest : public testing::TempHome, public ::testing::WithParamInterface<Ending> {};

TEST_P(SFTPKeyChangeTest, AnUploadRefusedForAChangedKeyLandsWhenTheRefusalEnds) {
    testing::SshdFixture sshd;
    SignedInCloud c(sshd, home());
    auto& [cloud, login, folder, store, auth] = c;

    // The drive's own clock: only the hold on a refused login is waited out on it.
    ManualClock driveClock;
    bool onDriveClock = false;
    testing::ScopedBackend backend(CloudProvider::sftp, [&](const CloudSessions::ClientParts& p) {
        onDriveClock = true;
        auto held = p.store;
        return std::shared_ptr<CloudDrive>(new SFTPDrive(p.token, held.get(), p.timeout, p.idleCheck, driveClock),
                                           [held](CloudDrive* d) { delete d; });
    });
    auto stack = CloudStack::make(cloud, TDConfig(), std::nullopt, store);
    ASSERT_TRUE(stack);
    ASSERT_TRUE(onDriveClock) << "the stack's drive is not the one on the drive's clock";
    stack->uploads->start(false);
    auto write = [&](const std::string& id, const std::string& name) {
        const auto local = home() / (id + ".local");
        std::ofstream(local) << "contents of " << name;
        c.stage(*stack, local, name, id);
    };
    auto why = [&](const std::string& id) {
        auto row = store->upload(id);
        return row ? row->lastError.value_or("") : std::string("gone");
    };
    auto state = [&](const std::string& id) {
        auto row = store->upload(id);
        return row ? row->state : UploadState::done;
    };

    write("u1", "before.txt");
    ASSERT_TRUE(testing::eventually([&] { return state("u1") == UploadState::done; })) << why("u1");
    ASSERT_TRUE(std::filesystem::exists(folder / "before.txt"));

    const std::string oldKey = sshd.hostKey();
    const std::string newKey = sshd.replaceHostKey();
    ASSERT_NE(newKey, oldKey);
    write("u2", "during.txt");
    // The dropped connection may fail it first; the refusal of the key is what counts.
    const std::string refused = DriveError(DriveError::Kind::signedOut).errorDescription();
    ASSERT_TRUE(testing::eventually([&] { return state("u2") == UploadState::failed && why("u2") == refused; }))
        << why("u2");
    EXPECT_FALSE(std::filesystem::exists(folder / "during.txt"));
    EXPECT_EQ(SFTPLogin::decoded(auth->accessToken(true)).hostKey, oldKey) << "the refusal kept the trusted key";

    if (GetParam() == Ending::trustNewKey) {
        login.hostKey = newKey;
        auth->commit(login.signedIn());
    } else {
        sshd.restoreHostKey();
        driveClock.advance(601s);
    }
    write("u3", "after.txt");
    ASSERT_TRUE(testing::eventually([&] { return state("u3") == UploadState::done; })) << why("u3");
    EXPECT_TRUE(testing::eventually([&] { return state("u2") == UploadState::done; }))
        << "the upload refused earlier still waits";
    EXPECT_TRUE(std::filesystem::exists(folder / "during.txt"));
    EXPECT_TRUE(std::filesystem::exists(folder / "after.txt"));
    stack->stop();
}

// A program started again finds an upload that failed on a refusal, waiting for its
// retry time: the drive's first connection sends it, without that wait.
TEST_F(SFTPStackTest, TheFirstConnectionAfterAStartSendsUploadsWaitingOnARefusal) {
    testing::SshdFixture sshd;
    SignedInCloud c(sshd, home());
    auto& [cloud, login, folder, store, auth] = c;
    auto stack = CloudStack::make(cloud, TDConfig(), std::nullopt, store);
    ASSERT_TRUE(stack);
    const auto local = home() / "waiting.local";
    std::ofstream(local) << "written while the key was refused";
    c.stage(*stack, local, "waiting.txt", "u1");
    UploadTransition refused;
    refused.error = DriveError(DriveError::Kind::signedOut).errorDescription();
    refused.retryAt = std::chrono::system_clock::now() + 600s;
    store->transition("u1", UploadState::failed, refused);

    stack->uploads->start(false);
    stack->drive->findOrCreateRoot();
    EXPECT_TRUE(testing::eventually([&] {
        auto row = store->upload("u1");
        return !row || row->state == UploadState::done;
    }));
    EXPECT_TRUE(std::filesystem::exists(folder / "waiting.txt"));
    stack->stop();
}

// A program killed mid-upload left a staging file on the server that no upload row
// names: the first connection after the next start removes it; a look-alike the drive
// never noted, and the staging file an upload row still names, stay.
TEST_F(SFTPStackTest, TheFirstConnectionAfterAStartRemovesTheDrivesOwnLeftovers) {
    testing::SshdFixture sshd;
    SignedInCloud c(sshd, home());
    const auto& [cloud, login, folder, store, auth] = c;
    const std::string root = c.root();
    const auto leftover = folder / ".0000000d.tarveldrive-upload";
    const auto named = folder / ".0000000e.tarveldrive-upload";
    const auto foreign = folder / ".0000000f.tarveldrive-upload";
    for (const auto& f : {leftover, named, foreign}) std::ofstream(f) << "";
    store->noteServerPart(leftover.string());
    store->noteServerPart(named.string());
    SFTPUploadSession session;
    session.part = named.filename().string();
    session.parent = root;
    session.name = "resumes.txt";
    Upload row(std::nullopt, root, std::nullopt, "resumes.txt", 5, std::nullopt, std::nullopt, false, "u1",
               SystemTime{});
    row.sessionURL = session.url();
    store->saveUpload(row);

    auto stack = CloudStack::make(cloud, TDConfig(), std::nullopt, store);
    ASSERT_TRUE(stack);
    EXPECT_TRUE(std::filesystem::exists(leftover)) << "nothing goes before the drive connects";
    stack->drive->findOrCreateRoot();
    // The note goes once its file is gone.
    EXPECT_TRUE(testing::eventually([&] {
        return !std::filesystem::exists(leftover) && store->serverParts() == std::vector<std::string>{named.string()};
    }));
    EXPECT_TRUE(std::filesystem::exists(named));
    EXPECT_TRUE(std::filesystem::exists(foreign));
    stack->stop();
}

INSTANTIATE_TEST_SUITE_P(Endings, SFTPKeyChangeTest, ::testing::Values(Ending::trustNewKey, Ending::oldKeyBack),
                         [](const auto& info) {
                             return std::string(info.param == Ending::trustNewKey ? "TrustNewKey" : "OldKeyBack");
                         });

}  // namespace
}  // namespace tarvel
