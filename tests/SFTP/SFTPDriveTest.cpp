#include "CloudAccess/DriveError.h"
#include "DriveVolume/PosixError.h"
#include "Platform/HttpSession.h"
#include "SFTP/PipeTransport.h"
#include "SFTP/SFTPDrive.h"
#include "SFTP/SFTPDrivePaths.h"
#include "SFTP/SFTPDriveTasks.h"
#include "SFTP/SFTPError.h"
#include "SFTP/SFTPIdentity.h"
#include "SFTP/ScriptedServer.h"
#include "SFTP/SshdFixture.h"
#include "Store/MetadataStore.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <thread>

namespace tarvel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::ScriptedServer;
using testing::SshdFixture;

SshdFixture& sshd() {
    static SshdFixture fixture;
    return fixture;
}

void write(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void ageBy(const fs::path& p, std::chrono::seconds age) {
    struct timeval times[2];
    const auto when = std::chrono::system_clock::now() - age;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    times[0] = times[1] = timeval{static_cast<time_t>(secs), 0};
    ASSERT_EQ(::lutimes(p.c_str(), times), 0);
}

std::vector<std::string> namesOf(const std::vector<DriveFile>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.name);
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<int> posixOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return posixCode(e);
    }
    return std::nullopt;
}

std::optional<DriveError> driveErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const DriveError& e) {
        return e;
    }
    return std::nullopt;
}

// A drive over OpenSSH's sftp-server started in a fresh folder (no SSH; the server
// code is the one sshd runs), with an optional store and server arguments ("-R").
class SFTPDriveTest : public testing::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        folder = home() / "drive";
        fs::create_directories(folder);
        login = sshd().rootLogin();
        login.folder = folder.string();
    }

    SFTPDrive& drive(const std::string& serverArguments = "", bool withStore = false) {
        if (withStore && !store) store = std::make_unique<MetadataStore>(home() / "db.sqlite");
        const std::string text = login.encoded();
        const std::string dir = folder.string();
        made = std::make_unique<SFTPDrive>(
            [text](bool) { return text; }, withStore ? store.get() : nullptr, 30s, 60s, Clock::system(),
            [dir, serverArguments](const SFTPLogin&) {
                return SFTPConnected{nullptr, testing::startLocalSftpServer(dir, serverArguments)};
            });
        return *made;
    }

    Item row(const std::string& id, const std::string& parent, const std::string& name, bool isFolder = false) {
        return Item(id, parent, name, std::nullopt, isFolder, 0, std::nullopt, std::nullopt, std::nullopt,
                    std::nullopt, false, false, std::nullopt, std::nullopt);
    }

    fs::path folder;
    SFTPLogin login;
    std::unique_ptr<MetadataStore> store;
    std::unique_ptr<SFTPDrive> made;
};

TEST_F(SFTPDriveTest, RootIdComesFromTheLoginAndChangesWithThePort) {
    SFTPDrive& d = drive();
    const std::string root = d.root();
    EXPECT_EQ(root, "sftp-root:" + SFTPIdentity::hashKey(login.email() + "\n" + login.folder));
    EXPECT_EQ(SFTPDrive::rootID(login), root);
    SFTPLogin other = login;
    other.port = 2222;
    EXPECT_NE(SFTPDrive::rootID(other), root);

    DriveFile r = d.findOrCreateRoot();
    EXPECT_EQ(r.id, root);
    EXPECT_EQ(r.name, "Tarvel Drive");
    EXPECT_TRUE(r.isFolder());
    EXPECT_FALSE(r.parents);

    write(folder / "plain", "x");
    login.folder = (folder / "plain").string();
    SFTPDrive& onFile = drive();
    try {
        onFile.findOrCreateRoot();
        ADD_FAILURE() << "a file as the drive folder";
    } catch (const SFTPError& e) {
        EXPECT_EQ(e.kind(), SFTPError::Kind::notAFolder);
    }
}

