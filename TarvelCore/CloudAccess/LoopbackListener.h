// A short-lived HTTP listener on 127.0.0.1 that waits for one browser redirect (the
// Google sign-in's, the Google file picker's).
//
// It binds an ephemeral port on 127.0.0.1 only, reads each connection's request line
// and headers up to a size bound and within a time limit, and hands the request line
// to the handler. A request the handler refuses (another path, another state, a
// browser's favicon or preconnect) gets a short "not found" answer and the listener
// keeps waiting; the first request the handler accepts gets a page telling the user
// to close the tab, and the listener closes. stop() or the destructor closes it at
// any time. Bodies are never read. Connections are served concurrently on one thread,
// so an idle connection never holds up the redirect.
//
// oneTimeRedirect arms an unguessable address on the listener that answers its first
// request with a redirect to a page of the caller's (the provider's authorization
// page), and "not found" after: the browser is handed only that address, so the
// page's secrets (state, challenge) never appear on a command line that every local
// user can read.
// Thread-safe; the handler runs on the listener's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace tarvel {

class LoopbackListener {
public:
    // Takes the request's first line without its line end; true when it was the
    // awaited redirect.
    using Handler = std::function<bool(const std::string& requestLine)>;

    struct Options {
        std::chrono::milliseconds readLimit{10'000};  // per connection, for line and headers
        size_t maxHeaderBytes = 16 * 1024;
        size_t maxConnections = 16;  // the oldest is dropped beyond this
    };

    // Binds and starts listening. Throws std::system_error when no port can be bound.
    explicit LoopbackListener(Handler handler);
    LoopbackListener(Handler handler, Options options);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // The target of a "GET <target> ..." request line (pieces split at runs of
    // spaces, the method compared exactly); none for any other line.
    static std::optional<std::string> getTarget(std::string_view requestLine);

    int port() const { return port_; }
    // "http://127.0.0.1:<port>/start/<token>" (32 random bytes), answered once with a
    // redirect to `location`; a newer call replaces an address not yet used. Throws
    // std::invalid_argument when `location` holds a line end.
    std::string oneTimeRedirect(const std::string& location);
    // True once a request was accepted.
    bool matched() const { return matched_.load(); }
    // Closes the listener; pending connections are dropped. Idempotent.
    void stop();

private:
    void run();
    // The location armed for `target`, disarming it; none for any other target.
    std::optional<std::string> takeRedirect(const std::string& target);

    Handler handler_;
    Options options_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    int port_ = 0;
    std::atomic<bool> matched_{false};
    std::mutex redirectMutex_;
    std::string redirectPath_;  // empty: none armed
    std::string redirectLocation_;
    std::jthread thread_;
};

}  // namespace tarvel
