/*
 * Searches the bytes left over from earlier calls before reading more, so one read can serve
 * several calls. Buffer, search position and skipping flag carry an unfinished line across reads.
 * Once input ends, buffered bytes go out before the end is reported.
 */
#include "tarveldrive_mcp/LineReader.h"

#include <unistd.h>

#include <cerrno>

namespace tarvel::mcp {

namespace {

constexpr std::size_t kChunk = 64 * 1024;

void dropCarriageReturn(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
}

}  // namespace

LineReader::Result LineReader::next(std::string& line) {
    for (;;) {
        const std::size_t feed = buffer_.find('\n', scanned_);
        if (feed != std::string::npos) {
            // A carriage return still counts here: with a limit of 10, ten bytes before the feed
            // pass and eleven don't.
            const bool overlong = skipping_ || feed > limit_;
            if (!overlong) line.assign(buffer_, 0, feed);
            buffer_.erase(0, feed + 1);
            scanned_ = 0;
            skipping_ = false;
            if (overlong) return Result::overlong;
            dropCarriageReturn(line);
            return Result::line;
        }
        if (buffer_.size() > limit_) {
            skipping_ = true;
            buffer_.clear();
        }
        scanned_ = buffer_.size();
        if (ended_) {
            if (skipping_) {
                skipping_ = false;
                return Result::overlong;
            }
            if (buffer_.empty()) return Result::end;
            line = std::move(buffer_);
            // A moved-from string's content is unspecified.
            buffer_.clear();
            scanned_ = 0;
            dropCarriageReturn(line);
            return Result::line;
        }
        const std::size_t had = buffer_.size();
        buffer_.resize(had + kChunk);
        const ssize_t n = ::read(fd_, buffer_.data() + had, kChunk);
        buffer_.resize(had + static_cast<std::size_t>(n > 0 ? n : 0));
        // An interrupted read adds no bytes and the loop tries again.
        if (n == 0 || (n < 0 && errno != EINTR)) ended_ = true;
    }
}

}  // namespace tarvel::mcp
