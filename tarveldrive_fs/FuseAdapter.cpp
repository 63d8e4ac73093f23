// Serves a volume to the kernel through libfuse's low-level interface. Callbacks arrive on the
// session loop's threads, check and copy their arguments, and hand the work to a pool whose task
// sends the reply; refusals that need no volume, and reads whose bytes are at hand, are answered
// on the spot. Open files, open listings and last seen versions live in tables under one mutex.
// Entries given to the kernel are counted in the volume until the kernel forgets them. The order
// of use is mount(), then optionally installSignalHandlers(), then run(), which blocks until the
// session ends, then unmount() or destruction.
#define FUSE_USE_VERSION 312
#include "tarveldrive_fs/FuseAdapter.h"

#include "FileSystem/FsLog.h"
#include "FileSystem/ItemID.h"
#include "FileSystem/KernelCache.h"
#include "FileSystem/KernelCoherence.h"
#include "FileSystem/NameCheck.h"
#include "FileSystem/RunOperation.h"
#include "Platform/TaskPool.h"

#include <fuse_lowlevel.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace tarvel {

namespace {

// The kernel calls the root FUSE_ROOT_ID while the volume uses ItemID::root, so ids are translated
// on the way in here and on the way out in inoOf. Other ids pass through unchanged.
uint64_t itemOf(fuse_ino_t ino) { return ino == FUSE_ROOT_ID ? ItemID::root : static_cast<uint64_t>(ino); }
fuse_ino_t inoOf(uint64_t id) { return id == ItemID::root ? FUSE_ROOT_ID : static_cast<fuse_ino_t>(id); }

// `ioSize`, the largest request the mount carries, is what programs size their reads
// and writes by (cp, stdio buffers): smaller ones cost a kernel round trip each.
struct stat statOf(const ItemAttributes& a, unsigned ioSize) {
    // Zeroed first, so fields the drive has no value for, such as the device numbers, do not carry
    // stack garbage to the kernel.
    struct stat st{};
    st.st_ino = inoOf(a.id);
    st.st_mode = a.mode;
    st.st_nlink = a.links;
    st.st_size = a.size;
    st.st_blocks = a.blocks;
    st.st_blksize = static_cast<blksize_t>(ioSize);
    st.st_uid = a.uid;
    st.st_gid = a.gid;
    // One stored time serves as both modification and change time, so the two never differ for a
    // caller of stat.
    st.st_mtim.tv_sec = st.st_ctim.tv_sec = a.time;
    st.st_mtim.tv_nsec = st.st_ctim.tv_nsec = a.timeNanos;
    st.st_atim.tv_sec = a.accessTime;
    st.st_atim.tv_nsec = a.accessTimeNanos;
    return st;
}

SystemTime timeOf(const struct timespec& t) {
    // Seconds and nanoseconds are added before the cast, so only what is finer than the clock's
    // own tick is cut off.
    return SystemTime(std::chrono::duration_cast<SystemTime::duration>(std::chrono::seconds(t.tv_sec) +
                                                                       std::chrono::nanoseconds(t.tv_nsec)));
}

// Only the user namespace holds attributes here: ACLs and security labels the drive
// cannot keep must not look kept.
bool isUserXattr(const char* name) { return std::strncmp(name, "user.", 5) == 0; }

}  // namespace

namespace {

// The kernel's invalidation notices. Unknown names and inodes are no error: the
// kernel may have dropped them already.
class KernelNotices final : public KernelCache {
public:
    KernelNotices(fuse_session* session, std::function<void(uint64_t)> contentsChanged)
        : session_(session), contentsChanged_(std::move(contentsChanged)) {}
    void invalidateEntry(uint64_t dir, const std::string& name) override {
        fuse_lowlevel_notify_inval_entry(session_, inoOf(dir), name.c_str(), name.size());
    }
    void invalidateContents(uint64_t id) override {
        // The recorded version goes first. An open that slips in before the notice then finds no
        // version to match and does not ask the kernel to keep the old pages.
        contentsChanged_(id);
        fuse_lowlevel_notify_inval_inode(session_, inoOf(id), 0, 0);  // attributes and every page
    }

private:
    fuse_session* session_;
    std::function<void(uint64_t)> contentsChanged_;
};

}  // namespace

struct FuseAdapter::Impl {
    struct Handle {
        uint64_t id = 0;
        bool writable = false;
    };
    struct DirHandle {
        uint64_t listing = 0;
        uint64_t parent = 0;
    };
    // A file's version at its last open: the page cache is kept while it holds.
    using Version = KernelCoherence::Version;

    // Held by reference: the volume must outlive the adapter, whose destructor still calls into it
    // when mounted.
    TarvelVolume& volume;
    Options options;
    TaskPool pool;
    fuse_session* session = nullptr;
    bool mounted = false;
    bool signalsInstalled = false;  // libfuse complains when removing handlers it never set

    // Guards the counter and the three tables below, which loop threads and pool workers use at
    // once. It is held only for table work and released before the volume is called, so a slow
    // volume operation does not block other requests here.
    std::mutex handlesMutex;
    // Raised before use, so the first handle is 1. Files and listings draw from the same counter,
    // so a number found in one table is never also in the other.
    uint64_t nextHandle = 0;
    std::unordered_map<uint64_t, Handle> handles;
    std::unordered_map<uint64_t, DirHandle> dirs;
    // An entry goes away when the file is opened for writing, when its contents are invalidated,
    // or when the kernel drops its last reference. The next read-only open then starts without the
    // old pages.
    std::unordered_map<uint64_t, Version> versions;

