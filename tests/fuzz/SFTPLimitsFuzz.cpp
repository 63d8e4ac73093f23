// limits@openssh.com reply bodies (after the request id), and the piece sizes drawn
// from them: any statement keeps the pieces between the plain sizes and the ceilings.
#include "SFTP/SFTPTransfers.h"
#include "SFTP/SFTPWire.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarvel;
    try {
        auto limits = SFTPWire::limits(std::string_view(reinterpret_cast<const char*>(data), size));
        uint32_t read = SFTPTransfers::readPiece(limits);
        if (read < SFTPTransfers::kReadPiece || read > SFTPTransfers::kLargestReadPiece) std::abort();
        for (auto trip : {Duration(0), Duration(INT64_MAX), Duration(std::chrono::milliseconds(25))}) {
            size_t write = SFTPTransfers::writePiece(limits, std::string(size % 300, 'h'), trip);
            if (write < SFTPTransfers::kWritePiece || write > SFTPTransfers::kLargestWritePiece) std::abort();
        }
    } catch (const SFTPWire::Malformed&) {
    }
    return 0;
}
