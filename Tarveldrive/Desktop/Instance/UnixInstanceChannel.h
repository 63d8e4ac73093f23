// The instance channel over a locked pid file and a Unix socket in the runtime folder
// ($XDG_RUNTIME_DIR/tarveldrive, see Locations): "tarveldrive.pid" holds the running
// copy's flock and process id, "instance.sock" its listening socket.
//
// The folder must be a real folder of this user with no access for others (0700);
// otherwise the channel neither claims nor sends. Both ends check the other's user
// with SO_PEERCRED: a listener of another user is never sent a request, a client of
// another user is never heard. A request is one JSON line (bounded), the answer one
// word ("taken", "quitting"). A sender waits at most 5 s for its answer; the listener
// hears up to kMaxPending clients at once, each for at most kReadLimit, so idle
// connections never hold up a launch's hand-over.
//
// Thread-safe. `listen` answers on a thread of its own and calls the handler there;
// the destructor stops it.
#pragma once

#include "Tarveldrive/Model/Ports/InstanceChannel.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace tarvel::app {

class UnixInstanceChannel final : public InstanceChannel {
public:
    static constexpr std::chrono::seconds kExchangeLimit{5};
    static constexpr std::chrono::seconds kReadLimit{1};
    static constexpr size_t kMaxPending = 32;

    // `folder` defaults to the runtime folder of Locations.
    explicit UnixInstanceChannel(std::filesystem::path folder = {});
    ~UnixInstanceChannel() override;
    UnixInstanceChannel(const UnixInstanceChannel&) = delete;
    UnixInstanceChannel& operator=(const UnixInstanceChannel&) = delete;

    bool claim() override;
    Answer send(const InstanceRequest& request) override;
    void listen(std::function<void(InstanceRequest)> handler) override;
    void setQuitting() override { quitting_ = true; }

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path socketPath() const { return folder_ / "instance.sock"; }

private:
    bool folderSafe();
    void serve(std::function<void(InstanceRequest)> handler);
    enum class Read { more, line, failed };
    static Read readSome(int fd, std::string& line);
    void answer(int client, const std::string& line, const std::function<void(InstanceRequest)>& handler);

    std::filesystem::path folder_;
    std::mutex mutex_;
    int lockFd_ = -1;
    int listenFd_ = -1;
    int wakeFd_ = -1;  // an eventfd that ends the listener thread
    std::atomic<bool> quitting_{false};
    std::thread listener_;
};

}  // namespace tarvel::app