TEST_F(SFTPDriveTest, RootThroughARealSshdLogin) {
    login = sshd().rootLogin();
    login.folder = folder.string();
    const std::string text = login.encoded();
    SFTPDrive d([text](bool) { return text; }, nullptr);
    EXPECT_EQ(d.findOrCreateRoot().id, SFTPDrive::rootID(login));
    write(folder / "a.txt", "hello");
    auto listed = d.list(d.root(), std::nullopt).files;
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(d.readRange(listed[0].id, {1, 3}), "ell");
    d.close();
}

TEST_F(SFTPDriveTest, ListingHidesTheDrivesOwnFiles) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {".0123abcd.tarveldrive-upload", false},
        {".0123abc.tarveldrive-upload", true},
        {".0123abcde.tarveldrive-upload", true},
        {".0123ABCD.tarveldrive-upload", true},
        {".0123456789abcdef0123.tarveldrive-aside", false},
        {".0123456789abcdef0123.tarveldrive-case", false},
        {".profile", true},
        {std::string("bad\xff") + "name", false},
        {"plain.txt", true},
    };
    std::vector<std::string> expected;
    for (const auto& [name, listed] : cases) {
        write(folder / name, "x");
        if (listed) expected.push_back(name);
    }
    std::sort(expected.begin(), expected.end());
    SFTPDrive& d = drive();
    EXPECT_EQ(namesOf(d.list(d.root(), std::nullopt).files), expected);
    EXPECT_TRUE(fs::exists(folder / ".0123456789abcdef0123.tarveldrive-aside"));
}

TEST_F(SFTPDriveTest, StagingFilesAWeekOldGoOnlyWhenTheServerClockIsKnown) {
    const fs::path old = folder / ".00000001.tarveldrive-upload";
    const fs::path young = folder / ".00000002.tarveldrive-upload";
    const fs::path oldFolder = folder / ".00000003.tarveldrive-upload";
    write(old, "x");
    write(young, "x");
    fs::create_directory(oldFolder);
    ageBy(old, 8 * 24h);
    ageBy(young, 6 * 24h);
    ageBy(oldFolder, 8 * 24h);

    SFTPDrive& d = drive();
    d.list(d.root(), std::nullopt);
    EXPECT_TRUE(fs::exists(old)) << "removed although the server's clock is unknown";

    d.setSkew(0.0);
    EXPECT_TRUE(d.list(d.root(), std::nullopt).files.empty());
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(young));
    EXPECT_TRUE(fs::exists(oldFolder));

    // A server clock a day ahead makes a 6.5-day-old file (by our clock) 7.5 days old by its own.
    write(young, "x");
    ageBy(young, 6 * 24h + 12h);
    d.setSkew(86'400.0);
    d.list(d.root(), std::nullopt);
    EXPECT_FALSE(fs::exists(young));
}

TEST_F(SFTPDriveTest, ACaseMarkerIsRenamedBack) {
    SFTPDrive& d = drive("", true);
    const std::string root = d.root();
    store->upsertRemote({row("sftp:report", root, "Report"), row("sftp:kept", root, "Kept")});
    write(folder / SFTPIdentity::caseStepName("sftp:report"), "content");
    write(folder / "Kept", "the real one");
    write(folder / SFTPIdentity::caseStepName("sftp:kept"), "older");

    auto files = d.list(root, std::nullopt).files;
    EXPECT_EQ(slurp(folder / "Report"), "content");
    EXPECT_FALSE(fs::exists(folder / SFTPIdentity::caseStepName("sftp:report")));
    EXPECT_TRUE(fs::exists(folder / SFTPIdentity::caseStepName("sftp:kept")));
    std::map<std::string, std::string> ids;
    for (const auto& f : files) ids[f.name] = f.id;
    EXPECT_EQ(ids, (std::map<std::string, std::string>{{"Kept", "sftp:kept"}, {"Report", "sftp:report"}}));
}

TEST_F(SFTPDriveTest, ADecomposedServerNameKeepsTheComposedItemsId) {
    SFTPDrive& d = drive("", true);
    const std::string root = d.root();
    const std::string composed = "caf\xC3\xA9";     // U+00E9
    const std::string decomposed = "cafe\xCC\x81";  // e + U+0301
    store->upsertRemote({row("sftp:cafe", root, composed)});
    write(folder / decomposed, "x");
    auto files = d.list(root, std::nullopt).files;
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].id, "sftp:cafe");
    EXPECT_EQ(d.path("sftp:cafe"), (folder / decomposed).string());
}

