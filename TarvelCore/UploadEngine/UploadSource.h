// What one upload run sends: the staged copy byte for byte, or for an encrypted
// upload the TDE1 stream made from the staged copy and its header companion while it
// is read. No encrypted copy is ever written; any byte range of the stream can be
// read on its own, sealing only the segments it overlaps, and the same range always
// gives the same bytes while the staged copy is unchanged (a resumed session goes on
// with the stream it began).
// A value; `read` opens its own file handle on every call and may run on any thread.
#pragma once

#include "Encryption/SymmetricKey.h"
#include "Encryption/TDE1.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tarvel {

struct UploadSource {
    struct Encryption {
        TDE1::Header header;
        SymmetricKey fk;
    };

    std::filesystem::path url;
    int64_t plainSize = 0;
    int64_t total = 0;
    std::optional<Encryption> enc;

    // The header companion of a staged copy: the same path with "hdr" appended.
    static std::filesystem::path headerPath(const std::filesystem::path& staged);

    // Reads the staged copy's size and, when `encrypt`, its header and file key.
    // Throws EngineError::locked without a master key, CryptoError badHeader or
    // unwrapFailed, and the file system's errors.
    static UploadSource make(const std::filesystem::path& staged, bool encrypt,
                             const std::function<std::optional<SymmetricKey>()>& masterKey);

    // At most `count` bytes of the stream from `offset`; fewer at its end, none at or
    // past `total`. Throws the file system's errors, and CryptoError badLength when
    // the staged copy holds fewer bytes than the source was made with.
    // REQUIRES: offset >= 0.
    std::string read(int64_t offset, size_t count) const;
    // The same into `out`, whose memory is kept: a run reading chunk after chunk
    // neither allocates nor clears a chunk's worth of memory each time.
    void readInto(int64_t offset, size_t count, std::string& out) const;
};

}  // namespace tarvel
