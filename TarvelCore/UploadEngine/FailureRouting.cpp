// What becomes of an upload whose run failed (nothing, a pause, a timed retry, or a
// failure for good), the wake-up when a retry falls due, which errors are worth
// retrying, and the bandwidth pacing every chunk waits for.
#include "UploadEngine/UploadEngine.h"

#include "CloudAccess/Backoff.h"
#include "CloudAccess/DriveError.h"
#include "CloudAccess/EngineError.h"
#include "Encryption/CryptoError.h"
#include "Platform/Cancelled.h"
#include "Platform/Database/Database.h"
#include "Platform/HttpSession.h"
#include "Platform/SecureRandom.h"
#include "Store/StoreError.h"

#include <cmath>
#include <system_error>

namespace tarvel {

namespace {

constexpr Duration kSignedOutWait = std::chrono::seconds(600);
constexpr int64_t kOfflineCap = 300;

// Copies the error into holder and returns a pointer to that copy, or null when it is of another
// type. The pointer is good only as long as the holder keeps its value.
template <typename E>
const E* as(const std::exception_ptr& error, std::optional<E>& holder) {
    try {
        std::rethrow_exception(error);
    } catch (const E& e) {
        holder = e;
        return &*holder;
    } catch (...) {
        return nullptr;
    }
}

// 2^n seconds, n clamped to 0...6: the back-off without its jitter.
std::chrono::seconds wholeBackoff(int64_t attempts) {
    return std::chrono::seconds(int64_t(1) << std::clamp<int64_t>(attempts, 0, 6));
}

// A random fraction of a second in [0, 1).
Duration jitter() {
    uint64_t r = 0;
    std::string bytes = randomBytes(8);
    for (unsigned char c : bytes) r = (r << 8) | c;
    return std::chrono::nanoseconds(int64_t(r % 1000000000ull));
}

std::string message(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const DriveError& e) {
        return e.errorDescription();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

// A stopped request surfaces either as Cancelled or as a transport error of kind cancelled; fail
// leaves the row untouched for both.
bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Cancelled&) {
        return true;
    } catch (const TransportError& e) {
        return e.kind() == TransportError::Kind::cancelled;
    } catch (...) {
        return false;
    }
}

bool isOffline(const std::exception_ptr& error) {
    std::optional<TransportError> t;
    if (!as(error, t)) return false;
    switch (t->kind()) {
        case TransportError::Kind::connectionLost:
        case TransportError::Kind::cannotConnect:
        case TransportError::Kind::cannotResolve: return true;
        default: return false;
    }
}

// pushMeta retries a change when this is true, and otherwise asks the cloud for the item before
// dropping the change. A DriveError passes only as signedOut or as a retryable http error, so a
// full quota, for one, is not transient.
bool isTransient(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const TransportError&) {
        return true;
    } catch (const Cancelled&) {
        return true;
    } catch (const DriveError& e) {
        return e.kind() == DriveError::Kind::signedOut || (e.kind() == DriveError::Kind::http && e.isRetryable());
    } catch (const EngineError& e) {
        return e.kind() == EngineError::Kind::locked;
    } catch (...) {
        return false;
    }
}

