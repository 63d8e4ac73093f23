// The stall-based time limit every exchange with an SFTP server runs under.
//
// It does not bound how long an operation takes: it fails one only when it stops
// making progress. The operation gets its own progress clock under `progress` (the
// connection's clock; a fresh one when none is given), bound as
// SFTPProgress::current() on the thread it runs on. It fails with TransportError
// timedOut when either
//   - nothing on its chain moved for `stall` and it has run for at least `stall`, or
//   - its own clock has not moved for the own limit (`own`, else 10 x `stall`), no
//     server-side copy runs under the parent and none ended within that limit.
// The caller is resumed with exactly one outcome: the operation's result or error,
// the time-out (after which `onTimeout` runs once, to close the connection so the
// stuck request fails too), or Cancelled when `stop` is asked to stop. The operation
// runs on a thread of its own and is never cancelled: after a time-out or a
// cancellation it runs to its end and its outcome is dropped.
// The calling thread is the watchdog: it wakes every second (every `stall` when that
// is shorter) on `clock`. Thread-safe; no state outlives a call.
// REQUIRES: `operation` owns everything it uses (it may outlive the call).
#pragma once

#include "CloudAccess/RetryWatch.h"
#include "Platform/Cancelled.h"
#include "Platform/Clock.h"
#include "SFTP/SFTPProgress.h"

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace tarvel {

// The one-shot outcome shared by the caller, the operation and the cancellation.
class SFTPOnce {
public:
    // Decides the outcome (null: success) unless it was decided before; true when
    // this call decided it.
    bool finish(std::exception_ptr error);
    bool done() const;
    std::exception_ptr outcome() const;
    // Asked to stop once the outcome is decided (wakes the watchdog's sleep).
    std::stop_token decided() const { return decided_.get_token(); }

private:
    mutable std::mutex mutex_;
    bool done_ = false;
    std::exception_ptr error_;
    std::stop_source decided_;
};

namespace detail {
void runLimited(Duration stall, std::shared_ptr<SFTPProgress> progress, std::optional<Duration> own,
                std::function<void()> onTimeout, std::function<void()> operation, std::stop_token stop, Clock& clock);
}

template <typename T>
T sftpLimit(Duration stall, std::shared_ptr<SFTPProgress> progress, std::optional<Duration> own,
            std::function<void()> onTimeout, std::function<T()> operation, std::stop_token stop = {},
            Clock& clock = Clock::system()) {
    if constexpr (std::is_void_v<T>) {
        detail::runLimited(stall, std::move(progress), own, std::move(onTimeout), std::move(operation), stop, clock);
    } else {
        auto result = std::make_shared<std::optional<T>>();
        detail::runLimited(
            stall, std::move(progress), own, std::move(onTimeout),
            [result, operation = std::move(operation)] { *result = operation(); }, stop, clock);
        return std::move(**result);
    }
}

}  // namespace tarvel
