#include "SFTP/SFTPTransfers.h"

#include "SFTP/SFTPFlag.h"
#include "SFTP/SFTPProgress.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <vector>

namespace tarvel::SFTPTransfers {

std::string readAll(SFTPClient& client, const std::string& handle, uint64_t offset, int64_t length,
                    const std::shared_ptr<SFTPSlots>& slots) {
    std::string result;
    if (length <= 0) return result;
    if (static_cast<uint64_t>(length) > std::numeric_limits<uint64_t>::max() - offset)
        throw std::invalid_argument("the read runs past the largest file offset");
    auto clock = SFTPProgress::current();
    while (static_cast<int64_t>(result.size()) < length) {
        uint32_t ask = static_cast<uint32_t>(std::min<int64_t>(kReadPiece, length - static_cast<int64_t>(result.size())));
        slots->take();
        std::string piece;
        try {
            piece = client.read(handle, offset + result.size(), ask);
        } catch (...) {
            slots->give();
            throw;
        }
        slots->give();
        if (piece.empty()) break;
        if (result.empty()) result.reserve(static_cast<size_t>(std::min<int64_t>(length, 64 << 20)));
        result += piece;
        if (clock) clock->touch();
    }
    return result;
}

void writeAll(SFTPClient& client, const std::string& handle, std::string_view data, uint64_t offset,
              const std::shared_ptr<SFTPSlots>& slots) {
    if (data.size() > std::numeric_limits<uint64_t>::max() - offset)
        throw std::invalid_argument("the write runs past the largest file offset");
    auto clock = SFTPProgress::current();
    auto failed = std::make_shared<SFTPFlag>();
    std::vector<std::shared_ptr<SFTPClient::Reply>> pending;
    for (size_t start = 0; start < data.size(); start += kWritePiece) {
        slots->take();
        if (failed->get()) {
            slots->give();
            break;
        }
        auto reply = client.queueWrite(handle, offset + start, data.substr(start, kWritePiece));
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
