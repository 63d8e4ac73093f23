// A one-shot HTTP listener on 127.0.0.1 that receives the browser redirect ending a
// pick in the Google file picker. It answers every connection with a tiny page or a
// 404, delivers exactly one outcome (the picked ids, a cancellation, or a failure of
// the listener itself) and then stops taking connections.
//
// One thread of its own polls the listening socket, its connections and an eventfd.
// Deadlines (10 s per connection, 900 s for the whole pick) are read from the
// injected Clock; with a FakeClock the listener is one of the clock's timer hosts, so
// `FakeClock::advance` fires them at their own deadlines before it returns.
// A connection may buffer at most `maxRequestBytes` before its first line end, and at
// most `maxConnections` are open at once (a newer one is closed at once), so no peer
// can make the listener hold more than `maxConnections` MiB.
//
// Thread-safe: every public member may be called from any thread. `whenFinished`'s
// action runs once, on the listener's thread or on the caller's thread when the
// outcome already exists; it must not call back into this listener's destructor.
// Destroying the listener closes every socket and joins the thread, also mid-request.
#pragma once

#include "Tarveldrive/Model/Runtime/Clock.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarvel::app {

class PickListener final : private TimerHost {
public:
    static constexpr size_t maxRequestBytes = 1'048'576;
    static constexpr size_t readBytes = 65'536;
    static constexpr size_t maxConnections = 16;
    static constexpr Duration connectionLimit = std::chrono::seconds(10);
    static constexpr Duration pickLimit = std::chrono::seconds(900);

    struct Outcome {
        enum class Kind { picked, cancelled, failed };
        Kind kind = Kind::cancelled;
        std::vector<std::string> ids;  // picked: in the redirect's order, maybe none
        std::string error;             // failed: what broke
        friend bool operator==(const Outcome&, const Outcome&) = default;
    };

    // `state` is a fresh random UUID text the redirect must carry.
    explicit PickListener(Clock& clock = Clock::system());
    ~PickListener() override;
    PickListener(const PickListener&) = delete;
    PickListener& operator=(const PickListener&) = delete;

    const std::string& state() const { return state_; }

    // Listens on 127.0.0.1 on a port the system picks and returns it. Throws
    // std::system_error when the socket cannot be made. REQUIRES: called once.
    uint16_t start();

    // Runs `done` with the outcome once it exists (at once when it already does).
    // A later call replaces an action that has not run yet.
    void whenFinished(std::function<void(const Outcome&)> done);
    // The outcome, none while the listener is open.
    std::optional<Outcome> result() const;

    // Ends the pick as cancelled; nothing once an outcome exists.
    void cancel();

    // The exact bytes answered to a request line (for the listener and its tests).
    static std::string answer(std::string_view status, std::string_view body);
    static std::string pageBody(std::string_view word);

    // What one connection's buffered bytes call for: wait for more, drop the
    // connection unanswered (no line end within maxRequestBytes), or answer (and, for
    // this listener's redirect, finish with `outcome`). Only the bytes before the first
    // CR LF are read; `from` is where the search for it may start.
    struct Step {
        enum class Action { wait, drop, answer };
        Action action = Action::wait;
        std::string reply;
        std::optional<Outcome> outcome;
    };
    static Step step(std::string_view buffered, size_t from, std::string_view state);

private:
    struct Connection;
    void finish(Outcome outcome);
    void run();
    void wake() const;
    std::optional<Duration> nextDeadline() const override;
    void drain() override;

    Clock& clock_;
    const std::string state_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    std::thread thread_;

    mutable std::mutex mutex_;
    std::condition_variable processed_;
    std::optional<Outcome> result_;
    std::function<void(const Outcome&)> done_;
    std::optional<Duration> earliest_;  // the thread's next deadline, for the clock
    uint64_t asked_ = 0;
    uint64_t answered_ = 0;
    bool stopping_ = false;
    bool running_ = false;
    bool attached_ = false;
};

}  // namespace tarvel::app
