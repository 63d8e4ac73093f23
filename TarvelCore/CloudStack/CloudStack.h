// All services of one connected cloud, built together in a fixed order and stopped
// together: paths, settings, metadata store, token session, cloud client, chunk cache,
// range reader, sync engine and upload engine. Building starts no engine; the file
// system's registry starts the upload engine and the polling, and calls stop() once
// when the stack leaves it. The application never builds a stack.
//
// A value: its services are shared, so every copy refers to the same ones. Each
// engine keeps alive the services it was built over, whoever holds it last.
// Thread-safe (the services are); stop() may block while the engines end.
#pragma once

#include "ChunkedReads/ChunkCache.h"
#include "ChunkedReads/RangeReader.h"
#include "CloudAccess/AuthSession.h"
#include "CloudAccess/CloudDrive.h"
#include "CloudAccess/CloudID.h"
#include "CloudAccess/PullOutcome.h"
#include "CloudAccess/TDConfig.h"
#include "CloudStack/SyncEngine.h"
#include "Encryption/SymmetricKey.h"
#include "Platform/Clock.h"
#include "Store/MetadataStore.h"
#include "Store/Paths.h"
#include "Store/Settings.h"
#include "UploadEngine/UploadEngine.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarvel {

class CloudStack {
public:
    using MasterKeyFunction = std::function<std::optional<SymmetricKey>()>;

    CloudID cloud;
    Paths paths;
    std::shared_ptr<Settings> settings;
    std::shared_ptr<MetadataStore> store;
    std::shared_ptr<AuthSession> auth;
    std::shared_ptr<CloudDrive> drive;
    std::shared_ptr<ChunkCache> cache;
    std::shared_ptr<RangeReader> reader;
    std::shared_ptr<UploadEngine> uploads;
    std::shared_ptr<SyncEngine> sync;
    MasterKeyFunction masterKey;
    Pull pull;  // empty for SFTP clouds

    CloudProvider provider() const { return cloud.provider; }

    // Builds the stack over `store`, or over the cloud's own database when none is
    // given; none when that database cannot be opened. The backend's own refusals
    // (Backends::BackendNotReady, CloudSessions::NoClient) are thrown.
    static std::optional<CloudStack> make(const CloudID& cloud, const TDConfig& config,
                                          const std::optional<std::string>& appGroup,
                                          std::shared_ptr<MetadataStore> store = nullptr,
                                          Clock& clock = Clock::system());

    // Stops the upload engine (waiting for its tasks), then the polling, then closes
    // the backend's connection. Nothing else is closed.
    void stop() const;

    // The cloud's master key, read from the secret store on each call: the item
    // "crypto.masterKey." + the cloud key of the service "com.tarveldrive" (in the
    // configured keychain group, none when empty, with the file fallback in
    // `secretsDir`); none unless exactly 32 bytes.
    static MasterKeyFunction masterKeyFunction(const CloudID& cloud, const TDConfig& config,
                                               const std::filesystem::path& secretsDir);

    // The name of this computer for conflict copies; "computer" when it has none.
    static std::string hostName();

private:
    explicit CloudStack(CloudID cloud, Paths paths) : cloud(std::move(cloud)), paths(std::move(paths)) {}
};

}  // namespace tarvel
