/*
 * Exercises SFTPDrive against two kinds of server. OpenSSH's sftp-server works on a local folder,
 * where a test changes files behind the drive's back and compares both the records and the disk;
 * scripted servers answer request by request, for delays and refusals a real one does not give on
 * demand. Concurrency tests hold the drive at a hook or withhold an answer until the wanted state
 * is reached. Ids tie the steps together: a listing, an upload or id() gives one, later calls take
 * it, and a store can carry it to the next drive.
 */
#include "LocalServerDrive.h"
#include "ServerFiles.h"
#include "CloudAccess/DriveError.h"
#include "Platform/HttpSession.h"
#include "Platform/Log.h"
#include "Platform/PosixError.h"
#include "SFTP/PipeTransport.h"
#include "SFTP/SFTPDrive.h"
#include "SFTP/SFTPDrivePaths.h"
#include "SFTP/SFTPDriveTasks.h"
#include "SFTP/SFTPError.h"
#include "SFTP/SFTPIdentity.h"
#include "SFTP/ScriptedServer.h"
#include "SFTP/SshdFixture.h"
#include "Store/MetadataStore.h"
#include "Platform/Cancelled.h"
#include "support/Eventually.h"
#include "support/Gate.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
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
using testing::ageBy;
using testing::namesOf;
using testing::slurp;
using testing::write;

// A function-local static: the fixture is built on the first call and then shared. The scripted
// tests use it too, but just to get a valid login that they point at a folder of their own.
SshdFixture& sshd() {
    static SshdFixture fixture;
    return fixture;
}

// nullopt stands for a call that did not throw. A std::exception is mapped by posixCode; anything
// else thrown passes through to the test.
std::optional<int> posixOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return posixCode(e);
    }
    return std::nullopt;
}

// An exception of any type but DriveError leaves this helper and fails the test, so nullopt means
// the call returned normally. The error is given back as a copy, which can be used after the
// handler has ended.
std::optional<DriveError> driveErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const DriveError& e) {
        return e;
    }
    return std::nullopt;
}

// A drive over OpenSSH's sftp-server, with an optional store and server arguments ("-R").
class SFTPDriveTest : public testing::LocalServerDrive {
protected:
    SFTPDriveTest() : LocalServerDrive(sshd()) {}

    // The store is opened by the first call that asks for one and kept for later ones, so a second
    // drive("", true) behaves like a restarted process that finds the old rows. A test that wants
    // an empty store has to reset it first.
    SFTPDrive& drive(const std::string& serverArguments = "", bool withStore = false) {
        if (withStore && !store) store = std::make_unique<MetadataStore>(home() / "db.sqlite");
        const std::string dir = folder.string();
        // The folder and the arguments are copied into the connector, so a connection made later
        // in the test still serves the folder this drive was made for.
        return driveOver(
            [dir, serverArguments](const SFTPLogin&) {
                return SFTPConnected{nullptr, testing::startLocalSftpServer(dir, serverArguments)};
            },
            withStore ? store.get() : nullptr);
    }

    // A store row with just an id, a parent, a name and a kind. What a test needs beyond that,
    // such as a version, it sets on the result.
    Item row(const std::string& id, const std::string& parent, const std::string& name, bool isFolder = false) {
        return Item(id, parent, name, std::nullopt, isFolder, 0, std::nullopt, std::nullopt, std::nullopt,
                    std::nullopt, false, false, std::nullopt, std::nullopt);
    }

    std::unique_ptr<MetadataStore> store;
};

// The root's id is a hash of the login's email() text and folder, joined by a newline, so it can
// be computed from the login alone, before any connection, and is the same on each start. A
// changed port has to show in email() for the id to change with it.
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
        // Reached only when nothing was thrown; without this line a drive that accepted the file
        // as its folder would pass.
        ADD_FAILURE() << "a file as the drive folder";
    } catch (const SFTPError& e) {
        EXPECT_EQ(e.kind(), SFTPError::Kind::notAFolder);
    }
}

// No connector is given, so the drive makes its own connection by logging in to sshd, where the
// other tests that build a drive hand it a ready client. The second argument, nullptr, runs it
// without a store.
TEST_F(SFTPDriveTest, RootThroughARealSshdLogin) {
    login = sshd().rootLogin();
    login.folder = folder.string();
    const std::string text = login.encoded();
    SFTPDrive d([text](bool) { return text; }, nullptr);
    EXPECT_EQ(d.findOrCreateRoot().id, SFTPDrive::rootID(login));
    write(folder / "a.txt", "hello");
    auto listed = d.list(d.root(), std::nullopt).files;
    ASSERT_EQ(listed.size(), 1u);
    // A range names its first and last byte, both included: bytes 1 to 3 of "hello" are "ell".
    EXPECT_EQ(d.readRange(listed[0].id, {1, 3}), "ell");
    d.close();
}

TEST_F(SFTPDriveTest, ListingHidesTheDrivesOwnFiles) {
    // The flag says whether the name must be listed. A staging name has exactly 8 lower-case hex
    // digits before its suffix: with 7, 9 or upper-case digits it is somebody's own file and stays
    // visible. The aside and case names here carry 20 digits. The name with byte FF is left out
    // for another reason: it is not UTF-8.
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
        {"own \xEF\xBF\xBD.txt", true},  // U+FFFD spelt as UTF-8: a name like any other
    };
    std::vector<std::string> expected;
    for (const auto& [name, listed] : cases) {
        write(folder / name, "x");
        if (listed) expected.push_back(name);
    }
    std::sort(expected.begin(), expected.end());
    SFTPDrive& d = drive();
    EXPECT_EQ(namesOf(d.list(d.root(), std::nullopt).files), expected);
    // Being left out of a listing must not cost a file its existence: an aside copy can be the
    // last one there is.
    EXPECT_TRUE(fs::exists(folder / ".0123456789abcdef0123.tarveldrive-aside"));
}

// A name that is not UTF-8 is never shown under a repaired name (every later
// request would name another file): it is left out, said so once in the log, and a
// folder holding it is still removed whole, by the server's own bytes.
TEST_F(SFTPDriveTest, NamesThatAreNotUtf8AreLeftOutAndRemovedByTheirOwnBytes) {
    // Static so that the sink, which captures nothing, can reach it, and cleared so that a
    // repeated run in the same process starts from nothing.
    static std::vector<std::string> lines;
    lines.clear();
    Logger::setSinkForTesting([](LogLevel, const std::string&, const std::string& category, const std::string& text) {
        if (category == "sftp") lines.push_back(text);
    });
    fs::create_directory(folder / "F");
    const std::string bad = std::string("caf\xE9") + ".txt";     // Latin-1
    const std::string lookalike = "caf\xEF\xBF\xBD.txt";         // what repairing it would give
    write(folder / "F" / bad, "server's own");
    write(folder / lookalike, "another file");
    SFTPDrive& d = drive();
    const std::string f = d.id(d.root(), "F");
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(d.list(f, std::nullopt).files.empty());
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("not utf-8") != std::string::npos; }),
              1);
    // F can only be removed once it is empty, so the walk has to delete the file the listing left
    // out, and the server finds that one only by its raw byte E9. A request with the repaired name
    // would miss it.
    d.remove(f);
    EXPECT_FALSE(fs::exists(folder / "F"));
    EXPECT_EQ(slurp(folder / lookalike), "another file");
    // The sink is set for the whole Logger, so it is taken out before other tests log.
    Logger::setSinkForTesting(nullptr);
}

// The limit is seven days, and the ages of 8 and 6 days lie on either side of it. While the
// server's clock is unknown nothing is removed, since a wrong clock could make a running upload
// look old. A folder with a staging name is hidden but stays, whatever its age.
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

    // A skew of zero is a known skew, which is different from none having been set: from here on
    // the listing may judge ages.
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

// A marker carries a name made from the item's id, so the drive needs the stored row to learn
// which name it stood for. It is renamed back when that name is free, as with Report. Kept is
// taken by another file, so its marker stays where it is, unlisted, and nothing is overwritten.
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

// The store has the last letter as one code point and the server as a letter plus an accent. The
// two are the same name once normalized, so the listing must give the known id instead of showing
// a new item.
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
    // The path keeps the spelling the server uses: a file system that compares names byte by byte
    // would not find the composed one.
    EXPECT_EQ(d.path("sftp:cafe"), (folder / decomposed).string());
}

// A new item's id is the hash of its parent's id and its name, here root + "/x". After a delete
// that id is spent, and the next x gets the hash of root + "/x#1", so whoever still holds the old
// id cannot take the new file for the deleted one.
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
    // This drive did not see the delete, so hashing the plain name would give the natural id
    // again; the row is what leads it to the numbered one.
    SFTPDrive& again = drive("", true);
    EXPECT_EQ(again.list(root, std::nullopt).files.at(0).id, numbered);
}

// A listing asks the store once whether new names' ids are taken, and the answer still
// numbers each name whose id the store holds for another item, however far.
TEST_F(SFTPDriveTest, AListingNumbersNewNamesWhoseIdsTheStoreHoldsForOtherItems) {
    SFTPDrive& d = drive("", true);
    const std::string root = d.root();
    // Rebuilds the id the drive derives for a name under the root; "#n" is the number added after
    // a clash.
    const auto idOf = [&](const std::string& key) { return "sftp:" + SFTPIdentity::hashKey(root + "/" + key); };
    fs::create_directory(folder / "elsewhere");
    // Items that once had these names and were moved away (their rows keep their ids).
    store->upsertRemote({row(idOf("a"), root, "moved a"), row(idOf("b"), root, "moved b"),
                         row(idOf("b#1"), root, "moved b again"), row(idOf("d"), idOf("elsewhere"), "d")});
    for (const char* name : {"a", "b", "c", "d"}) write(folder / name, name);
    std::map<std::string, std::string> ids;
    for (const auto& f : d.list(root, std::nullopt).files) ids[f.name] = f.id;
    // The id of "a" is held, so it gets #1. Those of "b" and "b#1" are both held, so it goes on to
    // #2. "c" is free and keeps its plain hash. The id of "d" is held by a row in another folder,
    // which counts as taken although that row has the same name.
    const std::map<std::string, std::string> expected = {{"a", idOf("a#1")},
                                                         {"b", idOf("b#2")},
                                                         {"c", idOf("c")},
                                                         {"d", idOf("d#1")},
                                                         {"elsewhere", idOf("elsewhere")}};
    EXPECT_EQ(ids, expected);
}

