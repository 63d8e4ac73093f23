// upload-crash-child: runs an upload engine against a Google Drive at --api (or, with
// --backend dropbox, a Dropbox at --api and --content) on the given store and staging
// folder, and kills itself with SIGKILL at one chosen point.
//
//   upload-crash-child --db F --staging D --config D --sources D --api URL --root ID
//                      --key HEX [--backend google|dropbox --content URL] [--stage]
//                      [--point enqueue|burst|session|midchunk|lastchunk|rename|create|mkdir3|trash]
//                      [--queues mkdir|rmfile|rmdir]
//
// With --stage it stages every file of --sources ("e*" encrypted) as "<id>.bin" in
// the root. Without --point it runs until every upload has landed and been settled,
// then exits 0 (1 after two minutes). The "burst" point stages them all at once and
// dies as soon as one stage returns. The "rename" point renames the first plain file
// whose session opens to "<id>-renamed.bin" (written to <sources>/<id>.renamed) and
// dies inside the late rename.
//
// With --queues it works the create and delete queues instead of uploads. "mkdir"
// queues the folders top/mid/low and side (as `mkdir -p` would); "rmfile" and "rmdir"
// make the cloud tree lone, keep, gone/{g1, g2, sub/s1} known to the store and delete
// lone, or gone with its tree child first (as `rm -r` would). Kill points: "create"
// after the first folder batch reached the cloud, "mkdir3" after the second, "trash"
// after the first move into the trash; each before the engine recorded the answer.
// Without --point it runs until no create or delete is pending.
#include "Dropbox/DropboxClient.h"
#include "Encryption/DriveNameCipher.h"
#include "Encryption/SymmetricKey.h"
#include "GoogleDrive/DriveClient.h"
#include "Platform/DefaultsSuite.h"
#include "Platform/Encoding.h"
#include "Platform/HttpSession.h"
#include "fakes/ForwardingDrive.h"
#include "Store/MetadataStore.h"
#include "Store/Settings.h"
#include "UploadEngine/UploadEngine.h"

#include <csignal>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>

using namespace tarvel;

namespace {

std::string gPoint;
UploadEngine* gEngine = nullptr;
std::filesystem::path gSources;
std::atomic<bool> gRenameArmed{false};
std::string gTrashId;
std::atomic<int> gBatches{0};

[[noreturn]] void die() {
    ::raise(SIGKILL);
    std::abort();
}

// Forwards every call to the real client, dying at the chosen point.
class CrashDrive final : public testing::ForwardingDrive {
public:
    using testing::ForwardingDrive::ForwardingDrive;
    using CloudDrive::createFolder;
    using CloudDrive::findOrCreateRoot;
    std::map<std::string, FolderResult> createFolders(const std::vector<FolderEntry>& entries,
                                                      std::stop_token s) override {
        auto answers = d_.createFolders(entries, s);
        // The cloud made the folders; the engine has not recorded them yet.
        const int batch = ++gBatches;
        if ((gPoint == "create" && batch == 1) || (gPoint == "mkdir3" && batch == 2)) die();
        return answers;
    }
    DriveFile update(const std::string& id, const std::optional<std::string>& name, const std::vector<std::string>& add,
                     const std::vector<std::string>& rm,
                     const std::optional<std::map<std::string, std::optional<std::string>>>& props,
                     std::stop_token s) override {
        if (gPoint == "rename" && gRenameArmed) die();
        DriveFile moved = d_.update(id, name, add, rm, props, s);
        // Moved into the trash; the engine has not forgotten the tree yet.
        if (gPoint == "trash" && !gTrashId.empty() && std::find(add.begin(), add.end(), gTrashId) != add.end()) die();
        return moved;
    }
    std::string startResumableUpload(const DriveMetadata& m, int64_t size, const std::string& mime,
                                     const std::optional<std::string>& o, std::stop_token s) override {
        std::string session = d_.startResumableUpload(m, size, mime, o, s);
        if (gPoint == "session") die();
        if (gPoint == "rename" && !gRenameArmed && m.name && m.name->ends_with(".bin") && !m.name->starts_with("e")) {
            std::string id = m.name->substr(0, m.name->size() - 4);
            std::string renamed = id + "-renamed.bin";
            std::ofstream(gSources / (id + ".renamed")) << renamed;
            // The engine's lock is free during cloud calls: a rename arrives now.
            gEngine->updatePending(id, renamed, std::nullopt);
            gRenameArmed = true;
        }
        return session;
    }
    UploadStatus uploadChunk(const std::string& session, const std::string& data, int64_t offset, int64_t total,
                             std::stop_token s) override {
        if (gPoint == "midchunk") {
            // Dies while the chunk is on its way (the server answers slowly).
            std::thread([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
                die();
            }).detach();
        }
        UploadStatus status = d_.uploadChunk(session, data, offset, total, s);
        if (gPoint == "lastchunk" && status.isComplete()) die();
        return status;
    }
};

}  // namespace

