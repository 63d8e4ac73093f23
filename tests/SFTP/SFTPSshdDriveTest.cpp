// The SFTP drive over a real OpenSSH sshd, where the case depends on the server
// itself: the server clock an upload measures, and a chrooted login whose drive
// folder is a Windows drive path ("/C:").
#include "ServerFiles.h"
#include "CloudAccess/DriveError.h"
#include "SFTP/SFTPDrive.h"
#include "SFTP/SshdFixture.h"
#include "SFTP/SFTPUploadSession.h"
#include "Store/MetadataStore.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

namespace tarvel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::SshdFixture;
using testing::ageBy;
using testing::namesOf;
using testing::slurp;
using testing::write;

// The system's clock, with wall time moved by a fixed offset (this computer's clock
// set wrong against the server's).
class ShiftedClock final : public Clock {
public:
    explicit ShiftedClock(Duration offset) : offset_(offset) {}
    SystemTime now() const override {
        return Clock::system().now() + std::chrono::duration_cast<SystemTime::duration>(offset_);
    }
    Duration uptime() const override { return Clock::system().uptime(); }
    bool sleepFor(Duration d, std::stop_token stop) override { return Clock::system().sleepFor(d, stop); }

private:
    Duration offset_;
};

class SFTPSshdDriveTest : public testing::TempHome {
protected:
    static SshdFixture& sshd() {
        static SshdFixture fixture;
        return fixture;
    }

    SFTPDrive& drive(const SFTPLogin& login, Clock& clock = Clock::system(), MetadataStore* store = nullptr) {
        const std::string text = login.encoded();
        made = std::make_unique<SFTPDrive>([text](bool) { return text; }, store, 30s, 60s, clock);
        return *made;
    }
    void TearDown() override {
        if (made) made->close();
        made.reset();
        TempHome::TearDown();
    }

    std::unique_ptr<SFTPDrive> made;
};

// The staging files of uploads abandoned a week ago by the server's clock go at the
// next listing, but only once an upload has measured that clock: before, and when
// this computer's clock runs two days ahead of it, they stay.
TEST_F(SFTPSshdDriveTest, AStagingFileEightDaysOldGoesOnlyOnceTheServerClockIsMeasured) {
    struct Case {
        const char* what;
        std::chrono::hours ours;  // this computer's clock against the server's
        bool measured;
        bool removed;
    } cases[] = {
        {"the server clock unknown", 0h, false, false},
        {"measured, same clock", 0h, true, true},
        {"measured, this computer two days ahead", 48h, true, true},
        {"measured, this computer nine days behind", -216h, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = home() / "drive";
        fs::remove_all(folder);
        fs::create_directories(folder);
        const fs::path old = folder / ".0000000a.tarveldrive-upload";
        const fs::path young = folder / ".0000000b.tarveldrive-upload";
        write(old, "abandoned");
        write(young, "still running");
        ageBy(old, 8 * 24h);  // by the server's own clock (it shares this machine's)
        ageBy(young, 6 * 24h);

        SFTPLogin login = sshd().rootLogin();
        login.folder = folder.string();
        ShiftedClock clock(c.ours);
        SFTPDrive& d = drive(login, clock);
        const std::string root = d.root();
        std::string session;
        if (c.measured) {
            DriveMetadata named;
            named.name = "new.txt";
            session = d.startResumableUpload(named, 5, "", std::nullopt);
        }
        EXPECT_TRUE(namesOf(d.list(root, std::nullopt).files).empty());
        EXPECT_EQ(!fs::exists(old), c.removed);
        EXPECT_TRUE(fs::exists(young)) << "a six-day-old staging file was removed";
        if (c.measured) {
            // The upload's own fresh staging file survives its listing and still lands.
            EXPECT_EQ(d.uploadChunk(session, "hello", 0, 5).file.value().name, "new.txt");
            EXPECT_EQ(slurp(folder / "new.txt"), "hello");
        }
        made->close();
        made.reset();  // before its clock goes
    }
}

// A run of the drive killed while its uploads' staging files exist: one whose session
// an upload row names (it resumes from it), one no row names (killed before the row
// was saved, or during a whole upload). The next start removes only the drive's own
// unnamed leftover, never a look-alike file the drive did not make, nor the one the
// new run is writing.
TEST_F(SFTPSshdDriveTest, TheNextStartRemovesOnlyTheStagingFilesAnEarlierRunLeftUnnamed) {
    const fs::path folder = home() / "drive";
    fs::create_directories(folder);
    write(folder / ".0000000c.tarveldrive-upload", "not the drive's own");
    MetadataStore store(home() / "db.sqlite");
    SFTPLogin login = sshd().rootLogin();
    login.folder = folder.string();
    auto stagingFiles = [&] {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().ends_with(".tarveldrive-upload")) names.insert(e.path().filename());
        return names;
    };
    DriveMetadata named;
    named.name = "kept.txt";
    std::string owned, orphan;
    {
        SFTPDrive& first = drive(login, Clock::system(), &store);
        first.root();
        owned = first.startResumableUpload(named, 5, "", std::nullopt);
        named.name = "lost.txt";
        orphan = first.startResumableUpload(named, 4, "", std::nullopt);
        EXPECT_FALSE(first.uploadChunk(owned, "he", 0, 5).file);
        // Only one upload got as far as its row.
        Upload row(std::nullopt, "root", std::nullopt, "kept.txt", 5, std::nullopt, std::nullopt, false, "u1",
                   SystemTime{});
        row.sessionURL = owned;
        store.saveUpload(row);
        // The run's own staging files are never its leftovers.
        EXPECT_EQ(first.removeLeftovers(), 0);
        made.reset();  // killed: nothing more of this run reaches the server
    }
    ASSERT_EQ(stagingFiles().size(), 3u);
    const auto part = [](const std::string& url) { return SFTPUploadSession::fromURL(url).part; };

    SFTPDrive& next = drive(login, Clock::system(), &store);
    named.name = "new.txt";
    const std::string writing = next.startResumableUpload(named, 3, "", std::nullopt);
    EXPECT_EQ(next.removeLeftovers(), 1);
    EXPECT_EQ(stagingFiles(), (std::set<std::string>{".0000000c.tarveldrive-upload", part(owned), part(writing)}));
    EXPECT_EQ(next.removeLeftovers(), 0) << "each leftover once";
    // The named upload and the new one both land; their notes go with their files.
    EXPECT_EQ(next.uploadChunk(owned, "hello", 0, 5).file.value().name, "kept.txt");
    EXPECT_EQ(next.uploadChunk(writing, "new", 0, 3).file.value().name, "new.txt");
    EXPECT_EQ(slurp(folder / "kept.txt"), "hello");
    EXPECT_EQ(stagingFiles(), (std::set<std::string>{".0000000c.tarveldrive-upload"}));
    EXPECT_TRUE(store.serverParts().empty());
}