// Names from store rows turn into paths, so they are checked like typed ones: ".." would name the
// folder above, "." the folder itself, "a/b" a place further down, and a NUL could end the name
// early. The files inside and outside the drive must all be there afterwards.
TEST_F(SFTPDriveTest, StoredNamesThatWouldLeaveTheFolderNeverBecomePaths) {
    const std::string root = drive("", true).root();
    fs::create_directory(folder / "sub");
    write(home() / "outside", "keep me");
    // The length 3 is given because a plain literal would end at the NUL.
    for (const std::string& name : std::vector<std::string>{"..", ".", "a/b", std::string("a\0b", 3)}) {
        store->upsertRemote({row("sftp:evil", root, name)});
        // A new drive for each name, so that nothing remembered about the id from the round before
        // can answer.
        SFTPDrive& fresh = drive("", true);
        auto error = driveErrorOf([&] { fresh.path("sftp:evil"); });
        ASSERT_TRUE(error) << name;
        EXPECT_EQ(error->reason(), "sftpBadName") << name;
        EXPECT_THROW(fresh.remove("sftp:evil"), DriveError) << name;
    }
    EXPECT_TRUE(fs::exists(home() / "outside"));
    EXPECT_TRUE(fs::exists(folder / "sub"));
    SFTPDrive& last = *made;
    // New names go through the same check as stored ones and fail with the same reason.
    EXPECT_EQ(driveErrorOf([&] { last.createFolder("..", std::nullopt, std::nullopt); })->reason(), "sftpBadName");
}

// Where a link leads decides how it is listed. One that stays in the drive, or leads nowhere, is
// shown as a link with its target in tdTarget. One that leads out to a file is shown as that file,
// without a tdTarget, and one that leads out to a folder is not listed.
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
    // A link's size is the length of its target text: "sub/file" has 8 characters, while the file
    // it leads to has 5 bytes.
    EXPECT_EQ(byName["inside"].size, 8);
    // This 8 is the content "abcdefgh", since the link was resolved to its file.
    EXPECT_EQ(byName["to-file"].size, 8);
    EXPECT_FALSE(byName["to-file"].appProperties->count("tdTarget"));
    EXPECT_EQ(byName["dangling"].appProperties->at("tdTarget"), "/nowhere/at/all");
    // "real" marks a link on the server itself; a link kept as a file has "1" here, as the end of
    // this test shows.
    EXPECT_EQ(d.get(byName["inside"].id).appProperties->at("tdLink"), "real");

    const std::string sub = byName["sub"].id;
    DriveFile made = d.createLink("made", d.root(), "", "sub/file", {});
    EXPECT_EQ(fs::read_symlink(folder / "made"), "sub/file");
    EXPECT_EQ(made.appProperties->at("tdTarget"), "sub/file");
    // A dangling link still occupies its name. A check that followed it would find nothing there
    // and take the name as free.
    EXPECT_EQ(posixOf([&] { d.createLink("dangling", d.root(), "", "sub/file", {}); }), EEXIST);
    // A link out of the drive becomes a link file holding the content given.
    DriveFile file = d.createLink("up", sub, "link-content", "../../x", {{"tdLink", "1"}});
    EXPECT_FALSE(fs::is_symlink(folder / "sub" / "up.tdlink"));
    EXPECT_EQ(slurp(folder / "sub" / "up.tdlink"), "link-content");
    EXPECT_EQ(file.name, "up");
    EXPECT_EQ(file.appProperties->at("tdLink"), "1");
}

TEST_F(SFTPDriveTest, ListingResolvesAtMost32LinksAtOnce) {
    for (int i = 0; i < 100; ++i) fs::create_symlink("target", folder / ("l" + std::to_string(i)));
    SFTPDrive& d = drive();
    std::mutex m;
    std::condition_variable cv;
    int started = 0;
    int most = 0;
    // inFlight counts the running resolutions with this one included. A limit below 32 would leave
    // the waiting ones stuck here, and a higher one could lift `most` above 32, so the test pins
    // the number from both sides.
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

// A trash folder that is not there normally lists as empty. If the store knows items in it and the
// whole drive folder is empty too, the storage is more likely not mounted, and the 503 keeps those
// items from being taken as deleted. One other file in the drive folder is enough to rule that
// out.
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
        // Each round needs a store without the rows of the last one: it is closed, its file is
        // deleted, and drive("", true) below opens a new one.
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
    // An id known to nobody is notFound, which is kept apart from the 503 above: one means the
    // item does not exist, the other that it cannot be seen now.
    auto error = driveErrorOf([&] { d.list("sftp:nowhere", std::nullopt); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), DriveError::Kind::notFound);
}

// Without a parent the folder goes into the root. A folder already there is taken as the result of
// an earlier attempt whose answer was lost, so the repeat gives the same id instead of making a
// numbered second one.
TEST_F(SFTPDriveTest, FoldersAreMadeAndARetriedMakeIsAdopted) {
    SFTPDrive& d = drive();
    DriveFile a = d.createFolder("A", std::nullopt, std::nullopt);
    EXPECT_TRUE(fs::is_directory(folder / "A"));
    EXPECT_EQ(a.parents->at(0), d.root());
    DriveFile again = d.createFolder("A", std::nullopt, std::nullopt);
    EXPECT_EQ(again.id, a.id);

    // tdEnc "1" adds the suffix .tdenc on the server only, and the record keeps the plain name.
    // "0" adds nothing, so the value counts and not just the key being there.
    DriveFile enc = d.createFolder("E", a.id, std::map<std::string, std::string>{{"tdEnc", "1"}});
    EXPECT_TRUE(fs::is_directory(folder / "A" / "E.tdenc"));
    EXPECT_EQ(enc.name, "E");
    EXPECT_EQ(enc.appProperties->at("tdEnc"), "1");
    d.createFolder("N", a.id, std::map<std::string, std::string>{{"tdEnc", "0"}});
    EXPECT_TRUE(fs::is_directory(folder / "A" / "N"));

    // A file or a link to a folder at the place is not the folder asked for.
    write(folder / "F", "x");
    fs::create_symlink("A", folder / "L");
    // L is the harder case: a check that follows links would see the folder A and adopt it.
    for (const char* name : {"F", "L"}) {
        auto error = driveErrorOf([&] { d.createFolder(name, std::nullopt, std::nullopt); });
        ASSERT_TRUE(error) << name;
        EXPECT_EQ(error->reason(), "sftp") << name;
    }
}

