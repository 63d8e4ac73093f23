/*
 * Keeps chunks of cloud files on disk and decides from an in-memory table, keyed by full path,
 * what counts as a hit. The constructor rebuilds that table from the folder. After that a read
 * looks for the whole chunk first and falls back to a file of parts, while whole chunks arrive
 * through place() and single windows through writePart(). The table, the byte totals, the use
 * counters and the open descriptors are shared under one mutex, and methods ending in Locked
 * expect the caller to hold it. Each registration ends in a trim, so a chunk may be evicted in the
 * same call that stored it.
 */
#include "ChunkedReads/ChunkCache.h"

#include "Platform/Encoding.h"
#include "Platform/FileOps.h"
#include "Platform/Locations.h"
#include "Platform/Url.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tarvel {

namespace fs = std::filesystem;

namespace {

// Stands in for free space that cannot be determined. Staying at half the int64_t range leaves
// room for limitLocked() to add the cached total without overflow.
constexpr int64_t kUnknownSpace = 4'611'686'018'427'387'903;  // 2^62 - 1
constexpr size_t kNameMax = 255;          // bytes in one path component
constexpr size_t kOpenFiles = 64;         // chunk files kept open for hits
constexpr auto kTouchEvery = std::chrono::seconds(1);
constexpr std::string_view kPartSuffix = ".part";
constexpr std::string_view kMapSuffix = ".map";
constexpr int64_t kMapMost = 8192;  // far above the longest map ChunkParts writes

bool endsWith(const fs::path& p, std::string_view suffix) { return p.native().ends_with(suffix); }

// pwrite may store fewer bytes than asked, so the loop goes on from where it stopped. False can
// leave part of the bytes in the file.
bool pwriteExactly(int fd, std::string_view bytes, int64_t offset) {
    while (!bytes.empty()) {
        ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
        offset += n;
    }
    return true;
}

// The offset is passed with each call, so several threads can read through one shared descriptor
// without disturbing a common file position. Reaching the end of the file before `count` bytes is
// a failure, not a short result.
bool preadExactly(int fd, char* out, size_t count, int64_t offset) {
    size_t got = 0;
    while (got < count) {
        ssize_t r = ::pread(fd, out + got, count - got, static_cast<off_t>(offset + static_cast<int64_t>(got)));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// rmdir refuses a folder that still has entries, so this can be called after any deletion without
// first checking what is left.
void removeEmptyFolder(const fs::path& folder) { ::rmdir(folder.c_str()); }

// `encoded`, or "#" and the hex SHA-256 of `original` when it would not leave
// `room` bytes of a file name.
std::string fitName(std::string encoded, std::string_view original, size_t room) {
    // The digest form is 65 bytes ("#" and 64 hex digits), which fits the rooms asked for here. It
    // is taken from the original text, not from the encoded one.
    if (encoded.size() <= room) return encoded;
    std::string digest = "#";
    digest += hexEncode(sha256(original));
    return digest;
}

}  // namespace

// Owns one descriptor and closes it when the last shared_ptr goes. Dropping it from open_
// therefore doesn't cut off a read still running on it. Copying is forbidden because two owners
// would close the same number twice.
struct ChunkCache::OpenFile {
    int fd = -1;
    uint64_t lastUse = 0;
    explicit OpenFile(int f) : fd(f) {}
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
};

// Keeps letters, marks and digits as they are and escapes the rest, so separators and dots never
// reach the file system as such. In "a/b" the two letters are copied and "/" is escaped.
std::string ChunkCache::encodeComponent(std::string_view s) {
    // An empty id would put its chunks straight into the cache folder.
    if (s.empty()) return "%";
    std::string out;
    int32_t i = 0, n = static_cast<int32_t>(s.size());
    while (i < n) {
        int32_t start = i;
        UChar32 c;
        // U8_NEXT moves `i` past one whole character and yields a negative `c` for ill-formed
        // UTF-8. Such bytes fail the `keep` test and are escaped, so arbitrary bytes still give a
        // usable name.
        U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, n, c);
        bool keep = c >= 0 && (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
        std::string_view character = s.substr(static_cast<size_t>(start), static_cast<size_t>(i - start));
        if (keep) out.append(character);
        else appendPercentEscaped(out, character);
    }
    return out;
}

// cap_ is initialised from options_, not from the moved-from argument, which relies on options_
// being declared before cap_ in the class. The space callback must be set before startUp(). It is
// later called with mutex_ held, so a custom one must not call back into the cache.
ChunkCache::ChunkCache(Options options) : options_(std::move(options)), cap_(options_.capBytes) {
    if (!options_.availableSpace) options_.availableSpace = [](const fs::path& p) { return FileOps::availableSpace(p); };
    startUp();
}

fs::path ChunkCache::fileURL(const ChunkKey& key) const {
    std::string index = "-";
    index += std::to_string(key.index);
    // The index is never shortened; only the version gives way. For index 12 the suffix "-12"
    // takes 3 bytes, leaving the encoded version 252 of the 255.
    return dir_ / fitName(encodeComponent(key.driveId), key.driveId, kNameMax) /
           (fitName(encodeComponent(key.contentVersion), key.contentVersion, kNameMax - index.size()) + index);
}

fs::path ChunkCache::partURL(const ChunkKey& key) const {
    std::string index = "-";
    index += std::to_string(key.index);
    // Room is also kept for ".part": with index 12 the version gets 255 - 3 - 5 = 247 bytes. The
    // map's suffix is a byte shorter, so its name fits as well.
    return dir_ / fitName(encodeComponent(key.driveId), key.driveId, kNameMax) /
           (fitName(encodeComponent(key.contentVersion), key.contentVersion,
                    kNameMax - index.size() - kPartSuffix.size()) +
            index + std::string(kPartSuffix));
}

fs::path ChunkCache::mapOf(const fs::path& partFile) {
    std::string s = partFile.native();
    if (s.ends_with(kPartSuffix)) s.resize(s.size() - kPartSuffix.size());
    return s + std::string(kMapSuffix);
}

// Rebuilds the table in three steps: collect the files with their sizes and dates, delete maps
// without a file of parts, then register from oldest to newest while enforcing the capacity. The
// scan itself runs without the lock, as it is called only from the constructor.
void ChunkCache::startUp() {
    std::error_code ec;
    try {
        createPrivateDirectories(options_.dir);
    } catch (...) {
    }
    // Table keys are path strings, so the folder is brought to one fixed form before any key is
    // built from it. Paths found by scanning then match those made by fileURL() and partURL().
    dir_ = fs::weakly_canonical(options_.dir, ec);
    if (ec) dir_ = options_.dir.lexically_normal();
    incoming_ = dir_ / ".incoming";
    fs::remove_all(incoming_, ec);
    ::mkdir(incoming_.c_str(), 0700);

    struct Found {
        fs::path path;
        int64_t size;
        SystemTime date;
        std::shared_ptr<ChunkParts> parts;
    };
    std::vector<Found> found;
    std::vector<fs::path> maps;
    fs::recursive_directory_iterator it(dir_, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() == ".incoming") {
            it.disable_recursion_pending();
            continue;
        }
        std::error_code fileEc;
        if (!it->is_regular_file(fileEc) || fileEc) continue;
        // The walk may meet a map before or after its file of parts, so maps are only noted here
        // and checked for a partner once the walk is done.
        if (endsWith(it->path(), kMapSuffix)) {
            maps.push_back(it->path());  // read with its file of parts
            continue;
        }
        auto size = it->file_size(fileEc);
        auto date = FileOps::modified(it->path());
        Found f{it->path(), fileEc ? 0 : static_cast<int64_t>(size), date.value_or(SystemTime::min()), nullptr};
        if (endsWith(f.path, kPartSuffix)) {
            // Parts count only as far as their map names them, and only where the
            // file reaches; anything else about them is debris of a crash.
            std::optional<ChunkParts> parts;
            // The map's size is checked before it is read, so an oversized file is never loaded.
            // One part reaching past the end of the file is enough to reject the whole map, and
            // then both files are deleted.
            const fs::path map = mapOf(f.path);
            std::error_code mapEc;
            const auto mapSize = fs::file_size(map, mapEc);
            if (!mapEc && mapSize <= static_cast<uintmax_t>(kMapMost))
                if (auto text = FileOps::readAll(map)) parts = ChunkParts::parse(*text);
            if (parts && std::any_of(parts->parts().begin(), parts->parts().end(),
                                     [&](const ChunkPart& p) { return p.end() > f.size; }))
                parts.reset();
            if (!parts || parts->parts().empty()) {
                ::unlink(f.path.c_str());
                ::unlink(map.c_str());
                continue;
            }
            // A file of parts is sparse, so its length says little about what it holds. A single 1
            // MiB part at offset 3 MiB makes the file 4 MiB long but is charged as 1 MiB.
            f.size = parts->bytes();
            f.parts = std::make_shared<ChunkParts>(std::move(*parts));
        }
        found.push_back(std::move(f));
    }
    for (const fs::path& map : maps) {
        std::string part = map.native();
        part.resize(part.size() - kMapSuffix.size());
        part += kPartSuffix;
        if (::access(part.c_str(), F_OK) != 0) ::unlink(map.c_str());
    }
    // Oldest first: the position in this order becomes the tick below, so eviction carries on in
    // the order of use from before the restart.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.date < b.date; });

    std::lock_guard lock(mutex_);
    int64_t running = 0;
    for (const Found& f : found) running += f.size;
    for (size_t i = 0; i < found.size(); ++i) {
        const Found& f = found[i];
        // Files go from the oldest on until the rest fits. With a cap of 10 and three files of 4,
        // the sum 12 removes the first, and the remaining 8 keeps the other two.
        if (running > cap_) {
            fs::remove(f.path, ec);
            if (f.parts) ::unlink(mapOf(f.path).c_str());
            removeEmptyFolder(f.path.parent_path());
            running -= f.size;
            continue;
        }
        auto mark = FileOps::attribute(f.path, hotAttribute);
        bool hot = mark && !mark->empty();
        entries_[f.path.string()] = Entry{f.size, i + 1, f.date, f.date, hot, f.parts};
        if (hot) hotBytes_ += f.size;
    }
    total_ = running;
    // Ticks 1 to found.size() may now be taken, so the next use gets a higher one than any file
    // found at start.
    clock_ = found.size();
}

int64_t ChunkCache::usage() const {
    std::lock_guard lock(mutex_);
    return total_;
}

int64_t ChunkCache::hotBytes() const {
    std::lock_guard lock(mutex_);
    return hotBytes_;
}

void ChunkCache::setCap(int64_t capBytes) {
    std::lock_guard lock(mutex_);
    cap_ = capBytes;
    trimLocked();
}

bool ChunkCache::contains(const ChunkKey& key) const {
    std::string path = fileURL(key).string();
    std::lock_guard lock(mutex_);
    return entries_.count(path) > 0;
}

std::optional<std::string> ChunkCache::read(const ChunkKey& key, std::optional<int64_t> expectedLength) {
    // The entry's size is only a hint: the file may have been replaced meanwhile.
    std::string bytes(static_cast<size_t>(ChunkMath::chunkSize) + 1, '\0');
    for (;;) {
        std::optional<size_t> n = read(key, 0, bytes, expectedLength);
        if (!n) return std::nullopt;
        if (*n < bytes.size()) {
            bytes.resize(*n);
            return bytes;
        }
        bytes.resize(bytes.size() * 2);
    }
}

// Works in three stages: find or open the descriptor under the lock, read without it, then take
// the lock again to record the result. The entry may have vanished or been replaced in between, so
// it is looked up anew by name.
std::optional<size_t> ChunkCache::read(const ChunkKey& key, int64_t offset, std::span<char> out,
                                       std::optional<int64_t> expectedLength) {
    fs::path path = fileURL(key);
    const std::string name = path.string();
    std::shared_ptr<OpenFile> file;
    {
        std::lock_guard lock(mutex_);
        if (!entries_.count(name)) {
            // With no entries at all there can be no parts either, so the miss is answered without
            // building the second path.
            if (entries_.empty()) return std::nullopt;
            file = nullptr;
        } else {
            file = openLocked(name);
            if (!file) file = std::make_shared<OpenFile>(-1);  // registered but unreadable: dropped below
        }
    }
    if (!file) return readPart(key, offset, out, expectedLength);
    // Read outside the lock so hits of different chunks run in parallel; the shared
    // descriptor stays open while this read uses it.
    struct stat st{};
    // A deleted file stays readable through an open descriptor, and its link count of 0 is what
    // gives it away. The length check compares the file itself, not the size noted in the table.
    bool ok = file->fd >= 0 && ::fstat(file->fd, &st) == 0 && st.st_nlink > 0 &&
              (!expectedLength || st.st_size == *expectedLength) && offset >= 0 && offset <= st.st_size;
    size_t got = 0;
    if (ok) {
        const auto want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(out.size()), st.st_size - offset));
        ok = preadExactly(file->fd, out.data(), want, offset);
        if (ok) got = want;
    }
    std::lock_guard lock(mutex_);
    auto it = entries_.find(name);
    if (!ok) {
        if (it != entries_.end()) forgetLocked(name);
        else ::unlink(path.c_str());
        return std::nullopt;
    }
    if (it == entries_.end()) return got;  // forgotten meanwhile; the bytes are still right
    noteHitLocked(name, it->second);
    return got;
}