// A user chrooted by sshd whose drive folder is "/C:", as a Windows server names its
// drives: the drive says so, and folders, uploads, reads and listings all land
// inside the chroot's "C:" folder.
TEST_F(SFTPSshdDriveTest, AChrootedDriveLetterFolderIsAWindowsDrive) {
    if (::geteuid() != 0) GTEST_SKIP() << "sshd's ChrootDirectory needs root-owned folders";
    // No world-writable folder (like /tmp) may lead to the chroot.
    char templ[] = "/run/td-chroot-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    const fs::path jail = templ;
    ::chmod(templ, 0755);
    std::unique_ptr<SshdFixture> server;
    try {
        server = std::make_unique<SshdFixture>(std::string("Match User ") + SshdFixture::kUser + "\n  ChrootDirectory " +
                                               jail.string() + "\n  ForceCommand internal-sftp\n");
    } catch (...) {
        fs::remove_all(jail);
        throw;
    }
    const passwd* user = ::getpwnam(SshdFixture::kUser);
    ASSERT_NE(user, nullptr);
    const fs::path letter = jail / "C:";
    fs::create_directories(letter);
    ASSERT_EQ(::chown(letter.c_str(), user->pw_uid, user->pw_gid), 0);
    write(letter / "old.txt", "from before");
    ASSERT_EQ(::chown((letter / "old.txt").c_str(), user->pw_uid, user->pw_gid), 0);

    SFTPLogin login = server->passwordLogin();
    login.folder = "/C:";
    SFTPDrive& d = drive(login);
    EXPECT_FALSE(d.isWindows());  // nothing read yet
    const DriveFile root = d.findOrCreateRoot();
    EXPECT_EQ(root.id, SFTPDrive::rootID(login));
    EXPECT_TRUE(d.isWindows());

    const DriveFile docs = d.createFolder("Docs", root.id, std::nullopt);
    DriveMetadata named;
    named.name = "a.txt";
    named.parents = std::vector<std::string>{docs.id};
    const DriveFile a = d.upload("alpha", named, "", std::nullopt);
    EXPECT_EQ(slurp(letter / "Docs" / "a.txt"), "alpha");
    EXPECT_EQ(d.readRange(a.id, {1, 3}), "lph");
    EXPECT_EQ(namesOf(d.list(root.id, std::nullopt).files), (std::vector<std::string>{"Docs", "old.txt"}));
    EXPECT_EQ(d.path(a.id), "/C:/Docs/a.txt");

    made->close();
    made.reset();
    server.reset();
    fs::remove_all(jail);
}

}  // namespace
}  // namespace tarvel
