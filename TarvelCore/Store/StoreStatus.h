// Why a cloud's store cannot be served, told to the application in a small file
// beside the store: "<support folder>/db-<cloud key>.status" (Paths::storeStatusURL).
//
// The file holds one JSON object:
//   {"state": "damaged", "reason": "<the database's own words>"}
// "state" is "damaged" when the store opens but its quick check finds faults, and
// "unreadable" when it cannot be opened or read at all. The drive writes the file
// when it refuses to serve the cloud and removes it once the store opens sound; the
// application only reads it. The cloud's scratch copies and pending uploads are left
// untouched while the file exists.
// Plain functions on one file; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tarvel {

struct StoreStatus {
    std::string state;   // "damaged" or "unreadable"
    std::string reason;  // the database's message, unredacted

    // Writes the record atomically; false when it cannot be written.
    static bool write(const std::filesystem::path& file, const StoreStatus& status);
    // The record in `file`, or none when there is none or it is not a record.
    static std::optional<StoreStatus> read(const std::filesystem::path& file);
    // Removes the record; a missing file is fine.
    static void clear(const std::filesystem::path& file);

    friend bool operator==(const StoreStatus&, const StoreStatus&) = default;
};

}  // namespace tarvel