TEST_F(SFTPDriveTest, IdsSurviveARestartThroughTheStoreAndAreNotReusedAfterDeletion) {
    SFTPDrive& d = drive("", true);
    const std::string root = d.root();
    write(folder / "x", "1");
    const std::string natural = "sftp:" + SFTPIdentity::hashKey(root + "/x");
    EXPECT_EQ(d.list(root, std::nullopt).files.at(0).id, natural);

    d.remove(natural);
    EXPECT_FALSE(fs::exists(folder / "x"));
    write(folder / "x", "2");
    const std::string numbered = "sftp:" + SFTPIdentity::hashKey(root + "/x#1");
    EXPECT_EQ(d.list(root, std::nullopt).files.at(0).id, numbered);

    // A fresh backend finds the numbered id again through the store.
    store->upsertRemote({row(numbered, root, "x")});
    SFTPDrive& again = drive("", true);
    EXPECT_EQ(again.list(root, std::nullopt).files.at(0).id, numbered);
}

TEST_F(SFTPDriveTest, StoredNamesThatWouldLeaveTheFolderNeverBecomePaths) {
    const std::string root = drive("", true).root();
    fs::create_directory(folder / "sub");
    write(home() / "outside", "keep me");
    for (const std::string& name : std::vector<std::string>{"..", ".", "a/b", std::string("a\0b", 3)}) {
        store->upsertRemote({row("sftp:evil", root, name)});
        SFTPDrive& fresh = drive("", true);
        auto error = driveErrorOf([&] { fresh.path("sftp:evil"); });
        ASSERT_TRUE(error) << name;
        EXPECT_EQ(error->reason(), "sftpBadName") << name;
        EXPECT_THROW(fresh.remove("sftp:evil"), DriveError) << name;
    }
    EXPECT_TRUE(fs::exists(home() / "outside"));
    EXPECT_TRUE(fs::exists(folder / "sub"));
    SFTPDrive& last = *made;
    EXPECT_EQ(driveErrorOf([&] { last.createFolder("..", std::nullopt, std::nullopt); })->reason(), "sftpBadName");
}

TEST_F(SFTPDriveTest, LinksInsideTheDriveAreRealAndOthersAreResolved) {
    fs::create_directories(folder / "sub");
    write(folder / "sub" / "file", "12345");
    fs::create_directories(home() / "outside-dir");
    write(home() / "outside-file", "abcdefgh");
    fs::create_symlink("sub/file", folder / "inside");
    fs::create_symlink(home() / "outside-file", folder / "to-file");
    fs::create_symlink(home() / "outside-dir", folder / "to-dir");
    fs::create_symlink("/nowhere/at/all", folder / "dangling");

    SFTPDrive& d = drive();
    std::map<std::string, DriveFile> byName;
    for (auto& f : d.list(d.root(), std::nullopt).files) byName[f.name] = f;
    EXPECT_FALSE(byName.count("to-dir"));
    ASSERT_TRUE(byName.count("inside"));
    EXPECT_EQ(byName["inside"].appProperties->at("tdTarget"), "sub/file");
    EXPECT_EQ(byName["inside"].size, 8);
    EXPECT_EQ(byName["to-file"].size, 8);
    EXPECT_FALSE(byName["to-file"].appProperties->count("tdTarget"));
    EXPECT_EQ(byName["dangling"].appProperties->at("tdTarget"), "/nowhere/at/all");
    EXPECT_EQ(d.get(byName["inside"].id).appProperties->at("tdLink"), "real");

    const std::string sub = byName["sub"].id;
    DriveFile made = d.createLink("made", d.root(), "", "sub/file", {});
    EXPECT_EQ(fs::read_symlink(folder / "made"), "sub/file");
    EXPECT_EQ(made.appProperties->at("tdTarget"), "sub/file");
    EXPECT_EQ(posixOf([&] { d.createLink("dangling", d.root(), "", "sub/file", {}); }), EEXIST);
    EXPECT_EQ(posixOf([&] { d.createLink("up", sub, "", "../../x", {}); }), ENOSYS);
    EXPECT_FALSE(fs::exists(folder / "sub" / "up"));
}

