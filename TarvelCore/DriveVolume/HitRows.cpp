#include "DriveVolume/HitRows.h"

namespace tarvel {

std::shared_ptr<const Item> HitRows::find(const std::string& key, uint64_t commits, Duration now) const {
    auto it = rows_.find(key);
    if (it == rows_.end()) return nullptr;
    const Kept& k = it->second;
    // A clock that went back is no proof of freshness either.
    if (k.commits != commits || now < k.readAt || now - k.readAt >= maxAge_) return nullptr;
    return k.row;
}

void HitRows::keep(const std::string& key, std::shared_ptr<const Item> row, uint64_t commits, Duration now) {
    if (rows_.size() >= capacity_ && !rows_.count(key)) rows_.clear();
    rows_[key] = Kept{std::move(row), commits, now};
}

}  // namespace tarvel
