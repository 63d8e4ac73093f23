// A cloud's service stack that runs nothing, for tests and benchmarks that build a drive
// volume over a prepared store and need no change polling.
#pragma once

#include "FileSystem/CloudCore.h"

namespace tarvel::testing {

struct IdleStack final : CoreStack {
    explicit IdleStack(std::shared_ptr<MetadataStore> s) : store_(std::move(s)) {}
    MetadataStore& store() override { return *store_; }
    void activate() override {}
    void stop() override {}
    void onSignal() override {}
    void onClearCache() override {}
    void warm() override {}
    void flush(Duration) override {}
    uint64_t passes() override { return 0; }
    std::shared_ptr<MetadataStore> store_;
};

}  // namespace tarvel::testing
