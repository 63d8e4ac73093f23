// The storage of one cloud account: a plain value, fixed once made.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarvel {

struct DriveAbout {
    std::optional<std::string> email;
    std::optional<int64_t> limit;  // bytes; none when the account reports no limit
    int64_t usage = 0;             // bytes in use

    friend bool operator==(const DriveAbout&, const DriveAbout&) = default;
};

}  // namespace tarvel
