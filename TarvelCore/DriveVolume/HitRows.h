// The store rows of files recently read from the chunk cache, so that such a read,
// the hot path of a warm file, needs no database transaction of its own.
//
// A kept row is used while the store has committed nothing in this process since it
// was read (MetadataStore::commits), and for at most `maxAge` of uptime: a change
// another process writes to the file is seen within that time, as attributes are.
// Holds at most `capacity` rows; keeping one more drops them all, so a scan over
// many files cannot grow it.
// Thread-safety: none; the owning volume's lock guards it.
#pragma once

#include "Platform/Clock.h"
#include "Store/Item.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace tarvel {

class HitRows {
public:
    static constexpr Duration kMaxAge = std::chrono::seconds(1);
    static constexpr size_t kCapacity = 256;

    explicit HitRows(Duration maxAge = kMaxAge, size_t capacity = kCapacity) : maxAge_(maxAge), capacity_(capacity) {}

    // The row kept for `key`, if it was read when the store's count was `commits`
    // and less than maxAge before `now`; null otherwise.
    std::shared_ptr<const Item> find(const std::string& key, uint64_t commits, Duration now) const;
    // Keeps `row`, read at `now` by a read that began when the count was `commits`.
    void keep(const std::string& key, std::shared_ptr<const Item> row, uint64_t commits, Duration now);
    size_t size() const { return rows_.size(); }

private:
    struct Kept {
        std::shared_ptr<const Item> row;
        uint64_t commits = 0;
        Duration readAt{};
    };
    Duration maxAge_;
    size_t capacity_;
    std::unordered_map<std::string, Kept> rows_;
};

}  // namespace tarvel
