/*
 * Splits the serving between two threads that meet at queue_. run() parses lines on its caller's
 * thread, queues tool calls with a fresh cancel flag each and answers the rest itself; work()
 * takes the calls off the front. lock_ guards the queue, the running call's flag and id, and
 * inputEnded_; writing_ guards the output, and neither is held while the other is taken. A failed
 * write sets outputGone_, which both threads check.
 */
#include "tarveldrive_mcp/RequestLoop.h"

#include "tarveldrive_mcp/LineReader.h"
#include "tarveldrive_mcp/Utf8Text.h"

#include <unistd.h>

#include <cerrno>
#include <thread>

namespace tarvel::mcp {

void RequestLoop::write(const std::string& line) {
    const std::string text = line + "\n";
    // One write per reply under the lock, so every line leaves whole and at once.
    std::lock_guard<std::mutex> hold(writing_);
    // ::write may take less than it is given: if 4 of 10 bytes go out, done is 4 and the next turn
    // sends the other 6.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(output_, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            outputGone_ = true;
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

// Searches the queue and the running call under one hold of lock_. work() moves a call from one to
// the other under the same lock, so it can't slip between the two looks. An unknown id changes
// nothing.
void RequestLoop::cancel(const Json& requestId) {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (it->request.id == requestId) {
            queue_.erase(it);
            return;
        }
    }
    // runningId_ keeps its value after a call ends; a null running_ is what marks it as stale.
    if (running_ && runningId_ == requestId) running_->store(true);
}

void RequestLoop::work() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> hold(lock_);
            wake_.wait(hold, [&] { return !queue_.empty() || inputEnded_; });
            // Empty after the wait means the input has ended, so calls still queued at that point
            // are served first.
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
            running_ = job.cancelled;
            runningId_ = job.request.id;
        }
        auto reply = server_.answer(job.request, job.cancelled.get());
        {
            std::lock_guard<std::mutex> hold(lock_);
            running_.reset();
        }
        // The flag is read again because a cancel may have come while the call ran.
        if (reply && !job.cancelled->load() && !outputGone_) write(*reply);
    }
}

int RequestLoop::run() {
    std::thread worker([this] { work(); });
    LineReader input(input_, maxLine_);
    std::string line;
    while (!outputGone_) {
        const LineReader::Result got = input.next(line);
        if (got == LineReader::Result::end) break;
        if (got == LineReader::Result::overlong) {
            write(MCPServer::encode(MCPServer::errorReply(nullptr, -32600, "Invalid Request")));
            continue;
        }
        if (isBlank(line)) continue;
        auto parsed = server_.parseRequest(line);
        if (auto* reply = std::get_if<std::string>(&parsed)) {
            if (!reply->empty()) write(*reply);
            continue;
        }
        Request request = std::move(std::get<Request>(parsed));
        if (request.method == "tools/call" && request.hasId) {
            std::lock_guard<std::mutex> hold(lock_);
            queue_.push_back({std::move(request), std::make_shared<std::atomic<bool>>(false)});
            wake_.notify_one();
            continue;
        }
        // Goes on to answer() below as well, like any other message that isn't queued.
        if (request.method == "notifications/cancelled") {
            auto id = request.params.find("requestId");
            if (id != request.params.end()) cancel(*id);
        }
        if (auto reply = server_.answer(request, nullptr)) write(*reply);
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        inputEnded_ = true;
        // Nobody is left to read what the queued calls would answer.
        if (outputGone_) {
            queue_.clear();
            if (running_) running_->store(true);
        }
    }
    wake_.notify_one();
    worker.join();
    return 0;
}

}  // namespace tarvel::mcp
