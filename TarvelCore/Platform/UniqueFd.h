// One owned file descriptor: closed when its owner ends, moved but never copied. Not
// thread-safe (one owner at a time).
#pragma once

#include <cerrno>
#include <system_error>
#include <utility>

#include <unistd.h>

namespace tarvel {

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    // Closes the one held (if any) and holds `fd`.
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes now and answers close's own error: a file system may report a failed
    // write only there. EINTR counts as closed (Linux has released the descriptor).
    std::error_code close() noexcept {
        const int fd = std::exchange(fd_, -1);
        if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return {errno, std::generic_category()};
        return {};
    }

private:
    int fd_;
};

}  // namespace tarvel
