/*
 * Turns plaintext into the stored form of an encrypted file and back, and converts between sizes
 * and offsets of the two. The size and range functions decide which segments exist and where they
 * lie; sealing and opening then handle one segment at a time, with a nonce and associated data
 * built from the header, the index and the last flag. decrypt asks ciphertextRange which segments
 * cover a request, opens them in order and trims the result. No state is kept between calls.
 */
#include "Encryption/TDE1.h"

#include "Encryption/AesGcm.h"
#include "Encryption/CryptoError.h"
#include "Encryption/TDKeys.h"
#include "Platform/Encoding.h"

#include <algorithm>
#include <stdexcept>

namespace tarvel::TDE1 {

namespace {

constexpr std::string_view magic = "TDE1";
constexpr char version = 1;
constexpr std::size_t idPrefixSize = 13;  // magic, version, nonce prefix
constexpr std::size_t reservedOffset = 73;
// 4194304 + 16 = 4194320 bytes, the distance between the starts of neighbouring segments in the
// stored file.
constexpr int64_t storedSegmentSize = segmentSize + tagSize;

// Ties the literal offsets to the field sizes, so a changed width stops the build instead of
// shifting the layout.
static_assert(magic.size() + 1 + Header::noncePrefixSize + Header::wrappedFKSize == reservedOffset);
static_assert(idPrefixSize == magic.size() + 1 + Header::noncePrefixSize);

// A larger index would lose its high bits in putBigEndian32 and repeat the nonce of another
// segment.
void checkIndex(int64_t index) {
    if (index < 0 || index > maxSegmentIndex) throw std::invalid_argument("segment index outside 0 ... 2^32 - 1");
}

void putBigEndian32(unsigned char* out, int64_t value) {
    const auto v = static_cast<uint32_t>(value);
    out[0] = static_cast<unsigned char>(v >> 24);
    out[1] = static_cast<unsigned char>(v >> 16);
    out[2] = static_cast<unsigned char>(v >> 8);
    out[3] = static_cast<unsigned char>(v);
}

// Plaintext length of segment `index` of a plaintext of `plaintextSize` bytes.
int64_t segmentPlainLength(int64_t index, int64_t plaintextSize) {
    // The last segment gets what is left: of 5000000 bytes, segment 0 holds 4194304 and segment 1
    // holds 805696. The index must be below segmentCount, or the result can turn negative.
    return std::min(plaintextSize - index * segmentSize, segmentSize);
}

// The nonce depends only on the header's prefix and the index. Sealing different content at the
// same index under the same key and prefix would repeat it, which GCM does not tolerate.
void sealInto(std::string_view plain, int64_t index, bool isLast, const SymmetricKey& fk, const Header& header,
              char* out) {
    const SegmentNonce n = segmentNonce(header, index, isLast);
    std::string_view aad(reinterpret_cast<const char*>(n.aad.data()), n.aad.size());
    AesGcm::seal(fk, n.nonce.data(), aad, plain, out);
}

void openInto(std::string_view sealed, int64_t index, bool isLast, const SymmetricKey& fk, const Header& header,
              char* out) {
    // Guards the unsigned subtraction below, which would wrap around for fewer than 16 bytes.
    if (sealed.size() < static_cast<std::size_t>(tagSize)) throw CryptoError::segmentAuthFailed(index);
    const SegmentNonce n = segmentNonce(header, index, isLast);
    std::string_view aad(reinterpret_cast<const char*>(n.aad.data()), n.aad.size());
    std::string_view ciphertext = sealed.substr(0, sealed.size() - tagSize);
    if (!AesGcm::open(fk, n.nonce.data(), aad, ciphertext, sealed.substr(ciphertext.size()), out))
        throw CryptoError::segmentAuthFailed(index);
}

}  // namespace

Header::Header(std::string noncePrefix, std::string wrappedFK)
    : noncePrefix_(std::move(noncePrefix)), wrappedFK_(std::move(wrappedFK)) {
    // Checked before bytes() runs, because its final resize would hide a wrong length.
    if (noncePrefix_.size() != noncePrefixSize || wrappedFK_.size() != wrappedFKSize)
        throw std::invalid_argument("a header needs an 8-byte nonce prefix and a 60-byte wrapped key");
    // The wrapped key is left out of the id, so wrapping the file key anew does not invalidate
    // segments already sealed.
    id_ = sha256(std::string_view(bytes()).substr(0, idPrefixSize));
}

Header::Header(const SymmetricKey& fk, const SymmetricKey& mk) {
    // The key is wrapped first, then the prefix drawn: the order random bytes are used in.
    std::string wrapped = TDKeys::wrap(mk, fk.data());
    std::string prefix = TDKeys::random(noncePrefixSize);
    *this = Header(std::move(prefix), std::move(wrapped));
}

Header Header::parse(std::string_view stored) {
    if (stored.size() < static_cast<std::size_t>(headerSize)) throw CryptoError(CryptoError::Kind::badHeader);
    if (stored.substr(0, magic.size()) != magic || stored[magic.size()] != version)
        throw CryptoError(CryptoError::Kind::badHeader);
    // bytes() always writes zeros here, so a header with other values could not be reproduced from
    // its fields.
    std::string_view reserved = stored.substr(reservedOffset, headerSize - reservedOffset);
    if (std::any_of(reserved.begin(), reserved.end(), [](char c) { return c != 0; }))
        throw CryptoError(CryptoError::Kind::badHeader);
    return Header(std::string(stored.substr(magic.size() + 1, noncePrefixSize)),
                  std::string(stored.substr(magic.size() + 1 + noncePrefixSize, wrappedFKSize)));
}

std::string Header::bytes() const {
    std::string out;
    out.reserve(headerSize);
    out += magic;
    out += version;
    out += noncePrefix_;
    out += wrappedFK_;
    out.resize(headerSize, '\0');
    return out;
}

SymmetricKey Header::fileKey(const SymmetricKey& mk) const { return SymmetricKey(TDKeys::unwrap(mk, wrappedFK_)); }

// Rounds up without adding first, so it cannot overflow: 4194304 bytes give 1 segment, 4194305
// give 2. A negative size also gives 1, so callers check for that themselves.
int64_t segmentCount(int64_t plaintextSize) {
    if (plaintextSize <= 0) return 1;
    return plaintextSize / segmentSize + (plaintextSize % segmentSize != 0 ? 1 : 0);
}

int64_t ciphertextSize(int64_t plaintextSize) {
    if (plaintextSize < 0 || plaintextSize > maxPlaintextSize) throw CryptoError(CryptoError::Kind::badLength);
    return headerSize + plaintextSize + tagSize * segmentCount(plaintextSize);
}

int64_t plaintextSize(int64_t ciphertextSize) {
    // Bounded first, so a hostile size cannot overflow the arithmetic below.
    if (ciphertextSize < headerSize || ciphertextSize > maxCiphertextSize) throw CryptoError(CryptoError::Kind::badLength);
    const int64_t body = ciphertextSize - headerSize;
    if (body < tagSize) throw CryptoError(CryptoError::Kind::badLength);
    // A stored size of 4194433 leaves a body of 4194337: one full segment of 4194320 and 17 bytes
    // more. So n is 2, last is 17 and the result is 4194337 - 32 = 4194305.
    const int64_t n = body / storedSegmentSize + (body % storedSegmentSize != 0 ? 1 : 0);
    const int64_t last = body - (n - 1) * storedSegmentSize;
    // A last segment must hold at least one byte besides its tag, unless it is the
    // only segment of an empty file.
    if (!(last > tagSize || (last == tagSize && n == 1))) throw CryptoError(CryptoError::Kind::badLength);
    return body - tagSize * n;
}

CiphertextRange ciphertextRange(Range forPlaintext, int64_t plaintextSize) {
    const int64_t a = forPlaintext.lower, b = forPlaintext.upper;
    if (a < 0 || b < a || plaintextSize < 0 || plaintextSize > maxPlaintextSize) throw std::invalid_argument("ciphertextRange: bad range or size");
    const int64_t lastIndex = segmentCount(plaintextSize) - 1;
    const int64_t first = std::min(a / segmentSize, lastIndex);
    // Truncating division: an empty range at 0 gives segment 0.
    const int64_t end = std::max(std::min((b - 1) / segmentSize, lastIndex), first);
    return CiphertextRange{
        Range{first, end + 1},
        Range{headerSize + first * storedSegmentSize,
              headerSize + end * storedSegmentSize + segmentPlainLength(end, plaintextSize) + tagSize},
    };
}

SegmentNonce segmentNonce(const Header& header, int64_t index, bool isLast) {
    checkIndex(index);
    SegmentNonce n;
    std::copy(header.noncePrefix().begin(), header.noncePrefix().end(), n.nonce.begin());
    putBigEndian32(n.nonce.data() + Header::noncePrefixSize, index);
    std::copy(header.id().begin(), header.id().end(), n.aad.begin());
    putBigEndian32(n.aad.data() + header.id().size(), index);
    // A file cut after a full segment fails to open because that segment was sealed with 0 here.
    n.aad[36] = isLast ? 1 : 0;
    return n;
}

std::string sealSegment(std::string_view plain, int64_t index, bool isLast, const SymmetricKey& fk,
                        const Header& header) {
    checkIndex(index);
    std::string out(plain.size() + tagSize, '\0');
    sealInto(plain, index, isLast, fk, header, out.data());
    return out;
}

void sealSegmentInto(std::string_view plain, int64_t index, bool isLast, const SymmetricKey& fk, const Header& header,
                     char* out) {
    checkIndex(index);
    sealInto(plain, index, isLast, fk, header, out);
}

std::string openSegment(std::string_view sealed, int64_t index, bool isLast, const SymmetricKey& fk,
                        const Header& header) {
    // Comes before openInto, which tests the length first and would report a bad index as an
    // authentication failure.
    checkIndex(index);
    std::string out(sealed.size() < static_cast<std::size_t>(tagSize) ? 0 : sealed.size() - tagSize, '\0');
    openInto(sealed, index, isLast, fk, header, out.data());
    return out;
}

std::string encrypt(std::string_view plain, const SymmetricKey& fk, const Header& header) {
    const auto length = static_cast<int64_t>(plain.size());
    const int64_t n = segmentCount(length);
    std::string out = header.bytes();
    out.resize(static_cast<std::size_t>(ciphertextSize(length)));
    char* at = out.data() + headerSize;
    // An empty plaintext still runs once, which leaves the lone tag.
    for (int64_t i = 0; i < n; ++i) {
        const int64_t len = segmentPlainLength(i, length);
        sealInto(plain.substr(static_cast<std::size_t>(i * segmentSize), static_cast<std::size_t>(len)), i, i == n - 1,
                 fk, header, at);
        at += len + tagSize;
    }
    return out;
}

std::string decrypt(std::string_view data, Range plaintextRange, int64_t plaintextSize, const SymmetricKey& fk,
                    const Header& header) {
    const CiphertextRange plan = ciphertextRange(plaintextRange, plaintextSize);
    // The loop below cuts `data` by computed lengths and relies on this exact match.
    if (static_cast<int64_t>(data.size()) != plan.byteRange.count()) throw CryptoError(CryptoError::Kind::badLength);
    const int64_t lastIndex = segmentCount(plaintextSize) - 1;
    const int64_t first = plan.segments.lower, end = plan.segments.upper - 1;

    std::string result(data.size() - static_cast<std::size_t>(tagSize * plan.segments.count()), '\0');
    std::size_t pos = 0, at = 0;
    for (int64_t i = first; i <= end; ++i) {
        const auto len = static_cast<std::size_t>(segmentPlainLength(i, plaintextSize) + tagSize);
        // The last flag follows the whole plaintext, not this request: a middle segment that ends
        // the request was sealed with 0.
        openInto(data.substr(pos, len), i, i == lastIndex, fk, header, result.data() + at);
        pos += len;
        at += len - tagSize;
    }

    // Plaintext offset of the first opened byte. A request for 4194310 to 4194320 opens segment 1,
    // so base is 4194304, start 6 and stop 16.
    const int64_t base = first * segmentSize;
    const int64_t start = std::max<int64_t>(0, plaintextRange.lower - base);
    const int64_t stop = std::min<int64_t>(plaintextRange.upper - base, static_cast<int64_t>(result.size()));
    // Reached for an empty range or one past the end, after the segment was authenticated, so a
    // wrong key still throws.
    if (start >= stop) return {};
    // The tail goes first, because `stop` counts from the front that erase then removes.
    result.resize(static_cast<std::size_t>(stop));
    result.erase(0, static_cast<std::size_t>(start));
    return result;
}

}  // namespace tarvel::TDE1
