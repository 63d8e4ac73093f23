// An SFTP cloud's service stack over a real sshd, reached through a loopback proxy
// that shows which connections are still open: stopping the stack ends its
// connection and the drive does not open another.
#include "CloudAccess/CloudSessions.h"
#include "CloudStack/CloudStack.h"
#include "Platform/Cancelled.h"
#include "SFTP/SFTPDrive.h"
#include "SFTP/SshdFixture.h"
#include "SFTP/TcpProxy.h"
#include "fakes/SecretsDir.h"
#include "support/Eventually.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tarvel {
namespace {

using namespace std::chrono_literals;

class SFTPStackTest : public testing::TempHome {};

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

}  // namespace
}  // namespace tarvel
