#include "SFTP/SFTPHandles.h"

#include <algorithm>

namespace tarvel {

namespace {
// `path` is `place` or lies below it.
bool under(const std::string& path, const std::string& place) {
    if (path.size() < place.size() || path.compare(0, place.size(), place) != 0) return false;
    return path.size() == place.size() || path[place.size()] == '/' || (!place.empty() && place.back() == '/');
}
}  // namespace

SFTPHandles::SFTPHandles(Clock& clock, size_t capacity, Duration idle, Duration age)
    : clock_(clock), capacity_(capacity), idle_(idle), age_(age) {}

std::optional<std::string> SFTPHandles::take(const std::string& path) {
    std::lock_guard lock(mutex_);
    const Duration now = clock_.uptime();
    for (Entry& e : entries_) {
        if (e.dropped || e.path != path) continue;
        if (now - e.opened >= age_) {
            e.dropped = true;
            continue;
        }
        ++e.users;
        e.used = now;
        return e.handle;
    }
    return std::nullopt;
}

bool SFTPHandles::keep(const std::string& path, const std::string& handle, std::vector<std::string>& due) {
    std::lock_guard lock(mutex_);
    size_t kept = 0;
    Entry* oldest = nullptr;
    for (Entry& e : entries_) {
        if (e.dropped) continue;
        ++kept;
        if (e.users == 0 && (!oldest || e.used < oldest->used)) oldest = &e;
    }
    if (kept >= capacity_) {
        if (!oldest) return false;
        oldest->dropped = true;
    }
    collect(due);
    const Duration now = clock_.uptime();
    entries_.push_back(Entry{path, handle, 1, false, now, now});
    return true;
}

std::vector<std::string> SFTPHandles::release(const std::string& handle, bool drop) {
    std::lock_guard lock(mutex_);
    for (Entry& e : entries_) {
        if (e.handle != handle) continue;
        if (e.users > 0) --e.users;
        if (drop) e.dropped = true;
        e.used = clock_.uptime();
        break;
    }
    std::vector<std::string> due;
    collect(due);
    return due;
}

std::vector<std::string> SFTPHandles::changed(const std::string& path) {
    std::lock_guard lock(mutex_);
    for (Entry& e : entries_)
        if (under(e.path, path)) e.dropped = true;
    std::vector<std::string> due;
    collect(due);
    return due;
}

std::vector<std::string> SFTPHandles::expire() {
    std::lock_guard lock(mutex_);
    if (entries_.empty()) return {};
    const Duration now = clock_.uptime();
    for (Entry& e : entries_)
        if (e.users == 0 && now - e.used >= idle_) e.dropped = true;
    std::vector<std::string> due;
    collect(due);
    return due;
}

std::optional<Duration> SFTPHandles::nextExpiry() const {
    std::lock_guard lock(mutex_);
    std::optional<Duration> next;
    for (const Entry& e : entries_)
        if (!e.dropped && e.users == 0 && (!next || e.used + idle_ < *next)) next = e.used + idle_;
    return next;
}

size_t SFTPHandles::open() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void SFTPHandles::collect(std::vector<std::string>& due) {
    std::erase_if(entries_, [&](const Entry& e) {
        if (!e.dropped || e.users > 0) return false;
        due.push_back(e.handle);
        return true;
    });
}

}  // namespace tarvel
