// The Dropbox client's two hot paths against references measured in the same run:
//   - small creates until committed, against the local Dropbox: requests per file
//     through the batched commit, against one finish request per file;
//   - the same through the real upload engine (lanes, store, landing), against the
//     engine whose batches do not wait for the uploads on their way;
//   - Dropbox's content hash over 256 MiB, in memory and streamed from a file,
//     against `sha256sum` of the same bytes.
#include "Dropbox/ContentHasher.h"
#include "Dropbox/DropboxArgs.h"
#include "Dropbox/DropboxClient.h"
#include "Platform/DefaultsSuite.h"
#include "Store/MetadataStore.h"
#include "Store/Settings.h"
#include "UploadEngine/UploadEngine.h"
#include "fakes/FakeDropbox.h"
#include "fakes/ForwardingDrive.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <thread>

#include <stdlib.h>

namespace {

using namespace tarvel;
using Steady = std::chrono::steady_clock;

constexpr int kFiles = 1000;

// Uploads `kFiles` small new files the way the upload engine does, `lanes` at a time;
// returns the requests the server received.
size_t smallCreates(int lanes, size_t& batchRequests, double& seconds) {
    testing::FakeDropbox server;
    DropboxClient::Options o;
    o.apiHost = server.apiURL();
    o.contentHost = server.contentURL();
    DropboxClient client(HttpSession::shared(), [](bool) { return std::string("fake-access-token"); }, nullptr, nullptr, o);
    client.rootID();
    const size_t before = server.api().requests().size() + server.content().requests().size();
    std::atomic<int> next{0};
    std::atomic<int> failures{0};
    auto start = Steady::now();
    std::vector<std::thread> workers;
    for (int l = 0; l < lanes; ++l)
        workers.emplace_back([&] {
            for (int i = next++; i < kFiles; i = next++) {
                DriveMetadata md;
                md.name = "file" + std::to_string(i) + ".txt";
                std::string bytes = "content of file " + std::to_string(i);
                try {
                    std::string url = client.startResumableUpload(md, static_cast<int64_t>(bytes.size()), "", std::nullopt);
                    if (!client.uploadChunk(url, bytes, 0, static_cast<int64_t>(bytes.size())).isComplete()) ++failures;
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    for (auto& w : workers) w.join();
    seconds = std::chrono::duration<double>(Steady::now() - start).count();
    if (failures) std::cerr << "dropbox bench: " << failures << " uploads failed\n";
    batchRequests = server.count("files/upload_session/finish_batch_v2");
    return server.api().requests().size() + server.content().requests().size() - before;
}

// The client with the engine's announcements of uploads on their way dropped: each
// batch goes out with whatever has arrived (the reference).
class Unannounced final : public testing::ForwardingDrive {
public:
    using ForwardingDrive::ForwardingDrive;
    void expectCommits(int) override {}
};

// Requests per endpoint since `before` requests of each host, "name count" pairs.
std::string perEndpoint(testing::FakeDropbox& server, size_t apiBefore, size_t contentBefore) {
    std::map<std::string, size_t> counts;
    auto api = server.api().requests();
    auto content = server.content().requests();
    for (size_t i = apiBefore; i < api.size(); ++i) ++counts[api[i].path];
    for (size_t i = contentBefore; i < content.size(); ++i) ++counts[content[i].path];
    std::string out;
    for (const auto& [path, n] : counts) out += "\n      " + path + ": " + std::to_string(n);
    return out;
}

// Stages `kFiles` small new files in a real upload engine over the Dropbox client and
// waits until every one is committed; returns the requests the server received.
// `announced` false runs the engine over Unannounced.
size_t engineCreates(bool announced, size_t& batchRequests, double& seconds, std::string& endpoints) {
    testing::FakeDropbox server;
    DropboxClient::Options o;
    o.apiHost = server.apiURL();
    o.contentHost = server.contentURL();
    DropboxClient client(HttpSession::shared(), [](bool) { return std::string("fake-access-token"); }, nullptr, nullptr, o);
    const std::string root = client.rootID();

    std::string pattern = (std::filesystem::temp_directory_path() / "td-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 0;
    const std::filesystem::path dir = pattern;
    std::filesystem::create_directories(dir / "local");
    size_t requests = 0;
    {
        MetadataStore store(dir / "db.sqlite");
        store.setAccount(Account("a@b.c", root, std::nullopt, std::nullopt, std::nullopt, false, std::nullopt, false));
        Settings settings(DefaultsSuite(dir / "config", "suite"));
        Unannounced unannounced(client);
        CloudDrive& drive = announced ? static_cast<CloudDrive&>(client) : unannounced;
        UploadEngine engine(store, drive, settings, dir / "staging", dir / "recovered", "bench", root, {}, 0,
                            [] { return std::nullopt; });
        engine.setMonitorFactory({});
        engine.setNotifier([](const std::string&) {});
        std::vector<std::string> ids;
        for (int i = 0; i < kFiles; ++i) {
            std::filesystem::path p = dir / "local" / std::to_string(i);
            std::ofstream(p, std::ios::binary) << "content of file " << i;
            ids.push_back("u" + std::to_string(i));
            engine.stage(p, root, "file" + std::to_string(i) + ".txt", std::nullopt, std::nullopt, std::nullopt, false,
                         std::nullopt, std::nullopt, ids.back());
        }
        const size_t apiBefore = server.api().requests().size();
        const size_t contentBefore = server.content().requests().size();
        const size_t before = apiBefore + contentBefore;
        auto start = Steady::now();
        engine.start(false);
        engine.kick(true);
        size_t done = 0;
        while (Steady::now() - start < std::chrono::minutes(5)) {
            done = 0;
            for (const auto& id : ids) {
                auto row = store.upload(id);
                if (row && row->state == UploadState::done) ++done;
            }
            if (done == ids.size()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        seconds = std::chrono::duration<double>(Steady::now() - start).count();
        engine.stop();
        if (done != ids.size()) std::cerr << "dropbox bench: " << ids.size() - done << " uploads not committed\n";
        requests = server.api().requests().size() + server.content().requests().size() - before;
        batchRequests = server.count("files/upload_session/finish_batch_v2");
        endpoints = perEndpoint(server, apiBefore, contentBefore);
    }
    std::filesystem::remove_all(dir);
    return requests;
}

}  // namespace

int main() {
    std::printf("small creates until committed (%d files; reference: one start and one finish per file = %d requests)\n",
                kFiles, 2 * kFiles);
    for (int lanes : {4, 8, kFiles}) {
        size_t batches = 0;
        double seconds = 0;
        size_t requests = smallCreates(lanes, batches, seconds);
        std::printf("  %4d at once: %zu requests (%zu batch commits instead of %d finishes), ratio %.3f of the reference, "
                    "%.0f files/s\n",
                    lanes, requests, batches, kFiles, double(requests) / (2.0 * kFiles), kFiles / seconds);
    }

    {
        // The engine announces the uploads on their way to the batch; the reference run
        // drops those announcements.
        size_t batches[2] = {0, 0};
        double seconds[2] = {0, 0};
        size_t requests[2] = {0, 0};
        std::string endpoints[2];
        for (int announced : {0, 1})
            requests[announced] = engineCreates(announced == 1, batches[announced], seconds[announced], endpoints[announced]);
        std::printf("  through the upload engine, batches not waiting for uploads on their way (reference): %zu requests "
                    "(%zu batch commits), %.0f files/s%s\n",
                    requests[0], batches[0], kFiles / seconds[0], endpoints[0].c_str());
        std::printf("  through the upload engine: %zu requests (%zu batch commits instead of %d finishes), ratio %.3f of "
                    "one start and one finish per file, %.3f of the reference; %.0f files/s, ratio %.2f of the "
                    "reference's%s\n",
                    requests[1], batches[1], kFiles, double(requests[1]) / (2.0 * kFiles),
                    double(requests[1]) / double(std::max<size_t>(requests[0], 1)), kFiles / seconds[1],
                    seconds[0] / seconds[1], endpoints[1].c_str());
    }

    const size_t size = size_t(256) << 20;
    std::string bytes(size, '\0');
    std::mt19937_64 rng(5);
    for (size_t i = 0; i + 8 <= size; i += 8) {
        uint64_t v = rng();
        std::memcpy(&bytes[i], &v, 8);
    }
    auto start = Steady::now();
    std::string hash = dropbox::contentHash(bytes);
    double ours = std::chrono::duration<double>(Steady::now() - start).count();

    std::string pattern = (std::filesystem::temp_directory_path() / "td-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    std::filesystem::path dir = pattern;
    auto file = dir / "bytes.bin";
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::string command = "sha256sum '" + file.string() + "' > /dev/null";
    std::system(command.c_str());  // warms the page cache
    start = Steady::now();
    int rc = std::system(command.c_str());
    double reference = std::chrono::duration<double>(Steady::now() - start).count();

    // The same file streamed through the hasher in one pass of 4 MiB reads.
    start = Steady::now();
    dropbox::ContentHasher hasher;
    {
        std::ifstream in(file, std::ios::binary);
        std::string buffer(size_t(dropbox::hashBlockSize), '\0');
        while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0)
            hasher.update(std::string_view(buffer.data(), size_t(in.gcount())));
    }
    std::string streamedHash = hasher.finish();
    double streamed = std::chrono::duration<double>(Steady::now() - start).count();
    std::filesystem::remove_all(dir);
    if (rc != 0) {
        std::cerr << "dropbox bench: sha256sum failed\n";
        return 1;
    }
    if (streamedHash != hash) std::cerr << "dropbox bench: the streamed hash differs\n";
    std::printf("content hash of 256 MiB in memory: %.0f MiB/s; sha256sum of the same bytes: %.0f MiB/s; "
                "ratio %.2f (%s)\n",
                256 / ours, 256 / reference, reference / ours, hash.substr(0, 12).c_str());
    std::printf("content hash of the same 256 MiB file streamed: %.0f MiB/s; ratio %.2f against sha256sum\n",
                256 / streamed, reference / streamed);
    return 0;
}
