// A SecretStore kept in memory for unit tests, with switches that make the next
// reads or writes of a name fail (as a refusing keychain would). Thread-safe.
#pragma once

#include "CloudAccess/SecretStore.h"

#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

namespace tarvel::testing {

class MemorySecretStore final : public SecretStore {
public:
    struct Failure : std::runtime_error {
        Failure() : std::runtime_error("the secret store refused") {}
    };

    std::optional<std::string> get(const std::string& name) const override {
        std::lock_guard lock(mutex_);
        if (failReads_.contains(name)) throw Failure();
        auto it = items_.find(name);
        if (it == items_.end()) return std::nullopt;
        return it->second;
    }
    void set(const std::string& bytes, const std::string& name) const override {
        std::lock_guard lock(mutex_);
        if (failWrites_.contains(name)) throw Failure();
        items_[name] = bytes;
        ++writes_;
    }
    void remove(const std::string& name) const override {
        std::lock_guard lock(mutex_);
        if (failWrites_.contains(name)) throw Failure();
        items_.erase(name);
        ++writes_;
    }

    void failReads(const std::string& name, bool fail = true) { toggle(failReads_, name, fail); }
    void failWrites(const std::string& name, bool fail = true) { toggle(failWrites_, name, fail); }
    std::map<std::string, std::string> items() const {
        std::lock_guard lock(mutex_);
        return items_;
    }
    int writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }

private:
    void toggle(std::set<std::string>& set, const std::string& name, bool on) {
        std::lock_guard lock(mutex_);
        if (on)
            set.insert(name);
        else
            set.erase(name);
    }

    mutable std::mutex mutex_;
    mutable std::map<std::string, std::string> items_;
    mutable int writes_ = 0;
    std::set<std::string> failReads_;
    std::set<std::string> failWrites_;
};

}  // namespace tarvel::testing