namespace {

int64_t rows(MetadataStore& store, const char* sql) {
    return store.pool().read([&](db::ReadTx& tx) {
        db::Statement& s = tx.db.cached(sql);
        s.step();
        int64_t n = s.int64(0);
        s.reset();
        return n;
    });
}

// Queues folders as the volume does: ids the cloud reserved (Google Drive's pool) or
// provisional ones (path-addressed clouds).
void queueFolders(MetadataStore& store, CloudDrive& drive, const std::string& root) {
    if (!drive.pathAddressed()) {
        std::vector<std::string> ids = drive.generateIds(10);
        const double now = double(std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
        store.pool().write([&](db::WriteTx& tx) { store.addPoolIds(tx, ids, now); });
    }
    auto queue = [&](const std::string& parent, const std::string& name) {
        std::optional<std::string> id = drive.pathAddressed() ? drive.generateIds(1).front() : store.takeId();
        store.queueCreate(Item(id.value(), parent, name, std::nullopt, true, 0, std::nullopt, std::nullopt,
                               std::nullopt, std::chrono::system_clock::now(), false, false, std::nullopt,
                               std::nullopt));
        return *id;
    };
    const std::string top = queue(root, "top");
    queue(root, "side");
    const std::string mid = queue(top, "mid");
    queue(mid, "low");
}

// A cloud tree the store knows; returns the ids to delete, children first.
std::vector<std::string> knownTree(MetadataStore& store, CloudDrive& drive, const std::string& root, bool folder) {
    std::vector<Item> items;
    auto known = [&](const DriveFile& f) {
        items.push_back(Item::fromDrive(f, DriveNameCipher()));
        return f.id;
    };
    auto file = [&](const std::string& parent, const std::string& name) {
        DriveMetadata m;
        m.name = name;
        m.parents = std::vector<std::string>{parent};
        return known(drive.upload("content of " + name, m, "text/plain", std::nullopt, {}));
    };
    auto dir = [&](const std::string& parent, const std::string& name) {
        return known(drive.createFolder(name, parent, std::nullopt, std::stop_token{}));
    };
    const std::string lone = file(root, "lone");
    file(root, "keep");
    const std::string gone = dir(root, "gone");
    const std::string g1 = file(gone, "g1");
    const std::string g2 = file(gone, "g2");
    const std::string sub = dir(gone, "sub");
    const std::string s1 = file(sub, "s1");
    store.upsert(items, false);
    if (!folder) return {lone};
    return {s1, sub, g1, g2, gone};
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> args;
    bool stage = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--stage") stage = true;
        else if (i + 1 < argc) args[a] = argv[++i];
    }
    gPoint = args["--point"];
    gSources = args["--sources"];
    const std::string queues = args["--queues"];
    auto store = std::make_shared<MetadataStore>(args["--db"]);
    HttpSession http(HttpSession::Options{});
    auto token = [](bool) { return std::string("fake-access-token"); };
    std::unique_ptr<CloudDrive> client;
    if (args["--backend"] == "dropbox") {
        DropboxClient::Options o;
        o.apiHost = args["--api"];
        o.contentHost = args["--content"];
        // The store resolves the provisional ids of folders the create queue makes.
        client = std::make_unique<DropboxClient>(http, token, nullptr, queues.empty() ? nullptr : store, o);
    } else {
        client = std::make_unique<DriveClient>(http, token, false, DriveClient::Options{args["--api"], &Clock::system()});
    }
    CrashDrive drive(*client);
    std::optional<std::string> trash;
    if (queues.starts_with("rm")) {
        trash = client->findOrCreateTrash(args["--root"], {}).id;
        gTrashId = *trash;
    }
    if (!store->account())
        store->setAccount(Account("u@example.test", args["--root"], trash, std::nullopt, std::nullopt, true,
                                  std::nullopt, true));
    Settings settings(DefaultsSuite(args["--config"], "suite"));
    SymmetricKey mk(hexDecode(args["--key"]).value());
    UploadEngine engine(*store, drive, settings, args["--staging"],
                        std::filesystem::path(args["--staging"]).parent_path() / "recovered", "Crash", args["--root"],
                        {}, 0, [&] { return std::optional(mk); });
    engine.setNotifier({});
    gEngine = &engine;
    engine.start(false);
    if (stage && queues == "mkdir") {
        queueFolders(*store, *client, args["--root"]);
        engine.kickCreates();
    } else if (stage && queues.starts_with("rm")) {
        for (const std::string& id : knownTree(*store, *client, args["--root"], queues == "rmdir"))
            engine.queueDelete(id, false, false);
    } else if (stage) {
        std::vector<std::filesystem::path> files;
        for (auto& e : std::filesystem::directory_iterator(gSources))
            if (e.path().extension().empty()) files.push_back(e.path());
        std::sort(files.begin(), files.end());
        if (gPoint == "burst") {
            // Side by side, as the background closes of a burst: killed once the first
            // returns, the others anywhere between their copy and their batch's commit.
            std::vector<std::thread> stages;
            for (const auto& f : files)
                stages.emplace_back([&, f] {
                    std::string id = f.filename().string();
                    try {
                        engine.stage(f, args["--root"], id + ".bin", std::nullopt, std::nullopt, std::nullopt,
                                     id[0] == 'e', std::nullopt, std::nullopt, id, false, true);
                    } catch (...) {
                    }
                    die();
                });
            for (std::thread& t : stages) t.join();
        }
        for (const auto& f : files) {
            std::string id = f.filename().string();
            engine.stage(f, args["--root"], id + ".bin", std::nullopt, std::nullopt, std::nullopt, id[0] == 'e',
                         std::nullopt, std::nullopt, id);
            if (gPoint == "enqueue") die();
        }
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < until) {
        bool busy = !store->pendingUploads().empty() ||
                    !store->openSessions(std::nullopt, std::nullopt, std::nullopt).empty() ||
                    !store->lateRenames().empty() || rows(*store, "SELECT COUNT(*) FROM pendingCreates") > 0 ||
                    rows(*store, "SELECT COUNT(*) FROM pendingDeletes") > 0;
        if (!busy) {
            engine.stop();
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        engine.kick(false);
        engine.kickCreates();
        engine.tick();  // late renames, abandoned sessions, delete passes
    }
    std::cerr << "the engine did not finish\n";
    engine.stop();
    return 1;
}
