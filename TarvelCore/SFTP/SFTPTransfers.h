// The SFTP transfer pipelines: file contents moved over a remote file the caller has
// opened, in pieces, under the drive's slots, touching the running operation's
// progress clock (SFTPProgress::current) after every piece that moved data.
//
// readAll / readInto read one request at a time (one read slot held per request,
// from just before it is sent until its answer arrived); a short answer is continued
// right after the bytes received, an empty one ends the file. The answers' bytes
// land straight in the result. Overlap comes from callers running several at once.
// writeAll queues WRITE requests without waiting for replies, each
// holding one write slot from before it is sent until its reply arrived; it stops
// queueing at the first failure it notices, returns once every piece was
// acknowledged, and throws the error of the earliest failed piece. Every slot taken
// is given back exactly once, also after a failure.
// Neither opens, syncs or closes the file, retries, or wraps an error. Thread-safe.
//
// Piece sizes: a READ asks for at most 65536 bytes and a WRITE carries 32000 (the
// last piece the rest), which every server takes. With a server that states larger
// limits through limits@openssh.com:
//   - a READ asks for what the server states it answers whole, up to a ceiling;
//   - a WRITE grows with the link's round trip: 32 writes of 32000 bytes keep a link
//     of up to 10 ms busy, longer trips get proportionally larger pieces, up to what
//     the server states and a ceiling. Short links keep 32000: the server then does
//     the work, and more bytes queued in front of it only slow it down.
// The slot counts, and so the number of requests in flight, never change; at most
// slots x ceiling bytes are in flight.
//
// Channels: the server grants each SSH channel a window (OpenSSH: 2 MiB) of bytes
// it has not yet taken in, and on a long trip that window, not the slots, bounds
// the writes in flight on one channel. A long write on a slow link is therefore
// spread round-robin over up to kWriteChannels channels of the same connection
// (SFTPClient::writeTargets), each with its own handle on the file; the slots still
// bound the pieces in flight over all of them, and the error thrown is still that of
// the earliest failed piece in queue order. Short links and small writes keep one
// channel: there the window never fills.
#pragma once

#include "SFTP/SFTPClient.h"
#include "SFTP/SFTPLent.h"
#include "SFTP/SFTPSlots.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <stop_token>
#include <string_view>

namespace tarvel::SFTPTransfers {

inline constexpr uint32_t kReadPiece = 65536;
inline constexpr size_t kWritePiece = 32000;
// The ceilings for servers that state larger limits. Reads: OpenSSH answers up to
// 255 KiB. Writes: 32 x 96 KiB is more than OpenSSH's 2 MiB channel window, so on a
// slow link the window, not the slots, is what bounds the writes in flight.
inline constexpr uint32_t kLargestReadPiece = 255 * 1024;
inline constexpr size_t kLargestWritePiece = 96 * 1024;
// The longest round trip on which plain write pieces keep the link busy.
inline constexpr Duration kShortRoundTrip = std::chrono::milliseconds(10);
// Channels one write may use on a long trip, and the smallest write spread: one
// channel's window carries less in one trip.
inline constexpr size_t kWriteChannels = 2;
inline constexpr size_t kSpreadFrom = 2u << 20;

// The bytes one READ asks for / one WRITE on `handle` carries, given what the server
// stated and the link's round trip. Never below the plain sizes above, never above
// the ceilings or what the server stated.
uint32_t readPiece(const std::optional<SFTPLimits>& limits);
size_t writePiece(const std::optional<SFTPLimits>& limits, const std::string& handle, Duration roundTrip);
// The channels a write of `size` bytes is spread over.
size_t writeChannels(Duration roundTrip, size_t size);

// Exactly `length` bytes from `offset`, or fewer when the file ends first; empty when
// `length` <= 0. Throws the first failing request's error unchanged.
std::string readAll(SFTPClient& client, const std::string& handle, uint64_t offset, int64_t length,
                    const std::shared_ptr<SFTPSlots>& slots);
// The same straight into `out` (the answers land there, no copy in between): fills
// it from `offset` and returns how many bytes came, fewer only when the file ends.
// Once `stop` is asked, no further READ is sent: Cancelled after the one in flight.
size_t readInto(SFTPClient& client, const std::string& handle, uint64_t offset, std::span<char> out,
                const std::shared_ptr<SFTPSlots>& slots, std::stop_token stop = {});

// Writes `data` at `offset`. With `lent`, `data` is the caller's and is read only
// inside lent->use(): once the caller has gone, no further WRITE is queued, and
// Cancelled is thrown after the queued ones were answered.
// REQUIRES: offset + data.size() fits in 64 bits (std::invalid_argument otherwise).
void writeAll(SFTPClient& client, const std::string& handle, std::string_view data, uint64_t offset,
              const std::shared_ptr<SFTPSlots>& slots, const std::shared_ptr<SFTPLent>& lent = nullptr);

}  // namespace tarvel::SFTPTransfers
