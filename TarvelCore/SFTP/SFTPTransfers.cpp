#include "SFTP/SFTPTransfers.h"

#include "SFTP/SFTPFlag.h"
#include "SFTP/SFTPProgress.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <vector>

namespace tarvel::SFTPTransfers {

namespace {
// What a packet of `maxPacket` bytes leaves for data after `overhead` bytes of
// fields; 0 when the server stated no packet size.
uint64_t room(uint64_t maxPacket, uint64_t overhead) { return maxPacket > overhead ? maxPacket - overhead : 0; }

// `wanted` bounded by what the server stated and the packet's room, kept between
// `plain` and `ceiling`. A server that states 0 for either says nothing usable: the
// plain size holds.
uint64_t piece(uint64_t wanted, uint64_t stated, uint64_t packetRoom, uint64_t plain, uint64_t ceiling) {
    return std::clamp<uint64_t>(std::min({wanted, stated, packetRoom}), plain, ceiling);
}
}  // namespace

uint32_t readPiece(const std::optional<SFTPLimits>& limits) {
    if (!limits) return kReadPiece;
    // DATA: type, id, data length.
    return static_cast<uint32_t>(
        piece(kLargestReadPiece, limits->maxRead, room(limits->maxPacket, 1 + 4 + 4), kReadPiece, kLargestReadPiece));
}

size_t writePiece(const std::optional<SFTPLimits>& limits, const std::string& handle, Duration roundTrip) {
    if (!limits || roundTrip <= kShortRoundTrip) return kWritePiece;
    // Proportional to the round trip; computed in floating point so no trip overflows.
    double scaled = double(kWritePiece) * double(roundTrip.count()) / double(kShortRoundTrip.count());
    uint64_t wanted = scaled >= double(kLargestWritePiece) ? kLargestWritePiece : uint64_t(scaled);
    // WRITE: type, id, handle, offset, data length.
    uint64_t overhead = 1 + 4 + 4 + uint64_t(handle.size()) + 8 + 4;
    return static_cast<size_t>(
        piece(wanted, limits->maxWrite, room(limits->maxPacket, overhead), kWritePiece, kLargestWritePiece));
}

size_t writeChannels(Duration roundTrip, size_t size) {
    return roundTrip > kShortRoundTrip && size >= kSpreadFrom ? kWriteChannels : 1;
}

std::string readAll(SFTPClient& client, const std::string& handle, uint64_t offset, int64_t length,
                    const std::shared_ptr<SFTPSlots>& slots) {
    if (length <= 0) return {};
    std::string result(static_cast<size_t>(length), '\0');
    result.resize(readInto(client, handle, offset, result, slots));
    return result;
}

size_t readInto(SFTPClient& client, const std::string& handle, uint64_t offset, std::span<char> out,
                const std::shared_ptr<SFTPSlots>& slots, std::stop_token stop) {
    if (out.empty()) return 0;
    if (out.size() > std::numeric_limits<uint64_t>::max() - offset)
        throw std::invalid_argument("the read runs past the largest file offset");
    auto clock = SFTPProgress::current();
    const size_t most = readPiece(client.limits());
    size_t got = 0;
    while (got < out.size()) {
        if (stop.stop_requested()) throw Cancelled();
        const std::span<char> ask = out.subspan(got, std::min(most, out.size() - got));
        slots->take();
        std::shared_ptr<SFTPClient::Reply> reply;
        try {
            reply = client.queueRead(handle, offset + got, ask);
        } catch (...) {
            slots->give();
            throw;
        }
        // Back as soon as the answer is in (on the I/O thread), not once this thread
        // got to run again: the next READ of any piece goes out meanwhile.
        reply->onComplete([slots](std::exception_ptr) { slots->give(); });
        const size_t n = client.readDone(reply);
        if (n == 0) break;
        got += n;
        if (clock) clock->touch();
    }
    return got;
}

void writeAll(SFTPClient& client, const std::string& handle, std::string_view data, uint64_t offset,
              const std::shared_ptr<SFTPSlots>& slots, const std::shared_ptr<SFTPLent>& lent) {
    if (data.size() > std::numeric_limits<uint64_t>::max() - offset)
        throw std::invalid_argument("the write runs past the largest file offset");
    auto clock = SFTPProgress::current();
    auto failed = std::make_shared<SFTPFlag>();
    std::vector<std::shared_ptr<SFTPClient::Reply>> pending;
    const size_t size = writePiece(client.limits(), handle, client.roundTrip());
    const size_t channels = writeChannels(client.roundTrip(), data.size());
    auto targets = client.writeTargets(handle, channels);
    size_t piece = 0;
    for (size_t start = 0; start < data.size(); start += size, ++piece) {
        slots->take();
        if (failed->get()) {
            slots->give();
            break;
        }
        // A sibling whose handle is still being opened joins a later piece.
        if (targets.size() < channels) targets = client.writeTargets(handle, channels);
        const auto& target = targets[piece % targets.size()];
        // The packet takes its own copy of the piece: only this step reads `data`.
        auto queue = [&] { return target.client->queueWrite(target.handle, offset + start, data.substr(start, size)); };
        std::shared_ptr<SFTPClient::Reply> reply;
        try {
            reply = lent ? lent->use(queue) : queue();
        } catch (...) {
            slots->give();
            for (auto& queued : pending) {
                try {
                    queued->wait();
                } catch (...) {
                }
            }
            throw;
        }
        // Runs on the I/O thread: only lock-guarded state, never a wait.
        reply->onComplete([failed, clock, slots](std::exception_ptr error) {
            if (error) failed->set();
            else if (clock) clock->touch();
            slots->give();
        });
        pending.push_back(std::move(reply));
    }
    for (auto& reply : pending) reply->wait();
}

}  // namespace tarvel::SFTPTransfers
