#include "UploadEngine/UploadSource.h"

#include "CloudAccess/EngineError.h"
#include "Encryption/CryptoError.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace tarvel {

namespace {

constexpr int64_t kSealedSegment = TDE1::segmentSize + TDE1::tagSize;

class File {
public:
    explicit File(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0) throw std::system_error(errno, std::system_category(), "open " + path.string());
    }
    ~File() { ::close(fd_); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Up to `count` bytes at `offset`; short only at the end of the file.
    std::string readAt(int64_t offset, size_t count) const {
        std::string out;
        readAt(offset, count, out);
        return out;
    }
    // The same into `out` (only bytes beyond its present size are cleared first).
    void readAt(int64_t offset, size_t count, std::string& out) const {
        out.resize(count);
        out.resize(readAt(offset, count, out.data()));
    }
    // The same into `to`, which has room for `count`; the bytes read.
    size_t readAt(int64_t offset, size_t count, char* to) const {
        size_t got = 0;
        while (got < count) {
            ssize_t n = ::pread(fd_, to + got, count - got, static_cast<off_t>(offset + int64_t(got)));
            if (n < 0) {
                if (errno == EINTR) continue;
                throw std::system_error(errno, std::system_category(), "read");
            }
            if (n == 0) break;
            got += size_t(n);
        }
        return got;
    }

private:
    int fd_;
};

}  // namespace

std::filesystem::path UploadSource::headerPath(const std::filesystem::path& staged) {
    return std::filesystem::path(staged.string() + ".hdr");
}

UploadSource UploadSource::make(const std::filesystem::path& staged, bool encrypt,
                                const std::function<std::optional<SymmetricKey>()>& masterKey) {
    UploadSource s;
    s.url = staged;
    s.plainSize = static_cast<int64_t>(std::filesystem::file_size(staged));
    if (!encrypt) {
        s.total = s.plainSize;
        return s;
    }
    std::optional<SymmetricKey> mk = masterKey ? masterKey() : std::nullopt;
    if (!mk) throw EngineError(EngineError::Kind::locked);
    std::string header = File(headerPath(staged)).readAt(0, TDE1::headerSize);
    TDE1::Header h = TDE1::Header::parse(header);
    SymmetricKey fk = h.fileKey(*mk);
    s.enc = Encryption{std::move(h), std::move(fk)};
    s.total = TDE1::ciphertextSize(s.plainSize);
    return s;
}

void UploadSource::readInto(int64_t offset, size_t count, std::string& out) const {
    if (offset < 0) throw std::invalid_argument("negative offset");
    if (offset >= std::max<int64_t>(total, 0)) {
        out.clear();
        return;
    }
    count = size_t(std::min<int64_t>(int64_t(count), total - offset));
    if (!enc) {
        File(url).readAt(offset, count, out);
        return;
    }
    File file(url);
    const int64_t end = offset + int64_t(count);
    out.clear();
    // Each segment is sealed whole where it goes, then cut to the range: room for the
    // range and one more segment, so after a run's first chunk nothing here allocates.
    out.reserve(count + size_t(kSealedSegment));
    if (offset < TDE1::headerSize) {
        std::string header = enc->header.bytes();
        out.append(header, size_t(offset), size_t(std::min(end, TDE1::headerSize) - offset));
    }
    const int64_t segments = TDE1::segmentCount(plainSize);
    int64_t first = offset < TDE1::headerSize ? 0 : (offset - TDE1::headerSize) / kSealedSegment;
    for (int64_t i = first; i < segments; ++i) {
        const int64_t start = TDE1::headerSize + i * kSealedSegment;
        if (start >= end) break;
        const int64_t plainStart = i * TDE1::segmentSize;
        const int64_t want = std::min(TDE1::segmentSize, plainSize - plainStart);
        const size_t at = out.size();
        out.resize(at + size_t(want + TDE1::tagSize));
        char* segment = out.data() + at;
        if (int64_t(file.readAt(plainStart, size_t(want), segment)) < want)
            throw CryptoError(CryptoError::Kind::badLength);
        TDE1::sealSegmentInto(std::string_view(segment, size_t(want)), i, i == segments - 1, enc->fk, enc->header,
                              segment);
        // Only the part of the segment inside the range stays.
        const int64_t from = std::max(offset, start) - start;
        const int64_t to = std::min(end, start + want + TDE1::tagSize) - start;
        if (from > 0) std::memmove(segment, segment + from, size_t(to - from));
        out.resize(at + size_t(to - from));
    }
}

std::string UploadSource::read(int64_t offset, size_t count) const {
    std::string out;
    readInto(offset, count, out);
    return out;
}

}  // namespace tarvel
