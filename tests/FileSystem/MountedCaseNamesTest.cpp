// Names that differ only in letter case, through a real kernel mount of each kind of
// cloud, with the real upload engine landing what is written: on an SFTP server
// (a private sshd) and on Google Drive (the local server) "xt_CONNMARK.h" and
// "xt_connmark.h" are two files everywhere (made, written, read back, renamed,
// removed, each its own file on the server); Dropbox folds case itself, so there the
// second name is refused with EEXIST and the server keeps one file.
#include "FileReads.h"
#include "InProcessMount.h"

#include "fakes/IdleStack.h"

#include "ChunkedReads/RangeReader.h"
#include "CloudStack/EngineBinding.h"
#include "Dropbox/DropboxClient.h"
#include "FileSystem/Clouds.h"
#include "FileSystem/TarvelVolume.h"
#include "GoogleDrive/DriveClient.h"
#include "Platform/DefaultsSuite.h"
#include "Platform/HttpSession.h"
#include "SFTP/SFTPCloudSetup.h"
#include "SFTP/SshdFixture.h"
#include "Store/Paths.h"
#include "Store/Settings.h"
#include "UploadEngine/UploadEngine.h"
#include "fakes/FakeDropbox.h"
#include "fakes/FakeGoogleDrive.h"
#include "support/Eventually.h"
#include "support/TempHome.h"
#include "tarveldrive_fs/CoreBinding.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>

namespace tarvel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ServerFolder = std::multimap<std::string, std::string>;  // file name -> content

enum class Kind { sftp, googleDrive, dropbox };

std::string kindName(const ::testing::TestParamInfo<Kind>& info) {
    switch (info.param) {
        case Kind::sftp: return "SFTP";
        case Kind::googleDrive: return "GoogleDrive";
        case Kind::dropbox: return "Dropbox";
    }
    return "unknown";
}

