// Reading content: ranged reads fanned out in pieces under the drive's read slots,
// and whole downloads that start over when the file changes underneath.
#include "SFTP/SFTPDrive.h"

#include "Platform/HttpSession.h"
#include "SFTP/SFTPDriveTasks.h"
#include "SFTP/SFTPIdentity.h"
#include "SFTP/SFTPProgress.h"
#include "SFTP/SFTPTransfers.h"

#include "Platform/Cancelled.h"

#include <algorithm>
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

namespace {

// The handle's file is the one at the path: what a server's attributes can tell
// apart (access times move with reads and are left out).
bool sameFile(const SFTPAttributes& handle, const SFTPAttributes& path) {
    return handle.size == path.size && handle.mtime == path.mtime && handle.permissions == path.permissions &&
           handle.uid == path.uid && handle.gid == path.gid;
}

// A kept handle whose file may have been replaced since it was opened: checked
// against the path, asked alongside its reads.
struct Identity {
    std::shared_ptr<SFTPClient::Reply> ofHandle;
    std::shared_ptr<SFTPClient::Reply> ofPath;
};

// Whether the handle is still the path's file. A failed check (the path gone, say)
// counts as a replaced file: a fresh open then says what is there. Consumes the
// answers: each is awaited once.
bool stillTheFile(SFTPClient& c, const Identity& asked) {
    try {
        return sameFile(c.statDone(asked.ofHandle), c.statDone(asked.ofPath));
    } catch (const SFTPStatusError&) {
        return false;
    }
}

// READs sent at once into one buffer, each at its offset there. Every one is answered
// before the buffer may go (settle, or leaving by an error): late answers land in it.
struct Asked {
    std::vector<std::pair<size_t, std::shared_ptr<SFTPClient::Reply>>> replies;
    void settle() {
        for (auto& [at, reply] : replies) {
            try {
                reply->wait();
            } catch (...) {
                // Its error, if it mattered, was thrown by the read that awaited it.
            }
        }
    }
    ~Asked() { settle(); }
};

}  // namespace

// Reads out.size() bytes of `path` from `first` in pieces over a kept handle; one
// withClient step, repeated once on a fresh connection. The step holds `owner` to
// its end.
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
            for (;;) {
                SFTPClient::KeptRead kept = c.keptRead(path);
                Identity asked;
                if (kept.reused()) asked = {c.queueFstat(kept.handle()), c.queueStat(path)};
                const std::string& handle = kept.handle();
                const auto cut = pieces(static_cast<int64_t>(out.size()));
                // Each piece lands straight in its place of the one result buffer.
                std::vector<size_t> got(cut.size());
                std::atomic<int> inFlight{0};
                SFTPDriveTasks::boundedEach(cut.size(), kPiecesInFlight, stop, [&](size_t i, std::stop_token pieceStop) {
                    const int now = ++inFlight;
                    if (onPiece) onPiece(static_cast<int64_t>(i), now);
                    const auto [at, length] = cut[i];
                    got[i] = SFTPTransfers::readInto(c, handle, static_cast<uint64_t>(first + at),
                                                     out.subspan(static_cast<size_t>(at), static_cast<size_t>(length)),
                                                     slots, pieceStop);
                    --inFlight;
                });
                // Read from another file than the one now at the path: once more on a
                // handle opened now.
                if (kept.reused() && !stillTheFile(c, asked)) {
                    kept.drop();
                    continue;
                }
                // The bytes run up to the first short piece (the end of the file): what a
                // later piece found there, had the file grown meanwhile, would leave a gap.
                size_t length = 0;
                for (size_t i = 0; i < cut.size(); ++i) {
                    length += got[i];
                    if (got[i] < static_cast<size_t>(cut[i].second)) break;
                }
                return length;
            }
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

int64_t SFTPDrive::randomReadWindow() const { return windowFor(runner_.roundTrip()); }

