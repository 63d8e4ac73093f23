/*
 * One loop carries a request through token, send and verdict until it returns a response or
 * throws. The attempt count and the two refresh markers are locals of that loop, while the flag
 * and the watch key come from what the calling thread has bound when the call begins. The flag is
 * shared and stays set after the call; the watch mark is scoped to the call and is withdrawn on
 * return and on throw alike.
 */
#include "CloudAccess/HTTPRetry.h"

#include "CloudAccess/AuthError.h"
#include "CloudAccess/RetryWatch.h"
#include "Platform/Cancelled.h"
#include "Platform/Log.h"
#include "Platform/UnicodeText.h"
#include "Platform/Url.h"

#include <optional>

namespace tarvel::HTTPRetry {

namespace {

// Each thread starts with no flag, so work handed to another thread raises nothing unless the flag
// is bound there too.
thread_local std::shared_ptr<Flag> boundFlag;

const Logger& log() {
    static const Logger logger(kCoreSubsystem, "http");
    return logger;
}

int64_t wholeMillis(Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// Marks the bound watch key as retrying from the first back-off until the call ends.
class Watching {
public:
    Watching(std::optional<RetryWatch::Binding> binding, Clock& clock) : binding_(std::move(binding)), clock_(clock) {}
    ~Watching() { stop(); }
    void start() {
        // Later back-offs of the same call find it active, so one begin is matched by one end
        // however many sleeps there are.
        if (!binding_ || active_) return;
        binding_->watch->begin(binding_->key, clock_.now());
        active_ = true;
    }
    void stop() {
        if (!active_) return;
        binding_->watch->end(binding_->key);
        active_ = false;
    }

private:
    std::optional<RetryWatch::Binding> binding_;
    Clock& clock_;
    bool active_ = false;
};

bool isRetriedTransport(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const TransportError& e) {
        return e.kind() == TransportError::Kind::timedOut || e.kind() == TransportError::Kind::connectionLost;
    } catch (...) {
        return false;
    }
}

}  // namespace

bool Flag::done() const {
    std::lock_guard lock(mutex_);
    return done_;
}

void Flag::set() {
    std::lock_guard lock(mutex_);
    done_ = true;
}

// The old binding is moved out before the new one goes in. Nested scopes must therefore end in
// reverse order, on the thread that made them.
Flag::Scope::Scope(std::shared_ptr<Flag> flag) : previous_(std::move(boundFlag)) { boundFlag = std::move(flag); }
Flag::Scope::~Scope() { boundFlag = std::move(previous_); }
std::shared_ptr<Flag> Flag::current() { return boundFlag; }

HttpResponse run(const HttpRequest& request, bool bearer, int64_t attempts, const TokenFunction& token,
                 const VerdictFunction& verdict, const SendFunction& send, const Options& options) {
    Clock& clock = *options.clock;
    Watching watching(RetryWatch::current(), clock);
    std::shared_ptr<Flag> flag = Flag::current();
    auto raiseFlag = [&] {
        if (flag) flag->set();
    };
    auto backOff = [&](int64_t attempt) {
        watching.start();
        if (!clock.sleepFor(Backoff::delay(attempt), options.stop)) throw Cancelled();
    };

    const auto url = Url::parse(request.url);
    const std::string host = url ? url->host : std::string();
    // Counts back-offs, not sends: with attempts = 3 the sleeps are delay(0) and delay(1), and a
    // third failure is thrown.
    int64_t attempt = 0;
    bool refreshed = false;
    bool forceRefresh = false;

    while (true) {
        // Each send starts from the untouched request, so a resend carries one Authorization
        // header, not a second beside the old.
        HttpRequest copy = request;
        Duration started = clock.uptime();
        if (bearer) {
            std::string accessToken;
            try {
                accessToken = token(forceRefresh);
            } catch (const AuthError& e) {
                if (e.kind() == AuthError::Kind::signedOut) throw DriveError(DriveError::Kind::signedOut);
                throw;
            }
            forceRefresh = false;
            copy.headers.emplace_back("Authorization", "Bearer " + accessToken);
        }

        Duration sent = clock.uptime();
        HttpResponse response;
        try {
            response = send(copy);
        } catch (...) {
            auto error = std::current_exception();
            if (isRetriedTransport(error) && attempt + 1 < attempts) {
                // Raised before the sleep, so the mark stands even if the sleep is cancelled or a
                // later send succeeds.
                raiseFlag();
                backOff(attempt);
                ++attempt;
                continue;
            }
            if (!Backoff::isHostUnreachable(error)) raiseFlag();
            throw;
        }

        log().debug("{} {} {} token {} req {}", pub(request.method), pub(host), pub(response.status),
                    pub(wholeMillis(sent - started)), pub(wholeMillis(clock.uptime() - sent)));
        if (response.status >= 500) raiseFlag();

        Backoff::Verdict v = verdict(response.status, response.body);
        if (v.kind != Backoff::Verdict::Kind::ok) {
            // Cutting at 300 bytes can split a multi-byte character, hence the repair before
            // logging.
            std::string excerpt = repairedUTF8(std::string_view(response.body).substr(0, 300));
            log().error("{} {} {} → {}: {}", pub(request.method), pub(host), url ? url->lastPathComponent() : std::string(),
                        pub(response.status), why(excerpt));
        }

        switch (v.kind) {
            case Backoff::Verdict::Kind::ok:
                return response;
            case Backoff::Verdict::Kind::unauthorized:
                if (!bearer || refreshed) throw DriveError(DriveError::Kind::signedOut);
                // This marker lasts for the whole call, while forceRefresh covers just the next
                // token request. The resend skips the back-off and leaves attempt alone, so even
                // attempts = 1 can send twice.
                refreshed = true;
                forceRefresh = true;
                continue;
            case Backoff::Verdict::Kind::retry:
                if (attempt + 1 < attempts) {
                    backOff(attempt);
                    ++attempt;
                    continue;
                }
                // The verdict function must fill in error for retry and fail, since it is
                // dereferenced here unchecked.
                throw *v.error;
            case Backoff::Verdict::Kind::fail:
                throw *v.error;
        }
    }
}

}  // namespace tarvel::HTTPRetry
