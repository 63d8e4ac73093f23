// Test support: replaces one provider's backend while it lives.
#pragma once

#include "CloudAccess/CloudSessions.h"

namespace tarvel::testing {

class ScopedBackend {
public:
    ScopedBackend(CloudProvider provider, CloudSessions::ClientFactory factory)
        : provider_(provider), saved_(CloudSessions::registerClient(provider, std::move(factory))) {}
    ~ScopedBackend() { CloudSessions::registerClient(provider_, std::move(saved_)); }
    ScopedBackend(const ScopedBackend&) = delete;
    ScopedBackend& operator=(const ScopedBackend&) = delete;

private:
    CloudProvider provider_;
    CloudSessions::ClientFactory saved_;
};

}  // namespace tarvel::testing