namespace {

// Local failures the cloud has no part in: the database (busy, locked, full disk)
// or the staged copy. They pass, so they are retried on the back-off rather than
// failing the upload for good.
bool isLocalFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const db::DatabaseError&) {
        return true;
    } catch (const StoreError&) {
        return false;
    } catch (const std::system_error&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

// Turns the error into the row's next state; the first matching test wins. A row that is
// unreadable, gone or done, and a cancellation, leave everything as it was. A transition that
// throws also skips the wake-up and the notification.
void UploadEngine::fail(Lock& lock, std::exception_ptr error, const std::string& id) {
    std::optional<Upload> row;
    try {
        row = store_.upload(id);
    } catch (...) {
        return;
    }
    if (!row || row->state == UploadState::done) return;
    if (isCancellation(error)) return;
    const SystemTime now = clock_.now();
    const SystemTime backoff = now + wholeBackoff(row->attempts);
    const std::string text = message(error);

    // failed stands for two outcomes: with a retryAt the upload runs again later, without one it
    // has failed for good.
    UploadState to = UploadState::failed;
    UploadTransition with;
    bool chore = false;
    std::optional<DriveError> drive;
    std::optional<EngineError> engine;
    std::optional<TransportError> transport;
    // as fills drive whatever the error's kind, and the branches below rely on that when they test
    // drive without calling as again.
    if (as(error, drive) && drive->kind() == DriveError::Kind::quotaExceeded) {
        to = UploadState::paused;
        with.pausedReason = PauseReason::quota;
    } else if (drive && drive->kind() == DriveError::Kind::dailyUploadCapReached) {
        to = UploadState::paused;
        with.pausedReason = PauseReason::dailyCap;
    } else if (isOffline(error)) {
        // Tested before the general transport case, since the offline kinds are transport errors
        // as well.
        to = UploadState::paused;
        with.pausedReason = PauseReason::offline;
        const int64_t exp = std::max<int64_t>(row->attempts, 0);
        // attempts 0 waits 1 s, 8 waits 256 s, and 9 or more the cap of 300 s; testing exp first
        // keeps a large count from shifting out of range. The jitter below spreads uploads that
        // went offline together.
        const int64_t wait = exp >= 9 ? kOfflineCap : std::min<int64_t>(int64_t(1) << exp, kOfflineCap);
        with.retryAt = now + std::chrono::seconds(wait) + std::chrono::duration_cast<SystemTime::duration>(jitter());
        chore = true;
    } else if (as(error, transport)) {
        with.error = text;
        with.retryAt = backoff;
        chore = true;
    } else if (drive && (drive->kind() == DriveError::Kind::invalidResponse ||
                         drive->kind() == DriveError::Kind::uploadSessionExpired ||
                         (drive->kind() == DriveError::Kind::http && drive->isRetryable()))) {
        with.error = text;
        with.retryAt = backoff;
        chore = true;
    } else if (as(error, engine) && engine->kind() == EngineError::Kind::busy) {
        with.error = text;
        with.retryAt = backoff;
        chore = true;
    } else if ((drive && drive->kind() == DriveError::Kind::signedOut) ||
               (engine && engine->kind() == EngineError::Kind::locked)) {
        with.error = text;
        // No chore is started for this one: the time is only stored, ten minutes ahead.
        with.retryAt = now + std::chrono::duration_cast<SystemTime::duration>(kSignedOutWait);
    } else if (isLocalFailure(error)) {
        with.error = text;
        with.retryAt = backoff;
        chore = true;
    } else {
        with.error = text;
    }
    try {
        store_.transition(id, to, with);
    } catch (...) {
        return;
    }
    if (chore && with.retryAt) {
        SystemTime at = *with.retryAt;
        addChoreLocked(lock, [this, at](std::stop_token stop) { retryWake(at, stop); });
    }
    notify();
}

// The retry time is wall-clock time but the sleep counts uptime, so the remaining span is worked
// out once here; a time already past skips the sleep.
void UploadEngine::retryWake(SystemTime at, std::stop_token stop) {
    Duration left = std::chrono::duration_cast<Duration>(at - clock_.now());
    if (left > Duration::zero() && !tasks_.sleep(left, stop)) return;
    if (stop.stop_requested()) return;
    Lock lock(mutex_);
    if (online_) resumeLocked(lock, {PauseReason::offline}, false);
    else kickLocked(lock, false);
}

// Gives each chunk a slot on a timeline kept in nextFree_ and waits for the slot to begin. At a
// fixed 8 Mbps, 1,000,000 bytes take 1 s: with now at 100 s and nextFree_ at 100.5 s, the chunk
// waits 0.5 s and nextFree_ moves to 101.5 s. A stop during the wait throws Cancelled.
void UploadEngine::pace(Lock& lock, int64_t bytes, std::stop_token stop) {
    BandwidthMode mode = settings_.bandwidthMode();
    double rate = 0;
    switch (mode.kind()) {
        case BandwidthMode::Kind::off: return;
        case BandwidthMode::Kind::automatic:
            if (!measuredBps_) return;
            rate = 0.7 * *measuredBps_;
            break;
        case BandwidthMode::Kind::fixed: rate = mode.mbps() > 0 ? mode.mbps() * 1000000 : 0; break;
    }
    // Written as a negated test so that NaN is caught too; dividing by zero below would give an
    // endless slot.
    if (!(rate > 0) || !std::isfinite(rate)) return;
    const Duration now = clock_.uptime();
    // Starting no earlier than now means idle time is not saved up for a later burst.
    const Duration slot = std::max(nextFree_, now);
    // Booked before waiting, so a chunk that asks during the wait is queued behind this one.
    nextFree_ = slot + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(double(bytes) * 8 / rate));
    if (slot > now && !sleep(lock, slot - now, stop)) throw Cancelled();
}

}  // namespace tarvel
