// A volume over real parts for the file-system operations: VolumeFixture's SQLite
// store, recording engine and manual clock, plus a real range reader over the
// in-memory cloud, whose downloads can be held at a gate and whose drive kind
// (path-addressed, final deletes) a test chooses.
#pragma once

#include "ChunkedReads/ChunkCache.h"
#include "CloudAccess/DriveError.h"
#include "Encryption/DriveNameCipher.h"
#include "Platform/PosixError.h"
#include "VolumeFixture.h"
#include "support/Gate.h"

#include <fstream>
#include <functional>
#include <sstream>
#include <utility>

namespace tarvel::testing {

class OpsDrive : public StallingDrive {
public:
    bool pathAddr = false;
    bool forReal = false;
    bool pathAddressed() const override { return pathAddr; }
    bool deletesForReal() const override { return forReal; }

    // Downloads block after arriving until the gate opens.
    void holdDownloads() {
        std::lock_guard l(m_);
        hold_ = true;
    }
    void openDownloads() { gate_.open(); }
    bool waitDownloads(int n) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, std::chrono::seconds(10), [&] { return arrived_ >= n; });
    }
    int downloads() const {
        std::lock_guard l(m_);
        return arrived_;
    }
    void download(const std::string& id, const std::filesystem::path& to, std::stop_token stop) override {
        bool hold = false;
        {
            std::lock_guard l(m_);
            ++arrived_;
            hold = hold_;
            cv_.notify_all();
        }
        if (hold) gate_.wait();
        MemoryDrive::download(id, to, stop);
    }

    // Folder creations block after arriving until their gate opens.
    void holdCreates() {
        std::lock_guard l(m_);
        holdCreates_ = true;
    }
    void openCreates() { createGate_.open(); }
    // The next folder creation fails with this error.
    void failNextCreate(std::exception_ptr e) {
        std::lock_guard l(m_);
        createError_ = std::move(e);
    }
    bool waitCreates(int n) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, std::chrono::seconds(10), [&] { return creates_ >= n; });
    }
    using MemoryDrive::createFolder;
    DriveFile createFolder(const std::string& name, const std::optional<std::string>& parent,
                           const std::optional<std::map<std::string, std::string>>& props,
                           std::stop_token stop) override {
        bool hold = false;
        {
            std::lock_guard l(m_);
            ++creates_;
            hold = holdCreates_;
            cv_.notify_all();
        }
        if (hold) createGate_.wait();
        {
            std::lock_guard l(m_);
            if (createError_) std::rethrow_exception(std::exchange(createError_, nullptr));
        }
        return MemoryDrive::createFolder(name, parent, props, stop);
    }

    // Links made in the cloud during the call: a real link on an SFTP-like server.
    DriveFile createLink(const std::string& name, const std::string& parent, const std::string& content,
                         const std::optional<std::string>& target, const std::map<std::string, std::string>& props,
                         std::stop_token) override {
        const std::string id = "link" + std::to_string(++links_);
        put(id, content, parent, name);
        setRecord(id, [&](DriveFile& f) {
            std::map<std::string, std::string> p = props;
            if (realLinks) p["tdLink"] = "real";
            if (target) p["tdTarget"] = *target;
            f.appProperties = p;
        });
        return get(id, {});
    }
    bool realLinks = false;

    // Runs once, after the next cloud move and before its answer returns: something
    // that lands meanwhile (an upload's new version) is newer than that answer.
    std::function<void(const std::string& id)> afterUpdate;
    DriveFile update(const std::string& id, const std::optional<std::string>& name,
                     const std::vector<std::string>& addParents, const std::vector<std::string>& removeParents,
                     const std::optional<std::map<std::string, std::optional<std::string>>>& appProperties,
                     std::stop_token stop) override {
        DriveFile answer = MemoryDrive::update(id, name, addParents, removeParents, appProperties, stop);
        if (auto hook = std::exchange(afterUpdate, nullptr)) hook(id);
        return answer;
    }
    // The next look-up of this item fails (a cloud that stopped answering).
    void failNextGet(std::string id) {
        std::lock_guard l(m_);
        failGet_ = std::move(id);
    }
    DriveFile get(const std::string& id, std::stop_token stop) override {
        {
            std::lock_guard l(m_);
            if (failGet_ == id) {
                failGet_.reset();
                throw DriveError::http(503, "unavailable", "");
            }
        }
        return StallingDrive::get(id, stop);
    }

