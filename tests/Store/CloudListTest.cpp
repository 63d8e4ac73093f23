/*
 * Checks how Settings keeps the list of clouds: their tags, display names and folder names, and
 * the signal sent on a change. The tests call Settings and then read the raw keys through
 * DefaultsSuite, so both the answers and the stored form are pinned down. Lists can also be
 * written straight into the suite, to set up tags, names or damaged bytes that the normal calls
 * would not produce. The later tests cover taking over an earlier SFTP database and a truncated
 * settings file.
 */
#include "Store/Settings.h"

#include "Platform/FileOps.h"
#include "Platform/Notices.h"
#include "Store/MetadataStore.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>

namespace tarvel {
namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;

// Builds the slot as eight lowercase hex digits, so google(2) has slot "00000002". The array has
// room for those and the terminating zero. dropbox() and sftp() borrow the same slot text, so
// equal numbers differ only by provider.
CloudID google(unsigned n) {
    char slot[9];
    std::snprintf(slot, sizeof slot, "%08x", n);
    return CloudID(CloudProvider::google, slot);
}
CloudID dropbox(unsigned n) { return CloudID(CloudProvider::dropbox, google(n).slot); }
CloudID sftp(unsigned n) { return CloudID(CloudProvider::sftp, google(n).slot); }

// The store of an installation's single SFTP server, with or without its account row.
void makeFormerSftpStore(const fs::path& file, bool withAccount) {
    // The database's folder does not exist yet in a fresh temporary home, so it is made before the
    // store opens its file.
    fs::create_directories(file.parent_path());
    MetadataStore store(file);
    if (withAccount) {
        Account account;
        account.email = "me@example.com";
        account.rootId = "/";
        // This row alone separates a signed-in server from one that was set up but not signed in;
        // the takeover test relies on the difference.
        store.pool().write([&](db::WriteTx& tx) { account.insert(tx.db); });
    }
}

// settings(), suite() and storeList() all work on the same standard suite. A Settings object made
// earlier therefore answers from a list that storeList() writes later, which several tests depend
// on.
class CloudListTest : public testing::TempHome {
protected:
    Settings settings() const { return Settings(DefaultsSuite::standard(), Paths(home() / "Library")); }
    DefaultsSuite suite() const { return DefaultsSuite::standard(); }
    // Bypasses add(), so a test picks the tags and raw names itself and the "sftpLastTag" counter
    // stays as it was.
    void storeList(CloudProvider p, const std::vector<ListedDrive>& list) { suite().setData(listKey(p), encodeList(list)); }