// Follows the same pattern as read(), with one more duty: a part not yet verified is checked
// against its digest before any of its bytes are handed out.
std::optional<size_t> ChunkCache::readPart(const ChunkKey& key, int64_t offset, std::span<char> out,
                                           std::optional<int64_t> expectedLength) {
    const std::string name = partURL(key).string();
    std::shared_ptr<OpenFile> file;
    std::optional<ChunkPart> part;
    int64_t want = 0;
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(name);
        if (it == entries_.end() || !it->second.parts) return std::nullopt;
        const ChunkParts& parts = *it->second.parts;
        if (expectedLength && parts.chunkLength() != *expectedLength) {
            // Another length for the same version: nothing of it can be trusted.
            forgetLocked(name);
            return std::nullopt;
        }
        if (offset < 0 || offset > parts.chunkLength()) return std::nullopt;
        want = std::min<int64_t>(static_cast<int64_t>(out.size()), parts.chunkLength() - offset);
        if (want == 0) return 0;
        // Neighbouring parts are not joined for a read. With parts covering 0 to 100 and 200 to
        // 300, a request for 50 to 150 is a miss.
        const ChunkPart* p = parts.covering(offset, want);
        if (!p) return std::nullopt;
        // Copied, because the list of parts may change or be replaced once the lock is released.
        part = *p;
        file = openLocked(name);
        if (!file) {
            forgetLocked(name);
            return std::nullopt;
        }
    }
    struct stat st{};
    bool ok = ::fstat(file->fd, &st) == 0 && st.st_nlink > 0 && st.st_size >= part->end();
    std::optional<bool> checked;  // whether a part read back from disk held its bytes
    if (ok && !part->verified) {
        // The digest covers the whole part, so the whole part is read even when less is wanted.
        // For a part at 1000 and a request at 1200, the copy into `out` starts 200 bytes into the
        // buffer, and only after the digest matched.
        std::string bytes(static_cast<size_t>(part->length), '\0');
        ok = preadExactly(file->fd, bytes.data(), bytes.size(), part->offset);
        checked = ok && ChunkParts::digestOf(bytes) == part->digest;
        if (*checked) std::memcpy(out.data(), bytes.data() + (offset - part->offset), static_cast<size_t>(want));
        ok = *checked;
    } else if (ok) {
        ok = preadExactly(file->fd, out.data(), static_cast<size_t>(want), offset);
    }
    std::lock_guard lock(mutex_);
    auto it = entries_.find(name);
    // Forgotten while the lock was free: bytes that were read properly are still returned, but
    // there is no entry left to update.
    if (it == entries_.end() || !it->second.parts) return ok ? std::optional<size_t>(static_cast<size_t>(want)) : std::nullopt;
    Entry& e = it->second;
    if (checked) {
        // The part is named by offset and length instead of by a pointer, since a writePart() may
        // have installed a new list during the read.
        e.parts->settle(part->offset, part->length, *checked);
        if (!*checked) {
            if (e.parts->parts().empty()) {
                forgetLocked(name);
                return std::nullopt;
            }
            // The map on disk must not name the lost bytes again.
            writeMapLocked(name, *e.parts);
            // The entry shrinks to the parts that are left, and both totals move by the same
            // difference so that they stay the sums over the entries.
            const int64_t size = e.parts->bytes();
            total_ += size - e.size;
            if (e.hot) hotBytes_ += size - e.size;
            e.size = size;
            return std::nullopt;
        }
    }
    // Reached when the file was missing, too short or unreadable, as opposed to one part with a
    // wrong digest. The whole entry goes, not just the part asked for.
    if (!ok) {
        forgetLocked(name);
        return std::nullopt;
    }
    noteHitLocked(name, e);
    return static_cast<size_t>(want);
}

