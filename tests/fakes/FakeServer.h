// The scaffolding of every local fake cloud: a real HTTP server on 127.0.0.1 (an
// ephemeral port) running in-process, with a log of the requests it received and
// switches that inject faults into the next matching requests: another status and
// body, a stall until released, a body cut short, a dropped connection.
//
// A fake registers its routes with on(); every route goes through the log and the
// fault switches first. Thread-safe: tests read the log and flip switches while the
// server's threads answer.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarvel::testing {

class FakeServer {
public:
    struct Request {
        std::string method;
        std::string path;
        std::map<std::string, std::string> query;  // first value of each name
        std::map<std::string, std::string> form;   // a form-encoded body, decoded
        std::multimap<std::string, std::string> headers;
        std::string body;
        int clientPort = 0;  // the connection it came on: one port per connection
        std::string header(const std::string& name) const;
    };

    // An answer that replaces the route's for the next `times` requests to `path`.
    struct Fault {
        int status = 500;
        std::string body;
        std::string contentType = "application/json";
        std::multimap<std::string, std::string> headers;
        bool stall = false;                  // hold the request until releaseStalls() (then answer)
        bool passThrough = false;            // after the stall, answer with the route's own handler
        std::optional<size_t> truncateAfter; // announce the whole body, send this many bytes, drop
        int times = 1;
    };

    using Handler = std::function<void(const Request&, httplib::Response&)>;

    FakeServer();
    virtual ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    // Routes: exact path or a regular expression, as httplib reads them.
    void on(const std::string& method, const std::string& pattern, Handler handler);
    // Binds 127.0.0.1 on a free port and starts answering; routes must be set before.
    void start();
    // Releases stalls and stops; called by the destructor.
    void stop();

    // Keeps connections open between requests, as the real services do (on by
    // default; stop() cuts idle kept connections so it never waits for them).
    void setKeepAlive(bool on) { keepAlive_ = on; }
    // Keeps the log of requests (on by default). A long-running server (the demo
    // cloud) turns it off, so its memory does not grow with every request.
    void setLogging(bool on) { logging_ = on; }

    int port() const { return port_; }
    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

    std::vector<Request> requests() const;
    std::vector<Request> requests(const std::string& path) const;
    size_t count(const std::string& path) const;
    // Waits until `path` has been requested at least `n` times (started, not
    // necessarily answered); false when `limit` passed first.
    bool waitForCount(const std::string& path, size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));

    void failNext(const std::string& path, Fault fault);
    // The next `times` requests to `path` wait for releaseStalls(), then get the
    // route's normal answer.
    void stallNext(const std::string& path, int times = 1);
    // Drops the faults still waiting for `path` (requests held now stay held until
    // releaseStalls()).
    void clearFaults(const std::string& path);
    // Stalls currently held (requests waiting for releaseStalls()).
    size_t stalled() const;
    bool waitForStalled(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));
    void releaseStalls();

private:
    std::optional<Fault> takeFault(const std::string& path);
    void holdStall();
    void answerFault(const Fault& fault, httplib::Response& res);

    // Shuts down the server's side of every connection it accepted.
    void cutConnections();

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<Request> log_;
    std::map<std::string, std::deque<Fault>> faults_;
    size_t stalled_ = 0;
    uint64_t releases_ = 0;
    bool stopping_ = false;
    std::atomic<bool> keepAlive_{true};
    std::atomic<bool> logging_{true};
};

}  // namespace tarvel::testing