TEST_F(SFTPDriveTest, AReadOnlyServerRefusesWritesWithReadableErrors) {
    // -R makes sftp-server refuse whatever would change something, while listing and reading go on
    // working.
    SFTPDrive& d = drive("-R");
    auto folderError = driveErrorOf([&] { d.createFolder("A", std::nullopt, std::nullopt); });
    ASSERT_TRUE(folderError);
    EXPECT_EQ(folderError->status(), 403);
    auto linkError = driveErrorOf([&] { d.createLink("l", d.root(), "", "x", {}); });
    ASSERT_TRUE(linkError);
    EXPECT_EQ(linkError->reason(), "sftpReadOnly");
    EXPECT_TRUE(SFTPDrive::readable(std::make_exception_ptr(*linkError)));

    // -P turns off a single kind of request by its name. The drive reports a refused symlink in
    // the same way whether the server takes other writes or not.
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
    // The link leads out of the drive to a folder with content, so a walk that went through it
    // would delete "keep".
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
    // The handler copies both shared pointers, so the log and its lock live as long as the server
    // that writes to them from another thread.
    auto log = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    SFTPAttributes dir;
    // The type of a file sits above its permission bits: 040000 marks a folder and 0120000, below,
    // a link.
    dir.permissions = 040755;
    SFTPAttributes link;
    link.permissions = 0120777;
    auto server = std::make_shared<ScriptedServer>([=](ScriptedServer& s, const ScriptedServer::Request& r) {
        Reader in(r.body);
        // Only these requests begin with a path. READDIR and CLOSE carry a handle, so they are
        // logged with an empty path, as the expected list shows.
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
                // The listing calls "link" a folder while LSTAT above calls it a link, and the
                // drive has to go by LSTAT. The entry "." has to be skipped, or the walk would
                // enter T again.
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
    // id() gives the id of a name in a folder without asking the server: the log checked below
    // begins with the LSTAT that remove() sends.
    const std::string t = d.id(d.root(), "T");
    d.remove(t);
    // T is looked at before it is opened, and its child before it is touched. The child gets a
    // REMOVE with no OPENDIR before it, and RMDIR comes last because it needs an empty folder.
    // READDIR appears twice, once for the names and once for the end.
    std::vector<std::string> expected = {std::to_string(LSTAT) + " /d/T",      std::to_string(OPENDIR) + " /d/T",
                                         std::to_string(READDIR) + " ",         std::to_string(READDIR) + " ",
                                         std::to_string(CLOSE) + " ",           std::to_string(LSTAT) + " /d/T/link",
                                         std::to_string(REMOVE) + " /d/T/link", std::to_string(RMDIR) + " /d/T"};
    std::lock_guard lock(*mutex);
    EXPECT_EQ(*log, expected);
}

// Each folder this server shows holds a folder "x", so the walk could go down without end. The
// drive has to give up by itself, with a 400, instead of using up its stack or memory.
TEST(SFTPDriveScripted, TreeRemovalEndsOnFoldersWithoutEnd) {
    using namespace SFTPWire;
    SFTPAttributes dir;
    dir.permissions = 040755;
    auto server = std::make_shared<ScriptedServer>([dir](ScriptedServer& s, const ScriptedServer::Request& r) {
        static thread_local bool listed = false;
        // OPENDIR clears the flag, so each folder gives its "x" once and then ends; without that
        // the deeper folders would look empty and the walk would finish.
        if (r.type == LSTAT) s.attrs(r.id, dir);
        else if (r.type == OPENDIR) listed = false, s.handle(r.id, "h");
        else if (r.type == READDIR && !listed) listed = true, s.names(r.id, {SFTPName{"x", "", dir}});
        else if (r.type == READDIR) s.status(r.id, 1, "eof");
        else s.status(r.id, 0);
    });
    SFTPLogin login = sshd().rootLogin();
    login.folder = "/d";
    const std::string text = login.encoded();
    SFTPDrive d([text](bool) { return text; }, nullptr, 30s, 60s, Clock::system(),
                [server](const SFTPLogin&) { return SFTPConnected{nullptr, server->connect()}; });
    auto error = driveErrorOf([&] { d.remove(d.id(d.root(), "T")); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->status(), 400);
}

// A file that grows while a range is read: the piece that met the old end comes back
// short, a later one finds the new bytes. The result is the bytes up to the short
// piece, never the later bytes moved up into the gap.
TEST(SFTPDriveScripted, ARangedReadEndsAtTheFirstShortPiece) {
    using namespace SFTPWire;
    // The range is cut at 261,120 and 522,240. The first piece gets 100,000 bytes and then the end
    // of the file; the other two come back whole, with 261,120 and 77,760 bytes. Joining all three
    // would put bytes from offset 261,120 at position 100,000, so the result has to stop at the
    // first 100,000.
    const std::string file = std::string(300'000, 'a') + std::string(300'000, 'b');
    SFTPAttributes dir;
    dir.permissions = 040755;
    auto server = std::make_shared<ScriptedServer>([=](ScriptedServer& s, const ScriptedServer::Request& r) {
        Reader in(r.body);
        if (r.type == LSTAT || r.type == STAT) return s.attrs(r.id, dir);
        if (r.type == OPEN) return s.handle(r.id, "h");
        if (r.type != READ) return s.status(r.id, OK);
        // Steps over the handle, which comes before the offset and the length in a READ.
        in.string();
        const uint64_t offset = in.u64();
        const uint32_t asked = in.u32();
        // The first piece meets the end the file had when the read began.
        const uint64_t end = offset < 261'120 ? 100'000 : file.size();
        if (offset >= end) return s.status(r.id, EOF_);
        s.data(r.id, file.substr(offset, std::min<uint64_t>(asked, end - offset)));
    });
    SFTPLogin login = sshd().rootLogin();
    login.folder = "/d";
    const std::string text = login.encoded();
    SFTPDrive d([text](bool) { return text; }, nullptr, 30s, 60s, Clock::system(),
                [server](const SFTPLogin&) { return SFTPConnected{nullptr, server->connect()}; });
    EXPECT_EQ(d.readRange(d.id(d.root(), "f"), {0, 599'999}), file.substr(0, 100'000));
}

// A server may report any 64-bit size: a record never carries more than the largest
// file the drive can hold, so no read does arithmetic past 2^63.
TEST(SFTPDriveScripted, ListedSizesAreHeldToTheLargestFile) {
    using namespace SFTPWire;
    SFTPAttributes dir;
    dir.permissions = 040755;
    auto entry = [](const char* name, uint64_t size) {
        SFTPAttributes a;
        a.permissions = 0100644;
        a.size = size;
        return SFTPName{name, "", a};
    };
    auto listed = std::make_shared<std::atomic<bool>>(false);
    auto server = std::make_shared<ScriptedServer>([=](ScriptedServer& s, const ScriptedServer::Request& r) {
        if (r.type == LSTAT || r.type == STAT) return s.attrs(r.id, dir);
        if (r.type == OPENDIR) return listed->store(false), s.handle(r.id, "h");
        // exchange(true) lets the first READDIR after an OPENDIR give the names and sends later
        // ones to the end-of-file answer below.
        if (r.type == READDIR && !listed->exchange(true))
            return s.names(r.id, {entry("max", UINT64_MAX), entry("signed", uint64_t(INT64_MAX)),
                                  entry("largest", uint64_t(DriveFile::largestSize)), entry("small", 5)});
        if (r.type == READDIR) return s.status(r.id, EOF_);
        s.status(r.id, OK);
    });
    SFTPLogin login = sshd().rootLogin();
    login.folder = "/d";
    const std::string text = login.encoded();
    SFTPDrive d([text](bool) { return text; }, nullptr, 30s, 60s, Clock::system(),
                [server](const SFTPLogin&) { return SFTPConnected{nullptr, server->connect()}; });
    std::map<std::string, std::optional<int64_t>> sizes;
    for (const DriveFile& f : d.list(d.root(), std::nullopt).files) sizes[f.name] = f.size;
    // UINT64_MAX would turn into -1 as a signed number, and INT64_MAX overflows as soon as 1 is
    // added. Both are held to largestSize; a size exactly at that limit and a small one pass
    // unchanged.
    EXPECT_EQ(sizes, (std::map<std::string, std::optional<int64_t>>{{"max", DriveFile::largestSize},
                                                                     {"signed", DriveFile::largestSize},
                                                                     {"largest", DriveFile::largestSize},
                                                                     {"small", 5}}));
}

// A server that holds every READ and WRITE until the test answers it: a server that
// acknowledges slowly. Every path is a folder to STAT; a handle is the path opened.
// Every path a scripted server is asked about is a folder.
void answerFolder(ScriptedServer& s, uint32_t id) {
    SFTPAttributes dir;
    dir.permissions = 040755;
    s.attrs(id, dir);
}

// A request goes through three stages: the handler files it without answering, the test polls
// heldReads or heldWrites until the wanted number has come in, and answerReads or answerWrites
// takes the requests out and replies. The handler runs on another thread than the test, so the
// lists are touched only under mutex_.
class SlowServer {
public:
    // The id is kept because a reply is matched to its request by it. `length` is filled in for a
    // READ and `bytes` for a WRITE.
    struct Held {
        uint32_t id;
        std::string handle;
        uint64_t offset;
        uint32_t length;
        std::string bytes;
    };

    SlowServer() {
        server = std::make_shared<ScriptedServer>([this](ScriptedServer& s, const ScriptedServer::Request& r) {
            using namespace SFTPWire;
            Reader in(r.body);
            std::lock_guard lock(mutex_);
            switch (r.type) {
            case STAT:
            case LSTAT:
                return answerFolder(s, r.id);
            case OPEN:
                return s.handle(r.id, std::string(in.string()));
            case READ: {
                Held h{r.id, std::string(in.string()), 0, 0, {}};
                h.offset = in.u64();
                h.length = in.u32();
                reads_.push_back(h);
                // This count never goes down, while reads_ shrinks as answers go out, so it can
                // show afterwards that no further READ was sent.
                ++asked_[h.handle];
                return;
            }
            case WRITE: {
                Held h{r.id, std::string(in.string()), 0, 0, {}};
                h.offset = in.u64();
                h.bytes = std::string(in.string());
                writes_.push_back(h);
                // written_ is the lasting record of what reached the server; writes_ holds just
                // the requests still waiting for an answer.
                written_.push_back(h);
                return;
            }
            case CLOSE:
                ++closed_;
                return s.status(r.id, OK);
            default:
                return s.status(r.id, OK);
            }
        });
    }

    SFTPDrive& drive() {
        if (!drive_) {
            SFTPLogin login = sshd().rootLogin();
            login.folder = "/d";
            const std::string text = login.encoded();
            // The connector holds its own share of the server, so a connection made at any time in
            // the drive's life finds it there.
            drive_ = std::make_unique<SFTPDrive>(
                [text](bool) { return text; }, nullptr, 30s, 60s, Clock::system(),
                [server = server](const SFTPLogin&) { return SFTPConnected{nullptr, server->connect()}; });
        }
        return *drive_;
    }

    size_t heldReads(const std::string& handle) {
        std::lock_guard lock(mutex_);
        return static_cast<size_t>(std::count_if(reads_.begin(), reads_.end(), [&](const Held& h) { return h.handle == handle; }));
    }
    size_t asked(const std::string& handle) {
        std::lock_guard lock(mutex_);
        return asked_[handle];
    }
    size_t heldWrites() {
        std::lock_guard lock(mutex_);
        return writes_.size();
    }
    std::vector<Held> written() {
        std::lock_guard lock(mutex_);
        return written_;
    }
    int closed() {
        std::lock_guard lock(mutex_);
        return closed_;
    }
    // Answers the READs held for `handle` in full with `fill`; outside the lock, as the
    // handler takes it on the client's I/O thread.
    void answerReads(const std::string& handle, char fill) {
        std::vector<Held> due;
        {
            std::lock_guard lock(mutex_);
            // Moves the READs for `handle` to the end, in the order they came, and leaves those
            // for other files in front, still held. That lets a test answer one file while another
            // waits.
            auto it = std::stable_partition(reads_.begin(), reads_.end(), [&](const Held& h) { return h.handle != handle; });
            due.assign(it, reads_.end());
            reads_.erase(it, reads_.end());
        }
        for (const Held& h : due) server->data(h.id, std::string(h.length, fill));
    }
    void answerWrites() {
        std::vector<Held> due;
        {
            std::lock_guard lock(mutex_);
            // The swap empties writes_ in one step, so a WRITE that comes in while the replies go
            // out waits for the next call.
            due.swap(writes_);
        }
        for (const Held& h : due) server->status(h.id, SFTPWire::OK);
    }

    std::shared_ptr<ScriptedServer> server;

private:
    std::mutex mutex_;
    std::vector<Held> reads_, writes_, written_;
    std::map<std::string, size_t> asked_;
    int closed_ = 0;
    // Declared last and so destroyed first, while the lists and the mutex its remaining requests
    // may reach through the handler still exist.
    std::unique_ptr<SFTPDrive> drive_;
};

// Cancelled while its READs are unanswered, a ranged read returns at once; the
// answers that come later land in memory the read still owns (the address sanitizer
// sees any write into a freed result), and no further READ goes out.
TEST(SFTPDriveCancel, ACancelledReadNeverWritesIntoMemoryItGaveBack) {
    SlowServer slow;
    SFTPDrive& d = slow.drive();
    const std::string id = d.id(d.root(), "f");
    std::stop_source stop;
    std::atomic<bool> cancelled{false};
    std::thread reader([&] {
        try {
            // A million bytes make three pieces of 261,120 and one of 216,640, hence the four
            // READs awaited below.
            d.readRange(id, {0, 999'999}, stop.get_token());
        } catch (const Cancelled&) {
            cancelled = true;
        }
    });
    ASSERT_TRUE(testing::eventually([&] { return slow.heldReads("/d/f") == 4; }));  // one per piece
    stop.request_stop();
    // The join comes before any READ is answered, so it can end only if the cancelled read does
    // not wait for the server.
    reader.join();
    EXPECT_TRUE(cancelled);
    slow.answerReads("/d/f", 'a');
    // The handle is closed once the late answers are in, which marks the end of the abandoned
    // read. Counting the READs earlier could miss one still to come.
    ASSERT_TRUE(testing::eventually([&] { return slow.closed() == 1; }));
    EXPECT_EQ(slow.asked("/d/f"), 4u);
}

// A cancelled read's late answers never reach the buffer the next read was lent.
TEST(SFTPDriveCancel, ACancelledReadNeverWritesIntoTheNextReadsBuffer) {
    SlowServer slow;
    SFTPDrive& d = slow.drive();
    const std::string a = d.id(d.root(), "a");
    const std::string b = d.id(d.root(), "b");
    // Both reads ask for the same range, so a buffer kept from the first would fit the second.
    const ByteRange range{0, 999'999};
    std::stop_source stop;
    std::thread first([&] {
        EXPECT_THROW(d.streamRange(a, range, [](std::string_view) { ADD_FAILURE() << "a cancelled read answered"; },
                                   stop.get_token()),
                     Cancelled);
    });
    ASSERT_TRUE(testing::eventually([&] { return slow.heldReads("/d/a") == 4; }));
    // The first read gives up with its four READs still held; their answers are kept back until
    // the second read is under way.
    stop.request_stop();
    first.join();

    std::string got;
    std::atomic<bool> done{false};
    std::thread second([&] {
        d.streamRange(b, range, [&](std::string_view bytes) { got = bytes; });
        done = true;
    });
    ASSERT_TRUE(testing::eventually([&] { return slow.heldReads("/d/b") == 4; }));
    slow.answerReads("/d/b", 'b');
    slow.answerReads("/d/a", 'a');  // late, after the next read's first answers
    // The condition runs again and again, so READs for b that arrive later are answered as well,
    // until streamRange returns.
    ASSERT_TRUE(testing::eventually([&] {
        slow.answerReads("/d/b", 'b');
        return done.load();
    }));
    second.join();
    // A single 'a' in here would be a late answer of the first read written into the second one's
    // buffer.
    EXPECT_EQ(got, std::string(1'000'000, 'b'));
}

// Cancelled with a window of writes unacknowledged, an upload returns at once and its
// caller frees the chunk; the step that runs on queues nothing more, so no freed byte
// reaches the server's staging file.
TEST(SFTPDriveCancel, ACancelledUploadSendsNoByteAfterItsCallerLeft) {
    SlowServer slow;
    SFTPDrive& d = slow.drive();
    DriveMetadata m;
    m.name = "f";
    const int64_t size = 2'000'000;
    const std::string url = d.startResumableUpload(m, size, "", std::nullopt);
    // Starting the upload may have closed a handle already. Counting from here makes the close
    // awaited below the chunk's own.
    const int openedAndClosed = slow.closed();
    // On the heap and owned here, so that the test can free the bytes while the server still holds
    // the writes.
    auto data = std::make_unique<std::string>(static_cast<size_t>(size), 'u');
    std::stop_source stop;
    std::thread uploader([&] { EXPECT_THROW(d.uploadChunk(url, *data, 0, size, stop.get_token()), Cancelled); });
    ASSERT_TRUE(testing::eventually([&] { return slow.heldWrites() == 32; }));  // every write slot in use
    stop.request_stop();
    uploader.join();
    // Overwritten before it is freed: a write built from the chunk after this point would show 'X'
    // in the server's record, even where freed memory still held its old bytes.
    std::fill(data->begin(), data->end(), 'X');
    data.reset();

    slow.answerWrites();
    // The close shows that the step left running has ended; only then does a count of 32 prove
    // that nothing more was queued.
    ASSERT_TRUE(testing::eventually([&] { return slow.closed() == openedAndClosed + 1; }));
    const auto written = slow.written();
    EXPECT_EQ(written.size(), 32u);
    for (const auto& w : written) EXPECT_EQ(w.bytes, std::string(w.bytes.size(), 'u')) << w.offset;
}

// A start cancelled while the server is still making the staging file: the file is
// made all the same, so it is removed again before the cancel is reported; no
// session names it, and nothing else would ever remove it.
TEST(SFTPDriveCancel, AStartCancelledWhileTheStagingFileIsMadeLeavesNoFile) {
    std::mutex m;
    std::optional<uint32_t> heldOpen;
    std::string opened;
    std::vector<std::string> removed;
    auto server = std::make_shared<ScriptedServer>([&](ScriptedServer& s, const ScriptedServer::Request& r) {
        using namespace SFTPWire;
        Reader in(r.body);
        std::lock_guard lock(m);
        switch (r.type) {
        case STAT:
        case LSTAT:
            return answerFolder(s, r.id);
        case OPEN:
            opened = std::string(in.string());
            heldOpen = r.id;  // answered by the test, once the caller has cancelled
            return;
        case REMOVE:
            removed.emplace_back(in.string());
            return s.status(r.id, OK);
        default:
            return s.status(r.id, OK);
        }
    });
    SFTPLogin login = sshd().rootLogin();
    login.folder = "/d";
    const std::string text = login.encoded();
    SFTPDrive d([text](bool) { return text; }, nullptr, 30s, 60s, Clock::system(),
                [server](const SFTPLogin&) { return SFTPConnected{nullptr, server->connect()}; });
    DriveMetadata named;
    named.name = "f";
    std::stop_source stop;
    std::thread starter([&] { EXPECT_THROW(d.startResumableUpload(named, 1, "", std::nullopt, stop.get_token()), Cancelled); });
    ASSERT_TRUE(testing::eventually([&] {
        std::lock_guard lock(m);
        return heldOpen.has_value();
    }));
    // The order matters: the stop is requested first and the OPEN answered second, so the drive
    // learns that the file exists when it has already been told to give up.
    stop.request_stop();
    {
        std::lock_guard lock(m);
        server->handle(*heldOpen, "h");
    }
    starter.join();
    std::lock_guard lock(m);
    // The drive picks the staging name itself, so its form is checked: 8 digits and the upload
    // suffix, the same form by which listings hide such files.
    ASSERT_TRUE(SFTPIdentity::isStagingName(fs::path(opened).filename().string(), 8, SFTPIdentity::uploadSuffix)) << opened;
    // Exactly one REMOVE, and for the very path that was opened.
    EXPECT_EQ(removed, std::vector<std::string>{opened});
}

TEST(SFTPDrivePieces, ARangeIsCutIn261120BytePieces) {
    struct Case {
        int64_t count;
        std::vector<std::pair<int64_t, int64_t>> pieces;
    };
    // Each pair is an offset and a length. A count of 0 gives no piece, an exact multiple gives no
    // empty last one, and one byte more adds a piece of length 1.
    for (const Case& c : {Case{0, {}}, Case{1, {{0, 1}}}, Case{261'120, {{0, 261'120}}},
                          Case{261'121, {{0, 261'120}, {261'120, 1}}}}) {
        EXPECT_EQ(SFTPDrive::pieces(c.count), c.pieces) << c.count;
    }
    auto chunk = SFTPDrive::pieces(SFTPDrive::kDownloadChunk);
    // 32 pieces of 261,120 bytes are 8,355,840; with the last 32,768 that makes 8,388,608, or 8
    // MiB. The chunk thus needs 33 pieces, one more than may run at once.
    ASSERT_EQ(chunk.size(), 33u);
    EXPECT_EQ(chunk.back().second, 32'768);
}

TEST_F(SFTPDriveTest, RangedReadsRunAtMost32PiecesAndJoinThemInOrder) {
    // One byte more than 32 full pieces forces a 33rd, and the extra 5000 leave room for a range
    // that begins at 100.
    std::string content(32 * 261'120 + 1 + 5000, '\0');
    // The pattern repeats every 2048 bytes and a piece is 127.5 times as long, so two neighbouring
    // pieces joined in the wrong order would not compare equal.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) >> 3);
    write(folder / "big", content);
    SFTPDrive& d = drive();
    const std::string id = d.list(d.root(), std::nullopt).files.at(0).id;

    std::mutex m;
    std::condition_variable cv;
    int started = 0;
    std::optional<int> lastStartedWith;
    // The first 32 pieces wait for each other, so a lower limit would hang here. Index 32 is the
    // 33rd piece, which may start only after one of them has ended; the number it sees includes
    // itself and so must not pass 32.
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
    // The hook refers to locals of this test and has done its work, so it is taken out before the
    // plain reads.
    d.setOnPiece({});

    const int64_t size = static_cast<int64_t>(content.size());
    // A range that goes past the end is cut there, leaving 10 bytes. One that begins at the end
    // gives an empty string and no error.
    EXPECT_EQ(d.readRange(id, {size - 10, size + 1000}), content.substr(size - 10));
    EXPECT_EQ(d.readRange(id, {size, size + 10}), "");
    EXPECT_EQ(d.readRange(id, {0, 0}), content.substr(0, 1));
}

// Streamed ranges come from buffers kept between reads: each answer holds its own
// range's bytes only, never what an earlier, longer read left in the buffer.
TEST_F(SFTPDriveTest, StreamedRangesHoldOnlyTheirOwnBytes) {
    std::string content(3 * 261'120 + 77, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131) >> 2);
    write(folder / "f", content);
    SFTPDrive& d = drive();
    const std::string id = d.list(d.root(), std::nullopt).files.at(0).id;
    const int64_t size = static_cast<int64_t>(content.size());
    auto streamed = [&](ByteRange range) {
        std::string got;
        int calls = 0;
        // The callback is counted because it must come exactly once per range, an empty answer
        // included; a caller may rely on that one call as the end of the read.
        d.streamRange(id, range, [&](std::string_view bytes) {
            ++calls;
            got.append(bytes);
        });
        EXPECT_EQ(calls, 1);
        return got;
    };
    struct Case {
        ByteRange range;
        std::string expected;
    };
    // The whole file is read first, so the shorter ranges after it would show its bytes if a kept
    // buffer were handed out uncut. {5, 261'125} holds 261,121 bytes, one more than a piece, and
    // so tests a last piece of a single byte.
    for (const Case& c : {Case{{0, size - 1}, content}, Case{{size - 10, size + 5000}, content.substr(size - 10)},
                          Case{{size, size + 100}, ""}, Case{{5, 261'125}, content.substr(5, 261'121)},
                          Case{{0, 0}, content.substr(0, 1)}}) {
        EXPECT_EQ(streamed(c.range), c.expected) << c.range.first << "-" << c.range.last;
    }
    // A negative start is a mistake of the caller and throws, unlike a start past the end, which
    // gives an empty answer.
    EXPECT_THROW(d.streamRange(id, {-1, 5}, [](std::string_view) {}), std::invalid_argument);
}

TEST_F(SFTPDriveTest, ADownloadStartsOverWhenTheFileChangesAndGivesUpAfterThree) {
    // 1000 bytes more than a chunk make the download take two, so the hook can change the file
    // between them.
    std::string content(SFTPDrive::kDownloadChunk + 1000, 'a');
    write(folder / "f", content);
    const fs::path local = home() / "local";
    write(local, "old contents that must go");
    SFTPDrive& d = drive();
    const std::string id = d.list(d.root(), std::nullopt).files.at(0).id;

    int changes = 1;
    // The hook runs after a downloaded chunk. With `changes` at 1 only its first call appends a
    // byte, so the next attempt meets a file that holds still and must return the longer content
    // from its beginning, not a mix of both states.
    d.setAfterDownloadChunk([&] {
        if (changes-- > 0) {
            std::ofstream(folder / "f", std::ios::app) << "b";
            content += "b";
        }
    });
    d.download(id, local);
    EXPECT_EQ(slurp(local), content);

    // Now a change follows each chunk, so no attempt ends on the file it began with, and the
    // download has to stop trying.
    d.setAfterDownloadChunk([&] {
        std::ofstream(folder / "f", std::ios::app) << "c";
    });
    EXPECT_THROW(d.download(id, local), TransportError);

    write(folder / "empty", "");
    std::string emptyId;
    for (auto& f : d.list(d.root(), std::nullopt).files)
        if (f.name == "empty") emptyId = f.id;
    // Taken out first, or this download would change files as well.
    d.setAfterDownloadChunk({});
    // The local file has content from before, so an empty download must still cut it to zero
    // bytes.
    d.download(emptyId, local);
    EXPECT_EQ(fs::file_size(local), 0u);
}

TEST_F(SFTPDriveTest, RecordsCarryTheDrivesProperties) {
    fs::create_directories(folder / "Tarvel Drive Trash");
    fs::create_directories(folder / "sub" / "Tarvel Drive Trash");
    write(folder / "Tarvel Drive Key", "k");
    write(folder / "report.pdf.tdenc", "e");
    write(folder / "x.tdlink.tdenc", "l");
    // Cutting the suffix off this name would leave nothing, so it counts as an ordinary file that
    // is not encrypted.
    write(folder / ".tdenc", "n");
    write(folder / "foreign", "f");
    ::chown((folder / "foreign").c_str(), 12345, 12345);
    ::chmod((folder / "report.pdf.tdenc").c_str(), 0600);
    SFTPDrive& d = drive();
    std::map<std::string, DriveFile> byName;
    for (auto& f : d.list(d.root(), std::nullopt).files) byName[f.name] = f;
    using Props = std::map<std::string, std::string>;
    // tdMode is the permission part in octal. 755 and 644 are what a umask of 022 leaves of 777
    // and 666, so the expectations rest on that umask.
    EXPECT_EQ(*byName["Tarvel Drive Trash"].appProperties, (Props{{"tdMode", "755"}, {"tdTrash", "1"}}));
    EXPECT_FALSE(byName["Tarvel Drive Trash"].version);
    EXPECT_EQ(*byName["Tarvel Drive Key"].appProperties, (Props{{"tdMeta", "1"}, {"tdMode", "644"}}));
    EXPECT_EQ(*byName["report.pdf"].appProperties, (Props{{"tdEnc", "1"}, {"tdMode", "600"}}));
    // Both suffixes come off from the end, first .tdenc and then .tdlink, which leaves "x" as an
    // encrypted link file.
    EXPECT_EQ(*byName["x"].appProperties, (Props{{"tdEnc", "1"}, {"tdLink", "1"}, {"tdMode", "644"}}));
    EXPECT_EQ(*byName[".tdenc"].appProperties, (Props{{"tdMode", "644"}}));
    // Giving a file to another user takes effect only for root, which this expectation relies on.
    EXPECT_EQ(byName["foreign"].appProperties->at("tdForeign"), "1");
    auto deeper = d.list(byName["sub"].id, std::nullopt).files;
    ASSERT_EQ(deeper.size(), 1u);
    // The trash is known by its place as well as its name: a folder of that name below sub is an
    // ordinary one.
    EXPECT_FALSE(deeper[0].appProperties->count("tdTrash"));

    // The key file comes back from its aside copy.
    const std::string keyId = byName["Tarvel Drive Key"].id;
    // An aside name is what a file bears while its replacement is being placed. When the key is
    // not at its own name, findMeta looks there, renames it back and keeps its id, so a placing
    // cut short does not lose the key.
    fs::rename(folder / "Tarvel Drive Key", folder / SFTPIdentity::asideName(keyId));
    auto meta = d.findMeta(d.root());
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->id, keyId);
    EXPECT_TRUE(fs::exists(folder / "Tarvel Drive Key"));
    fs::remove(folder / "Tarvel Drive Key");
    fs::create_directory(folder / "Tarvel Drive Key");
    // A folder under the key's name is not taken for the key.
    EXPECT_FALSE(d.findMeta(d.root()));

    // The trash's id is derived from the root's, so a caller can name the trash without having
    // looked for it in a listing.
    DriveFile trash = d.get(SFTPIdentity::trashID(d.root()));
    EXPECT_EQ(trash.appProperties->at("tdTrash"), "1");
    EXPECT_EQ(d.startPageToken(), "sftp");
    EXPECT_TRUE(d.about().email);
}

std::vector<std::string> hiddenFiles(const fs::path& folder);

// The listing does more than give the ids: it lets the drive know the children and starts its
// watch of the folder. Some change tests call this for that effect alone and drop the result.
std::map<std::string, std::string> idsByName(SFTPDrive& d, const std::string& folder) {
    std::map<std::string, std::string> out;
    for (auto& f : d.list(folder, std::nullopt).files) out[f.name] = f.id;
    return out;
}

TEST_F(SFTPDriveTest, RenamesAndMovesKeepTheId) {
    fs::create_directories(folder / "A");
    fs::create_directories(folder / "B");
    write(folder / "A" / "report", "r");
    write(folder / "A" / "REPORT", "other");
    SFTPDrive& d = drive();
    auto top = idsByName(d, d.root());
    auto inA = idsByName(d, top["A"]);
    const std::string id = inA["report"];

    // After the id come the new name, the parents to add, the parents to remove and the
    // properties; nullopt or {} leaves that part as it is.
    EXPECT_EQ(d.update(id, std::string("notes"), {}, {}, std::nullopt).id, id);
    EXPECT_EQ(slurp(folder / "A" / "notes"), "r");
    DriveFile moved = d.update(id, std::nullopt, {top["B"]}, {top["A"]}, std::nullopt);
    EXPECT_EQ(moved.id, id);
    EXPECT_EQ(moved.parents->at(0), top["B"]);
    EXPECT_EQ(slurp(folder / "B" / "notes"), "r");

    // Case-only: through the marker; when the second step fails the item goes back.
    EXPECT_EQ(d.update(id, std::string("Notes"), {}, {}, std::nullopt).name, "Notes");
    EXPECT_EQ(slurp(folder / "B" / "Notes"), "r");
    // Done behind the drive's back so that "report" is taken in A again. The rename of REPORT can
    // then reach its marker but not its new name, and it has to be undone.
    fs::rename(folder / "B" / "Notes", folder / "A" / "report");
    EXPECT_THROW(d.update(inA["REPORT"], std::string("report"), {}, {}, std::nullopt), DriveError);
    EXPECT_EQ(slurp(folder / "A" / "REPORT"), "other");
    // No marker may be left: it would hide the file from listings.
    EXPECT_TRUE(hiddenFiles(folder / "A").empty());

    // Encrypting adds the suffix to the stored name only.
    DriveFile sealed = d.update(inA["REPORT"], std::nullopt, {}, {},
                                std::map<std::string, std::optional<std::string>>{{"tdEnc", "1"}});
    EXPECT_EQ(sealed.name, "REPORT");
    EXPECT_TRUE(fs::exists(folder / "A" / "REPORT.tdenc"));
}

// tdMode replaces the nine permission bits only. The set-uid bit, 04000, has no place in it and is
// carried over from the server, so 04755 with "640" becomes 04640.
TEST_F(SFTPDriveTest, ModeChangesKeepTheSpecialBits) {
    write(folder / "tool", "x");
    ::chmod((folder / "tool").c_str(), 04755);
    fs::create_symlink("tool", folder / "link");
    SFTPDrive& d = drive();
    auto ids = idsByName(d, d.root());
    using Props = std::map<std::string, std::optional<std::string>>;
    DriveFile changed = d.update(ids["tool"], std::nullopt, {}, {}, Props{{"tdMode", "640"}});
    struct stat st {};
    ASSERT_EQ(::stat((folder / "tool").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 04640u);
    EXPECT_EQ(changed.appProperties->at("tdMode"), "640");
    d.update(ids["tool"], std::nullopt, {}, {}, Props{{"tdMode", "9z"}});  // not octal: ignored
    ASSERT_EQ(::stat((folder / "tool").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 04640u);
    // Changing a mode follows links, so the request would alter "tool" in place of "link"; it is
    // refused with EPERM.
    EXPECT_EQ(posixOf([&] { d.update(ids["link"], std::nullopt, {}, {}, Props{{"tdMode", "600"}}); }), EPERM);
}

TEST_F(SFTPDriveTest, TrashMovesNumberTakenNames) {
    fs::create_directories(folder / "A");
    fs::create_directories(folder / "B");
    write(folder / "A" / "a.txt", "1");
    write(folder / "B" / "a.txt", "2");
    SFTPDrive& d = drive();
    auto top = idsByName(d, d.root());
    using Props = std::map<std::string, std::optional<std::string>>;
    // Setting tdDeletedAt is what turns an update into a move to the trash; no parent is given.
    const Props trashed{{"tdDeletedAt", "2025-03-01T09:30:00Z"}};
    DriveFile first = d.update(idsByName(d, top["A"])["a.txt"], std::nullopt, {}, {}, trashed);
    DriveFile second = d.update(idsByName(d, top["B"])["a.txt"], std::nullopt, {}, {}, trashed);
    EXPECT_EQ(first.name, "a.txt");
    // The number goes before the extension: "a.txt" is taken by the first file, so the second
    // becomes "a (1).txt" and still opens as text.
    EXPECT_EQ(second.name, "a (1).txt");
    EXPECT_EQ(second.appProperties->at("tdDeletedAt"), "2025-03-01T09:30:00Z");
    EXPECT_EQ(slurp(folder / "Tarvel Drive Trash" / "a (1).txt"), "2");
    // The trash is made when first needed, with mode 0700, so deleted files are open to their
    // owner only, even if their old folder was open to others.
    EXPECT_EQ(fs::status(folder / "Tarvel Drive Trash").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(second.parents->at(0), SFTPIdentity::trashID(d.root()));
}

TEST_F(SFTPDriveTest, NoTrashOnAReadOnlyServer) {
    write(folder / "f", "x");
    SFTPDrive& d = drive("-R");
    auto ids = idsByName(d, d.root());
    auto error = driveErrorOf([&] {
        d.update(ids["f"], std::nullopt, {}, {},
                 std::map<std::string, std::optional<std::string>>{{"tdDeletedAt", "2025-03-01T09:30:00Z"}});
    });
    ASSERT_TRUE(error);
    // Compared as a whole value: a caller can recognize this error by equality with noTrash() and
    // tell it from an ordinary refused write.
    EXPECT_EQ(*error, SFTPDrive::noTrash());
}

std::vector<std::string> removals(const ChangePage& page) {
    std::vector<std::string> out;
    for (const auto& c : page.changes)
        if (c.removed) out.push_back(c.fileId);
    return out;
}

// Names for updates, ids for removals above. The record `file` is read only behind the check that
// the change is not a removal.
std::vector<std::string> updates(const ChangePage& page) {
    std::vector<std::string> out;
    for (const auto& c : page.changes)
        if (!c.removed) out.push_back(c.file->name);
    return out;
}

TEST_F(SFTPDriveTest, AServerDeleteIsReportedAfterTheSecondMiss) {
    write(folder / "f", "1");
    SFTPDrive& d = drive();
    EXPECT_EQ(d.startPageToken(), "sftp");
    // This listing puts the root under watch with f in it, which is what the later polls compare
    // with.
    const std::string f = idsByName(d, d.root())["f"];
    // "sftp" is the start token. Its page has nothing to report yet, but the token it returns
    // names the state that later changes are measured from.
    ChangePage first = d.changes("sftp");
    EXPECT_TRUE(first.changes.empty());

    write(folder / "new", "n");
    // An answer whose token never comes back is given again.
    EXPECT_EQ(updates(d.changes(*first.newStartPageToken)), std::vector<std::string>{"new"});
    // Passing in a page's new token is what confirms that page. The first token used twice means
    // the answer may not have arrived, so the same change is given again.
    ChangePage again = d.changes(*first.newStartPageToken);
    EXPECT_EQ(updates(again), std::vector<std::string>{"new"});

    fs::remove(folder / "f");
    // One listing without f is only noted, since a file can be away for a moment while another
    // client replaces it. The second miss in a row reports the removal.
    ChangePage missed = d.changes(*again.newStartPageToken);
    EXPECT_TRUE(missed.changes.empty());
    ChangePage gone = d.changes(*missed.newStartPageToken);
    EXPECT_EQ(removals(gone), std::vector<std::string>{f});
    ChangePage after = d.changes(*gone.newStartPageToken);
    EXPECT_TRUE(after.changes.empty());
    // The token moves on even with nothing to report, because passing in the last one confirmed
    // the removal.
    EXPECT_NE(*after.newStartPageToken, *gone.newStartPageToken);
}

// A folder's first listing in a run seeds its watch from the store: a file the store
// holds at another version than the server's is reported by the next poll, one at the
// same version is not.
TEST_F(SFTPDriveTest, TheFirstListingReportsFilesTheStoreHoldsAtAnotherVersion) {
    write(folder / "f", "1");
    write(folder / "g", "2");
    SFTPDrive& before = drive("", true);
    std::map<std::string, DriveFile> listed;
    for (auto& f : before.list(before.root(), std::nullopt).files) listed[f.name] = f;
    ASSERT_TRUE(listed["f"].version && listed["g"].version);
    Item f = row(listed["f"].id, before.root(), "f");
    // The store's version is the higher one here and f is still reported: what counts is that the
    // two differ, not which is greater.
    f.version = *listed["f"].version + 1;
    Item g = row(listed["g"].id, before.root(), "g");
    g.version = listed["g"].version;
    store->upsertRemote({f, g});
    // A new drive over the same store has no watch yet, so its first listing has to take the old
    // state from the rows.
    SFTPDrive& d = drive("", true);
    d.list(d.root(), std::nullopt);
    EXPECT_EQ(updates(d.changes(d.startPageToken())), std::vector<std::string>{"f"});
}

TEST_F(SFTPDriveTest, AnEmptyDriveFolderThatHeldTheTrashIsNotBelieved) {
    fs::create_directories(folder / "Tarvel Drive Trash");
    write(folder / "f", "1");
    SFTPDrive& d = drive();
    idsByName(d, d.root());
    std::string token = *d.changes("sftp").newStartPageToken;
    fs::remove_all(folder / "Tarvel Drive Trash");
    fs::remove(folder / "f");
    // Three polls are one more than the two misses that normally report a delete, so counting
    // misses alone would have reported f by now. A root that held the trash and is suddenly bare
    // looks like storage that is not mounted.
    for (int i = 0; i < 3; ++i) {
        ChangePage page = d.changes(token);
        EXPECT_TRUE(page.changes.empty()) << i;
        token = *page.newStartPageToken;
    }
}

TEST_F(SFTPDriveTest, AFolderThatRefusesItsListingKeepsItsChildren) {
    fs::create_directories(folder / "sub");
    write(folder / "sub" / "f", "1");
    // The connector reads these arguments anew for each connection, so the test can change what
    // the next server allows. `last` keeps the newest client, so that the test can end its
    // session.
    auto arguments = std::make_shared<std::string>();
    auto last = std::make_shared<std::shared_ptr<SFTPClient>>();
    const std::string text = login.encoded();
    const std::string dir = folder.string();
    SFTPDrive d([text](bool) { return text; }, nullptr, 30s, 60s, Clock::system(), [=](const SFTPLogin&) {
        *last = testing::startLocalSftpServer(dir, *arguments);
        return SFTPConnected{nullptr, *last};
    });
    idsByName(d, idsByName(d, d.root())["sub"]);
    std::string token = *d.changes("sftp").newStartPageToken;
    fs::remove(folder / "sub" / "f");
    *arguments = "-P opendir";
    (*last)->closeSession();  // the next request reconnects to a server that refuses listings
    // The file really is gone, but a refused listing is not a listing without it. It must not
    // count as a miss, or a change of permissions would look like a mass delete.
    for (int i = 0; i < 3; ++i) {
        ChangePage page = d.changes(token);
        EXPECT_TRUE(page.changes.empty()) << i;
        token = *page.newStartPageToken;
    }
}

TEST_F(SFTPDriveTest, AtMost8FolderScansRunStartingWithTheLowestIds) {
    SFTPDrive& d = drive();
    std::vector<std::string> ids;
    for (int i = 0; i < 20; ++i) fs::create_directories(folder / ("d" + std::to_string(i)));
    // Listing a folder is what puts it among those a poll scans. The 20 folders and the root,
    // listed by idsByName, make 21 scans.
    for (auto& [name, id] : idsByName(d, d.root())) {
        d.list(id, std::nullopt);
        ids.push_back(id);
    }
    ids.push_back(d.root());
    std::sort(ids.begin(), ids.end());
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> started;
    int most = 0;
    // The first eight scans wait for each other, so a lower limit would hang and a higher one
    // could lift `most` above 8.
    d.setOnScan([&](const std::string& folderId, int inFlight) {
        std::unique_lock lock(m);
        started.push_back(folderId);
        most = std::max(most, inFlight);
        cv.notify_all();
        cv.wait(lock, [&] { return started.size() >= 8; });
    });
    d.changes("sftp");
    EXPECT_EQ(most, 8);
    ASSERT_EQ(started.size(), ids.size());
    std::vector<std::string> firstEight(started.begin(), started.begin() + 8);
    // The order in which the eight threads reach the hook is open, so they are compared as a
    // sorted group with the eight lowest ids.
    std::sort(firstEight.begin(), firstEight.end());
    EXPECT_EQ(firstEight, std::vector<std::string>(ids.begin(), ids.begin() + 8));
}

// Reads the disk directly, since the drive's own listing would leave these names out. Its staging,
// aside and case files begin with a dot, so an empty result means an operation has cleaned up
// after itself.
std::vector<std::string> hiddenFiles(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().starts_with(".")) out.push_back(e.path().filename().string());
    return out;
}

TEST_F(SFTPDriveTest, UploadsPlaceNewFilesAndReplaceWithoutLeavingCopies) {
    SFTPDrive& d = drive();
    const std::string root = d.root();
    DriveMetadata named;
    named.name = "empty";
    DriveFile empty = d.upload("", named, "", std::nullopt);
    EXPECT_EQ(empty.size, 0);
    EXPECT_TRUE(fs::exists(folder / "empty"));
    // A new file whose name is taken gets a number and never replaces. Replacing needs the id of
    // the file as the last argument.
    EXPECT_EQ(d.upload("again", named, "", std::nullopt).name, "empty (1)");

    named.name = "doc.txt";
    DriveFile doc = d.upload("first", named, "", std::nullopt);
    DriveMetadata edit;
    // baseVersion is the version the edit started from. The file is replaced only while the server
    // still has that version.
    edit.baseVersion = doc.version;
    DriveFile replaced = d.upload("second version", edit, "", doc.id);
    EXPECT_EQ(replaced.id, doc.id);
    EXPECT_EQ(slurp(folder / "doc.txt"), "second version");
    EXPECT_TRUE(hiddenFiles(folder).empty());

    // Another client changed it: the edit is refused and the file left alone.
    edit.baseVersion = doc.version;
    write(folder / "doc.txt", "changed elsewhere, longer");
    auto refused = driveErrorOf([&] { d.upload("mine", edit, "", doc.id); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind(), DriveError::Kind::changedSinceBase);
    EXPECT_EQ(slurp(folder / "doc.txt"), "changed elsewhere, longer");

    // Encrypting renames the stored file and keeps its id.
    DriveMetadata enc;
    enc.appProperties = std::map<std::string, std::optional<std::string>>{{"tdEnc", "1"}};
    // `enc` has no baseVersion, so there is nothing to compare and the replacement goes ahead over
    // the content changed elsewhere.
    DriveFile sealed = d.upload("sealed", enc, "", doc.id);
    EXPECT_EQ(sealed.id, doc.id);
    EXPECT_FALSE(fs::exists(folder / "doc.txt"));
    EXPECT_EQ(slurp(folder / "doc.txt.tdenc"), "sealed");
    // The id stays while the path behind it changes, so later calls with the id reach the renamed
    // file.
    EXPECT_EQ(d.path(doc.id), (folder / "doc.txt.tdenc").string());
    EXPECT_TRUE(hiddenFiles(folder).empty());
}

// The placed file keeps the modification time the upload was given (the time it was
// written), new or replacing, not the time the upload ended.
TEST_F(SFTPDriveTest, UploadsKeepTheModificationTimeTheyAreGiven) {
    SFTPDrive& d = drive();
    DriveMetadata named;
    named.name = "dated.txt";
    named.modifiedTime = "2021-03-04T05:06:07.890Z";
    DriveFile made = d.upload("first", named, "", std::nullopt);
    const auto seconds = [](const fs::path& p) {
        struct stat st{};
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        return st.st_mtim.tv_sec;
    };
    // This is 2021-03-04 05:06:07 UTC. The disk is compared in whole seconds, as version 3 of SFTP
    // carries no fractions, and the record is rounded down before it is compared.
    EXPECT_EQ(seconds(folder / "dated.txt"), 1614834367);
    ASSERT_TRUE(made.modifiedTime);
    EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(*made.modifiedTime).time_since_epoch().count(), 1614834367);

    DriveMetadata edit;
    edit.baseVersion = made.version;
    edit.modifiedTime = "2022-01-02T03:04:05.000Z";
    DriveFile replaced = d.upload("second version", edit, "", made.id);
    EXPECT_EQ(seconds(folder / "dated.txt"), 1641092645);
    EXPECT_EQ(slurp(folder / "dated.txt"), "second version");
    EXPECT_NE(replaced.version, made.version);
    EXPECT_TRUE(hiddenFiles(folder).empty());

    // No time given: the server's own time of the write.
    DriveMetadata undated;
    undated.name = "undated.txt";
    d.upload("x", undated, "", std::nullopt);
    // The second of the two dates above serves as the lower bound: it shows that no time from an
    // earlier upload was reused.
    EXPECT_GT(seconds(folder / "undated.txt"), 1641092645);
}

TEST_F(SFTPDriveTest, AnUploadCutShortBetweenPlacingStepsIsResumedByItsStatus) {
    SFTPDrive& d = drive();
    DriveMetadata named;
    named.name = "f";
    DriveFile f = d.upload("old", named, "", std::nullopt);

    // Set aside, then the process ended: the status puts the old file back.
    const std::string url = d.startResumableUpload({}, 3, "", f.id);
    // Two of three bytes leave the upload open, and the answer names the next byte wanted.
    EXPECT_EQ(d.uploadChunk(url, "ne", 0, 3).nextOffset, 2);
    // Does by hand what the placing does first, which gives the state a process leaves when it
    // ends right after that step.
    fs::rename(folder / "f", folder / SFTPIdentity::asideName(f.id));
    UploadStatus status = d.queryUploadStatus(url, 3);
    EXPECT_FALSE(status.isComplete());
    // Not 2, although two bytes were written: a status goes back to the start of a 32 MiB block,
    // and these bytes lie in the first one.
    EXPECT_EQ(status.nextOffset, 0);
    EXPECT_EQ(slurp(folder / "f"), "old");
    UploadStatus done = d.uploadChunk(url, "new", 0, 3);
    ASSERT_TRUE(done.isComplete());
    EXPECT_EQ(slurp(folder / "f"), "new");

    // A renaming replacement whose staging file was moved into place before the end:
    // the status finds it placed, under the same id, and clears the aside copy.
    DriveMetadata enc;
    enc.appProperties = std::map<std::string, std::optional<std::string>>{{"tdEnc", "1"}};
    const std::string sealing = d.startResumableUpload(enc, 4, "", f.id);
    EXPECT_EQ(d.uploadChunk(sealing, "se", 0, 4).nextOffset, 2);
    // The total is given as 5 although the upload has 4 bytes, so this chunk does not count as the
    // last. The staging file is then complete but not yet placed, as the next steps need it.
    EXPECT_EQ(d.uploadChunk(sealing, "al", 2, 5).nextOffset, 4);
    std::string staging;
    for (const auto& name : hiddenFiles(folder))
        if (name.ends_with(".tarveldrive-upload")) staging = name;
    ASSERT_FALSE(staging.empty());
    fs::rename(folder / "f", folder / SFTPIdentity::asideName(f.id));
    fs::rename(folder / staging, folder / "f.tdenc");
    UploadStatus placed = d.queryUploadStatus(sealing, 4);
    ASSERT_TRUE(placed.isComplete());
    // The name f.tdenc did not exist before, so finding it there with the staging file gone is
    // proof that the placing ran.
    EXPECT_EQ(placed.file->id, f.id);
    EXPECT_TRUE(hiddenFiles(folder).empty());

    // A plain replacement that lost its staging file cannot be confirmed.
    const std::string lost = d.startResumableUpload({}, 3, "", f.id);
    for (const auto& name : hiddenFiles(folder)) fs::remove(folder / name);
    auto expired = driveErrorOf([&] { d.queryUploadStatus(lost, 3); });
    ASSERT_TRUE(expired);
    EXPECT_EQ(expired->kind(), DriveError::Kind::uploadSessionExpired);

    // Discarding removes the staging file at once, without waiting for the week after which a
    // listing would clear it.
    d.discard(d.startResumableUpload(named, 1, "", std::nullopt));
    EXPECT_TRUE(hiddenFiles(folder).empty());
}

// A move of a file while its replacement is being placed: whichever comes second
// waits for the first, so the move never finds the file away from its name (the old
// file set aside) and the replacement never misses a file just moved (which read as
// lost and came back as a numbered copy). Both end with the new content under the
// new name and nothing left behind.
TEST_F(SFTPDriveTest, AMoveAndAReplacementOfTheSameFileNeverInterleave) {
    struct Case {
        const char* what;
        const char* pausedAt;  // the first one's step that holds it
        bool replacementFirst;
    } cases[] = {
        {"moved while the old file is set aside", "set aside", true},
        {"replaced while the move is renaming", "moved", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const fs::directory_entry& e : fs::directory_iterator(folder)) fs::remove_all(e.path());
        SFTPDrive& d = drive();
        DriveMetadata named;
        named.name = "f";
        const DriveFile f = d.upload("old", named, "", std::nullopt);
        const std::string url = d.startResumableUpload({}, 3, "", f.id);

        testing::Gate reached, resume;
        // Only the step named by the case stops here. `reached` tells the test that the first
        // thread is there, and `resume` lets it go on.
        d.setInPlace([&](std::string_view step) {
            if (step != c.pausedAt) return;
            reached.open();
            resume.wait();
        });
        // The second one opens the way once it waits, or once it has ended without
        // waiting (the fault).
        d.setOnPlaceWait([&] { resume.open(); });
        // Failures are kept as text and checked after the joins, because an exception that left a
        // thread would end the whole test program.
        std::optional<std::string> replaceFailed, moveFailed;
        std::function<void()> replace = [&] {
            try {
                if (!d.uploadChunk(url, "new", 0, 3).isComplete()) replaceFailed = "not complete";
            } catch (const std::exception& e) {
                replaceFailed = e.what();
            }
        };
        std::function<void()> move = [&] {
            try {
                d.update(f.id, "g", {}, {}, std::nullopt);
            } catch (const std::exception& e) {
                moveFailed = e.what();
            }
        };
        std::thread first(c.replacementFirst ? replace : move);
        // The second thread starts only after the first has stopped at its step, so the overlap is
        // certain and does not depend on timing.
        ASSERT_TRUE(reached.wait());
        std::thread second([&] {
            (c.replacementFirst ? move : replace)();
            resume.open();
        });
        first.join();
        second.join();
        d.setInPlace({});
        d.setOnPlaceWait({});

        EXPECT_EQ(replaceFailed, std::nullopt);
        EXPECT_EQ(moveFailed, std::nullopt);
        std::vector<std::string> shown;
        for (const fs::directory_entry& e : fs::directory_iterator(folder))
            if (!e.path().filename().string().starts_with(".")) shown.push_back(e.path().filename().string());
        // One visible file: "f" is not left over, and no numbered copy was made.
        EXPECT_EQ(shown, (std::vector<std::string>{"g"}));
        EXPECT_EQ(slurp(folder / "g"), "new");
        EXPECT_TRUE(hiddenFiles(folder).empty());
        // The drive's own idea of the path must agree with the disk, or the next call with this id
        // would go to the old name.
        EXPECT_EQ(d.path(f.id), (folder / "g").string());
        // Closed and dropped so that the next case begins with a drive that knows nothing of this
        // one's files.
        made->close();
        made.reset();
    }
}

// An older upload of a file discarded while a newer one is being placed: the discard
// puts a set-aside copy back only where the file is missing, so it waits for the
// placing instead of putting the old file back in the middle of it.
TEST_F(SFTPDriveTest, ADiscardWaitsForTheReplacementBeingPlaced) {
    SFTPDrive& d = drive();
    DriveMetadata named;
    named.name = "f";
    const DriveFile f = d.upload("old", named, "", std::nullopt);
    // Two uploads of one file are open side by side. This one stays unfinished, so its discard has
    // something to clean up.
    const std::string older = d.startResumableUpload({}, 5, "", f.id);
    EXPECT_EQ(d.uploadChunk(older, "ol", 0, 5).nextOffset, 2);
    const std::string newer = d.startResumableUpload({}, 3, "", f.id);

    testing::Gate reached, resume;
    d.setInPlace([&](std::string_view step) {
        if (step != "set aside") return;
        reached.open();
        resume.wait();
    });
    d.setOnPlaceWait([&] { resume.open(); });
    std::optional<std::string> failed;
    std::thread placing([&] {
        try {
            if (!d.uploadChunk(newer, "new", 0, 3).isComplete()) failed = "not complete";
        } catch (const std::exception& e) {
            failed = e.what();
        }
    });
    ASSERT_TRUE(reached.wait());
    std::thread discarding([&] {
        d.discard(older);
        // Keeps the placing thread from waiting for good if the discard ends without having
        // waited.
        resume.open();
    });
    placing.join();
    discarding.join();
    d.setInPlace({});
    d.setOnPlaceWait({});

    EXPECT_EQ(failed, std::nullopt);
    EXPECT_EQ(slurp(folder / "f"), "new");
    EXPECT_TRUE(hiddenFiles(folder).empty());
}

// A status check that finds a renaming replacement already in place records the
// file under its new name; a move meanwhile waits for it, so the file ends where the
// move put it and is known there.
TEST_F(SFTPDriveTest, AMoveWaitsForAStatusCheckRecordingAPlacedFile) {
    SFTPDrive& d = drive();
    DriveMetadata named;
    named.name = "f";
    const DriveFile f = d.upload("old", named, "", std::nullopt);
    DriveMetadata enc;
    enc.appProperties = std::map<std::string, std::optional<std::string>>{{"tdEnc", "1"}};
    const std::string sealing = d.startResumableUpload(enc, 4, "", f.id);
    EXPECT_EQ(d.uploadChunk(sealing, "se", 0, 4).nextOffset, 2);
    // The total of 5 again keeps the finished staging file from being placed, so the moves below
    // can imitate the placing by hand.
    EXPECT_EQ(d.uploadChunk(sealing, "al", 2, 5).nextOffset, 4);
    // Cut short after its last placing step: the staging file is in place already.
    std::string staging;
    for (const auto& name : hiddenFiles(folder))
        if (name.ends_with(".tarveldrive-upload")) staging = name;
    ASSERT_FALSE(staging.empty());
    fs::rename(folder / "f", folder / SFTPIdentity::asideName(f.id));
    fs::rename(folder / staging, folder / "f.tdenc");

    testing::Gate reached, resume;
    d.setInPlace([&](std::string_view step) {
        // Here the step is reached from a status check and not from a chunk, so the check has to
        // hold the same wait as a placing does.
        if (step != "placed") return;
        reached.open();
        resume.wait();
    });
    d.setOnPlaceWait([&] { resume.open(); });
    std::optional<std::string> checkFailed, moveFailed;
    std::thread checking([&] {
        try {
            if (!d.queryUploadStatus(sealing, 4).isComplete()) checkFailed = "not complete";
        } catch (const std::exception& e) {
            checkFailed = e.what();
        }
    });
    ASSERT_TRUE(reached.wait());
    std::thread moving([&] {
        try {
            d.update(f.id, "g", {}, {}, std::nullopt);
        } catch (const std::exception& e) {
            moveFailed = e.what();
        }
        resume.open();
    });
    checking.join();
    moving.join();
    d.setInPlace({});
    d.setOnPlaceWait({});

    EXPECT_EQ(checkFailed, std::nullopt);
    EXPECT_EQ(moveFailed, std::nullopt);
    // The suffix tells the order: the move started from the recorded name f.tdenc and kept the
    // suffix. A move that ran earlier would have looked for "f", which had been set aside.
    EXPECT_EQ(slurp(folder / "g.tdenc"), "seal");
    EXPECT_EQ(d.path(f.id), (folder / "g.tdenc").string());
    EXPECT_EQ(d.get(f.id).size, 4);
    EXPECT_TRUE(hiddenFiles(folder).empty());
}

TEST_F(SFTPDriveTest, StatusOffsetsResendTheLast32MiB) {
    SFTPDrive& d = drive();
    DriveMetadata named;
    named.name = "big";
    // The size given at the start does not matter here. The queries name a total of 200,000,000,
    // above all the sizes tried, so none of them looks complete.
    const std::string url = d.startResumableUpload(named, 0, "", std::nullopt);
    std::string staging;
    for (const auto& name : hiddenFiles(folder)) staging = name;
    // The offset is the start of the 32 MiB block holding the last byte. 33,554,432 bytes just
    // fill the first block and give 0; one byte more lies in the second and gives 33,554,432; 100
    // MiB give 96 MiB. At most 32 MiB are sent again, for the case that the server had not yet put
    // them on its disk.
    for (auto [size, next] : std::vector<std::pair<uintmax_t, int64_t>>{
             {0, 0}, {33'554'432, 0}, {33'554'433, 33'554'432}, {104'857'600, 100'663'296}}) {
        // Sets the length directly, so no hundred megabytes have to be sent.
        fs::resize_file(folder / staging, size);
        EXPECT_EQ(d.queryUploadStatus(url, 200'000'000).nextOffset, next) << size;
    }
}

TEST_F(SFTPDriveTest, ContentIsReusedOnlyWhenAllOfItMatches) {
    SFTPDrive& d = drive();
    // Three MiB and 17 bytes: long enough that the beginning lies well outside the last MiB, with
    // an odd rest at the end.
    std::string content(3 * 1'048'576 + 17, 'x');
    DriveMetadata named;
    named.name = "db";
    DriveFile stored = d.upload(content, named, "", std::nullopt);
    // alreadyUploaded asks for the local content in parts through this function. substr cuts the
    // last part at the end of the content and throws for an offset beyond it.
    auto reader = [](const std::string& local) {
        return [local](int64_t offset, size_t count) { return local.substr(static_cast<size_t>(offset), count); };
    };
    auto same = d.alreadyUploaded(named, std::nullopt, static_cast<int64_t>(content.size()), reader(content));
    ASSERT_TRUE(same);
    EXPECT_EQ(same->id, stored.id);
    // Same size, same last MiB, an edit near the start: not the same content.
    std::string edited = content;
    edited[10] = 'y';
    EXPECT_FALSE(d.alreadyUploaded(named, std::nullopt, static_cast<int64_t>(edited.size()), reader(edited)));
    // A different size settles the matter, though the reader would give matching bytes.
    EXPECT_FALSE(d.alreadyUploaded(named, std::nullopt, 5, reader(content)));
}

// A small in-memory server for refusals OpenSSH's own cannot be made to give.
struct FakeFiles {
    // `unknown` makes the server refuse the question for its free space, which the drive must not
    // take for either of the other two.
    enum class Space { unknown, plenty, full };
    std::mutex mutex;
    // Full paths that exist. No content is kept: STAT reports 3 bytes for each of them.
    std::set<std::string> files;
    bool refuseReopen = false;    // OPEN for writing without CREAT: OP_UNSUPPORTED
    bool failWrites = false;      // every WRITE: a plain failure
    bool badRename = false;       // RENAME: "Bad message"
    Space space = Space::unknown;
    // The flags of each OPEN in order, by which a test sees how an upload opened its staging file.
    std::vector<uint32_t> openFlags;

    ScriptedServer::Handler handler() {
        // The handler keeps `this`, so the FakeFiles must outlive the drive that uses it; the
        // fixture below declares `fake` before `made` for that reason.
        return [this](ScriptedServer& s, const ScriptedServer::Request& r) {
            using namespace SFTPWire;
            std::lock_guard lock(mutex);
            Reader in(r.body);
            SFTPAttributes dir;
            dir.permissions = 040755;
            SFTPAttributes file;
            file.permissions = 0100644;
            file.size = 3;
            file.mtime = 1'700'000'000;
            switch (r.type) {
            case STAT:
            case LSTAT: {
                std::string p(in.string());
                if (p == "/d") s.attrs(r.id, dir);
                else if (files.count(p)) s.attrs(r.id, file);
                else s.status(r.id, NO_SUCH_FILE, "No such file");
                break;
            }
            case OPEN: {
                std::string p(in.string());
                uint32_t flags = in.u32();
                openFlags.push_back(flags);
                // Making the file passes, since that OPEN has CREAT. Opening the existing file
                // again just to write on is refused, which leaves the drive an OPEN with TRUNC as
                // its way in.
                if (refuseReopen && !(flags & (CREAT | TRUNC)) && files.count(p)) {
                    s.status(r.id, OP_UNSUPPORTED, "Operation unsupported");
                } else {
                    files.insert(p);
                    s.handle(r.id, "h");
                }
                break;
            }
            case WRITE:
                s.status(r.id, failWrites ? FAILURE : OK, failWrites ? "Failure" : "");
                break;
            case RENAME: {
                std::string from(in.string());
                std::string to(in.string());
                if (badRename) {
                    // The status is the general FAILURE, so only the text can tell this refusal
                    // from others.
                    s.status(r.id, FAILURE, "Bad message");
                } else {
                    files.erase(from);
                    files.insert(to);
                    s.status(r.id, OK);
                }
                break;
            }
            case REMOVE:
                files.erase(std::string(in.string()));
                s.status(r.id, OK);
                break;
            case EXTENDED: {
                std::string name(in.string());
                if (name != "statvfs@openssh.com" || space == Space::unknown) {
                    // fsync is answered even when the free space is unknown, so an upload is not
                    // stopped by it; other extensions are unsupported.
                    s.status(r.id, name == "fsync@openssh.com" ? OK : OP_UNSUPPORTED, "");
                    break;
                }
                Packet p(EXTENDED_REPLY);
                // The order is block size, fragment size, blocks, free blocks and blocks available
                // to the user. Free is always 0 here, so a drive that read that field would take
                // the plentiful disk for full. Six zeros fill up the eleven fields of the reply.
                p.u32(r.id).u64(4096).u64(4096).u64(1'000'000).u64(0).u64(space == Space::full ? 0 : 500'000);
                for (int i = 0; i < 6; ++i) p.u64(0);
                s.raw(p.take());
                break;
            }
            default:
                s.status(r.id, OK);
            }
        };
    }
};

class SFTPDriveScriptedUploads : public ::testing::Test {
protected:
    // Each call makes a new server and a new drive over the same `fake`, so its files, settings
    // and recorded flags carry over.
    SFTPDrive& drive() {
        auto server = std::make_shared<ScriptedServer>(fake.handler());
        SFTPLogin login = sshd().rootLogin();
        login.folder = "/d";
        const std::string text = login.encoded();
        made = std::make_unique<SFTPDrive>([text](bool) { return text; }, nullptr, 30s, 60s, Clock::system(),
                                           [server](const SFTPLogin&) { return SFTPConnected{nullptr, server->connect()}; });
        return *made;
    }
    DriveMetadata named(const std::string& name) {
        DriveMetadata m;
        m.name = name;
        return m;
    }
    FakeFiles fake;
    std::unique_ptr<SFTPDrive> made;
};

TEST_F(SFTPDriveScriptedUploads, AFailedWriteIsStorageFullOnlyWhenTheFreeSpaceSaysSo) {
    fake.failWrites = true;
    struct Case {
        FakeFiles::Space space;
        std::optional<DriveError::Kind> kind;  // none: a retryable http failure
    };
    // A WRITE that fails does not say why, so the drive asks for the free space afterwards. Only a
    // clear answer of none becomes quotaExceeded; with space left or no answer the failure stays
    // one worth trying again, since a retry may succeed.
    for (const Case& c : {Case{FakeFiles::Space::unknown, std::nullopt}, Case{FakeFiles::Space::plenty, std::nullopt},
                          Case{FakeFiles::Space::full, DriveError::Kind::quotaExceeded}}) {
        fake.space = c.space;
        SFTPDrive& d = drive();
        const std::string url = d.startResumableUpload(named("f"), 10, "", std::nullopt);
        auto error = driveErrorOf([&] { d.uploadChunk(url, "abc", 0, 10); });
        ASSERT_TRUE(error);
        if (c.kind) {
            EXPECT_EQ(error->kind(), *c.kind);
        } else {
            EXPECT_EQ(error->kind(), DriveError::Kind::http);
            EXPECT_TRUE(error->isRetryable());
        }
    }
    // A chunk reaching the 4 GiB line on a disk that cannot hold it.
    SFTPDrive& d = drive();
    const std::string url = d.startResumableUpload(named("g"), 10, "", std::nullopt);
    // 1000 bytes from 4,294,967,000 end at 4,294,968,000, past 4 GiB at 4,294,967,296. The disk is
    // still set to full from the last case, so crossing that line has to win over the lack of
    // space.
    auto tooLarge = driveErrorOf([&] { d.uploadChunk(url, std::string(1000, 'x'), 4'294'967'000, 5'000'000'000); });
    ASSERT_TRUE(tooLarge);
    EXPECT_EQ(tooLarge->reason(), "fileTooLarge");
}

TEST_F(SFTPDriveScriptedUploads, AServerThatCannotReopenGetsOnePassUploads) {
    // Such a server can take an upload only through one handle kept open from the first byte to
    // the last.
    fake.refuseReopen = true;
    SFTPDrive& d = drive();
    const std::string url = d.startResumableUpload(named("f"), 6, "", std::nullopt);
    EXPECT_EQ(d.uploadChunk(url, "abc", 0, 6).nextOffset, 3);
    UploadStatus done = d.uploadChunk(url, "def", 3, 6);
    EXPECT_TRUE(done.isComplete());
    // create, refused reopen, truncating open; the second chunk reused the handle
    using namespace SFTPWire;
    EXPECT_EQ(fake.openFlags, (std::vector<uint32_t>{WRITE_ | CREAT, WRITE_, WRITE_ | CREAT | TRUNC}));

    // Later uploads start in one pass; a chunk that cannot continue starts over.
    const std::string next = d.startResumableUpload(named("g"), 6, "", std::nullopt);
    // No handle is open for this upload and the bytes before 3 were never sent. A truncating open
    // could not bring them back, so the drive asks for all of it from 0.
    EXPECT_EQ(d.uploadChunk(next, "def", 3, 6).nextOffset, 0);
}

TEST_F(SFTPDriveScriptedUploads, ABadMessageFromTheServerIsABadName) {
    fake.badRename = true;
    SFTPDrive& d = drive();
    // Staging and writing succeed, and the rename into place is what fails. The drive must then
    // remove the staging file, since the name is refused however often it is tried.
    auto error = driveErrorOf([&] { d.upload("abc", named("what?"), "", std::nullopt); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->reason(), "sftpBadName");
    std::lock_guard lock(fake.mutex);
    EXPECT_TRUE(fake.files.empty()) << "the staging file stays behind";
}

TEST(SFTPDriveSpace, DiskFiguresUseTheFragmentSizeAndStayInRange) {
    struct Case {
        uint64_t bsize, frsize, blocks, avail;
        int64_t limit, usage;
    };
    const int64_t max = std::numeric_limits<int64_t>::max();
    // Blocks count in fragments; a fragment size of 0 falls back to the block size. 10 × 262,144 ×
    // 4096 is 10 GiB, and with 4 of them available the usage is 6 GiB. With 20 blocks available
    // out of 10 the usage is 0, not negative. The last product does not fit in 64 bits and is held
    // at the largest signed value.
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
    // A folder that ends in a slash, as the server's root does, must not give a double one.
    EXPECT_EQ(SFTPDrivePaths::join("/a/", "b"), "/a/b");
    // An empty name would stand for the folder itself, so it is refused like the dots, the slash
    // and the NUL.
    for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", std::string("a\0b", 3)})
        EXPECT_THROW(SFTPDrivePaths::join("/a", bad), DriveError) << bad;
    // The last part is cut off. Directly under the root that leaves "/", a name without a slash
    // has no folder and gives "", and a slash at the end is dropped first, so "/a/b/" gives "/a"
    // and not "/a/b".
    EXPECT_EQ(SFTPDrivePaths::folderOf("/a/b/c"), "/a/b");
    EXPECT_EQ(SFTPDrivePaths::folderOf("/a"), "/");
    EXPECT_EQ(SFTPDrivePaths::folderOf("a"), "");
    EXPECT_EQ(SFTPDrivePaths::folderOf("/a/b/"), "/a");
}

}  // namespace
}  // namespace tarvel