    Impl(TarvelVolume& v, Options o) : volume(v), options(o), pool(o.workers) {}

    // The user data is the Impl pointer that mount() passed to fuse_session_new, which is how the
    // static callbacks reach their object.
    static Impl& of(fuse_req_t req) { return *static_cast<Impl*>(fuse_req_userdata(req)); }

    std::atomic<uint64_t> dispatched{0};

    // Runs `work` on the pool; it replies itself.
    void dispatch(std::function<void()> work) {
        // Relaxed order is enough for a plain tally that nothing else is synchronised by. Requests
        // answered without the pool, such as cached reads, are not counted.
        dispatched.fetch_add(1, std::memory_order_relaxed);
        pool.submit(std::move(work));
    }

    fuse_entry_param entryOf(const VolumeNode& node) {
        fuse_entry_param e{};
        e.ino = inoOf(node.id);
        // The generation is constant, so the inode number alone has to tell one item from another.
        e.generation = 1;
        e.attr = statOf(itemAttributes(node), options.maxIO);
        e.attr_timeout = options.attrTimeout;
        e.entry_timeout = options.entryTimeout;
        return e;
    }

    // Counts the reference before the kernel can see it, and drops it if the reply
    // never arrived (an interrupted request).
    void replyEntry(fuse_req_t req, const VolumeNode& node) {
        auto e = entryOf(node);
        volume.remember(node.id);
        volume.noteEntry(node);
        if (fuse_reply_entry(req, &e) != 0) volume.forget(node.id, 1);
    }

    uint64_t addHandle(Handle h) {
        std::lock_guard l(handlesMutex);
        handles.emplace(++nextHandle, h);
        return nextHandle;
    }
    // Returns a copy, so the caller can go on using it after the lock is released, even if another
    // thread drops the handle meanwhile.
    std::optional<Handle> handle(uint64_t fh) {
        std::lock_guard l(handlesMutex);
        auto it = handles.find(fh);
        if (it == handles.end()) return std::nullopt;
        return it->second;
    }
    // Whether the content may still be the one cached at the last open.
    bool keepCache(uint64_t id, const ItemAttributes& a) {
        Version now{a.size, a.time, a.content};
        std::lock_guard l(handlesMutex);
        // The first open of a file only records its version and answers false. If size 10 and time
        // 5 are recorded, a second open with the same values and content keeps the cache; one with
        // time 6 answers false and stores 6, so the open after that can keep it again.
        auto [it, fresh] = versions.try_emplace(id, now);
        if (fresh) return false;
        const bool same = it->second == now;
        it->second = now;
        return same;
    }
    void forgetVersion(uint64_t id) {
        std::lock_guard l(handlesMutex);
        versions.erase(id);
    }

    // ----- handlers ----------------------------------------------------------------

    static void init(void* data, fuse_conn_info* conn) {
        auto& self = *static_cast<Impl*>(data);
        conn->max_write = self.options.maxIO;
        // The same limit is also given as the max_read mount option in mount(); libfuse wants the
        // two to agree, so change them together.
        conn->max_read = self.options.maxIO;
        conn->max_readahead = self.options.maxIO;
        // Background requests, such as readahead, may queue up to 64; from 48 on the kernel treats
        // the mount as congested and holds back.
        conn->max_background = 64;
        conn->congestion_threshold = 48;
        // A wish is added only if the kernel offers it, because libfuse ends the session when
        // asked for a capability the kernel lacks.
        if (conn->capable & FUSE_CAP_READDIRPLUS) conn->want |= FUSE_CAP_READDIRPLUS;
        // Every listing is a readdirplus, so `ls -l` costs no lookup per entry.
        conn->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
        // Page cache validity is decided at open, per version.
        conn->want &= ~FUSE_CAP_AUTO_INVAL_DATA;
        if (conn->capable & FUSE_CAP_ASYNC_READ) conn->want |= FUSE_CAP_ASYNC_READ;
    }

