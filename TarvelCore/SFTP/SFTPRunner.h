// The connection of one SFTP drive and the runner every server request goes through.
//
// The drive talks to its server over at most one live SSH connection with one SFTP
// session, reused by every request while the saved login text (the key) stays the
// same. connection() reuses the live connection, probes it with a REALPATH "." after
// `idleCheck` of idleness (only when no request runs), lets concurrent callers share
// one connect, refuses for 600 s a login the server refused (without traffic), and
// refuses the login of a closed drive until it changes. withClient runs one request
// under the stall-based time limit (`timeout`) on that connection, translates its
// failure, drops a broken connection and, when `retry` is set, runs the request once
// more on a fresh one (marking the bound RetryWatch key as retrying meanwhile).
// Errors: DriveError signedOut for a refused or missing login; Cancelled for a closed
// drive or a cancelled caller; TransportError for an unreachable server or a lost
// connection; the translated answers of the server (see sftpTranslate).
//
// An actor: any thread may call anything at once. Its lock is never held while the
// login provider, a connect, a probe or a request runs; closing always happens on a
// thread nobody waits for.
// REQUIRES: requests own what they use (a timed-out request may outlive its call).
#pragma once

#include "Platform/Clock.h"
#include "Platform/Log.h"
#include "SFTP/SFTPClient.h"
#include "SFTP/SFTPError.h"
#include "SFTP/SFTPProgress.h"
#include "SFTP/SFTPSlots.h"
#include "SFTP/SSHConnection.h"

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tarvel {

class SFTPRunner {
public:
    // Returns the saved login's JSON text; true asks the session to look again.
    using LoginProvider = std::function<std::string(bool forceRefresh)>;
    // Opens a connection for a login (SSHConnect::connect unless a test replaces it).
    using Connector = std::function<SFTPConnected(const SFTPLogin&)>;

    struct Live {
        std::shared_ptr<SFTPClient> sftp;
        std::shared_ptr<SFTPProgress> clock;
    };

    SFTPRunner(LoginProvider login, Duration timeout, Duration idleCheck, Clock& clock = Clock::system(),
               Connector connector = {});
    ~SFTPRunner();
    SFTPRunner(const SFTPRunner&) = delete;
    SFTPRunner& operator=(const SFTPRunner&) = delete;

    // The SFTP client of a live connection for the current login, and its clock.
    Live connection(std::stop_token stop = {});
    // Forgets the connection and refuses this login until it changes; never waits.
    void close();
    // `reached` runs after the first connect of this runner and after every connect
    // that ends a refusal (a trusted new key, a new password, the old key back): the
    // moment work that waited on the refusal may go on. It runs on the connecting
    // caller's thread, outside the runner's lock, and must not wait for requests.
    void setOnReached(std::function<void()> reached);
    // Why the server refused the current login, while that refusal stands (the error
    // of the refused connect: a changed host key carries the key the server showed);
    // none once a connect gets through or the login changed.
    std::optional<SFTPError> refusal() const;

    template <typename T>
    T withClient(bool retry, std::function<T(SFTPClient&)> request, std::stop_token stop = {}) {
        if constexpr (std::is_void_v<T>) {
            run(retry, [request = std::move(request)](SFTPClient& c) { request(c); }, stop);
        } else {
            auto result = std::make_shared<std::optional<T>>();
            run(retry, [result, request = std::move(request)](SFTPClient& c) { *result = request(c); }, stop);
            return std::move(**result);
        }
    }

    // Every entry of the folder's listing, in the server's order (repeatable), with
    // up to `window` directory reads under way at once.
    std::vector<SFTPName> readDirectory(const std::string& path, std::stop_token stop = {}, size_t window = 1);
    // A plain RENAME (never repeated), kept alive against the time limit for up to 1 s
    // per 1,000,000 bytes (at most a day): of `from`'s size when `check`, else of
    // `size` (a negative size gets the whole day).
    void move(const std::string& from, const std::string& to, int64_t size, bool check, std::stop_token stop = {});

    const std::shared_ptr<SFTPSlots>& readSlots() const { return readSlots_; }
    const std::shared_ptr<SFTPSlots>& writeSlots() const { return writeSlots_; }

    // The live connection's round trip as its session started; zero without one, or
    // when its server did not let it be timed.
    Duration roundTrip() const;

    // Requests running now, over all clients (tests).
    int64_t running() const;

    // The keep-alive of a long rename: marks a copy on `progress` and touches it four
    // times a second for `budget` seconds or until stopped.
    static void keepAlive(int64_t budget, const std::shared_ptr<SFTPProgress>& progress, Clock& clock,
                          std::stop_token stop);
    // The keep-alive budget of a rename of `size` bytes.
    static int64_t budgetFor(std::optional<uint64_t> size);

private:
    struct Conn {
        std::string key;
        std::shared_ptr<SSHConnection> ssh;
        std::shared_ptr<SFTPClient> sftp;
        std::shared_ptr<SFTPProgress> clock;
    };
    struct Connecting {
        std::string key;
        std::shared_future<SFTPConnected> task;
        std::shared_ptr<SFTPProgress> clock;
        uint64_t serial = 0;
    };
    struct Refused {
        std::string key;
        Duration at;
        SFTPError error;
    };

    void run(bool retry, std::function<void(SFTPClient&)> request, std::stop_token stop);
    static void closeInBackground(std::shared_ptr<SSHConnection> ssh, std::shared_ptr<SFTPClient> sftp = nullptr);
    void dropBusy(SFTPClient* client);  // REQUIRES: mutex_ held

    const LoginProvider login_;
    const Duration timeout_;
    const Duration idleCheck_;
    Clock& clock_;
    const Connector connector_;
    const std::shared_ptr<SFTPSlots> readSlots_;
    const std::shared_ptr<SFTPSlots> writeSlots_;

    mutable std::mutex mutex_;
    std::optional<Conn> conn_;
    std::map<SFTPClient*, int64_t> busy_;
    std::optional<Connecting> connecting_;
    Duration lastUsed_;
    std::optional<std::string> lastKey_;
    std::optional<std::string> closedKey_;
    std::optional<Refused> refused_;
    bool reachedOnce_ = false;
    std::function<void()> onReached_;
    uint64_t serial_ = 0;
};

// The SFTP layer's log ("com.tarveldrive" / "sftp").
const Logger& sftpLog();

}  // namespace tarvel