// The tick decides eviction while the process runs; the date and the attribute carry it over a
// restart. With the default of 60 seconds, a hit 59 seconds after arrival leaves the chunk cold
// and one at 60 makes it hot. Nothing turns a hot entry cold again except replacing or forgetting
// it.
void ChunkCache::noteHitLocked(const std::string& path, Entry& e) {
    e.tick = ++clock_;
    SystemTime now = options_.clock->now();
    if (!e.hot && std::chrono::duration<double>(now - e.arrived).count() >= options_.reuseAfterSeconds) {
        e.hot = true;
        hotBytes_ += e.size;
        FileOps::setAttribute(path, hotAttribute, "1");
    }
    // The date only orders chunks across restarts: once a second is fine enough.
    if (now - e.touched >= kTouchEvery || now < e.touched) {
        e.touched = now;
        FileOps::setModified(path, now);
    }
}

// Holds the lock through all its file work, unlike write(), so the part file, its map and the
// entry change together as seen by other threads of this cache.
void ChunkCache::writePart(const ChunkKey& key, int64_t offset, std::string_view bytes, int64_t chunkLength) {
    const auto length = static_cast<int64_t>(bytes.size());
    // Written as a subtraction so that a huge offset cannot overflow a sum. In a chunk of
    // 4,194,304 bytes, a part of 1,048,576 may start at 3,145,728 at the latest.
    if (length == 0 || offset < 0 || chunkLength <= 0 || chunkLength > ChunkMath::chunkSize ||
        offset > chunkLength - length)
        return;
    const fs::path path = partURL(key);
    const std::string name = path.string();
    std::lock_guard lock(mutex_);
    if (entries_.count(fileURL(key).string())) return;
    auto it = entries_.find(name);
    // Parts recorded for a different chunk length cannot be combined with this one, so the old
    // entry and its files go and the part starts a new list.
    if (it != entries_.end() && (!it->second.parts || it->second.parts->chunkLength() != chunkLength)) {
        forgetLocked(name);
        it = entries_.end();
    }
    try {
        createPrivateDirectories(path.parent_path());
    } catch (...) {
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const bool written = pwriteExactly(fd, bytes, offset);
    ::close(fd);
    if (!written) {
        // Without an entry nothing else would account for the new file, so it is removed. An
        // existing entry stays with its old list, which doesn't name the part that failed.
        if (it == entries_.end()) forgetLocked(name);
        return;
    }
    // The part is added to a copy, and the entry receives it only after the map is on disk. If
    // writing the map fails, the list in memory is still the old one.
    ChunkParts parts = it != entries_.end() ? *it->second.parts : ChunkParts(chunkLength);
    parts.add(offset, bytes);
    // The bytes first, then the map that names them: a crash in between leaves bytes
    // nothing names. Neither is synced; the digests guard the other order.
    if (!writeMapLocked(name, parts)) {
        if (it == entries_.end()) forgetLocked(name);
        return;
    }
    const SystemTime now = options_.clock->now();
    if (it == entries_.end()) {
        // Starts at size 0, so the difference below is right for new and grown entries alike: from
        // 0 to 100 adds 100, from 100 to 150 adds 50.
        it = entries_.emplace(name, Entry{0, 0, now, now, false, nullptr}).first;
    }
    Entry& e = it->second;
    const int64_t size = parts.bytes();
    total_ += size - e.size;
    if (e.hot) hotBytes_ += size - e.size;
    e.size = size;
    e.tick = ++clock_;
    e.parts = std::make_shared<ChunkParts>(std::move(parts));
    // Trimming may evict this very entry, so `e` and `it` must not be used after it.
    trimLocked();
}

// The map is prepared under a temporary name and renamed over the old one, so the old map stays
// complete until the new one takes its place.
bool ChunkCache::writeMapLocked(const std::string& path, const ChunkParts& parts) {
    const fs::path prepared = incoming_ / FileOps::uuidString();
    if (!FileOps::writeNew(prepared, parts.serialize())) return false;
    if (::rename(prepared.c_str(), mapOf(path).c_str()) != 0) {
        ::unlink(prepared.c_str());
        return false;
    }
    return true;
}

// Returns null when the file cannot be opened. At most kOpenFiles descriptors are kept; the one
// used longest ago is dropped first. openUses_ counts separately from clock_, so opening a file
// doesn't affect the eviction order.
std::shared_ptr<ChunkCache::OpenFile> ChunkCache::openLocked(const std::string& path) {
    ++openUses_;
    if (auto it = open_.find(path); it != open_.end()) {
        it->second->lastUse = openUses_;
        return it->second;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    if (open_.size() >= kOpenFiles) {
        auto oldest = std::min_element(open_.begin(), open_.end(),
                                       [](const auto& a, const auto& b) { return a.second->lastUse < b.second->lastUse; });
        open_.erase(oldest);
    }
    auto file = std::make_shared<OpenFile>(fd);
    file->lastUse = openUses_;
    open_.emplace(path, file);
    return file;
}

void ChunkCache::closeLocked(const std::string& path) { open_.erase(path); }

void ChunkCache::write(const ChunkKey& key, std::string_view bytes) {
    // Prepared in the staging folder, then renamed into place: a chunk file is never
    // seen half-written, and a temporary name never has to fit beside a long one.
    fs::path prepared = incoming_ / FileOps::uuidString();
    // The return value is the only sign of failure, and it is not passed on: the chunk is then
    // simply not cached.
    if (!FileOps::writeNew(prepared, bytes)) return;
    place(prepared, key, static_cast<int64_t>(bytes.size()));
}

void ChunkCache::registerLanded(const fs::path& path, int64_t size, uint64_t seen) {
    std::lock_guard lock(mutex_);
    if (seen != generation_) {
        // Everything was cleared after this chunk set out: it goes too.
        forgetLocked(path.string());
        return;
    }
    registerLocked(path.string(), size);
}

// An entry already under this path is first taken out of the totals, or its bytes would count
// twice. The new entry starts cold with a fresh arrival time, even if the replaced one was hot.
void ChunkCache::registerLocked(const std::string& path, int64_t size) {
    if (auto it = entries_.find(path); it != entries_.end()) {
        total_ -= it->second.size;
        if (it->second.hot) hotBytes_ -= it->second.size;
    }
    closeLocked(path);  // a replaced file: never serve the old one
    SystemTime now = options_.clock->now();
    entries_[path] = Entry{size, ++clock_, now, now, false};
    total_ += size;
    trimLocked();
}

std::optional<ChunkCache::Staged> ChunkCache::stage() {
    fs::path path = incoming_ / FileOps::uuidString();
    // O_EXCL makes a name already in use an error, so two callers never share a staging file.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::nullopt;
    return Staged{path, fd};
}

// The generation is noted before the rename. If clear() runs at any moment from there to the
// registration, the numbers differ and registerLanded() deletes the file instead of entering it.
void ChunkCache::place(const fs::path& prepared, const ChunkKey& key, int64_t size) {
    uint64_t seen;
    {
        std::lock_guard lock(mutex_);
        seen = generation_;
    }
    fs::path dest = fileURL(key);
    try {
        createPrivateDirectories(dest.parent_path());
    } catch (...) {
    }
    if (::rename(prepared.c_str(), dest.c_str()) != 0) {
        ::unlink(prepared.c_str());
        return;
    }
    ::chmod(dest.c_str(), 0600);
    // A rename keeps the date of the prepared file, so the date is set from the cache's own clock,
    // the same one later hits use.
    FileOps::setModified(dest, options_.clock->now());
    registerLanded(dest, size, seen);
    // The whole chunk replaces what parts of it were kept.
    std::lock_guard lock(mutex_);
    const std::string part = partURL(key).string();
    // registerLanded() has released the lock by now, as it must, since the mutex is not recursive.
    // Reads in between already find the whole chunk first.
    if (entries_.count(part)) forgetLocked(part);
}

// Takes over the local file in each case: it is moved when one chunk is enough, otherwise copied
// piece by piece and deleted. A failure midway ends the loop, and chunks placed before it stay
// cached.
void ChunkCache::adopt(const fs::path& file, const std::string& driveId, const std::string& contentVersion,
                       int64_t size) {
    const int64_t n = ChunkMath::chunkCount(size);
    if (n == 0) {
        ::unlink(file.c_str());
        return;
    }
    if (n == 1) {
        // The file itself becomes chunk 0, registered with what it really holds.
        std::error_code ec;
        auto measured = fs::file_size(file, ec);
        if (ec) {
            ::unlink(file.c_str());
            return;
        }
        place(file, {driveId, contentVersion, 0}, static_cast<int64_t>(measured));
        ::unlink(file.c_str());
        return;
    }
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ::unlink(file.c_str());
        return;
    }
    std::string buf(static_cast<size_t>(ChunkMath::chunkSize), '\0');
    for (int64_t i = 0; i < n; ++i) {
        size_t got = 0;
        bool failed = false;
        // A single read may return less than asked, and a short piece must only occur at the end
        // of the file. The buffer is therefore filled completely first: a 10 MiB file gives pieces
        // of 4, 4 and 2 MiB.
        while (got < buf.size()) {
            ssize_t r = ::read(fd, buf.data() + got, buf.size() - got);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) failed = true;
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        if (failed || got == 0) break;
        fs::path piece = incoming_ / FileOps::uuidString();
        if (!FileOps::writeNew(piece, std::string_view(buf.data(), got))) break;
        place(piece, {driveId, contentVersion, i}, static_cast<int64_t>(got));
        // A short piece means the file has ended, even if `size` promised more chunks.
        if (got < buf.size()) break;
    }
    ::close(fd);
    ::unlink(file.c_str());
}

void ChunkCache::discard(const std::string& driveId, const std::string& contentVersion) {
    const fs::path first = fileURL({driveId, contentVersion, 0});
    std::string prefix = first.filename().string();
    prefix.pop_back();  // "<version>-", the chunk index cut off
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    std::error_code ec;
    // Names are collected first and deleted afterwards, because forgetLocked() removes files, and
    // possibly the folder, that the iterator is still walking.
    for (fs::directory_iterator it(first.parent_path(), ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with(prefix)) found.push_back(it->path().string());
    for (const std::string& path : found) forgetLocked(path);
}

void ChunkCache::clear() {
    // Under the lock, so no write registers between the deletion and the emptied
    // table; writes that landed before and register after see the new generation.
    std::lock_guard lock(mutex_);
    // A place() already under way compares against this number when it registers. Raising it under
    // the lock is what makes its chunk go too.
    ++generation_;
    open_.clear();
    std::error_code ec;
    for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() == ".incoming") continue;
        std::error_code rmEc;
        fs::remove_all(it->path(), rmEc);
    }
    entries_.clear();
    total_ = 0;
    hotBytes_ = 0;
}

