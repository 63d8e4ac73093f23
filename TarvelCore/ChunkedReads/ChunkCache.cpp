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

namespace tarvel {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kUnknownSpace = 4'611'686'018'427'387'903;  // 2^62 - 1
constexpr size_t kNameMax = 255;          // bytes in one path component
constexpr size_t kOpenFiles = 64;         // chunk files kept open for hits
constexpr auto kTouchEvery = std::chrono::seconds(1);

void removeEmptyFolder(const fs::path& folder) { ::rmdir(folder.c_str()); }

// `encoded`, or "#" and the hex SHA-256 of `original` when it would not leave
// `room` bytes of a file name.
std::string fitName(std::string encoded, std::string_view original, size_t room) {
    if (encoded.size() <= room) return encoded;
    std::string digest = "#";
    digest += hexEncode(sha256(original));
    return digest;
}

}  // namespace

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

std::string ChunkCache::encodeComponent(std::string_view s) {
    // An empty id would put its chunks straight into the cache folder.
    if (s.empty()) return "%";
    std::string out;
    int32_t i = 0, n = static_cast<int32_t>(s.size());
    while (i < n) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, n, c);
        bool keep = c >= 0 && (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
        std::string_view character = s.substr(static_cast<size_t>(start), static_cast<size_t>(i - start));
        if (keep) out.append(character);
        else appendPercentEscaped(out, character);
    }
    return out;
}

ChunkCache::ChunkCache(Options options) : options_(std::move(options)), cap_(options_.capBytes) {
    if (!options_.availableSpace) options_.availableSpace = [](const fs::path& p) { return FileOps::availableSpace(p); };
    startUp();
}

fs::path ChunkCache::fileURL(const ChunkKey& key) const {
    std::string index = "-";
    index += std::to_string(key.index);
    return dir_ / fitName(encodeComponent(key.driveId), key.driveId, kNameMax) /
           (fitName(encodeComponent(key.contentVersion), key.contentVersion, kNameMax - index.size()) + index);
}

void ChunkCache::startUp() {
    std::error_code ec;
    try {
        createPrivateDirectories(options_.dir);
    } catch (...) {
    }
    dir_ = fs::weakly_canonical(options_.dir, ec);
    if (ec) dir_ = options_.dir.lexically_normal();
    incoming_ = dir_ / ".incoming";
    fs::remove_all(incoming_, ec);
    ::mkdir(incoming_.c_str(), 0700);

    struct Found {
        fs::path path;
        int64_t size;
        SystemTime date;
    };
    std::vector<Found> found;
    fs::recursive_directory_iterator it(dir_, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() == ".incoming") {
            it.disable_recursion_pending();
            continue;
        }
        std::error_code fileEc;
        if (!it->is_regular_file(fileEc) || fileEc) continue;
        auto size = it->file_size(fileEc);
        auto date = FileOps::modified(it->path());
        found.push_back({it->path(), fileEc ? 0 : static_cast<int64_t>(size), date.value_or(SystemTime::min())});
    }
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.date < b.date; });

    std::lock_guard lock(mutex_);
    int64_t running = 0;
    for (const Found& f : found) running += f.size;
    for (size_t i = 0; i < found.size(); ++i) {
        const Found& f = found[i];
        if (running > cap_) {
            fs::remove(f.path, ec);
            removeEmptyFolder(f.path.parent_path());
            running -= f.size;
            continue;
        }
        auto mark = FileOps::attribute(f.path, hotAttribute);
        bool hot = mark && !mark->empty();
        entries_[f.path.string()] = Entry{f.size, i + 1, f.date, f.date, hot};
        if (hot) hotBytes_ += f.size;
    }
    total_ = running;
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

std::optional<size_t> ChunkCache::read(const ChunkKey& key, int64_t offset, std::span<char> out,
                                       std::optional<int64_t> expectedLength) {
    fs::path path = fileURL(key);
    const std::string name = path.string();
    std::shared_ptr<OpenFile> file;
    {
        std::lock_guard lock(mutex_);
        if (!entries_.count(name)) return std::nullopt;
        file = openLocked(name);
    }
    // Read outside the lock so hits of different chunks run in parallel; the shared
    // descriptor stays open while this read uses it.
    struct stat st{};
    bool ok = file && ::fstat(file->fd, &st) == 0 && st.st_nlink > 0 &&
              (!expectedLength || st.st_size == *expectedLength) && offset >= 0 && offset <= st.st_size;
    size_t got = 0;
    if (ok) {
        const auto want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(out.size()), st.st_size - offset));
        while (got < want) {
            ssize_t r = ::pread(file->fd, out.data() + got, want - got, offset + static_cast<off_t>(got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        ok = got == want;
    }
    std::lock_guard lock(mutex_);
    auto it = entries_.find(name);
    if (!ok) {
        if (it != entries_.end()) forgetLocked(name);
        else ::unlink(path.c_str());
        return std::nullopt;
    }
    if (it == entries_.end()) return got;  // forgotten meanwhile; the bytes are still right
    Entry& e = it->second;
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
    return got;
}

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
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::nullopt;
    return Staged{path, fd};
}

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
    FileOps::setModified(dest, options_.clock->now());
    registerLanded(dest, size, seen);
}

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
    for (fs::directory_iterator it(first.parent_path(), ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with(prefix)) found.push_back(it->path().string());
    for (const std::string& path : found) forgetLocked(path);
}

void ChunkCache::clear() {
    // Under the lock, so no write registers between the deletion and the emptied
    // table; writes that landed before and register after see the new generation.
    std::lock_guard lock(mutex_);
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

void ChunkCache::forgetLocked(const std::string& path) {
    if (auto it = entries_.find(path); it != entries_.end()) {
        total_ -= it->second.size;
        if (it->second.hot) hotBytes_ -= it->second.size;
        entries_.erase(it);
    }
    closeLocked(path);
    ::unlink(path.c_str());
    removeEmptyFolder(fs::path(path).parent_path());
}

int64_t ChunkCache::limit() const {
    std::lock_guard lock(mutex_);
    return limitLocked();
}

int64_t ChunkCache::limitLocked() const {
    int64_t available = options_.availableSpace(dir_).value_or(kUnknownSpace);
    int64_t r = available + total_ - options_.diskReserve;
    return std::min(std::max<int64_t>(r, 0), cap_);
}

void ChunkCache::trimLocked() {
    const int64_t L = limitLocked();
    if (total_ <= L) return;
    const int64_t slack = L >= 83'886'080 ? L / 20 : 0;
    const int64_t target = L - slack;
    if (total_ <= target) return;

    struct Victim {
        std::string path;
        uint64_t tick;
        bool hot;
    };
    std::vector<Victim> snapshot;
    snapshot.reserve(entries_.size());
    for (const auto& [path, e] : entries_) snapshot.push_back({path, e.tick, e.hot});
    std::stable_sort(snapshot.begin(), snapshot.end(), [](const Victim& a, const Victim& b) { return a.tick < b.tick; });

    const int64_t hotLimit = (L / 4) * 3;
    size_t cold = 0, hot = 0;
    auto next = [&](size_t& cursor, bool wantHot) -> const Victim* {
        while (cursor < snapshot.size() && snapshot[cursor].hot != wantHot) ++cursor;
        if (cursor >= snapshot.size()) return nullptr;
        return &snapshot[cursor++];
    };
    while (total_ > target) {
        const Victim* v = nullptr;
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