    // Whether `op` posts the settings signal (posting creates the notice file).
    static bool posts(const std::function<void()>& op) {
        fs::path file = Notices::folder() / Settings::changedNotification;
        // A file left by an earlier post would be taken for one by `op`. Removing a file that is
        // not there is no error.
        fs::remove(file);
        op();
        return fs::exists(file);
    }
};

// One counter serves the three providers. Tags 1 to 3 belong to the clouds without a slot, so the
// first added cloud gets 4. Here dropbox(1) gets 4, google(2) 5 and sftp(3) 6; google(2) then
// returns with 7, not its old 5.
TEST_F(CloudListTest, TagsGrowAcrossProvidersAndAreNeverReused) {
    Settings s = settings();
    s.add(dropbox(1), "a");
    EXPECT_EQ(s.tag(dropbox(1)), 4);
    EXPECT_EQ(suite().integer("sftpLastTag"), 4);
    s.add(google(2), "b");
    EXPECT_EQ(s.tag(google(2)), 5);
    s.remove(google(2));
    EXPECT_EQ(s.tag(google(2)), std::nullopt);
    s.add(sftp(3), "c");
    EXPECT_EQ(s.tag(sftp(3)), 6);
    s.add(google(2), "b again");  // a removed cloud coming back is a new cloud
    EXPECT_EQ(s.tag(google(2)), 7);
    EXPECT_EQ(suite().integer("sftpLastTag"), 7);

    // Google and Dropbox without a slot have fixed tags and need no list entry. The SFTP one has a
    // tag only while it is listed, so here it has none.
    EXPECT_EQ(s.tag(CloudID::google), 1);
    EXPECT_EQ(s.tag(CloudID::dropbox), 2);
    EXPECT_EQ(s.tag(dropbox(9)), std::nullopt);
    EXPECT_EQ(s.tag(CloudID::sftp), std::nullopt);
}

// The next tag is one more than the highest of 3, the stored counter and the tags in the lists.
// Counter 2 with an entry tagged 9 gives 10, counter 12 with the same entry gives 13, and a
// missing or negative counter still gives 4.
TEST_F(CloudListTest, NextTagIsAboveEveryEntryAndTheCounter) {
    struct Case {
        std::optional<int64_t> lastTag;
        std::vector<ListedDrive> entries;
        int64_t expected;
    } cases[] = {
        {2, {{"00000009", "x", 9}}, 10},
        {12, {{"00000009", "x", 9}}, 13},
        {std::nullopt, {}, 4},
        {-5, {{"", "SFTP", 3}}, 4},
    };
    for (const Case& c : cases) {
        if (c.lastTag) suite().set("sftpLastTag", *c.lastTag);
        else suite().remove("sftpLastTag");
        storeList(CloudProvider::sftp, c.entries);
        // Clears the dropbox(1) that the previous case added; an existing entry would keep its old
        // tag and the case would test nothing.
        storeList(CloudProvider::dropbox, {});
        Settings s = settings();
        s.add(dropbox(1), "new");
        EXPECT_EQ(s.tag(dropbox(1)), c.expected);
        EXPECT_EQ(suite().integer("sftpLastTag"), c.expected);
    }
}

TEST_F(CloudListTest, AddingDefaultsAndExistingSlots) {
    Settings s = settings();
    // Google and Dropbox without a slot always exist, so adding them changes nothing: no signal,
    // no list entry, and the given name is not stored either.
    EXPECT_FALSE(posts([&] { s.add(CloudID::google, "Mine"); }));
    EXPECT_FALSE(posts([&] { s.add(CloudID::dropbox, "Mine"); }));
    EXPECT_TRUE(s.listed(CloudProvider::google).empty());
    EXPECT_EQ(suite().object("firstName.google"), std::nullopt);

    // The SFTP cloud without a slot does get an entry. Its tag is the fixed 3, so the counter is
    // not written.
    EXPECT_TRUE(posts([&] { s.add(CloudID::sftp, "Old server"); }));
    EXPECT_EQ(s.tag(CloudID::sftp), 3);
    EXPECT_EQ(suite().object("sftpLastTag"), std::nullopt);

    s.add(dropbox(1), "First");
    // Adding a slot that is already listed only renames it. The tag stays 4 and the spaces around
    // the name are kept.
    s.add(dropbox(1), " Renamed ");
    EXPECT_EQ(s.listed(CloudProvider::dropbox), (std::vector<ListedDrive>{{"00000001", " Renamed ", 4}}));
    EXPECT_THROW(s.add(CloudID(CloudProvider::dropbox, "../../etc"), "x"), std::invalid_argument);
}

// Providers come in the order Google, Dropbox, SFTP, whatever was added first. Within a provider
// the cloud without a slot leads and the rest follow in the order added, not by slot: google(3)
// stands before google(2).
TEST_F(CloudListTest, CloudsInOrder) {
    Settings s = settings();
    s.add(sftp(5), "");
    s.add(dropbox(4), "");
    s.add(google(3), "");
    s.add(google(2), "");
    EXPECT_EQ(s.clouds(), (std::vector<CloudID>{CloudID::google, google(3), google(2), CloudID::dropbox, dropbox(4),
                                                 sftp(5)}));
}

// A folder name is the stored name with slashes and colons turned into dashes, outer white space
// trimmed and its length held to 255 bytes. An empty result or one starting with a dot falls back
// to the provider's name. "Dropbox" is already held by the cloud without a slot, hence "Dropbox
// 2". Clashes ignore case, but the typed case is kept.
TEST_F(CloudListTest, FolderNamesFromNames) {
    const std::string longName(300, 'x');
    // 300 characters of 3 bytes make 900 bytes. Exactly 85 of them fill the 255 allowed, so the
    // cut falls between characters.
    const std::string accented = [] {
        std::string s;
        for (int i = 0; i < 300; ++i) s += "e\xCC\x81";  // e + combining acute: 3 bytes, one character
        return s;
    }();
    struct Case {
        std::string name;
        std::string folder;
    } cases[] = {
        {"a/b:c", "a-b-c"},
        {"  Work \n", "Work"},
        {"", "Dropbox 2"},
        {" \t ", "Dropbox 2"},
        {".hidden", "Dropbox 2"},
        {" .hidden", "Dropbox 2"},
        {"GOOGLE drive", "GOOGLE drive 2"},
        {"dropbox", "dropbox 2"},
        {longName, std::string(255, 'x')},
        {accented, accented.substr(0, 255)},
        // One character longer than the limit: nothing of it fits, so no name.
        {[] {
             std::string s = "a";
             for (int i = 0; i < 200; ++i) s += "\xCC\x81";
             return s;
         }(),
         "Dropbox 2"},
    };
    for (const Case& c : cases) {
        storeList(CloudProvider::dropbox, {{"00000001", c.name, 4}});
        EXPECT_EQ(settings().folderName(dropbox(1)), c.folder) << c.name;
    }
}

// The suffix must fit inside the limit too. " 2" leaves 253 bytes, which hold 253 plain letters
// but only 84 accented characters, 252 bytes.
TEST_F(CloudListTest, SuffixedLongNamesStayWithin255BytesOnCharacterBoundaries) {
    std::string accented;
    for (int i = 0; i < 300; ++i) accented += "e\xCC\x81";
    for (const std::string& name : {std::string(300, 'x'), accented}) {
        storeList(CloudProvider::dropbox, {{"00000001", name, 4}, {"00000002", name, 5}, {"00000003", name, 6}});
        Settings s = settings();
        std::string first = s.folderName(dropbox(1));
        for (auto [cloud, suffix] : {std::pair{dropbox(2), " 2"}, {dropbox(3), " 3"}}) {
            std::string folder = s.folderName(cloud);
            EXPECT_LE(folder.size(), 255u);
            // The substr() calls below subtract 2 from the size, which would wrap around on a
            // shorter name.
            ASSERT_GE(folder.size(), 2u);
            EXPECT_EQ(folder.substr(folder.size() - 2), suffix);
            std::string stem = folder.substr(0, folder.size() - 2);
            // The stem must be a beginning of the first cloud's folder name, so the suffix costs
            // characters at the end only.
            EXPECT_EQ(first.compare(0, stem.size(), stem), 0);
            // The stem ends with a whole character: for the accented name, its mark.
            if (name == accented) {
                EXPECT_EQ(stem.substr(stem.size() - 3), "e\xCC\x81");
            }
        }
    }
}

// The unslotted Google cloud has tag 1 and takes "Google Drive" first, so google(1) with tag 4
// gets 2 and google(2) with tag 5 gets 3. No unslotted SFTP cloud is listed, so sftp(3) gets the
// plain "SFTP".
TEST_F(CloudListTest, ListedCloudsTakeNamesInTagOrder) {
    Settings s = settings();
    s.add(google(1), "");
    s.add(google(2), "");
    s.add(sftp(3), "");
    EXPECT_EQ(s.folderName(google(1)), "Google Drive 2");
    EXPECT_EQ(s.folderName(google(2)), "Google Drive 3");
    EXPECT_EQ(s.folderName(sftp(3)), "SFTP");
    EXPECT_EQ(s.folderName(CloudID::google), "Google Drive");
    EXPECT_EQ(s.folderName(CloudID::dropbox), "Dropbox");
    EXPECT_EQ(s.folderName(sftp(9)), "SFTP");  // no entry: the provider's name

    // The lower tag keeps the plain name, wherever the entries sit in the lists.
    storeList(CloudProvider::google, {{"00000001", "Work", 9}});
    // Tag 8 is named before tag 9, so the SFTP cloud wins although its provider comes last in
    // clouds(). "Work" and "work" clash because case is ignored.
    storeList(CloudProvider::sftp, {{"00000003", "work", 8}});
    EXPECT_EQ(s.folderName(sftp(3)), "work");
    EXPECT_EQ(s.folderName(google(1)), "Work 2");
}

// dropbox(2) is stored as "Work" but its folder is "Work 2" because dropbox(1) came first.
// Removing dropbox(1) frees the plain name, so the folder name is written into the entry;
// otherwise the folder would change under a cloud nobody touched.
TEST_F(CloudListTest, RemovingACloudKeepsTheOthersFolders) {
    Settings s = settings();
    s.add(dropbox(1), "Work");
    s.add(dropbox(2), "Work");
    s.setDefaultCloud(dropbox(1));
    EXPECT_EQ(s.folderName(dropbox(1)), "Work");
    EXPECT_EQ(s.folderName(dropbox(2)), "Work 2");
    EXPECT_TRUE(posts([&] { s.remove(dropbox(1)); }));
    EXPECT_EQ(s.folderName(dropbox(2)), "Work 2");
    EXPECT_EQ(s.listed(CloudProvider::dropbox), (std::vector<ListedDrive>{{"00000002", "Work 2", 5}}));
    // The removed cloud was the chosen default, so no choice may be left under "provider". The
    // counter keeps 5, which prevents tag 4 from being given out again.
    EXPECT_EQ(suite().object("provider"), std::nullopt);
    EXPECT_EQ(suite().integer("sftpLastTag"), 5);

    // Removing a cloud without an entry still saves its list; removing a default does nothing.
    EXPECT_TRUE(posts([&] { s.remove(dropbox(7)); }));
    EXPECT_FALSE(posts([&] { s.remove(CloudID::dropbox); }));
    EXPECT_EQ(s.listed(CloudProvider::dropbox).size(), 1u);
}

// The same protection as on removal: giving Google its own name back frees "Work", so the Dropbox
// entry is rewritten from "work" to "work 2" and its folder stays.
TEST_F(CloudListTest, ResettingADefaultNameKeepsListedFolders) {
    Settings s = settings();
    s.rename(CloudID::google, "Work");
    s.add(dropbox(1), "work");
    EXPECT_EQ(s.folderName(CloudID::google), "Work");
    EXPECT_EQ(s.folderName(dropbox(1)), "work 2");
    s.rename(CloudID::google, "Google Drive");
    EXPECT_EQ(suite().object("firstName.google"), std::nullopt);
    EXPECT_EQ(s.listed(CloudProvider::dropbox), (std::vector<ListedDrive>{{"00000001", "work 2", 4}}));
    EXPECT_EQ(s.folderName(dropbox(1)), "work 2");
    EXPECT_EQ(s.folderName(CloudID::google), "Google Drive");
}

TEST_F(CloudListTest, DefaultAccountNames) {
    Settings s = settings();
    // Google has tag 1 and Dropbox tag 2, so Google takes the name and Dropbox has to step aside
    // with a suffix.
    s.rename(CloudID::google, "Dropbox");
    EXPECT_EQ(s.folderName(CloudID::google), "Dropbox");
    EXPECT_EQ(s.folderName(CloudID::dropbox), "Dropbox 2");

    // Names that mean "the default" reset it; anything else is stored as typed.
    struct Case {
        CloudID cloud;
        std::string name;
        std::optional<std::string> stored;
        std::string display;
    } cases[] = {
        {CloudID::google, "  Google DRIVE \n", std::nullopt, "google drive"},
        {CloudID::google, " Mine ", " Mine ", " Mine "},
        {CloudID::google, "   ", std::nullopt, "google drive"},
        {CloudID::dropbox, "DropBox", std::nullopt, "dropbox"},
        {CloudID::dropbox, "Dropbox Business", "Dropbox Business", "Dropbox Business"},
        {CloudID::dropbox, "google drive", "google drive", "google drive"},
    };
    // The rows share one Settings, so " Mine " is still stored when the blank name resets it. The
    // "DropBox" row resets a name that was not stored at all, and even that must post the signal.
    for (const Case& c : cases) {
        std::string key = "firstName." + Provider::rawValue(c.cloud.provider);
        EXPECT_TRUE(posts([&] { s.rename(c.cloud, c.name); })) << c.name;
        EXPECT_EQ(suite().string(key), c.stored) << c.name;
        EXPECT_EQ(s.displayName(c.cloud), c.display) << c.name;
    }
}

// Display names are not trimmed or made unique as folder names are. An empty name, or a cloud
// without an entry, shows the provider's own label.
TEST_F(CloudListTest, DisplayNamesAsStored) {
    Settings s = settings();
    s.add(google(1), "  spaced  ");
    s.add(sftp(2), "");
    EXPECT_EQ(s.displayName(google(1)), "  spaced  ");
    EXPECT_EQ(s.displayName(sftp(2)), "sftp server");
    EXPECT_EQ(s.displayName(dropbox(3)), "dropbox");
    EXPECT_EQ(s.displayName(CloudID::google), "google drive");
    EXPECT_EQ(s.displayName(CloudID::sftp), "sftp server");

    EXPECT_TRUE(posts([&] { s.rename(google(1), " new "); }));
    EXPECT_EQ(s.displayName(google(1)), " new ");
    // Renaming a cloud that is not listed must neither create an entry nor post the signal.
    EXPECT_FALSE(posts([&] { s.rename(google(9), "nobody"); }));
    EXPECT_EQ(s.listed(CloudProvider::google).size(), 1u);
}

// The typed name goes through the same clean-up and fallback as a folder name and is then
// compared, ignoring case, with the folders of the other clouds. " PROJECTS " matches "Projects",
// while "Pro/jects" becomes "Pro-jects" and is free. ".x" falls back to "Dropbox", which is the
// asking cloud's own folder and so not taken.
TEST_F(CloudListTest, FolderTaken) {
    Settings s = settings();
    s.add(sftp(1), "Projects");
    struct Case {
        std::string name;
        CloudID cloud;
        bool taken;
    } cases[] = {
        {"dropbox", CloudID::dropbox, false},
        {"DROPBOX", google(2), true},
        {"DROPBOX", CloudID::google, true},
        {"google drive", CloudID::google, false},
        {"Google Drive", CloudID::dropbox, true},
        {"projects", google(2), true},
        {" PROJECTS ", CloudID::dropbox, true},
        {"Projects", sftp(1), false},   // its own folder
        {"Pro/jects", google(2), false},
        {"", sftp(1), false},           // SFTP: no other folder has that name
        {"", google(2), true},          // Google Drive
        {".x", CloudID::dropbox, false},
    };
    for (const Case& c : cases) EXPECT_EQ(s.folderTaken(c.name, c.cloud), c.taken) << c.name << " " << c.cloud.key();
}

// A missing or mistyped field makes the whole list read as empty, whereas a bad slot drops just
// its own entry. Slots must be eight lowercase hex digits, so "0000000A" and the seven-digit
// "0000001" are skipped and "0000000a" stays. Unknown fields and the order of fields do not
// matter.
TEST_F(CloudListTest, UnreadableListsReadAsEmptyAndBadSlotsAreSkipped) {
    Settings s = settings();
    struct Case {
        std::string bytes;
        std::vector<ListedDrive> expected;
    } cases[] = {
        {"not json", {}},
        {"{\"slot\": \"00000001\"}", {}},
        {"[{\"slot\": \"00000001\", \"name\": \"a\"}]", {}},
        {"[{\"slot\": \"00000001\", \"name\": \"a\", \"tag\": \"4\"}]", {}},
        {"[{\"slot\": 1, \"name\": \"a\", \"tag\": 4}]", {}},
        {"[{\"tag\": 4, \"name\": \"a\", \"slot\": \"00000001\", \"extra\": true}]", {{"00000001", "a", 4}}},
        {"[{\"slot\": \"../../etc\", \"name\": \"a\", \"tag\": 4},"
         " {\"slot\": \"0000000A\", \"name\": \"b\", \"tag\": 5},"
         " {\"slot\": \"0000001\", \"name\": \"c\", \"tag\": 6},"
         " {\"slot\": \"0000000a\", \"name\": \"d\", \"tag\": 7}]",
         {{"0000000a", "d", 7}}},
    };
    for (const Case& c : cases) {
        suite().setData("dropboxAccounts", c.bytes);
        EXPECT_EQ(s.listed(CloudProvider::dropbox), c.expected) << c.bytes;
    }
    suite().set("googleAccounts", "[]");  // text rather than data
    EXPECT_TRUE(s.listed(CloudProvider::google).empty());

    // The next save of the provider replaces the unreadable list.
    suite().setData("googleAccounts", "garbage");
    // The last case left a Dropbox entry with tag 7 in the suite, so the next tag is 8.
    s.add(google(1), "new");
    EXPECT_EQ(s.listed(CloudProvider::google), (std::vector<ListedDrive>{{"00000001", "new", 8}}));
}

// The first read of the SFTP list looks for an earlier database and stores what it learns. With no
// database it stores an empty list, and with a signed-in one an entry with an empty slot and tag
// 3. Without paths, without an account row or with an unreadable file it answers empty but stores
// nothing, so the question stays open for a later read.
TEST_F(CloudListTest, FirstSftpReadTakesOverAFormerServer) {
    fs::path db = Paths(home() / "Library").dbURL(CloudID::sftp);
    struct Case {
        const char* what;
        std::function<void()> prepare;
        bool withPaths;
        std::vector<ListedDrive> expected;
        bool stores;
    } cases[] = {
        {"no database", [] {}, true, {}, true},
        {"no paths", [] {}, false, {}, false},
        {"signed-in server", [&] { makeFormerSftpStore(db, true); }, true, {{"", "SFTP", 3}}, true},
        {"never signed in", [&] { makeFormerSftpStore(db, false); }, true, {}, false},
        {"unreadable database", [&] { fs::create_directories(db.parent_path()); std::ofstream(db) << "junk"; }, true,
         {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both the stored list and the database must go, or the next case would not be a first
        // read.
        suite().remove("sftpServers");
        fs::remove(db);
        c.prepare();
        Settings s = c.withPaths ? settings() : Settings(DefaultsSuite::standard());
        // Even when the read stores a list it must stay silent: observers are told about changes,
        // not about reads.
        EXPECT_FALSE(posts([&] { EXPECT_EQ(s.sftpServers(), c.expected); }));
        EXPECT_EQ(suite().data("sftpServers").has_value(), c.stores);
        if (c.stores) {
            EXPECT_EQ(decodeList(*suite().data("sftpServers")), c.expected);
        }
    }
    // Once stored, the list is what counts, whatever the database says.
    EXPECT_EQ(settings().clouds(), (std::vector<CloudID>{CloudID::google, CloudID::dropbox}));
    fs::remove(db);
    makeFormerSftpStore(db, true);
    // The stored empty list must win over the signed-in database, or a server taken off the list
    // would come back on the next read.
    suite().setData("sftpServers", encodeList({}));
    EXPECT_TRUE(settings().sftpServers().empty());
}

TEST_F(CloudListTest, EveryListWriteReachesAnObserver) {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    // Declared after the mutex, the condition variable and the counter, so it is destroyed before
    // the things its callback refers to.
    auto observation = Notices::observe(Settings::changedNotification, [&] {
        std::lock_guard lock(mutex);
        ++calls;
        changed.notify_all();
    });
    Settings s = settings();
    std::function<void()> writes[] = {
        [&] { s.add(dropbox(1), "a"); },
        [&] { s.rename(dropbox(1), "b"); },
        [&] { s.rename(CloudID::google, "Mine"); },
        [&] { s.rename(CloudID::google, ""); },
        [&] { s.remove(dropbox(1)); },
    };
    for (const auto& write : writes) {
        int before;
        {
            std::lock_guard lock(mutex);
            // The count is taken before the write, so a notice that arrives while write() is still
            // running is not missed. The 30 seconds are only an upper bound; the wait ends with
            // the first new notice.
            before = calls;
        }
        write();
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return calls > before; }));
    }
}