    static void lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
        if (int e = nameError(name)) {
            // A name the drive could not hold cannot exist in it, so a lookup says "no such file".
            // Calls that would make the name report the EINVAL itself.
            fuse_reply_err(req, e == EINVAL ? ENOENT : e);
            return;
        }
        auto& self = of(req);
        // The name is copied into the task because the pointer from libfuse is valid only until
        // this callback returns.
        self.dispatch([&self, req, dir = itemOf(parent), n = std::string(name)] {
            auto out = runOperation([&] { return self.volume.lookup(dir, n); });
            if (!out.ok()) {
                fuse_reply_err(req, out.error);
                return;
            }
            self.replyEntry(req, *out.value);
        });
    }

    static void forget(fuse_req_t req, fuse_ino_t ino, uint64_t nlookup) {
        auto& self = of(req);
        self.dispatch([&self, req, id = itemOf(ino), nlookup] {
            // The kernel returns its references in bulk: after three entry replies for one item it
            // may send a single forget with a count of 3. Once none are left the version is
            // dropped too, or the table would keep growing with files nobody holds.
            self.volume.forget(id, nlookup);
            if (self.volume.references(id) == 0) self.forgetVersion(id);
            // A forget has no answer in the protocol, but the request must still be freed, and
            // this call does that.
            fuse_reply_none(req);
        });
    }

    static void forgetMulti(fuse_req_t req, size_t count, fuse_forget_data* forgets) {
        auto& self = of(req);
        std::vector<std::pair<uint64_t, uint64_t>> all;
        all.reserve(count);
        // The array belongs to libfuse and is gone once this callback returns, so its pairs are
        // copied out before the work is queued.
        for (size_t i = 0; i < count; ++i) all.emplace_back(itemOf(forgets[i].ino), forgets[i].nlookup);
        self.dispatch([&self, req, all = std::move(all)] {
            for (auto [id, n] : all) {
                self.volume.forget(id, n);
                if (self.volume.references(id) == 0) self.forgetVersion(id);
            }
            fuse_reply_none(req);
        });
    }

    static void getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
        auto& self = of(req);
        self.dispatch([&self, req, id = itemOf(ino)] {
            auto out = runOperation([&] { return self.volume.attributes(id); });
            if (!out.ok()) {
                fuse_reply_err(req, out.error);
                return;
            }
            self.volume.noteAttributes(*out.value);
            auto st = statOf(*out.value, self.options.maxIO);
            fuse_reply_attr(req, &st, self.options.attrTimeout);
        });
    }

    static void setattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int toSet, fuse_file_info*) {
        auto& self = of(req);
        // The request is filled here and not in the task because `attr` is valid only during the
        // callback. Only fields flagged in `toSet` are filled in.
        TarvelVolume::SetRequest r;
        if (toSet & FUSE_SET_ATTR_SIZE) r.size = attr->st_size;
        // File type and special bits are cut off, leaving the permissions: 0104755 becomes 0755.
        if (toSet & FUSE_SET_ATTR_MODE) r.mode = attr->st_mode & 0777;
        // The _NOW flag is tested first because the kernel can set the plain flag along with it,
        // and the time in `attr` is then not the one to use.
        if (toSet & FUSE_SET_ATTR_MTIME_NOW)
            r.modified = std::chrono::system_clock::now();
        else if (toSet & FUSE_SET_ATTR_MTIME)
            r.modified = timeOf(attr->st_mtim);
        if (toSet & FUSE_SET_ATTR_ATIME_NOW)
            r.accessed = std::chrono::system_clock::now();
        else if (toSet & FUSE_SET_ATTR_ATIME)
            r.accessed = timeOf(attr->st_atim);
        if (toSet & FUSE_SET_ATTR_UID) r.owner = attr->st_uid;
        if (toSet & FUSE_SET_ATTR_GID) r.group = attr->st_gid;
        self.dispatch([&self, req, id = itemOf(ino), r] {
            auto out = runOperation([&] { return self.volume.setAttributes(id, r); });
            if (!out.ok()) {
                fuse_reply_err(req, out.error);
                return;
            }
            self.volume.noteAttributes(*out.value);
            auto st = statOf(*out.value, self.options.maxIO);
            fuse_reply_attr(req, &st, self.options.attrTimeout);
        });
    }

    static void readlink(fuse_req_t req, fuse_ino_t ino) {
        auto& self = of(req);
        self.dispatch([&self, req, id = itemOf(ino)] {
            auto out = runOperation([&] { return self.volume.readLink(id); });
            if (!out.ok()) {
                fuse_reply_err(req, out.error);
                return;
            }
            fuse_reply_readlink(req, out.value->c_str());
        });
    }

    // Devices, fifos, sockets and hard links have no place in a cloud drive.
    static void mknod(fuse_req_t req, fuse_ino_t, const char*, mode_t, dev_t) { fuse_reply_err(req, EPERM); }
    static void link(fuse_req_t req, fuse_ino_t, fuse_ino_t, const char*) { fuse_reply_err(req, EPERM); }

    static void mkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
        if (int e = nameError(name)) {
            fuse_reply_err(req, e);
            return;
        }
        auto& self = of(req);
        self.dispatch([&self, req, dir = itemOf(parent), n = std::string(name), mode] {
            // The `true` asks for a folder; create() passes false through the same volume call.
            // Only the nine permission bits go along.
            auto out = runOperation([&] { return self.volume.create(dir, n, true, int64_t(mode & 0777)); });
            if (!out.ok()) {
                fuse_reply_err(req, out.error);
                return;
            }
            self.replyEntry(req, *out.value);
        });
    }

    static void removeEntry(fuse_req_t req, fuse_ino_t parent, const char* name, bool folder) {
        // As in lookup, an impossible name is reported as missing, so removing it fails the way
        // removing any absent file does.
        if (int e = nameError(name)) {
            fuse_reply_err(req, e == EINVAL ? ENOENT : e);
            return;
        }
        auto& self = of(req);
        self.dispatch([&self, req, dir = itemOf(parent), n = std::string(name), folder] {
            auto out = runOperation([&] { self.volume.remove(dir, n, folder); });
            // libfuse has no separate success reply for calls without a result: an error of 0 is
            // the success answer, so both outcomes go through this line.
            fuse_reply_err(req, out.error);
        });
    }
    static void unlink(fuse_req_t req, fuse_ino_t parent, const char* name) { removeEntry(req, parent, name, false); }
    static void rmdir(fuse_req_t req, fuse_ino_t parent, const char* name) { removeEntry(req, parent, name, true); }

    // The low-level interface passes the link's target before the folder and the name of the link
    // itself.
    static void symlink(fuse_req_t req, const char* target, fuse_ino_t parent, const char* name) {
        if (int e = nameError(name)) {
            fuse_reply_err(req, e);
            return;
        }
        // A target that is not text cannot be stored as a link file's text.
        if (!isUTF8(target)) {
            fuse_reply_err(req, EINVAL);
            return;
        }
        auto& self = of(req);
        self.dispatch([&self, req, dir = itemOf(parent), n = std::string(name), t = std::string(target)] {
            auto out = runOperation([&] { return self.volume.symlink(dir, n, t); });
            if (!out.ok()) {
                fuse_reply_err(req, out.error);
                return;
            }
            self.replyEntry(req, *out.value);
        });
    }

    static void rename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newParent,
                       const char* newName, unsigned int flags) {
        // Any bit besides RENAME_NOREPLACE refuses the call. With flags 1 the masked value is 0
        // and the rename goes on; with 2, an exchange, it stays 2 and EINVAL is sent.
        if (flags & ~static_cast<unsigned>(RENAME_NOREPLACE)) {
            fuse_reply_err(req, EINVAL);  // exchange and whiteout
            return;
        }
        // Both names are checked before anything is queued, so a bad new name leaves the old entry
        // untouched.
        for (const char* n : {name, newName})
            if (int e = nameError(n)) {
                fuse_reply_err(req, e);
                return;
            }
        auto& self = of(req);
        const auto mode = (flags & RENAME_NOREPLACE) ? TarvelVolume::RenameMode::noReplace
                                                     : TarvelVolume::RenameMode::replace;
        self.dispatch([&self, req, from = itemOf(parent), n = std::string(name), to = itemOf(newParent),
                       nn = std::string(newName), mode] {
            auto out = runOperation([&] { self.volume.rename(from, n, to, nn, mode); });
            fuse_reply_err(req, out.error);
        });
    }

    // Opens a file: counts it, and keeps the page cache only for an unchanged version.
    void openItem(fuse_req_t req, uint64_t id, fuse_file_info fi, std::optional<VolumeNode> created) {
        // Attributes come first: they show that the item can be reached, tell folders from files,
        // and supply the version that keepCache compares. Nothing has been counted yet, so the
        // early returns have nothing to undo.
        auto attrs = runOperation([&] { return volume.attributes(id); });
        if (!attrs.ok()) {
            fuse_reply_err(req, attrs.error);
            return;
        }
        if ((attrs.value->mode & S_IFMT) == S_IFDIR) {
            fuse_reply_err(req, EISDIR);
            return;
        }
        // The access mode is a small number and not a set of bits, since O_RDONLY is 0, so it is
        // masked out and compared.
        const int acc = fi.flags & O_ACCMODE;
        const bool writable = acc == O_WRONLY || acc == O_RDWR;
        // A writing open does not reach keepCache, so it records no version, and the line below
        // erases the one already held. The next read-only open therefore begins with fresh pages.
        fi.keep_cache = !writable && keepCache(id, *attrs.value);
        if (writable) forgetVersion(id);
        // Paired with the volume.release in dropHandle. From here on the handle must either reach
        // the kernel, which releases it later, or be dropped below when the reply fails.
        volume.open(id);
        // With kept pages the kernel may serve reads without asking this program, so the volume is
        // told of the reader at the open.
        if (fi.keep_cache) volume.openedCached(id, requester(req));
        fi.fh = addHandle(Handle{id, writable});
        // A create is answered with an entry and an open in one reply, so it takes a kernel
        // reference as well as a handle. If the reply fails, both are given back.
        if (created) {
            auto e = entryOf(*created);
            volume.remember(created->id);
            volume.noteEntry(*created);
            if (fuse_reply_create(req, &e, &fi) != 0) {
                volume.forget(created->id, 1);
                dropHandle(fi.fh);
            }
        } else if (fuse_reply_open(req, &fi) != 0) {
            dropHandle(fi.fh);
        }
    }
    void dropHandle(uint64_t fh) {
        // The entry is taken out under the lock and released after it. Of two calls for the same
        // number only one finds the entry, so the volume sees one release for each open.
        std::optional<Handle> h;
        {
            std::lock_guard l(handlesMutex);
            auto it = handles.find(fh);
            if (it == handles.end()) return;
            h = it->second;
            handles.erase(it);
        }
        // The result is ignored because no caller can be told; a failed commit is reported by
        // flush.
        runOperation([&] { volume.release(h->id); });
    }

    static void open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
        auto& self = of(req);
        // `fi` is copied by value since the pointer does not outlive the callback; openItem
        // changes its own copy and replies with that.
        self.dispatch([&self, req, id = itemOf(ino), f = *fi] { self.openItem(req, id, f, std::nullopt); });
    }

    static void create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, fuse_file_info* fi) {
        if (int e = nameError(name)) {
            fuse_reply_err(req, e);
            return;
        }
        auto& self = of(req);
        self.dispatch([&self, req, dir = itemOf(parent), n = std::string(name), mode, f = *fi] {
            auto out = runOperation([&] { return self.volume.create(dir, n, false, int64_t(mode & 0777)); });
            if (!out.ok()) {
                fuse_reply_err(req, out.error);
                return;
            }
            // The new item is opened through the same path as any other, and the node is passed
            // along so that the reply carries the entry too.
            self.openItem(req, out.value->id, f, *out.value);
        });
    }

    // The thread that made the request, for recording which program read a file.
    static pid_t requester(fuse_req_t req) {
        const fuse_ctx* ctx = fuse_req_ctx(req);
        return ctx ? ctx->pid : 0;
    }

    // Answers a read on the calling thread when the bytes are at hand (cached chunks,
    // a scratch copy): a hand-off to the pool costs more than the copy. False when
    // the pool must answer, errors included, so they stay the pool's.
    bool readNow(fuse_req_t req, uint64_t fh, size_t size, off_t off) {
        auto h = handle(fh);
        // An unknown handle is left to the pool path, which looks it up again and answers EBADF.
        if (!h) return false;
        const size_t n = std::min<size_t>(size, options.maxIO);
        std::unique_ptr<char[]> buf(new char[n]);
        std::optional<size_t> got;
        try {
            got = volume.readCached(h->id, off, std::span<char>(buf.get(), n), fh, requester(req));
        } catch (...) {
            // Whatever went wrong, no reply has been sent yet, so the pool can try the read again
            // and report its own error.
            return false;
        }
        if (!got) return false;
        // The reply frees the request. From here the method must return true, or read() would
        // queue a second answer to a request that no longer exists.
        fuse_reply_buf(req, buf.get(), *got);
        return true;
    }

    static void read(fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info* fi) {
        auto& self = of(req);
        if (self.readNow(req, fi->fh, size, off)) return;
        self.dispatch([&self, req, fh = fi->fh, size, off, reader = requester(req)] {
            auto h = self.handle(fh);
            if (!h) {
                fuse_reply_err(req, EBADF);
                return;
            }
            // Not zero-filled: the volume writes every byte it reports.
            const size_t n = std::min<size_t>(size, self.options.maxIO);
            std::unique_ptr<char[]> buf(new char[n]);
            auto out = runOperation(
                [&] { return self.volume.read(h->id, off, std::span<char>(buf.get(), n), fh, reader); });
            if (!out.ok()) {
                fuse_reply_err(req, out.error);
                return;
            }
            fuse_reply_buf(req, buf.get(), *out.value);
        });
    }

    static void write(fuse_req_t req, fuse_ino_t, const char* data, size_t size, off_t off, fuse_file_info* fi) {
        auto& self = of(req);
        // The kernel's buffer is only valid during this call: the worker gets a copy.
        self.dispatch([&self, req, fh = fi->fh, bytes = std::vector<char>(data, data + size), off] {
            auto h = self.handle(fh);
            // The handle remembers how the file was opened, so a write through a read-only one is
            // refused with EBADF, as write(2) does.
            if (!h || !h->writable) {
                fuse_reply_err(req, EBADF);
                return;
            }
            auto out = runOperation([&] { return self.volume.write(h->id, bytes, off); });
            if (!out.ok()) {
                fuse_reply_err(req, out.error);
                return;
            }
            fuse_reply_write(req, *out.value);
        });
    }

    // close(2) of a written handle reports a failed commit.
    static void flush(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
        auto& self = of(req);
        self.dispatch([&self, req, fh = fi->fh] {
            // The kernel sends a flush for each close of a descriptor, and duplicated descriptors
            // share one handle, so this may run several times. It therefore leaves the handle in
            // the table; release removes it. Read-only or unknown handles have nothing to commit
            // and succeed.
            auto h = self.handle(fh);
            if (!h || !h->writable) {
                fuse_reply_err(req, 0);
                return;
            }
            auto out = runOperation([&] { self.volume.flush(h->id); });
            fuse_reply_err(req, out.error);
        });
    }

    static void release(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
        auto& self = of(req);
        self.dispatch([&self, req, fh = fi->fh] {
            // Sent once, after the last descriptor for the handle is closed. The kernel does not
            // pass a release error on to the program, so the answer is 0.
            self.dropHandle(fh);
            fuse_reply_err(req, 0);
        });
    }

    // The datasync argument is ignored: data and attributes are treated alike.
    static void fsync(fuse_req_t req, fuse_ino_t, int, fuse_file_info* fi) {
        auto& self = of(req);
        self.dispatch([&self, req, fh = fi->fh] {
            auto h = self.handle(fh);
            auto out = runOperation([&] {
                if (h) self.volume.syncItem(h->id);
            });
            fuse_reply_err(req, out.error);
        });
    }

    static void opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
        auto& self = of(req);
        // Mutable, because the task writes the new handle number into its own copy of `fi` before
        // replying with it.
        self.dispatch([&self, req, id = itemOf(ino), f = *fi]() mutable {
            auto out = runOperation([&] {
                const auto n = self.volume.node(id);
                // Checked before the listing is opened, so a file leaves no listing behind.
                // Throwing inside runOperation turns the code into the error reply.
                if (!n.isFolder) throw std::system_error(ENOTDIR, std::generic_category());
                // The parent is noted now and serves as ".." in every read of this listing.
                return DirHandle{self.volume.openListing(id), n.parent};
            });
            if (!out.ok()) {
                fuse_reply_err(req, out.error);
                return;
            }
            {
                std::lock_guard l(self.handlesMutex);
                f.fh = ++self.nextHandle;
                self.dirs.emplace(f.fh, *out.value);
            }
            // If the reply fails, the kernel never learns the handle and will send no releasedir,
            // so the listing is closed here.
            if (fuse_reply_open(req, &f) != 0) self.closeDir(f.fh);
        });
    }

    void closeDir(uint64_t fh) {
        std::optional<DirHandle> d;
        {
            std::lock_guard l(handlesMutex);
            auto it = dirs.find(fh);
            if (it == dirs.end()) return;
            d = it->second;
            dirs.erase(it);
        }
        // Reached only by the call that removed the entry, and outside the lock, so each listing
        // is closed once.
        volume.closeListing(d->listing);
    }

    // Offsets: 0 is ".", 1 is "..", 2 + i is entry i of the snapshot.
    void listDir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, uint64_t fh, bool plus) {
        std::optional<DirHandle> d;
        {
            // Only a copy of the handle is taken under the lock; filling the buffer, which may
            // call the volume many times, runs without it.
            std::lock_guard l(handlesMutex);
            if (auto it = dirs.find(fh); it != dirs.end()) d = it->second;
        }
        if (!d || off < 0) {
            fuse_reply_err(req, EBADF);
            return;
        }
        std::vector<char> buf(size);
        size_t used = 0;
        const auto add = [&](const char* name, const struct stat& st, off_t next,
                             const fuse_entry_param* e) -> bool {
            const size_t room = size - used;
            // libfuse returns the space an entry needs and writes it only if it fits. An entry
            // larger than the room left is thus not in the buffer, and `used` must not move.
            const size_t need = plus ? fuse_add_direntry_plus(req, buf.data() + used, room, name, e, next)
                                     : fuse_add_direntry(req, buf.data() + used, room, name, &st, next);
            if (need > room) return false;
            used += need;
            return true;
        };
        off_t at = off;
        // A read from offset 0 adds "." with next offset 1 and ".." with next offset 2. If either
        // does not fit, `at` stays below 2 and the part below is skipped, so the next read resumes
        // at that entry.
        for (; at < 2; ++at) {
            struct stat st{};
            st.st_mode = S_IFDIR;
            st.st_ino = at == 0 ? ino : inoOf(d->parent);
            fuse_entry_param e{};
            e.attr = st;  // ino 0: the kernel makes no entry for "." and ".."
            if (!add(at == 0 ? "." : "..", st, at + 1, &e)) break;
        }
        if (at >= 2) {
            constexpr size_t kPage = 256;
            for (bool full = false; !full;) {
                // The index into the snapshot is `at` - 2. With 300 entries read from the start
                // into a large enough buffer, pages are asked for at 0, 256 and 300; the last one
                // is empty and ends the loop.
                auto page = runOperation(
                    [&] { return volume.listingEntries(d->listing, static_cast<size_t>(at - 2), kPage); });
                if (!page.ok()) {
                    // An empty reply would mean the end of the folder, so an error with nothing
                    // gathered must be sent as an error. With entries already in the buffer those
                    // are sent, and the kernel comes back for the rest from the last offset.
                    if (used == 0) {
                        fuse_reply_err(req, page.error);
                        return;
                    }
                    break;
                }
                if (page.value->empty()) break;
                for (const auto& node : *page.value) {
                    auto e = entryOf(node);
                    // Each entry of a readdirplus reply counts as a lookup for the kernel, so the
                    // reference is taken before the entry goes into the buffer and given back if
                    // it does not fit. A plain readdir hands out no references.
                    if (plus) volume.remember(node.id);
                    // The offset stored with an entry is that of the one after it, which is where
                    // the kernel resumes. A plain listing uses only the inode number and file type
                    // from the attributes.
                    if (!add(node.name.c_str(), e.attr, at + 1, &e)) {
                        if (plus) volume.forget(node.id, 1);
                        full = true;
                        break;
                    }
                    if (plus) volume.noteEntry(node);
                    ++at;
                }
            }
        }
        // When nothing was added because the snapshot is at its end, this sends zero bytes, which
        // the kernel reads as the end of the folder.
        fuse_reply_buf(req, buf.data(), used);
    }

    static void readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info* fi) {
        auto& self = of(req);
        self.dispatch([&self, req, ino, size, off, fh = fi->fh] { self.listDir(req, ino, size, off, fh, false); });
    }
    static void readdirplus(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info* fi) {
        auto& self = of(req);
        self.dispatch([&self, req, ino, size, off, fh = fi->fh] { self.listDir(req, ino, size, off, fh, true); });
    }
    static void releasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
        auto& self = of(req);
        self.dispatch([&self, req, fh = fi->fh] {
            self.closeDir(fh);
            fuse_reply_err(req, 0);
        });
    }
    // Nothing is queued or synced for a folder handle, so the answer is an immediate success.
    static void fsyncdir(fuse_req_t req, fuse_ino_t, int, fuse_file_info*) { fuse_reply_err(req, 0); }

    static void statfs(fuse_req_t req, fuse_ino_t) {
        auto& self = of(req);
        self.dispatch([&self, req] {
            const auto space = self.volume.statistics();
            struct statvfs st{};
            st.f_bsize = 4096;
            st.f_frsize = 4096;
            // Shifting by 12 divides by the 4096-byte block size set above: 1 GiB becomes 262144
            // blocks. A remainder smaller than a block is dropped.
            st.f_blocks = static_cast<fsblkcnt_t>(space.total >> 12);
            st.f_bfree = st.f_bavail = static_cast<fsblkcnt_t>(space.free >> 12);
            // The file counts are a fixed large figure and not a measurement, so programs that
            // check for free inodes do not take the drive for full.
            st.f_files = 1u << 30;
            st.f_ffree = 1u << 30;
            st.f_favail = 1u << 30;
            st.f_namemax = TarvelVolume::kNameLimit;
            fuse_reply_statfs(req, &st);
        });
    }

    static void setxattr(fuse_req_t req, fuse_ino_t ino, const char* name, const char* value, size_t size,
                         int flags) {
        if (!isUserXattr(name)) {
            fuse_reply_err(req, EOPNOTSUPP);
            return;
        }
        // With neither flag the value is set whether or not the attribute exists. If both were
        // given, create would win, being tested first.
        auto policy = (flags & XATTR_CREATE)    ? TarvelVolume::XattrPolicy::create
                      : (flags & XATTR_REPLACE) ? TarvelVolume::XattrPolicy::replace
                                                : TarvelVolume::XattrPolicy::any;
        auto& self = of(req);
        // The value is copied with its length because it may hold zero bytes, which a plain C
        // string copy would cut short.
        self.dispatch([&self, req, id = itemOf(ino), n = std::string(name), v = std::string(value, size), policy] {
            auto out = runOperation([&] { self.volume.setXattr(id, n, v, policy); });
            fuse_reply_err(req, out.error);
        });
    }

    // Size 0 asks for the length; a smaller buffer than the value is ERANGE.
    static void replySized(fuse_req_t req, const std::string& bytes, size_t size) {
        // For a value of 5 bytes, size 0 answers with the number 5, size 4 gives ERANGE, and size
        // 5 or more gets the bytes. Callers usually ask for the length first and then come back
        // with a buffer.
        if (size == 0)
            fuse_reply_xattr(req, bytes.size());
        else if (size < bytes.size())
            fuse_reply_err(req, ERANGE);
        else
            fuse_reply_buf(req, bytes.data(), bytes.size());
    }

    // A namespace the drive never keeps is unsupported, as its setxattr says: `ls -l`
    // then stops asking for security labels and ACLs on this device after one file.
    static void getxattr(fuse_req_t req, fuse_ino_t ino, const char* name, size_t size) {
        if (!isUserXattr(name)) {
            fuse_reply_err(req, EOPNOTSUPP);
            return;
        }
        auto& self = of(req);
        self.dispatch([&self, req, id = itemOf(ino), n = std::string(name), size] {
            auto out = runOperation([&] { return self.volume.xattr(id, n); });
            if (!out.ok()) {
                fuse_reply_err(req, out.error);
                return;
            }
            replySized(req, *out.value, size);
        });
    }

    static void listxattr(fuse_req_t req, fuse_ino_t ino, size_t size) {
        auto& self = of(req);
        self.dispatch([&self, req, id = itemOf(ino), size] {
            auto out = runOperation([&] { return self.volume.xattrNames(id); });
            if (!out.ok()) {
                fuse_reply_err(req, out.error);
                return;
            }
            // The reply is one run of names, each closed by a zero byte that counts towards the
            // length: "user.a" and "user.b" make 14 bytes. With no names the length is 0.
            std::string all;
            for (const auto& n : *out.value) {
                all += n;
                all.push_back('\0');
            }
            replySized(req, all, size);
        });
    }

    static void removexattr(fuse_req_t req, fuse_ino_t ino, const char* name) {
        if (!isUserXattr(name)) {
            // setxattr refuses these namespaces, so such an attribute is reported as not present.
            fuse_reply_err(req, ENODATA);
            return;
        }
        auto& self = of(req);
        self.dispatch([&self, req, id = itemOf(ino), n = std::string(name)] {
            auto out = runOperation([&] { self.volume.removeXattr(id, n); });
            fuse_reply_err(req, out.error);
        });
    }

    static const fuse_lowlevel_ops& ops() {
        // Built once, on first use. A handler must be entered here to be called; for an operation
        // left null libfuse acts by itself without reaching this code.
        static const fuse_lowlevel_ops table = [] {
            fuse_lowlevel_ops o{};
            o.init = init;
            o.lookup = lookup;
            o.forget = forget;
            o.forget_multi = forgetMulti;
            o.getattr = getattr;
            o.setattr = setattr;
            o.readlink = readlink;
            o.mknod = mknod;
            o.mkdir = mkdir;
            o.unlink = unlink;
            o.rmdir = rmdir;
            o.symlink = symlink;
            o.rename = rename;
            o.link = link;
            o.open = open;
            o.read = read;
            o.write = write;
            o.flush = flush;
            o.release = release;
            o.fsync = fsync;
            o.opendir = opendir;
            o.readdir = readdir;
            o.readdirplus = readdirplus;
            o.releasedir = releasedir;
            o.fsyncdir = fsyncdir;
            o.statfs = statfs;
            o.setxattr = setxattr;
            o.getxattr = getxattr;
            o.listxattr = listxattr;
            o.removexattr = removexattr;
            o.create = create;
            return o;
        }();
        return table;
    }
};