TEST_F(SFTPDriveTest, ListingResolvesAtMost32LinksAtOnce) {
    for (int i = 0; i < 100; ++i) fs::create_symlink("target", folder / ("l" + std::to_string(i)));
    SFTPDrive& d = drive();
    std::mutex m;
    std::condition_variable cv;
    int started = 0;
    int most = 0;
    d.setOnLinkResolution([&](int inFlight) {
        std::unique_lock lock(m);
        ++started;
        most = std::max(most, inFlight);
        cv.notify_all();
        // The first 32 wait for each other, so the bound is met, not just not passed.
        cv.wait(lock, [&] { return started >= 32; });
    });
    EXPECT_EQ(d.list(d.root(), std::nullopt).files.size(), 100u);
    EXPECT_EQ(started, 100);
    EXPECT_EQ(most, 32);
}

TEST_F(SFTPDriveTest, AMissingTrashIsToldApartFromUnmountedStorage) {
    struct Case {
        const char* what;
        bool trashedInStore;
        bool otherFiles;
        std::optional<std::string> reason;
    };
    for (const Case& c : {Case{"nothing known", false, false, std::nullopt},
                          Case{"trash gone, drive full", true, true, std::nullopt},
                          Case{"drive folder empty", true, false, std::string("sftpUnmounted")}}) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        if (c.otherFiles) write(folder / "f", "x");
        store.reset();
        fs::remove(home() / "db.sqlite");
        SFTPDrive& d = drive("", true);
        const std::string trash = SFTPIdentity::trashID(d.root());
        if (c.trashedInStore) store->upsertRemote({row(trash, d.root(), "Tarvel Drive Trash", true), row("sftp:t", trash, "t")});
        auto error = driveErrorOf([&] { EXPECT_TRUE(d.list(trash, std::nullopt).files.empty()) << c.what; });
        if (c.reason) {
            ASSERT_TRUE(error) << c.what;
            EXPECT_EQ(error->status(), 503);
            EXPECT_EQ(error->reason(), c.reason);
        } else {
            EXPECT_FALSE(error) << c.what;
        }
    }
    SFTPDrive& d = drive();
    auto error = driveErrorOf([&] { d.list("sftp:nowhere", std::nullopt); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), DriveError::Kind::notFound);
}

TEST_F(SFTPDriveTest, FoldersAreMadeAndARetriedMakeIsAdopted) {
    SFTPDrive& d = drive();
    DriveFile a = d.createFolder("A", std::nullopt, std::nullopt);
    EXPECT_TRUE(fs::is_directory(folder / "A"));
    EXPECT_EQ(a.parents->at(0), d.root());
    DriveFile again = d.createFolder("A", std::nullopt, std::nullopt);
    EXPECT_EQ(again.id, a.id);

    DriveFile enc = d.createFolder("E", a.id, std::map<std::string, std::string>{{"tdEnc", "1"}});
    EXPECT_TRUE(fs::is_directory(folder / "A" / "E.tdenc"));
    EXPECT_EQ(enc.name, "E");
    EXPECT_EQ(enc.appProperties->at("tdEnc"), "1");
    d.createFolder("N", a.id, std::map<std::string, std::string>{{"tdEnc", "0"}});
    EXPECT_TRUE(fs::is_directory(folder / "A" / "N"));

    // A file or a link to a folder at the place is not the folder asked for.
    write(folder / "F", "x");
    fs::create_symlink("A", folder / "L");
    for (const char* name : {"F", "L"}) {
        auto error = driveErrorOf([&] { d.createFolder(name, std::nullopt, std::nullopt); });
        ASSERT_TRUE(error) << name;
        EXPECT_EQ(error->reason(), "sftp") << name;
    }
}

