// The one HTTP session per process (libcurl), shared by the cloud clients, the token
// requests and the application, so their requests reuse connections.
//
// At most 16 connections per host; HTTP/2 where the server offers it; TLS
// verification always on. The time limit is an idle limit: a transfer fails with
// TransportError::Kind::timedOut only when no byte has moved for `idleTimeout`
// (60 s by default), never because a large body takes long. A stop token ends a
// transfer promptly (within about a second) with TransportError::Kind::cancelled.
// Redirects to http or https are followed (at most 10); answers are asked for
// compressed and decoded, except ranged reads. Besides the caller's headers only the
// protocol's own are sent (no default content type, no "Expect"). Never logs headers
// or bodies (they carry tokens).
// Answers are bounded: at most `maxHeaderLines` header lines of at most
// `maxHeaderBytes` bytes in all; a buffered success body of at most the request's
// `maxBodyBytes` (`defaultMaxBodyBytes` when unset); a buffered error body is cut
// after `maxErrorBodyBytes`. Beyond a bound the transfer ends with
// TransportError::Kind::tooLarge (an error body is only cut).
// Thread-safe: any number of threads may send at once. A request waiting for one of
// its host's connections waits without a time limit, but its stop token ends the wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvel {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    std::string body;
    // Streams the body instead of `body` when set: called with a buffer, returns the
    // bytes written (0 at the end). `bodySize` must then hold the exact length.
    std::function<size_t(char* buffer, size_t capacity)> bodySource;
    std::optional<int64_t> bodySize;
    // The most bytes a buffered success answer may carry; the buffer is sized for
    // it up front when it is small.
    std::optional<int64_t> maxBodyBytes;
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;  // names as the server sent them
    std::string body;     // empty when the body went to a sink

    // The first header of that name, compared without case.
    std::optional<std::string> header(std::string_view name) const;
};

class TransportError : public std::runtime_error {
public:
    enum class Kind {
        timedOut,        // no byte moved for the idle limit
        cannotConnect,   // refused, unreachable
        cannotResolve,   // name lookup failed
        connectionLost,  // reset or closed mid-transfer
        tls,             // certificate or handshake failure
        cancelled,       // the stop token asked to stop
        tooLarge,        // the answer's headers or body passed their bound
        other,
    };
    TransportError(Kind kind, std::string message) : std::runtime_error(std::move(message)), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

class HttpSession {
public:
    struct Options {
        std::chrono::seconds idleTimeout{60};
        int maxConnectionsPerHost = 16;
    };

    static constexpr int64_t defaultMaxBodyBytes = 64 * 1024 * 1024;
    static constexpr size_t maxErrorBodyBytes = 1024 * 1024;
    static constexpr size_t maxHeaderLines = 256;
    static constexpr size_t maxHeaderBytes = 256 * 1024;
    // Takes the answer's status and the next piece of its body; false aborts.
    using StatusSink = std::function<bool(int status, std::string_view chunk)>;

    // The process-wide session, created on first use.
    static HttpSession& shared();
    explicit HttpSession(Options options);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Sends the request and returns the whole answer (any status). Throws
    // TransportError when no complete answer arrived; an exception thrown by
    // `bodySource` reaches the caller unchanged.
    // REQUIRES: an http or https url (others fail with Kind::other); header names and
    // values without line breaks, and `bodySize` with `bodySource`
    // (std::invalid_argument otherwise).
    HttpResponse send(const HttpRequest& request, std::stop_token stop = {});

    // As send, but hands the body to `sink` as it arrives, whatever the status (the
    // returned answer's body stays empty). `sink` returns false to abort
    // (TransportError::Kind::cancelled); its exceptions reach the caller unchanged.
    HttpResponse send(const HttpRequest& request, const std::function<bool(std::string_view chunk)>& sink,
                      std::stop_token stop = {});
    // As the sink form, the sink also getting the status of the answer the body
    // belongs to (a followed redirect's own body never reaches it).
    HttpResponse stream(const HttpRequest& request, const StatusSink& sink, std::stop_token stop = {});

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarvel
