/*
 * Keeps a running core for each cloud in use, along with its opened store. core is the centre: it
 * returns a recently checked core at once, and otherwise takes the cloud's gate, compares the
 * account's root with the one the core was built for, and keeps, replaces or drops it. mutex_
 * guards the cores and their check times, storesMutex_ the stores; the gate is taken before
 * either. Activating and signalling stacks is queued on tasks_, and a separate sweep carries out
 * cancel requests found in the stores.
 */
#include "FileSystem/Clouds.h"

#include "FileSystem/FsLog.h"
#include "FileSystem/ItemID.h"
#include "CloudRecords/DriveAbout.h"

#include "Store/StoreStatus.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace tarvel {

namespace {

// Within this time a core is handed out without reading its store, so a changed account can go
// unnoticed that long.
constexpr Duration kRecheck = std::chrono::seconds(1);
constexpr Duration kSpaceReuse = std::chrono::seconds(10);
constexpr int64_t kUnknownFree = 1'099'511'627'776;  // 1 TiB when the disk cannot be asked

// An unreadable row looks like a missing one to callers, so core stops serving the cloud instead
// of throwing.
std::optional<Account> accountOf(MetadataStore& store) {
    try {
        return store.account();
    } catch (const std::exception& e) {
        fsLog().error("fs: account row unreadable: {}", why(e.what()));
        return std::nullopt;
    }
}

}  // namespace

