// The runner every Google Drive and Dropbox request goes through: it puts the bearer
// token on the request, sends it, logs the answer, lets the provider's verdict decide
// what the answer means, refreshes the token once on a 401, and retries rate-limited,
// overloaded and timed-out requests with Backoff::delay between sends.
//
// While it backs off it marks the bound RetryWatch key as retrying; whenever a request
// may have reached the cloud without a usable answer (status 500 or above, or a send
// that failed other than by an unreachable host) it sets the bound Flag.
// Stateless: any number of threads may run requests at once. The functions it is given
// run on the calling thread.
#pragma once

#include "CloudAccess/Backoff.h"
#include "Platform/Clock.h"
#include "Platform/HttpSession.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

namespace tarvel::HTTPRetry {

// Raised by the runner when a request of the bound operation may have reached the
// cloud without a usable answer. Only ever set, never cleared. Thread-safe.
class Flag {
public:
    bool done() const;
    void set();

    // Binds a flag for the current thread until the scope ends (restoring the
    // previous one). A thread hand-off carries it over with TaskLocals.
    class Scope {
    public:
        explicit Scope(std::shared_ptr<Flag> flag);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::shared_ptr<Flag> previous_;
    };
    static std::shared_ptr<Flag> current();

private:
    mutable std::mutex mutex_;
    bool done_ = false;
};

// Takes the force-refresh flag; returns the access token or throws.
using TokenFunction = std::function<std::string(bool forceRefresh)>;
// Takes the status and the body.
using VerdictFunction = std::function<Backoff::Verdict(int64_t status, std::string_view body)>;
// Sends one request; throws TransportError (or DriveError invalidResponse) when no
// answer came. Callers capture their stop token in it.
using SendFunction = std::function<HttpResponse(const HttpRequest&)>;

struct Options {
    Clock* clock = &Clock::system();  // back-off sleeps and the log's timings
    std::stop_token stop;             // ends a back-off sleep with Cancelled
};

// Returns the answer of an ok verdict. Throws the DriveError of a fail verdict or of
// the last retry verdict; DriveError signedOut after a second 401, a 401 without
// `bearer`, or a token function that reports AuthError signedOut; any other token
// error unchanged; the send's errors unchanged, except a timeout or lost connection
// while attempts remain (those are retried); Cancelled when stopped during a sleep.
// REQUIRES: attempts >= 1.
HttpResponse run(const HttpRequest& request, bool bearer, int64_t attempts, const TokenFunction& token,
                 const VerdictFunction& verdict, const SendFunction& send, const Options& options = {});

}  // namespace tarvel::HTTPRetry
