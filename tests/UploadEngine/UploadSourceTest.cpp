// Upload sources: the plain and the encrypted stream of a staged copy.
#include "EngineFixture.h"

#include "CloudAccess/EngineError.h"
#include "Encryption/CryptoError.h"
#include "Encryption/TDE1.h"
#include "Encryption/TDKeys.h"
#include "Encryption/TDNames.h"
#include "UploadEngine/UploadSource.h"

#include <random>

namespace tarvel::testing {
namespace {

using Source = EngineTest;
constexpr int64_t MiB = 1048576;

TEST_F(Source, EncryptedSizesFollowTheFormat) {
    setKey(SymmetricKey::random());
    make();
    struct Case {
        int64_t plain;
        int64_t total;
    };
    // A total is the plain size, 96 bytes of header and 16 for each segment of up to 4 MiB. An
    // empty file still has one segment: 0 + 16 + 96 = 112. One byte over 4 MiB opens a second
    // segment, hence 32.
    const std::vector<Case> cases = {
        {0, 112}, {1, 113}, {4 * MiB, 4 * MiB + 16 + 96}, {4 * MiB + 1, 4 * MiB + 1 + 32 + 96}};
    for (const Case& c : cases) {
        const std::string id = "s" + std::to_string(c.plain);
        const std::string content = bytes(size_t(c.plain));
        Upload u = stageNew(id, id, content, "root", true);
        UploadSource s = UploadSource::make(*u.localPath, true, [this] { return key(); });
        EXPECT_EQ(s.plainSize, c.plain);
        EXPECT_EQ(s.total, c.total);
        EXPECT_EQ(s.total, TDE1::ciphertextSize(c.plain));

        // Asking for 10 bytes too many gives a result cut at the end. This one read is what the
        // later ranges are compared with.
        const std::string whole = s.read(0, size_t(s.total) + 10);
        ASSERT_EQ(int64_t(whole.size()), s.total);
        // Segments are sealed as they are read, so the sealing must not vary from read to read.
        // Otherwise a chunk sent again after a break would not fit the bytes already in the cloud.
        EXPECT_EQ(s.read(0, size_t(s.total)), whole) << "the same range twice gives the same bytes";
        EXPECT_TRUE(s.read(s.total, 10).empty());
        EXPECT_TRUE(s.read(s.total + 5, 10).empty()) << "past the end";
        // The stream opens with the encryption core's reader.
        TDE1::Header header = TDE1::Header::parse(whole);
        // The file key is taken from the header with the master key, the way a reader of the
        // landed file would get it.
        SymmetricKey fk = header.fileKey(*key());
        TDE1::CiphertextRange plan = TDE1::ciphertextRange({0, c.plain}, c.plain);
        std::string stored = whole.substr(size_t(plan.byteRange.lower), size_t(plan.byteRange.count()));
        EXPECT_EQ(TDE1::decrypt(stored, {0, c.plain}, c.plain, fk, header), content);
        EXPECT_EQ(whole, TDE1::encrypt(content, fk, header)) << "the format's own bytes";
        // Random ranges are slices of the whole stream.
        std::mt19937_64 rng(uint64_t(c.plain) + 1);
        // The seed depends on the case alone, so a failing range comes up again. `from` may equal
        // the total, which still is a legal start for substr, and `count` may run up to 19 bytes
        // past the end, where both sides are cut alike.
        for (int i = 0; i < 12; ++i) {
            int64_t from = int64_t(rng() % uint64_t(s.total + 1));
            size_t count = size_t(rng() % uint64_t(s.total - from + 20));
            EXPECT_EQ(s.read(from, count), whole.substr(size_t(from), count)) << from << "+" << count;
        }
        // A read from inside the header into the first segment.
        EXPECT_EQ(s.read(90, 20), whole.substr(90, 20));
        // Longer than the 20 bytes to be read, so the call has to shrink it as well as fill it.
        std::string kept(50, 'x');
        s.readInto(90, 20, kept);
        EXPECT_EQ(kept, whole.substr(90, 20)) << "into a kept buffer, sealed as well";
    }
}

// A run reads chunk after chunk into one buffer; chunks that cut segments in two
// still give the format's bytes, and after the first the buffer is not replaced.
TEST_F(Source, AnEncryptedStreamReadChunkByChunkIntoOneBufferIsTheFormatsBytes) {
    setKey(SymmetricKey::random());
    make();
    // Three segments: two of 4 MiB and one of 1 MiB and 7 bytes, 9437335 bytes in all with the
    // header.
    const std::string content = bytes(size_t(9 * MiB + 7));
    Upload u = stageNew("c", "c.bin", content, "root", true);
    UploadSource s = UploadSource::make(*u.localPath, true, [this] { return key(); });
    TDE1::Header header = TDE1::Header::parse(s.read(0, size_t(TDE1::headerSize)));
    const std::string expected = TDE1::encrypt(content, header.fileKey(*key()), header);
    ASSERT_EQ(int64_t(expected.size()), s.total);
    // None of these keeps step with the segments. Even 4 MiB + 16, the length of a full sealed
    // segment, is shifted by the header and ends 96 bytes before the segment does.
    for (const int64_t chunk : {3 * MiB, 4 * MiB + 16, 5 * MiB + 3}) {
        // Larger than the biggest chunk, so no read needs more room than the buffer has.
        std::string kept(size_t(6 * MiB), 'x');
        std::string stream;
        const char* first = nullptr;
        for (int64_t offset = 0; offset < s.total; offset += chunk) {
            s.readInto(offset, size_t(chunk), kept);
            // The last chunk is what remains: with 3 MiB chunks the fourth starts at 9437184 and
            // has 151 bytes.
            ASSERT_EQ(int64_t(kept.size()), std::min(chunk, s.total - offset)) << chunk << " at " << offset;
            if (!first) first = kept.data();
            EXPECT_EQ(kept.data(), first) << "a chunk of " << chunk << " at " << offset << " took new memory";
            stream += kept;
        }
        // Compared as a plain truth value, so a failure does not print megabytes of both strings.
        EXPECT_TRUE(stream == expected) << "chunks of " << chunk;
    }
}

TEST_F(Source, APlainSourceIsTheStagedCopy) {
    make();
    Upload u = stageNew("p", "p.bin", "0123456789");
    // A plain source gets by without a key, so the key function may be empty.
    UploadSource s = UploadSource::make(*u.localPath, false, {});
    EXPECT_EQ(s.total, 10);
    EXPECT_EQ(s.read(3, 4), "3456");
    EXPECT_EQ(s.read(8, 100), "89");
    EXPECT_TRUE(s.read(10, 1).empty());

    // Into a kept buffer: each read leaves exactly its bytes, whatever was there.
    std::string kept = "a longer leftover from an earlier chunk";
    // The order matters, as one buffer goes through all reads: it shrinks, is emptied at the end
    // (10) and past it (12), and is filled again at last. A leftover from the read before would
    // show at once.
    const struct {
        int64_t offset;
        size_t count;
        std::string bytes;
    } reads[] = {{0, 10, "0123456789"}, {3, 4, "3456"}, {8, 100, "89"}, {10, 1, ""}, {12, 3, ""}, {0, 3, "012"}};
    for (const auto& r : reads) {
        s.readInto(r.offset, r.count, kept);
        EXPECT_EQ(kept, r.bytes) << r.offset << "+" << r.count;
    }
}

TEST_F(Source, ACopyThatShrankFailsTheSegmentItCovers) {
    setKey(SymmetricKey::random());
    make();
    Upload u = stageNew("k", "k.bin", bytes(5 * MiB), "root", true);
    UploadSource s = UploadSource::make(*u.localPath, true, [this] { return key(); });
    // The source was made before the cut, so it still counts on 5 MiB. The first segment's 4 MiB
    // are all there, but of the second only 10 bytes are left, and it must throw instead of
    // sealing a shorter text.
    std::filesystem::resize_file(*u.localPath, 4 * MiB + 10);
    EXPECT_EQ(s.read(0, 200).size(), 200u) << "the first segment is whole";
    EXPECT_THROW(s.read(s.total - 10, 10), CryptoError);
}

TEST_F(Source, WithoutTheMasterKeyAnEncryptedSourceIsLocked) {
    setKey(SymmetricKey::random());
    make();
    Upload u = stageNew("l", "l.bin", "x", "root", true);
    // The copy was sealed while the key was there. Without a key, or with a wrong one, making the
    // source already fails, before a byte is read, and the two kinds of error tell the cases
    // apart.
    setKey(std::nullopt);
    EXPECT_THROW(UploadSource::make(*u.localPath, true, [this] { return key(); }), EngineError);
    EXPECT_THROW(UploadSource::make(*u.localPath, true, [] { return std::optional(SymmetricKey::random()); }),
                 CryptoError)
        << "another master key does not open the file key";
}

TEST_F(Source, AnEncryptedUploadLandsSealedWithItsMarks) {
    setKey(SymmetricKey::random());
    started();
    // Two segments, the second of just 5 bytes.
    const std::string content = bytes(4 * MiB + 5);
    stageNew("enc", "secret.txt", content, "root", true);
    settle();
    Upload u = row("enc");
    ASSERT_EQ(u.state, UploadState::done);
    DriveFile f = drive.get(*u.resultDriveId);
    // The name and the size are sealed under a key derived from the master key, not under the
    // file's own.
    SymmetricKey nk = TDKeys::nameKey(*key());
    EXPECT_EQ(TDNames::decName(f.name, nk), "secret.txt");
    EXPECT_EQ(f.appProperties->at("tdEnc"), "1");
    EXPECT_EQ(TDNames::decSize(f.appProperties->at("tdSize"), nk), uint64_t(content.size()));
    // The cloud is not told the real type, which the name secret.txt would give away as text.
    EXPECT_EQ(f.mimeType, "application/octet-stream");
    const std::string stored = drive.content(f.id);
    TDE1::Header header = TDE1::Header::parse(stored);
    const int64_t n = int64_t(content.size());
    TDE1::CiphertextRange plan = TDE1::ciphertextRange({0, n}, n);
    // Cut from the first sealed byte to the end of the file, since the range covers the whole
    // content.
    EXPECT_EQ(TDE1::decrypt(stored.substr(size_t(plan.byteRange.lower)), {0, n}, n, header.fileKey(*key()), header),
              content);
    // The store, unlike the cloud, has the readable name.
    EXPECT_EQ(store->item(f.id)->name, "secret.txt");
    EXPECT_FALSE(std::filesystem::exists(staging() / "enc.hdr"));
}

}  // namespace
}  // namespace tarvel::testing
