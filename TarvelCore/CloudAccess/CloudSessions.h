// What a cloud identity builds: its token session and its backend behind the backend
// contract, over the process's shared HTTP session. Nothing is cached: each call
// makes new objects, owned by the caller.
//
// Backends are registered per provider (registerClient) by the code that links them
// (the cloud service stack registers the built-in ones); this layer includes none.
// client() for a provider without a backend throws NoClient. Thread-safe.
#pragma once

#include "CloudAccess/AuthSession.h"
#include "CloudAccess/CloudDrive.h"
#include "CloudAccess/CloudID.h"
#include "CloudAccess/TDConfig.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace tarvel {

class MetadataStore;

namespace CloudSessions {

// The OAuth provider of the identity: google(config, slot), dropbox(config, slot) or
// sftp(slot).
OAuthProvider providerFor(const CloudID& cloud, const TDConfig& config);

// A new token session whose secrets live under the service "com.tarveldrive." + the
// provider's name, in the configured keychain group (none when empty), with the
// keychain's file fallback in `secretsDir` (Paths::secretsDir()), over the shared HTTP
// session. The file system's service stack passes 60 s; the application 0.
std::shared_ptr<AuthSession> auth(const CloudID& cloud, const TDConfig& config, Duration recheckStoredToken,
                                  const std::filesystem::path& secretsDir);

// Dropbox: the id the store knew for an item at a lower-case Dropbox path (deleted
// entries of the change feed carry only a path).
using DeletedID = std::function<std::optional<std::string>(const std::string& id)>;

// What a backend is built from. Each provider gets only what its backend takes:
//   google:  session, token, wide
//   dropbox: session, token, deletedID, store
//   sftp:    token (the stored login), store, timeout 30 s, idleCheck 60 s
struct ClientParts {
    HttpSession* session = nullptr;
    HTTPRetry::TokenFunction token;  // keeps the token session alive
    DeletedID deletedID;
    bool wide = false;
    std::shared_ptr<MetadataStore> store;
    Duration timeout{0};
    Duration idleCheck{0};
};
using ClientFactory = std::function<std::shared_ptr<CloudDrive>(const ClientParts& parts)>;

// Thrown by client() when this program has no backend for the provider.
class NoClient : public std::logic_error {
public:
    explicit NoClient(CloudProvider provider);
};

// Makes `factory` the backend of `provider` for this process; returns the one it
// replaced (empty when none), so a caller can put it back.
ClientFactory registerClient(CloudProvider provider, ClientFactory factory);

// The cloud's backend, using `session`'s access tokens. Throws NoClient.
std::shared_ptr<CloudDrive> client(const CloudID& cloud, const std::shared_ptr<AuthSession>& session,
                                   DeletedID deletedID, bool wide, std::shared_ptr<MetadataStore> store);

}  // namespace CloudSessions

}  // namespace tarvel
