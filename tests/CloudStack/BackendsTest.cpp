/*
 * Checks that registering the built-in backends lets each provider's session produce its own kind
 * of client, and that registering twice does not undo a replacement. The registry is shared by the
 * whole process, so registration comes before the first client is asked for, and a test that swaps
 * a backend has to put the old one back.
 */
#include "CloudAccess/CloudSessions.h"
#include "CloudStack/Backends.h"
#include "Dropbox/DropboxClient.h"
#include "GoogleDrive/DriveClient.h"
#include "SFTP/SFTPDrive.h"
#include "fakes/SecretsDir.h"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

using namespace std::chrono_literals;

TEST(BackendsTest, EachProviderGetsItsClient) {
    Backends::registerBuiltIn();
    auto google = CloudSessions::auth(CloudID::google, TDConfig(), 0s, testing::secretsDir());
    // The cast gives null for another client type, so the assertion after it checks the type as
    // well as the creation.
    auto drive = std::dynamic_pointer_cast<DriveClient>(CloudSessions::client(CloudID::google, google, nullptr, true, nullptr));
    ASSERT_NE(drive, nullptr);
    EXPECT_TRUE(drive->wide());

    auto dropbox = CloudSessions::auth(CloudID::dropbox, TDConfig(), 0s, testing::secretsDir());
    auto dropboxClient = CloudSessions::client(CloudID::dropbox, dropbox, nullptr, false, nullptr);
    ASSERT_NE(std::dynamic_pointer_cast<DropboxClient>(dropboxClient), nullptr);
    EXPECT_TRUE(dropboxClient->pathAddressed());
    EXPECT_TRUE(dropboxClient->deletesForReal());

    // Building an SFTP drive connects to nothing yet.
    auto sftp = CloudSessions::auth(CloudID::sftp, TDConfig(), 0s, testing::secretsDir());
    auto sftpDrive = CloudSessions::client(CloudID::sftp, sftp, nullptr, false, nullptr);
    ASSERT_NE(std::dynamic_pointer_cast<SFTPDrive>(sftpDrive), nullptr);
    EXPECT_TRUE(sftpDrive->pathAddressed());
    Backends::close(CloudProvider::sftp, *sftpDrive);
}

TEST(BackendsTest, RegisteringAgainKeepsABackendPutInPlaceMeanwhile) {
    Backends::registerBuiltIn();
    auto previous = CloudSessions::registerClient(CloudProvider::google,
                                                  [](const CloudSessions::ClientParts&) { return std::shared_ptr<CloudDrive>(); });
    Backends::registerBuiltIn();
    auto google = CloudSessions::auth(CloudID::google, TDConfig(), 0s, testing::secretsDir());
    // Still null: the second registration left the replacement alone.
    EXPECT_FALSE(CloudSessions::client(CloudID::google, google, nullptr, false, nullptr));
    // Without this, later tests in the same process would get null Google clients.
    CloudSessions::registerClient(CloudProvider::google, std::move(previous));
    EXPECT_TRUE(std::dynamic_pointer_cast<DriveClient>(CloudSessions::client(CloudID::google, google, nullptr, false, nullptr)));
}

}  // namespace
}  // namespace tarvel