// Also works for a path without an entry, in which case only the files are removed. `path` must
// not refer to the key inside entries_, because it is still used after the entry is erased.
void ChunkCache::forgetLocked(const std::string& path) {
    if (auto it = entries_.find(path); it != entries_.end()) {
        total_ -= it->second.size;
        if (it->second.hot) hotBytes_ -= it->second.size;
        entries_.erase(it);
    }
    closeLocked(path);
    ::unlink(path.c_str());
    if (path.ends_with(kPartSuffix)) ::unlink(mapOf(path).c_str());
    removeEmptyFolder(fs::path(path).parent_path());
}

int64_t ChunkCache::limit() const {
    std::lock_guard lock(mutex_);
    return limitLocked();
}

// Cached bytes count as available, since evicting them would free them. With 3 GB free, 1 GB
// cached and a reserve of 2 GB the limit is 2 GB, unless the capacity is lower; a negative result
// becomes 0.
int64_t ChunkCache::limitLocked() const {
    int64_t available = options_.availableSpace(dir_).value_or(kUnknownSpace);
    int64_t r = available + total_ - options_.diskReserve;
    return std::min(std::max<int64_t>(r, 0), cap_);
}

void ChunkCache::trimLocked() {
    const int64_t L = limitLocked();
    if (total_ <= L) return;
    // Trimming goes a twentieth below the limit, so the next few chunks don't each start another
    // trim. At 83,886,080 bytes that is 4,194,304, one full chunk; below that size there is no
    // slack.
    const int64_t slack = L >= 83'886'080 ? L / 20 : 0;
    const int64_t target = L - slack;
    if (total_ <= target) return;

    struct Victim {
        std::string path;
        uint64_t tick;
        bool hot;
    };
    // Paths are copied because forgetLocked() erases from entries_ during the loop. The sort puts
    // the least recently used first.
    std::vector<Victim> snapshot;
    snapshot.reserve(entries_.size());
    for (const auto& [path, e] : entries_) snapshot.push_back({path, e.tick, e.hot});
    std::stable_sort(snapshot.begin(), snapshot.end(), [](const Victim& a, const Victim& b) { return a.tick < b.tick; });

    // For a limit of 100,000,000 bytes, trimming stops at 95,000,000 and hot chunks are protected
    // up to 75,000,000.
    const int64_t hotLimit = (L / 4) * 3;
    size_t cold = 0, hot = 0;
    // Two cursors walk the same sorted list, each skipping entries of the other kind. A cursor
    // moves past what it returns, so no victim is offered twice.
    auto next = [&](size_t& cursor, bool wantHot) -> const Victim* {
        while (cursor < snapshot.size() && snapshot[cursor].hot != wantHot) ++cursor;
        if (cursor >= snapshot.size()) return nullptr;
        return &snapshot[cursor++];
    };
    while (total_ > target) {
        const Victim* v = nullptr;
        // Decided anew for each victim, as forgetLocked() lowers both totals. When the preferred
        // kind has run out, the other one is used, so protection never keeps the cache above its
        // target.
        if (hotBytes_ > hotLimit) {
            v = next(hot, true);
            if (!v) v = next(cold, false);
        } else {
            v = next(cold, false);
            if (!v) v = next(hot, true);
        }
        if (!v) break;
        forgetLocked(v->path);
    }
}

}  // namespace tarvel
