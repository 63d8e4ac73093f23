// The create and delete queues against the local Google Drive, in one run:
//  - `rm -r` of a tree of 100 folders x 100 files (10,000 files): every item queued
//    children first as the volume queues them, until no delete is pending; against
//    the same tree moved to the trash one request per item through the same client
//    (what a drive without a delete queue sends);
//  - `mkdir -p` of 3 levels x 100 folders: queued parents first, until no create is
//    pending; against the same 300 folders made one request at a time.
// Prints the time and the requests the server received for each, and the ratios to
// the reference.
#include "Encryption/DriveNameCipher.h"
#include "GoogleDrive/DriveClient.h"
#include "Platform/DefaultsSuite.h"
#include "Platform/HttpSession.h"
#include "Store/MetadataStore.h"
#include "Store/Settings.h"
#include "UploadEngine/UploadEngine.h"
#include "fakes/FakeGoogleDrive.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

using namespace tarvel;
using tarvel::testing::FakeGoogleDrive;
using Seconds = std::chrono::duration<double>;

namespace {

constexpr int kFolders = 100;
constexpr int kFilesEach = 100;
constexpr int kLevels = 3;

int64_t rows(MetadataStore& store, const char* sql) {
    return store.pool().read([&](db::ReadTx& tx) {
        db::Statement& s = tx.db.cached(sql);
        s.step();
        const int64_t n = s.int64(0);
        s.reset();
        return n;
    });
}

// "<prefix><n>", appended: GCC 12 warns falsely on `"literal" + std::to_string(n)`.
std::string named(const char* prefix, int n) {
    std::string out = prefix;
    out += std::to_string(n);
    return out;
}

// A private folder removed at the end.
struct Scratch {
    Scratch() {
        std::string templ = (std::filesystem::temp_directory_path() / "td-queues-bench-XXXXXX").string();
        if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp");
        path = templ;
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

struct Bench {
    Bench(FakeGoogleDrive& d, const std::filesystem::path& dir)
        : drive(d),
          http(HttpSession::Options{}),
          client(http, [](bool) { return std::string("fake-access-token"); }, false,
                 DriveClient::Options{d.baseURL(), &Clock::system()}),
          store(dir / "db.sqlite"),
          settings(DefaultsSuite(dir / "config", "suite")),
          engine(store, client, settings, dir / "staging", dir / "recovered", "Bench", d.rootId(), {}, 0,
                 [] { return std::optional<SymmetricKey>(); }) {
        trashId = client.findOrCreateTrash(d.rootId(), {}).id;
        store.setAccount(
            Account("u@example.test", d.rootId(), trashId, std::nullopt, std::nullopt, true, std::nullopt, true));
        engine.setNotifier({});
        engine.start(false);
    }

    // A tree of kFolders x kFilesEach files in the cloud; returns its top folder.
    std::string tree(const std::string& name) {
        const std::string top = drive.addFolder({.name = name, .parent = drive.rootId()});
        for (int f = 0; f < kFolders; ++f) {
            const std::string folder = drive.addFolder({.name = named("d", f), .parent = top});
            for (int i = 0; i < kFilesEach; ++i)
                drive.addFile({.name = named("f", i), .parent = folder, .content = "x"});
        }
        return top;
    }
    // Lists the tree into the store, as browsing it would; returns (id, parent) children first.
    std::vector<std::pair<std::string, std::string>> learn(const std::string& top) {
        std::vector<std::pair<std::string, std::string>> order;
        std::vector<Item> items;
        std::function<void(const std::string&)> walk = [&](const std::string& folder) {
            std::optional<std::string> page;
            do {
                FileList list = client.list(folder, page, {});
                for (const DriveFile& f : list.files) {
                    items.push_back(Item::fromDrive(f, DriveNameCipher()));
                    if (f.isFolder()) walk(f.id);
                    order.emplace_back(f.id, folder);
                }
                page = list.nextPageToken;
            } while (page);
        };
        items.push_back(Item::fromDrive(client.get(top, {}), DriveNameCipher()));
        walk(top);
        order.emplace_back(top, drive.rootId());
        store.upsert(items, false);
        return order;
    }
    void waitUntilNone(const char* table) {
        const std::string sql = std::string("SELECT COUNT(*) FROM ") + table;
        while (rows(store, sql.c_str()) > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    FakeGoogleDrive& drive;
    HttpSession http;
    DriveClient client;
    MetadataStore store;
    Settings settings;
    std::string trashId;
    UploadEngine engine;
};

double since(std::chrono::steady_clock::time_point start) {
    return Seconds(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    Scratch dir;
    FakeGoogleDrive drive;
    Bench bench(drive, dir.path);

    if (only != "mkdir") {
        const int items = kFolders * kFilesEach + kFolders + 1;
        // Reference: one trash move per item, one after another.
        const std::string plain = bench.tree("plain");
        const auto plainIds = bench.learn(plain);
        size_t before = drive.server().requests().size();
        auto start = std::chrono::steady_clock::now();
        for (const auto& [id, parent] : plainIds)
            bench.client.update(id, std::nullopt, {bench.trashId}, {parent}, std::nullopt, {});
        const double bare = since(start);
        const size_t bareCalls = drive.server().requests().size() - before;

        const std::string top = bench.tree("tree");
        const auto ids = bench.learn(top);
        before = drive.server().requests().size();
        start = std::chrono::steady_clock::now();
        for (const auto& [id, parent] : ids) bench.engine.queueDelete(id, false, false);
        const double queued = since(start);
        bench.waitUntilNone("pendingDeletes");
        const double landed = since(start);
        const size_t calls = drive.server().requests().size() - before;
        std::printf("rm -r of %d items   one request per item: %.2f s, %zu requests\n", items, bare, bareCalls);
        std::printf("  engine: queued (what the user waits) %.2f s  ratio %.3fx\n", queued, queued / bare);
        std::printf("  engine: landed in the cloud %.2f s  ratio %.3fx; %zu requests (goal: one), ratio %.5fx\n",
                    landed, landed / bare, calls, double(calls) / double(bareCalls));
    }
    if (only == "rm") {
        bench.engine.stop();
        return 0;
    }

    // The pool of reserved ids the volume takes folder ids from, filled beforehand.
    const int folders = kLevels * kFolders;
    {
        std::vector<std::string> ids = bench.client.generateIds(folders, {});
        const double now = Seconds(std::chrono::system_clock::now().time_since_epoch()).count();
        bench.store.pool().write([&](db::WriteTx& tx) { bench.store.addPoolIds(tx, ids, now); });
    }
    // Reference: the same folders one request at a time, parents first.
    size_t before = drive.server().requests().size();
    auto start = std::chrono::steady_clock::now();
    const std::string plainTop =
        bench.client.createFolder("plain-mkdir", drive.rootId(), std::nullopt, std::stop_token{}).id;
    for (int i = 0; i < kFolders; ++i) {
        std::string parent = plainTop;
        for (int level = 0; level < kLevels; ++level) {
            const std::string name = named("l", level) + named("-", i);
            parent = bench.client.createFolder(name, parent, std::nullopt, std::stop_token{}).id;
        }
    }
    const double bare = since(start);
    const size_t bareCalls = drive.server().requests().size() - before - 1;

    const std::string top = bench.client.createFolder("mkdir", drive.rootId(), std::nullopt, std::stop_token{}).id;
    bench.store.upsert({Item::fromDrive(bench.client.get(top, {}), DriveNameCipher())}, false);
    before = drive.server().requests().size();
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFolders; ++i) {
        std::string parent = top;
        for (int level = 0; level < kLevels; ++level) {
            const std::string id = bench.store.takeId().value();
            bench.store.queueCreate(Item(id, parent, named("l", level) + named("-", i),
                                         std::nullopt, true, 0, std::nullopt, std::nullopt, std::nullopt,
                                         std::chrono::system_clock::now(), false, false, std::nullopt, std::nullopt));
            parent = id;
        }
    }
    bench.engine.kickCreates();
    const double queued = since(start);
    bench.waitUntilNone("pendingCreates");
    const double made = since(start);
    const size_t calls = drive.server().requests().size() - before;
    std::printf("mkdir -p of %d x %d folders   one request each: %.2f s, %zu requests\n", kLevels, kFolders, bare,
                bareCalls);
    std::printf("  engine: queued (what the user waits) %.3f s  ratio %.3fx\n", queued, queued / bare);
    std::printf("  engine: made in the cloud %.2f s  ratio %.3fx; %zu requests, ratio %.3fx\n", made, made / bare,
                calls, double(calls) / double(bareCalls));
    bench.engine.stop();
    return 0;
}