Clouds::FileStamp Clouds::stampOf(const std::filesystem::path& file) {
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0) return {};
    return FileStamp{st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

Clouds::Clouds(Settings settings, Paths paths, CoreFactory factory, Clock& clock, DiskFree diskFree)
    : settings_(std::move(settings)),
      paths_(std::move(paths)),
      factory_(std::move(factory)),
      clock_(clock),
      diskFree_(std::move(diskFree)),
      reserve_(paths_.supportDir() / "space-reserve", clock_) {
    reserve_.make();
    if (!diskFree_) {
        diskFree_ = [dir = paths_.supportDir()]() -> std::optional<int64_t> {
            struct statvfs st{};
            if (::statvfs(dir.c_str(), &st) != 0) return std::nullopt;
            // Multiplied in 128 bits because the product of two 64-bit values can overflow; the
            // result is then capped at INT64_MAX.
            const unsigned __int128 bytes = static_cast<unsigned __int128>(st.f_bavail) * st.f_frsize;
            return bytes > static_cast<unsigned __int128>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(bytes);
        };
    }
}

Clouds::~Clouds() = default;

uint64_t Clouds::storeCommits() {
    uint64_t sum = 0;
    std::lock_guard l(storesMutex_);
    for (const auto& [cloud, store] : stores_) sum += store->commits();
    return sum;
}

// Counts current cores only, so the sum can fall when a core is replaced or dropped.
uint64_t Clouds::syncPasses() const {
    uint64_t sum = 0;
    for (const auto& stack : stacks()) sum += stack->passes();
    return sum;
}

void Clouds::releaseIdleMemory() {
    std::vector<std::shared_ptr<MetadataStore>> open;
    {
        // A store being opened holds the lock for its checks: the drive is not idle.
        std::unique_lock l(storesMutex_, std::try_to_lock);
        if (!l.owns_lock()) return;
        for (const auto& [cloud, store] : stores_) open.push_back(store);
    }
    // Works on copies outside the lock, so store() is not held up; the shared pointers keep the
    // stores alive.
    for (const auto& store : open) store->pool().releaseIdleMemory();
}

std::shared_ptr<MetadataStore> Clouds::store(const CloudID& cloud) {
    // Held through the whole opening, so two callers cannot open the same database twice. Callers
    // asking for other clouds wait as well.
    std::lock_guard l(storesMutex_);
    if (auto it = stores_.find(cloud); it != stores_.end()) return it->second;
    const auto url = paths_.dbURL(cloud);
    // A store is only opened where a database exists: opening would create one.
    std::error_code ec;
    if (!std::filesystem::exists(url, ec)) return nullptr;
    // Taken before the check: if the file changes during it, the remembered stamp no longer
    // matches and the next call checks again.
    const FileStamp stamp = stampOf(url);
    // A damaged file is checked again only once something replaced or changed it.
    if (auto d = damaged_.find(cloud); d != damaged_.end() && d->second == stamp) return nullptr;
    // Checked before the store opens. The cloud's scratch copies and pending uploads
    // are left as they are until the store is sound again.
    MetadataStore::Checked checked = MetadataStore::openChecked(url, clock_);
    if (checked.store) {
        stores_.emplace(cloud, checked.store);
        damaged_.erase(cloud);
        StoreStatus::clear(paths_.storeStatusURL(cloud));
        return checked.store;
    }
    const StoreStatus& refused = *checked.refused;
    // The database's words are the reason the user needs; they hold no secret.
    fsLog().error("fs: store of {} is {}, the cloud is not served: {}", pub(cloud.key()), pub(refused.state),
                  why(refused.reason));
    if (!StoreStatus::write(paths_.storeStatusURL(cloud), refused))
        fsLog().error("fs: status of {} not written", pub(cloud.key()));
    // Anything else (a busy or locked file) is tried again on the next call.
    if (checked.damaged) damaged_[cloud] = stamp;
    return nullptr;
}

// Hands out one mutex per cloud, made on first use. The caller locks it after mutex_ is released,
// so a slow build of one cloud does not block the others.
std::shared_ptr<std::mutex> Clouds::gate(const CloudID& cloud) {
    std::lock_guard l(mutex_);
    auto& g = gates_[cloud];
    if (!g) g = std::make_shared<std::mutex>();
    return g;
}

std::optional<uint64_t> Clouds::tag(const CloudID& cloud) const {
    {
        // A core checked within the last second vouches for its tag as it vouches
        // for itself: every node of a listing asks, and the settings file is read
        // afresh on each read.
        std::lock_guard l(mutex_);
        // Entries hold the tag already shifted to its place in an item ID, so it is shifted back
        // here.
        if (freshLocked(cloud, clock_.uptime())) return cores_.at(cloud).tag >> ItemID::tagShift;
    }
    const auto t = settings_.tag(cloud);
    if (!t || !ItemID::isUsableTag(*t)) return std::nullopt;
    return static_cast<uint64_t>(*t);
}

std::optional<CloudID> Clouds::cloudID(uint64_t itemID) const {
    const uint64_t t = ItemID::tagOf(itemID);
    if (t == 0 || t == ItemID::noCloudTag) return std::nullopt;
    if (t == 1) return CloudID::google;
    if (t == 2) return CloudID::dropbox;
    {
        std::lock_guard l(mutex_);
        if (auto cloud = freshCloudLocked(itemID)) return cloud;
    }
    for (auto provider : Provider::allCases)
        for (const auto& drive : settings_.listed(provider))
            if (drive.tag == static_cast<int64_t>(t)) return CloudID(provider, drive.slot);
    return std::nullopt;
}

void Clouds::retire(const CloudID& cloud, const Entry& entry) {
    std::vector<std::function<void(uint64_t)>> handlers;
    {
        std::lock_guard l(mutex_);
        auto it = cores_.find(cloud);
        // Erases the entry only if it still holds this stack, as stopAll may have emptied the map
        // meanwhile.
        if (it != cores_.end() && it->second.core.stack == entry.core.stack) cores_.erase(it);
        for (const auto& [_, h] : retireHandlers_) handlers.push_back(h);
    }
    // Called on copies without mutex_, so a handler may use functions that lock it. core still
    // holds the cloud's gate here, so a handler must not ask for that cloud's core.
    for (const auto& h : handlers) h(entry.tag);
}

void Clouds::stopLater(std::shared_ptr<CoreStack> stack) {
    if (!stack) return;
    tasks_.submit([stack] { stack->stop(); });
}

std::optional<CloudCore> Clouds::core(const CloudID& cloud) {
    bool built = false;
    return core(cloud, built);
}

// The caller holds mutex_. Both maps are consulted because retire removes the core but leaves its
// check time behind.
std::optional<CloudCore> Clouds::freshLocked(const CloudID& cloud, Duration now) const {
    auto it = cores_.find(cloud);
    auto at = checked_.find(cloud);
    if (it != cores_.end() && at != checked_.end() && now - at->second < kRecheck) return it->second.core;
    return std::nullopt;
}

// The caller holds mutex_. A matching core whose check has expired gives none, which sends cloudID
// on to the settings.
std::optional<CloudID> Clouds::freshCloudLocked(uint64_t itemID) const {
    const uint64_t tag = ItemID::tagOf(itemID) << ItemID::tagShift;
    const Duration now = clock_.uptime();
    for (const auto& [cloud, entry] : cores_)
        if (entry.tag == tag) return freshLocked(cloud, now) ? std::optional<CloudID>(cloud) : std::nullopt;
    return std::nullopt;
}

// Reads neither store nor settings and builds nothing, so none can also mean that the core is due
// for a check.
std::optional<CloudCore> Clouds::checkedCore(uint64_t itemID) {
    std::lock_guard l(mutex_);
    if (auto cloud = freshCloudLocked(itemID)) return cores_.at(*cloud).core;
    return std::nullopt;
}

std::optional<CloudCore> Clouds::core(const CloudID& cloud, bool& built) {
    const auto fresh = [&](Duration now) { return freshLocked(cloud, now); };
    {
        std::lock_guard l(mutex_);
        if (auto c = fresh(clock_.uptime())) return c;
    }
    // Lets one thread at a time check or build this cloud. It is waited for without mutex_, since
    // the holder may block on the store or in the factory.
    auto building = gate(cloud);
    std::lock_guard g(*building);

    std::optional<Entry> old;
    {
        std::lock_guard l(mutex_);
        const auto now = clock_.uptime();
        if (auto c = fresh(now)) return c;  // another caller checked it meanwhile
        if (auto it = cores_.find(cloud); it != cores_.end()) {
            // Marked before the store is read, so other callers get the running core meanwhile
            // instead of queueing at the gate.
            checked_[cloud] = now;
            old = it->second;
        }
    }
    std::shared_ptr<CoreStack> retired;
    if (old) {
        const auto row = accountOf(old->core.stack->store());
        // The same root means the volume still fits the account; another root needs a new core.
        if (row && row->rootId == old->root) return old->core;
        retire(cloud, *old);
        retired = old->core.stack;
        if (!row) {
            stopLater(retired);
            return std::nullopt;
        }
    }
    // An old core has left the map by now, so the tag comes from the settings. Without a usable
    // tag the store is not opened.
    const auto cloudTag = tag(cloud);
    auto opened = cloudTag ? store(cloud) : nullptr;
    std::optional<Account> row = opened ? accountOf(*opened) : std::nullopt;
    std::optional<CloudCore> made;
    if (row) {
        try {
            made = factory_(cloud, opened);
        } catch (const std::exception& e) {
            fsLog().error("fs: core of {} not built: {}", pub(cloud.key()), why(e.what()));
        }
    }
    // Read again through the stack's own store, because later checks compare the root from there
    // with the one recorded below.
    if (made && made->stack && made->volume) row = accountOf(made->stack->store());
    if (!made || !made->stack || !made->volume || !row) {
        if (made && made->stack) stopLater(made->stack);
        stopLater(retired);
        return std::nullopt;
    }
    auto fresh_stack = made->stack;
    // One task holds both steps to keep their order. The core is published without waiting, so
    // callers may get it before it is activated.
    tasks_.submit([retired, fresh_stack] {
        // The old engines finish before the new ones start on the same store.
        if (retired) retired->stop();
        fresh_stack->activate();
    });
    {
        std::lock_guard l(mutex_);
        cores_[cloud] = Entry{*made, row->rootId, *cloudTag << ItemID::tagShift};
    }
    built = true;
    return made;
}

// Opens stores where needed but builds no cores.
std::vector<CloudID> Clouds::readyClouds() {
    std::vector<CloudID> ready;
    for (const auto& cloud : settings_.clouds()) {
        auto s = store(cloud);
        if (s && accountOf(*s)) ready.push_back(cloud);
    }
    return ready;
}

void Clouds::prepare(const CloudID& cloud) {
    // Only a stack this call built is warmed; a reused one already is.
    bool built = false;
    auto c = core(cloud, built);
    if (c && built) c->stack->warm();
}

void Clouds::startAll() {
    for (const auto& cloud : settings_.clouds()) tasks_.submit([this, cloud] { prepare(cloud); });
}

// Returns copies, so callers can make blocking calls on the stacks without holding mutex_.
std::vector<std::shared_ptr<CoreStack>> Clouds::stacks() const {
    std::lock_guard l(mutex_);
    std::vector<std::shared_ptr<CoreStack>> out;
    for (const auto& [_, e] : cores_) out.push_back(e.core.stack);
    return out;
}

std::vector<std::shared_ptr<DriveVolume>> Clouds::volumes() const {
    std::lock_guard l(mutex_);
    std::vector<std::shared_ptr<DriveVolume>> out;
    for (const auto& [_, e] : cores_) out.push_back(e.core.volume);
    return out;
}

void Clouds::flushAll(Duration within) {
    std::vector<CloudCore> cores;
    {
        std::lock_guard l(mutex_);
        for (const auto& [_, e] : cores_) cores.push_back(e.core);
    }
    // The threads join when this goes out of scope, so the cores flush side by side and the call
    // returns after the slowest.
    std::vector<std::jthread> running;
    // Files closed just before are staged first, so their uploads are flushed too.
    for (auto& core : cores)
        running.emplace_back([core, within] {
            const auto start = std::chrono::steady_clock::now();
            if (core.volume) core.volume->finishClosing(within);
            const Duration spent = std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - start);
            // Both steps share one limit: with 5 s allowed and 2 s spent on closing, 3 s remain
            // for the uploads, and never less than zero.
            core.stack->flush(std::max(Duration::zero(), within - spent));
        });
}

