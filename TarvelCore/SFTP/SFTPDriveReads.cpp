// Reading content: ranged reads fanned out in pieces under the drive's read slots,
// and whole downloads that start over when the file changes underneath.
#include "SFTP/SFTPDrive.h"

#include "Platform/HttpSession.h"
#include "SFTP/SFTPDriveTasks.h"
#include "SFTP/SFTPIdentity.h"
#include "SFTP/SFTPTransfers.h"

#include <atomic>
#include <cerrno>
#include <fstream>
#include <limits>
#include <system_error>

namespace tarvel {

std::vector<std::pair<int64_t, int64_t>> SFTPDrive::pieces(int64_t count) {
    std::vector<std::pair<int64_t, int64_t>> out;
    if (count <= 0) return out;
    out.reserve(static_cast<size_t>((count - 1) / kPiece + 1));
    for (int64_t at = 0; at < count; at += kPiece) out.emplace_back(at, std::min(kPiece, count - at));
    return out;
}

// Opens `path` and reads out.size() bytes from `first` in pieces; one withClient
// step, repeated once on a fresh connection. The step holds `owner` to its end.
size_t SFTPDrive::readSpan(const std::string& path, int64_t first, std::shared_ptr<void> owner, std::span<char> out,
                           std::stop_token stop) {
    std::function<void(int64_t, int)> onPiece;
    {
        std::lock_guard lock(mutex_);
        onPiece = onPiece_;
    }
    auto slots = runner_.readSlots();
    return runner_.withClient<size_t>(
        true,
        [path, first, owner = std::move(owner), out, stop, onPiece, slots](SFTPClient& c) {
            const std::string handle = c.open(path, SFTPWire::READ_);
            struct Closer {
                SFTPClient& c;
                const std::string& h;
                ~Closer() {
                    try {
                        c.close(h);
                    } catch (...) {
                        // The bytes are read; a failed CLOSE changes nothing for the caller.
                    }
                }
            } closer{c, handle};
            const auto cut = pieces(static_cast<int64_t>(out.size()));
            // Each piece lands straight in its place of the one result buffer.
            std::vector<size_t> got(cut.size());
            std::atomic<int> inFlight{0};
            SFTPDriveTasks::boundedEach(cut.size(), kPiecesInFlight, stop, [&](size_t i, std::stop_token pieceStop) {
                const int now = ++inFlight;
                if (onPiece) onPiece(static_cast<int64_t>(i), now);
                const auto [at, length] = cut[i];
                got[i] = SFTPTransfers::readInto(c, handle, static_cast<uint64_t>(first + at),
                                                 out.subspan(static_cast<size_t>(at), static_cast<size_t>(length)), slots,
                                                 pieceStop);
                --inFlight;
            });
            // The bytes run up to the first short piece (the end of the file): what a
            // later piece found there, had the file grown meanwhile, would leave a gap.
            size_t length = 0;
            for (size_t i = 0; i < cut.size(); ++i) {
                length += got[i];
                if (got[i] < static_cast<size_t>(cut[i].second)) break;
            }
            return length;
        },
        stop);
}

namespace {
void checkRange(ByteRange range) {
    if (range.first < 0 || range.last < range.first || range.last == std::numeric_limits<int64_t>::max())
        throw std::invalid_argument("bad byte range");
}
}  // namespace

std::string SFTPDrive::readRange(const std::string& id, ByteRange range, std::stop_token stop) {
    checkRange(range);
    const std::string p = path(id, stop);
    auto out = std::make_shared<std::string>(static_cast<size_t>(range.size()), '\0');
    out->resize(readSpan(p, range.first, out, *out, stop));
    return std::move(*out);
}

void SFTPDrive::streamRange(const std::string& id, ByteRange range, const ByteSink& sink, std::stop_token stop) {
    checkRange(range);
    const std::string p = path(id, stop);
    auto buffer = buffers_->lend(static_cast<size_t>(range.size()));
    const size_t n = readSpan(p, range.first, buffer, buffer->span(), stop);
    sink(std::string_view(buffer->span().data(), n));
}

void SFTPDrive::download(const std::string& id, const std::filesystem::path& to, std::stop_token stop) {
    const std::string p = path(id, stop);
    std::fstream out(to, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out) throw std::system_error(errno ? errno : EIO, std::system_category(), "open " + to.string());
    Hook after;
    {
        std::lock_guard lock(mutex_);
        after = afterDownloadChunk_;
    }
    int64_t offset = 0;
    int restarts = 0;
    bool first = true;
    bool isShort = false;
    std::optional<int64_t> last;
    for (;;) {
        // The signature is taken before each chunk, so a change while a chunk is read
        // shows at the next chunk; the last step finds the file unchanged.
        const int64_t signature = SFTPIdentity::signature(statStep(p, true, stop));
        auto buffer = buffers_->lend(static_cast<size_t>(kDownloadChunk));
        const std::string_view bytes(buffer->span().data(),
                                     isShort ? 0 : readSpan(p, offset, buffer, buffer->span(), stop));
        if (first || signature == last) {
            if (bytes.empty()) return;
            out.seekp(offset);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            out.flush();
            if (!out) throw std::system_error(EIO, std::system_category(), "write " + to.string());
            offset += static_cast<int64_t>(bytes.size());
            if (after) after();
            isShort = static_cast<int64_t>(bytes.size()) < kDownloadChunk;
            last = signature;
            first = false;
            continue;
        }
        if (restarts == kDownloadRestarts)
            throw TransportError(TransportError::Kind::connectionLost, "the file kept changing during the download");
        out.close();
        std::filesystem::resize_file(to, 0);
        out.open(to, std::ios::in | std::ios::out | std::ios::binary);
        if (!out) throw std::system_error(EIO, std::system_category(), "open " + to.string());
        ++restarts;
        offset = 0;
        isShort = false;
        last = signature;
    }
}

}  // namespace tarvel
