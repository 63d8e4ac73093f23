#include "SFTP/SFTPRunner.h"

#include "CloudAccess/AuthError.h"
#include "CloudAccess/DriveError.h"
#include "CloudAccess/RetryWatch.h"
#include "Platform/Cancelled.h"
#include "Platform/KeptThreads.h"
#include "SFTP/SFTPError.h"
#include "SFTP/SFTPLimit.h"
#include "SFTP/SFTPTranslate.h"

#include <algorithm>
#include <thread>

namespace tarvel {

namespace {
constexpr auto kRefusalHold = std::chrono::seconds(600);
constexpr auto kProbeStall = std::chrono::seconds(5);
constexpr int64_t kMaxBudget = 86'400;
}  // namespace

const Logger& sftpLog() {
    static const Logger log(kCoreSubsystem, "sftp");
    return log;
}

SFTPRunner::SFTPRunner(LoginProvider login, Duration timeout, Duration idleCheck, Clock& clock, Connector connector)
    : login_(std::move(login)),
      timeout_(timeout),
      idleCheck_(idleCheck),
      clock_(clock),
      connector_(connector ? std::move(connector)
                           : Connector([&clock](const SFTPLogin& l) { return SSHConnect::connect(l, clock); })),
      readSlots_(std::make_shared<SFTPSlots>(24)),
      writeSlots_(std::make_shared<SFTPSlots>(32)),
      lastUsed_(clock.uptime()) {}

SFTPRunner::~SFTPRunner() {
    std::lock_guard lock(mutex_);
    if (conn_) closeInBackground(std::move(conn_->ssh), std::move(conn_->sftp));
}

void SFTPRunner::closeInBackground(std::shared_ptr<SSHConnection> ssh, std::shared_ptr<SFTPClient> sftp) {
    if (ssh) {
        ssh->close();
    } else if (sftp) {
        // A session carried without SSH (a connector over local pipes): ending the
        // SFTP session is the whole close.
        sftp->closeSession();
    } else {
        return;
    }
    // The client's I/O thread is joined where its last owner lets go: not here.
    std::thread([ssh = std::move(ssh), sftp = std::move(sftp)] {}).detach();
}

SFTPRunner::Live SFTPRunner::connection(std::stop_token stop) {
    for (;;) {
        std::string key = login_(false);
        std::unique_lock lock(mutex_);
        if (refused_ && refused_->key == key) {
            lock.unlock();
            key = login_(true);
            lock.lock();
        }
        lastKey_ = key;
        if (closedKey_ == key) throw Cancelled();
        if (refused_ && refused_->key == key && clock_.uptime() - refused_->at < kRefusalHold)
            throw SFTPError(SFTPError::Kind::authFailed);

        if (conn_ && conn_->key == key && (conn_->ssh ? conn_->ssh->isOpen() : conn_->sftp->isOpen())) {
            if (clock_.uptime() - lastUsed_ < idleCheck_ || !busy_.empty()) return {conn_->sftp, conn_->clock};
            Conn probed = *conn_;
            lock.unlock();
            bool alive = false;
            try {
                sftpLimit<std::string>(
                    kProbeStall, nullptr, std::nullopt, [ssh = probed.ssh, sftp = probed.sftp] { ssh ? ssh->close() : sftp->closeSession(); },
                    [sftp = probed.sftp] { return sftp->realpath("."); }, stop, clock_);
                alive = true;
            } catch (...) {
            }
            lock.lock();
            if (alive) {
                lastUsed_ = clock_.uptime();
                return {probed.sftp, probed.clock};
            }
            if (stop.stop_requested()) throw Cancelled();
            if (conn_ && conn_->ssh == probed.ssh) {
                closeInBackground(std::move(conn_->ssh), std::move(conn_->sftp));
                conn_.reset();
            }
        }

        if (connecting_) {
            Connecting joined = *connecting_;
            lock.unlock();
            if (joined.key == key) return {joined.task.get().sftp, joined.clock};
            joined.task.wait();
            continue;
        }

        if (conn_) {
            closeInBackground(std::move(conn_->ssh), std::move(conn_->sftp));
            conn_.reset();
        }
        auto promise = std::make_shared<std::promise<SFTPConnected>>();
        Connecting mine{key, promise->get_future().share(), std::make_shared<SFTPProgress>(clock_), ++serial_};
        connecting_ = mine;
        // Independent of its callers: a caller that gives up does not stop it.
        std::thread([promise, key, connector = connector_] {
            try {
                promise->set_value(connector(SFTPLogin::decoded(key)));
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        }).detach();
        lock.unlock();

        SFTPConnected fresh;
        try {
            fresh = mine.task.get();
        } catch (const SFTPError& e) {
            sftpLog().error("sftp: refused: {}", pub(std::string(e.caseName())));
            lock.lock();
            refused_ = Refused{key, clock_.uptime(), e};
            if (connecting_ && connecting_->serial == mine.serial) connecting_.reset();
            throw;
        } catch (...) {
            lock.lock();
            if (connecting_ && connecting_->serial == mine.serial) connecting_.reset();
            throw;
        }
        lock.lock();
        const bool reached = refused_.has_value() || !reachedOnce_;
        refused_.reset();
        if (connecting_ && connecting_->serial == mine.serial) connecting_.reset();
        if (closedKey_ == key) {
            closeInBackground(std::move(fresh.ssh), std::move(fresh.sftp));
            throw Cancelled();
        }
        if (conn_ && conn_->ssh != fresh.ssh) closeInBackground(std::move(conn_->ssh), std::move(conn_->sftp));
        conn_ = Conn{key, fresh.ssh, fresh.sftp, mine.clock};
        lastUsed_ = clock_.uptime();
        reachedOnce_ = true;
        std::function<void()> notice = reached ? onReached_ : nullptr;
        lock.unlock();
        if (notice) notice();
        return {fresh.sftp, mine.clock};
    }
}

void SFTPRunner::close() {
    std::lock_guard lock(mutex_);
    closedKey_ = conn_ ? std::optional<std::string>(conn_->key) : lastKey_;
    if (conn_) {
        closeInBackground(std::move(conn_->ssh), std::move(conn_->sftp));
        conn_.reset();
    }
    refused_.reset();
}

std::optional<SFTPError> SFTPRunner::refusal() const {
    std::lock_guard lock(mutex_);
    if (!refused_ || !lastKey_ || *lastKey_ != refused_->key) return std::nullopt;
    return refused_->error;
}

void SFTPRunner::setOnReached(std::function<void()> reached) {
    std::lock_guard lock(mutex_);
    onReached_ = std::move(reached);
}

void SFTPRunner::dropBusy(SFTPClient* client) {
    auto it = busy_.find(client);
    if (it != busy_.end() && --it->second <= 0) busy_.erase(it);
}

Duration SFTPRunner::roundTrip() const {
    std::lock_guard lock(mutex_);
    return conn_ ? conn_->sftp->roundTrip() : Duration(0);
}

int64_t SFTPRunner::running() const {
    std::lock_guard lock(mutex_);
    int64_t total = 0;
    for (const auto& [client, count] : busy_) total += count;
    return total;
}

void SFTPRunner::run(bool retry, std::function<void(SFTPClient&)> request, std::stop_token stop) {
    auto watch = RetryWatch::current();
    bool begun = false, retried = false;
    auto endWatch = [&] {
        if (begun && watch && watch->watch) watch->watch->end(watch->key);
        begun = false;
    };
    auto shared = std::make_shared<std::function<void(SFTPClient&)>>(std::move(request));
    for (;;) {
        Live live;
        try {
            live = connection(stop);
        } catch (const SFTPError&) {
            endWatch();
            throw DriveError(DriveError::Kind::signedOut);
        } catch (const AuthError&) {
            sftpLog().error("sftp: login missing or unreadable");
            endWatch();
            throw DriveError(DriveError::Kind::signedOut);
        } catch (...) {
            endWatch();
            throw;
        }
        {
            std::lock_guard lock(mutex_);
            ++busy_[live.sftp.get()];
        }
        std::exception_ptr error;
        try {
            sftpLimit<void>(
                timeout_, live.clock, std::nullopt, [sftp = live.sftp] { sftp->closeSession(); },
                [shared, sftp = live.sftp, clock = live.clock] {
                    (*shared)(*sftp);
                    clock->touch();
                },
                stop, clock_);
        } catch (...) {
            error = std::current_exception();
        }
        std::unique_lock lock(mutex_);
        if (!error) {
            lastUsed_ = clock_.uptime();
            dropBusy(live.sftp.get());
            lock.unlock();
            endWatch();
            return;
        }
        auto translated = sftpTranslate(error);
        if (!isNetworkError(translated)) {
            lastUsed_ = clock_.uptime();
            dropBusy(live.sftp.get());
            lock.unlock();
            endWatch();
            std::rethrow_exception(translated);
        }
        if (conn_ && conn_->sftp == live.sftp) {
            closeInBackground(std::move(conn_->ssh), std::move(conn_->sftp));
            conn_.reset();
        }
        dropBusy(live.sftp.get());
        lock.unlock();
        if (retry && !retried) {
            retried = true;
            if (watch && watch->watch && !begun) {
                watch->watch->begin(watch->key, clock_.now());
                begun = true;
            }
            continue;
        }
        endWatch();
        std::rethrow_exception(translated);
    }
}

std::vector<SFTPName> SFTPRunner::readDirectory(const std::string& path, std::stop_token stop, size_t window) {
    return withClient<std::vector<SFTPName>>(
        true,
        [path, window](SFTPClient& client) {
            std::vector<SFTPName> entries;
            for (auto& reply : client.readDirectory(path, window))
                for (auto& entry : reply) entries.push_back(std::move(entry));
            return entries;
        },
        stop);
}

int64_t SFTPRunner::budgetFor(std::optional<uint64_t> size) {
    if (!size) return 0;
    if (*size >= (uint64_t(1) << 63)) return kMaxBudget;
    return std::min<int64_t>(static_cast<int64_t>(*size) / 1'000'000, kMaxBudget);
}

void SFTPRunner::keepAlive(int64_t budget, const std::shared_ptr<SFTPProgress>& progress, Clock& clock,
                           std::stop_token stop) {
    if (budget <= 0) return;
    if (progress) progress->copying(true);
    for (int64_t i = 0; i < budget * 4; ++i) {
        if (!clock.sleepFor(std::chrono::milliseconds(250), stop)) break;
        if (progress) progress->touch();
    }
    if (progress) progress->copying(false);
}

void SFTPRunner::move(const std::string& from, const std::string& to, int64_t size, bool check, std::stop_token stop) {
    int64_t budget = 0;
    if (check) {
        try {
            budget = budgetFor(withClient<SFTPAttributes>(true, [from](SFTPClient& c) { return c.lstat(from); }, stop).size);
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            budget = 0;
        }
    } else {
        budget = size < 0 ? kMaxBudget : std::min<int64_t>(size / 1'000'000, kMaxBudget);
    }
    Clock* clock = &clock_;
    withClient<void>(
        false,
        [from, to, budget, clock](SFTPClient& client) {
            auto progress = SFTPProgress::current();
            KeptThreads::Scoped keeper([budget, progress, clock](std::stop_token st) { keepAlive(budget, progress, *clock, st); });
            client.rename(from, to);
        },
        stop);
}

}  // namespace tarvel