// A truncated settings file reads as no list, but the first read of the SFTP list must
// not store its empty list over it: every cloud entry would be lost.
TEST_F(CloudListTest, ADamagedSettingsFileLosesNoCloud) {
    Settings s = settings();
    s.add(sftp(1), "Server");
    s.add(google(2), "Work");
    const fs::path file = suite().file();
    const std::string whole = *FileOps::readAll(file);
    // Losing its last 20 bytes leaves the file present but unreadable, unlike a missing or an
    // empty one.
    const std::string truncated = whole.substr(0, whole.size() - 20);
    std::ofstream(file, std::ios::trunc) << truncated;

    // Reads do not throw on the damaged file; they answer as if nothing were listed.
    EXPECT_EQ(s.clouds(), (std::vector<CloudID>{CloudID::google, CloudID::dropbox}));
    EXPECT_TRUE(s.sftpServers().empty());
    EXPECT_THROW(s.add(sftp(3), "Other"), DamagedSuite);
    // A setting unrelated to the clouds is refused as well, since no write may replace the damaged
    // file.
    EXPECT_THROW(s.setParallelUploads(2), DamagedSuite);
    // After the reads and the refused writes the file still holds the same bytes, and the damage
    // report names a copy with that content.
    EXPECT_EQ(FileOps::readAll(file), truncated);
    ASSERT_TRUE(s.damage());
    EXPECT_EQ(FileOps::readAll(*s.damage()->keptAs), truncated);

    // Put back as it was: every cloud is there again.
    std::ofstream(file, std::ios::trunc) << whole;
    // The same Settings object notices the repair, so the damage is judged from the file as it is
    // now.
    EXPECT_EQ(s.damage(), std::nullopt);
    EXPECT_EQ(s.clouds(), (std::vector<CloudID>{CloudID::google, google(2), CloudID::dropbox, sftp(1)}));
}

}  // namespace
}  // namespace tarvel