TEST_F(SFTPDriveTest, AReadOnlyServerRefusesWritesWithReadableErrors) {
    SFTPDrive& d = drive("-R");
    auto folderError = driveErrorOf([&] { d.createFolder("A", std::nullopt, std::nullopt); });
    ASSERT_TRUE(folderError);
    EXPECT_EQ(folderError->status(), 403);
    auto linkError = driveErrorOf([&] { d.createLink("l", d.root(), "", "x", {}); });
    ASSERT_TRUE(linkError);
    EXPECT_EQ(linkError->reason(), "sftpReadOnly");
    EXPECT_TRUE(SFTPDrive::readable(std::make_exception_ptr(*linkError)));

    SFTPDrive& denied = drive("-P symlink");
    auto deniedError = driveErrorOf([&] { denied.createLink("l", denied.root(), "", "x", {}); });
    ASSERT_TRUE(deniedError);
    EXPECT_EQ(deniedError->reason(), "sftpReadOnly");
}

TEST_F(SFTPDriveTest, DeletingATreeRemovesALinkToAFolderAsALink) {
    fs::create_directories(folder / "T" / "b");
    write(folder / "T" / "a", "1");
    write(folder / "T" / "b" / "c", "2");
    write(folder / "T" / "d", "3");
    fs::create_directories(home() / "precious");
    write(home() / "precious" / "keep", "data");
    fs::create_symlink(home() / "precious", folder / "T" / "link");
    SFTPDrive& d = drive();
    std::string tree;
    for (auto& f : d.list(d.root(), std::nullopt).files)
        if (f.name == "T") tree = f.id;
    d.remove(tree);
    EXPECT_FALSE(fs::exists(folder / "T"));
    EXPECT_EQ(slurp(home() / "precious" / "keep"), "data");
    d.remove(tree);  // already gone: done
}

// A server that lists a link by what it points to (as STAT would): only an LSTAT of
// the child may let the walk descend.
TEST(SFTPDriveScripted, TreeRemovalChecksEachFolderChildBeforeDescending) {
    using namespace SFTPWire;
    auto log = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    SFTPAttributes dir;
    dir.permissions = 040755;
    SFTPAttributes link;
    link.permissions = 0120777;
    auto server = std::make_shared<ScriptedServer>([=](ScriptedServer& s, const ScriptedServer::Request& r) {
        Reader in(r.body);
        std::string path = r.type == OPENDIR || r.type == LSTAT || r.type == STAT || r.type == REMOVE ||
                                   r.type == RMDIR
                               ? std::string(in.string())
                               : "";
        {
            std::lock_guard lock(*mutex);
            log->push_back(std::to_string(r.type) + " " + path);
        }
        static thread_local bool listed = false;
        switch (r.type) {
        case LSTAT:
            s.attrs(r.id, path == "/d/T/link" ? link : dir);
            break;
        case OPENDIR:
            listed = false;
            s.handle(r.id, "h");
            break;
        case READDIR:
            if (listed) {
                s.status(r.id, 1, "eof");
            } else {
                listed = true;
                s.names(r.id, {SFTPName{".", "", dir}, SFTPName{"link", "", dir}});
            }
            break;
        default:
            s.status(r.id, 0);
        }
    });
    SFTPLogin login = sshd().rootLogin();
    login.folder = "/d";
    const std::string text = login.encoded();
    SFTPDrive d([text](bool) { return text; }, nullptr, 30s, 60s, Clock::system(),
                [server](const SFTPLogin&) { return SFTPConnected{nullptr, server->connect()}; });
    const std::string t = d.id(d.root(), "T");
    d.remove(t);
    std::vector<std::string> expected = {std::to_string(LSTAT) + " /d/T",      std::to_string(OPENDIR) + " /d/T",
                                         std::to_string(READDIR) + " ",         std::to_string(READDIR) + " ",
                                         std::to_string(CLOSE) + " ",           std::to_string(LSTAT) + " /d/T/link",
                                         std::to_string(REMOVE) + " /d/T/link", std::to_string(RMDIR) + " /d/T"};
    std::lock_guard lock(*mutex);
    EXPECT_EQ(*log, expected);
}

