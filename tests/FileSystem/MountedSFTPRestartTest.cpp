// The first listings after a restart, through a real kernel mount over an SFTP cloud
// on a real sshd: a folder listed in the run before is answered from the store while
// the login is still held at the gate in front of the server; what changed on the
// server meanwhile shows once the login gets through and the fetch behind the listing
// has run.
#include "FileReads.h"
#include "InProcessMount.h"

#include "FileSystem/Clouds.h"
#include "FileSystem/TarvelVolume.h"
#include "SFTP/SFTPCloudSetup.h"
#include "SFTP/SshdFixture.h"
#include "Store/Paths.h"
#include "Store/Settings.h"
#include "tarveldrive_fs/CoreBinding.h"
#include "support/Eventually.h"
#include "support/GatedProxy.h"
#include "support/TempHome.h"

#include <sys/stat.h>

#include <fstream>
#include <future>
#include <set>

namespace tarvel::testing {
namespace {

namespace fs = std::filesystem;

class MountedSFTPRestartTest : public InProcessMountTest {
protected:
    static SshdFixture& sshd() {
        static SshdFixture fixture;
        return fixture;
    }

    void SetUp() override {
        InProcessMountTest::SetUp();
        if (IsSkipped()) return;
        serverDir = home() / "server";
        fs::create_directories(serverDir / "Docs" / "Inner");
        for (int i = 0; i < 40; ++i) std::ofstream(serverDir / "Docs" / ("file " + std::to_string(i) + ".txt")) << i;
        std::ofstream(serverDir / "Docs" / "Inner" / "deep.txt") << "deep";
        proxy = std::make_unique<GatedProxy>(sshd().port());
        SFTPLogin login = sshd().rootLogin(proxy->port());
        login.folder = serverDir.string();
        cloud = connectSFTPCloud(login, "Server");
    }
    void TearDown() override {
        if (proxy) proxy->release();
        takeDownDrive();
        proxy.reset();
        InProcessMountTest::TearDown();
    }

    void mountDrive() {
        bringUpDrive();
        top = mount->path() / clouds->folderName(cloud);
    }

    static std::set<std::string> expectedDocs() {
        std::set<std::string> names{".", "..", "Inner"};
        for (int i = 0; i < 40; ++i) names.insert("file " + std::to_string(i) + ".txt");
        return names;
    }

    fs::path serverDir, top;
    CloudID cloud;
    std::unique_ptr<GatedProxy> proxy;
};

TEST_F(MountedSFTPRestartTest, FoldersListedBeforeAnswerFromTheStoreBeforeTheLoginCompletes) {
    mountDrive();
    ASSERT_EQ(namesIn(top / "Docs"), expectedDocs());
    ASSERT_EQ(namesIn(top / "Docs" / "Inner"), (std::set<std::string>{".", "..", "deep.txt"}));
    takeDown(mount, volume, clouds);

    // The server changes while the drive is down; then every new login is held.
    std::ofstream(serverDir / "Docs" / "added.txt") << "new";
    proxy->hold();
    const int before = proxy->forwarded();
    mountDrive();
    auto listing = std::async(std::launch::async, [&] { return namesIn(top / "Docs"); });
    // A listing that waits for the held login only returns once its fetch is cut off
    // (35 s for SFTP): the limit is reached only by that fault.
    const bool answered = listing.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!answered) proxy->release();
    ASSERT_TRUE(answered) << "the first listing waited for the login";
    EXPECT_EQ(listing.get(), expectedDocs());
    EXPECT_EQ(namesIn(top / "Docs" / "Inner"), (std::set<std::string>{".", "..", "deep.txt"}));
    struct stat st{};
    ASSERT_EQ(::stat((top / "Docs" / "file 7.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1);
    // Nothing of it needed the server: no connection has got through the gate.
    EXPECT_EQ(proxy->forwarded(), before);

    // Once the login gets through, the fetch behind the listing brings the new file.
    proxy->release();
    std::set<std::string> withAdded = expectedDocs();
    withAdded.insert("added.txt");
    EXPECT_TRUE(eventually([&] { return namesIn(top / "Docs") == withAdded; }, std::chrono::seconds(30)));
}

}  // namespace
}  // namespace tarvel::testing
