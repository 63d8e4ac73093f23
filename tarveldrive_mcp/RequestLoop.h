// The stdio server: reads request lines and writes one reply line for each
// request. Protocol methods (initialize, ping, tools/list) are answered at
// once by the reading thread; tool calls run one at a time, in arrival order,
// on a worker thread, so a ping is answered while a long tool runs. A
// "notifications/cancelled" for a tool call drops it if it hasn't started, or
// stops its work if it has; either way no reply is sent for it.
// One loop per process; run() is called once, from one thread.
#pragma once

#include "tarveldrive_mcp/MCPServer.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace tarvel::mcp {

class RequestLoop {
public:
    RequestLoop(const MCPServer& server, int input, int output, std::size_t maxLine)
        : server_(server), input_(input), output_(output), maxLine_(maxLine) {}

    // Serves until the input ends and every tool call read was answered (or
    // the other end of the output is gone). Answers the exit status.
    int run();

private:
    struct Job {
        Request request;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };

    void work();
    void cancel(const Json& requestId);
    void write(const std::string& line);

    const MCPServer& server_;
    int input_;
    int output_;
    std::size_t maxLine_;

    std::mutex writing_;
    std::atomic<bool> outputGone_{false};

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    std::shared_ptr<std::atomic<bool>> running_;  // the cancel flag of the tool call under way
    Json runningId_;
    bool inputEnded_ = false;
};

}  // namespace tarvel::mcp