TEST(SFTPDrivePieces, ARangeIsCutIn261120BytePieces) {
    struct Case {
        int64_t count;
        std::vector<std::pair<int64_t, int64_t>> pieces;
    };
    for (const Case& c : {Case{0, {}}, Case{1, {{0, 1}}}, Case{261'120, {{0, 261'120}}},
                          Case{261'121, {{0, 261'120}, {261'120, 1}}}}) {
        EXPECT_EQ(SFTPDrive::pieces(c.count), c.pieces) << c.count;
    }
    auto chunk = SFTPDrive::pieces(SFTPDrive::kDownloadChunk);
    ASSERT_EQ(chunk.size(), 33u);
    EXPECT_EQ(chunk.back().second, 32'768);
}

TEST_F(SFTPDriveTest, RangedReadsRunAtMost32PiecesAndJoinThemInOrder) {
    std::string content(32 * 261'120 + 1 + 5000, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) >> 3);
    write(folder / "big", content);
    SFTPDrive& d = drive();
    const std::string id = d.list(d.root(), std::nullopt).files.at(0).id;

    std::mutex m;
    std::condition_variable cv;
    int started = 0;
    std::optional<int> lastStartedWith;
    d.setOnPiece([&](int64_t index, int inFlight) {
        std::unique_lock lock(m);
        ++started;
        if (index == 32) lastStartedWith = inFlight;
        cv.notify_all();
        cv.wait(lock, [&] { return started >= 32; });
    });
    const int64_t count = 32 * 261'120 + 1;
    EXPECT_EQ(d.readRange(id, {100, 100 + count - 1}), content.substr(100, count));
    ASSERT_TRUE(lastStartedWith);
    EXPECT_LE(*lastStartedWith, 32) << "the 33rd piece started before one of the first 32 ended";
    d.setOnPiece({});

    const int64_t size = static_cast<int64_t>(content.size());
    EXPECT_EQ(d.readRange(id, {size - 10, size + 1000}), content.substr(size - 10));
    EXPECT_EQ(d.readRange(id, {size, size + 10}), "");
    EXPECT_EQ(d.readRange(id, {0, 0}), content.substr(0, 1));
}

TEST_F(SFTPDriveTest, ADownloadStartsOverWhenTheFileChangesAndGivesUpAfterThree) {
    std::string content(SFTPDrive::kDownloadChunk + 1000, 'a');
    write(folder / "f", content);
    const fs::path local = home() / "local";
    write(local, "old contents that must go");
    SFTPDrive& d = drive();
    const std::string id = d.list(d.root(), std::nullopt).files.at(0).id;

    int changes = 1;
    d.setAfterDownloadChunk([&] {
        if (changes-- > 0) {
            std::ofstream(folder / "f", std::ios::app) << "b";
            content += "b";
        }
    });
    d.download(id, local);
    EXPECT_EQ(slurp(local), content);

    d.setAfterDownloadChunk([&] {
        std::ofstream(folder / "f", std::ios::app) << "c";
    });
    EXPECT_THROW(d.download(id, local), TransportError);

    write(folder / "empty", "");
    std::string emptyId;
    for (auto& f : d.list(d.root(), std::nullopt).files)
        if (f.name == "empty") emptyId = f.id;
    d.setAfterDownloadChunk({});
    d.download(emptyId, local);
    EXPECT_EQ(fs::file_size(local), 0u);
}

TEST_F(SFTPDriveTest, RecordsCarryTheDrivesProperties) {
    fs::create_directories(folder / "Tarvel Drive Trash");
    fs::create_directories(folder / "sub" / "Tarvel Drive Trash");
    write(folder / "Tarvel Drive Key", "k");
    write(folder / "report.pdf.tdenc", "e");
    write(folder / "x.tdlink.tdenc", "l");
    write(folder / ".tdenc", "n");
    write(folder / "foreign", "f");
    ::chown((folder / "foreign").c_str(), 12345, 12345);
    ::chmod((folder / "report.pdf.tdenc").c_str(), 0600);
    SFTPDrive& d = drive();
    std::map<std::string, DriveFile> byName;
    for (auto& f : d.list(d.root(), std::nullopt).files) byName[f.name] = f;
    using Props = std::map<std::string, std::string>;
    EXPECT_EQ(*byName["Tarvel Drive Trash"].appProperties, (Props{{"tdMode", "755"}, {"tdTrash", "1"}}));
    EXPECT_FALSE(byName["Tarvel Drive Trash"].version);
    EXPECT_EQ(*byName["Tarvel Drive Key"].appProperties, (Props{{"tdMeta", "1"}, {"tdMode", "644"}}));
    EXPECT_EQ(*byName["report.pdf"].appProperties, (Props{{"tdEnc", "1"}, {"tdMode", "600"}}));
    EXPECT_EQ(*byName["x"].appProperties, (Props{{"tdEnc", "1"}, {"tdLink", "1"}, {"tdMode", "644"}}));
    EXPECT_EQ(*byName[".tdenc"].appProperties, (Props{{"tdMode", "644"}}));
    EXPECT_EQ(byName["foreign"].appProperties->at("tdForeign"), "1");
    auto deeper = d.list(byName["sub"].id, std::nullopt).files;
    ASSERT_EQ(deeper.size(), 1u);
    EXPECT_FALSE(deeper[0].appProperties->count("tdTrash"));

    // The key file comes back from its aside copy.
    const std::string keyId = byName["Tarvel Drive Key"].id;
    fs::rename(folder / "Tarvel Drive Key", folder / SFTPIdentity::asideName(keyId));
    auto meta = d.findMeta(d.root());
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->id, keyId);
    EXPECT_TRUE(fs::exists(folder / "Tarvel Drive Key"));
    fs::remove(folder / "Tarvel Drive Key");
    fs::create_directory(folder / "Tarvel Drive Key");
    EXPECT_FALSE(d.findMeta(d.root()));

    DriveFile trash = d.get(SFTPIdentity::trashID(d.root()));
    EXPECT_EQ(trash.appProperties->at("tdTrash"), "1");
    EXPECT_EQ(d.startPageToken(), "sftp");
    EXPECT_TRUE(d.about().email);
}

TEST(SFTPDriveSpace, DiskFiguresUseTheFragmentSizeAndStayInRange) {
    struct Case {
        uint64_t bsize, frsize, blocks, avail;
        int64_t limit, usage;
    };
    const int64_t max = std::numeric_limits<int64_t>::max();
    for (const Case& c : {Case{4096, 0, 10 * 262'144, 4 * 262'144, 10'737'418'240, 6'442'450'944},
                          Case{1, 4096, 10 * 262'144, 4 * 262'144, 10'737'418'240, 6'442'450'944},
                          Case{4096, 0, 10, 20, 40'960, 0},
                          Case{4096, 0, UINT64_MAX / 2, 0, max, max}}) {
        SFTPSpace s;
        s.blockSize = c.bsize;
        s.fragmentSize = c.frsize;
        s.blocks = c.blocks;
        s.blocksAvailable = c.avail;
        EXPECT_EQ(SFTPDrive::diskFigures(s), std::make_pair(c.limit, c.usage));
    }
}

TEST(SFTPDrivePaths, NamesThatWouldLeaveTheirFolderAreRefused) {
    EXPECT_EQ(SFTPDrivePaths::join("/a", "b"), "/a/b");
    EXPECT_EQ(SFTPDrivePaths::join("/a/", "b"), "/a/b");
    for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", std::string("a\0b", 3)})
        EXPECT_THROW(SFTPDrivePaths::join("/a", bad), DriveError) << bad;
    EXPECT_EQ(SFTPDrivePaths::folderOf("/a/b/c"), "/a/b");
    EXPECT_EQ(SFTPDrivePaths::folderOf("/a"), "/");
    EXPECT_EQ(SFTPDrivePaths::folderOf("a"), "");
    EXPECT_EQ(SFTPDrivePaths::folderOf("/a/b/"), "/a");
}

}  // namespace
}  // namespace tarvel