std::optional<std::string> FuseAdapter::allowOtherRefusal(uid_t uid, const std::filesystem::path& fuseConfig) {
    // Root may allow other users without the setting, so the file is not read at all.
    if (uid == 0) return std::nullopt;
    // A file that is missing or unreadable gives no lines, so the loop ends at once and the
    // refusal is returned.
    std::ifstream in(fuseConfig);
    std::string line;
    while (std::getline(in, line)) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        // Trailing blanks and a carriage return are trimmed, and the rest must match as a whole.
        // For two spaces, the word and a carriage return, start is 2 and end is 17, which leaves
        // the 16 letters. A remark after the word on the same line makes it not count.
        const auto end = line.find_last_not_of(" \t\r");
        if (line.substr(start, end - start + 1) == "user_allow_other") return std::nullopt;
    }
    return "the drive could not be mounted for other users: " + fuseConfig.string() +
           " lacks the line \"user_allow_other\", which lets a user other than root allow them; add it, or turn "
           "off \"allowOtherUsers\" in the settings";
}

FuseAdapter::FuseAdapter(TarvelVolume& volume, Options options)
    : impl_(std::make_unique<Impl>(volume, options)) {}

FuseAdapter::~FuseAdapter() {
    // Unmounting comes first and destroying the session last, since the unmount and the removal of
    // signal handlers both still need the session.
    unmount();
    if (impl_->session) {
        if (impl_->signalsInstalled) fuse_remove_signal_handlers(impl_->session);
        fuse_session_destroy(impl_->session);
    }
}

