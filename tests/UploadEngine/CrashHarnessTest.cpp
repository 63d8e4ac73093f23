// The engine killed with SIGKILL at chosen points against the local Google Drive and
// the local Dropbox, then restarted on the same folders: every staged file must end
// up as exactly one whole cloud file at its name, every queued folder as exactly one
// cloud folder, every queued delete landed once, with nothing left half-way.
#include "Encryption/TDE1.h"
#include "Encryption/TDKeys.h"
#include "Encryption/TDNames.h"
#include "Platform/Encoding.h"
#include "Platform/FileOps.h"
#include "Store/MetadataStore.h"
#include "fakes/FakeDropbox.h"
#include "fakes/FakeGoogleDrive.h"
#include "support/TempHome.h"
#include "support/BuildPaths.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <set>

extern char** environ;

namespace tarvel::testing {
namespace {

constexpr int64_t MiB = 1048576;

std::string content(size_t n, char seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char(seed + (i * 13 + i / 4093) % 31);
    return s;
}

struct Crash {
    std::string backend;  // "google" or "dropbox"
    std::string point;
    std::string queues = "";  // the queue scenario of the child; empty: uploads
};

// Readable in gtest's failure lines instead of the bytes of the struct.
void PrintTo(const Crash& c, std::ostream* os) {
    *os << c.backend << " " << (c.queues.empty() ? "uploads" : c.queues) << " killed at " << c.point;
}

std::string crashName(const ::testing::TestParamInfo<Crash>& info) {
    return info.param.backend + "_" + (info.param.queues.empty() ? "" : info.param.queues + "_") + info.param.point;
}

class CrashChild : public ::testing::Test, public ::testing::WithParamInterface<Crash> {
protected:
    bool dropbox() const { return GetParam().backend == "dropbox"; }
    // Runs the child; returns its wait status.
    int runChild(bool stage, const std::string& point) {
        std::vector<std::string> args = {TD_CRASH_CHILD,
                                         "--db",
                                         (dir.path() / "db.sqlite").string(),
                                         "--staging",
                                         (dir.path() / "staging").string(),
                                         "--config",
                                         (dir.path() / "config").string(),
                                         "--sources",
                                         sources().string(),
                                         "--api",
                                         dropbox() ? dbx.apiURL() : drive.baseURL(),
                                         "--root",
                                         dropbox() ? "dbx-root:" + dbx.accountId() : drive.rootId(),
                                         "--key",
                                         hexEncode(masterKey),
                                         "--backend",
                                         GetParam().backend,
                                         "--content",
                                         dbx.contentURL()};
        if (!GetParam().queues.empty()) {
            args.push_back("--queues");
            args.push_back(GetParam().queues);
        }
        if (stage) args.push_back("--stage");
        if (!point.empty()) {
            args.push_back("--point");
            args.push_back(point);
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid;
        EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }
    std::filesystem::path sources() const { return dir.path() / "sources"; }

    TempDir dir{"td-crash"};
    FakeGoogleDrive drive;
    FakeDropbox dbx;
    std::string masterKey = content(32, 'K');

    // Kills the child at the case's point, restarts it until it is idle, and checks
    // that the store is sound and nothing was left pending.
    void crashAndRestart() {
        const std::string point = GetParam().point;
        int first = runChild(true, point);
        ASSERT_TRUE(WIFSIGNALED(first) && WTERMSIG(first) == SIGKILL) << "the child was not killed at " << point;
        drive.setLatency(std::chrono::milliseconds(0));
        dbx.releaseStalls();
        int second = runChild(false, "");
        ASSERT_TRUE(WIFEXITED(second) && WEXITSTATUS(second) == 0) << "the restarted engine did not finish";
        MetadataStore store(dir.path() / "db.sqlite");
        EXPECT_EQ(text(store, "PRAGMA integrity_check"), "ok");
    }
    static std::string text(MetadataStore& store, const std::string& sql) {
        return store.pool().read([&](db::ReadTx& tx) {
            db::Statement& s = tx.db.cached(sql);
            std::string out = s.step() ? s.text(0) : "";
            s.reset();
            return out;
        });
    }
};

using CrashHarness = CrashChild;

TEST_P(CrashHarness, EveryStagedFileLandsOnceWholeAfterARestart) {
    const std::string point = GetParam().point;
    std::filesystem::create_directories(sources());
    const std::map<std::string, int64_t> files = {{"e0", 0},      {"e1", MiB + 1}, {"e2", 32 * MiB + 1},
                                                  {"p0", 0},      {"p1", MiB + 1}, {"p2", 32 * MiB + 1}};
    std::map<std::string, std::string> bodies;
    for (auto& [id, size] : files) {
        bodies[id] = content(size_t(size), id[1]);
        std::ofstream(sources() / id, std::ios::binary) << bodies[id];
    }
    if (point == "midchunk") {
        drive.setLatency(std::chrono::milliseconds(400));
        // The first chunk sent is held until the child is gone.
        for (const char* e : {"files/upload_session/start", "files/upload_session/append_v2"}) dbx.stallNext(e);
    }
    ASSERT_NO_FATAL_FAILURE(crashAndRestart());

    MetadataStore store(dir.path() / "db.sqlite");
    EXPECT_TRUE(store.pendingUploads().empty()) << "a row was left unfinished";
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "staging")) << "staged files outlived their rows";

