// Where each provider's backend is chosen. The cloud-access layer only keeps the
// registry (CloudSessions::registerClient); this layer, which links the backends,
// fills it.
// Thread-safe.
#pragma once

#include "CloudAccess/CloudDrive.h"
#include "CloudAccess/CloudID.h"

#include <functional>
#include <stdexcept>
#include <stop_token>

namespace tarvel::Backends {

// Thrown when a cloud's backend is not part of this build yet.
class BackendNotReady : public std::runtime_error {
public:
    explicit BackendNotReady(CloudProvider provider);
};

// Registers the Google Drive, Dropbox and SFTP backends once per process; later calls
// do nothing (a test's own registration stays).
void registerBuiltIn();

// Closes what a backend keeps open between calls (the SFTP connection); nothing for
// the HTTP backends.
void close(CloudProvider provider, CloudDrive& drive);

// Runs `reached` each time the backend gets through to its cloud after refusing the
// stored login, and at its first connection (the SFTP drive's connect); never for the
// HTTP backends, whose refusals end with a sign-in of the application.
void onReached(CloudProvider provider, CloudDrive& drive, std::function<void()> reached);

// Removes the backend's own leftovers of an earlier run on its server (the SFTP
// drive's staging files that no upload names, SFTPDrive::removeLeftovers); nothing for
// the HTTP backends. Throws the backend's errors.
void removeLeftovers(CloudProvider provider, CloudDrive& drive, std::stop_token stop = {});

}  // namespace tarvel::Backends