void Clouds::stopAll() {
    std::vector<std::shared_ptr<CoreStack>> leaving;
    {
        std::lock_guard l(mutex_);
        for (auto& [_, e] : cores_) leaving.push_back(e.core.stack);
        // Emptied before the stops begin, so nobody is handed one of these stacks while it shuts
        // down.
        cores_.clear();
        checked_.clear();
    }
    std::vector<std::jthread> running;
    for (auto& stack : leaving) running.emplace_back([stack] { stack->stop(); });
}

Clouds::Space Clouds::volumeSpace() {
    int64_t free = 0;
    {
        std::unique_lock l(spaceMutex_);
        const auto now = clock_.uptime();
        if (spaceAt_ && now <= *spaceAt_ + kSpaceReuse) {
            free = macFree_;
        } else {
            // The disk is asked without the lock, as that may block. Two callers may then measure
            // at once, and the one that finishes last sets the stored value.
            l.unlock();
            const auto measured = diskFree_();
            free = measured && *measured >= 0 ? *measured : kUnknownFree;
            l.lock();
            spaceAt_ = now;
            macFree_ = free;
        }
    }
    const auto space = DriveAbout::volumeSpace(settings_.quotas(), free);
    return Space{space.free, space.total};
}

void Clouds::recheckAll() {
    // The ids are copied first because core locks mutex_ itself.
    std::vector<CloudID> ids;
    {
        std::lock_guard l(mutex_);
        for (const auto& [id, _] : cores_) ids.push_back(id);
    }
    for (const auto& id : ids) core(id);
}