    const SymmetricKey mk(masterKey);
    const SymmetricKey nk = TDKeys::nameKey(mk);
    std::map<std::string, std::vector<std::string>> landed;  // shown name -> contents
    int live = 0;
    auto land = [&](const std::string& name, bool encrypted, const std::string& content) {
        ++live;
        if (!encrypted) {
            landed[name].push_back(content);
            return;
        }
        TDE1::Header h = TDE1::Header::parse(content);
        const int64_t n = TDE1::plaintextSize(int64_t(content.size()));
        TDE1::CiphertextRange plan = TDE1::ciphertextRange({0, n}, n);
        landed[TDNames::decName(name, nk)].push_back(
            TDE1::decrypt(content.substr(size_t(plan.byteRange.lower)), {0, n}, n, h.fileKey(mk), h));
    };
    if (dropbox()) {
        // Dropbox keeps the encryption mark in the stored name.
        for (const FakeDropbox::Entry& e : dbx.children("")) {
            if (e.folder || e.name.starts_with(".td-")) continue;
            const bool encrypted = e.name.ends_with(".tdenc");
            land(encrypted ? e.name.substr(0, e.name.size() - 6) : e.name, encrypted, e.content);
        }
    } else {
        for (const FakeGoogleDrive::File& f : drive.children(drive.rootId()))
            if (!f.isFolder() && !f.trashed) land(f.name, f.appProperties.count("tdEnc") > 0, f.content);
    }
    int staged = 0;
    for (auto& [id, body] : bodies) {
        if (!store.upload(id)) continue;  // never staged: the child died before
        ++staged;
        std::string name = id + ".bin";
        if (auto renamed = FileOps::readAll(sources() / (id + ".renamed"))) name = *renamed;
        ASSERT_EQ(landed[name].size(), 1u) << name << " at " << point;
        EXPECT_EQ(landed[name][0] == body, true) << name << " differs at " << point;
    }
    EXPECT_GT(staged, 0);
    EXPECT_EQ(live, staged) << "a partial or duplicate file is live at " << point;
}

std::vector<Crash> crashes() {
    std::vector<Crash> out;
    for (const char* point : {"enqueue", "burst", "session", "midchunk", "lastchunk", "rename"})
        out.push_back({"google", point});
    for (const char* point : {"enqueue", "burst", "session", "midchunk", "lastchunk", "rename"})
        out.push_back({"dropbox", point});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Points, CrashHarness, ::testing::ValuesIn(crashes()), crashName);

// The create and delete queues killed between a cloud call and its record.
class QueueCrash : public CrashChild {
protected:
    // Every item below the cloud root as "path" ("path/" for folders), the trash left out.
    std::multiset<std::string> cloudTree(const std::optional<std::string>& trashId) {
        std::multiset<std::string> out;
        if (dropbox()) {
            std::function<void(const std::string&)> walk = [&](const std::string& at) {
                for (const FakeDropbox::Entry& e : dbx.children(at)) {
                    if (e.name.starts_with(".td-")) continue;
                    const std::string path = at + "/" + e.name;
                    out.insert(path.substr(1) + (e.folder ? "/" : ""));
                    if (e.folder) walk(path);
                }
            };
            walk("");
            return out;
        }
        std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& id,
                                                                               const std::string& prefix) {
            for (const FakeGoogleDrive::File& f : drive.children(id)) {
                if (f.trashed || f.id == trashId) continue;
                out.insert(prefix + f.name + (f.isFolder() ? "/" : ""));
                if (f.isFolder()) walk(f.id, prefix + f.name + "/");
            }
        };
        walk(drive.rootId(), "");
        return out;
    }
    // The same of the store, every row below the root (trashed ones too: a delete that
    // landed leaves no row behind).
    static std::multiset<std::string> storeTree(MetadataStore& store, const std::string& root,
                                                const std::optional<std::string>& trashId) {
        std::multiset<std::string> out;
        std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& id,
                                                                               const std::string& prefix) {
            for (const Item& i : store.children(id)) {
                if (i.driveId == trashId) continue;
                out.insert(prefix + i.name + (i.isFolder ? "/" : ""));
                if (i.isFolder) walk(i.driveId, prefix + i.name + "/");
            }
        };
        walk(root, "");
        return out;
    }
};

