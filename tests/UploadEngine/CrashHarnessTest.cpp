// The engine killed with SIGKILL at chosen points against the local Google Drive,
// then restarted on the same folders: every staged file must end up as exactly one
// whole cloud file at its name, with nothing left half-way.
#include "Encryption/TDE1.h"
#include "Encryption/TDKeys.h"
#include "Encryption/TDNames.h"
#include "Platform/Encoding.h"
#include "Platform/FileOps.h"
#include "Store/MetadataStore.h"
#include "fakes/FakeGoogleDrive.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <fstream>

extern char** environ;

namespace tarvel::testing {
namespace {

constexpr int64_t MiB = 1048576;

std::string content(size_t n, char seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char(seed + (i * 13 + i / 4093) % 31);
    return s;
}

class CrashHarness : public ::testing::TestWithParam<std::string> {
protected:
    // Runs the child; returns its wait status.
    int runChild(bool stage, const std::string& point) {
        std::vector<std::string> args = {TD_CRASH_CHILD,      "--db",      (dir.path() / "db.sqlite").string(),
                                         "--staging",         (dir.path() / "staging").string(),
                                         "--config",          (dir.path() / "config").string(),
                                         "--sources",         sources().string(),
                                         "--api",             drive.baseURL(),
                                         "--root",            drive.rootId(),
                                         "--key",             hexEncode(masterKey)};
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
    std::string masterKey = content(32, 'K');
};

TEST_P(CrashHarness, EveryStagedFileLandsOnceWholeAfterARestart) {
    const std::string point = GetParam();
    std::filesystem::create_directories(sources());
    const std::map<std::string, int64_t> files = {{"e0", 0},      {"e1", MiB + 1}, {"e2", 32 * MiB + 1},
                                                  {"p0", 0},      {"p1", MiB + 1}, {"p2", 32 * MiB + 1}};
    std::map<std::string, std::string> bodies;
    for (auto& [id, size] : files) {
        bodies[id] = content(size_t(size), id[1]);
        std::ofstream(sources() / id, std::ios::binary) << bodies[id];
    }
    if (point == "midchunk") drive.setLatency(std::chrono::milliseconds(400));
    int first = runChild(true, point);
    ASSERT_TRUE(WIFSIGNALED(first) && WTERMSIG(first) == SIGKILL) << "the child was not killed at " << point;
    drive.setLatency(std::chrono::milliseconds(0));
    int second = runChild(false, "");
    ASSERT_TRUE(WIFEXITED(second) && WEXITSTATUS(second) == 0) << "the restarted engine did not finish";

    MetadataStore store(dir.path() / "db.sqlite");
    std::string integrity = store.pool().read([](db::ReadTx& tx) {
        db::Statement& s = tx.db.cached("PRAGMA integrity_check");
        std::string out = s.step() ? s.text(0) : "";
        s.reset();
        return out;
    });
    EXPECT_EQ(integrity, "ok");
    EXPECT_TRUE(store.pendingUploads().empty()) << "a row was left unfinished";
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "staging")) << "staged files outlived their rows";

    const SymmetricKey mk(masterKey);
    const SymmetricKey nk = TDKeys::nameKey(mk);
    std::map<std::string, std::vector<std::string>> landed;  // shown name -> contents
    int live = 0;
    for (const FakeGoogleDrive::File& f : drive.children(drive.rootId())) {
        if (f.isFolder() || f.trashed) continue;
        ++live;
        if (f.appProperties.count("tdEnc")) {
            TDE1::Header h = TDE1::Header::parse(f.content);
            const int64_t n = TDE1::plaintextSize(int64_t(f.content.size()));
            TDE1::CiphertextRange plan = TDE1::ciphertextRange({0, n}, n);
            landed[TDNames::decName(f.name, nk)].push_back(
                TDE1::decrypt(f.content.substr(size_t(plan.byteRange.lower)), {0, n}, n, h.fileKey(mk), h));
        } else {
            landed[f.name].push_back(f.content);
        }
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

INSTANTIATE_TEST_SUITE_P(Points, CrashHarness,
                         ::testing::Values("enqueue", "session", "midchunk", "lastchunk", "rename"));

}  // namespace
}  // namespace tarvel::testing