void Clouds::handleSignal() {
    startAll();
    sweepCancels();
    // Runs before the stacks are collected, so a core replaced for a changed account gets the
    // signal in place of the old one.
    recheckAll();
    for (auto& stack : stacks()) tasks_.submit([stack] { stack->onSignal(); });
}

void Clouds::handleClearCache() {
    recheckAll();
    for (auto& stack : stacks()) tasks_.submit([stack] { stack->onClearCache(); });
}

void Clouds::observeNotices() {
    throttles_.push_back(std::make_unique<NoticeThrottle>(clock_, std::chrono::seconds(5), [this] { handleSignal(); }));
    throttles_.push_back(
        std::make_unique<NoticeThrottle>(clock_, std::chrono::seconds(60), [this] { handleClearCache(); }));
    // The fixed positions require that this runs once, on an empty list. The throttles live on the
    // heap, so the pointers stay valid if the vector grows, but they must outlive the
    // observations.
    auto* signal = throttles_[0].get();
    auto* clear = throttles_[1].get();
    try {
        observations_.push_back(Notices::observe(Notices::kSignal, [signal] { signal->deliver(); }));
        observations_.push_back(Notices::observe(Notices::kClearCache, [clear] { clear->deliver(); }));
        // Needs no throttle, because sweepCancels merges repeated calls.
        observations_.push_back(Notices::observe(Notices::kCancelUpload, [this] { sweepCancels(); }));
    } catch (const std::exception& e) {
        fsLog().error("fs: notices not followed: {}", why(e.what()));
    }
    // Picks up requests that were marked in the stores before the notices were followed.
    sweepCancels();
}

