// The default Google Drive cloud of a benchmark, over the local Google Drive server in
// the benchmark's own process: a store holding the account row and the listed root,
// a client, and the clouds' factory that builds the drive volume with a real upload
// engine (started or not) and no change polling. Settings, stores and staging live
// in `dir`. Not thread-safe; the engine runs its own threads until stopEngine().
#pragma once

#include "ChunkedReads/RangeReader.h"
#include "CloudStack/EngineBinding.h"
#include "DriveVolume/DriveVolume.h"
#include "FileSystem/Clouds.h"
#include "GoogleDrive/DriveClient.h"
#include "Platform/HttpSession.h"
#include "Store/MetadataStore.h"
#include "Store/Paths.h"
#include "Store/Settings.h"
#include "UploadEngine/UploadEngine.h"
#include "fakes/FakeGoogleDrive.h"
#include "fakes/IdleStack.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace tarvel::bench {

class LocalGoogleDrive {
public:
    LocalGoogleDrive(const std::filesystem::path& dir, bool startEngine)
        : dir_(dir), paths(dir / "Library"), settings(DefaultsSuite(dir / "config", "tarveldrive")), start_(startEngine) {
        paths.createDirectories();
        MetadataStore store(paths.dbURL(CloudID::google));
        store.setAccount(Account("me", server.rootId(), "trash", std::nullopt, std::nullopt, false, std::nullopt, true));
        Item root(server.rootId(), "", "Drive", std::nullopt, true, 0, std::string(DriveFile::folderMimeType),
                  std::nullopt, 1, std::nullopt, false, false, std::nullopt, std::nullopt);
        root.parentId.reset();
        store.upsert({root}, false);
        store.markListed(server.rootId());
        client = std::make_shared<DriveClient>(http_, [](bool) { return std::string("fake-access-token"); }, false,
                                               DriveClient::Options{server.baseURL(), &Clock::system()});
    }

    // What Clouds builds the cloud with.
    CoreFactory factory() {
        return [this](const CloudID&, std::shared_ptr<MetadataStore> store) -> std::optional<CloudCore> {
            engine = std::make_shared<UploadEngine>(
                *store, *client, settings, dir_ / "staging", dir_ / "recovered", "Bench", server.rootId(),
                UploadEngine::PullFunction{}, UploadEngine::newFileQuiet, [] { return std::optional<SymmetricKey>(); });
            engine->setNotifier({});
            if (start_) engine->start(false);
            DriveVolume::Setup s;
            s.store = store;
            s.drive = client;
            ChunkCache::Options c;
            c.dir = paths.chunksDir(CloudID::google);
            c.diskReserve = 0;
            s.reader = std::make_shared<RangeReader>(client, std::make_shared<ChunkCache>(c),
                                                     [] { return std::optional<SymmetricKey>(); });
            s.uploads = std::make_shared<EngineBinding>(engine);
            s.scratchDir = paths.scratchDir(CloudID::google);
            s.masterKey = [] { return std::optional<SymmetricKey>(); };
            s.postPulled = [] {};
            return CloudCore{std::make_shared<DriveVolume>(s), std::make_shared<testing::IdleStack>(store)};
        };
    }
    // Stops the engine (its passes read the store): before the clouds go.
    void stopEngine() {
        if (engine) engine->stop();
    }

private:
    std::filesystem::path dir_;
    HttpSession http_{HttpSession::Options{}};

public:
    testing::FakeGoogleDrive server;
    Paths paths;
    Settings settings;
    std::shared_ptr<DriveClient> client;
    std::shared_ptr<UploadEngine> engine;

private:
    bool start_;
};

}  // namespace tarvel::bench
