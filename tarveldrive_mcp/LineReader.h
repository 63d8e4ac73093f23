// Reads the stdio loop's input: lines ended by a line feed (a carriage return
// before it is dropped), the last one also without. A line longer than the
// limit is skipped whole instead of being held, so no input can make the
// process hold more than the limit and one read's worth of bytes.
// Not thread-safe: one reader per descriptor, on one thread.
#pragma once

#include <cstddef>
#include <string>

namespace tarvel::mcp {

class LineReader {
public:
    enum class Result { line, overlong, end };

    LineReader(int fd, std::size_t limit) : fd_(fd), limit_(limit) {}

    // The next line into `line` (line), a line past the limit skipped
    // (overlong), or the end of the input (end). A read error ends the input.
    Result next(std::string& line);

private:
    int fd_;
    std::size_t limit_;
    std::string buffer_;
    std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no line feed
    bool skipping_ = false;    // inside a line past the limit
    bool ended_ = false;
};

}  // namespace tarvel::mcp
