/*
 * Pins down the stored file format: a 96-byte header followed by segments, each sealed on its own
 * with a 16-byte tag. The size tests cover the arithmetic between plain and stored offsets, the
 * header tests the byte layout and the wrapped file key, and the file tests seal real data and
 * then cut, swap or alter it. A read goes from a plain range through ciphertextRange to stored
 * bytes, which decrypt then opens segment by segment. The golden test ties all this to a file on
 * disk, so that a change to the format cannot pass unnoticed.
 */
#include "Encryption/TDE1.h"
#include "Encryption/TDKeys.h"

#include "CryptoTestSupport.h"
#include "support/BuildPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

namespace tarvel {
namespace {

using testing::hex;
using testing::keyOf;
using K = CryptoError::Kind;
using TDE1::Range;

// S is the plaintext in a full segment and T its stored length with the tag, so segment i starts
// at byte 96 + i * T of the stored file.
constexpr int64_t S = TDE1::segmentSize;
constexpr int64_t T = S + 16;

TEST(TDE1SizesTest, StoredSizesAndTheirInverse) {
    // An empty file still has one segment, a bare tag: 96 + 0 + 16 = 112. One byte past a full
    // segment costs a second tag: 96 + (S + 1) + 2 * 16 = 4194433.
    struct Case {
        int64_t plain;
        int64_t segments;
        int64_t stored;
    } cases[] = {
        {0, 1, 112}, {1, 1, 113}, {S - 1, 1, 4194415}, {S, 1, 4194416}, {S + 1, 2, 4194433}, {2 * S, 2, 8388736},
        {2 * S + 5, 3, 8388757},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TDE1::segmentCount(c.plain), c.segments) << c.plain;
        EXPECT_EQ(TDE1::ciphertextSize(c.plain), c.stored) << c.plain;
        EXPECT_EQ(TDE1::plaintextSize(c.stored), c.plain) << c.plain;
    }
    // After the header and one full segment, 17 bytes remain: a tag and one byte of plaintext.
    EXPECT_EQ(TDE1::plaintextSize(96 + T + 17), S + 1);
    // 16 PiB: the largest file 32-bit segment indexes allow.
    EXPECT_EQ(TDE1::plaintextSize(TDE1::ciphertextSize(S * 4294967296)), S * 4294967296);
}

// An empty segment exists only as the single segment of an empty file. Plaintext of exactly S
// bytes ends with its full segment, so 96 + T + 16 has no plaintext that gives it, and accepting
// it would allow two stored sizes for S bytes.
TEST(TDE1SizesTest, RefusesStoredSizesNoPlaintextGives) {
    // Shorter than header and tag; a tag-only segment after a full one; a last
    // segment shorter than its tag.
    for (int64_t stored : {int64_t{0}, int64_t{-1}, int64_t{111}, 96 + T + 16, 96 + T + 10, 96 + 2 * T + 1})
        EXPECT_EQ(cryptoErrorOf([&] { TDE1::plaintextSize(stored); }), err(K::badLength)) << stored;
}

TEST(TDE1SizesTest, CiphertextRanges) {
    // Ranges are half-open, and the byte range counts from the start of the stored file. {S - 1, S
    // + 1} touches the last byte of segment 0 and the first of segment 1, so it needs segments {0,
    // 2}. {S, 2 * S} ends on an edge and does not pull in the segment after it.
    struct Case {
        Range plain;
        int64_t size;
        Range segments;
        Range bytes;
    } cases[] = {
        {{0, 1}, 10000000, {0, 1}, {96, 4194416}},
        {{S, 2 * S}, 2 * S, {1, 2}, {4194416, 8388736}},
        {{0, 0}, 0, {0, 1}, {96, 112}},
        {{S - 1, S + 1}, 10000000, {0, 2}, {96, 96 + 2 * T}},
        // Empty ranges still name the segment that holds their start.
        {{S, S}, 10000000, {1, 2}, {96 + T, 96 + 2 * T}},
        // Past the end: the last segment (10,000,000 - 2 S = 1,611,392 bytes).
        {{20000000, 20000010}, 10000000, {2, 3}, {96 + 2 * T, 96 + 2 * T + 1611392 + 16}},
        {{9999999, 20000000}, 10000000, {2, 3}, {96 + 2 * T, 96 + 2 * T + 1611392 + 16}},
    };
    for (const Case& c : cases) {
        const TDE1::CiphertextRange r = TDE1::ciphertextRange(c.plain, c.size);
        EXPECT_EQ(r.segments, c.segments) << c.plain.lower << ".." << c.plain.upper << " of " << c.size;
        EXPECT_EQ(r.byteRange, c.bytes) << c.plain.lower << ".." << c.plain.upper << " of " << c.size;
    }
    // Reversed or negative ranges are a caller's mistake and throw std::invalid_argument, unlike
    // impossible stored sizes, which give a CryptoError.
    EXPECT_THROW(TDE1::ciphertextRange({5, 4}, 10), std::invalid_argument);
    EXPECT_THROW(TDE1::ciphertextRange({-1, 4}, 10), std::invalid_argument);
}

// Sizes a hostile cloud record can carry: each is refused rather than left to
// overflow (which a sanitizer build reports and a release build turns into garbage).
TEST(TDE1SizesTest, RefusesSizesBeyondTheFormat) {
    // Values this close to the limits overflow once a header, tags or a round-up are added, so the
    // bounds have to be checked before the arithmetic.
    constexpr int64_t minimum = std::numeric_limits<int64_t>::min(), maximum = std::numeric_limits<int64_t>::max();
    for (int64_t stored : {minimum, minimum + 1, -T, TDE1::maxCiphertextSize + 1, maximum - T, maximum})
        EXPECT_EQ(cryptoErrorOf([&] { TDE1::plaintextSize(stored); }), err(K::badLength)) << stored;
    // The two limits map onto each other exactly, here and in the opposite direction below, so
    // neither function accepts a size that the other would refuse.
    EXPECT_EQ(TDE1::plaintextSize(TDE1::maxCiphertextSize), TDE1::maxPlaintextSize);

    for (int64_t plain : {minimum, int64_t{-1}, TDE1::maxPlaintextSize + 1, maximum - S, maximum})
        EXPECT_EQ(cryptoErrorOf([&] { TDE1::ciphertextSize(plain); }), err(K::badLength)) << plain;
    EXPECT_EQ(TDE1::ciphertextSize(TDE1::maxPlaintextSize), TDE1::maxCiphertextSize);

    // The ranges themselves are in order; it is the file size that is refused, whether the range
    // lies near the start or at the far end.
    for (int64_t plain : {TDE1::maxPlaintextSize + 1, maximum}) {
        EXPECT_THROW(TDE1::ciphertextRange({maximum - 10, maximum}, plain), std::invalid_argument) << plain;
        EXPECT_THROW(TDE1::ciphertextRange({0, 1}, plain), std::invalid_argument) << plain;
    }
    // The last byte of the largest file still maps inside the stored file.
    const TDE1::CiphertextRange last =
        TDE1::ciphertextRange({TDE1::maxPlaintextSize - 1, maximum}, TDE1::maxPlaintextSize);
    // The requested upper end is cut to the file's size before it is turned into a segment, which
    // keeps the end from overflowing and the last index within 32 bits.
    EXPECT_EQ(last.segments, (Range{TDE1::maxSegmentIndex, TDE1::maxSegmentIndex + 1}));
    EXPECT_EQ(last.byteRange.upper, TDE1::maxCiphertextSize);
}

TEST(TDE1HeaderTest, LayoutIdAndSegmentNonces) {
    // The parts add up to 96: 4 bytes of magic, 1 of version, 8 of nonce prefix (up to 13), 60 of
    // wrapped key (up to 73) and 23 zero bytes.
    const TDE1::Header header("ABCDEFGH", std::string(60, 'w'));
    const std::string bytes = header.bytes();
    ASSERT_EQ(bytes.size(), 96u);
    // The literal is split because 'A' is a hex digit and would otherwise become part of the \x01
    // escape.
    EXPECT_EQ(bytes.substr(0, 13), std::string("TDE1\x01" "ABCDEFGH"));
    EXPECT_EQ(bytes.substr(13, 60), std::string(60, 'w'));
    EXPECT_EQ(bytes.substr(73), std::string(23, '\0'));
    // The id hashes magic, version and nonce prefix. Since the wrapped key is left out, wrapping
    // the same file key again under another master key changes neither the id nor the segments'
    // nonces.
    EXPECT_EQ(header.id(), sha256(bytes.substr(0, 13)));
    EXPECT_EQ(TDE1::Header("ABCDEFGH", std::string(60, 'x')).id(), header.id()) << "the wrapped key is not covered";
    EXPECT_EQ(TDE1::Header::parse(bytes), header);

    // The nonce is the 8-byte prefix and the index as 4 big-endian bytes. The associated data is
    // the 32-byte id, the same 4 bytes and one byte that is 1 for the last segment.
    const TDE1::SegmentNonce n = TDE1::segmentNonce(header, 5, true);
    EXPECT_EQ(std::string(n.nonce.begin(), n.nonce.end()), std::string("ABCDEFGH\0\0\0\x05", 12));
    EXPECT_EQ(std::string(n.aad.begin(), n.aad.end()), header.id() + std::string("\0\0\0\x05\x01", 5));
    const TDE1::SegmentNonce top = TDE1::segmentNonce(header, TDE1::maxSegmentIndex, false);
    EXPECT_EQ(std::string(top.aad.end() - 5, top.aad.end()), std::string("\xff\xff\xff\xff\x00", 5));
    // An index that does not fit 32 bits must be refused: cut to 4 bytes, maxSegmentIndex + 1
    // would become 0 and repeat the nonce of the first segment.
    EXPECT_THROW(TDE1::segmentNonce(header, -1, false), std::invalid_argument);
    EXPECT_THROW(TDE1::segmentNonce(header, TDE1::maxSegmentIndex + 1, false), std::invalid_argument);
    EXPECT_THROW(TDE1::Header("short", std::string(60, 'w')), std::invalid_argument);
}

TEST(TDE1HeaderTest, ParsingRefusesMalformedHeaders) {
    const std::string good = TDE1::Header("12345678", std::string(60, 'k')).bytes();
    // Parsing reads the first 96 bytes and ignores what follows, so a whole file or its beginning
    // can be passed in.
    EXPECT_NO_THROW(TDE1::Header::parse(good + "segments follow"));

    std::vector<std::pair<std::string, std::string>> bad = {
        {"95 bytes", good.substr(0, 95)},
        {"empty", ""},
        {"another magic", "TDE2" + good.substr(4)},
        {"version 2", good.substr(0, 4) + '\x02' + good.substr(5)},
        {"version 0", good.substr(0, 4) + '\x00' + good.substr(5)},
    };
    // Tries the 23 reserved bytes one at a time, since a check of just the first or last would
    // miss the others.
    for (size_t at = 73; at < 96; ++at) {
        std::string reserved = good;
        reserved[at] = '\x01';
        bad.emplace_back("reserved byte " + std::to_string(at), reserved);
    }
    for (const auto& [what, bytes] : bad)
        EXPECT_EQ(cryptoErrorOf([&] { TDE1::Header::parse(bytes); }), err(K::badHeader)) << what;
}

TEST(TDE1HeaderTest, HeaderFromKeysWrapsTheFileKey) {
    const SymmetricKey mk = keyOf('m'), fk = keyOf('f');
    {
        // The wrapping nonce is drawn first, then the nonce prefix.
        testing::CountingRandom counting;
        // The file key comes first and the master key second. Both are SymmetricKey, so the
        // compiler does not notice when they are swapped.
        const TDE1::Header header(fk, mk);
        EXPECT_EQ(header.wrappedFK().substr(0, 12), hex("000102030405060708090a0b"));
        EXPECT_EQ(header.noncePrefix(), hex("0c0d0e0f10111213"));
    }
    const TDE1::Header header(fk, mk);
    EXPECT_EQ(header.fileKey(mk), fk);
    // The same two keys give a new random prefix for each header, which keeps files that share a
    // file key from sharing nonces.
    EXPECT_FALSE(TDE1::Header(fk, mk).noncePrefix() == header.noncePrefix());
    EXPECT_EQ(cryptoErrorOf([&] { header.fileKey(keyOf('o')); }), err(K::unwrapFailed));
    std::string damaged = header.wrappedFK();
    // Byte 30 lies in the encrypted key, after the 12 nonce bytes and before the tag at 44, so a
    // single flipped bit there must make the unwrapping fail.
    damaged[30] ^= 0x20;
    EXPECT_EQ(cryptoErrorOf([&] { TDE1::Header(header.noncePrefix(), damaged).fileKey(mk); }), err(K::unwrapFailed));
}

class TDE1FileTest : public ::testing::Test {
protected:
    // Three segments, the last with 100 bytes. The data is made once, and the tests take views of
    // its beginning as files of different sizes.
    static void SetUpTestSuite() { big = new std::string(testing::fillerBytes(2 * S + 100)); }
    static void TearDownTestSuite() {
        delete big;
        big = nullptr;
    }

