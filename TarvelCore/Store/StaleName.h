// A name the operating system may still hold for an item that changed. `itemId` is
// the volume's 64-bit item id; the table stores it as the signed integer with the
// same bits. A plain value fixed once made.
#pragma once

#include <bit>
#include <cstdint>
#include <string>

namespace tarvel {

struct StaleName {
    std::string dir;
    std::string name;
    uint64_t itemId = 0;

    static int64_t storedId(uint64_t id) { return std::bit_cast<int64_t>(id); }
    static uint64_t itemIdFromStored(int64_t stored) { return std::bit_cast<uint64_t>(stored); }

    friend bool operator==(const StaleName&, const StaleName&) = default;
};

}  // namespace tarvel
