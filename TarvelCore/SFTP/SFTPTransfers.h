// The SFTP transfer pipelines: file contents moved over a remote file the caller has
// opened, in pieces, under the drive's slots, touching the running operation's
// progress clock (SFTPProgress::current) after every piece that moved data.
//
// readAll reads one request at a time (at most 65536 bytes each, one read slot held
// per request); a short answer is continued right after the bytes received, an empty
// one ends the file. Overlap comes from callers running several readAll at once.
// writeAll queues 32000-byte WRITE requests without waiting for replies, each
// holding one write slot from before it is sent until its reply arrived; it stops
// queueing at the first failure it notices, returns once every piece was
// acknowledged, and throws the error of the earliest failed piece. Every slot taken
// is given back exactly once, also after a failure.
// Neither opens, syncs or closes the file, retries, or wraps an error. Thread-safe.
#pragma once

#include "SFTP/SFTPClient.h"
#include "SFTP/SFTPSlots.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tarvel::SFTPTransfers {

inline constexpr uint32_t kReadPiece = 65536;
inline constexpr size_t kWritePiece = 32000;

// Exactly `length` bytes from `offset`, or fewer when the file ends first; empty when
// `length` <= 0. Throws the first failing request's error unchanged.
std::string readAll(SFTPClient& client, const std::string& handle, uint64_t offset, int64_t length,
                    const std::shared_ptr<SFTPSlots>& slots);

// Writes `data` at `offset`. REQUIRES: offset + data.size() fits in 64 bits
// (std::invalid_argument otherwise).
void writeAll(SFTPClient& client, const std::string& handle, std::string_view data, uint64_t offset,
              const std::shared_ptr<SFTPSlots>& slots);

}  // namespace tarvel::SFTPTransfers