TEST_P(QueueCrash, EveryFolderIsMadeOnceAndEveryDeleteLandsOnceAfterARestart) {
    ASSERT_NO_FATAL_FAILURE(crashAndRestart());
    MetadataStore store(dir.path() / "db.sqlite");
    EXPECT_EQ(text(store, "SELECT COUNT(*) FROM pendingCreates"), "0");
    EXPECT_EQ(text(store, "SELECT COUNT(*) FROM pendingDeletes"), "0");
    EXPECT_EQ(text(store, "SELECT COUNT(*) FROM refusedChanges"), "0") << "a retry took its own work for a refusal";

    const Account account = store.account().value();
    const std::string queues = GetParam().queues;
    const std::map<std::string, std::multiset<std::string>> expected = {
        {"mkdir", {"side/", "top/", "top/mid/", "top/mid/low/"}},
        {"rmfile", {"keep", "gone/", "gone/g1", "gone/g2", "gone/sub/", "gone/sub/s1"}},
        {"rmdir", {"keep", "lone"}},
    };
    const std::multiset<std::string> cloud = cloudTree(account.trashId);
    EXPECT_EQ(cloud, expected.at(queues)) << "the cloud holds a duplicate, a lost or an undeleted item";
    EXPECT_EQ(storeTree(store, account.rootId, account.trashId), cloud) << "the store and the cloud differ";

    if (queues.starts_with("rm")) {
        // Landed once: the trash holds the deleted item exactly once, whole.
        std::multiset<std::string> trashed;
        for (const FakeGoogleDrive::File& f : drive.children(account.trashId.value())) trashed.insert(f.name);
        EXPECT_EQ(trashed, std::multiset<std::string>{queues == "rmdir" ? "gone" : "lone"});
    }
}

std::vector<Crash> queueCrashes() {
    std::vector<Crash> out;
    for (const char* backend : {"google", "dropbox"})
        for (const char* point : {"create", "mkdir3"}) out.push_back({backend, point, "mkdir"});
    for (const char* queues : {"rmfile", "rmdir"}) out.push_back({"google", "trash", queues});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Points, QueueCrash, ::testing::ValuesIn(queueCrashes()), crashName);

}  // namespace
}  // namespace tarvel::testing
