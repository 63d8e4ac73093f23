// The encrypted-file format of every file body stored on a drive whose encryption
// is on: a 96-byte header, then segments of 4 MiB of plaintext, each sealed on its
// own with AES-256-GCM under the file's key, so any byte range can be fetched and
// authenticated by reading only the segments that cover it.
//
// Layout: header (magic "TDE1", version 1, 8-byte nonce prefix, the file key wrapped
// under the master key, 23 zero bytes), then segment 0, 1, ... each stored as its
// ciphertext followed by a 16-byte tag. A segment's nonce is the prefix and its index;
// its associated data is the header id, its index and whether it is the last segment,
// so reordering, splicing between files and cutting a file short all fail to open.
// An empty file still has one segment: a lone tag.
//
// Sizes and offsets are 64-bit signed; ranges are half-open [lower, upper). Every
// operation is a pure function (plus random bytes when a header is made) and may run
// on any thread. No operation returns partial output together with an error.
#pragma once

#include "Encryption/SymmetricKey.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvel::TDE1 {

inline constexpr int64_t segmentSize = 4194304;  // plaintext bytes per segment
inline constexpr int64_t headerSize = 96;
inline constexpr int64_t tagSize = 16;
inline constexpr int64_t maxSegmentIndex = 4294967295;  // indexes are 32-bit
// The largest file the format holds (2^32 full segments, 16 PiB), and its stored size.
inline constexpr int64_t maxPlaintextSize = (maxSegmentIndex + 1) * segmentSize;
inline constexpr int64_t maxCiphertextSize = headerSize + maxPlaintextSize + (maxSegmentIndex + 1) * tagSize;

struct Range {
    int64_t lower = 0;
    int64_t upper = 0;
    int64_t count() const { return upper - lower; }
    bool empty() const { return lower >= upper; }
    friend bool operator==(const Range&, const Range&) = default;
};

struct CiphertextRange {
    Range segments;   // segment indexes
    Range byteRange;  // offsets in the stored file
    friend bool operator==(const CiphertextRange&, const CiphertextRange&) = default;
};

// The per-file header. Compared field by field.
class Header {
public:
    static constexpr std::size_t noncePrefixSize = 8;
    static constexpr std::size_t wrappedFKSize = 60;

    // Takes both as given. REQUIRES: 8 and 60 bytes (throws std::invalid_argument).
    Header(std::string noncePrefix, std::string wrappedFK);
    // A header for a new file: `fk` wrapped under `mk` (fresh wrapping nonce), then a
    // fresh nonce prefix. Throws what TDKeys::wrap throws.
    Header(const SymmetricKey& fk, const SymmetricKey& mk);
    // Parses the first 96 bytes of a stored file (more may follow). Throws CryptoError
    // badHeader for fewer bytes, another magic or version, or a non-zero reserved byte.
    // The wrapped key is not checked here: fileKey reports a damaged one.
    static Header parse(std::string_view stored);

    const std::string& noncePrefix() const { return noncePrefix_; }
    const std::string& wrappedFK() const { return wrappedFK_; }
    // The 96 header bytes.
    std::string bytes() const;
    // SHA-256 of bytes 0 to 12 (magic, version, nonce prefix): 32 bytes.
    const std::string& id() const { return id_; }
    // The file key: TDKeys::unwrap(mk, wrappedFK). Throws CryptoError badLength or
    // unwrapFailed (a wrong master key gives unwrapFailed).
    SymmetricKey fileKey(const SymmetricKey& mk) const;

    friend bool operator==(const Header& a, const Header& b) {
        return a.noncePrefix_ == b.noncePrefix_ && a.wrappedFK_ == b.wrappedFK_;
    }

private:
    std::string noncePrefix_;
    std::string wrappedFK_;
    std::string id_;
};

struct SegmentNonce {
    std::array<unsigned char, 12> nonce;  // nonce prefix | index (32-bit big-endian)
    std::array<unsigned char, 37> aad;    // header id | index (32-bit big-endian) | last flag (1 or 0)
};

// Number of segments of a plaintext of `plaintextSize` bytes (1 for an empty file).
int64_t segmentCount(int64_t plaintextSize);
// Stored size: 96 + plaintextSize + 16 per segment. Throws CryptoError badLength for
// a size outside 0 ... maxPlaintextSize.
int64_t ciphertextSize(int64_t plaintextSize);
// Inverse of ciphertextSize. Throws CryptoError badLength for a stored size that no
// plaintext size gives (any size outside 112 ... maxCiphertextSize among them).
int64_t plaintextSize(int64_t ciphertextSize);
// The segments, and the stored bytes holding them, needed to decrypt `forPlaintext`
// of a plaintext of `plaintextSize` bytes. An empty range, or one beyond the end,
// still yields the one segment that holds its start, clamped to the last segment.
// REQUIRES: 0 <= lower <= upper, 0 <= plaintextSize <= maxPlaintextSize (throws
// std::invalid_argument).
CiphertextRange ciphertextRange(Range forPlaintext, int64_t plaintextSize);

// REQUIRES: 0 <= index <= maxSegmentIndex (throws std::invalid_argument).
SegmentNonce segmentNonce(const Header& header, int64_t index, bool isLast);

// Ciphertext followed by tag (plain.size() + 16 bytes). Throws std::runtime_error
// when the cipher refuses. REQUIRES: as segmentNonce.
std::string sealSegment(std::string_view plain, int64_t index, bool isLast, const SymmetricKey& fk,
                        const Header& header);
// The same into `out`, which has room for plain.size() + 16 bytes; `out` may be
// plain.data() (sealed in place).
void sealSegmentInto(std::string_view plain, int64_t index, bool isLast, const SymmetricKey& fk, const Header& header,
                     char* out);
// The plaintext of one sealed segment. Every failure (too short, wrong key, altered
// bytes, wrong index or last flag, another file's header) throws
// CryptoError::segmentAuthFailed(index). REQUIRES: as segmentNonce.
std::string openSegment(std::string_view sealed, int64_t index, bool isLast, const SymmetricKey& fk,
                        const Header& header);

// The whole stored file: header bytes, then every sealed segment; its length is
// ciphertextSize(plain.size()). For small whole files; large content is sealed
// segment by segment by its writer, which gives the same bytes.
std::string encrypt(std::string_view plain, const SymmetricKey& fk, const Header& header);

// The plaintext bytes of `plaintextRange` (clamped to the end of the plaintext).
// `data` must be exactly the stored bytes of
// ciphertextRange(plaintextRange, plaintextSize).byteRange, counted from its own start;
// another length throws CryptoError badLength before anything is opened. The first
// segment that fails throws segmentAuthFailed with its index.
std::string decrypt(std::string_view data, Range plaintextRange, int64_t plaintextSize, const SymmetricKey& fk,
                    const Header& header);

}  // namespace tarvel::TDE1
