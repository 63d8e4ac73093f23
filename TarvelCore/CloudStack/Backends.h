// Where each provider's backend is chosen. The cloud-access layer only keeps the
// registry (CloudSessions::registerClient); this layer, which links the backends,
// fills it.
// Thread-safe.
#pragma once

#include "CloudAccess/CloudDrive.h"
#include "CloudAccess/CloudID.h"

#include <stdexcept>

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

}  // namespace tarvel::Backends
