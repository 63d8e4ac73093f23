/*
 * Runs an operation on a pooled thread while the calling thread watches progress clocks and waits
 * for one shared outcome. The operation, the stop callback and the watchdog loop all race to call
 * finish() on the same SFTPOnce. The first call wins and wakes the loop, and its error, if there
 * is one, is rethrown to the caller.
 */
#include "SFTP/SFTPLimit.h"

#include "Platform/HttpSession.h"
#include "Platform/KeptThreads.h"

#include <algorithm>

namespace tarvel {

bool SFTPOnce::finish(std::exception_ptr error) {
    {
        std::lock_guard lock(mutex_);
        if (done_) return false;
        done_ = true;
        error_ = std::move(error);
    }
    // Runs after the lock is released, because stop callbacks run inside request_stop() and may
    // call done(). The outcome is already set, so a woken watchdog finds it.
    decided_.request_stop();
    return true;
}

bool SFTPOnce::done() const {
    std::lock_guard lock(mutex_);
    return done_;
}

std::exception_ptr SFTPOnce::outcome() const {
    std::lock_guard lock(mutex_);
    return error_;
}

namespace detail {

void runLimited(Duration stall, std::shared_ptr<SFTPProgress> progress, std::optional<Duration> own,
                std::function<void()> onTimeout, std::function<void()> operation, std::stop_token stop,
                Clock& clock) {
    if (stop.stop_requested()) throw Cancelled();
    auto parent = progress ? std::move(progress) : std::make_shared<SFTPProgress>(clock);
    auto mine = std::make_shared<SFTPProgress>(clock, parent);
    Duration ownLimit = own ? *own : stall * 10;
    auto once = std::make_shared<SFTPOnce>();
    std::stop_callback cancelled(stop, [once] { once->finish(std::make_exception_ptr(Cancelled())); });
    // A stop requested since the first check runs the callback inside its constructor, so the
    // operation is not even started.
    if (once->done()) std::rethrow_exception(once->outcome());

    // The operation sees its own clock and the caller's retry watch, as if it ran on
    // the caller's thread.
    KeptThreads::shared().run([once, mine, binding = RetryWatch::current(), operation = std::move(operation)] {
        RetryWatch::Scope watch(binding);
        SFTPProgress::Scope bound(mine);
        std::exception_ptr error;
        try {
            operation();
        } catch (...) {
            error = std::current_exception();
        }
        once->finish(error);
    });

    const Duration start = clock.uptime();
    const Duration tick = stall > std::chrono::seconds(1) ? Duration(std::chrono::seconds(1)) : stall;
    while (!once->done()) {
        clock.sleepFor(std::max(tick, Duration(0)), once->decided());
        if (once->done()) break;
        Duration now = clock.uptime();
        Duration chainQuiet = now - parent->last();
        Duration ran = now - start;
        // Taking the smaller value spares a new operation on an idle connection: with a stall of
        // 30 s, a parent quiet for 300 s and a run of 2 s give 2, so no time-out.
        bool timedOut = std::min(chainQuiet, ran) >= stall;
        if (!timedOut) {
            Duration ownQuiet = now - mine->last();
            // A running copy counts as zero quiet time, which holds off the own limit but not the
            // stall check above.
            Duration copyQuiet = parent->copies() > 0 ? Duration(0) : now - parent->copied();
            timedOut = std::min(ownQuiet, copyQuiet) >= ownLimit;
        }
        if (timedOut) {
            // If the operation or a cancel decided first, finish() returns false and onTimeout is
            // skipped.
            if (once->finish(std::make_exception_ptr(
                    TransportError(TransportError::Kind::timedOut, "the sftp server stopped answering"))) &&
                onTimeout)
                onTimeout();
            break;
        }
    }
    if (auto error = once->outcome()) std::rethrow_exception(error);
}

}  // namespace detail
}  // namespace tarvel