void write(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

class CaseNamesMount : public TempHome {
protected:
    static SshdFixture& sshd() {
        static SshdFixture fixture;
        return fixture;
    }

    // Builds the drive over one cloud of `kind` and mounts it; `top` is its folder.
    void build(Kind kind) {
        kind_ = kind;
        const auto appGroup = Paths::bundleAppGroup();
        paths = std::make_unique<Paths>(Paths::forAppGroup(appGroup));
        paths->createDirectories();
        CoreFactory factory;
        if (kind == Kind::sftp) {
            serverDir = home() / "server";
            fs::create_directories(serverDir);
            SFTPLogin login = sshd().rootLogin();
            login.folder = serverDir.string();
            cloud = connectSFTPCloud(login, "Server");
            factory = makeCoreFactory(*paths);
        } else {
            cloud = kind == Kind::dropbox ? CloudID::dropbox : CloudID::google;
            factory = engineFactory(kind);
        }
        settings = std::make_unique<Settings>(Settings::forAppGroup(appGroup));
        clouds = std::make_unique<Clouds>(*settings, *paths, factory);
        clouds->startAll();
        volume = std::make_unique<TarvelVolume>(*clouds, TarvelVolume::LinkPlaces{home() / "mnt", home() / "home"});
        mount = std::make_unique<KernelMount>(*volume, home() / "mnt");
        top = mount->path() / clouds->folderName(cloud);
    }

    // Google Drive and Dropbox: the real client against the local server, a store with
    // the account row, the real upload engine and the drive volume of the kind.
    CoreFactory engineFactory(Kind kind) {
        std::shared_ptr<CloudDrive> client;
        // Dropbox binds the ids of folders made here through the cloud's store.
        const auto dropboxClient = [this](std::shared_ptr<MetadataStore> store) {
            DropboxClient::Options o;
            o.apiHost = dropbox.apiURL();
            o.contentHost = dropbox.contentURL();
            return std::make_shared<DropboxClient>(
                HttpSession::shared(), [](bool) { return std::string("fake-access-token"); }, nullptr,
                std::move(store), o);
        };
        if (kind == Kind::dropbox) {
            rootId = dropboxClient(nullptr)->rootID();
        } else {
            DriveClient::Options o;
            o.apiHost = google.baseURL();
            client = std::make_shared<DriveClient>(
                HttpSession::shared(), [](bool) { return std::string("fake-access-token"); }, false, o);
            rootId = google.rootId();
        }
        {
            MetadataStore store(paths->dbURL(cloud));
            store.setAccount(
                Account("me@example.com", rootId, std::nullopt, std::nullopt, std::nullopt, false, std::nullopt, true));
            Item root(rootId, "", "Drive", std::nullopt, true, 0, std::string(DriveFile::folderMimeType), std::nullopt,
                      1, std::nullopt, false, false, std::nullopt, std::nullopt);
            root.parentId.reset();
            store.upsert({root}, false);
            store.markListed(rootId);
        }
        engineSettings = std::make_unique<Settings>(DefaultsSuite(home() / "engine-config", "tarveldrive"));
        const auto noKey = [] { return std::optional<SymmetricKey>(); };
        return [this, kind, client, noKey, dropboxClient](const CloudID& id, std::shared_ptr<MetadataStore> store)
                   -> std::optional<CloudCore> {
            if (!(id == cloud) || !store) return std::nullopt;
            std::shared_ptr<CloudDrive> drive = client ? client : dropboxClient(store);
            cloudDrive = drive;  // the engine holds it by reference
            engine = std::make_shared<UploadEngine>(*store, *drive, *engineSettings, home() / "staging",
                                                    home() / "recovered", "Studio", rootId,
                                                    UploadEngine::PullFunction{}, 0, noKey);
            engine->setNotifier({});
            engine->setMonitorFactory({});
            engine->start(false);
            DriveVolume::Setup s;
            s.store = store;
            s.drive = drive;
            ChunkCache::Options c;
            c.dir = paths->chunksDir(id);
            c.diskReserve = 0;
            s.reader = std::make_shared<RangeReader>(drive, std::make_shared<ChunkCache>(c), noKey);
            s.uploads = std::make_shared<EngineBinding>(engine);
            s.scratchDir = paths->scratchDir(id);
            s.masterKey = noKey;
            s.postPulled = [] {};
            s.kind = kind == Kind::dropbox ? DriveVolume::DriveKind::dropbox : DriveVolume::DriveKind::googleDrive;
            return CloudCore{std::make_shared<DriveVolume>(s), std::make_shared<IdleStack>(store)};
        };
    }

    void TearDown() override {
        takeDown(mount, volume, clouds);
        if (engine) engine->stop();
        engine.reset();
        TempHome::TearDown();
    }

    // The files the server holds in a folder at the top of the drive, with contents.
    ServerFolder onServer(const std::string& folder) {
        ServerFolder out;
        switch (kind_) {
            case Kind::sftp: {
                std::error_code ec;
                for (const auto& e : fs::directory_iterator(serverDir / folder, ec))
                    if (e.is_regular_file()) out.emplace(e.path().filename().string(), contentsOf(e.path()));
                break;
            }
            case Kind::googleDrive:
                for (const auto& f : google.children(rootId)) {
                    if (f.trashed || f.name != folder) continue;
                    for (const auto& c : google.children(f.id))
                        if (!c.trashed && c.mimeType != DriveFile::folderMimeType) out.emplace(c.name, c.content);
                }
                break;
            case Kind::dropbox:
                for (const auto& e : dropbox.children("/" + folder))
                    if (!e.folder) out.emplace(e.name, e.content);
                break;
        }
        return out;
    }

    FakeGoogleDrive google;
    FakeDropbox dropbox;
    Kind kind_ = Kind::sftp;
    CloudID cloud;
    std::string rootId;
    fs::path serverDir;
    std::unique_ptr<Paths> paths;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<Settings> engineSettings;
    std::shared_ptr<CloudDrive> cloudDrive;
    std::shared_ptr<UploadEngine> engine;
    std::unique_ptr<Clouds> clouds;
    std::unique_ptr<TarvelVolume> volume;
    std::unique_ptr<KernelMount> mount;
    fs::path top;
};

class CaseKeepingMount : public CaseNamesMount, public ::testing::WithParamInterface<Kind> {
protected:
    void SetUp() override {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse here";
        TempHome::SetUp();
        build(GetParam());
    }
};

TEST_P(CaseKeepingMount, CaseVariantsAreTwoFilesFromCreationToRemoval) {
    const fs::path inc = top / "inc";
    ASSERT_TRUE(fs::create_directory(inc));
    // Content of different lengths, so a mix-up shows in sizes as well as bytes.
    const std::string upper = "#define XT_CONNMARK_H 1\n", lower = "#define xt_connmark_h\n/* lower */\n";
    write(inc / "xt_CONNMARK.h", upper);
    write(inc / "xt_connmark.h", lower);
    EXPECT_EQ(namesIn(inc), (std::set<std::string>{".", "..", "xt_CONNMARK.h", "xt_connmark.h"}));
    EXPECT_EQ(contentsOf(inc / "xt_CONNMARK.h"), upper);
    EXPECT_EQ(contentsOf(inc / "xt_connmark.h"), lower);
    EXPECT_EQ(fs::file_size(inc / "xt_connmark.h"), lower.size());
    // A folder may take a case variant of a file's name too.
    EXPECT_TRUE(fs::create_directory(inc / "XT_CONNMARK.H"));
    EXPECT_TRUE(fs::is_directory(inc / "XT_CONNMARK.H"));
    ASSERT_EQ(::rmdir((inc / "XT_CONNMARK.H").c_str()), 0) << std::strerror(errno);

    const ServerFolder both{{"xt_CONNMARK.h", upper}, {"xt_connmark.h", lower}};
    EXPECT_TRUE(eventually([&] { return onServer("inc") == both; }, 60s)) << "the server holds " << onServer("inc").size();

    // Renamed onto a third spelling while the other variant stays, and back onto a
    // name free only under exact comparison.
    ASSERT_EQ(::rename((inc / "xt_connmark.h").c_str(), (inc / "Xt_ConnMark.h").c_str()), 0) << std::strerror(errno);
    ASSERT_EQ(::rename((inc / "xt_CONNMARK.h").c_str(), (inc / "xt_connmark.h").c_str()), 0) << std::strerror(errno);
    EXPECT_EQ(namesIn(inc), (std::set<std::string>{".", "..", "Xt_ConnMark.h", "xt_connmark.h"}));
    EXPECT_EQ(contentsOf(inc / "Xt_ConnMark.h"), lower);
    EXPECT_EQ(contentsOf(inc / "xt_connmark.h"), upper);
    const ServerFolder renamed{{"Xt_ConnMark.h", lower}, {"xt_connmark.h", upper}};
    EXPECT_TRUE(eventually([&] { return onServer("inc") == renamed; }, 60s)) << "the renames did not reach the server";

    // Removing one leaves the other, on the mount and on the server.
    ASSERT_EQ(::unlink((inc / "xt_connmark.h").c_str()), 0) << std::strerror(errno);
    EXPECT_EQ(namesIn(inc), (std::set<std::string>{".", "..", "Xt_ConnMark.h"}));
    EXPECT_EQ(contentsOf(inc / "Xt_ConnMark.h"), lower);
    const ServerFolder left{{"Xt_ConnMark.h", lower}};
    EXPECT_TRUE(eventually([&] { return onServer("inc") == left; }, 60s)) << "the removal did not reach the server";
    ASSERT_EQ(::unlink((inc / "Xt_ConnMark.h").c_str()), 0) << std::strerror(errno);
    EXPECT_TRUE(eventually([&] { return onServer("inc").empty(); }, 60s));
}

INSTANTIATE_TEST_SUITE_P(Clouds, CaseKeepingMount, ::testing::Values(Kind::sftp, Kind::googleDrive), kindName);

class CaseFoldingMount : public CaseNamesMount {
protected:
    void SetUp() override {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse here";
        TempHome::SetUp();
        build(Kind::dropbox);
    }
};

TEST_F(CaseFoldingMount, DropboxRefusesTheSecondCaseVariant) {
    const fs::path inc = top / "inc";
    ASSERT_TRUE(fs::create_directory(inc));
    write(inc / "xt_CONNMARK.h", "upper");
    EXPECT_EQ(contentsOf(inc / "xt_CONNMARK.h"), "upper");
    errno = 0;
    const int fd = ::open((inc / "xt_connmark.h").c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(::mkdir((inc / "XT_CONNMARK.H").c_str(), 0755), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(namesIn(inc), (std::set<std::string>{".", "..", "xt_CONNMARK.h"}));
    const ServerFolder one{{"xt_CONNMARK.h", "upper"}};
    EXPECT_TRUE(eventually([&] { return onServer("inc") == one; }, 60s));

    // A rename onto a case variant of a sibling is refused; a change of the item's own
    // letter case is not.
    write(inc / "other.h", "other");
    EXPECT_TRUE(eventually([&] { return onServer("inc").size() == 2; }, 60s));
    EXPECT_EQ(::rename((inc / "other.h").c_str(), (inc / "XT_connmark.h").c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    ASSERT_EQ(::rename((inc / "xt_CONNMARK.h").c_str(), (inc / "Xt_Connmark.h").c_str()), 0) << std::strerror(errno);
    const ServerFolder renamed{{"Xt_Connmark.h", "upper"}, {"other.h", "other"}};
    EXPECT_TRUE(eventually([&] { return onServer("inc") == renamed; }, 60s));
    EXPECT_EQ(namesIn(inc), (std::set<std::string>{".", "..", "Xt_Connmark.h", "other.h"}));
}

}  // namespace
}  // namespace tarvel::testing