void Clouds::sweepCancels() {
    {
        std::lock_guard l(sweepMutex_);
        if (sweepRunning_) {
            // Makes the running sweep go round again, so a request marked after it passed that
            // cloud is not missed. Several calls in one round cost a single extra round.
            sweepAgain_ = true;
            return;
        }
        sweepRunning_ = true;
    }
    tasks_.submit([this] { sweep(); });
}

void Clouds::sweep() {
    bool cancelledAny = false;
    for (;;) {
        {
            std::lock_guard l(sweepMutex_);
            // Cleared before the stores are read, so a call from here on brings another round.
            sweepAgain_ = false;
        }
        for (const auto& cloud : readyClouds()) {
            auto c = core(cloud);
            if (!c) continue;
            std::vector<Upload> marked;
            try {
                marked = c->stack->store().cancelRequestedUploads();
            } catch (const std::exception&) {
                continue;
            }
            for (const auto& upload : marked) {
                try {
                    // The call stands first so that it still runs once cancelledAny is true.
                    cancelledAny = c->volume->cancelUpload(upload.id) || cancelledAny;
                } catch (const std::exception& e) {
                    fsLog().error("fs: upload not cancelled: {}", why(e.what()));
                }
            }
        }
        // The test and the reset share one lock: a caller either reaches this sweep in time for
        // another round or finds it ended and starts a new one.
        std::lock_guard l(sweepMutex_);
        if (!sweepAgain_) {
            sweepRunning_ = false;
            break;
        }
    }
    if (cancelledAny) Notices::post(Notices::kPulled);
}

int Clouds::addRetireHandler(std::function<void(uint64_t)> handler) {
    std::lock_guard l(mutex_);
    retireHandlers_.emplace(++nextHandler_, std::move(handler));
    return nextHandler_;
}

// A handler may still be called just after this returns, since retire works on copies taken
// earlier.
void Clouds::removeRetireHandler(int token) {
    std::lock_guard l(mutex_);
    retireHandlers_.erase(token);
}

}  // namespace tarvel