int64_t SFTPDrive::windowFor(Duration trip) {
    if (trip <= Duration(0)) return kRandomReadWindow;
    // In floating point: no trip overflows.
    const double carried = double(kLinkRate) * std::chrono::duration<double>(trip).count();
    const int64_t bytes = carried >= double(kMostWindow) ? kMostWindow : static_cast<int64_t>(carried);
    const int64_t pages = (std::max(bytes, kLeastWindow) + 4095) / 4096 * 4096;
    return std::min(pages, kMostWindow);
}

CloudDrive::CheckedRange SFTPDrive::readRangeChecked(const std::string& id, ByteRange range, std::stop_token stop) {
    checkRange(range);
    const std::string rootId = root(stop);
    if (id == rootId || id == SFTPIdentity::trashID(rootId) || range.size() > kCheckedMost)
        return CloudDrive::readRangeChecked(id, range, stop);
    const std::string p = path(id, stop);
    const std::optional<Node> n = node(id);
    if (!n) throw DriveError(DriveError::Kind::notFound);
    auto out = std::make_shared<std::string>(static_cast<size_t>(range.size()), '\0');
    auto slots = runner_.readSlots();
    struct Read {
        size_t length = 0;
        SFTPAttributes attributes;
    };
    Read read = runner_.withClient<Read>(
        true,
        [p, first = range.first, out, slots, stop](SFTPClient& c) {
            for (;;) {
                SFTPClient::KeptRead kept = c.keptRead(p);
                const std::span<char> into(*out);
                // Every READ goes out at once, then the attributes: the server answers a
                // session's requests in the order asked, so the record describes the file
                // as it was once the bytes were read, as a read followed by a lookup would.
                const size_t most = SFTPTransfers::readPiece(c.limits());
                Asked reads;
                for (size_t at = 0; at < into.size(); at += most) {
                    slots->take();
                    auto reply = c.queueRead(kept.handle(), static_cast<uint64_t>(first) + at,
                                             into.subspan(at, std::min(most, into.size() - at)));
                    reply->onComplete([slots](std::exception_ptr) { slots->give(); });
                    reads.replies.emplace_back(at, std::move(reply));
                }
                Identity asked;
                if (kept.reused()) asked.ofHandle = c.queueFstat(kept.handle());
                asked.ofPath = c.queueLstat(p);
                auto clock = SFTPProgress::current();
                size_t length = 0;
                bool continued = false;
                for (const auto& [at, reply] : reads.replies) {
                    const size_t asking = std::min(most, into.size() - at);
                    size_t n = c.readDone(reply);
                    if (n > 0 && clock) clock->touch();
                    // A server may answer less than asked before the end: the rest follows,
                    // and the record is asked again after it.
                    if (n > 0 && n < asking) {
                        n += SFTPTransfers::readInto(c, kept.handle(), static_cast<uint64_t>(first) + at + n,
                                                     into.subspan(at + n, asking - n), slots, stop);
                        continued = true;
                    }
                    if (length == at) length += n;
                    if (n < asking) break;  // the end of the file
                }
                reads.settle();
                // A reused handle's check and the record come from the same answers; a
                // failed one on a reused handle is settled by a fresh open.
                SFTPAttributes attributes;
                try {
                    attributes = c.statDone(asked.ofPath);
                    if (kept.reused() && !sameFile(c.statDone(asked.ofHandle), attributes)) {
                        kept.drop();
                        continue;
                    }
                } catch (const SFTPStatusError&) {
                    if (!kept.reused()) throw;
                    kept.drop();
                    continue;
                }
                if (continued) attributes = c.lstat(p);
                // A link's record names its target: looked up apart, and its handle not kept.
                if (attributes.isSymlink()) kept.drop();
                return Read{length, attributes};
            }
        },
        stop);
    out->resize(read.length);
    if (read.attributes.isSymlink()) return {std::move(*out), get(id, stop)};
    return {std::move(*out), file(id, n->parent, n->name, read.attributes, std::nullopt, std::nullopt, stop)};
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
