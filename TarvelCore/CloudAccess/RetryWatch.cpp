/*
 * Holds one binding per thread, swapped in and out by Scope objects, and a locked count of running
 * loops per key.
 */
#include "CloudAccess/RetryWatch.h"

namespace tarvel {

namespace {
thread_local std::optional<RetryWatch::Binding> boundWatch;
}  // namespace

RetryWatch::Scope::Scope(std::shared_ptr<RetryWatch> watch, std::string key)
    : Scope(Binding{std::move(watch), std::move(key)}) {}

// The old binding is moved out before the body overwrites it, so nested scopes must end in reverse
// order to restore correctly.
RetryWatch::Scope::Scope(std::optional<Binding> binding) : previous_(std::move(boundWatch)) {
    boundWatch = std::move(binding);
}

RetryWatch::Scope::~Scope() { boundWatch = std::move(previous_); }

std::optional<RetryWatch::Binding> RetryWatch::current() { return boundWatch; }

void RetryWatch::begin(const std::string& key, SystemTime now) {
    std::lock_guard lock(mutex_);
    // The new Entry is used only for an absent key: begins at times 5 and 9 leave calls 2 and
    // since 5.
    auto [it, inserted] = retrying_.try_emplace(key, Entry{0, now});
    it->second.calls += 1;
}

void RetryWatch::end(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = retrying_.find(key);
    if (it == retrying_.end()) return;
    if (it->second.calls < 2)
        retrying_.erase(it);
    else
        it->second.calls -= 1;
}

std::optional<RetryWatch::Entry> RetryWatch::entry(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = retrying_.find(key);
    if (it == retrying_.end()) return std::nullopt;
    return it->second;
}

}  // namespace tarvel
