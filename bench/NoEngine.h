// An upload engine that does nothing, for benchmarks of the volume's local answers.
#pragma once

#include "DriveVolume/VolumeEngine.h"

namespace tarvel::bench {

struct NoEngine final : VolumeEngine {
    Upload stage(const StageRequest&, std::stop_token) override { return Upload(); }
    Upload updatePending(const std::string&, const std::optional<std::string>&,
                         const std::optional<std::string>&) override {
        return Upload();
    }
    void cancel(const std::string&) override {}
    void cancelTouching(const std::set<std::string>&, std::stop_token) override {}
    bool cancelByUser(const std::string&, std::stop_token) override { return false; }
    void kickCreates() override {}
    void ensureCreated(const std::string&, Duration, std::stop_token) override {}
    bool renamePending(const std::string&, const std::string&, const std::optional<std::string>&, const std::string&,
                       std::stop_token) override {
        return false;
    }
    bool dropCreate(const std::string&, std::stop_token) override { return false; }
    void queueDelete(const std::string&, bool, bool) override {}
    void unqueueDelete(const std::string&) override {}
    void releaseOpen(const std::string&) override {}
    void landDeletes(const std::string&, const std::string&, Duration, std::stop_token) override {}
    void beginMove(std::stop_token) override {}
    void endMove() override {}
    std::set<std::string> recentlyGone(const std::set<std::string>&) override { return {}; }
    void queueMeta(const std::string&, std::optional<int64_t>, const std::optional<std::string>&,
                   std::optional<SystemTime>) override {}
    void setStat(const std::string&, int64_t, std::stop_token) override {}
};

}  // namespace tarvel::bench