void FuseAdapter::mount(const std::filesystem::path& mountPoint) {
    const std::string maxRead = "-omax_read=" + std::to_string(impl_->options.maxIO);
    // The first argument stands for the program name, as in a normal argv; libfuse reads options
    // from the second on.
    std::vector<std::string> args = {"tarveldrive-fs", "-ofsname=tarveldrive,subtype=tarveldrive",
                                     "-odefault_permissions", maxRead};
    // The kernel still checks each user's permissions against the mode bits.
    if (impl_->options.allowOther) args.push_back("-oallow_other");
    if (impl_->options.debug) args.push_back("-d");
    // These pointers lead into the strings of `args`, so `args` must not change after this point
    // until the session has been made.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    fuse_args fargs = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
    impl_->session = fuse_session_new(&fargs, &Impl::ops(), sizeof(fuse_lowlevel_ops), impl_.get());
    fuse_opt_free_args(&fargs);
    if (!impl_->session) throw std::runtime_error("the file-system session could not be made");
    // On failure the session stays set but `mounted` stays false, so the destructor destroys the
    // session without trying to unmount.
    if (fuse_session_mount(impl_->session, mountPoint.c_str()) != 0) {
        // The configuration is looked at only after a failed mount, to give a more useful reason.
        // If it holds no obstacle, the general message is thrown.
        if (impl_->options.allowOther)
            if (auto refusal = allowOtherRefusal(::getuid(), kFuseConfig)) throw std::runtime_error(*refusal);
        throw std::runtime_error("the drive could not be mounted at " + mountPoint.string());
    }
    impl_->mounted = true;
    // Invalidations come from the volume's own worker, never from a handler: a
    // notice about a folder a handler is serving would wait for that handler.
    impl_->volume.setKernelCache(std::make_shared<KernelNotices>(
        impl_->session, [impl = impl_.get()](uint64_t id) { impl->forgetVersion(id); }));
}

