#include "CloudAccess/CloudSessions.h"
#include "CloudStack/Backends.h"
#include "Dropbox/DropboxClient.h"
#include "GoogleDrive/DriveClient.h"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

using namespace std::chrono_literals;

TEST(BackendsTest, GoogleAndDropboxHaveTheirClientsAndSFTPAClearError) {
    Backends::registerBuiltIn();
    auto google = CloudSessions::auth(CloudID::google, TDConfig(), 0s);
    auto drive = std::dynamic_pointer_cast<DriveClient>(CloudSessions::client(CloudID::google, google, nullptr, true, nullptr));
    ASSERT_NE(drive, nullptr);
    EXPECT_TRUE(drive->wide());

    auto dropbox = CloudSessions::auth(CloudID::dropbox, TDConfig(), 0s);
    auto dropboxClient = CloudSessions::client(CloudID::dropbox, dropbox, nullptr, false, nullptr);
    ASSERT_NE(std::dynamic_pointer_cast<DropboxClient>(dropboxClient), nullptr);
    EXPECT_TRUE(dropboxClient->pathAddressed());
    EXPECT_TRUE(dropboxClient->deletesForReal());

    auto sftp = CloudSessions::auth(CloudID::sftp, TDConfig(), 0s);
    try {
        CloudSessions::client(CloudID::sftp, sftp, nullptr, false, nullptr);
        FAIL() << "no error";
    } catch (const Backends::BackendNotReady& e) {
        EXPECT_STREQ(e.what(), "sftp servers aren't supported yet");
    }
}

TEST(BackendsTest, RegisteringAgainKeepsABackendPutInPlaceMeanwhile) {
    Backends::registerBuiltIn();
    auto previous = CloudSessions::registerClient(CloudProvider::google,
                                                  [](const CloudSessions::ClientParts&) { return std::shared_ptr<CloudDrive>(); });
    Backends::registerBuiltIn();
    auto google = CloudSessions::auth(CloudID::google, TDConfig(), 0s);
    EXPECT_FALSE(CloudSessions::client(CloudID::google, google, nullptr, false, nullptr));
    CloudSessions::registerClient(CloudProvider::google, std::move(previous));
    EXPECT_TRUE(std::dynamic_pointer_cast<DriveClient>(CloudSessions::client(CloudID::google, google, nullptr, false, nullptr)));
}

}  // namespace
}  // namespace tarvel