    // The plaintext of a file of `size` bytes.
    static std::string_view plain(int64_t size) { return std::string_view(*big).substr(0, static_cast<size_t>(size)); }

    // Follows the path of a partial download: finds the stored bytes that a plain range needs,
    // cuts out just those and decrypts them. It expects the whole stored file, header included,
    // because the byte range counts from its start.
    std::string decryptRange(const std::string& stored, Range range, int64_t size) {
        const TDE1::CiphertextRange r = TDE1::ciphertextRange(range, size);
        return TDE1::decrypt(std::string_view(stored).substr(r.byteRange.lower, r.byteRange.count()), range, size, fk,
                             header);
    }

    static std::string* big;
    const SymmetricKey mk = keyOf('m');
    const SymmetricKey fk = keyOf('f');
    // Built from fk and mk, so it has to be declared after them: members are initialized in the
    // order of declaration. Each test gets its own fixture object and so a new nonce prefix.
    const TDE1::Header header{fk, mk};
};
std::string* TDE1FileTest::big = nullptr;

TEST_F(TDE1FileTest, EmptyFileIsAHeaderAndOneTag) {
    const std::string stored = TDE1::encrypt("", fk, header);
    ASSERT_EQ(stored.size(), 112u);
    EXPECT_EQ(stored.substr(0, 96), header.bytes());
    EXPECT_EQ(TDE1::plaintextSize(112), 0);
    EXPECT_EQ(TDE1::decrypt(std::string_view(stored).substr(96), {0, 0}, 0, fk, header), "");

    std::string altered = stored;
    // Byte 100 lies inside the only tag, at 96 to 111, so even a file without content is
    // authenticated.
    altered[100] ^= 0x01;
    EXPECT_EQ(cryptoErrorOf([&] { TDE1::decrypt(std::string_view(altered).substr(96), {0, 0}, 0, fk, header); }),
              CryptoError::segmentAuthFailed(0));
}

TEST_F(TDE1FileTest, RangesAroundSegmentEdgesDecryptToThePlainSlice) {
    for (int64_t size : {int64_t{1}, S - 1, S, S + 1, 2 * S + 100}) {
        const std::string stored = TDE1::encrypt(plain(size), fk, header);
        ASSERT_EQ(static_cast<int64_t>(stored.size()), TDE1::ciphertextSize(size));
        const Range ranges[] = {
            {0, size}, {0, 1}, {size - 1, size}, {S - 1, S + 1}, {S, S + 1}, {S - 1, S}, {size / 2, size / 2},
            {size, size}, {size + 10, size + 20}, {std::max<int64_t>(0, size - 3), size + 3}, {1, 2 * S},
        };
        for (Range r : ranges) {
            // The expected slice is cut to the file's size first. For size 1 and the range {1, 2 *
            // S} both ends become 1 and the slice is empty; without the cut, substr would throw
            // for a start past the end.
            const int64_t lo = std::min(r.lower, size), hi = std::min(r.upper, size);
            EXPECT_EQ(decryptRange(stored, r, size), plain(size).substr(lo, hi - lo))
                << size << ": " << r.lower << ".." << r.upper;
        }
    }
}

TEST_F(TDE1FileTest, WritersSealingSegmentBySegmentMatchEncrypt) {
    const int64_t size = S + 7;
    const std::string stored = TDE1::encrypt(plain(size), fk, header);
    // The flag is true for the final segment alone. A writer that streams must therefore know
    // whether more data follows before it seals a segment.
    const std::string bySegment = header.bytes() + TDE1::sealSegment(plain(size).substr(0, S), 0, false, fk, header) +
                                  TDE1::sealSegment(plain(size).substr(S), 1, true, fk, header);
    EXPECT_EQ(stored, bySegment);
    EXPECT_EQ(TDE1::openSegment(std::string_view(stored).substr(96 + T), 1, true, fk, header), plain(size).substr(S));
}

TEST_F(TDE1FileTest, TamperingFailsTheSegmentAndYieldsNothing) {
    const int64_t size = 2 * S + 100;
    const std::string stored = TDE1::encrypt(plain(size), fk, header);
    // Cuts stored segment i out of a whole file, header included. The last one has 116 bytes, 100
    // of data and 16 of tag.
    auto segment = [&](const std::string& file, int i) {
        return file.substr(static_cast<size_t>(96 + i * T), static_cast<size_t>(i < 2 ? T : 116));
    };
    const std::string body = stored.substr(96);

    std::string flipped = body;
    // body has no header, so offset T + 12345 falls into segment 1.
    flipped[T + 12345] ^= 0x04;
    const std::string swapped = segment(stored, 1) + segment(stored, 0) + segment(stored, 2);
    // The file key is the same, so what makes the spliced segment fail is the other nonce prefix,
    // not a wrong key.
    const TDE1::Header otherHeader(fk, mk);  // another file under the same key
    const std::string other = TDE1::encrypt(plain(size), fk, otherHeader);
    const std::string spliced = segment(stored, 0) + segment(other, 1) + segment(stored, 2);

    // The expected error names the first segment that fails. With segments 0 and 1 swapped that is
    // 0; with a flipped bit in segment 1, segment 0 opens first and the error says 1.
    struct Case {
        const char* what;
        std::string data;
        int64_t size;
        SymmetricKey key;
        CryptoError expected;
    } cases[] = {
        {"a flipped bit", flipped, size, fk, CryptoError::segmentAuthFailed(1)},
        {"swapped segments", swapped, size, fk, CryptoError::segmentAuthFailed(0)},
        {"a segment of another file", spliced, size, fk, CryptoError::segmentAuthFailed(1)},
        // Cut after two full segments: segment 1 was sealed as not last.
        {"a truncated file", body.substr(0, 2 * T), 2 * S, fk, CryptoError::segmentAuthFailed(1)},
        {"a wrong file key", body, size, keyOf('g'), CryptoError::segmentAuthFailed(0)},
    };
    for (const Case& c : cases) {
        // Stays empty if decrypt throws. For the damage in segment 1 this shows that the plaintext
        // of segment 0, which did open, is not handed out.
        std::optional<std::string> result;
        auto error = cryptoErrorOf([&] { result = TDE1::decrypt(c.data, {0, c.size}, c.size, c.key, header); });
        EXPECT_EQ(error, c.expected) << c.what;
        EXPECT_FALSE(result.has_value()) << c.what;
    }
    // Segments outside the damage still open on their own.
    EXPECT_EQ(decryptRange(stored.substr(0, 96) + flipped, {0, 10}, size), plain(size).substr(0, 10));

    // The last flag is bound into each segment.
    EXPECT_EQ(cryptoErrorOf([&] { TDE1::openSegment(segment(stored, 0), 0, true, fk, header); }),
              CryptoError::segmentAuthFailed(0));
    EXPECT_EQ(cryptoErrorOf([&] { TDE1::openSegment(segment(stored, 2), 2, false, fk, header); }),
              CryptoError::segmentAuthFailed(2));
    // Here the flag is right and the index is wrong, so a segment is bound to its place as well.
    // Below, data shorter than a tag is reported as a failed segment and not as badLength.
    EXPECT_EQ(cryptoErrorOf([&] { TDE1::openSegment(segment(stored, 1), 2, false, fk, header); }),
              CryptoError::segmentAuthFailed(2));
    EXPECT_EQ(cryptoErrorOf([&] { TDE1::openSegment(std::string(15, 'x'), 7, false, fk, header); }),
              CryptoError::segmentAuthFailed(7));
}

TEST_F(TDE1FileTest, DecryptChecksTheLengthBeforeOpeningAnything) {
    const std::string stored = TDE1::encrypt(plain(S + 1), fk, header);
    // The two views tried below are one byte too short and one byte too long, the second because
    // it starts at the header's last byte.
    const std::string_view body = std::string_view(stored).substr(96);
    // A wrong key too: the length must be refused first.
    for (std::string_view data : {body.substr(0, body.size() - 1), std::string_view(stored).substr(95)})
        EXPECT_EQ(cryptoErrorOf([&] { TDE1::decrypt(data, {0, S + 1}, S + 1, keyOf('g'), header); }),
                  err(K::badLength))
            << data.size();
}

// A small file made once with fixed keys and a counting random source. Set
// TD_WRITE_GOLDEN=1 to write it again after a deliberate format change.
TEST(TDE1GoldenTest, GoldenFileDecryptsToItsPlaintext) {
    const std::filesystem::path path = std::filesystem::path(TD_ENCRYPTION_TEST_DATA) / "golden.tde1";
    const SymmetricKey mk(hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"));
    const SymmetricKey fk(hex("a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf"));
    std::string text;
    for (int line = 0; line < 12; ++line) text += "line " + std::to_string(line) + ": the quick brown fox\n";

    std::string made;
    {
        // Counting from 0x40, the wrapping nonce takes 40-4b and the nonce prefix 4c-53, which is
        // the prefix expected from the file further down.
        testing::CountingRandom counting(0x40);
        made = TDE1::encrypt(text, fk, TDE1::Header(fk, mk));
    }
    // Any value of the variable, even 0, rewrites the file, since just its presence is tested. The
    // temporary stream closes at the end of the statement, so the bytes are on disk before the
    // file is read back. On such a run the final comparison holds by construction, so run the test
    // again without the variable.
    if (std::getenv("TD_WRITE_GOLDEN") != nullptr) std::ofstream(path, std::ios::binary) << made;

    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Header, size and file key are taken from the file's own bytes, so the decryption needs
    // nothing but the master key, as it would for a stored file.
    const TDE1::Header header = TDE1::Header::parse(golden);
    const int64_t size = TDE1::plaintextSize(static_cast<int64_t>(golden.size()));
    EXPECT_EQ(header.noncePrefix(), hex("4c4d4e4f50515253"));
    EXPECT_EQ(TDE1::decrypt(std::string_view(golden).substr(96), {0, size}, size, header.fileKey(mk), header), text);
    // Decrypting shows that old files can still be read; this comparison shows that new files are
    // still written the same way.
    EXPECT_EQ(golden, made) << "the format's bytes changed";
}

}  // namespace
}  // namespace tarvel
