// Helpers for the create and delete queue tests: folders and files in the store, the
// refused-changes log, and running a blocking engine call beside virtual time.
#pragma once

#include "EngineFixture.h"
#include "Encryption/DriveNameCipher.h"
#include "Store/StoreDate.h"

#include <future>
#include <tuple>

namespace tarvel::testing {

class QueueTest : public EngineTest {
protected:
    // A folder or file the cloud and the store both know.
    void known(const std::string& id, const std::string& parent, const std::string& name, bool isFolder,
               const std::string& content = "x") {
        if (isFolder) {
            drive.folder(id, parent, name);
        } else {
            drive.put(id, content, parent, name);
        }
        DriveFile f = drive.get(id);
        drive.clearLog();
        drive.clearCalls();
        store->upsert({Item::fromDrive(f, DriveNameCipher())}, false);
    }
    // A folder made on the volume, waiting for its creation.
    void pendingFolder(const std::string& id, const std::string& parent, const std::string& name) {
        store->queueCreate(Item(id, parent, name, std::nullopt, true, 0, std::string(DriveFile::folderMimeType),
                                std::nullopt, std::nullopt, std::nullopt, false, false, std::nullopt, std::nullopt));
    }
    // (kind, name, reason) of every refused change, oldest first.
    std::vector<std::tuple<std::string, std::string, std::string>> refused() {
        return store->pool().read([](db::ReadTx& tx) {
            std::vector<std::tuple<std::string, std::string, std::string>> out;
            db::Statement& s = tx.db.cached("SELECT kind, name, reason FROM refusedChanges ORDER BY n");
            while (s.step()) out.emplace_back(s.text(0), s.text(1), s.text(2));
            return out;
        });
    }
    int64_t count(const std::string& table) {
        return store->pool().read([&](db::ReadTx& tx) {
            db::Statement& s = tx.db.cached("SELECT COUNT(*) FROM " + table);
            s.step();
            return s.int64(0);
        });
    }
    bool inCloud(const std::string& id) {
        try {
            drive.get(id);
            return true;
        } catch (const DriveError&) {
            return false;
        }
    }
    // Runs `call` on its own thread while the test moves virtual time.
    template <typename F>
    auto beside(F call) {
        return std::async(std::launch::async, std::move(call));
    }
    // Advances in steps until `future` is ready (at most `limit` of virtual time).
    template <typename T>
    bool advanceUntil(std::future<T>& future, Duration limit, Duration step = std::chrono::milliseconds(50)) {
        for (Duration done{0}; done <= limit; done += step) {
            if (future.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready) return true;
            clock.advance(step);
            settle();
        }
        return future.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    }
    double wallNow() const { return StoreDate::seconds(clock.now()); }
};

}  // namespace tarvel::testing