int FuseAdapter::run() {
    fuse_loop_config* config = fuse_loop_cfg_create();
    // Without cloned descriptors all loop threads read requests from the one session descriptor.
    fuse_loop_cfg_set_clone_fd(config, 0);
    // This limits the threads that receive requests. They are separate from the pool's workers,
    // whose number comes from the options.
    fuse_loop_cfg_set_max_threads(config, 16);
    // Blocks until the session is ended by exit(), a handled signal or an unmount, so run() needs
    // a successful mount() before it.
    const int rc = fuse_session_loop_mt(impl_->session, config);
    fuse_loop_cfg_destroy(config);
    impl_->volume.setKernelCache(nullptr);  // nobody reads the kernel's answers any more
    return rc;
}

void FuseAdapter::installSignalHandlers() {
    // Needs the session, so before mount() this does nothing. The result is kept so that the
    // destructor removes handlers only when they were really set.
    if (impl_->session) impl_->signalsInstalled = fuse_set_signal_handlers(impl_->session) == 0;
}

void FuseAdapter::exit() {
    // Only marks the session as finished: the loop in run() ends once its threads notice. The
    // mount itself stays until unmount() or the destructor.
    if (impl_->session) fuse_session_exit(impl_->session);
}

void FuseAdapter::unmount() {
    if (impl_->session && impl_->mounted) {
        // Notices stop before the mount goes away. Clearing `mounted` below makes a second call do
        // nothing, so the destructor may follow an explicit unmount; the session itself is kept
        // for the destructor to destroy.
        impl_->volume.setKernelCache(nullptr);
        fuse_session_unmount(impl_->session);
        impl_->mounted = false;
    }
}

uint64_t FuseAdapter::served() const { return impl_->dispatched.load(std::memory_order_relaxed); }

}  // namespace tarvel
