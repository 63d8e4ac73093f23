// One cloud as the file system serves it: its drive volume and a handle on the
// services built with it. The registry builds cores only through a CoreFactory,
// so the service stack stays behind this seam (tests build cores over fakes).
#pragma once

#include "CloudAccess/CloudID.h"
#include "DriveVolume/DriveVolume.h"
#include "Platform/Clock.h"
#include "Store/MetadataStore.h"

#include <functional>
#include <memory>
#include <optional>

namespace tarvel {

// The services of one cloud, as the registry drives them. Implementations are
// thread-safe; every call may block on the network or on the store.
class CoreStack {
public:
    virtual ~CoreStack() = default;
    // The cloud's store, shared with the volume.
    virtual MetadataStore& store() = 0;
    // Starts the upload engine (watching the network) and the change polling.
    virtual void activate() = 0;
    // Stops every engine and waits for them; called once, when the core leaves.
    virtual void stop() = 0;
    // The settings signal: new cache cap, kick the uploads, one change pass.
    virtual void onSignal() = 0;
    // The cache-clear signal: empties the chunk cache.
    virtual void onClearCache() = 0;
    // Opens the content connection early (and fetches a token); errors are ignored.
    virtual void warm() = 0;
    // Waits at most `within` for pending uploads to go out.
    virtual void flush(Duration within) = 0;
    // Change passes ended so far. Never blocks.
    virtual uint64_t passes() = 0;
};

struct CloudCore {
    std::shared_ptr<DriveVolume> volume;
    std::shared_ptr<CoreStack> stack;
};

// Builds the core of a cloud over its already opened store; none when it cannot
// (the stack's own store fails to open, ...). May block; never called with the
// registry's global lock held.
using CoreFactory = std::function<std::optional<CloudCore>(const CloudID&, std::shared_ptr<MetadataStore>)>;

}  // namespace tarvel
