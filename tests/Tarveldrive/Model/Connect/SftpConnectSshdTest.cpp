// The connect sheet's work against a private OpenSSH sshd on 127.0.0.1: trust on first
// use with no credential sent before the user decides, a key unlocked in memory, a
// key that changed after the prompt, and a closed port.
#include "Tarveldrive/Model/Connect/SftpConnectModel.h"

#include "SFTP/SFTPLogin.h"
#include "SFTP/SSHConnection.h"
#include "SFTP/SshdFixture.h"
#include "Tarveldrive/NewSftpServerPorts.h"
#include "support/Eventually.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

namespace tarvel::app {
namespace {

using tarvel::testing::SshdFixture;

struct RealSheet {
    MainQueue queue;
    Background background{queue, 1};
    std::vector<SignedIn> connected;
    std::shared_ptr<SftpConnectModel> model;
    // Where the folder check really connects (0: where the login says): a server
    // whose key rotated after the prompt answers there.
    std::atomic<int> checkPort{0};

    RealSheet() {
        auto p = std::make_shared<tarvel::testing::ScriptedSftpPorts>(background);
        p->script.probe = [](const SFTPLogin& l, const std::optional<SFTPLogin>& prev) { return SSHConnect::probe(l, prev); };
        p->script.check = [this](SFTPLogin l) {
            if (int port = checkPort.load()) l.port = port;
            return SSHConnect::check(l);
        };
        p->script.unlockKey = [](const std::string& k, const std::string& pass) { return SFTPLogin::unlocked(k, pass); };
        p->script.connect = [this](const SignedIn& s) { connected.push_back(s); };
        model = SftpConnectModel::make(tarvel::testing::newSftpServer(CloudID{CloudProvider::sftp, "0000000b"}, "nobody"), p);
    }
    // The password user of `sshd`, typed into the form.
    void typePasswordLogin(const SshdFixture& sshd) {
        model->setHost("127.0.0.1");
        model->setPort(std::to_string(sshd.port()));
        model->setUser(SshdFixture::kUser);
        model->setUseKey(false);
        model->setPassword(SshdFixture::kPassword);
    }
    // Runs the main queue until the work stops.
    bool settle() {
        return tarvel::testing::eventually([&] {
            queue.drain();
            return !model->busy();
        });
    }
};

TEST(SftpConnectSshd, PasswordLoginTrustsOnlyAfterThePromptAndSendsNothingBefore) {
    SshdFixture sshd;
    RealSheet sheet;
    auto& m = *sheet.model;
    sheet.typePasswordLogin(sshd);
    m.connect();
    ASSERT_TRUE(sheet.settle());
    ASSERT_EQ(m.trust(), sshd.hostKey());
    EXPECT_FALSE(m.changedKey());
    // The probe ended after key exchange: no authentication of any kind reached sshd.
    EXPECT_EQ(sshd.log().find("userauth-request"), std::string::npos) << sshd.log();
    EXPECT_EQ(sshd.log().find("Accepted"), std::string::npos) << sshd.log();
    EXPECT_EQ(sshd.log().find("Failed"), std::string::npos) << sshd.log();
    EXPECT_TRUE(sheet.connected.empty());

    m.trustAndConnect();
    ASSERT_TRUE(sheet.settle());
    EXPECT_FALSE(m.error()) << *m.error();
    ASSERT_EQ(sheet.connected.size(), 1u);
    SFTPLogin handed = SFTPLogin::decoded(sheet.connected[0].refreshToken);
    EXPECT_EQ(handed.hostKey, sshd.hostKey());
    EXPECT_EQ(handed.folder.front(), '/');  // the home folder, resolved
    EXPECT_EQ(handed.user, SshdFixture::kUser);
}

TEST(SftpConnectSshd, KeyWithAPassphraseIsUnlockedInMemory) {
    SshdFixture sshd;
    tarvel::testing::TempDir dir;
    const auto file = dir.path() / "id_ed25519";
    std::ofstream(file) << sshd.rootKey();
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    SshdFixture::run("ssh-keygen -q -p -N 'key pass' -f '" + file.string() + "'");

    RealSheet sheet;
    auto& m = *sheet.model;
    m.setHost("127.0.0.1");
    m.setPort(std::to_string(sshd.port()));
    m.setUser("root");
    m.setFolder(sshd.folder().string());
    m.chooseKeyFile(file);
    ASSERT_TRUE(m.key());
    m.setPassphrase("wrong");
    m.connect();
    ASSERT_TRUE(sheet.settle());
    EXPECT_EQ(m.error(), "that passphrase doesn't open this key.");
    EXPECT_FALSE(m.trust());

    m.setPassphrase("key pass");
    m.connect();
    ASSERT_TRUE(sheet.settle());
    ASSERT_EQ(m.trust(), sshd.hostKey());
    m.trustAndConnect();
    ASSERT_TRUE(sheet.settle());
    ASSERT_EQ(sheet.connected.size(), 1u);
    SFTPLogin handed = SFTPLogin::decoded(sheet.connected[0].refreshToken);
    EXPECT_EQ(handed.folder, std::filesystem::canonical(sshd.folder()).string());
    EXPECT_FALSE(handed.passphrase);
    // What is kept is the key without its passphrase, never written anywhere.
    EXPECT_NE(*handed.privateKey, m.key()->second);
}

TEST(SftpConnectSshd, AKeyThatRotatedAfterThePromptIsRefusedAndShownAgain) {
    SshdFixture sshd;
    SshdFixture rotated;
    RealSheet sheet;
    auto& m = *sheet.model;
    sheet.typePasswordLogin(sshd);
    m.connect();
    ASSERT_TRUE(sheet.settle());
    ASSERT_EQ(m.trust(), sshd.hostKey());
    sheet.checkPort = rotated.port();
    m.trustAndConnect();
    ASSERT_TRUE(sheet.settle());
    EXPECT_TRUE(m.changedKey());
    EXPECT_EQ(m.trust(), rotated.hostKey());
    EXPECT_FALSE(m.accepted());
    EXPECT_TRUE(sheet.connected.empty());
    // Refused before any credential went to the server with the new key.
    EXPECT_EQ(rotated.log().find("userauth-request"), std::string::npos) << rotated.log();
    EXPECT_EQ(rotated.log().find("Failed"), std::string::npos) << rotated.log();
}

TEST(SftpConnectSshd, ClosedPort) {
    RealSheet sheet;
    auto& m = *sheet.model;
    const int port = SshdFixture::freePort();
    m.setHost("127.0.0.1");
    m.setPort(std::to_string(port));
    m.setUseKey(false);
    m.setPassword("x");
    m.connect();
    ASSERT_TRUE(sheet.settle());
    EXPECT_EQ(m.error(), "couldn't reach 127.0.0.1 on port " + std::to_string(port) +
                             ". check the address and that the server is up.");
}

}  // namespace
}  // namespace tarvel::app
