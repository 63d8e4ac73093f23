// A progress clock: when a transfer last moved, for the stall-based time limit.
//
// Each clock remembers when it was last touched; a clock may have a parent (set at
// creation) that every touch moves as well. The time limit gives every operation its
// own clock under the connection's clock and binds it to the operation's thread as
// `current()`, so the code that moves data can touch it without being handed it.
// `copies` counts server-side copies (long renames) running under a top-level clock.
// Thread-safe: each clock has its own lock, never held while another is taken.
#pragma once

#include "Platform/Clock.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace tarvel {

class SFTPProgress {
public:
    // A fresh clock: touched now, no copies, the last copy a day back.
    explicit SFTPProgress(Clock& clock = Clock::system(), std::shared_ptr<SFTPProgress> also = nullptr);
    SFTPProgress(const SFTPProgress&) = delete;
    SFTPProgress& operator=(const SFTPProgress&) = delete;

    // Records progress now on this clock and every clock up its chain.
    void touch();
    // A server-side copy starts (true) or ends (false): counted on the parent when
    // there is one, else on this clock.
    void copying(bool started);

    Duration last() const;
    int64_t copies() const;
    Duration copied() const;
    const std::shared_ptr<SFTPProgress>& also() const { return also_; }
    Clock& clock() const { return clock_; }

    // The clock of the operation running on this thread; null outside a time limit.
    static std::shared_ptr<SFTPProgress> current();
    // Binds `clock` as current() for this thread until the scope ends.
    class Scope {
    public:
        explicit Scope(std::shared_ptr<SFTPProgress> clock);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::shared_ptr<SFTPProgress> previous_;
    };

private:
    Clock& clock_;
    const std::shared_ptr<SFTPProgress> also_;
    mutable std::mutex mutex_;
    Duration last_;
    int64_t copies_ = 0;
    Duration copied_;
};

}  // namespace tarvel