private:
    std::atomic<int> links_{0};
    mutable std::mutex m_;
    bool holdCreates_ = false;
    int creates_ = 0;
    Gate createGate_;
    std::exception_ptr createError_;
    std::optional<std::string> failGet_;
    std::condition_variable cv_;
    bool hold_ = false;
    int arrived_ = 0;
    Gate gate_;
};

class OpsFixture : public VolumeFixture {
protected:
    void SetUp() override {
        VolumeFixture::SetUp();
        ops = std::make_shared<OpsDrive>();
        drive = ops;
        ChunkCache::Options o;
        o.dir = dir.path() / "cache";
        o.capBytes = int64_t(1) << 40;
        o.diskReserve = 0;
        cache = std::make_shared<ChunkCache>(o);
        reader = std::make_shared<RangeReader>(drive, cache, [] { return std::optional<SymmetricKey>(); });
    }
    void TearDown() override {
        volume.reset();
        reader.reset();
        // A sidecar's spare goes with its sidecar: none is left behind by a copy's end.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(scratchDir, ec)) {
            const std::string n = e.path().filename().string();
            if (!n.ends_with(Scratch::spareExtension)) continue;
            const std::string sidecar = n.substr(0, n.size() - Scratch::spareExtension.size());
            EXPECT_TRUE(std::filesystem::exists(scratchDir / sidecar)) << "a spare without its sidecar: " << n;
        }
    }
    DriveVolume& openOps() {
        DriveVolume::Setup s = setup();
        s.reader = reader;
        return open(std::move(s));
    }
    // A file in the cloud and its row as a listing writes it.
    Item cloud(const std::string& id, const std::string& content, const std::string& name,
               const std::string& parent = "root") {
        ops->put(id, content, parent, name);
        Item it = Item::fromDrive(ops->get(id, {}), DriveNameCipher());
        store->upsert({it}, false);
        return it;
    }
    Item folder(const std::string& id, const std::string& name, const std::string& parent = "root") {
        Item f = row(id, name, parent, true);
        f.size = 0;
        store->upsert({f}, false);
        return f;
    }
    uint64_t idOf(const std::string& key) {
        auto l = volume->lock();
        return volume->id(l, key);
    }
    std::string keyOf(uint64_t id) {
        auto l = volume->lock();
        return volume->key(l, id);
    }
    std::optional<Scratch> copyOf(const std::string& key) {
        auto l = volume->lock();
        const Scratch* s = volume->scratch(l).find(key);
        return s ? std::optional<Scratch>(*s) : std::nullopt;
    }
    static std::string fileText(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string readAll(uint64_t id, size_t max = 1 << 16) {
        std::string buf(max, '\0');
        buf.resize(volume->read(id, 0, buf));
        return buf;
    }
    // The files in the scratch folder other than status files.
    std::set<std::string> scratchFiles() {
        std::set<std::string> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(scratchDir, ec)) {
            std::string n = e.path().filename().string();
            // Spares are the sidecars' own bookkeeping (checked at the end of each test).
            if (n.size() >= 36 && !n.ends_with(Scratch::spareExtension)) out.insert(n);
        }
        return out;
    }
    // The POSIX code a call throws, 0 when it returns.
    template <typename F>
    static int errnoOf(F&& f) {
        try {
            f();
        } catch (const std::system_error& e) {
            return e.code().value();
        }
        return 0;
    }
    // Waits until `n` creates wait for a claim.
    bool claimWaiters(int n) {
        return eventually([&] {
            auto l = volume->lock();
            return volume->claimWaiters(l) == n;
        });
    }
    int count(const std::string& prefix) {
        int n = 0;
        for (const std::string& c : engine->calls())
            if (c.rfind(prefix, 0) == 0) ++n;
        return n;
    }

    std::shared_ptr<OpsDrive> ops;
    std::shared_ptr<ChunkCache> cache;
    std::shared_ptr<RangeReader> reader;
};

}  // namespace tarvel::testing
