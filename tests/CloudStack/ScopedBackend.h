// Test support: replaces one provider's backend while it lives.
#pragma once

#include "CloudAccess/CloudSessions.h"
#include "CloudStack/Backends.h"

namespace tarvel::testing {

class ScopedBackend {
public:
    ScopedBackend(CloudProvider provider, CloudSessions::ClientFactory factory)
        : provider_(provider), saved_(replace(provider, std::move(factory))) {}
    ~ScopedBackend() { CloudSessions::registerClient(provider_, std::move(saved_)); }
    ScopedBackend(const ScopedBackend&) = delete;
    ScopedBackend& operator=(const ScopedBackend&) = delete;

private:
    // The built-in backends are registered first: the first stack of a program
    // registers them, and would otherwise put the real backend back over this one.
    static CloudSessions::ClientFactory replace(CloudProvider provider, CloudSessions::ClientFactory factory) {
        Backends::registerBuiltIn();
        return CloudSessions::registerClient(provider, std::move(factory));
    }

    CloudProvider provider_;
    CloudSessions::ClientFactory saved_;
};

}  // namespace tarvel::testing
