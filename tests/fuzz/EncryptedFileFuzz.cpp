// The encrypted-file format: headers read from a cloud, stored sizes from cloud
// records, the range arithmetic, and ranged decryption of hostile bytes. Every
// failure must be a CryptoError (or invalid_argument for a range the caller built),
// and what does succeed must round-trip.
#include "Encryption/CryptoError.h"
#include "Encryption/TDE1.h"
#include "Encryption/TDKeys.h"
#include "FuzzInput.h"

#include <stdexcept>

using namespace tarvel;
using tarvel::fuzz::FuzzInput;

namespace {

const SymmetricKey& masterKey() {
    static const SymmetricKey key(std::string(32, '\x11'));
    return key;
}
const SymmetricKey& fileKey() {
    static const SymmetricKey key(std::string(32, '\x22'));
    return key;
}
const TDE1::Header& header() {
    // Wraps fileKey() under masterKey(), so the header belongs to the same key the calls below
    // encrypt and decrypt with.
    static const TDE1::Header h(std::string(8, '\x33'), TDKeys::wrap(masterKey(), fileKey().data()));
    return h;
}

void parseHeader(std::string_view stored) {
    try {
        const TDE1::Header h = TDE1::Header::parse(stored);
        FUZZ_CHECK(h.bytes() == stored.substr(0, TDE1::headerSize));
        // The key is dropped: a wrapped key that does not open must fail with CryptoError, since
        // other exception types escape the catch.
        h.fileKey(masterKey());
    } catch (const CryptoError&) {
    }
}

void sizes(FuzzInput& in) {
    const auto a = in.take<int64_t>(), b = in.take<int64_t>(), size = in.take<int64_t>();
    try {
        const int64_t p = TDE1::plaintextSize(size);
        // Sizing back must give the same number, so a stored size that no plaintext produces has
        // to be refused, not rounded.
        FUZZ_CHECK(p >= 0 && p <= TDE1::maxPlaintextSize && TDE1::ciphertextSize(p) == size);
    } catch (const CryptoError&) {
    }
    try {
        const int64_t c = TDE1::ciphertextSize(size);
        FUZZ_CHECK(TDE1::plaintextSize(c) == size);
    } catch (const CryptoError&) {
    }
    try {
        // The bounds come straight from the input and may be negative or reversed; an accepted
        // range covers at least one segment.
        const TDE1::CiphertextRange r = TDE1::ciphertextRange({a, b}, size);
        FUZZ_CHECK(r.byteRange.lower >= TDE1::headerSize && r.byteRange.upper <= TDE1::ciphertextSize(size));
        FUZZ_CHECK(r.segments.lower >= 0 && r.segments.count() >= 1 && r.segments.upper <= TDE1::segmentCount(size));
    } catch (const std::invalid_argument&) {
    }
}

// Stored bytes from outside, for a small file.
void hostileDecrypt(FuzzInput& in) {
    const int64_t size = in.take<uint16_t>();
    // Adding an unsigned length keeps 0 <= lo <= hi, but the range may run past size, so the
    // result can be shorter than hi - lo.
    const int64_t lo = in.take<uint16_t>(), hi = lo + in.take<uint16_t>();
    try {
        std::string plain = TDE1::decrypt(in.rest(), {lo, hi}, size, fileKey(), header());
        FUZZ_CHECK(static_cast<int64_t>(plain.size()) <= hi - lo);
    } catch (const CryptoError&) {
    }
}

// Sealed here, then read back by range, whole or with one byte changed.
void roundTrip(FuzzInput& in) {
    const int64_t lo = in.take<uint16_t>(), hi = lo + in.take<uint16_t>();
    const auto flip = in.take<uint16_t>();
    const std::string plain(in.rest());
    const auto size = static_cast<int64_t>(plain.size());
    const std::string stored = TDE1::encrypt(plain, fileKey(), header());
    FUZZ_CHECK(static_cast<int64_t>(stored.size()) == TDE1::ciphertextSize(size));
    FUZZ_CHECK(TDE1::plaintextSize(static_cast<int64_t>(stored.size())) == size);
    FUZZ_CHECK(TDE1::Header::parse(stored) == header());

    const TDE1::Range bytes = TDE1::ciphertextRange({lo, hi}, size).byteRange;
    std::string slice = stored.substr(static_cast<size_t>(bytes.lower), static_cast<size_t>(bytes.count()));
    // The range may leave the text. With 10 bytes, {4, 50} expects the last 6, as substr clips its
    // count; {12, 20} expects nothing, and needs the guard because substr throws when it starts
    // past the end.
    const std::string expected = lo < size ? plain.substr(static_cast<size_t>(lo), static_cast<size_t>(hi - lo)) : "";
    FUZZ_CHECK(TDE1::decrypt(slice, {lo, hi}, size, fileKey(), header()) == expected);

    // Even an empty range spans a segment, so the slice is not empty and the modulo is defined;
    // the XOR always changes the byte.
    slice[flip % slice.size()] ^= 0x01;
    try {
        TDE1::decrypt(slice, {lo, hi}, size, fileKey(), header());
        FUZZ_CHECK(!"a changed byte opened");
    } catch (const CryptoError& e) {
        // The slice keeps its length, so the failure must come from authentication, not from a
        // size check.
        FUZZ_CHECK(e.kind() == CryptoError::Kind::segmentAuthFailed);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    // One input byte picks the check: 7 leaves 3, the round trip.
    switch (in.take<uint8_t>() % 4) {
        case 0: parseHeader(in.rest()); break;
        case 1: sizes(in); break;
        case 2: hostileDecrypt(in); break;
        default: roundTrip(in); break;
    }
    return 0;
}
