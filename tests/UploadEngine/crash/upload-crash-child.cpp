// upload-crash-child: runs an upload engine against a Google Drive at --api (or, with
// --backend dropbox, a Dropbox at --api and --content) on the given store and staging
// folder, and kills itself with SIGKILL at one chosen point.
//
//   upload-crash-child --db F --staging D --config D --sources D --api URL --root ID
//                      --key HEX [--backend google|dropbox --content URL] [--stage]
//                      [--point enqueue|session|midchunk|lastchunk|rename]
//
// With --stage it stages every file of --sources ("e*" encrypted) as "<id>.bin" in
// the root. Without --point it runs until every upload has landed and been settled,
// then exits 0 (1 after two minutes). The "rename" point renames the first plain file
// whose session opens to "<id>-renamed.bin" (written to <sources>/<id>.renamed) and
// dies inside the late rename.
#include "Dropbox/DropboxClient.h"
#include "Encryption/SymmetricKey.h"
#include "GoogleDrive/DriveClient.h"
#include "Platform/DefaultsSuite.h"
#include "Platform/Encoding.h"
#include "Platform/HttpSession.h"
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

[[noreturn]] void die() {
    ::raise(SIGKILL);
    std::abort();
}

// Forwards every call to the real client, dying at the chosen point.
class CrashDrive final : public CloudDrive {
public:
    explicit CrashDrive(CloudDrive& inner) : d_(inner) {}
    using CloudDrive::createFolder;
    using CloudDrive::findOrCreateRoot;

    DriveFile findOrCreateRoot(std::stop_token s) override { return d_.findOrCreateRoot(s); }
    DriveFile findOrCreateTrash(const std::string& r, std::stop_token s) override { return d_.findOrCreateTrash(r, s); }
    std::optional<DriveFile> findMeta(const std::string& r, std::stop_token s) override { return d_.findMeta(r, s); }
    std::string readRange(const std::string& id, ByteRange r, std::stop_token s) override {
        return d_.readRange(id, r, s);
    }
    DriveFile upload(const std::string& c, const DriveMetadata& m, const std::string& mime,
                     const std::optional<std::string>& o, std::stop_token s) override {
        return d_.upload(c, m, mime, o, s);
    }
    FileList list(const std::string& p, const std::optional<std::string>& t, std::stop_token s) override {
        return d_.list(p, t, s);
    }
    void remove(const std::string& id, std::stop_token s) override { d_.remove(id, s); }
    DriveFile get(const std::string& id, std::stop_token s) override { return d_.get(id, s); }
    DriveFile createFolder(const std::string& n, const std::optional<std::string>& p,
                           const std::optional<std::map<std::string, std::string>>& a, std::stop_token s) override {
        return d_.createFolder(n, p, a, s);
    }
    DriveFile update(const std::string& id, const std::optional<std::string>& name, const std::vector<std::string>& add,
                     const std::vector<std::string>& rm,
                     const std::optional<std::map<std::string, std::optional<std::string>>>& props,
                     std::stop_token s) override {
        if (gPoint == "rename" && gRenameArmed) die();
        return d_.update(id, name, add, rm, props, s);
    }
    std::string startPageToken(std::stop_token s) override { return d_.startPageToken(s); }
    ChangePage changes(const std::string& t, std::stop_token s) override { return d_.changes(t, s); }
    DriveAbout about(std::stop_token s) override { return d_.about(s); }
    void download(const std::string& id, const std::filesystem::path& to, std::stop_token s) override {
        d_.download(id, to, s);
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
    UploadStatus queryUploadStatus(const std::string& session, int64_t total, std::stop_token s) override {
        return d_.queryUploadStatus(session, total, s);
    }
    std::optional<DriveFile> setModified(const std::string& id, SystemTime to, std::stop_token s) override {
        return d_.setModified(id, to, s);
    }
    std::optional<DriveFile> alreadyUploaded(const DriveMetadata& m, const std::optional<std::string>& o, int64_t total,
                                             const ByteReader& bytes, std::stop_token s) override {
        return d_.alreadyUploaded(m, o, total, bytes, s);
    }
    std::optional<DriveFile> committedUpload(const std::string& session, int64_t total, const ByteReader& bytes,
                                             std::stop_token s) override {
        return d_.committedUpload(session, total, bytes, s);
    }
    void expectCommits(int delta) override { d_.expectCommits(delta); }
    void discard(const std::string& session, std::stop_token s) override { d_.discard(session, s); }
    bool pathAddressed() const override { return d_.pathAddressed(); }
    bool deletesForReal() const override { return d_.deletesForReal(); }

private:
    CloudDrive& d_;
};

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
    HttpSession http(HttpSession::Options{});
    auto token = [](bool) { return std::string("fake-access-token"); };
    std::unique_ptr<CloudDrive> client;
    if (args["--backend"] == "dropbox") {
        DropboxClient::Options o;
        o.apiHost = args["--api"];
        o.contentHost = args["--content"];
        client = std::make_unique<DropboxClient>(http, token, nullptr, nullptr, o);
    } else {
        client = std::make_unique<DriveClient>(http, token, false, DriveClient::Options{args["--api"], &Clock::system()});
    }
    CrashDrive drive(*client);
    MetadataStore store(args["--db"]);
    if (!store.account())
        store.setAccount(Account("u@example.test", args["--root"], std::nullopt, std::nullopt, std::nullopt, true,
                                 std::nullopt, true));
    Settings settings(DefaultsSuite(args["--config"], "suite"));
    SymmetricKey mk(hexDecode(args["--key"]).value());
    UploadEngine engine(store, drive, settings, args["--staging"], "Crash", args["--root"], {}, 0,
                        [&] { return std::optional(mk); });
    engine.setNotifier({});
    gEngine = &engine;
    engine.start(false);
    if (stage) {
        std::vector<std::filesystem::path> files;
        for (auto& e : std::filesystem::directory_iterator(gSources))
            if (e.path().extension().empty()) files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            std::string id = f.filename().string();
            engine.stage(f, args["--root"], id + ".bin", std::nullopt, std::nullopt, std::nullopt, id[0] == 'e',
                         std::nullopt, std::nullopt, id);
            if (gPoint == "enqueue") die();
        }
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < until) {
        bool busy = !store.pendingUploads().empty() || !store.openSessions(std::nullopt, std::nullopt, std::nullopt).empty() ||
                    !store.lateRenames().empty();
        if (!busy) {
            engine.stop();
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        engine.kick(false);
        engine.tick();  // late renames and abandoned sessions
    }
    std::cerr << "uploads did not finish\n";
    engine.stop();
    return 1;
}
