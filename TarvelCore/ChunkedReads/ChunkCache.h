// One cloud's on-disk chunk cache: one file per 4 MiB chunk under
// dir/E(driveId)/E(contentVersion)-index, where E percent-encodes everything but
// Unicode letters, marks and digits, so no id can name a path outside its folder.
//
// Bounded by a byte capacity and by a reserve of free disk space; evicts the least
// recently used chunks first, and protects hot chunks (read again at least
// `reuseAfter` after they arrived) until they fill three quarters of the limit.
// Modification dates carry the LRU order and an extended attribute the hot mark
// across restarts; there is no index file. A chunk whose length is not the length
// its position demands is a miss and is dropped. The folder is 0700, files 0600.
// No operation throws or reports a failure: the cache is only ever an optimisation.
// Several instances (in this and other processes) may share one folder without
// coordination. Thread-safe; file contents are read and split outside the lock.
// A cache hit reads only the bytes asked for, through a small set of chunk files kept
// open (a file deleted behind the cache's back is still noticed and dropped); the
// hit's modification date is written at most once a second per chunk.
// Path components longer than a file name may be are replaced by "#" and the
// SHA-256 of the text in hexadecimal ('#' never appears in an encoded text).
// Parts of a chunk (the windows random reads fetch) live beside its chunk file as
// "<name>.part", a sparse file holding them at their offsets, and "<name>.map", which
// names them (ChunkParts); the two count as one entry, charged the parts' lengths.
// A whole chunk replaces its parts. Encoded names hold no '.', so neither file can be
// taken for another key's chunk file.
#pragma once

#include "ChunkedReads/ChunkMath.h"
#include "ChunkedReads/ChunkParts.h"
#include "Platform/Clock.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarvel {

class ChunkCache {
public:
    struct Options {
        std::filesystem::path dir;
        int64_t capBytes = 10'000'000'000;
        int64_t diskReserve = 2'000'000'000;
        double reuseAfterSeconds = 60;
        Clock* clock = &Clock::system();
        // Free bytes on the cache's volume; none when unknown. Defaults to statvfs.
        std::function<std::optional<int64_t>(const std::filesystem::path&)> availableSpace;
    };

    static constexpr const char* hotAttribute = "app.tarveldrive.hot";

    // Makes the folder, empties ".incoming", and registers the chunk files found,
    // deleting the oldest while they exceed the capacity.
    explicit ChunkCache(Options options);
    ChunkCache(const ChunkCache&) = delete;
    ChunkCache& operator=(const ChunkCache&) = delete;

    int64_t usage() const;
    void setCap(int64_t capBytes);
    // Registered (the file itself is not checked).
    bool contains(const ChunkKey& key) const;
    // A hit's bytes; none on a miss. With `expectedLength`, a file of another length
    // is dropped and counts as a miss.
    std::optional<std::string> read(const ChunkKey& key, std::optional<int64_t> expectedLength = std::nullopt);
    // A hit copies the chunk's bytes from `offset` into `out` (fewer at the chunk's
    // end) and returns how many; none on a miss (and for an offset past the end).
    // Without the whole chunk, one part holding every byte asked for is a hit too.
    std::optional<size_t> read(const ChunkKey& key, int64_t offset, std::span<char> out,
                               std::optional<int64_t> expectedLength = std::nullopt);
    void write(const ChunkKey& key, std::string_view bytes);
    // Keeps `bytes` as the part at `offset` of the key's chunk, `chunkLength` long;
    // nothing when the whole chunk is cached or the part lies outside the chunk.
    void writePart(const ChunkKey& key, int64_t offset, std::string_view bytes, int64_t chunkLength);

    // A new empty file in ".incoming" to prepare a chunk in, open for reading and
    // writing (the caller closes `fd`); none when it cannot be made.
    struct Staged {
        std::filesystem::path path;
        int fd = -1;
    };
    std::optional<Staged> stage();
    // Moves a prepared file onto the key's chunk file and registers it; a file that
    // cannot be moved is deleted. A clear() that runs meanwhile wins: the chunk is
    // then deleted, not registered.
    void place(const std::filesystem::path& prepared, const ChunkKey& key, int64_t size);
    // Moves (one chunk) or splits a whole local file into chunk files; the local file
    // is gone afterwards. Sizes are measured, never taken from `size` beyond deciding
    // how many chunks to take.
    void adopt(const std::filesystem::path& file, const std::string& driveId, const std::string& contentVersion,
               int64_t size);
    // Deletes every chunk of one version of a file: for a cloud that gave changed
    // bytes the version name of the bytes before (a size-and-second signature).
    void discard(const std::string& driveId, const std::string& contentVersion);
    void clear();

    std::filesystem::path fileURL(const ChunkKey& key) const;
    // The key's file of parts; its map is the same name ending ".map" for ".part".
    std::filesystem::path partURL(const ChunkKey& key) const;
    static std::filesystem::path mapOf(const std::filesystem::path& partFile);
    const std::filesystem::path& incoming() const { return incoming_; }
    const std::filesystem::path& dir() const { return dir_; }
    // The effective byte limit: min(max(free + total - reserve, 0), cap).
    int64_t limit() const;
    int64_t hotBytes() const;

    // E(s): the percent-encoding of a path component.
    static std::string encodeComponent(std::string_view s);

private:
    struct Entry {
        int64_t size = 0;
        uint64_t tick = 0;
        SystemTime arrived{};
        SystemTime touched{};  // when the file's modification date was last set
        bool hot = false;
        std::shared_ptr<ChunkParts> parts;  // set for a file of parts
    };

    struct OpenFile;

    void startUp();
    // Registers a file that landed while generation `seen` was current; deletes it
    // instead when a clear() came in between.
    void registerLanded(const std::filesystem::path& path, int64_t size, uint64_t seen);
    void registerLocked(const std::string& path, int64_t size);
    std::optional<size_t> readPart(const ChunkKey& key, int64_t offset, std::span<char> out,
                                   std::optional<int64_t> expectedLength);
    // Replaces the map of `path`'s parts; false when it could not be written.
    bool writeMapLocked(const std::string& path, const ChunkParts& parts);
    // A hit's bookkeeping: its tick, the hot mark, the modification date.
    void noteHitLocked(const std::string& path, Entry& e);
    void forgetLocked(const std::string& path);
    // An open descriptor of a registered chunk file. REQUIRES: mutex_ held.
    std::shared_ptr<OpenFile> openLocked(const std::string& path);
    void closeLocked(const std::string& path);
    void trimLocked();
    int64_t limitLocked() const;

    Options options_;
    std::filesystem::path dir_;
    std::filesystem::path incoming_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
    int64_t cap_;
    int64_t total_ = 0;
    int64_t hotBytes_ = 0;
    uint64_t clock_ = 0;
    uint64_t generation_ = 0;  // advanced by clear()
    std::unordered_map<std::string, std::shared_ptr<OpenFile>> open_;
    uint64_t openUses_ = 0;
};

}  // namespace tarvel
