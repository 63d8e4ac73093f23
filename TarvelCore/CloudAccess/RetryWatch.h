// A table of keyed operations that are currently inside a retry loop, so the drive
// volume can tell a read that waits on a retrying cloud from one that is merely slow.
//
// A caller binds a watch and a key to the operations it starts on the current thread
// (RetryWatch::Scope); the retry loops below it (the HTTP runner, the SFTP layer) read
// the binding with current() and report begin/end into the watch. A thread that hands
// work to another thread must re-bind the value there (TaskLocals).
// Thread-safe: every read and change happens under the watch's own lock, which is
// never held while another lock is taken.
#pragma once

#include "Platform/Clock.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tarvel {

class RetryWatch {
public:
    struct Entry {
        int64_t calls = 0;  // retry loops running under the key
        SystemTime since;   // when the first of them started
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // The binding the current thread carries: a watch and a key.
    struct Binding {
        std::shared_ptr<RetryWatch> watch;
        std::string key;
    };

    // Binds (watch, key) for the current thread until the scope ends, restoring the
    // previous binding then. Scopes nest.
    class Scope {
    public:
        Scope(std::shared_ptr<RetryWatch> watch, std::string key);
        explicit Scope(std::optional<Binding> binding);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::optional<Binding> previous_;
    };

    RetryWatch() = default;
    RetryWatch(const RetryWatch&) = delete;
    RetryWatch& operator=(const RetryWatch&) = delete;

    // One more loop under `key`; the first one sets `since` to `now`.
    void begin(const std::string& key, SystemTime now);
    // One loop under `key` ended; the entry goes when the last one ends. A key
    // without an entry is left alone.
    void end(const std::string& key);
    std::optional<Entry> entry(const std::string& key) const;

    // The current thread's binding, if any.
    static std::optional<Binding> current();

private:
    mutable std::mutex mutex_;
    std::map<std::string, Entry> retrying_;
};

}  // namespace tarvel
